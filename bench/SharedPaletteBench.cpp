// qvx_shared_bench: one palette for a set of pictures, two roads.
//
//   qvx_shared_bench [--threads N] [--effort E] [--no-generated]
//                    [--set NAME FILE...]... [--photos FILE...]
//
// For each set (sprites with transparency, game screens, photograph-like pictures, all made
// here from fixed seeds; each --set adds a set of pictures read with Qt, cut to whole cells,
// and --photos one named "photo files") it times and measures:
//   glue+liq+std  the pictures glued into one (stacked, padded with transparent pixels),
//                 quantised to 256 colours by libimagequant with its defaults, cut apart again,
//                 and each encoded with the standard encoder;
//   shared        EncodeSetWithFittedPalette on the pictures (transparent pixels keyed).
// The set's PSNR comes from the mean squared RGB error over every pixel of the set whose alpha
// is 128 or more. "lost" counts the glued road's pixels whose transparency its result does not
// keep (the shared road keeps every one, which is checked), "kept" is the glued road's PSNR
// once its result is mended to keep it, and "bound" and "ceiling" say what the key's rule
// leaves any road that keeps transparency (LimitsOfTheKey). Each shared result is checked
// first: all pictures carry one palette, every store decodes to its picture, and exactly the
// pixels with alpha below 128 are painted with the key.
#include <libimagequant.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "fit/FittedPalette.h"

