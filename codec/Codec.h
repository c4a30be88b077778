// The Color Cell encoder and decoder. Both work on the image and the store they are handed
// and keep nothing between calls.
#pragma once

#include <cstdint>

#include "codec/CellStore.h"
#include "image/IndexedImage.h"

namespace qvx {

// What an encoder did: Done, or why it did not. NoPicture is an empty image; the next three
// are the picture's depth and sides; OutOfMemory is the machine's, for the encoders that need
// memory beyond the picture and the store.
enum class EncodeOutcome { Done, NoPicture, NotEightBit, WidthNotMultipleOf4, HeightNotMultipleOf4, OutOfMemory };

// The text the user is shown for an outcome: "Encoding complete." for Done, "No picture is
// open." for NoPicture, the refusal messages "Sorry, image must be an 8bpp bitmap" and so on,
// and "Out of memory." for OutOfMemory.
const char* EncodeOutcomeText(EncodeOutcome outcome);

// Encodes every cell of an 8-bit picture whose sides are multiples of 4 into the store and
// rewrites the cell's pixels with the two chosen indices. The checks run in the order picture,
// bit depth, width, height; on any refusal neither the image nor the store is touched. The store
// grows (zero-filled) to the picture's cell count first; entries past it keep their contents.
EncodeOutcome EncodeCells(IndexedImage& image, CellStore& store);

// Paints the store into an 8-bit picture: the palette becomes its colour table and every pixel
// inside the cell grid takes one of its cell's two indices. Pixels outside the grid keep
// their values. The store first grows (zero-filled) to the picture's cell count, so a grid
// larger than the store reads zero cells instead of memory past its end. Does nothing to an
// image that is not 8 bits per pixel.
void DecodeCells(IndexedImage& image, CellStore& store);

}  // namespace qvx
