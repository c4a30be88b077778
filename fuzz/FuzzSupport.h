// Helpers shared by the fuzz targets: taking values from the input, files in memory, and the
// check that turns a broken promise into a crash the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace qvx::fuzz {

// A fuzz target's own checks: a failure prints where and why, then aborts, so that libFuzzer
// saves the input and the replay tests fail.
#define QVX_FUZZ_CHECK(condition, what)                                                                   \
    do {                                                                                                  \
        if (!(condition)) {                                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, what); \
            std::abort();                                                                                 \
        }                                                                                                 \
    } while (0)

// Hands out the input's bytes in order; past the end it gives zeros.
class InputBytes {
public:
    InputBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t TakeByte() { return m_position < m_size ? m_data[m_position++] : 0; }

    // The bytes not taken yet.
    std::span<const std::uint8_t> Rest() const { return {m_data + m_position, m_size - m_position}; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// An anonymous file in memory that the readers can open by path (/proc/self/fd/N), so the
// targets exercise the real file code without touching a disk. Made once per process.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the file's contents.
    void Fill(std::span<const std::uint8_t> bytes);
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// A private folder on a memory-backed file system (/dev/shm when present), removed with its
// contents when the process ends normally.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string PathOf(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace qvx::fuzz
