// The BMP reader on small files built in the test: one valid file per case with one field
// changed, so each failure status and each decoding rule is shown by the smallest input.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BmpTestSupport.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"

namespace qvx {
namespace {

using test::IndexAt;

// Low byte first, as BMP stores its fields; bits above 16 are dropped. The vector must already
// reach at + 1, since nothing here grows it.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first: 0x0A0B0C0D is stored as 0D 0C 0B 0A. Negative sizes arrive here cast to
// unsigned, so -2 becomes FE FF FF FF.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    PutU16(out, at, value);
    PutU16(out, at + 2, value >> 16);
}

// Writes a BMP file from its fields. The defaults make a valid 4x2 8-bit picture with a
// four-entry palette, bottom row first.
struct BmpBuilder {
    // Also selects the layout Build writes: 12 gives 16-bit size fields and three-byte palette
    // entries, and from 40 up the compression and colour count are written.
    std::uint32_t headerSize = 40;
    std::int32_t width = 4;
    std::int32_t height = 2;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    // Written as it stands and not derived from palette.size(), so a case can make the claimed
    // count and the stored entries disagree.
    std::uint32_t colorsUsed = 4;
    std::vector<std::uint32_t> masks;  // after a 40-byte header, inside a larger one
    // The members are blue, green, red and reserved, in that order. The 7 in the third entry is
    // there to show whether the reader keeps reserved bytes.
    std::vector<RgbQuad> palette = {{0, 0, 0, 0}, {10, 20, 30, 0}, {40, 50, 60, 7}, {70, 80, 90, 0}};
    // Two rows of four bytes; at 8 bits a width of 4 needs no padding.
    std::vector<std::uint8_t> pixels = {1, 2, 3, 0, 3, 2, 1, 0};
    // Changes only the field in the header. Build still puts the pixels right after the palette,
    // so a value set here points away from them.
    std::optional<std::uint32_t> pixelOffset;  // default: right after the palette

    // Lays the file out as file header, info header, masks, palette and pixels. The defaults give
    // an offset of 14 + 40 + 16 = 70 and a file of 78 bytes. Nothing is checked, because the cases
    // depend on being able to write contradictory fields.
    std::vector<std::uint8_t> Build() const {
        // Masks take extra room only after a 40-byte header: three of them move the palette from
        // 54 to 66. In a larger header they fall inside the bytes headerSize already counts.
        const std::size_t maskBytes = headerSize == 40 ? masks.size() * 4 : 0;
        const std::size_t entrySize = headerSize == 12 ? 3 : 4;
        const std::size_t offset = 14 + headerSize + maskBytes + palette.size() * entrySize;
        // Everything before the pixels starts as zero, so a field that is not written below reads
        // as 0.
        std::vector<std::uint8_t> out(offset, 0);
        out[0] = 'B';
        out[1] = 'M';
        PutU32(out, 2, static_cast<std::uint32_t>(offset + pixels.size()));
        PutU32(out, 10, pixelOffset.value_or(static_cast<std::uint32_t>(offset)));
        PutU32(out, 14, headerSize);
        if (headerSize == 12) {
            // These fields have 16 bits, so the largest size this layout can claim is 65535.
            PutU16(out, 18, static_cast<std::uint32_t>(width));
            PutU16(out, 20, static_cast<std::uint32_t>(height));
            PutU16(out, 22, planes);
            PutU16(out, 24, bitCount);
        } else {
            PutU32(out, 18, static_cast<std::uint32_t>(width));
            PutU32(out, 22, static_cast<std::uint32_t>(height));
            PutU16(out, 26, planes);
            PutU16(out, 28, bitCount);
            // The guard also keeps the writes in range. With header size 0 the buffer is 14 + 16 =
            // 30 bytes: the depth at 28 just fits, the compression at 30 would not.
            if (headerSize >= 40) {
                PutU32(out, 30, compression);
                PutU32(out, 46, colorsUsed);
            }
        }
        for (std::size_t i = 0; i < masks.size(); ++i) {
            // Offset 54 serves both layouts: it is the first byte after a 40-byte header and also
            // the place of the masks inside a larger one.
            PutU32(out, 14 + 40 + 4 * i, masks[i]);
        }
        // With header size 0 the palette starts at 14, over the fields just written. Its first
        // entry is all zero, so the header size still reads 0 as that case needs.
        std::size_t at = 14 + headerSize + maskBytes;
        for (const RgbQuad& entry : palette) {
            out[at] = entry.blue;
            out[at + 1] = entry.green;
            out[at + 2] = entry.red;
            if (entrySize == 4) {
                out[at + 3] = entry.reserved;
            }
            at += entrySize;
        }
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// Builds and decodes in one step. Tests pass the same image again and again, so each decode has to
// replace what the one before left in it.
LoadStatus Decode(const BmpBuilder& builder, IndexedImage& image) {
    const std::vector<std::uint8_t> bytes = builder.Build();
    return DecodeBmp(bytes, image);
}

TEST(BmpReader, BaselineFixtureDecodesBottomUpWithZeroedReservedBytes) {
    IndexedImage image;
    ASSERT_EQ(Decode(BmpBuilder{}, image), LoadStatus::Ok);
    ASSERT_EQ(image.GetBPP(), 8);
    ASSERT_EQ(image.GetWidth(), 4);
    ASSERT_EQ(image.GetHeight(), 2);
    const unsigned expected[2][4] = {{3, 2, 1, 0}, {1, 2, 3, 0}};  // top row is the file's last
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(IndexAt(image, x, y), expected[y][x]) << x << ", " << y;
        }
    }
    // Asks for all 256 entries although the file defines four; the rest must come back as zero.
    ColorTable table{};
    image.GetColorTable(0, 256, table.data());
    EXPECT_EQ(table[2], (RgbQuad{40, 50, 60, 0}));  // the file's reserved 7 is dropped
    EXPECT_EQ(table[3], (RgbQuad{70, 80, 90, 0}));
    EXPECT_EQ(table[4], RgbQuad{});
    EXPECT_EQ(image.GetPixel(1, 0), 0x0028323Cu);  // entry 2 as 0x00BBGGRR

