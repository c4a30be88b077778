// A plain encoder written step by step, one pixel access per step, with no shortcuts. It is
// the reference that the production encoder (and any faster one) must match byte for byte.
#pragma once

#include <cstdint>

#include "codec/Codec.h"

namespace qvx::literal {

EncodeOutcome LiteralEncodeCells(IndexedImage& image, CellStore& store);

std::uint8_t LiteralFindNearestPaletteIndex(const ColorTable& palette, int red, int green, int blue);

}  // namespace qvx::literal
