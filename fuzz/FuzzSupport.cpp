/*
 * Creates a memory-backed file that is refilled in place and reopened through its /proc path, and
 * a uniquely named folder deleted on destruction.
 */
#include "fuzz/FuzzSupport.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qvx::fuzz {

MemoryFile::MemoryFile() {
    m_fd = ::memfd_create("qvx-fuzz-input", MFD_CLOEXEC);
    QVX_FUZZ_CHECK(m_fd >= 0, "memfd_create");
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void MemoryFile::Fill(std::span<const std::uint8_t> bytes) {
    // Emptying first drops the old tail: 3 bytes after a 10-byte input leave a 3-byte file.
    QVX_FUZZ_CHECK(::ftruncate(m_fd, 0) == 0, "ftruncate");
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::pwrite(m_fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        // A short write resumes at the new offset; 0 must fail too, or the loop could spin
        // forever.
        QVX_FUZZ_CHECK(n > 0, "pwrite");
        written += static_cast<std::size_t>(n);
    }
}

ScratchFolder::ScratchFolder() {
    struct stat info {};
    std::string base = ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/qvx-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    QVX_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace qvx::fuzz
