/*
 * Turns the program's dialog requests into Qt dialogs and decides which services object answers
 * them. Callers reach that object through DialogServices, which returns whatever SetDialogServices
 * last stored in g_installed, or a shared QtDialogServices. RunFileDialog passes the request's
 * filter string through ParseFilterString and ToQtNameFilters, and needs both lists in the same
 * order to find the extension of a chosen filter. MessageBox reads its type bits through
 * MessageBoxButtons and MessageBoxDefaultButton, then turns the pressed Qt button back into a
 * result id.
 */
#include "platform/UserInterface.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QUrl>

#include "platform/BitmapStatic.h"
#include "platform/MessageMap.h"

namespace qvx {

// The view need not end in a null character, so its length is passed along with its data.
bool IDialogServices::OpenDocument(std::string_view url) {
    return QDesktopServices::openUrl(QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))));
}


namespace {

// Borrowed, not owned: nothing here deletes it, so whoever installs services keeps them alive
// until they are replaced.
IDialogServices* g_installed = nullptr;

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Blanks around a pattern and empty patterns are dropped: "*.jpg; *.jpeg;" gives "*.jpg" and
// "*.jpeg".
std::vector<std::string> SplitPatterns(std::string_view patterns) {
    std::vector<std::string> result;
    while (!patterns.empty()) {
        const std::size_t end = patterns.find(';');
        std::string_view pattern = patterns.substr(0, end);
        while (!pattern.empty() && pattern.front() == ' ') {
            pattern.remove_prefix(1);
        }
        while (!pattern.empty() && pattern.back() == ' ') {
            pattern.remove_suffix(1);
        }
        if (!pattern.empty()) {
            result.emplace_back(pattern);
        }
        // This must come before the step past the separator: npos + 1 wraps to 0, so nothing would
        // be removed and the loop would not end.
        if (end == std::string_view::npos) {
            break;
        }
        patterns.remove_prefix(end + 1);
    }
    return result;
}

// The extension a filter's first pattern names, such as "png" for "*.png"; empty for a pattern
// with any other wildcard ("*.*", "*").
std::string FilterExtension(const FileFilter& filter) {
    if (filter.patterns.empty()) {
        return {};
    }
    const std::string& pattern = filter.patterns.front();
    // "*." alone names no extension, hence the length test beside the prefix test.
    if (pattern.size() <= 2 || !pattern.starts_with("*.")) {
        return {};
    }
    const std::string extension = pattern.substr(2);
    // Everything after the first "*." counts, so "*.tar.gz" gives "tar.gz", while "*.jp?g" gives
    // nothing.
    return extension.find_first_of("*?[") == std::string::npos ? extension : std::string();
}

}  // namespace

// "PNG|*.png|All|*.*||" is eaten from the front: the first pass takes "PNG" and "*.png", the
// second "All" and "*.*". That leaves "|", whose bar at position 0 ends the loop.
std::vector<FileFilter> ParseFilterString(std::string_view filter) {
    std::vector<FileFilter> filters;
    while (!filter.empty()) {
        const std::size_t descriptionEnd = filter.find('|');
        if (descriptionEnd == 0 || descriptionEnd == std::string_view::npos) {
            break;  // the closing "||", or a description with no pattern part
        }
        FileFilter entry;
        entry.description = std::string(filter.substr(0, descriptionEnd));
        filter.remove_prefix(descriptionEnd + 1);
        const std::size_t patternEnd = filter.find('|');
        entry.patterns = SplitPatterns(filter.substr(0, patternEnd));
        filters.push_back(std::move(entry));
        // The last pair needs no closing bar; it has already been stored when this stops the loop.
        if (patternEnd == std::string_view::npos) {
            break;
        }
        filter.remove_prefix(patternEnd + 1);
    }
    return filters;
}

// Gives exactly one name filter for each entry, in the same order, because RunFileDialog uses one
// index for both lists.
QStringList ToQtNameFilters(const std::vector<FileFilter>& filters) {
    QStringList nameFilters;
    for (const FileFilter& filter : filters) {
        QStringList patterns;
        for (const std::string& pattern : filter.patterns) {
            patterns << (pattern == "*.*" ? QStringLiteral("*") : QString::fromStdString(pattern));
        }
        // Qt reads the patterns from the last parentheses of a name filter, so they follow the
        // description, which may carry parentheses of its own.
        nameFilters << QString::fromStdString(filter.description) + QStringLiteral(" (") +
                           patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return nameFilters;
}

// The buttons are a value in the low nibble, not separate flags. MB_OK and unlisted values fall to
// the default, so the list is never empty, which MessageBoxDefaultButton relies on when it takes
// the front.
std::vector<int> MessageBoxButtons(unsigned type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {static_cast<int>(IDOK), static_cast<int>(IDCANCEL)};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, static_cast<int>(IDCANCEL)};
    default:
        return {static_cast<int>(IDOK)};
    }
}

