// What the fitted encoder is asked to do from the dialog: the options of "Encoder Settings...",
// remembered between runs, used by "Encode with Fitted Palette" and named in the status bar.
//
// Adding an option: a member here with its default, its key in Load and Save, a word in
// Describe, its place in ApplyTo, and a row in EncoderSettingsDialog.
#pragma once

#include <optional>
#include <string>

#include "fit/FittedPalette.h"

class QSettings;

struct EncoderSettings {
    // What becomes of pixels with alpha below 128: a reserved key entry, a flat backdrop, or
    // nothing (their colours count as stored).
    qvx::TransparencyMode transparency = qvx::TransparencyMode::Key;
    int keyIndex = 0;                          // 0 to 255, below colours
    qvx::RgbQuad keyColour{255, 0, 255, 0};    // blue, green, red as in a colour table
    qvx::RgbQuad flattenColour{255, 255, 255, 0};
    int colours = 256;  // 2 to 256
    int effort = qvx::kDefaultFitEffort;  // 1 to 9
    bool perceptual = false;  // fit in Oklab rather than RGB

    bool dither = false;
    double ditherAmount = 1.0;  // 0 to 1

    // The remembered settings, or the defaults for those never saved; values out of range
    // are brought into it.
    static EncoderSettings Load(QSettings& settings);
    void Save(QSettings& settings) const;

    // The options for the fitted encoder; the rules' given palette is left to the caller.
    void ApplyTo(qvx::FitOptions& options) const;
    // The settings as the status bar names them: those away from their defaults, then the
    // dithering, e.g. "16 colours, key 3 #00FF00, effort 9, no dithering" or "dithering 75%".
    std::string Describe() const;

    friend bool operator==(const EncoderSettings&, const EncoderSettings&) = default;
};
