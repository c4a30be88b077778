// The fast encoder, the nearest-entry searches and the decoder against plain references on
// many random pictures, palettes and stores (fixed seeds), weighted towards the inputs that
// break shortcuts: repeated palette colours, palettes of two or three colours, colours on the
// cube's corners, equidistant entries, cells of one colour and grids of odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "LiteralDecoder.h"
#include "LiteralEncoder.h"
#include "codec/Codec.h"
#include "codec/CodecPaths.h"
#include "codec/CpuDispatch.h"
#include "codec/NearestIndexFinder.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

using test::Rgb;
using test::SamePicture;
using test::SameStore;

enum class PaletteShape {
    Random,       // 256 random colours
    Duplicates,   // a dozen random colours repeated over all 256 entries in random order
    TwoColors,    // two distinct colours, the rest of the table repeating them
    ThreeColors,  // three colours in the first entries, the rest black
    CubeCorners,  // the eight corners of the cube, repeated, plus random colours
    EvenLattice,  // every channel a multiple of 64: the midpoints between entries tie
    Equidistant,  // colours at equal distance around the cube's centre: its centre ties all of them
    Greys,        // 256 greys with each level twice
};

const char* Name(PaletteShape shape) {
    switch (shape) {
    case PaletteShape::Random:
        return "random";
    case PaletteShape::Duplicates:
        return "duplicates";
    case PaletteShape::TwoColors:
        return "two colours";
    case PaletteShape::ThreeColors:
        return "three colours";
    case PaletteShape::CubeCorners:
        return "cube corners";
    case PaletteShape::EvenLattice:
        return "even lattice";
    case PaletteShape::Equidistant:
        return "equidistant";
    case PaletteShape::Greys:
        return "greys";
    }
    return "?";
}

constexpr PaletteShape kShapes[] = {PaletteShape::Random,      PaletteShape::Duplicates,  PaletteShape::TwoColors,
                                    PaletteShape::ThreeColors, PaletteShape::CubeCorners, PaletteShape::EvenLattice,
                                    PaletteShape::Equidistant, PaletteShape::Greys};

ColorTable MakePalette(PaletteShape shape, std::mt19937& rng) {
    const auto channel = [&rng] { return static_cast<int>(rng() % 256); };
    ColorTable palette{};
    switch (shape) {
    case PaletteShape::Random:
        for (RgbQuad& entry : palette) {
            entry = Rgb(channel(), channel(), channel());
        }
        break;
    case PaletteShape::Duplicates: {
        RgbQuad few[12];
        for (RgbQuad& color : few) {
            color = Rgb(channel(), channel(), channel());
        }
        for (RgbQuad& entry : palette) {
            entry = few[rng() % 12];
        }
        break;
    }
    case PaletteShape::TwoColors: {
        const RgbQuad a = Rgb(channel(), channel(), channel());
        const RgbQuad b = Rgb(channel(), channel(), channel());
        for (RgbQuad& entry : palette) {
            entry = rng() % 2 == 0 ? a : b;
        }
        break;
    }
    case PaletteShape::ThreeColors:
        for (int k = 0; k < 3; ++k) {
            palette[static_cast<std::size_t>(k)] = Rgb(channel(), channel(), channel());
        }
        break;
    case PaletteShape::CubeCorners:
        for (std::size_t k = 0; k < kColorTableSize; ++k) {
            if (k < 64) {
                const std::size_t corner = k % 8;
                palette[k] = Rgb((corner & 1) ? 255 : 0, (corner & 2) ? 255 : 0, (corner & 4) ? 255 : 0);
            } else {
                palette[k] = Rgb(channel(), channel(), channel());
            }
        }
        break;
    case PaletteShape::EvenLattice:
        for (RgbQuad& entry : palette) {
            const auto level = [&rng] { return std::min(255, static_cast<int>(rng() % 5) * 64); };
            entry = Rgb(level(), level(), level());
        }
        break;
    case PaletteShape::Equidistant: {
        // Eight entries at 128 +- 48 on every axis, all 3 * 48^2 = 6912 from the centre and
        // tied for every point on the centre's axes, then six at 128 +- 83 on one axis
        // (83^2 = 6889), tied with each other; the rest of the table repeats them.
        int k = 0;
        for (int corner = 0; corner < 8; ++corner) {
            palette[static_cast<std::size_t>(k++)] =
                Rgb(128 + ((corner & 1) ? 48 : -48), 128 + ((corner & 2) ? 48 : -48), 128 + ((corner & 4) ? 48 : -48));
        }
        for (int axis = 0; axis < 3; ++axis) {
            for (int sign : {-83, 83}) {
                int c[3] = {128, 128, 128};
                c[axis] += sign;
                palette[static_cast<std::size_t>(k++)] = Rgb(c[0], c[1], c[2]);
            }
        }
        for (; k < 256; ++k) {
            palette[static_cast<std::size_t>(k)] = palette[rng() % 14];
        }
        break;
    }
    case PaletteShape::Greys:
        for (std::size_t k = 0; k < kColorTableSize; ++k) {
            const int grey = static_cast<int>(k / 2 * 2);
            palette[k] = Rgb(grey, grey, grey);
        }
        break;
    }
    return palette;
}

