/*
 * Builds the About box from its dialog template and leaves message handling and data exchange to
 * CDialogEx.
 */
#include "app/AboutDlg.h"

#include "app/Resource.h"
#include "app/Resources.h"

const qvx::MessageMap CAboutDlg::messageMap{&CDialogEx::messageMap, {}};

CAboutDlg::CAboutDlg(qvx::CWnd* parent) : CDialogEx(FindDialogTemplate(IDD_ABOUTBOX), parent) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(qvx::CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
}
