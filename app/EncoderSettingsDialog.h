// "Encoder Settings...": one dialog for the fitted encoder's options. OK keeps what it shows,
// Cancel leaves the settings as they were. Its fields carry object names (the members'
// names in EncoderSettings) so that they can be found by what they hold.
#pragma once

#include <QDialog>

#include "app/EncoderSettings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

class EncoderSettingsDialog : public QDialog {
public:
    EncoderSettingsDialog(const EncoderSettings& settings, QWidget* owner);

    // The settings as the fields show them.
    EncoderSettings Settings() const;

    // OK keeps the dialog open while a colour field does not hold a colour.
    void accept() override;

private:
    void UpdateEnabled();
    QLineEdit* AddColourRow(QFormLayout* form, const char* name, const char* label, const qvx::RgbQuad& colour);

    QComboBox* m_transparency = nullptr;
    QSpinBox* m_keyIndex = nullptr;
    QLineEdit* m_keyColour = nullptr;
    QLineEdit* m_flattenColour = nullptr;
    QSpinBox* m_colours = nullptr;
    QSpinBox* m_effort = nullptr;
    QCheckBox* m_perceptual = nullptr;
    QLabel* m_problem = nullptr;
    QCheckBox* m_dither = nullptr;
    QDoubleSpinBox* m_ditherAmount = nullptr;
};

// Shows the dialog over owner; on OK, settings takes its values and true is returned.
bool EditEncoderSettings(QWidget* owner, EncoderSettings& settings);