    // A negative height means the first row in the file is the top one, so the same pixel bytes
    // now give 1 at the top left and 3 below it.
    BmpBuilder topDown;
    topDown.height = -2;
    ASSERT_EQ(Decode(topDown, image), LoadStatus::Ok);
    EXPECT_EQ(IndexAt(image, 0, 0), 1u);
    EXPECT_EQ(IndexAt(image, 0, 1), 3u);
}

// One way to break a valid file. Changes to the fields let Build keep the layout consistent around
// them; damage is for what the builder cannot express, such as a cut or a wrong signature.
struct ErrorCase {
    const char* name;
    std::function<void(BmpBuilder&)> change;
    std::function<void(std::vector<std::uint8_t>&)> damage;  // applied to the built bytes
    LoadStatus expected;
};

// These fill the side a case does not use, because calling an empty std::function would throw.
void NoChange(BmpBuilder&) {}
void NoDamage(std::vector<std::uint8_t>&) {}

TEST(BmpReader, MalformedHeadersAreRefusedWithTheirStatusAndLeaveTheImageEmpty) {
    // The size is captured by value, since the returned lambda outlives this call. The header cuts
    // each stop short of a field: the pixel offset ends at 14, the header size at 18 and the
    // 40-byte header at 54.
    auto cutTo = [](std::size_t size) { return [size](std::vector<std::uint8_t>& b) { b.resize(size); }; };
    // The pixel bytes stay at the default eight however large the claimed size is, so the size has
    // to be refused on the header alone.
    auto sized = [](std::int32_t w, std::int32_t h) {
        return [w, h](BmpBuilder& b) {
            b.width = w;
            b.height = h;
        };
    };
    // Each case starts from the valid default file, so the expected status comes from the one
    // thing it changes. The refusals for size begin just above 2^28 pixels: 16384 x 16385 is 2^28
    // + 2^14, and the one-row case exceeds 2^28 by a single pixel.
    const ErrorCase cases[] = {
        {"empty file", NoChange, cutTo(0), LoadStatus::UnknownFormat},
        {"one byte", NoChange, cutTo(1), LoadStatus::UnknownFormat},
        {"other signature", NoChange, [](auto& b) { b[1] = 'A'; }, LoadStatus::UnknownFormat},
        {"PNG file", NoChange,
         [](auto& b) {
             b[0] = 0x89;
             b[1] = 'P';
         },
         LoadStatus::UnknownFormat},
        {"cut inside file header", NoChange, cutTo(12), LoadStatus::TruncatedHeader},
        {"cut before header size", NoChange, cutTo(16), LoadStatus::TruncatedHeader},
        {"cut inside info header", NoChange, cutTo(30), LoadStatus::TruncatedHeader},
        {"cut at last header byte", NoChange, cutTo(53), LoadStatus::TruncatedHeader},
        {"V5 header cut short", [](BmpBuilder& b) { b.headerSize = 124; }, cutTo(14 + 100),
         LoadStatus::TruncatedHeader},
        {"header size 0", [](BmpBuilder& b) { b.headerSize = 0; }, NoDamage, LoadStatus::UnsupportedHeader},
        {"header size 41", [](BmpBuilder& b) { b.headerSize = 41; }, NoDamage, LoadStatus::UnsupportedHeader},
        {"header size 2^32-1", NoChange, [](auto& b) { PutU32(b, 14, 0xFFFFFFFFu); }, LoadStatus::UnsupportedHeader},
        {"zero width", sized(0, 2), NoDamage, LoadStatus::BadDimensions},
        {"negative width", sized(-4, 2), NoDamage, LoadStatus::BadDimensions},
        {"zero height", sized(4, 0), NoDamage, LoadStatus::BadDimensions},
        {"2^28 + 2^14 pixels", sized(16384, 16385), NoDamage, LoadStatus::TooLarge},
        {"2^28 + 1 pixels in one row", sized((1 << 28) + 1, 1), NoDamage, LoadStatus::TooLarge},
        {"100000 x 100000", sized(100000, 100000), NoDamage, LoadStatus::TooLarge},
        {"2^32 pixels, wraps 32 bits", sized(65536, 65536), NoDamage, LoadStatus::TooLarge},
        {"largest width and most negative height", sized(INT32_MAX, INT32_MIN), NoDamage, LoadStatus::TooLarge},
        {"2^30 x 4 at 32 bits, bytes wrap 32 bits",
         [](BmpBuilder& b) {
             // 2^30 x 4 pixels of four bytes are 2^34 bytes, which is 0 in 32 bits; so is the
             // pixel count of 2^32. Arithmetic that wrapped would see an empty picture instead of
             // a huge one.
             b.width = 1 << 30;
             b.height = 4;
             b.bitCount = 32;
             b.colorsUsed = 0;
         },
         NoDamage, LoadStatus::TooLarge},
        {"OS/2 1.x 65535 x 65535",
         [](BmpBuilder& b) {
             // The largest size the 16-bit fields can hold. Its 4294836225 pixels still fit an
             // unsigned 32-bit number but not a signed one.
             b.headerSize = 12;
             b.width = 65535;
             b.height = 65535;
         },
         NoDamage, LoadStatus::TooLarge},
        {"offset past the end", [](BmpBuilder& b) { b.pixelOffset = 100000; }, NoDamage, LoadStatus::BadOffset},
        {"offset at the end", NoChange, [](auto& b) { PutU32(b, 10, static_cast<std::uint32_t>(b.size())); },
         LoadStatus::BadOffset},
        {"offset 2^32-1", [](BmpBuilder& b) { b.pixelOffset = 0xFFFFFFFFu; }, NoDamage, LoadStatus::BadOffset},
        {"offset inside the header", [](BmpBuilder& b) { b.pixelOffset = 20; }, NoDamage, LoadStatus::BadOffset},
        {"offset inside the bit masks",
         [](BmpBuilder& b) {
             // The three masks fill bytes 54 to 65, so 60 lies past the header yet still before
             // the first byte that could be a pixel.
             b.bitCount = 16;
             b.compression = 3;
             b.masks = {0xF800, 0x07E0, 0x001F};
             b.palette.clear();
             b.colorsUsed = 0;
             b.pixelOffset = 60;
         },
         NoDamage, LoadStatus::BadOffset},
        {"depth 0", [](BmpBuilder& b) { b.bitCount = 0; }, NoDamage, LoadStatus::UnsupportedDepth},
        {"depth 3", [](BmpBuilder& b) { b.bitCount = 3; }, NoDamage, LoadStatus::UnsupportedDepth},
        {"depth 64", [](BmpBuilder& b) { b.bitCount = 64; }, NoDamage, LoadStatus::UnsupportedDepth},
        {"JPEG data", [](BmpBuilder& b) { b.compression = 4; }, NoDamage, LoadStatus::UnsupportedCompression},
        {"PNG data", [](BmpBuilder& b) { b.compression = 5; }, NoDamage, LoadStatus::UnsupportedCompression},
        {"compression 2^32-1", [](BmpBuilder& b) { b.compression = 0xFFFFFFFFu; }, NoDamage,
         LoadStatus::UnsupportedCompression},
        {"RLE4 on 8 bits", [](BmpBuilder& b) { b.compression = 2; }, NoDamage, LoadStatus::UnsupportedCompression},
        {"RLE8 on 4 bits",
         [](BmpBuilder& b) {
             b.compression = 1;
             b.bitCount = 4;
         },
         NoDamage, LoadStatus::UnsupportedCompression},
        {"bit fields on 8 bits",
         [](BmpBuilder& b) {
             b.compression = 3;
             b.masks = {0xE0, 0x1C, 0x03};
         },
         NoDamage, LoadStatus::UnsupportedCompression},
        {"bit fields on 24 bits",
         [](BmpBuilder& b) {
             // The masks themselves suit a 24-bit pixel, so only the pairing of compression and
             // depth is at fault.
             b.compression = 3;
             b.bitCount = 24;
             b.masks = {0xFF0000, 0xFF00, 0xFF};
         },
         NoDamage, LoadStatus::UnsupportedCompression},
        {"OS/2 2.x Huffman",
         [](BmpBuilder& b) {
             // The meaning of the compression value depends on the header: 3 is bit fields after a
             // 40-byte header but Huffman in this 64-byte one.
             b.headerSize = 64;
             b.bitCount = 1;
             b.compression = 3;
         },
         NoDamage, LoadStatus::UnsupportedCompression},
        {"OS/2 2.x RLE24",
         [](BmpBuilder& b) {
             // Likewise 4 is RLE24 here, where a 40-byte header would mean JPEG.
             b.headerSize = 64;
             b.bitCount = 24;
             b.compression = 4;
         },
         NoDamage, LoadStatus::UnsupportedCompression},
        {"zero planes", [](BmpBuilder& b) { b.planes = 0; }, NoDamage, LoadStatus::BadPlanes},
        {"two planes", [](BmpBuilder& b) { b.planes = 2; }, NoDamage, LoadStatus::BadPlanes},
        {"split mask",
         [](BmpBuilder& b) {
             // 0xF801 has bits 11 to 15 and bit 0 set, so it is not one unbroken run. Blue is
             // 0x001E to leave bit 0 free; the masks do not overlap and the gap is the only fault.
             b.bitCount = 16;
             b.compression = 3;
             b.masks = {0xF801, 0x07E0, 0x001E};
             b.palette.clear();
             b.colorsUsed = 0;
         },
         NoDamage, LoadStatus::BadBitFields},
        {"mask outside a 16-bit pixel",
         [](BmpBuilder& b) {
             // An unbroken run, but in bits 16 to 20, above anything a 16-bit pixel holds.
             b.bitCount = 16;
             b.compression = 3;
             b.masks = {0x1F0000, 0x07E0, 0x001F};
             b.palette.clear();
             b.colorsUsed = 0;
         },
         NoDamage, LoadStatus::BadBitFields},
        {"masks cut by the end of the file",
         [](BmpBuilder& b) {
             // With one mask and no pixels the file ends at 58, while three masks would reach 66.
             b.bitCount = 16;
             b.compression = 3;
             b.palette.clear();
             b.colorsUsed = 0;
             b.pixels.clear();
             b.masks = {0xF800};
         },
         NoDamage, LoadStatus::TruncatedHeader},
        {"colour count 2^32-1", [](BmpBuilder& b) { b.colorsUsed = 0xFFFFFFFFu; }, NoDamage, LoadStatus::BadPalette},
        {"colour count beyond the file",
         [](BmpBuilder& b) {
             // Seven colours are allowed at 4 bits, so the count alone is no fault. The file is 74
             // bytes long, though, and seven entries from 54 would end at 82.
             b.colorsUsed = 7;
             b.bitCount = 4;
             b.pixels.resize(4);
         },
         NoDamage, LoadStatus::BadPalette},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpBuilder builder;
        c.change(builder);
        // The order matters: field changes go in before the file is built, damage is done to the
        // finished bytes.
        std::vector<std::uint8_t> bytes = builder.Build();
        c.damage(bytes);
        IndexedImage image;
        ASSERT_TRUE(image.Create(3, 3, 8));  // a failed decode must not leave this behind
        // The second decode sits in the failure message and runs only when the check fails.
        EXPECT_EQ(DecodeBmp(bytes, image), c.expected) << LoadStatusText(DecodeBmp(bytes, image));
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetBPP(), 0);
    }
}

