/*
 * Brings a picture's pixels to sRGB with Little CMS, or explains in a warning why they were left
 * alone. The source colours come either from the bytes of an ICC profile or from numeric colour
 * codes, from which a profile is built in memory. Both routes end in ConvertToSrgb, which tries
 * the profile on test colours first and rewrites the rows only if the result differs from sRGB.
 * Handles from the library are held in unique_ptr types with their own deleters, so each early
 * return frees them. MakeRgbProfile goes the other way and turns primaries into profile bytes.
 */
#include "image/ColourProfile.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include <lcms2.h>

namespace qvx {
namespace {

// Profiles are small; a longer block is not one.
constexpr std::size_t kMaxProfileBytes = std::size_t{64} << 20;
// An ICC profile begins with a fixed header of this size, so a shorter block cannot be one.
constexpr std::size_t kProfileHeaderBytes = 128;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

struct ToneCurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using ToneCurve = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;

// The buffer starts zeroed and a length of 0 means no description was found; both that and a name
// of nothing but blanks end in the fallback text.
std::string ProfileName(cmsHPROFILE profile) {
    char name[256] = {};
    const cmsUInt32Number length =
        cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", name, static_cast<cmsUInt32Number>(sizeof name));
    std::string text = length > 0 ? std::string(name) : std::string();
    // Names are for one line of output.
    for (char& c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // blanked as well.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text.empty() ? "an unnamed profile" : text;
}

// Whether the profile takes grey and each primary, step by step from 0 to 255, to within 1
// of the same sRGB values.
bool ActsAsSrgb(cmsHTRANSFORM toSrgb, bool grey) {
    // Ramp 0 is grey; ramps 1, 2 and 3 raise only red, green or blue.
    constexpr int kRamps = 4;
    std::array<std::uint8_t, 256 * 3 * kRamps> in{};
    std::array<std::uint8_t, 256 * 3 * kRamps> out{};
    std::array<std::uint8_t, 256 * kRamps> greyIn{};
    for (int v = 0; v < 256; ++v) {
        for (int ramp = 0; ramp < kRamps; ++ramp) {
            // Ramps lie one after another, three bytes a pixel: ramp 2 at v = 10 starts at byte
            // (512 + 10) * 3 = 1566 and holds 0, 10, 0.
            std::uint8_t* rgb = &in[(std::size_t(ramp) * 256 + v) * 3];
            for (int channel = 0; channel < 3; ++channel) {
                rgb[channel] = static_cast<std::uint8_t>(ramp == 0 || ramp == channel + 1 ? v : 0);
            }
            greyIn[std::size_t(ramp) * 256 + v] = static_cast<std::uint8_t>(v);
        }
    }
    // A grey profile takes one channel, so its single ramp of 256 samples is enough; RGB needs all
    // 1024.
    const int samples = grey ? 256 : 256 * kRamps;
    cmsDoTransform(toSrgb, grey ? static_cast<const void*>(greyIn.data()) : in.data(), out.data(),
                   static_cast<cmsUInt32Number>(samples));
    for (int k = 0; k < samples * 3; ++k) {
        // The output has three bytes a pixel in both cases, so for grey the bytes 30, 31 and 32
        // are all compared with input 10.
        const int expected = grey ? greyIn[std::size_t(k / 3)] : in[std::size_t(k)];
        if (std::abs(int{out[std::size_t(k)]} - expected) > 1) {
            return false;
        }
    }
    return true;
}

// The source stays the caller's to close. At most one of change and warning is filled, and both
// stay empty when the profile acts as sRGB. The order of the tests matters: the sRGB test comes
// before the depth tests, so a palettised picture with an sRGB-like profile gets no warning.
ProfileOutcome ConvertToSrgb(IndexedImage& image, cmsHPROFILE source, const std::string& name) {
    ProfileOutcome outcome;
    // Held as a number: a damaged profile may name a colour space outside lcms2's enumeration.
    const std::uint32_t space = cmsGetColorSpace(source);
    const bool grey = space == cmsSigGrayData;
    if (space != cmsSigRgbData && !grey) {
        outcome.warning = "its colour profile (" + name + ") is not for RGB or grey colours and was not applied";
        return outcome;
    }
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) {
        outcome.warning = "its colour profile (" + name + ") could not be applied";
        return outcome;
    }
    // This transform only ever sees the test ramps, so its layout is plain RGB or grey whatever
    // the picture's own is.
    const Transform check(cmsCreateTransform(source, grey ? TYPE_GRAY_8 : TYPE_RGB_8, srgb.get(), TYPE_RGB_8,
                                             INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (!check) {
        outcome.warning = "its colour profile (" + name + ") is damaged; the colours are as stored";
        return outcome;
    }
    if (ActsAsSrgb(check.get(), grey)) {
        return outcome;
    }
    // Pixels of this depth are indexes into the colour table, not colours a transform could take.
    if (image.GetBPP() <= 8) {
        outcome.warning = "its colour profile (" + name + ") was not applied: a palettised picture keeps its colour table as stored";
        return outcome;
    }
    // A grey profile expects one channel, which pixels of 24 or 32 bits do not have; 16-bit
    // pictures end here too.
    if (grey || (image.GetBPP() != 24 && image.GetBPP() != 32)) {
        outcome.warning = "its colour profile (" + name + ") does not fit the picture's colours and was not applied";
        return outcome;
    }
    const bool four = image.GetBPP() == 32;
    const cmsUInt32Number format = four ? TYPE_BGRA_8 : TYPE_BGR_8;
    // Input and output share one format, which lets each row be converted in place. The flag has
    // the fourth byte carried across, since the library otherwise leaves extra channels out of its
    // output.
    const Transform convert(cmsCreateTransform(source, format, srgb.get(), format, INTENT_PERCEPTUAL,
                                               four ? cmsFLAGS_COPY_ALPHA : 0));
    if (!convert) {
        outcome.warning = "its colour profile (" + name + ") is damaged; the colours are as stored";
        return outcome;
    }
    // Going row by row needs no assumption about row order or padding between rows.
    for (int y = 0; y < image.GetHeight(); ++y) {
        std::uint8_t* row = image.GetPixelAddress(0, y);
        cmsDoTransform(convert.get(), row, row, static_cast<cmsUInt32Number>(image.GetWidth()));
    }
    outcome.change = "converted from " + name + " to sRGB";
    return outcome;
}

// The primaries of an H.273 code point, as x and y of red, green and blue, and the white.
struct Primaries {
    int code;
    const char* name;
    cmsCIExyY red;
    cmsCIExyY green;
    cmsCIExyY blue;
    cmsCIExyY white;
};

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};

// A code without an entry here is refused with a warning. Code 2, unspecified, repeats BT.709 and
// is needed when only the transfer is given, as with primaries 2 and transfer 4.
constexpr Primaries kPrimaries[] = {
    {1, "BT.709", {0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}, kD65},
    {2, "BT.709", {0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}, kD65},
    {5, "BT.601 625", {0.640, 0.330, 1.0}, {0.290, 0.600, 1.0}, {0.150, 0.060, 1.0}, kD65},
    {6, "BT.601 525", {0.630, 0.340, 1.0}, {0.310, 0.595, 1.0}, {0.155, 0.070, 1.0}, kD65},
    {9, "BT.2020", {0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}, kD65},
    {11, "DCI-P3", {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}, {0.314, 0.351, 1.0}},
    {12, "Display P3", {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}, kD65},
};

// The transfer function of an H.273 code point as a parametric curve from stored value to
// linear light, or nothing for one we do not convert (PQ and HLG among them).
std::optional<ToneCurve> TransferCurve(int code) {
    switch (code) {
    case 1:
    case 6:
    case 14:
    case 15: {
        // BT.709: 4.5 L below 0.018, 1.099 L^0.45 - 0.099 above.
        const cmsFloat64Number params[] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        // Type 4 takes g, a, b, c, d and gives (a x + b)^g from d upwards and c x below. The break
        // is at 4.5 * 0.018 = 0.081, so a stored 0.081 becomes about 0.018.
        return ToneCurve(cmsBuildParametricToneCurve(nullptr, 4, params));
    }
    // An unspecified transfer is read with the sRGB curve. Its straight part ends at a stored
    // 0.04045, which is about 0.0031 in linear light.
    case 2:
    case 13: {
        const cmsFloat64Number params[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return ToneCurve(cmsBuildParametricToneCurve(nullptr, 4, params));
    }
    case 4:
        return ToneCurve(cmsBuildGamma(nullptr, 2.2));
    case 5:
        return ToneCurve(cmsBuildGamma(nullptr, 2.8));
    case 8:
        return ToneCurve(cmsBuildGamma(nullptr, 1.0));
    default:
        // An empty optional means the code is not converted, while a null curve inside one means
        // the library could not build it; ApplyColourCodes tests for both.
        return std::nullopt;
    }
}

// One curve serves all three channels and remains the caller's to free. The result is null when
// the library cannot make a profile.
Profile RgbProfile(const cmsCIExyY& white, const cmsCIExyY& red, const cmsCIExyY& green, const cmsCIExyY& blue,
                   cmsToneCurve* curve) {
    const cmsCIExyYTRIPLE primaries{red, green, blue};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

}  // namespace

// The upper limit also keeps the size within the 32 bits that the library call takes.
ProfileOutcome ApplyColourProfile(IndexedImage& image, std::span<const std::uint8_t> profile) {
    if (profile.size() < kProfileHeaderBytes || profile.size() > kMaxProfileBytes) {
        return {"", "its colour profile is damaged; the colours are as stored"};
    }
    const Profile source(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!source) {
        return {"", "its colour profile is damaged; the colours are as stored"};
    }
    return ConvertToSrgb(image, source.get(), ProfileName(source.get()));
}

ProfileOutcome ApplyColourCodes(IndexedImage& image, const ColourCodes& codes) {
    // sRGB's primaries with its transfer, or left unspecified, as most files say.
    const bool srgbPrimaries = codes.primaries == 1 || codes.primaries == 2;
    const bool srgbTransfer = codes.transfer == 2 || codes.transfer == 13;
    if (srgbPrimaries && srgbTransfer) {
        return {};
    }
    const Primaries* primaries = nullptr;
    // Each code stands in the table once, so running on after a match changes nothing.
    for (const Primaries& known : kPrimaries) {
        if (known.code == codes.primaries) {
            primaries = &known;
        }
    }
    std::optional<ToneCurve> curve = TransferCurve(codes.transfer);
    if (primaries == nullptr || !curve || !*curve) {
        return {"", "its colour description (primaries " + std::to_string(codes.primaries) + ", transfer " +
                        std::to_string(codes.transfer) + ") is not one this program converts; the colours are as stored"};
    }
    const Profile source = RgbProfile(primaries->white, primaries->red, primaries->green, primaries->blue, curve->get());
    if (!source) {
        return {"", "its colour description could not be applied; the colours are as stored"};
    }
    // The table's name ends up in the outcome: codes 12 and 13 give "converted from Display P3 to
    // sRGB".
    return ConvertToSrgb(image, source.get(), primaries->name);
}

std::vector<std::uint8_t> MakeRgbProfile(const char* description, double redX, double redY, double greenX,
                                         double greenY, double blueX, double blueY) {
    const ToneCurve curve(cmsBuildGamma(nullptr, 2.2));
    if (!curve) {
        return {};
    }
    const Profile profile = RgbProfile(kD65, {redX, redY, 1.0}, {greenX, greenY, 1.0}, {blueX, blueY, 1.0}, curve.get());
    if (!profile) {
        return {};
    }
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    if (text == nullptr) {
        return {};
    }
    // ProfileName asks for this same language and country, so it finds the description again.
    cmsMLUsetASCII(text, "en", "US", description);
    const bool named = cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text) != 0;
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    // With a null buffer the call only reports the size needed; the second call below fills the
    // buffer.
    if (!named || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace qvx