namespace {

using Clock = std::chrono::steady_clock;

// A picture with alpha, red, green, blue and alpha per pixel, row by row.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Rgba(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {}
    std::uint8_t* At(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const std::uint8_t* At(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

struct PictureSet {
    std::string name;
    std::vector<Rgba> pictures;
};

std::uint8_t Clamp(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Sprites: shaded discs and boxes on a transparent ground, with dark outlines or without,
// some with soft rims, each in its own colours.
PictureSet Sprites(int count, int side, bool outlined) {
    PictureSet set{outlined ? "sprites" : "flat sprites", {}};
    std::mt19937 rng(outlined ? 101 : 102);
    for (int k = 0; k < count; ++k) {
        Rgba sprite(side, side);
        const double hue = (rng() % 360) * 3.14159265 / 180.0;
        const double r0 = 128 + 110 * std::cos(hue), g0 = 128 + 110 * std::cos(hue + 2.1),
                     b0 = 128 + 110 * std::cos(hue + 4.2);
        const int shapes = 2 + static_cast<int>(rng() % 3);
        const bool soft = k % 3 == 0;
        for (int s = 0; s < shapes; ++s) {
            const double cx = side * (0.3 + 0.4 * (rng() % 100) / 100.0),
                         cy = side * (0.3 + 0.4 * (rng() % 100) / 100.0);
            const double radius = side * (0.15 + 0.15 * (rng() % 100) / 100.0);
            const bool disc = rng() % 2 == 0;
            const double tint = 0.6 + 0.4 * (rng() % 100) / 100.0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const double dx = x - cx, dy = y - cy;
                    const double d = disc ? std::sqrt(dx * dx + dy * dy) : std::max(std::abs(dx), std::abs(dy));
                    if (d > radius + 1.5) {
                        continue;
                    }
                    std::uint8_t* p = sprite.At(x, y);
                    const double light = 0.55 + 0.45 * (1.0 - (dx + dy) / (2.5 * radius));
                    if (outlined && d > radius - 1.0) {
                        p[0] = 20, p[1] = 16, p[2] = 30;  // outline
                    } else {
                        p[0] = Clamp(r0 * tint * light);
                        p[1] = Clamp(g0 * tint * light);
                        p[2] = Clamp(b0 * tint * light);
                    }
                    const double coverage = soft ? std::clamp(radius + 1.5 - d, 0.0, 1.0) : (d <= radius ? 1.0 : 0.0);
                    p[3] = std::max(p[3], Clamp(255 * coverage));
                }
            }
        }
        set.pictures.push_back(std::move(sprite));
    }
    return set;
}

// Game screens: tile maps from one tile set of few colours each (flat, dithered, bricks), with
// a status bar of a gradient.
PictureSet Screens(int count, int width, int height) {
    PictureSet set{"screens", {}};
    std::mt19937 rng(202);
    struct Tile {
        std::uint8_t colours[3][3];
        int pattern;
    };
    std::vector<Tile> tiles(24);
    for (Tile& tile : tiles) {
        for (auto& colour : tile.colours) {
            for (auto& channel : colour) {
                channel = static_cast<std::uint8_t>(rng());
            }
        }
        tile.pattern = static_cast<int>(rng() % 4);
    }
    for (int k = 0; k < count; ++k) {
        Rgba screen(width, height);
        std::vector<int> map(static_cast<std::size_t>((width / 16) * (height / 16)));
        for (int& t : map) {
            t = static_cast<int>(rng() % 12) + 12 * (k % 2);
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = screen.At(x, y);
                p[3] = 255;
                if (y >= height - 24) {
                    p[0] = Clamp(40 + 180.0 * x / width);
                    p[1] = Clamp(30 + 60.0 * (y - height + 24) / 24);
                    p[2] = 90;
                    continue;
                }
                const Tile& tile =
                    tiles[static_cast<std::size_t>(map[static_cast<std::size_t>((y / 16) * (width / 16) + x / 16)])];
                const int u = x % 16, v = y % 16;
                int which = 0;
                switch (tile.pattern) {
                case 0:
                    which = 0;
                    break;
                case 1:
                    which = (u + v) % 2;
                    break;
                case 2:
                    which = (v % 8 == 0 || (u + (v / 8) * 8) % 16 == 0) ? 2 : 1;
                    break;
                default:
                    which = (u * u + v * v) < 40 ? 1 : (u + v < 8 ? 2 : 0);
                    break;
                }
                p[0] = tile.colours[which][0];
                p[1] = tile.colours[which][1];
                p[2] = tile.colours[which][2];
            }
        }
        set.pictures.push_back(std::move(screen));
    }
    return set;
}

// Photograph-like pictures: smooth fields of colour of a few waves each, and fine grain.
PictureSet Photos(int count, int width, int height) {
    PictureSet set{"photos", {}};
    std::mt19937 rng(303);
    std::normal_distribution<double> grain(0.0, 4.0);
    for (int k = 0; k < count; ++k) {
        Rgba photo(width, height);
        double waves[3][4][4];
        for (auto& channel : waves) {
            for (auto& wave : channel) {
                wave[0] = 20 + rng() % 50;               // amplitude
                wave[1] = (rng() % 100) / 100.0 * 0.05;  // x frequency
                wave[2] = (rng() % 100) / 100.0 * 0.05;  // y frequency
                wave[3] = (rng() % 628) / 100.0;         // phase
            }
        }
        const double base[3] = {60.0 + rng() % 120, 60.0 + rng() % 120, 60.0 + rng() % 120};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = photo.At(x, y);
                for (int c = 0; c < 3; ++c) {
                    double value = base[c];
                    for (const auto& wave : waves[c]) {
                        value += wave[0] * std::sin(wave[1] * x + wave[2] * y + wave[3]);
                    }
                    p[c] = Clamp(value + grain(rng));
                }
                p[3] = 255;
            }
        }
        set.pictures.push_back(std::move(photo));
    }
    return set;
}

bool ReadPhoto(const std::string& path, std::vector<Rgba>& into) {
    QImage loaded(QString::fromStdString(path));
    if (loaded.isNull()) {
        return false;
    }
    const int width = loaded.width() / qvx::kCellSide * qvx::kCellSide;
    const int height = loaded.height() / qvx::kCellSide * qvx::kCellSide;
    const QImage rgba = loaded.copy(0, 0, width, height).convertToFormat(QImage::Format_RGBA8888);
    Rgba picture(width, height);
    for (int y = 0; y < height; ++y) {
        std::copy_n(rgba.constScanLine(y), static_cast<std::size_t>(width) * 4, picture.At(0, y));
    }
    into.push_back(std::move(picture));
    return true;
}

