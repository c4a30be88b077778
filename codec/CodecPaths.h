// The encoder and the decoder on a chosen code path, for tests that hold every path to the same
// answers. EncodeCells and DecodeCells take the fastest path the processor offers.
#pragma once

#include "codec/Codec.h"
#include "codec/CpuDispatch.h"

namespace qvx {

// EncodeCells on the given path, which must be available; the nearest-entry search filters on
// the same path.
EncodeOutcome EncodeCellsOnPath(CodePath path, IndexedImage& image, CellStore& store);

// DecodeCells on the given path, which must be available. The decoder has no AVX-512 code of
// its own: that path decodes with AVX2.
void DecodeCellsOnPath(CodePath path, IndexedImage& image, CellStore& store);

}  // namespace qvx