// Builds rows with known indices, pads them with junk, and checks every index comes back;
// covers the row-size arithmetic of every palettised depth at widths that need padding.
TEST(BmpReader, PalettisedRowsOfEveryDepthAndPaddingDecode) {
    struct Case {
        int depth;
        int width;
        int height;
    };
    // The widths lie around the 32-bit row boundary: 33 pixels at 1 bit need 8 bytes a row where 9
    // need 4, and 4 pixels at 8 bits need no padding at all.
    const Case cases[] = {{1, 1, 1}, {1, 9, 3}, {1, 33, 2}, {2, 5, 3}, {2, 17, 2},
                          {4, 3, 2}, {4, 9, 3}, {8, 5, 4},  {8, 3, 1}, {8, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth);
        const unsigned levels = 1u << c.depth;
        // Neither 7 nor 3 is a multiple of any level count used, so neighbours across and down
        // always differ and a row or column that is off by one shows.
        auto indexOf = [&](int x, int y) { return static_cast<unsigned>(x * 7 + y * 3 + 1) % levels; };
        // Rows are rounded up to whole 32-bit words: 9 pixels of 4 bits are 36 bits, (36 + 31) /
        // 32 = 2 words, 8 bytes.
        const std::size_t pitch = static_cast<std::size_t>((c.width * c.depth + 31) / 32 * 4);
        BmpBuilder builder;
        builder.bitCount = static_cast<std::uint16_t>(c.depth);
        builder.width = c.width;
        builder.height = c.height;
        // At most four colours are defined even at 4 and 8 bits, so many indices there have no
        // entry of their own and must still come back unchanged.
        builder.colorsUsed = std::min(levels, 4u);
        builder.palette.resize(builder.colorsUsed);
        builder.pixels.assign(pitch * static_cast<std::size_t>(c.height), 0);
        for (int fileRow = 0; fileRow < c.height; ++fileRow) {
            std::uint8_t* row = builder.pixels.data() + static_cast<std::size_t>(fileRow) * pitch;
            // The file starts with the bottom row, so file row 0 holds y = height - 1.
            const int y = c.height - 1 - fileRow;
            for (int x = 0; x < c.width; ++x) {
                const int bit = x * c.depth;
                // The leftmost pixel sits in the highest bits. At 2 bits, x = 5 starts at bit 10:
                // byte 1, shifted left by 8 - 2 - 2 = 4. The row was zeroed before, so OR is
                // enough.
                row[bit / 8] |= static_cast<std::uint8_t>(indexOf(x, y) << (8 - c.depth - bit % 8));
            }
            // Junk in the unused bits of the last byte and in the padding.
            const int usedBits = c.width * c.depth;
            // Nine 1-bit pixels use one bit of byte 1, so the mask 0xFF >> 1 = 0x7F fills its
            // other seven. The loop after it fills bytes 2 and 3.
            if (usedBits % 8 != 0) {
                row[usedBits / 8] |= static_cast<std::uint8_t>(0xFFu >> (usedBits % 8));
            }
            for (std::size_t i = static_cast<std::size_t>((usedBits + 7) / 8); i < pitch; ++i) {
                row[i] = 0xA5;
            }
        }
        IndexedImage image;
        ASSERT_EQ(Decode(builder, image), LoadStatus::Ok);
        ASSERT_EQ(image.GetBPP(), c.depth);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(IndexAt(image, x, y), indexOf(x, y)) << x << ", " << y;
            }
            // The junk does not travel into the image's own row padding.
            const std::uint8_t* row = image.Bits() + static_cast<std::size_t>(y) * image.GetPitch();
            const int usedBits = c.width * c.depth;
            if (usedBits % 8 != 0) {
                EXPECT_EQ(row[usedBits / 8] & (0xFFu >> (usedBits % 8)), 0u);
            }
        }
    }
}

