#ifndef QVOREX_SIMD_H
#define QVOREX_SIMD_H

// Hot loops are compiled twice, for the baseline instruction set and for AVX2, and the right one is
// chosen at the first call from what the processor reports: the program stays runnable on any x86-64
// machine and uses the wide registers where they exist. The loops are plain C++ that the compiler
// vectorises. The choice is an ordinary test at run time, not a symbol resolved by the loader, so it
// also works where the loader's resolvers cannot run (under ThreadSanitizer, which is not set up yet
// when they would).
//
//   QVOREX_SIMD_FUNCTION(void, scale, (double *v, int n), (v, n))
//   {
//       for (int i = 0; i < n; ++i) v[i] *= 2;
//   }
//
// defines scale(double *, int); the body is inlined into both variants.
namespace Simd {
bool wide();      // AVX2
bool fused();     // fused multiply-add
bool widest();    // AVX-512 (F, DQ, VL, BW) besides AVX2 and fused multiply-add
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QVOREX_SIMD_FUNCTION(ret, name, params, args)                                                        \
    static inline __attribute__((always_inline)) ret name##Body params;                                     \
    __attribute__((target("avx2"), noinline)) static ret name##Avx2 params { return name##Body args; }      \
    __attribute__((noinline)) static ret name##Base params { return name##Body args; }                      \
    static ret name params { return Simd::wide() ? name##Avx2 args : name##Base args; }                     \
    static inline __attribute__((always_inline)) ret name##Body params
#else
#define QVOREX_SIMD_FUNCTION(ret, name, params, args) static ret name params
#endif

#endif