// The squared RGB error over the pixels with alpha 128 or more, and their count.
struct Error {
    double squared = 0.0;
    std::uint64_t pixels = 0;

    void Add(const Rgba& source, const qvx::IndexedImage& encoded) {
        for (int y = 0; y < source.height; ++y) {
            for (int x = 0; x < source.width; ++x) {
                const std::uint8_t* p = source.At(x, y);
                if (p[3] < 128) {
                    continue;
                }
                const std::uint32_t c = encoded.GetPixel(x, y);  // 0x00BBGGRR
                const double dr = p[0] - static_cast<double>(c & 0xFF);
                const double dg = p[1] - static_cast<double>((c >> 8) & 0xFF);
                const double db = p[2] - static_cast<double>((c >> 16) & 0xFF);
                squared += dr * dr + dg * dg + db * db;
                ++pixels;
            }
        }
    }
    double Psnr() const {
        const double mse = squared / (3.0 * static_cast<double>(pixels));
        return mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
    }
};

struct RoadResult {
    double psnr = 0.0;
    double wall = 0.0;
    // Pixels whose transparency the result does not keep: alpha below 128 shown opaque, or
    // 128 and more shown transparent.
    std::uint64_t lost = 0;
    // The glued road made to keep transparency as the key does (KeepTransparency).
    double keptPsnr = 0.0;
    // The shared road's rounds.
    int rounds = 0;
};

// The squared RGB error of a cell's opaque pixels (opaque: bit 15 - slot, slots column by
// column as in a cell) against one colour, 0x00BBGGRR.
double CellError(const Rgba& picture, int x0, int y0, std::uint16_t opaque, std::uint32_t colour) {
    double error = 0.0;
    for (int slot = 0; slot < 16; ++slot) {
        if (((opaque >> (15 - slot)) & 1u) == 0) {
            continue;
        }
        const std::uint8_t* p = picture.At(x0 + slot / 4, y0 + slot % 4);
        const double dr = p[0] - static_cast<double>(colour & 0xFF);
        const double dg = p[1] - static_cast<double>((colour >> 8) & 0xFF);
        const double db = p[2] - static_cast<double>((colour >> 16) & 0xFF);
        error += dr * dr + dg * dg + db * db;
    }
    return error;
}

