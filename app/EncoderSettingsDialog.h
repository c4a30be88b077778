// "Encoder Settings...": one dialog for the fitted encoder's options. OK keeps what it shows,
// Cancel leaves the settings as they were. Its fields carry object names (the members'
// names in EncoderSettings) so that they can be found by what they hold.
#pragma once

#include <QDialog>

#include "app/EncoderSettings.h"

class QCheckBox;
class QDoubleSpinBox;

class EncoderSettingsDialog : public QDialog {
public:
    EncoderSettingsDialog(const EncoderSettings& settings, QWidget* owner);

    // The settings as the fields show them.
    EncoderSettings Settings() const;

private:
    void UpdateEnabled();

    QCheckBox* m_dither = nullptr;
    QDoubleSpinBox* m_ditherAmount = nullptr;
};

// Shows the dialog over owner; on OK, settings takes its values and true is returned.
bool EditEncoderSettings(QWidget* owner, EncoderSettings& settings);
