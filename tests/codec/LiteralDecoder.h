// A plain decoder written step by step, one pixel address per pixel, reading the store's bytes
// as the data file lays them out rather than through the store's accessors. It is the
// reference that the production decoder (and any faster one) must match pixel for pixel, as
// the literal encoder is for the encoders.
#pragma once

#include "codec/CellStore.h"
#include "image/IndexedImage.h"

namespace qvx::literal {

// Paints every whole cell of the 8-bit picture from the store and gives the picture the
// store's palette; pixels outside the cell grid keep what they held.
void LiteralDecodeCells(IndexedImage& image, const CellStore& store);

}  // namespace qvx::literal