// Queries that probe ties and edges: every corner and edge midpoint of the cube, a lattice
// with a step that is not a power of two, and random colours.
std::vector<std::array<int, 3>> Queries(std::mt19937& rng) {
    std::vector<std::array<int, 3>> queries;
    const int edges[] = {0, 1, 7, 8, 31, 32, 127, 128, 224, 255};
    for (int r : edges) {
        for (int g : edges) {
            for (int b : edges) {
                queries.push_back({r, g, b});
            }
        }
    }
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 17) {
                queries.push_back({r, g, b});
            }
        }
    }
    for (int k = 0; k < 3000; ++k) {
        queries.push_back(
            {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)});
    }
    return queries;
}

TEST(FastPaths, NearestEntrySearchesMatchTheFullScan) {
    std::mt19937 rng(9001);
    for (PaletteShape shape : kShapes) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(Name(shape)) + " round " + std::to_string(round));
            const ColorTable palette = MakePalette(shape, rng);
            // One finder per filter path this processor can run, all asked the same queries.
            std::vector<NearestIndexFinder> finders;
            for (CodePath path : kCodePaths) {
                if (IsCodePathAvailable(path)) {
                    finders.emplace_back(palette, path);
                }
            }
            int mismatches = 0;
            for (const auto& q : Queries(rng)) {
                const std::uint8_t expected = literal::LiteralFindNearestPaletteIndex(palette, q[0], q[1], q[2]);
                const std::uint8_t fromFunction = FindNearestPaletteIndex(palette, q[0], q[1], q[2]);
                for (std::size_t f = 0; f < finders.size(); ++f) {
                    const std::uint8_t fromFinder = finders[f].Find(q[0], q[1], q[2]);
                    if ((fromFunction != expected || fromFinder != expected) && ++mismatches <= 3) {
                        ADD_FAILURE() << "(" << q[0] << ", " << q[1] << ", " << q[2] << "): expected " << int{expected}
                                      << ", FindNearestPaletteIndex " << int{fromFunction} << ", finder " << f << " "
                                      << int{fromFinder};
                    }
                }
            }
        }
    }
}

TEST(FastPaths, EquidistantEntriesResolveToTheLowestIndex) {
    std::mt19937 rng(5);
    const ColorTable palette = MakePalette(PaletteShape::Equidistant, rng);
    NearestIndexFinder finder(palette);
    // The centre is 6912 from the eight diagonal entries and 6889 from the six face entries,
    // so the first face entry (index 8) wins; a point on the diagonal towards the first
    // corner is nearest to entry 0.
    EXPECT_EQ(literal::LiteralFindNearestPaletteIndex(palette, 128, 128, 128), 8);
    EXPECT_EQ(finder.Find(128, 128, 128), 8);
    EXPECT_EQ(FindNearestPaletteIndex(palette, 128, 128, 128), 8);
    EXPECT_EQ(finder.Find(80, 80, 80), 0);
}

#ifdef QVX_X86_PATHS
// The finder's lane look-ups for groups of eight and sixteen queries; the answers go to out.
QVX_TARGET_AVX2 void FindGroupOf8(NearestIndexFinder& finder, const std::array<int, 3>* queries, std::uint32_t* out) {
    std::int32_t channel[3][8];
    for (int lane = 0; lane < 8; ++lane) {
        for (int c = 0; c < 3; ++c) {
            channel[c][lane] = queries[lane][static_cast<std::size_t>(c)];
        }
    }
    const __m256i red = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channel[0]));
    const __m256i green = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channel[1]));
    const __m256i blue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channel[2]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), finder.FindLanes8(red, green, blue));
}

