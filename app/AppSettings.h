// Where the dialog keeps what it remembers between runs (the recent pictures, the encoder
// settings): an INI file in the user's configuration folder, qvx/qvx.ini.
#pragma once

#include <memory>

class QSettings;

std::unique_ptr<QSettings> OpenAppSettings();
