#include "cellfile/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <span>

namespace qvx {
namespace {

std::string FormatMessage(FileErrorCause cause, const std::string& fileName) {
    std::string text = CFileException::MessageTemplate(cause);
    auto marker = text.find("%1");
    if (marker != std::string::npos) {
        text.replace(marker, 2, fileName);
    }
    return text;
}

}  // namespace

CFileException::CFileException(FileErrorCause cause, std::string fileName)
    : m_cause(cause), m_fileName(std::move(fileName)), m_message(FormatMessage(m_cause, m_fileName)) {}

const char* CFileException::MessageTemplate(FileErrorCause cause) {
    switch (cause) {
    case FileErrorCause::None:
        return "No error occurred while accessing %1.";
    case FileErrorCause::NotFound:
        return "%1 was not found.";
    case FileErrorCause::BadPath:
        return "%1 is not a valid file name, or its folder does not exist.";
    case FileErrorCause::AccessDenied:
        return "Access to %1 was denied.";
    case FileErrorCause::IsDirectory:
        return "%1 is a folder, not a file.";
    case FileErrorCause::DiskFull:
        return "Disk full while accessing %1.";
    case FileErrorCause::TooLarge:
        return "%1 is too large to be read.";
    case FileErrorCause::Generic:
        return "A read or write error occurred on %1.";
    }
    return "A read or write error occurred on %1.";
}

CFile::CFile(const std::string& path, unsigned openFlags, std::size_t maxReadBytes) : m_path(path) {
    m_writing = (openFlags & modeWrite) != 0;
    if (m_writing) {
        FileErrorCause cause = CheckCreatable(path);
        if (cause != FileErrorCause::None) {
            throw CFileException(cause, path);
        }
    } else {
        FileReadResult file = ReadFilePrefix(path, maxReadBytes, true);
        if (file.cause != FileErrorCause::None) {
            throw CFileException(file.cause, path);
        }
        m_bytes = std::move(file.bytes);
    }
    m_open = true;
}

std::size_t CFile::Read(void* buffer, std::size_t count) {
    if (m_writing || m_readPosition >= m_bytes.size()) {
        return 0;
    }
    std::size_t available = m_bytes.size() - m_readPosition;
    std::size_t copied = count < available ? count : available;
    std::memcpy(buffer, m_bytes.data() + m_readPosition, copied);
    m_readPosition += copied;
    return copied;
}

std::span<const std::uint8_t> CFile::ReadRemaining() {
    if (m_writing || m_readPosition >= m_bytes.size()) {
        return {};
    }
    std::span<const std::uint8_t> rest(m_bytes.data() + m_readPosition, m_bytes.size() - m_readPosition);
    m_readPosition = m_bytes.size();
    return rest;
}

void CFile::Write(const void* buffer, std::size_t count) {
    if (!m_writing || !m_open || count == 0) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    m_bytes.insert(m_bytes.end(), bytes, bytes + count);
}

void CFile::Close() {
    if (!m_open) {
        return;
    }
    m_open = false;
    if (!m_writing) {
        std::vector<std::uint8_t>().swap(m_bytes);
        return;
    }
    std::vector<std::uint8_t> bytes = std::move(m_bytes);
    m_bytes.clear();
    FileErrorCause cause = WriteFileAtomically(m_path, std::span<const std::uint8_t>(bytes));
    if (cause != FileErrorCause::None) {
        throw CFileException(cause, m_path);
    }
}

}  // namespace qvx
