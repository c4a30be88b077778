// The About box, shown from the About entry of the main dialog's window menu.
#pragma once

#include "platform/Dialog.h"

class CAboutDlg : public qvx::CDialogEx {
public:
    explicit CAboutDlg(qvx::CWnd* parent = nullptr);
    ~CAboutDlg() override;

    const qvx::MessageMap* GetMessageMap() const override { return &messageMap; }

protected:
    void DoDataExchange(qvx::CDataExchange* pDX) override;

    static const qvx::MessageMap messageMap;
};