// The glued road's result mended where it breaks the key's rule, with its own palette and as
// little change as the rule allows: in a cell where a pixel with alpha below 128 shows opaque
// or one with 128 or more shows transparent, the transparent pixels take the clearest entry and
// the opaque ones the single opaque entry with the least error over them (or, in a cell with
// no transparent pixel, the best pair of opaque entries, each pixel the nearer one). Cells that
// keep the rule already stay as they are.
void KeepTransparency(const Rgba& picture, const qvx::ColorTable& table, const std::vector<std::uint8_t>& entryAlpha,
                      qvx::IndexedImage& encoded) {
    const int clearest =
        static_cast<int>(std::min_element(entryAlpha.begin(), entryAlpha.end()) - entryAlpha.begin());
    std::vector<std::uint32_t> colours;
    std::vector<int> opaqueEntries;
    for (int e = 0; e < 256; ++e) {
        colours.push_back(table[static_cast<std::size_t>(e)].red | (table[static_cast<std::size_t>(e)].green << 8) |
                          (static_cast<std::uint32_t>(table[static_cast<std::size_t>(e)].blue) << 16));
        if (entryAlpha[static_cast<std::size_t>(e)] >= 128) {
            opaqueEntries.push_back(e);
        }
    }
    for (int y0 = 0; y0 < picture.height; y0 += 4) {
        for (int x0 = 0; x0 < picture.width; x0 += 4) {
            std::uint16_t opaque = 0;
            bool broken = false;
            for (int slot = 0; slot < 16; ++slot) {
                const int x = x0 + slot / 4, y = y0 + slot % 4;
                const bool clear = picture.At(x, y)[3] < 128;
                opaque = static_cast<std::uint16_t>(opaque | (clear ? 0u : 1u << (15 - slot)));
                broken = broken || clear != (entryAlpha[encoded.GetPixelIndex(x, y)] < 128);
            }
            if (!broken) {
                continue;
            }
            std::array<int, 16> paint{};
            paint.fill(clearest);
            if (opaque != 0xFFFF) {
                int best = opaqueEntries.front();
                for (const int e : opaqueEntries) {
                    if (CellError(picture, x0, y0, opaque, colours[static_cast<std::size_t>(e)]) <
                        CellError(picture, x0, y0, opaque, colours[static_cast<std::size_t>(best)])) {
                        best = e;
                    }
                }
                for (int slot = 0; slot < 16; ++slot) {
                    paint[static_cast<std::size_t>(slot)] = ((opaque >> (15 - slot)) & 1u) != 0 ? best : clearest;
                }
            } else {
                // Each pixel's distance to every opaque entry, then every pair.
                std::vector<std::array<double, 16>> distances(opaqueEntries.size());
                for (std::size_t k = 0; k < opaqueEntries.size(); ++k) {
                    for (int slot = 0; slot < 16; ++slot) {
                        distances[k][static_cast<std::size_t>(slot)] = CellError(
                            picture, x0, y0, static_cast<std::uint16_t>(1u << (15 - slot)),
                            colours[static_cast<std::size_t>(opaqueEntries[k])]);
                    }
                }
                double bestError = INFINITY;
                for (std::size_t a = 0; a < opaqueEntries.size(); ++a) {
                    for (std::size_t b = a; b < opaqueEntries.size(); ++b) {
                        double error = 0.0;
                        for (std::size_t s = 0; s < 16; ++s) {
                            error += std::min(distances[a][s], distances[b][s]);
                        }
                        if (error < bestError) {
                            bestError = error;
                            for (std::size_t s = 0; s < 16; ++s) {
                                paint[s] = opaqueEntries[distances[b][s] < distances[a][s] ? b : a];
                            }
                        }
                    }
                }
            }
            for (int slot = 0; slot < 16; ++slot) {
                *encoded.GetPixelAddress(x0 + slot / 4, y0 + slot % 4) =
                    static_cast<std::uint8_t>(paint[static_cast<std::size_t>(slot)]);
            }
        }
    }
}

// The least squared error of a cell's 16 pixels with two colours, as far as two-means finds it
// started from every pixel in turn (each start: that pixel and its mirror through the mean).
double TwoColourError(const Rgba& picture, int x0, int y0) {
    std::array<std::array<double, 3>, 16> pixels{};
    std::array<double, 3> mean{};
    for (std::size_t s = 0; s < 16; ++s) {
        const std::uint8_t* p = picture.At(x0 + static_cast<int>(s) / 4, y0 + static_cast<int>(s) % 4);
        for (std::size_t c = 0; c < 3; ++c) {
            pixels[s][c] = p[c];
            mean[c] += p[c] / 16.0;
        }
    }
    double best = INFINITY;
    for (std::size_t start = 0; start < 16; ++start) {
        std::array<std::array<double, 3>, 2> centres{};
        for (std::size_t c = 0; c < 3; ++c) {
            centres[0][c] = pixels[start][c];
            centres[1][c] = 2 * mean[c] - pixels[start][c];
        }
        double error = 0.0;
        for (int pass = 0; pass < 12; ++pass) {
            std::array<std::array<double, 3>, 2> sums{};
            std::array<int, 2> counts{};
            error = 0.0;
            for (const auto& pixel : pixels) {
                std::array<double, 2> d{};
                for (std::size_t g = 0; g < 2; ++g) {
                    for (std::size_t c = 0; c < 3; ++c) {
                        d[g] += (pixel[c] - centres[g][c]) * (pixel[c] - centres[g][c]);
                    }
                }
                const std::size_t g = d[1] < d[0] ? 1 : 0;
                error += d[g];
                ++counts[g];
                for (std::size_t c = 0; c < 3; ++c) {
                    sums[g][c] += pixel[c];
                }
            }
            for (std::size_t g = 0; g < 2; ++g) {
                for (std::size_t c = 0; c < 3 && counts[g] > 0; ++c) {
                    centres[g][c] = sums[g][c] / counts[g];
                }
            }
        }
        best = std::min(best, error);
    }
    return best;
}

