/*
 * Moves the fitted encoder's options between the settings file, the EncoderSettings value, the
 * encoder's own FitOptions and a line of text. Load starts from the defaults and replaces a member
 * only when the stored value can be used, so a damaged or partial file still gives a complete set.
 * Save writes every member, and ApplyTo and Describe only read. The key strings are shared by Load
 * and Save.
 */
#include "app/EncoderSettings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QSettings>

#include "fit/PaletteFiles.h"
#include "platform/Translate.h"

namespace {

// These names are the file format: after a change to one, Load no longer finds what was saved
// under the old name and falls back on the default.
constexpr const char* kTransparencyKey = "FittedEncoder/transparency";
constexpr const char* kKeyIndexKey = "FittedEncoder/keyIndex";
constexpr const char* kKeyColourKey = "FittedEncoder/keyColour";
constexpr const char* kFlattenColourKey = "FittedEncoder/flattenColour";
constexpr const char* kColoursKey = "FittedEncoder/colours";
constexpr const char* kEffortKey = "FittedEncoder/effort";
constexpr const char* kPerceptualKey = "FittedEncoder/perceptual";
constexpr const char* kDitherKey = "FittedEncoder/dither";
constexpr const char* kDitherAmountKey = "FittedEncoder/ditherAmount";

// The words the settings file holds for each mode; unknown words keep the default.
constexpr const char* kKeyWord = "key";
constexpr const char* kFlattenWord = "flatten";
constexpr const char* kIgnoreWord = "ignore";

// Key is the word for any value the other cases do not return, which matches the default Load
// keeps for a word it does not know.
const char* ModeWord(qvx::TransparencyMode mode) {
    switch (mode) {
        case qvx::TransparencyMode::Flatten:
            return kFlattenWord;
        case qvx::TransparencyMode::Ignore:
            return kIgnoreWord;
        case qvx::TransparencyMode::Key:
            break;
    }
    return kKeyWord;
}

// The whole number under key, kept only when it lies in [low, high].
void LoadWholeNumber(QSettings& settings, const char* key, int low, int high, int& value) {
    // The current value doubles as the default for a missing key. Text that is no number and
    // numbers outside the range are dropped, not clamped: 300 stored for colours leaves 256 in
    // place.
    bool isNumber = false;
    const int loaded = settings.value(key, value).toInt(&isNumber);
    if (isNumber && loaded >= low && loaded <= high) {
        value = loaded;
    }
}

void LoadColour(QSettings& settings, const char* key, qvx::RgbQuad& colour) {
    // Text that does not parse as a colour leaves the default untouched.
    if (const std::optional<qvx::RgbQuad> loaded =
            qvx::ParseHexColour(settings.value(key, QString()).toString().toStdString())) {
        colour = *loaded;
    }
}

}  // namespace

EncoderSettings EncoderSettings::Load(QSettings& settings) {
    EncoderSettings loaded;
    // The word for Key needs no test of its own, since loaded already starts in that mode.
    const QString mode = settings.value(kTransparencyKey, QString()).toString();
    if (mode == kFlattenWord) {
        loaded.transparency = qvx::TransparencyMode::Flatten;
    } else if (mode == kIgnoreWord) {
        loaded.transparency = qvx::TransparencyMode::Ignore;
    }
    // The number of colours has to be read before the key index, whose upper limit comes from it.
    // With 16 colours stored, a stored index of 15 is kept, while 20 is dropped and the index
    // stays 0.
    LoadWholeNumber(settings, kColoursKey, 2, static_cast<int>(qvx::kColorTableSize), loaded.colours);
    LoadWholeNumber(settings, kKeyIndexKey, 0, loaded.colours - 1, loaded.keyIndex);
    LoadWholeNumber(settings, kEffortKey, qvx::kMinFitEffort, qvx::kMaxFitEffort, loaded.effort);
    LoadColour(settings, kKeyColourKey, loaded.keyColour);
    LoadColour(settings, kFlattenColourKey, loaded.flattenColour);
    loaded.perceptual = settings.value(kPerceptualKey, loaded.perceptual).toBool();
    loaded.dither = settings.value(kDitherKey, loaded.dither).toBool();
    bool isNumber = false;
    const double amount = settings.value(kDitherAmountKey, loaded.ditherAmount).toDouble(&isNumber);
    // A stored "nan" can convert as a number, and clamp would pass it through because its
    // comparisons are false. Finite amounts are clamped rather than dropped, so 1.7 becomes 1.0.
    if (isNumber && std::isfinite(amount)) {
        loaded.ditherAmount = std::clamp(amount, 0.0, 1.0);
    }
    return loaded;
}