QVX_TARGET_AVX512 void FindGroupOf16(NearestIndexFinder& finder, const std::array<int, 3>* queries,
                                     std::uint32_t* out) {
    std::int32_t channel[3][16];
    for (int lane = 0; lane < 16; ++lane) {
        for (int c = 0; c < 3; ++c) {
            channel[c][lane] = queries[lane][static_cast<std::size_t>(c)];
        }
    }
    const __m512i red = _mm512_loadu_si512(channel[0]);
    const __m512i green = _mm512_loadu_si512(channel[1]);
    const __m512i blue = _mm512_loadu_si512(channel[2]);
    const NearestIndexFinder::Lanes16 lanes = finder.ReadLanes16(red, green, blue);
    _mm512_storeu_si512(out, lanes.missing == 0 ? lanes.indices : finder.FinishLanes16(lanes, red, green, blue));
}

// Each group of queries meets the finder's tables in every state: boxes not built yet (the
// lanes go to Find), answers in the fine table, remembered answers, and boxes whose list is
// built but whose colour is not remembered (the sixteen-lane scan of the list).
TEST(FastPaths, LaneLookUpsMatchTheFullScan) {
    std::mt19937 rng(31337);
    for (PaletteShape shape : kShapes) {
        SCOPED_TRACE(Name(shape));
        const ColorTable palette = MakePalette(shape, rng);
        std::vector<std::array<int, 3>> queries = Queries(rng);
        // Again, then the neighbours one step up: the same boxes, other colours.
        const std::size_t firstPass = queries.size();
        for (std::size_t k = 0; k < firstPass; ++k) {
            queries.push_back(queries[k]);
        }
        for (std::size_t k = 0; k < firstPass; ++k) {
            std::array<int, 3> neighbour = queries[k];
            for (int& component : neighbour) {
                component = std::min(component + 1, 255);
            }
            queries.push_back(neighbour);
        }
        queries.resize(queries.size() / 16 * 16);
        for (int lanes : {8, 16}) {
            const CodePath path = lanes == 8 ? CodePath::Avx2 : CodePath::Avx512;
            if (!IsCodePathAvailable(path)) {
                continue;
            }
            SCOPED_TRACE(std::to_string(lanes) + " lanes");
            NearestIndexFinder finder(palette, path);
            int mismatches = 0;
            for (std::size_t first = 0; first < queries.size(); first += static_cast<std::size_t>(lanes)) {
                std::uint32_t answers[16] = {};
                if (lanes == 8) {
                    FindGroupOf8(finder, &queries[first], answers);
                } else {
                    FindGroupOf16(finder, &queries[first], answers);
                }
                for (std::size_t lane = 0; lane < static_cast<std::size_t>(lanes); ++lane) {
                    const auto& q = queries[first + lane];
                    const std::uint8_t expected = literal::LiteralFindNearestPaletteIndex(palette, q[0], q[1], q[2]);
                    if (answers[lane] != expected && ++mismatches <= 3) {
                        ADD_FAILURE() << "(" << q[0] << ", " << q[1] << ", " << q[2] << "): expected " << int{expected}
                                      << ", lane " << lane << " " << answers[lane];
                    }
                }
            }
        }
    }
}
#endif

enum class CellFill {
    Noise,       // every pixel a random index
    FlatCells,   // every cell one index
    TwoPerCell,  // every cell split between two indices at random
    Ramp,        // a smooth diagonal ramp with a little noise
};

IndexedImage MakePicture(int width, int height, const ColorTable& palette, CellFill fill, std::mt19937& rng) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 8));
    image.SetColorTable(0, kColorTableSize, palette.data());
    const int cellsWide = (width + 3) / 4;
    std::vector<std::array<std::uint8_t, 2>> cellIndices(static_cast<std::size_t>(cellsWide) * ((height + 3) / 4));
    for (auto& pair : cellIndices) {
        pair = {static_cast<std::uint8_t>(rng() % 256), static_cast<std::uint8_t>(rng() % 256)};
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& pair = cellIndices[static_cast<std::size_t>(y / 4) * cellsWide + x / 4];
            std::uint8_t index = 0;
            switch (fill) {
            case CellFill::Noise:
                index = static_cast<std::uint8_t>(rng() % 256);
                break;
            case CellFill::FlatCells:
                index = pair[0];
                break;
            case CellFill::TwoPerCell:
                index = pair[rng() % 2];
                break;
            case CellFill::Ramp:
                index = static_cast<std::uint8_t>((x + 2 * y) / 3 + rng() % 3);
                break;
            }
            *image.GetPixelAddress(x, y) = index;
        }
    }
    return image;
}

