// The main dialog: the five command buttons, the picture of the working image, and the
// window menu's second encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QIcon>
#include <QPointer>

#include "app/EncoderSettings.h"
#include "app/PictureView.h"
#include "codec/CellStore.h"
#include "fit/PaletteFiles.h"
#include "fit/PaletteRules.h"
#include "image/IndexedImage.h"
#include "platform/BitmapStatic.h"
#include "platform/Dialog.h"
#include "platform/StatusBar.h"

// The name a file dialog offers for a remembered path: the same folder and name with the
// extension (without its dot) in place of the name's own, or added to a name without one. An
// empty path stays empty.
std::string ChangeExtension(std::string_view path, std::string_view extension);

// A zoom step as the status bar gives it: "1:1", then "2x" to "32x" up and "1/2x" to "1/8x"
// down.
std::string ZoomText(int zoomStep);

class CQVXDlg : public qvx::CDialogEx {
public:
    explicit CQVXDlg(qvx::CWnd* parent = nullptr);
    ~CQVXDlg() override;

    const qvx::MessageMap* GetMessageMap() const override { return &messageMap; }

    // Opens this picture once the dialog runs, as if it were dropped on the window. A relative
    // path is taken from the current folder.
    void OpenAtStart(const std::string& path);

protected:
    void DoDataExchange(qvx::CDataExchange* pDX) override;
    bool OnInitDialog() override;
    // OK, Cancel, Escape, the close box and "Close" in the window menu: each asks first while
    // an encoded picture has not been saved.
    void OnOK() override;
    void OnCancel() override;
    bool MayClose();
    // The picture control shows the working image in the dialog's own zooming view.
    qvx::IBitmapView* CreateBitmapView(int id, QWidget* parent, qvx::ControlNotifier notify) override;

    void OnSysCommand(unsigned nID, std::intptr_t lParam);
    void OnPaint();
    QIcon OnQueryDragIcon();

    void OnOpenSourceImage();
    void OnEncode();
    void OnSaveBmp();
    void OnSaveData();
    void OnOpenCellFile();
    void OnDropFiles(const std::vector<std::string>& files);

    // Loads a picture into the working image and shows it, or reports that it does not load:
    // the one road by which the button, a dropped file and the command line open a picture.
    void OpenSourceImage(const std::string& path);
    // "Encode with Fitted Palette" of the window menu and the Encode menu, with the encoder
    // settings in force, and "Encode with Palette From...", which asks for a palette file and
    // encodes against its palette.
    void OnEncodeFittedPalette();
    void OnEncodeWithPaletteFrom();
    // The fitted encoder with the Encoder Settings on the working image, against the given
    // palette when there is one, behind a progress dialog.
    void EncodeFitted(const qvx::FilePalette* given);
    // The working image as the picture control shows it: the key over a checkerboard.
    QImage DisplayCopyOfImage() const;
    // The one transparent entry of an opened 8-bit palette picture, or -1.
    int KeptKeyIndex() const;

    // Shows the working image in the picture control.
    void RefreshPicture();
    // After either encoder: the new picture, and the word on transparency it could not keep.
    void ShowEncoded();

    // The picture views and the quality box of the context menu (QVXDlgViews.cpp).
    void OnContextMenu(const QPoint& globalPos) override;
    void OnShowSource();
    void OnShowError();
    void OnQuality();
    void OnHoldSourceDown();
    void OnHoldSourceUp();
    void InstallViewKeys();

    // What the picture control can show: the working image, or the source or error view, or
    // the source and the working image side by side.
    enum class ShownView { Current, Source, Error, SideBySide };
    // The source and error views need a kept source that has been encoded since it was opened.
    bool CanShowViews() const;
    // Puts in the picture control what the checked view and the space bar ask for.
    void ShowChosenView();
    // Back to the current picture, before a command replaces it.
    void LeaveViews();
    // Keeps a copy of the picture just loaded from path, or lets go of the kept one.
    void KeepSource(const std::string& path);
    void DropSource();

