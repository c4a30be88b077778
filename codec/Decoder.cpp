// PLACEHOLDER: replaced by the real decoder.
#include "codec/Codec.h"
namespace qvx {
void DecodeCells(IndexedImage&, const CellStore&) {}
}  // namespace qvx
