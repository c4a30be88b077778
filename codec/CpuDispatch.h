// The codec's code paths and the one place that decides which of them this build and this
// processor can run. The encoder, the nearest-entry search and the decoder all take their path
// from here; every path gives the same results as the portable one.
#pragma once

// The vector paths use GCC's x86 intrinsics with per-function target attributes, so they are
// compiled on x86-64 with GCC or clang unless the build asks for portable code only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QVX_PORTABLE_ONLY)
#define QVX_X86_PATHS 1
#include <immintrin.h>
// Functions holding a vector path's code: compiled for that path's instructions whatever the
// build's default, and only called once IsCodePathAvailable says the processor has them.
#define QVX_TARGET_AVX2 __attribute__((target("avx2")))
#define QVX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))
#endif

namespace qvx {

enum class CodePath {
    Portable,  // plain C++, one item at a time
    Avx2,      // 256-bit vectors: eight 32-bit lanes
    Avx512,    // 512-bit vectors: sixteen lanes, byte permutes (AVX-512 F, BW, VL, VBMI, VNNI)
};

inline constexpr CodePath kCodePaths[] = {CodePath::Portable, CodePath::Avx2, CodePath::Avx512};

// Whether this build has the path and this processor can run it. The processor's features are
// read once, on the first call.
bool IsCodePathAvailable(CodePath path);

// The fastest available path.
CodePath FastestCodePath();

const char* CodePathName(CodePath path);

}  // namespace qvx
