// PLACEHOLDER: replaced by the real encoder.
#include "codec/Codec.h"
namespace qvx {
EncodeOutcome EncodeCells(IndexedImage&, CellStore&) { return EncodeOutcome::NotEightBit; }
std::uint8_t FindNearestPaletteIndex(const ColorTable&, int, int, int) { return 0; }
}  // namespace qvx
