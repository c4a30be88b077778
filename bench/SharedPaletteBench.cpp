// qvx_shared_bench: one palette for a set of pictures, two roads.
//
//   qvx_shared_bench [--threads N] [--photos FILE...]
//
// For each set (sprites with transparency, game screens, photograph-like pictures, all made
// here from fixed seeds; --photos adds a set of true-colour pictures read with Qt, cut to whole
// cells) it times and measures:
//   glue+liq+std  the pictures glued into one (stacked, padded with transparent pixels),
//                 quantised to 256 colours by libimagequant with its defaults, cut apart again,
//                 and each encoded with the standard encoder;
//   shared        EncodeSetWithFittedPalette on the pictures (transparent pixels keyed).
// The set's PSNR comes from the mean squared RGB error over every pixel of the set whose alpha
// is 128 or more. "lost" counts the glued road's pixels whose transparency its result does not
// keep (the shared road keeps every one, which is checked). Each shared result is checked first: all pictures carry one
// palette, every store decodes to its picture, and no pixel with alpha 128 or more is painted with the key.
#include <libimagequant.h>

#include <QImage>

#include <algorithm>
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
};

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
    for (std::size_t k = 0; k < set.pictures.size(); ++k) {
        error.Add(set.pictures[k], encoded[k]);
        for (int y = 0; y < encoded[k].GetHeight(); ++y) {
            for (int x = 0; x < encoded[k].GetWidth(); ++x) {
                const bool shownClear = entryAlpha[encoded[k].GetPixelIndex(x, y)] < 128;
                result.lost += shownClear != (set.pictures[k].At(x, y)[3] < 128) ? 1 : 0;
            }
        }
    }
    result.psnr = error.Psnr();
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

bool Shared(const PictureSet& set, int threads, RoadResult& result) {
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
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 0;
    std::vector<PictureSet> sets = {Sprites(24, 48, true), Sprites(24, 48, false), Screens(4, 320, 240),
                                    Photos(4, 320, 240)};
    PictureSet files{"photo files", {}};
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--threads" && k + 1 < argc) {
            threads = std::atoi(argv[++k]);
        } else if (argument == "--photos") {
            for (++k; k < argc && argv[k][0] != '-'; ++k) {
                if (!ReadPhoto(argv[k], files.pictures)) {
                    std::fprintf(stderr, "%s: cannot read the picture\n", argv[k]);
                    return 1;
                }
            }
            --k;
        } else {
            std::fprintf(stderr, "usage: qvx_shared_bench [--threads N] [--photos FILE...]\n");
            return 2;
        }
    }
    if (!files.pictures.empty()) {
        sets.push_back(std::move(files));
    }
    std::printf("%-12s %8s %8s | %12s %7s %6s | %8s %7s | %7s\n", "set", "pictures", "pixels", "glue+liq+std", "wall s",
                "lost", "shared", "wall s", "gain dB");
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
        if (!Shared(set, threads, shared)) {
            return 1;
        }
        const double gain = shared.psnr - road.psnr;
        smallest = std::min(smallest, gain);
        std::printf("%-12s %8zu %8llu | %12.3f %7.3f %6llu | %8.3f %7.3f | %+7.3f\n", set.name.c_str(),
                    set.pictures.size(), static_cast<unsigned long long>(pixels), road.psnr, road.wall,
                    static_cast<unsigned long long>(road.lost), shared.psnr, shared.wall, gain);
        std::fflush(stdout);
    }
    std::printf("smallest gain %+.3f dB (goal: at least +0.5 dB on every set)\n", smallest);
    return 0;
}
