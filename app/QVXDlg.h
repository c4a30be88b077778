// The main dialog: the five command buttons and the picture of the working image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QIcon>

#include "codec/CellStore.h"
#include "image/IndexedImage.h"
#include "platform/BitmapStatic.h"
#include "platform/Dialog.h"

// The name a file dialog offers for a remembered path: the same folder and name with the
// extension (without its dot) in place of the name's own, or added to a name without one. An
// empty path stays empty.
std::string ChangeExtension(std::string_view path, std::string_view extension);

class CQVXDlg : public qvx::CDialogEx {
public:
    explicit CQVXDlg(qvx::CWnd* parent = nullptr);
    ~CQVXDlg() override;

    const qvx::MessageMap* GetMessageMap() const override { return &messageMap; }

protected:
    void DoDataExchange(qvx::CDataExchange* pDX) override;
    bool OnInitDialog() override;

    void OnSysCommand(unsigned nID, std::intptr_t lParam);
    void OnPaint();
    QIcon OnQueryDragIcon();

    void OnOpenSourceImage();
    void OnEncode();
    void OnSaveBmp();
    void OnSaveData();
    void OnOpenCellFile();

    // Shows the working image in the picture control.
    void RefreshPicture();

    static const qvx::MessageMapEntry messageEntries[];
    static const qvx::MessageMap messageMap;

    QIcon m_icon;
    qvx::CBitmapStatic m_picture;
    std::string m_openName;  // pre-fills the Open dialogs
    qvx::IndexedImage m_image;
    qvx::CellStore m_cells;  // palette, masks and colour pairs
    std::string m_saveName;  // pre-fills the Save dialogs
};
