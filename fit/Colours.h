// The colours the fitted-palette encoder computes with, shared by its steps: a colour of three
// channels with the arithmetic every step does on red, green and blue alike, the palette size, a
// palette kept one array per channel, a colour given as channel sums with a weight, and the
// squared distance that every nearest-entry question in this folder measures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvx::fit {

// Red, green and blue of one type. The arithmetic works channel by channel, in the order red,
// green, blue wherever the order can change a result (the float sums of SquaredDistance).
template <typename T>
struct Rgb {
    T red{};
    T green{};
    T blue{};

    // Each channel converted as static_cast converts it.
    template <typename U>
    constexpr Rgb<U> As() const {
        return Rgb<U>{static_cast<U>(red), static_cast<U>(green), static_cast<U>(blue)};
    }

    // f applied to each channel.
    template <typename F>
    constexpr auto Map(F f) const -> Rgb<decltype(f(red))> {
        return {f(red), f(green), f(blue)};
    }

    constexpr Rgb& operator+=(const Rgb& other) {
        red += other.red;
        green += other.green;
        blue += other.blue;
        return *this;
    }

    friend constexpr Rgb operator-(const Rgb& a, const Rgb& b) {
        return Rgb{static_cast<T>(a.red - b.red), static_cast<T>(a.green - b.green), static_cast<T>(a.blue - b.blue)};
    }

    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// The squared distance between two colours: the channel differences squared and added, red
// first, then green, then blue.
template <typename T>
constexpr T SquaredDistance(const Rgb<T>& a, const Rgb<T>& b) {
    const T dr = a.red - b.red;
    const T dg = a.green - b.green;
    const T db = a.blue - b.blue;
    return dr * dr + dg * dg + db * db;
}

inline constexpr int kPaletteSize = 256;

// A palette kept one array per channel, so that loops over many entries read each channel
// straight through.
template <typename T>
struct ChannelPalette {
    std::array<T, kPaletteSize> red{};
    std::array<T, kPaletteSize> green{};
    std::array<T, kPaletteSize> blue{};

    Rgb<T> Entry(int entry) const {
        const auto e = static_cast<std::size_t>(entry);
        return Rgb<T>{red[e], green[e], blue[e]};
    }
    void SetEntry(int entry, const Rgb<T>& colour) {
        const auto e = static_cast<std::size_t>(entry);
        red[e] = colour.red;
        green[e] = colour.green;
        blue[e] = colour.blue;
    }

    void AddToEntry(int entry, const Rgb<T>& colour) {
        const auto e = static_cast<std::size_t>(entry);
        red[e] += colour.red;
        green[e] += colour.green;
        blue[e] += colour.blue;
    }

    // Every entry converted as Rgb::As converts it.
    template <typename U>
    ChannelPalette<U> As() const {
        ChannelPalette<U> result;
        for (int e = 0; e < kPaletteSize; ++e) {
            result.SetEntry(e, Entry(e).template As<U>());
        }
        return result;
    }
};

using FloatPalette = ChannelPalette<float>;

// A colour given as channel sums over `weight` pixels; its colour is sum / weight.
struct WeightedColour {
    Rgb<std::int32_t> sum;
    std::int32_t weight = 0;

    // sum / weight in single precision, channel by channel; weight must not be 0.
    Rgb<float> Mean() const {
        const auto divisor = static_cast<float>(weight);
        return sum.Map([divisor](std::int32_t channel) { return static_cast<float>(channel) / divisor; });
    }
};

// sum / weight channel by channel for sums a float cannot hold exactly: divided in double
// precision, then rounded to single. weight must not be 0.
inline Rgb<float> PreciseMean(const Rgb<std::int64_t>& sum, std::int64_t weight) {
    const auto divisor = static_cast<double>(weight);
    return sum.Map(
        [divisor](std::int64_t channel) { return static_cast<float>(static_cast<double>(channel) / divisor); });
}

// Colours gathered into one bin of a grid of 128 levels per channel: their channel sums and
// weights added up exactly, and for the variance cut the sum over them of |sum|^2 / weight.
struct ColourBin {
    static constexpr int kBits = 7;
    static constexpr int kLevels = 1 << kBits;
    static constexpr int kShift = 8 - kBits;
    static constexpr std::size_t kKeys = std::size_t{1} << (3 * kBits);

    Rgb<std::int64_t> sum;
    std::int64_t weight = 0;
    double squares = 0.0;
    // The bin's place, red, green and blue levels of 7 bits each (KeyOf).
    std::uint32_t key = 0;

    // The bin a colour of non-zero weight falls in: its channel means rounded down, cut to
    // kLevels levels.
    static std::uint32_t KeyOf(const WeightedColour& colour) {
        const auto level = [&colour](std::int32_t channel) {
            return static_cast<std::uint32_t>(channel / colour.weight) >> kShift;
        };
        return (level(colour.sum.red) << (2 * kBits)) | (level(colour.sum.green) << kBits) | level(colour.sum.blue);
    }
    // A channel's level in a key: 0 red, 1 green, 2 blue.
    static int LevelOf(std::uint32_t key, int channel) {
        return static_cast<int>((key >> (kBits * (2 - channel))) & (kLevels - 1));
    }

    void Add(const WeightedColour& colour) {
        sum += colour.sum.As<std::int64_t>();
        weight += colour.weight;
        const double r = colour.sum.red;
        const double g = colour.sum.green;
        const double b = colour.sum.blue;
        squares += (r * r + g * g + b * b) / colour.weight;
    }

    Rgb<float> Mean() const { return PreciseMean(sum, weight); }
};

// A colour's squared distance to an entry, in single precision.
inline float SquaredDistance(const FloatPalette& palette, int entry, const Rgb<float>& colour) {
    return SquaredDistance(colour, palette.Entry(entry));
}

}  // namespace qvx::fit
