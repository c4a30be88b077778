// PLACEHOLDER: replaced by the real decoder.
#include "codec/Codec.h"
namespace qvx {
void DecodeCells(IndexedImage&, CellStore&) {}
}  // namespace qvx