TEST(BmpReader, PaletteCountsAreBoundedByDepthAndByTheBytesBeforeThePixels) {
    IndexedImage image;
    // 300 entries on an 8-bit picture: all of them are in the file, only 256 can be indexed.
    BmpBuilder oversized;
    // The palette takes 1200 bytes and the pixels start at 1254. Entry 255 gets its own colour
    // because it is the last one an 8-bit pixel can reach.
    oversized.colorsUsed = 300;
    oversized.palette.assign(300, RgbQuad{1, 2, 3, 4});
    oversized.palette[255] = RgbQuad{9, 8, 7, 0};
    ASSERT_EQ(Decode(oversized, image), LoadStatus::Ok);
    EXPECT_EQ(image.ColorTableRef()[255], (RgbQuad{9, 8, 7, 0}));
    EXPECT_EQ(image.ColorTableRef()[0], (RgbQuad{1, 2, 3, 0}));
    EXPECT_EQ(IndexAt(image, 0, 0), 3u);  // the pixels were found after all 300 entries

    // 16 entries on a 1-bit picture: only the first two belong to it.
    BmpBuilder oneBit;
    oneBit.bitCount = 1;
    oneBit.colorsUsed = 16;
    oneBit.palette.assign(16, RgbQuad{5, 5, 5, 0});
    // Each row is four bytes with the leftmost pixel in the top bit. 0x80 sets pixel 0 of the
    // bottom row and 0x40 sets pixel 1 of the top row.
    oneBit.pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
    ASSERT_EQ(Decode(oneBit, image), LoadStatus::Ok);
    EXPECT_EQ(image.ColorTableRef()[1], (RgbQuad{5, 5, 5, 0}));
    EXPECT_EQ(image.ColorTableRef()[2], RgbQuad{});
    EXPECT_EQ(IndexAt(image, 1, 0), 1u);
    EXPECT_EQ(IndexAt(image, 0, 1), 1u);

    // A count of 4 with room for only 2 entries before the pixel data.
    BmpBuilder overlapping;
    // Four entries from 54 would end at 70, which is exactly the length of this file, so the count
    // is not refused as BadPalette. The pixels start at 62, and only the two entries before them
    // are read.
    overlapping.palette.resize(2);
    overlapping.palette[1] = RgbQuad{10, 20, 30, 0};
    ASSERT_EQ(Decode(overlapping, image), LoadStatus::Ok);
    EXPECT_EQ(image.ColorTableRef()[1], (RgbQuad{10, 20, 30, 0}));
    EXPECT_EQ(image.ColorTableRef()[2], RgbQuad{});  // the pixel bytes are not read as entries

    // A zero count means 2^depth entries; the OS/2 1.x header stores three bytes per entry.
    BmpBuilder os2;
    // Build writes no colour count for this header, so colorsUsed plays no part. The four entries
    // take 12 bytes and the pixels start at 14 + 12 + 12 = 38.
    os2.headerSize = 12;
    os2.bitCount = 2;
    os2.palette = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    os2.pixels = {0x1B, 0, 0, 0, 0xE4, 0, 0, 0};  // indices 0 1 2 3 and 3 2 1 0
    ASSERT_EQ(Decode(os2, image), LoadStatus::Ok);
    EXPECT_EQ(image.ColorTableRef()[3], (RgbQuad{10, 11, 12, 0}));
    EXPECT_EQ(IndexAt(image, 0, 0), 3u);
    EXPECT_EQ(IndexAt(image, 1, 1), 1u);
    EXPECT_EQ(image.GetPixel(3, 1), 0x000A0B0Cu);  // 0x00BBGGRR
}

