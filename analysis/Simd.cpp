#include "Simd.h"

bool Simd::wide()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

bool Simd::fused()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool fma = __builtin_cpu_supports("fma");
    return fma;
#else
    return false;
#endif
}

bool Simd::widest()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")
                               && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw")
                               && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx512;
#else
    return false;
#endif
}
