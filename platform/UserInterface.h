// The seam between the dialogs and the user: file dialogs, message boxes, progress dialogs and
// the picture refresh all go through the installed IDialogServices. The program uses the Qt one; tests
// install a scripted one that decides what the user picks and records what was shown.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

class QImage;
class QWidget;

namespace qvx {

class CBitmapStatic;

// Message box type bits: buttons in the low nibble, the icon in the next, and in the third
// which button is the default (the one Enter presses), the first unless told otherwise.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNOCANCEL = 0x03;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_TYPEMASK = 0x0F;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;

// Message box results (IDOK and IDCANCEL are the command ids of MessageMap.h).
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The results of a message box's buttons, in the order the box shows them, for its type bits.
std::vector<int> MessageBoxButtons(unsigned type);

// The result of the button Enter presses in a box of this type: the one MB_DEFBUTTONn names,
// or the first when the box has no such button.
int MessageBoxDefaultButton(unsigned type);

// File dialog flags.
inline constexpr unsigned OFN_OVERWRITEPROMPT = 0x0002;
inline constexpr unsigned OFN_PATHMUSTEXIST = 0x0800;
inline constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::string defaultExtension;  // without the dot; appended to a typed name that has none
    std::string initialName;       // the dialog starts in its folder with its file part typed in
    unsigned flags = 0;
    std::string filter;  // "description|pattern;pattern|...||"
};

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;

    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// Splits a "description|patterns|description|patterns||" string into its pairs. Parsing stops
// at the double bar or at a description without a pattern part.
std::vector<FileFilter> ParseFilterString(std::string_view filter);

// Qt name filters, "description (patterns)". "*.*" (every file, whatever its name) becomes
// "*", since a name on Linux need not contain a dot.
QStringList ToQtNameFilters(const std::vector<FileFilter>& filters);

// A progress dialog with a bar and a Cancel button, shown while a long command runs and
// closed when the object is destroyed.
class IProgressDialog {
public:
    virtual ~IProgressDialog() = default;

    // Moves the bar to this fraction of the work, 0 to 1.
    virtual void SetProgress(double fraction) = 0;
    // True once the user has pressed Cancel (or closed the dialog).
    virtual bool WasCancelled() = 0;
};

class IDialogServices {
public:
    virtual ~IDialogServices() = default;

    // Shows a modal file dialog. Returns the chosen full path, or nothing when the user
    // leaves the dialog any other way than with OK.
    virtual std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& request) = 0;

    // Shows a modal message box. Returns the id of the button pressed (IDOK, IDCANCEL, ...).
    virtual int MessageBox(QWidget* owner, std::string_view text, std::string_view caption, unsigned type) = 0;

    // Puts a display copy of the working picture into a bitmap static control.
    virtual void ShowPicture(CBitmapStatic& control, const QImage& displayCopy) = 0;

    // How long a command may run before it shows a progress dialog.
    virtual std::chrono::milliseconds ProgressDelay() const { return std::chrono::milliseconds(500); }

    // Shows a progress dialog over owner that keeps the user away from every other window
    // until it is closed.
    virtual std::unique_ptr<IProgressDialog> ShowProgress(QWidget* owner, std::string_view text,
                                                          std::string_view caption) = 0;

    // Opens a document (a file's URL, or a man: URL) in the desktop's own viewer. Returns
    // false when the desktop has nothing to open it with.
    virtual bool OpenDocument(std::string_view url);
};

// The services in use: the installed ones, or the Qt ones when none are installed.
IDialogServices& DialogServices();

// Installs services (nullptr restores the Qt ones) and returns the ones installed before.
IDialogServices* SetDialogServices(IDialogServices* services);

// The Qt implementation: QFileDialog, QMessageBox, QProgressDialog and the control's own view.
class QtDialogServices : public IDialogServices {
public:
    std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& request) override;
    int MessageBox(QWidget* owner, std::string_view text, std::string_view caption, unsigned type) override;
    void ShowPicture(CBitmapStatic& control, const QImage& displayCopy) override;
    // A QProgressDialog (in ProgressTask.cpp).
    std::unique_ptr<IProgressDialog> ShowProgress(QWidget* owner, std::string_view text,
                                                  std::string_view caption) override;
};

}  // namespace qvx