TEST(BmpReader, DirectColourKeepsDepthAndColours) {
    IndexedImage image;
    // 24 bits, width 3: 9 bytes of pixels and 3 of padding per row.
    BmpBuilder rgb;
    rgb.bitCount = 24;
    rgb.width = 3;
    rgb.height = 1;
    rgb.colorsUsed = 0;
    rgb.palette.clear();
    // Each pixel is stored blue, green, red, so 01 02 03 reads as 0x00010203 in GetPixel's
    // 0x00BBGGRR order. The 0xEE bytes are padding and must not turn up in a pixel.
    rgb.pixels = {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(Decode(rgb, image), LoadStatus::Ok);
    ASSERT_EQ(image.GetBPP(), 24);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00010203u);
    EXPECT_EQ(image.GetPixel(2, 0), 0x00212223u);

    // 32 bits with masks in the order x, blue, green, red and a junk byte: stored normalised.
    BmpBuilder xbgr = rgb;
    xbgr.bitCount = 32;
    xbgr.width = 2;
    xbgr.compression = 3;
    // The masks are given for red, green and blue. The bytes 10 20 30 99 form 0x99302010, so red
    // is 0x10, green 0x20 and blue 0x30; they are stored as blue, green, red and a zero in place
    // of the junk.
    xbgr.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    xbgr.pixels = {0x10, 0x20, 0x30, 0x99, 0xFF, 0x00, 0x80, 0x77};
    ASSERT_EQ(Decode(xbgr, image), LoadStatus::Ok);
    ASSERT_EQ(image.GetBPP(), 32);
    const std::uint8_t* p = image.GetPixelAddress(0, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 8),
              (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0, 0x80, 0x00, 0xFF, 0}));

    // Alpha bit fields with a 40-byte header: four masks before the pixels, alpha ignored.
    BmpBuilder alpha = xbgr;
    alpha.compression = 6;
    // The same pixel bytes with red and blue exchanged: red is now 0x30 and blue 0x10. The fourth
    // mask moves the pixels to 70, so a reader that counted only three would start four bytes
    // early.
    alpha.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    ASSERT_EQ(Decode(alpha, image), LoadStatus::Ok);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00102030u);
    EXPECT_EQ(image.GetPixelAddress(0, 0)[3], 0);

    // Masks inside a V4 header; 10-bit fields scale to 8 bits with full scale at 255.
    BmpBuilder wide = xbgr;
    // Here the masks are part of the header, so the pixels start at 14 + 108 = 122 and not 12
    // bytes later.
    wide.headerSize = 108;
    wide.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
    const std::uint32_t white = 0x3FFFFFFF;
    // Red 512, green 256 and blue 4, chosen so that rounding matters: scaled by 255 / 1023 they
    // are about 127.6, 63.8 and 0.997, which cutting off would turn into 127, 63 and 0.
    const std::uint32_t mid = (0x200u << 20) | (0x100u << 10) | 0x004u;
    wide.pixels = {static_cast<std::uint8_t>(white),       static_cast<std::uint8_t>(white >> 8),
                   static_cast<std::uint8_t>(white >> 16), static_cast<std::uint8_t>(white >> 24),
                   static_cast<std::uint8_t>(mid),         static_cast<std::uint8_t>(mid >> 8),
                   static_cast<std::uint8_t>(mid >> 16),   static_cast<std::uint8_t>(mid >> 24)};
    ASSERT_EQ(Decode(wide, image), LoadStatus::Ok);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(image.GetPixel(1, 0), 0x00014080u);  // 512/1023 -> 128, 256/1023 -> 64, 4/1023 -> 1

    // 16 bits stay raw with their masks.
    BmpBuilder rgb565 = rgb;
    rgb565.bitCount = 16;
    rgb565.width = 2;
    rgb565.compression = 3;
    rgb565.masks = {0xF800, 0x07E0, 0x001F};
    // Low byte first, the pixels are 0xF81F and 0x07E0. Full 5-bit and 6-bit fields must widen to
    // 255, not to 248 or 252.
    rgb565.pixels = {0x1F, 0xF8, 0xE0, 0x07};  // magenta, green
    ASSERT_EQ(Decode(rgb565, image), LoadStatus::Ok);
    ASSERT_EQ(image.GetBPP(), 16);
    EXPECT_EQ(image.GetBitFields(), (BitFields{0xF800, 0x07E0, 0x001F}));
    // The high byte of the second pixel as the file has it, which shows that the 16-bit value was
    // not converted on the way in.
    EXPECT_EQ(image.GetPixelAddress(1, 0)[1], 0x07);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FF00FFu);
    EXPECT_EQ(image.GetPixel(1, 0), 0x0000FF00u);
}

