// Checks of a command's files made before anything is written: a file that is both read and
// written, two outputs that are one file, and a data output that holds a picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/ImageStatus.h"

namespace qvx {

// An output that is one of the inputs (the same file, through any name or link) would be
// destroyed before it is read, or half read; outputs that are one file would overwrite each
// other. Returns the message for the first such pair.
std::optional<std::string> FindSharedFile(const std::vector<std::string>& inputs,
                                          const std::vector<std::string>& outputs);

// The format of the picture an existing regular file holds, told by its content; nothing for a
// file that is missing, unreadable, special or holds anything else. Pipes and devices are
// never read, as reading them would wait or take their data.
std::optional<ImageFormat> PictureFormatHeld(const std::string& path);

}  // namespace qvx
