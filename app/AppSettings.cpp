#include "app/AppSettings.h"

#include <QSettings>

std::unique_ptr<QSettings> OpenAppSettings() {
    // The same file whatever the application object's names, so tests and the program agree.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "qvx", "qvx");
}
