#include "image/BigBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvx::detail {
namespace {

// Blocks from this size on are aligned for huge pages and take whole ones; smaller ones gain
// nothing from it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBigFrom = kHugePage / 2;

// An aligned block keeps the address operator new gave just below itself, for FreeBig.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

// Every block comes from the global operator new, so that a program that replaces it (to count
// memory, or to refuse it in a test) sees these blocks too.
void* AllocateBig(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kBigFrom && bytes <= static_cast<std::size_t>(-1) / 2) {
        const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* const given = ::operator new(whole + kHugePage + kHeader);
        const auto start = reinterpret_cast<std::uintptr_t>(given) + kHeader;
        void* const block = reinterpret_cast<void*>((start + kHugePage - 1) / kHugePage * kHugePage);
        std::memcpy(static_cast<unsigned char*>(block) - kHeader, &given, sizeof given);
        // Only advice: without transparent huge pages the block is ordinary memory.
        madvise(block, whole, MADV_HUGEPAGE);
        return block;
    }
#endif
    void* const given = ::operator new(bytes + kHeader);
    std::memset(given, 0, kHeader);  // no aligned block: the header says so
    return static_cast<unsigned char*>(given) + kHeader;
}

void FreeBig(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    void* given = nullptr;
    std::memcpy(&given, static_cast<unsigned char*>(block) - kHeader, sizeof given);
    ::operator delete(given != nullptr ? given : static_cast<unsigned char*>(block) - kHeader);
}

}  // namespace qvx::detail
