/*
 * Gives CFile one buffer, m_bytes, that serves both directions. When reading, the constructor
 * fills it and Read and ReadRemaining move m_readPosition through it; when writing, Write appends
 * to it and Close hands it to WriteFileAtomically. Close gives the buffer up in either mode, so a
 * span from ReadRemaining has to be used before Close.
 */
#include "cellfile/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <span>

namespace qvx {

// The members are initialised in the order the class declares them, so the message is built from
// m_fileName after the parameter has been moved into it.
CFileException::CFileException(FileErrorCause cause, std::string fileName)
    : m_cause(cause), m_fileName(std::move(fileName)), m_message(FileErrorMessage(m_cause, m_fileName)) {}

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
    // Cleared before the write, so that a second Close after a failed one returns at once instead
    // of storing an empty buffer over the target.
    m_open = false;
    if (!m_writing) {
        // Swapping with an empty vector releases the memory, which clear() would keep.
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
