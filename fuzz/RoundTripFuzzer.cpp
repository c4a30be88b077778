// Fuzz target: a picture built from the input goes through the whole chain of the utility:
// encode, write the data file, read it into a fresh store and a blank picture, decode, and
// write and read the decoded picture as a BMP. Each step must give back exactly the picture
// the encoder produced. The encoder is also compared with the plain reference encoder, byte
// for byte, so that a faster encoder cannot drift.
//
// Input layout: width byte, height byte (1 to 256 each), a flags byte (bit 0 keeps the sizes
// as given, which lets the encoder's refusals be reached; otherwise they are rounded up to a
// multiple of 4), a palette entry count byte, that many four-byte palette entries, then pixel
// indices, repeated from the start when the input runs out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "LiteralEncoder.h"
#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PictureChecks.h"
#include "image/ImageFiles.h"

namespace {

using namespace qvx;

bool SameCells(const CellStore& a, const CellStore& b, std::size_t cells) {
    if (a.m_palette != b.m_palette) {
        return false;
    }
    for (std::size_t i = 0; i < cells * kBytesPerCellEntry; ++i) {
        if (a.m_masks[i] != b.m_masks[i] || a.m_colorPairs[i] != b.m_colorPairs[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder folder;
    static const std::string dataPath = folder.PathOf("cells.qvx");

    fuzz::InputBytes input(data, size);
    int width = 1 + input.TakeByte();
    int height = 1 + input.TakeByte();
    const std::uint8_t flags = input.TakeByte();
    if ((flags & 1) == 0) {
        width = std::min((width + 3) / 4 * 4, 256);
        height = std::min((height + 3) / 4 * 4, 256);
    }
    ColorTable palette{};
    const unsigned entries = 1u + input.TakeByte();
    for (unsigned i = 0; i < entries; ++i) {
        palette[i] = RgbQuad{input.TakeByte(), input.TakeByte(), input.TakeByte(), input.TakeByte()};
    }
    const std::span<const std::uint8_t> pixels = input.Rest();

    IndexedImage image;
    QVX_FUZZ_CHECK(image.Create(width, height, 8), "picture");
    image.SetColorTable(0, kColorTableSize, palette.data());
    std::size_t next = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.GetPixelAddress(x, y) = pixels.empty() ? 0 : pixels[next++ % pixels.size()];
        }
    }
    const IndexedImage source = image;

    CellStore store;
    const EncodeOutcome outcome = EncodeCells(image, store);
    IndexedImage reference = source;
    CellStore referenceStore;
    const EncodeOutcome referenceOutcome = literal::LiteralEncodeCells(reference, referenceStore);
    QVX_FUZZ_CHECK(outcome == referenceOutcome, "encoder and reference encoder disagree on the outcome");
    QVX_FUZZ_CHECK(fuzz::SamePicture(image, reference), "encoder and reference encoder rewrote differently");
    const CellGrid grid = CellGrid::ForImage(image);
    if (outcome != EncodeOutcome::Done) {
        QVX_FUZZ_CHECK(fuzz::SamePicture(image, source), "a refused picture was changed");
        QVX_FUZZ_CHECK(SameCells(store, CellStore(), kMaxCells), "a refusal changed the store");
        return 0;
    }
    QVX_FUZZ_CHECK(SameCells(store, referenceStore, grid.CellCount()),
                   "encoder and reference encoder filled the store differently");

    WriteCellFile(dataPath, image, store);
    IndexedImage decoded;
    QVX_FUZZ_CHECK(decoded.Create(width, height, 8), "blank picture");
    CellStore readStore;
    ReadCellFile(dataPath, decoded, readStore);
    QVX_FUZZ_CHECK(SameCells(store, readStore, grid.CellCount()), "data file read back differently");
    DecodeCells(decoded, readStore);
    QVX_FUZZ_CHECK(fuzz::SamePicture(image, decoded), "decoded picture differs from the encoded one");

    // A BMP keeps indices and colours; the reserved byte of its palette entries is read as 0.
    IndexedImage reloaded;
    QVX_FUZZ_CHECK(DecodeBmp(EncodeBmp(decoded), reloaded) == LoadStatus::Ok, "BMP of the decoded picture refused");
    ColorTable withoutReserved = palette;
    for (RgbQuad& entry : withoutReserved) {
        entry.reserved = 0;
    }
    decoded.SetColorTable(0, kColorTableSize, withoutReserved.data());
    QVX_FUZZ_CHECK(fuzz::SamePicture(decoded, reloaded), "BMP of the decoded picture read back differently");
    return 0;
}
