#include "image/BigBuffer.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvx::detail {
namespace {

// Blocks from this size on are aligned for huge pages and take whole ones (at most one more
// than they need); smaller ones gain nothing from it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBigFrom = kHugePage / 2;

}  // namespace

void* AllocateBig(std::size_t bytes) {
    if (bytes == 0) {
        bytes = 1;
    }
    void* block = nullptr;
#if defined(__linux__)
    if (bytes >= kBigFrom && bytes <= static_cast<std::size_t>(-1) - kHugePage) {
        const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (posix_memalign(&block, kHugePage, whole) != 0) {
            throw std::bad_alloc();
        }
        // Only advice: without transparent huge pages the block is ordinary memory.
        madvise(block, whole, MADV_HUGEPAGE);
        return block;
    }
#endif
    block = std::malloc(bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void FreeBig(void* block) noexcept {
    std::free(block);
}

}  // namespace qvx::detail