TEST(BmpReader, PixelDataThatEndsEarlyKeepsWhatArrived) {
    IndexedImage image;
    // 8-bit 4x2: the bottom row and one pixel of the top row.
    BmpBuilder cut;
    // Five of eight bytes. Rows arrive bottom first, so what is lost is the end of the top row,
    // and the lost pixels read as index 0.
    cut.pixels = {1, 2, 3, 0, 3};
    ASSERT_EQ(Decode(cut, image), LoadStatus::Ok);
    EXPECT_EQ(IndexAt(image, 0, 1), 1u);
    EXPECT_EQ(IndexAt(image, 2, 1), 3u);
    EXPECT_EQ(IndexAt(image, 0, 0), 3u);
    EXPECT_EQ(IndexAt(image, 1, 0), 0u);

    // 24-bit: a pixel cut inside its bytes is left out rather than half written.
    BmpBuilder rgb;
    rgb.bitCount = 24;
    rgb.width = 2;
    rgb.height = 1;
    rgb.colorsUsed = 0;
    rgb.palette.clear();
    // Two pixels need six bytes and only five are present. The second pixel stays entirely 0
    // rather than showing the blue and green that did arrive.
    rgb.pixels = {0x01, 0x02, 0x03, 0x11, 0x12};
    ASSERT_EQ(Decode(rgb, image), LoadStatus::Ok);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00010203u);
    EXPECT_EQ(image.GetPixel(1, 0), 0u);

    // One pixel byte only, and an index beyond the four defined entries: kept as it is.
    BmpBuilder beyond;
    // The first byte in the file is the bottom left pixel. Its index 200 has no defined colour, so
    // the lookup gives the zero entry, which is black.
    beyond.pixels = {200};
    ASSERT_EQ(Decode(beyond, image), LoadStatus::Ok);
    EXPECT_EQ(IndexAt(image, 0, 1), 200u);
    EXPECT_EQ(image.GetPixel(0, 1), 0u);
}

