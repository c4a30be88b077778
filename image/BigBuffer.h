// An allocator for large arrays that are written through soon after they are made: pictures'
// pixels and the fitted-palette encoder's working arrays (a few bytes per pixel). Elements made
// without a value are not zeroed (their owner writes each before reading it), and on Linux a
// large block is aligned to 2 MiB and offered to the kernel for huge pages, so that filling it
// costs a few page faults instead of one per 4 KiB. Otherwise it behaves as std::allocator.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvx {

namespace detail {
void* AllocateBig(std::size_t bytes);
void FreeBig(void* block) noexcept;
}  // namespace detail

template <typename T>
class BigBufferAllocator {
public:
    using value_type = T;

    BigBufferAllocator() = default;
    template <typename U>
    BigBufferAllocator(const BigBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(detail::AllocateBig(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t) noexcept { detail::FreeBig(block); }

    // Made without a value: left as it comes (a trivial type's bytes are then unspecified).
    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const BigBufferAllocator<U>&) const noexcept {
        return true;
    }
};

// A vector whose elements are made without a value and kept in large, huge-page blocks.
template <typename T>
using BigVector = std::vector<T, BigBufferAllocator<T>>;

}  // namespace qvx
