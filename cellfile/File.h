// The file class the cell file is read and written through, and the exception it raises.
//
// A file is opened for reading or created for writing when the object is constructed; any
// failure to open or create raises CFileException before a byte is read or written.
//
// Reading loads at most a caller-given number of bytes from the start of the file, so a huge
// file costs no more memory than the reader needs; Read() then hands them out in order and
// returns fewer bytes than asked at the end of the file.
//
// Writing collects the bytes in memory. Close() stores them in one go through a temporary file
// in the target's folder that is renamed over the target only when complete, so a failed write
// leaves an earlier file of that name exactly as it was and no temporary file behind. A file
// destroyed without Close() writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "image/FileError.h"
#include "image/FileIo.h"

namespace qvx {

class CFileException : public std::exception {
public:
    CFileException(FileErrorCause cause, std::string fileName);

    FileErrorCause GetCause() const { return m_cause; }
    const std::string& GetFileName() const { return m_fileName; }

    // The text shown to the user: FileErrorMessage, the cause's sentence naming the file.
    const std::string& GetErrorMessage() const { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    FileErrorCause m_cause;
    std::string m_fileName;
    std::string m_message;
};

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeCreate = 0x1000,
    };

    // modeRead opens an existing file and loads up to maxReadBytes of it. modeCreate | modeWrite
    // prepares to create or replace the file; maxReadBytes is unused. Throws CFileException.
    CFile(const std::string& path, unsigned openFlags, std::size_t maxReadBytes = 0);
    ~CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Copies up to count bytes into buffer and returns how many were copied; 0 at the end.
    std::size_t Read(void* buffer, std::size_t count);

    // Hands out every loaded byte not read yet, without copying them; valid until the file
    // object goes. Empty for a file being written.
    std::span<const std::uint8_t> ReadRemaining();

    // Appends count bytes to what Close() will write.
    void Write(const void* buffer, std::size_t count);

    // Reserves room for the bytes a writer is about to add.
    void ReserveForWrite(std::size_t count) { m_bytes.reserve(count); }

    // For a file being written, stores the bytes written so far; throws CFileException on
    // failure. Closing twice, or closing a file opened for reading, does nothing more.
    void Close();

    const std::string& GetFilePath() const { return m_path; }

private:
    std::string m_path;
    bool m_writing = false;
    bool m_open = false;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_readPosition = 0;
};

}  // namespace qvx
