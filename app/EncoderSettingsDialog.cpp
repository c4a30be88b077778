/*
 * Shows an EncoderSettings value as a form and reads it back from the widgets. The constructor
 * fills the fields and only then connects the signals that keep them consistent; from there the
 * widgets hold the only copy of the edited values. OK goes through accept, which refuses to close
 * on an unreadable colour, and Settings gathers the result. EditEncoderSettings wraps that
 * sequence and touches the caller's settings only after OK.
 */
#include "app/EncoderSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "fit/PaletteFiles.h"
#include "platform/Translate.h"

namespace {

// The lookup receives a variable, so translation tools cannot see the text here. That is why the
// literals passed in are wrapped in QT_TRANSLATE_NOOP with the same context name.
QString Text(const char* source) {
    return QString::fromStdString(qvx::Tr("EncoderSettingsDialog", source));
}

// The modes in the order the list shows them.
constexpr qvx::TransparencyMode kModes[] = {qvx::TransparencyMode::Key, qvx::TransparencyMode::Flatten,
                                            qvx::TransparencyMode::Ignore};

}  // namespace

// The settings are only read during construction; no reference to them is kept. The raw member
// pointers need no delete, since the widgets are children of the dialog and go with it.
EncoderSettingsDialog::EncoderSettingsDialog(const EncoderSettings& settings, QWidget* owner) : QDialog(owner) {
    setObjectName("encoderSettings");
    setWindowTitle(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Encoder Settings")));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(Text(QT_TRANSLATE_NOOP(
        "EncoderSettingsDialog", "What \"Encode with Fitted Palette\" does. \"Encode\" keeps the picture's palette.")));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    m_transparency = new QComboBox(this);
    m_transparency->setObjectName("transparency");
    // The items must be added in the order of kModes, because a list position is used directly as
    // an index into that array, here and when the mode is read back.
    m_transparency->addItem(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "A transparent key entry")));
    m_transparency->addItem(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Flatten over a colour")));
    m_transparency->addItem(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Ignore alpha")));
    m_transparency->setToolTip(Text(QT_TRANSLATE_NOOP(
        "EncoderSettingsDialog", "What becomes of pixels with alpha below 128: one reserved palette entry paints "
                                 "them, or every pixel is first laid over a flat colour, or alpha is left out")));
    for (int i = 0; i < static_cast<int>(std::size(kModes)); ++i) {
        if (kModes[i] == settings.transparency) {
            m_transparency->setCurrentIndex(i);
        }
    }
    // Given a text label, addRow makes the field its buddy, so the letter after "&" moves the
    // focus there. Each letter should stay unique within the dialog.
    form->addRow(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "&Transparent pixels:")), m_transparency);

    m_keyIndex = new QSpinBox(this);
    m_keyIndex->setObjectName("keyIndex");
    // The range is set before the value, because a spin box forces a value into its current range.
    // The upper limit is the same rule that is applied later when the number of entries changes:
    // with 16 entries the key index ends at 15, and a higher one is pulled down to it.
    m_keyIndex->setRange(0, settings.colours - 1);
    m_keyIndex->setValue(settings.keyIndex);
    form->addRow(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Key &entry:")), m_keyIndex);
    m_keyColour = AddColourRow(form, "keyColour", QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Key &colour:"),
                               settings.keyColour);
    m_flattenColour = AddColourRow(form, "flattenColour",
                                   QT_TRANSLATE_NOOP("EncoderSettingsDialog", "&Flatten over:"), settings.flattenColour);

    m_colours = new QSpinBox(this);
    m_colours->setObjectName("colours");
    // A new spin box ends at 99, so setting 256 before this range would leave 99 in the field.
    m_colours->setRange(2, static_cast<int>(qvx::kColorTableSize));
    m_colours->setValue(settings.colours);
    m_colours->setToolTip(Text(QT_TRANSLATE_NOOP(
        "EncoderSettingsDialog", "Entries 0 to this number less one are used, the rest are black; the key is "
                                 "among them")));
    form->addRow(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Palette e&ntries (2 to 256):")), m_colours);

    m_effort = new QSpinBox(this);
    m_effort->setObjectName("effort");
    // The limits are the same constants Load checks against, so a loaded effort fits the field
    // unchanged.
    m_effort->setRange(qvx::kMinFitEffort, qvx::kMaxFitEffort);
    m_effort->setValue(settings.effort);
    m_effort->setToolTip(Text(QT_TRANSLATE_NOOP(
        "EncoderSettingsDialog", "How hard the encoder searches for the palette: 1 is fastest, 9 finds the best; 5 is "
                                 "the usual balance")));
    form->addRow(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "E&ffort (1 to 9):")), m_effort);

    m_perceptual = new QCheckBox(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "&Perceptual colours")), this);
    m_perceptual->setObjectName("perceptual");
    m_perceptual->setToolTip(Text(QT_TRANSLATE_NOOP(
        "EncoderSettingsDialog", "Fit the palette by differences the eye sees (Oklab) rather than by red, green and "
                                 "blue: structure is kept better, the plain error is a little larger. Not with "
                                 "dithering")));
    m_perceptual->setChecked(settings.perceptual);
    // The empty label puts the check box in the field column, in line with the fields above; its
    // own text serves as the label.
    form->addRow(QString(), m_perceptual);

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
    // The arrows move by 0.05, while two decimals still let a finer amount such as 0.33 be typed.
    m_ditherAmount->setSingleStep(0.05);
    m_ditherAmount->setDecimals(2);
    m_ditherAmount->setValue(settings.ditherAmount);
    form->addRow(Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "Dither &amount (0 to 1):")), m_ditherAmount);
    layout->addLayout(form);

    m_problem = new QLabel(this);
    m_problem->setObjectName("problem");
    m_problem->setWordWrap(true);
    // The label has its place in the layout from the start but takes no room until accept shows
    // it.
    m_problem->hide();
    layout->addWidget(m_problem);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // accept is virtual, so this connection runs the override with its colour check even though it
    // names QDialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_dither, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    connect(m_transparency, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    // The key is one of the entries used, so its index stays below their number.
    connect(m_colours, &QSpinBox::valueChanged, this, [this](int colours) { m_keyIndex->setMaximum(colours - 1); });
    // The fields were filled before the signals were connected, so nothing has yet matched the
    // enabled states to the mode and the dither box; this call does it once.
    UpdateEnabled();
}

