#ifndef TESTS_SUPPORT_LINE_ALIGNED_H
#define TESTS_SUPPORT_LINE_ALIGNED_H

// Byte storage whose first byte starts a cache line, as the engine's allocator places tensor blocks: kernels
// that take another path for blocks on a line (streaming stores) take it over such storage, and over
// storage offset from it the path for blocks that are not.

#include <cstddef>
#include <new>
#include <vector>

namespace support {

template <class T> struct LineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    LineAllocator() = default;
    template <class U> LineAllocator(const LineAllocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), kLine)); }
    void deallocate(T *p, std::size_t) { ::operator delete(p, kLine); }
    template <class U> bool operator==(const LineAllocator<U> &) const { return true; }
};

using LineBytes = std::vector<unsigned char, LineAllocator<unsigned char>>;

} // namespace support

#endif
