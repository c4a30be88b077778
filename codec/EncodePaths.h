// The encoder's code paths, for tests that hold each of them to the same answers. EncodeCells
// uses the fastest path the processor offers; every path gives identical results.
#pragma once

#include "codec/Codec.h"

namespace qvx {

enum class EncodePath {
    Portable,  // one cell at a time in plain C++
    Avx2,      // eight cells side by side in 256-bit vectors
    Avx512,    // sixteen cells side by side in 512-bit vectors, table reads by byte permutes
};

// Whether this processor can run the path.
bool IsEncodePathAvailable(EncodePath path);

// EncodeCells on the given path, which must be available.
EncodeOutcome EncodeCellsOnPath(EncodePath path, IndexedImage& image, CellStore& store);

}  // namespace qvx