// Makes a text field for one colour, adds it to form and returns it for the caller to keep. The
// label arrives untranslated and is translated here, so callers only mark it.
QLineEdit* EncoderSettingsDialog::AddColourRow(QFormLayout* form, const char* name, const char* label,
                                               const qvx::RgbQuad& colour) {
    auto* field = new QLineEdit(QString::fromStdString(qvx::HexColourText(colour)), this);
    field->setObjectName(name);
    field->setPlaceholderText("#RRGGBB");
    // The pattern has to allow zero to six digits, or a colour could not be typed one character at
    // a time. It therefore also lets through unfinished text such as "#FF0", and the real check is
    // left to accept. The field owns the validator.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression("#?[0-9A-Fa-f]{0,6}"), field));
    form->addRow(Text(label), field);
    return field;
}

void EncoderSettingsDialog::UpdateEnabled() {
    // A combo box without a selection reports -1; max turns that into the first mode and keeps the
    // index inside kModes.
    const qvx::TransparencyMode mode = kModes[std::max(0, m_transparency->currentIndex())];
    // Disabling a field greys it out but keeps its value, so switching the mode back and forth
    // loses nothing.
    m_keyIndex->setEnabled(mode == qvx::TransparencyMode::Key);
    m_keyColour->setEnabled(mode == qvx::TransparencyMode::Key);
    m_flattenColour->setEnabled(mode == qvx::TransparencyMode::Flatten);
    m_ditherAmount->setEnabled(m_dither->isChecked());
}

void EncoderSettingsDialog::accept() {
    for (QLineEdit* field : {m_keyColour, m_flattenColour}) {
        // The first field that does not parse stops the closing: the message appears, the focus
        // goes to that field, and the return skips QDialog::accept, so exec goes on running.
        if (!qvx::ParseHexColour(field->text().toStdString())) {
            m_problem->setText(
                Text(QT_TRANSLATE_NOOP("EncoderSettingsDialog", "A colour is written #RRGGBB, for example #FF00FF.")));
            m_problem->show();
            field->setFocus();
            return;
        }
    }
    QDialog::accept();
}

EncoderSettings EncoderSettingsDialog::Settings() const {
    EncoderSettings settings;
    settings.transparency = kModes[std::max(0, m_transparency->currentIndex())];
    settings.keyIndex = m_keyIndex->value();
    // A text that does not parse gives the default colour from the fresh settings object, not the
    // one the dialog was opened with. This matters only when Settings is called before accept has
    // passed.
    settings.keyColour = qvx::ParseHexColour(m_keyColour->text().toStdString()).value_or(settings.keyColour);
    settings.flattenColour =
        qvx::ParseHexColour(m_flattenColour->text().toStdString()).value_or(settings.flattenColour);
    settings.colours = m_colours->value();
    settings.effort = m_effort->value();
    settings.perceptual = m_perceptual->isChecked();
    settings.dither = m_dither->isChecked();
    settings.ditherAmount = m_ditherAmount->value();
    return settings;
}

bool EditEncoderSettings(QWidget* owner, EncoderSettings& settings) {
    EncoderSettingsDialog dialog(settings, owner);
    // exec blocks until the dialog closes. Cancel, Escape and closing the window all return here
    // with settings unchanged.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // The dialog is hidden by now but its widgets live until the end of this function, so the
    // fields can still be read.
    settings = dialog.Settings();
    return true;
}
