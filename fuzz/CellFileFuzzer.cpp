// Fuzz target: the cell file reader followed by the decoder.
//
// The first two bytes give the picture's width and height (1 to 256 each); the rest is the
// file. Any file, of any length, must be read without touching memory outside the store and
// must paint exactly what its bytes say: the palette from the first 1,024 bytes, then the
// four-byte records cell by cell, and zeros (the new store's contents) in every byte the file
// does not reach. The reader is handed a real file, kept in memory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace qvx;

// The index the file asks for at pixel (x, y) of a picture with this grid. Store bytes that the
// file does not reach keep the new store's zeros, byte by byte, also inside a cut record.
unsigned ExpectedIndex(std::span<const std::uint8_t> file, const CellGrid& grid, int x, int y) {
    const std::size_t cell = grid.CellIndex(x / kCellSide, y / kCellSide);
    const std::size_t at = kPaletteFileBytes + cell * kCellFileRecordBytes;
    auto byteAt = [&](std::size_t k) -> unsigned { return at + k < file.size() ? file[at + k] : 0; };
    const int slot = kCellSide * (x % kCellSide) + (y % kCellSide);
    const unsigned maskByte = byteAt(2 + static_cast<std::size_t>(slot / 8));
    const bool high = ((maskByte >> (7 - slot % 8)) & 1u) != 0;
    return high ? byteAt(1) : byteAt(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile memoryFile;
    fuzz::InputBytes input(data, size);
    const int width = 1 + input.TakeByte();
    const int height = 1 + input.TakeByte();
    const std::span<const std::uint8_t> file = input.Rest();
    memoryFile.Fill(file);

    IndexedImage image;
    QVX_FUZZ_CHECK(image.Create(width, height, 8), "blank picture");
    CellStore store;
    ReadCellFile(memoryFile.Path(), image, store);
    DecodeCells(image, store);

    const CellGrid grid = CellGrid::ForImage(image);
    const auto* table = reinterpret_cast<const std::uint8_t*>(image.ColorTableRef().data());
    for (std::size_t i = 0; i < kPaletteFileBytes; ++i) {
        QVX_FUZZ_CHECK(table[i] == (i < file.size() ? file[i] : 0), "palette byte differs from the file");
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inGrid = x < grid.cellsWide * kCellSide && y < grid.cellsHigh * kCellSide;
            const unsigned expected = inGrid ? ExpectedIndex(file, grid, x, y) : 0;
            QVX_FUZZ_CHECK(*image.GetPixelAddress(x, y) == expected, "decoded pixel differs from the file");
        }
    }
    return 0;
}
