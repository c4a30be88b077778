// Resource and control ids of the dialog application.
#pragma once

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_QVX_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_OPEN_SOURCE_IMAGE = 1000;
inline constexpr int IDC_PICTURE = 1001;
inline constexpr int IDC_ENCODE = 1002;
inline constexpr int IDC_SAVE_BMP = 1003;
inline constexpr int IDC_SAVE_DATA = 1004;
inline constexpr int IDC_OPEN_CELL_FILE = 1005;

// Controls that nothing refers to by id.
inline constexpr int IDC_STATIC = -1;

// The About entry of the window menu.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