    static const qvx::MessageMapEntry messageEntries[];
    static const qvx::MessageMap messageMap;

    QIcon m_icon;
    qvx::CBitmapStatic m_picture;
    QPointer<PictureView> m_pictureView;  // the picture control's view, gone with the window
    std::string m_openName;               // pre-fills the Open dialogs
    qvx::IndexedImage m_image;
    qvx::CellStore m_cells;  // palette, masks and colour pairs
    std::string m_saveName;  // pre-fills the Save dialogs

    // The picture as it was opened, for the views and the quality box; empty when there is
    // none (nothing opened, a failed open, or a data file read since).
    qvx::IndexedImage m_source;
    std::optional<std::uint64_t> m_sourceFileBytes;
    bool m_sourceEncoded = false;
    ShownView m_view = ShownView::Current;       // the view checked in the context menu
    ShownView m_shownView = ShownView::Current;  // what the picture control shows
    bool m_sourceHeld = false;                   // the space bar is down
    std::string m_startPicture;                  // opened once the dialog runs; empty for none

    // The status bar (QVXDlgStatus.cpp): the file the working image came from, its size and
    // depth, what the picture control shows and the zoom.
    enum class PictureOrigin { None, Opened, OpenFailed, Encoded, EncodedFittedPalette, Decoded };
    // Notes where the working image came from, by the file's path, and shows it.
    void SetPictureOrigin(PictureOrigin origin, const std::string& path);
    void UpdateStatus();
    std::string StatusText() const;
    void OnPictureZoomChanged();

    // The menu bar (QVXDlgMenus.cpp): every command of the buttons and the context menu, and
    // those that have no button.
    void InstallMenuBar();
    qvx::CMenu MenuPopup(unsigned index) const;
    void OnInitMenuPopup(qvx::CMenu& popup, unsigned index) override;
    void OnExport();
    void OnAppExit();
    void OnEncoderSettings();
    void OnViewPicture();
    void OnSideBySide();
    void OnZoomIn();
    void OnZoomOut();
    void OnActualSize();
    void OnFitToWindow();
    void OnHelpManual();
    void OnAppAbout();
    void OnRecentPicture(unsigned id, std::intptr_t);
    // File > Recent Pictures: the most recent first, kept in the settings between runs.
    void LoadRecentPictures();
    void RememberRecentPicture(const std::string& path);
    void ForgetRecentPicture(const std::string& path);
    void SaveRecentPictures() const;

    std::vector<std::string> m_recentPictures;
    // The settings "Encode with Fitted Palette" uses, and those the shown picture was encoded with.
    EncoderSettings m_encoderSettings;
    EncoderSettings m_encodedSettings;

    qvx::CStatusBarCtrl m_status;
    PictureOrigin m_pictureOrigin = PictureOrigin::None;
    std::string m_pictureName;  // the file part of the path the working image came from

    // The store's cells are the ones the working image was encoded to or decoded from, which
    // is what "Save Data" may write.
    bool m_cellsFromPicture = false;
    // An encoded picture that neither "Save Data" nor "Save BMP" has written since.
    bool m_unsavedEncode = false;
    // Pixels of the opened picture that are not opaque, and whether an encoder has said so.
    std::uint64_t m_nonOpaquePixels = 0;
    bool m_nonOpaqueWarned = false;
    // The alpha the opened palettised picture's file gave its entries, when it gave any.
    std::optional<qvx::PaletteAlpha> m_paletteAlpha;
    // The entry of the working image that is a transparent key, or -1: the fitted encoder's
    // key, or the one transparent entry of an opened palette picture, whose indices "Encode"
    // keeps. Shown over a checkerboard and kept transparent by "Save BMP" to a .png name.
    int m_keyIndex = -1;
    // Pre-fills the dialog of "Encode with Palette From...".
    std::string m_paletteName;
};
