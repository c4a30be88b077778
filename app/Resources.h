// The application's resources as data: dialog templates 100 and 102, icon 128, string 101.
#pragma once

#include <string>

#include <QIcon>

#include "platform/DialogTemplate.h"

// The template with this id, or nullptr.
const qvx::DialogTemplate* FindDialogTemplate(int id);

// The icon with this id, or a null icon.
QIcon LoadAppIcon(int id);

// The string with this id in the user's language, or an empty string.
std::string LoadResourceString(int id);
