// What the processor runs beyond SSE2, for the coder's AVX2 and AVX-512 kernels (GCC and Clang
// on x86). Asked of the processor itself (cpuid, and xgetbv for the registers the system
// saves): the compiler's own test brings a start-up routine into the library, which has none.
// Each coder object takes the answer once, when it is made; the processor is asked on the
// first call only (a constant of the machine, kept in a function-local static: under a
// hypervisor each cpuid costs microseconds, several per object otherwise).
#pragma once

// The SSE2 kernels of the decoder and the encoder: built where the compiler targets SSE2
// (every x86-64), unless the build asks for the plain paths alone (RAVU_PORTABLE, the
// project's option of that name). Without them no AVX2 or AVX-512 kernel is built either, and
// the processor is not asked.
#if !defined(RAVU_PORTABLE) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define RAVU_SSE2 1
#else
#define RAVU_SSE2 0
#endif

#if RAVU_SSE2 && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define RAVU_CPU_FEATURES_X86 1
#endif

namespace RavuNS {

struct CpuFeatures {
  bool avx2 = false;
  bool avx512 = false; // AVX-512 F, beside AVX2
};

inline CpuFeatures AskProcessor() {
  CpuFeatures f;
#ifdef RAVU_CPU_FEATURES_X86
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return f;
  const unsigned int osxsave = 1u << 27, avx = 1u << 28;
  if ((c & (osxsave | avx)) != (osxsave | avx) || __get_cpuid_max(0, nullptr) < 7)
    return f;
  unsigned int xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 6) != 6) // the system saves the SSE and AVX registers
    return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = (b & (1u << 5)) != 0;
  // AVX-512 F, with the mask and upper vector registers saved as well.
  f.avx512 = f.avx2 && (b & (1u << 16)) != 0 && (xcr0 & 0xE0) == 0xE0;
#endif
  return f;
}

inline CpuFeatures QueryCpuFeatures() {
  static const CpuFeatures features = AskProcessor();
  return features;
}

inline bool CpuHasAvx2() {
  return QueryCpuFeatures().avx2;
}
inline bool CpuHasAvx512() {
  return QueryCpuFeatures().avx512;
}

} // namespace RavuNS
