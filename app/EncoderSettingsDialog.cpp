#include "app/EncoderSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/Translate.h"

namespace {

QString Text(const char* source) {
    return QString::fromStdString(qvx::Tr("EncoderSettingsDialog", source));
}

}  // namespace

EncoderSettingsDialog::EncoderSettingsDialog(const EncoderSettings& settings, QWidget* owner) : QDialog(owner) {
    setObjectName("encoderSettings");
    setWindowTitle(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Encoder Settings")));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(Text(QT_TRANSLATE_NOOP(
        "EncoderSettingsDialog", "What \"Encode with Fitted Palette\" does. \"Encode\" keeps the picture's palette.")));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    m_dither = new QCheckBox(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "&Dither")), this);
    m_dither->setObjectName("dither");
    m_dither->setToolTip(Text(QT_TRANSLATE_NOOP(
        "EncoderSettingsDialog", "Spread each pixel's colour error to its right and lower neighbours, so that smooth "
                                 "shades show fewer bands")));
    m_dither->setChecked(settings.dither);
    form->addRow(QString(), m_dither);

    m_ditherAmount = new QDoubleSpinBox(this);
    m_ditherAmount->setObjectName("ditherAmount");
    m_ditherAmount->setRange(0.0, 1.0);
    m_ditherAmount->setSingleStep(0.05);
    m_ditherAmount->setDecimals(2);
    m_ditherAmount->setValue(settings.ditherAmount);
    form->addRow(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Dither &amount (0 to 1):")), m_ditherAmount);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_dither, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    UpdateEnabled();
}

void EncoderSettingsDialog::UpdateEnabled() {
    m_ditherAmount->setEnabled(m_dither->isChecked());
}

EncoderSettings EncoderSettingsDialog::Settings() const {
    EncoderSettings settings;
    settings.dither = m_dither->isChecked();
    settings.ditherAmount = m_ditherAmount->value();
    return settings;
}

bool EditEncoderSettings(QWidget* owner, EncoderSettings& settings) {
    EncoderSettingsDialog dialog(settings, owner);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    settings = dialog.Settings();
    return true;
}