// What the key's rule leaves any road that keeps it. A cell holding pixels with alpha below
// 128 has one colour for all its opaque pixels, at best their exact mean; bound takes every
// other cell as exact, so no keyed road can pass it. ceiling gives those cells their best two
// colours of any value (as far as two-means finds them), so it is what a palette of unlimited
// size could reach: an estimate, not a bound.
struct KeyedLimits {
    double bound = 0.0;
    double ceiling = 0.0;
};

KeyedLimits LimitsOfTheKey(const PictureSet& set) {
    Error bound;
    Error ceiling;
    for (const Rgba& picture : set.pictures) {
        for (int y0 = 0; y0 < picture.height; y0 += 4) {
            for (int x0 = 0; x0 < picture.width; x0 += 4) {
                double sum[3] = {0, 0, 0}, squares = 0.0;
                int count = 0, clear = 0;
                for (int slot = 0; slot < 16; ++slot) {
                    const std::uint8_t* p = picture.At(x0 + slot / 4, y0 + slot % 4);
                    if (p[3] < 128) {
                        ++clear;
                        continue;
                    }
                    ++count;
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += p[c];
                        squares += static_cast<double>(p[c]) * p[c];
                    }
                }
                bound.pixels += static_cast<std::uint64_t>(count);
                if (clear > 0 && count > 0) {
                    bound.squared += squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count;
                } else if (clear == 0) {
                    ceiling.squared += TwoColourError(picture, x0, y0);
                }
            }
        }
    }
    ceiling.squared += bound.squared;
    ceiling.pixels = bound.pixels;
    return {bound.Psnr(), ceiling.Psnr()};
}