// Members the current mode does not use are written too, so a key colour survives a spell in
// Flatten mode.
void EncoderSettings::Save(QSettings& settings) const {
    settings.setValue(kTransparencyKey, ModeWord(transparency));
    settings.setValue(kKeyIndexKey, keyIndex);
    settings.setValue(kKeyColourKey, QString::fromStdString(qvx::HexColourText(keyColour)));
    settings.setValue(kFlattenColourKey, QString::fromStdString(qvx::HexColourText(flattenColour)));
    settings.setValue(kColoursKey, colours);
    settings.setValue(kEffortKey, effort);
    settings.setValue(kPerceptualKey, perceptual);
    settings.setValue(kDitherKey, dither);
    settings.setValue(kDitherAmountKey, ditherAmount);
}

// Only the fields named here are overwritten; anything else in options stays as the caller set it.
void EncoderSettings::ApplyTo(qvx::FitOptions& options) const {
    options.rules.transparency = transparency;
    options.rules.keyIndex = keyIndex;
    options.rules.keyColour = keyColour;
    options.rules.flattenColour = flattenColour;
    options.rules.colours = colours;
    options.effort = effort;
    options.perceptual = perceptual;
    options.dither.enabled = dither;
    options.dither.amount = ditherAmount;
}

std::string EncoderSettings::Describe() const {
    // A default-made object is the yardstick, so changing a default in the struct also changes
    // what is left unsaid here.
    const EncoderSettings defaults;
    std::vector<std::string> parts;
    if (colours != defaults.colours) {
        parts.push_back(qvx::Arg(qvx::Tr("EncoderSettings", "%1 colours"), {std::to_string(colours)}));
    }
    switch (transparency) {
        case qvx::TransparencyMode::Key:
            // Key is the default mode, so it is named only when its index or colour differs; the
            // other two modes are always named.
            if (keyIndex != defaults.keyIndex || keyColour != defaults.keyColour) {
                parts.push_back(qvx::Arg(qvx::Tr("EncoderSettings", "key %1 %2"),
                                         {std::to_string(keyIndex), qvx::HexColourText(keyColour)}));
            }
            break;
        case qvx::TransparencyMode::Flatten:
            parts.push_back(
                qvx::Arg(qvx::Tr("EncoderSettings", "flattened on %1"), {qvx::HexColourText(flattenColour)}));
            break;
        case qvx::TransparencyMode::Ignore:
            parts.push_back(qvx::Tr("EncoderSettings", "alpha ignored"));
            break;
    }
    if (effort != defaults.effort) {
        parts.push_back(qvx::Arg(qvx::Tr("EncoderSettings", "effort %1"), {std::to_string(effort)}));
    }
    if (perceptual) {
        parts.push_back(qvx::Tr("EncoderSettings", "perceptual"));
    }
    // One of these branches always adds a part, so the text is not empty even when every setting
    // is at its default: it then reads "no dithering".
    if (!dither) {
        parts.push_back(qvx::Tr("EncoderSettings", "no dithering"));
    } else {
        // Rounding matters because 0.29 * 100.0 falls just below 29 in binary, and a plain cast
        // would show 28.
        const long percent = std::lround(ditherAmount * 100.0);
        parts.push_back(qvx::Arg(qvx::Tr("EncoderSettings", "dithering %1%"), {std::to_string(percent)}));
    }
    std::string text;
    for (const std::string& part : parts) {
        // The separator goes before every part but the first, which is the one that finds text
        // still empty.
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}