struct Size {
    int width;
    int height;
};
// One cell, odd cell counts in either direction, one-cell strips, and widths that leave a
// tail after the vector paths' groups of cells.
constexpr Size kSizes[] = {{4, 4}, {12, 20}, {36, 28}, {4, 44}, {132, 4}, {92, 36}, {68, 12}};
constexpr CellFill kFills[] = {CellFill::Noise, CellFill::FlatCells, CellFill::TwoPerCell, CellFill::Ramp};

TEST(FastPaths, EncoderMatchesTheLiteralEncoder) {
    std::mt19937 rng(4242);
    // Each palette and fill meets two of the sizes, taken in turn so that every size meets
    // every palette (a full cross product only repeats what these cases show, slowly).
    std::size_t nextSize = 0;
    for (PaletteShape shape : kShapes) {
        for (CellFill fill : kFills) {
            for (int round = 0; round < 2; ++round) {
                const Size& size = kSizes[nextSize++ % std::size(kSizes)];
                SCOPED_TRACE(std::string(Name(shape)) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " fill " + std::to_string(static_cast<int>(fill)));
                const ColorTable palette = MakePalette(shape, rng);
                const IndexedImage source = MakePicture(size.width, size.height, palette, fill, rng);
                const CellStore startStore = test::PatternedStore(64, static_cast<std::uint8_t>(rng()));

                IndexedImage literal = source;
                CellStore literalStore = startStore;
                ASSERT_EQ(literal::LiteralEncodeCells(literal, literalStore), EncodeOutcome::Done);
                // EncodeCells, then every path this processor can run.
                IndexedImage fast = source;
                CellStore fastStore = startStore;
                ASSERT_EQ(EncodeCells(fast, fastStore), EncodeOutcome::Done);
                ASSERT_TRUE(SameStore(fastStore, literalStore));
                ASSERT_TRUE(SamePicture(fast, literal));
                for (CodePath path : kCodePaths) {
                    if (!IsCodePathAvailable(path)) {
                        continue;
                    }
                    SCOPED_TRACE(CodePathName(path));
                    IndexedImage onPath = source;
                    CellStore onPathStore = startStore;
                    ASSERT_EQ(EncodeCellsOnPath(path, onPath, onPathStore), EncodeOutcome::Done);
                    ASSERT_TRUE(SameStore(onPathStore, literalStore));
                    ASSERT_TRUE(SamePicture(onPath, literal));
                }
            }
        }
    }
}

TEST(FastPaths, DecoderMatchesTheLiteralDecoderOnRandomStores) {
    std::mt19937 rng(777);
    // Sides that are and are not multiples of 4, grids narrower and wider than eight cells.
    const Size sizes[] = {{4, 4}, {7, 5}, {31, 9}, {32, 8}, {36, 12}, {130, 18}, {257, 7}, {68, 64}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        CellStore store;
        for (std::size_t k = 0; k < 2 * CellGrid::ForSize(size.width, size.height).CellCount(); ++k) {
            store.m_masks[k] = static_cast<std::uint8_t>(rng());
            store.m_colorPairs[k] = static_cast<std::uint8_t>(rng());
        }
        for (RgbQuad& entry : store.m_palette) {
            entry = Rgb(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256));
        }
        // Both start from the same noisy picture, so pixels outside the grid must keep it.
        const IndexedImage start = MakePicture(size.width, size.height, ColorTable{}, CellFill::Noise, rng);
        IndexedImage literal = start;
        literal::LiteralDecodeCells(literal, store);
        IndexedImage fast = start;
        DecodeCells(fast, store);
        EXPECT_TRUE(SamePicture(fast, literal));
        for (CodePath path : kCodePaths) {
            if (IsCodePathAvailable(path)) {
                SCOPED_TRACE(CodePathName(path));
                IndexedImage onPath = start;
                DecodeCellsOnPath(path, onPath, store);
                EXPECT_TRUE(SamePicture(onPath, literal));
            }
        }
    }
}

}  // namespace
}  // namespace qvx