// Wraps a run-length stream in a valid header. The default palette of four entries stays even
// where a stream uses higher indices, which is fine as the tests compare indices and not colours.
BmpBuilder RleFixture(int depth, int width, int height, std::vector<std::uint8_t> stream) {
    BmpBuilder builder;
    builder.bitCount = static_cast<std::uint16_t>(depth);
    // 1 is RLE8 and 2 is RLE4; the reader refuses either one on the other depth.
    builder.compression = depth == 8 ? 1 : 2;
    builder.width = width;
    builder.height = height;
    builder.pixels = std::move(stream);
    return builder;
}

// Rows of indices, top row first.
std::vector<std::vector<unsigned>> IndicesOf(const IndexedImage& image) {
    std::vector<std::vector<unsigned>> rows(static_cast<std::size_t>(image.GetHeight()));
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            rows[static_cast<std::size_t>(y)].push_back(IndexAt(image, x, y));
        }
    }
    return rows;
}

using Rows = std::vector<std::vector<unsigned>>;

// The expected rows also fix what a pixel the stream never writes looks like: it is index 0,
// whether it was jumped over, left after a line end or never reached.
TEST(BmpReader, RleStreamsDecodeRunsLiteralsMovesAndLineEnds) {
    struct Case {
        const char* name;
        BmpBuilder file;
        Rows expected;  // top row first
    };
    // The first stream in steps: 3 5 writes three fives; 0 3 announces three literal bytes, 1 2 3,
    // and a pad byte keeps the pairs aligned; 0 0 goes to the next row; 0 2 2 1 moves two right
    // and one up; 2 9 writes two nines at x = 2 of the top row; 0 1 ends the picture.
    const Case cases[] = {
        {"RLE8 run, padded literal, line end, move",
         RleFixture(8, 6, 3, {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 1}),
         {{0, 0, 9, 9, 0, 0}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 2, 3}}},
        {"RLE8 top-down",
         [] {
             // The stream is read as before and only the row order changes: the run of ones comes
             // first and lands on the top row.
             auto b = RleFixture(8, 2, 2, {2, 1, 0, 0, 2, 3, 0, 1});
             b.height = -2;
             return b;
         }(),
         {{1, 1}, {3, 3}}},
        {"RLE4 alternating run, even and odd literals",
         RleFixture(4, 5, 2, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}),
         {{3, 4, 5, 0, 0}, {1, 2, 1, 2, 1}}},
        {"RLE4 five-pixel literal padded to four bytes",
         RleFixture(4, 7, 1, {0, 5, 0x12, 0x34, 0x50, 0, 2, 0x77, 0, 1}),
         {{1, 2, 3, 4, 5, 7, 7}}},
        {"RLE8 run past the right edge is clipped, not wrapped",
         RleFixture(8, 4, 2, {10, 7, 1, 8, 0, 0, 1, 2}),
         {{2, 0, 0, 0}, {7, 7, 7, 7}}},
        {"RLE8 literal past the right edge is clipped and its bytes skipped",
         RleFixture(8, 2, 2, {0, 4, 1, 2, 3, 4, 0, 0, 1, 6}),
         {{6, 0}, {1, 2}}},
        {"RLE4 run past the right edge is clipped",
         RleFixture(4, 3, 2, {9, 0xAB, 0, 0, 1, 0xC0}),
         {{0xC, 0, 0}, {0xA, 0xB, 0xA}}},
        {"RLE8 move past the right edge stays on its row",
         RleFixture(8, 3, 2, {0, 2, 200, 0, 2, 4, 0, 0, 1, 5}),
         {{5, 0, 0}, {0, 0, 0}}},
        {"RLE8 move past the last row ends the picture",
         RleFixture(8, 3, 2, {2, 4, 0, 2, 0, 5, 2, 6, 0, 0, 3, 6}),
         {{0, 0, 0}, {4, 4, 0}}},
        {"RLE4 move past the last row ends the picture",
         RleFixture(4, 3, 2, {2, 0x44, 0, 2, 0, 2, 2, 0x66}),
         {{0, 0, 0}, {4, 4, 0}}},
        {"RLE8 line ends past the last row end the picture",
         RleFixture(8, 2, 2, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 9}),
         {{0, 0}, {1, 0}}},
        {"RLE8 stream without an end code stops at the end of the data",
         RleFixture(8, 3, 2, {2, 4}),
         {{0, 0, 0}, {4, 4, 0}}},
        {"RLE8 literal cut by the end of the data keeps its bytes", RleFixture(8, 4, 1, {0, 4, 1, 2}), {{1, 2, 0, 0}}},
        {"RLE4 literal cut by the end of the data keeps its nibbles",
         RleFixture(4, 5, 1, {0, 5, 0x12}),
         {{1, 2, 0, 0, 0}}},
        {"RLE8 move cut by the end of the data", RleFixture(8, 2, 1, {1, 3, 0, 2, 1}), {{3, 0}}},
        {"RLE8 odd byte at the end is ignored", RleFixture(8, 2, 1, {1, 3, 2}), {{3, 0}}},
    };
    // Clipping leaves the position at the right edge. In the stream 10 7 1 8 0 0 1 2 on a width of
    // 4, four sevens are written, the 8 is dropped, and only the line end lets the 2 start the row
    // above. A literal that is clipped must still consume all its bytes and its padding, or the
    // pairs after it would be read out of step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedImage image;
        ASSERT_EQ(Decode(c.file, image), LoadStatus::Ok);
        EXPECT_EQ(IndicesOf(image), c.expected);
    }
}