// Glue, quantise with libimagequant's defaults, cut apart, encode each with the standard
// encoder.
bool GlueQuantiseEncode(const PictureSet& set, RoadResult& result) {
    const auto start = Clock::now();
    int width = 0;
    int height = 0;
    for (const Rgba& picture : set.pictures) {
        width = std::max(width, picture.width);
        height += picture.height;
    }
    Rgba glued(width, height);  // padding stays transparent
    int top = 0;
    for (const Rgba& picture : set.pictures) {
        for (int y = 0; y < picture.height; ++y) {
            std::copy_n(picture.At(0, y), static_cast<std::size_t>(picture.width) * 4, glued.At(0, top + y));
        }
        top += picture.height;
    }
    liq_attr* attributes = liq_attr_create();
    liq_image* image = liq_image_create_rgba(attributes, glued.pixels.data(), width, height, 0);
    liq_result* quantised = nullptr;
    if (image == nullptr || liq_image_quantize(image, attributes, &quantised) != LIQ_OK) {
        liq_image_destroy(image);
        liq_attr_destroy(attributes);
        return false;
    }
    std::vector<unsigned char> indices(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    liq_write_remapped_image(quantised, image, indices.data(), indices.size());
    const liq_palette* palette = liq_get_palette(quantised);
    qvx::ColorTable table{};
    std::vector<std::uint8_t> entryAlpha(256, 255);
    for (unsigned k = 0; k < palette->count && k < table.size(); ++k) {
        table[k] = qvx::RgbQuad{palette->entries[k].b, palette->entries[k].g, palette->entries[k].r, 0};
        entryAlpha[k] = palette->entries[k].a;
    }
    liq_result_destroy(quantised);
    liq_image_destroy(image);
    liq_attr_destroy(attributes);

    Error error;
    top = 0;
    std::vector<qvx::IndexedImage> encoded;
    for (const Rgba& picture : set.pictures) {
        qvx::IndexedImage cut;
        cut.Create(picture.width, picture.height, 8);
        cut.SetColorTable(0, 256, table.data());
        for (int y = 0; y < picture.height; ++y) {
            std::copy_n(&indices[static_cast<std::size_t>(top + y) * static_cast<std::size_t>(width)], picture.width,
                        cut.GetPixelAddress(0, y));
        }
        top += picture.height;
        qvx::CellStore store;
        qvx::EncodeCells(cut, store);
        encoded.push_back(std::move(cut));
    }
    result.wall = std::chrono::duration<double>(Clock::now() - start).count();
    Error kept;
    for (std::size_t k = 0; k < set.pictures.size(); ++k) {
        error.Add(set.pictures[k], encoded[k]);
        for (int y = 0; y < encoded[k].GetHeight(); ++y) {
            for (int x = 0; x < encoded[k].GetWidth(); ++x) {
                const bool shownClear = entryAlpha[encoded[k].GetPixelIndex(x, y)] < 128;
                result.lost += shownClear != (set.pictures[k].At(x, y)[3] < 128) ? 1 : 0;
            }
        }
        KeepTransparency(set.pictures[k], table, entryAlpha, encoded[k]);
        kept.Add(set.pictures[k], encoded[k]);
    }
    result.psnr = error.Psnr();
    result.keptPsnr = kept.Psnr();
    return true;
}

qvx::IndexedImage WorkingImage(const Rgba& picture) {
    qvx::IndexedImage image;
    image.Create(picture.width, picture.height, 32);
    image.SetHasAlpha(true);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.At(x, y);
            std::uint8_t* q = image.GetPixelAddress(x, y);
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    }
    return image;
}

// The fitted encoder's effort (--effort E, 1 to 9).
struct Tuning {
    int effort = qvx::kDefaultFitEffort;
};

