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
// The status bar along the bottom of the main dialog.
inline constexpr int IDC_STATUS_BAR = 1006;

// Controls that nothing refers to by id.
inline constexpr int IDC_STATIC = -1;

// The About entry of the window menu.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
// The window menu's entry for the fitted-palette encoder.
inline constexpr unsigned IDM_ENCODE_FITTED = 0x0040;
// The window menu's entry for encoding against a palette from a file.
inline constexpr unsigned IDM_ENCODE_PALETTE_FROM = 0x0050;

// Commands of the picture views and the quality box (context menu and keys).
inline constexpr unsigned ID_SHOW_SOURCE = 32771;
inline constexpr unsigned ID_SHOW_ERROR = 32772;
inline constexpr unsigned ID_QUALITY = 32773;
// The space bar going down and up again: the source is shown while it is held.
inline constexpr unsigned ID_HOLD_SOURCE_DOWN = 32774;
inline constexpr unsigned ID_HOLD_SOURCE_UP = 32775;

// Commands of the menu bar that no button or context entry had before. The menu bar sends the
// buttons' own ids for Open, Encode, Save and Open Data, and the context menu's for the views.
inline constexpr unsigned ID_FILE_EXPORT = 32776;
inline constexpr unsigned ID_APP_EXIT = 32777;
inline constexpr unsigned ID_ENCODE_FITTED = 32778;
inline constexpr unsigned ID_ENCODER_SETTINGS = 32779;
inline constexpr unsigned ID_VIEW_PICTURE = 32780;
inline constexpr unsigned ID_VIEW_SIDE_BY_SIDE = 32781;
inline constexpr unsigned ID_ZOOM_IN = 32782;
inline constexpr unsigned ID_ZOOM_OUT = 32783;
inline constexpr unsigned ID_ACTUAL_SIZE = 32784;
inline constexpr unsigned ID_FIT_TO_WINDOW = 32785;
inline constexpr unsigned ID_HELP_MANUAL = 32786;
inline constexpr unsigned ID_APP_ABOUT = 32787;
inline constexpr unsigned ID_ENCODE_PALETTE_FROM = 32788;
// File > Recent Pictures: the most recent first, kRecentPictureCount of them at most.
inline constexpr int kRecentPictureCount = 8;
inline constexpr unsigned ID_RECENT_PICTURE_FIRST = 32800;