// Streams that never end, never move forward or keep leaving the picture: each pair consumes
// input and each write is clipped, so these finish as soon as their data runs out.
TEST(BmpReader, EndlessRleStreamsFinishWithinTheirData) {
    struct Case {
        const char* name;
        int depth;
        std::vector<std::uint8_t> pattern;  // repeated to fill 1 MiB
        Rows expected;
    };
    // No pattern holds a line end, so only the bottom row can be written. In the third, 0 254
    // announces 254 literal bytes, which are themselves 0 254 0 254 and so on. Those 254 bytes
    // need no padding, so the reader meets the next 0 254 in step.
    const Case cases[] = {
        {"RLE8 long runs on one row", 8, {255, 1}, {{0, 0, 0, 0}, {1, 1, 1, 1}}},
        {"RLE8 moves by zero", 8, {0, 2, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"RLE8 long literals on one row", 8, {0, 254}, {{0, 0, 0, 0}, {0, 254, 0, 254}}},
        {"RLE4 long runs on one row", 4, {255, 0x21}, {{0, 0, 0, 0}, {2, 1, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> stream;
        // The patterns are 2 or 4 bytes long and divide 2^20 evenly, so the stream ends on a whole
        // pattern. For the long runs that makes 524288 pairs, of which only the first can write
        // anything.
        while (stream.size() < (1u << 20)) {
            stream.insert(stream.end(), c.pattern.begin(), c.pattern.end());
        }
        IndexedImage image;
        ASSERT_EQ(Decode(RleFixture(c.depth, 4, 2, stream), image), LoadStatus::Ok);
        // All the later runs or literals start past the right edge, so the row must look the same
        // as after the first one.
        EXPECT_EQ(IndicesOf(image), c.expected);
    }
}

}  // namespace
}  // namespace qvx