bool Shared(const PictureSet& set, int threads, const Tuning& tuning, RoadResult& result) {
    std::vector<qvx::IndexedImage> images;
    for (const Rgba& picture : set.pictures) {
        images.push_back(WorkingImage(picture));
    }
    std::vector<qvx::CellStore> stores(images.size());
    std::vector<qvx::FitPicture> pictures;
    for (std::size_t k = 0; k < images.size(); ++k) {
        pictures.push_back(qvx::FitPicture{&images[k], &stores[k], nullptr});
    }
    qvx::FitOptions options;
    options.threadCount = threads;
    options.effort = tuning.effort;
    const auto start = Clock::now();
    const qvx::FitOutcome outcome = qvx::EncodeSetWithFittedPalette(pictures, options);
    result.wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!outcome.Succeeded()) {
        std::fprintf(stderr, "%s: the shared fit failed: %s\n", set.name.c_str(),
                     qvx::EncodeOutcomeText(outcome.outcome));
        return false;
    }
    Error error;
    for (std::size_t k = 0; k < images.size(); ++k) {
        qvx::IndexedImage decoded;
        decoded.Create(images[k].GetWidth(), images[k].GetHeight(), 8);
        qvx::DecodeCells(decoded, stores[k]);
        const bool same = std::equal(decoded.Bits(), decoded.Bits() + decoded.BitsSize(), images[k].Bits());
        if (!same || stores[k].m_palette != stores[0].m_palette) {
            std::fprintf(stderr, "%s: picture %zu does not decode with the shared palette\n", set.name.c_str(), k);
            return false;
        }
        for (int y = 0; y < images[k].GetHeight(); ++y) {
            for (int x = 0; x < images[k].GetWidth(); ++x) {
                const bool keyed =
                    outcome.keyIndex >= 0 && images[k].GetPixelIndex(x, y) == static_cast<unsigned>(outcome.keyIndex);
                if (keyed != (set.pictures[k].At(x, y)[3] < 128)) {
                    std::fprintf(stderr, "%s: picture %zu pixel %d,%d is keyed wrongly\n", set.name.c_str(), k, x, y);
                    return false;
                }
            }
        }
        error.Add(set.pictures[k], images[k]);
    }
    result.psnr = error.Psnr();
    result.rounds = outcome.rounds;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 0;
    Tuning tuning;
    bool generated = true;
    std::vector<PictureSet> files;
    const auto usage = [] {
        std::fprintf(stderr, "usage: qvx_shared_bench [--threads N] [--effort E] [--no-generated] "
                             "[--set NAME FILE...]... [--photos FILE...]\n");
        return 2;
    };
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--threads" && k + 1 < argc) {
            threads = std::atoi(argv[++k]);
        } else if (argument == "--effort" && k + 1 < argc) {
            tuning.effort = std::atoi(argv[++k]);
            if (qvx::CheckFitEffort(tuning.effort)) {
                return usage();
            }
        } else if (argument == "--no-generated") {
            generated = false;
        } else if (argument == "--set" || argument == "--photos") {
            if (argument == "--set" && k + 1 >= argc) {
                return usage();
            }
            files.push_back(PictureSet{argument == "--set" ? argv[++k] : "photo files", {}});
            for (++k; k < argc && argv[k][0] != '-'; ++k) {
                if (!ReadPhoto(argv[k], files.back().pictures)) {
                    std::fprintf(stderr, "%s: cannot read the picture\n", argv[k]);
                    return 1;
                }
            }
            --k;
            if (files.back().pictures.empty()) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    std::vector<PictureSet> sets;
    if (generated) {
        sets = {Sprites(24, 48, true), Sprites(24, 48, false), Screens(4, 320, 240), Photos(4, 320, 240)};
    }
    for (PictureSet& set : files) {
        sets.push_back(std::move(set));
    }
    // Columns: the glued road (PSNR, time, pixels whose transparency it loses, and its PSNR once
    // mended to keep transparency), the shared road (PSNR, time, rounds), the gain over each
    // glued figure, and what the key leaves any road that keeps it (LimitsOfTheKey).
    std::printf("%-13s %4s %8s | %7s %6s %6s %7s | %7s %6s %3s | %7s %7s | %7s %7s\n", "set", "pics", "pixels",
                "glue dB", "wall s", "lost", "kept dB", "shared", "wall s", "rnd", "gain", "vs kept", "bound",
                "ceiling");
    double smallest = 1e9;
    for (const PictureSet& set : sets) {
        std::uint64_t pixels = 0;
        for (const Rgba& picture : set.pictures) {
            pixels += static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height);
        }
        RoadResult road;
        RoadResult shared;
        if (!GlueQuantiseEncode(set, road)) {
            std::fprintf(stderr, "%s: libimagequant failed\n", set.name.c_str());
            return 1;
        }
        if (!Shared(set, threads, tuning, shared)) {
            return 1;
        }
        const double gain = shared.psnr - road.psnr;
        smallest = std::min(smallest, gain);
        const KeyedLimits limits = LimitsOfTheKey(set);
        std::printf("%-13s %4zu %8llu | %7.3f %6.3f %6llu %7.3f | %7.3f %6.3f %3d | %+7.3f %+7.3f | %7.3f %7.3f\n",
                    set.name.c_str(), set.pictures.size(), static_cast<unsigned long long>(pixels), road.psnr,
                    road.wall, static_cast<unsigned long long>(road.lost), road.keptPsnr, shared.psnr, shared.wall,
                    shared.rounds, gain, shared.psnr - road.keptPsnr, limits.bound, limits.ceiling);
        std::fflush(stdout);
    }
    std::printf("smallest gain %+.3f dB (goal: at least +0.5 dB on every set)\n", smallest);
    return 0;
}
