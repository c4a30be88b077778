#include "app/EncoderSettings.h"

#include <algorithm>
#include <cmath>

#include <QSettings>

#include "platform/Translate.h"

namespace {

constexpr const char* kDitherKey = "FittedEncoder/dither";
constexpr const char* kDitherAmountKey = "FittedEncoder/ditherAmount";

}  // namespace

EncoderSettings EncoderSettings::Load(QSettings& settings) {
    EncoderSettings loaded;
    loaded.dither = settings.value(kDitherKey, loaded.dither).toBool();
    bool isNumber = false;
    const double amount = settings.value(kDitherAmountKey, loaded.ditherAmount).toDouble(&isNumber);
    if (isNumber && std::isfinite(amount)) {
        loaded.ditherAmount = std::clamp(amount, 0.0, 1.0);
    }
    return loaded;
}

void EncoderSettings::Save(QSettings& settings) const {
    settings.setValue(kDitherKey, dither);
    settings.setValue(kDitherAmountKey, ditherAmount);
}

void EncoderSettings::ApplyTo(qvx::FitOptions& options) const {
    options.dither.enabled = dither;
    options.dither.amount = ditherAmount;
}

std::string EncoderSettings::Describe() const {
    if (!dither) {
        return qvx::Tr("EncoderSettings", "no dithering");
    }
    const long percent = std::lround(ditherAmount * 100.0);
    return qvx::Arg(qvx::Tr("EncoderSettings", "dithering %1%"), {std::to_string(percent)});
}
