// What the fitted encoder is asked to do from the dialog: the options of "Encoder Settings...",
// remembered between runs, used by "Encode with Fitted Palette" and named in the status bar.
//
// Adding an option: a member here with its default, its key in Load and Save, a word in
// Describe, its place in ApplyTo, and a row in EncoderSettingsDialog.
#pragma once

#include <string>

#include "fit/FittedPalette.h"

class QSettings;

struct EncoderSettings {
    bool dither = false;
    double ditherAmount = 1.0;  // 0 to 1

    // The remembered settings, or the defaults for those never saved; values out of range
    // are brought into it.
    static EncoderSettings Load(QSettings& settings);
    void Save(QSettings& settings) const;

    // The options for the fitted encoder.
    void ApplyTo(qvx::FitOptions& options) const;
    // The settings as the status bar names them, e.g. "no dithering" or "dithering 75%".
    std::string Describe() const;

    friend bool operator==(const EncoderSettings&, const EncoderSettings&) = default;
};
