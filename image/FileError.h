// Why a file could not be read or written: one list of causes for every file the utility
// touches. Picture files report them through Load's and Save's statuses (ImageStatus.h), data
// files through the file exception (cellfile/File.h); all of them come from FileIo.h.
#pragma once

#include <string>

namespace qvx {

enum class FileErrorCause {
    None,
    NotFound,      // reading: the file does not exist
    BadPath,       // the name is empty, or a folder on the way does not exist or is not a folder
    AccessDenied,  // permission refused, or a special file in the way of a save
    IsFolder,      // the name is a folder
    DiskFull,      // no space left or the file size limit reached while writing
    TooLarge,      // the file is longer than the reader accepts: over our limit
    OutOfMemory,   // the machine did not give the memory to hold the file's bytes
    IoError,       // any other input/output error
};

// The user's sentence for a cause, with %1 where the file's path goes: "%1 was not found.",
// "Access to %1 was denied.", "Disk full while accessing %1." and so on.
const char* FileErrorMessageTemplate(FileErrorCause cause);

// The same sentence naming the file.
std::string FileErrorMessage(FileErrorCause cause, const std::string& path);

}  // namespace qvx
