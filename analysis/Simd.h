#ifndef QVOREX_SIMD_H
#define QVOREX_SIMD_H

// Hot loops are compiled twice, for the baseline instruction set and for AVX2, and the right one is
// chosen once at load time: the program stays runnable on any x86-64 machine and uses the wide
// registers where they exist. The loops are plain C++ that the compiler vectorises.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QVOREX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QVOREX_VECTOR_CLONES
#endif

#endif
