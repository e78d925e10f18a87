#ifndef KXN_VECTOR_VIEW_H
#define KXN_VECTOR_VIEW_H

// A non-owning view of n contiguous elements, passed by value.

#include <cstddef>

namespace kxn {

template <typename T> class vector_view {
public:
    constexpr vector_view() = default;
    constexpr vector_view(T *data, std::size_t n) : data_(data), size_(n) {}

    constexpr T *data() const { return data_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr T *begin() const { return data_; }
    constexpr T *end() const { return data_ + size_; }
    constexpr T &operator[](std::size_t i) const { return data_[i]; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kxn

#endif
