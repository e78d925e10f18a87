#ifndef KXN_OPS_RESIZE_RESIZE_AXIS_H
#define KXN_OPS_RESIZE_RESIZE_AXIS_H

// Resize axis descriptors: the Int32 operands that carry one resized axis of a resize slice, prepared with
// the graph. Word 1 is the output count, words 2-3 the step and 4-5 the start (signed 32.32 values, low word
// first: the source coordinate of output index o is start + o step, relative to the slice's own input), word 6
// the input extent the slice reads; later words place the slice in prepared tables. Slices without a batch
// descriptor take a built-in one.

#include <cstddef>
#include <cstdint>

#include "element_access.h"
#include "kxn/tensor.h"

namespace kxn::ops {

struct ResizeAxis {
    std::uint32_t count = 0;
    std::int64_t step = 0;
    std::int64_t start = 0;
    std::uint32_t extent = 0;
};

// The built-in batch descriptor of the bilinear slices: count 1, step 0, start 0.
inline constexpr std::int32_t kResizeBatchWords[13] = {1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};

inline std::int64_t resize_word_pair(const std::int32_t *w) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(w[1])) << 32 |
                                     static_cast<std::uint32_t>(w[0]));
}

// The axis of descriptor words w (at least 7).
inline ResizeAxis resize_axis_of(const std::int32_t *w) {
    return {static_cast<std::uint32_t>(w[1]), resize_word_pair(w + 2), resize_word_pair(w + 4),
            static_cast<std::uint32_t>(w[6])};
}

// A batch axis that keeps every one of b batches: count b, step 1.0, start 0.
inline ResizeAxis resize_batch_axis(std::uint32_t b) {
    return {b, std::int64_t{1} << 32, 0, b};
}

// The words of a descriptor tensor (flat Int32 data of its dims' element count), or null when it holds fewer
// than 7, so that no word the operators read lies past its data.
inline const std::int32_t *resize_descriptor_words(const Tensor &t) {
    std::size_t n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    if (n < 7 || std::size_t(t.total_storage_bytes()) < n * sizeof(std::int32_t)) return nullptr;
    return static_cast<const std::int32_t *>(const_cast<Tensor &>(t).raw_data());
}

// Words first .. first + count - 1 of a descriptor into w, or false when its data does not hold them.
inline bool resize_descriptor_extra(const Tensor &t, unsigned first, unsigned count, std::int32_t *w) {
    std::size_t n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    const std::int32_t *d = resize_descriptor_words(t);
    if (d == nullptr || n < std::size_t{first} + count) return false;
    for (unsigned k = 0; k < count; ++k)
        w[k] = d[first + k];
    return true;
}

// Four dims (b, h, w, d), 1 for each missing trailing one.
inline void resize_dims4(const Tensor &t, unsigned (&d)[4]) {
    const unsigned r = t.rank();
    for (unsigned k = 0; k < 4; ++k)
        d[k] = k < r ? t.dim(k) : 1u;
}

// Element (b, h, w, d) of a reference resize's input or output as a real value, through c.
inline float resize_read(const Tensor &t, Coords &c, long b, long h, long w, long d) {
    c[0] = b;
    c[1] = h;
    c[2] = w;
    c[3] = d;
    return read_real(t, 4, c.data());
}
inline void resize_write(Tensor &t, Coords &c, long b, long h, long w, long d, float v) {
    c[0] = b;
    c[1] = h;
    c[2] = w;
    c[3] = d;
    write_real(t, 4, c.data(), v);
}

} // namespace kxn::ops

#endif
