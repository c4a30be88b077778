#include "app/QVXDlg.h"

#include "app/AboutDlg.h"
#include "app/Resource.h"
#include "app/Resources.h"

using qvx::Message;
using qvx::OnCommand;
using qvx::OnMessage;

const qvx::MessageMapEntry CQVXDlg::messageEntries[] = {
    OnMessage<&CQVXDlg::OnSysCommand>(Message::SysCommand),
    OnMessage<&CQVXDlg::OnPaint>(Message::Paint),
    OnMessage<&CQVXDlg::OnQueryDragIcon>(Message::QueryDragIcon),
    OnCommand<&CQVXDlg::OnOpenSourceImage>(IDC_OPEN_SOURCE_IMAGE),
    OnCommand<&CQVXDlg::OnEncode>(IDC_ENCODE),
    OnCommand<&CQVXDlg::OnSaveBmp>(IDC_SAVE_BMP),
    OnCommand<&CQVXDlg::OnSaveData>(IDC_SAVE_DATA),
    OnCommand<&CQVXDlg::OnOpenCellFile>(IDC_OPEN_CELL_FILE),
};
const qvx::MessageMap CQVXDlg::messageMap{&CDialogEx::messageMap, CQVXDlg::messageEntries};

CQVXDlg::CQVXDlg(qvx::CWnd* parent)
    : CDialogEx(FindDialogTemplate(IDD_QVX_DIALOG), parent), m_icon(LoadAppIcon(IDR_MAINFRAME)) {}

CQVXDlg::~CQVXDlg() = default;

void CQVXDlg::DoDataExchange(qvx::CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    qvx::DDX_Control(pDX, IDC_PICTURE, m_picture);
}

bool CQVXDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    // The About entry goes at the end of the window menu, after a separator.
    if (qvx::CMenu* pSysMenu = GetSystemMenu(false); pSysMenu != nullptr) {
        const std::string strAboutMenu = LoadResourceString(IDS_ABOUTBOX);
        if (!strAboutMenu.empty()) {
            pSysMenu->AppendMenu(qvx::MF_SEPARATOR);
            pSysMenu->AppendMenu(qvx::MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_icon, true);
    SetIcon(m_icon, false);
    return true;
}

void CQVXDlg::OnSysCommand(unsigned nID, std::intptr_t lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CQVXDlg::OnPaint() {
    // A minimised window shows its icon through the window manager, so there is nothing to
    // draw in that state; otherwise the controls, the picture among them, paint themselves.
    if (!IsIconic()) {
        CDialogEx::OnPaint();
    }
}

QIcon CQVXDlg::OnQueryDragIcon() {
    return m_icon;
}

void CQVXDlg::OnOpenSourceImage() {}

void CQVXDlg::OnEncode() {}

void CQVXDlg::OnSaveBmp() {}

void CQVXDlg::OnSaveData() {}

void CQVXDlg::OnOpenCellFile() {}