int MessageBoxDefaultButton(unsigned type) {
    const std::vector<int> buttons = MessageBoxButtons(type);
    // MB_YESNO | MB_DEFBUTTON2 is 0x104, which gives index 1 and so IDNO. With MB_OK the same
    // index lies past the single button, and IDOK is returned.
    const std::size_t chosen = (type & MB_DEFMASK) >> 8;
    return chosen < buttons.size() ? buttons[chosen] : buttons.front();
}

IDialogServices& DialogServices() {
    static QtDialogServices qtServices;
    return g_installed != nullptr ? *g_installed : qtServices;
}

// Keeping the returned pointer and passing it back later restores the former state; it is null
// when the Qt services were in use.
IDialogServices* SetDialogServices(IDialogServices* services) {
    IDialogServices* previous = g_installed;
    g_installed = services;
    return previous;
}

std::optional<std::string> QtDialogServices::RunFileDialog(QWidget* owner, const FileDialogRequest& request) {
    QFileDialog dialog(owner);
    // Qt's own dialog behaves the same on every desktop: an Open dialog returns any typed
    // name, which the command then reports on if it does not load.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    const bool save = request.kind == FileDialogKind::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving has to accept names that do not exist yet, so OFN_FILEMUSTEXIST counts only for an
    // Open dialog.
    if (save || (request.flags & OFN_FILEMUSTEXIST) == 0) {
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // The Qt option is the negative of the flag, so it is switched on when the flag is missing.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (request.flags & OFN_OVERWRITEPROMPT) == 0);
    dialog.setDefaultSuffix(ToQString(request.defaultExtension));
    const std::vector<FileFilter> filters = ParseFilterString(request.filter);
    const QStringList nameFilters = ToQtNameFilters(filters);
    if (!nameFilters.isEmpty()) {
        // The list shows each description exactly as given; the patterns stay hidden.
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        dialog.setNameFilters(nameFilters);
    }
    if (!request.defaultExtension.empty()) {
        // A name typed without an extension takes that of the filter the user chose, when it
        // names one ("*.png"), and the default extension otherwise.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& chosen) {
            // With the patterns hidden, the filter comes as its description alone.
            std::string extension;
            // The first match wins, so of two filters with the same description the earlier one
            // supplies the extension.
            for (std::size_t i = 0; i < filters.size(); ++i) {
                if (chosen == nameFilters[static_cast<qsizetype>(i)] ||
                    chosen == QString::fromStdString(filters[i].description)) {
                    extension = FilterExtension(filters[i]);
                    break;
                }
            }
            // With default extension "bmp", choosing a "*.png" filter makes a typed "a" into
            // "a.png"; choosing "*.*" yields no extension and brings "bmp" back.
            dialog.setDefaultSuffix(ToQString(extension.empty() ? request.defaultExtension : extension));
        });
    }
    if (!request.initialName.empty()) {
        // Paths are bytes in the file system's encoding outside Qt; decodeName here and encodeName
        // on the way out convert them in both directions. A relative name is resolved against the
        // current directory.
        const QFileInfo initial(QFile::decodeName(QByteArray::fromStdString(request.initialName)));
        dialog.setDirectory(initial.absolutePath());
        dialog.selectFile(initial.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(QDir::toNativeSeparators(chosen.front())).toStdString();
}

int QtDialogServices::MessageBox(QWidget* owner, std::string_view text, std::string_view caption, unsigned type) {
    QMessageBox box(owner);
    box.setWindowTitle(ToQString(caption));
    box.setText(ToQString(text));
    // Without this Qt guesses the format, and text that looks like HTML would be rendered instead
    // of shown as written.
    box.setTextFormat(Qt::PlainText);
    // The whole nibble is compared because the icons are not single bits: MB_ICONEXCLAMATION
    // (0x30) contains the bits of both MB_ICONSTOP and MB_ICONQUESTION.
    switch (type & MB_ICONMASK) {
    case MB_ICONSTOP:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    QMessageBox::StandardButtons buttons;
    const auto standardButton = [](int result) {
        switch (result) {
        case IDYES:
            return QMessageBox::Yes;
        case IDNO:
            return QMessageBox::No;
        case static_cast<int>(IDCANCEL):
            return QMessageBox::Cancel;
        default:
            return QMessageBox::Ok;
        }
    };
    for (const int result : MessageBoxButtons(type)) {
        buttons |= standardButton(result);
    }
    box.setStandardButtons(buttons);
    // Has to follow setStandardButtons, since Qt can only make a button the default once the box
    // contains it.
    box.setDefaultButton(standardButton(MessageBoxDefaultButton(type)));
    // Escape (and the close box) press Cancel, or No in a Yes/No box: QMessageBox finds that
    // button itself.
    switch (box.exec()) {
    case QMessageBox::Ok:
        return static_cast<int>(IDOK);
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return static_cast<int>(IDCANCEL);
    }
}

void QtDialogServices::ShowPicture(CBitmapStatic& control, const QImage& displayCopy) {
    control.SetBitmap(QPixmap::fromImage(displayCopy));
}

}  // namespace qvx
