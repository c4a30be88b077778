/*
 * Asks the processor, through the compiler's CPU builtins, which vector paths it can run. The
 * answers are cached in a function-local static, and the fastest path is picked from them, widest
 * first, and cached too. Without QVX_X86_PATHS both flags stay false, so only the portable path is
 * offered.
 */
#include "codec/CpuDispatch.h"

namespace qvx {
namespace {

struct CpuFeatures {
    bool avx2 = false;
    bool avx512 = false;  // everything the AVX-512 paths use
};

CpuFeatures ReadCpuFeatures() {
    CpuFeatures features;
#ifdef QVX_X86_PATHS
    __builtin_cpu_init();
    features.avx2 = __builtin_cpu_supports("avx2");
    // All five extensions must be present, matching the target list of QVX_TARGET_AVX512: with
    // VBMI missing, for example, the byte permutes would be illegal instructions.
    features.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                      __builtin_cpu_supports("avx512vnni");
#endif
    return features;
}

const CpuFeatures& Features() {
    static const CpuFeatures features = ReadCpuFeatures();
    return features;
}

}  // namespace

bool IsCodePathAvailable(CodePath path) {
    switch (path) {
    case CodePath::Portable:
        return true;
    case CodePath::Avx2:
        return Features().avx2;
    case CodePath::Avx512:
        return Features().avx512;
    }
    // A value outside the enumerators counts as unavailable.
    return false;
}

CodePath FastestCodePath() {
    static const CodePath fastest = IsCodePathAvailable(CodePath::Avx512) ? CodePath::Avx512
                                    : IsCodePathAvailable(CodePath::Avx2) ? CodePath::Avx2
                                                                          : CodePath::Portable;
    return fastest;
}

const char* CodePathName(CodePath path) {
    switch (path) {
    case CodePath::Portable:
        return "portable";
    case CodePath::Avx2:
        return "AVX2";
    case CodePath::Avx512:
        return "AVX-512";
    }
    return "?";
}

}  // namespace qvx
