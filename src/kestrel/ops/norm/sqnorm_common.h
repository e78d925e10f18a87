#ifndef KXN_OPS_NORM_SQNORM_COMMON_H
#define KXN_OPS_NORM_SQNORM_COMMON_H

// What the local-response and L2 operators share: the channel rows of one position of a flat or crouton
// tensor copied to and from a contiguous row (a crouton's channels of one position lie in runs of at most
// 32 inside its blocks, padding offsets applied), and the checks that a walk over one tensor's dims stays
// inside the others.

#include <algorithm>
#include <cstdint>

#include "code_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/status.h"

namespace kxn::sqnorm_ops {

inline constexpr int kRefused = kxn::kStatusFailed;

using kxn::codeop::current_elements;
using kxn::codeop::storage_elements;

// The address of element (b, h, w, d) of a typed tensor.
template <typename X> auto *element_at(const X &t, std::uint64_t b, std::uint64_t h, std::uint64_t w, std::uint64_t d) {
    const long c[4] = {long(b), long(h), long(w), long(d)};
    return static_cast<typename X::element_type *>(t.element_addr0(4, c));
}

// Channels 0 .. depth - 1 of position (b, h, w) into row (gather) or from row (scatter). Flat tensors hold
// them contiguously; croutons in runs to the end of each 32-channel block, 2-byte codes interleaved.
template <typename X> constexpr bool is_crouton() {
    return X::is_chunked;
}
template <typename X, typename E>
void gather_row(E *row, const X &t, std::uint64_t b, std::uint64_t h, std::uint64_t w, std::uint32_t depth) {
    if constexpr (!is_crouton<X>()) {
        std::copy_n(element_at(t, b, h, w, 0), depth, row);
    } else {
        constexpr unsigned step = sizeof(E) == 1 ? 1 : 2;
        const unsigned pad = t.shape_ptr->pad_offsets[3];
        for (std::uint32_t d = 0; d < depth;) {
            const E *p = element_at(t, b, h, w, d);
            const std::uint32_t run = std::min<std::uint32_t>(32 - (d + pad) % 32, depth - d);
            for (std::uint32_t k = 0; k < run; ++k)
                row[d + k] = p[k * step];
            d += run;
        }
    }
}
template <typename X, typename E>
void scatter_row(X &t, const E *row, std::uint64_t b, std::uint64_t h, std::uint64_t w, std::uint32_t depth) {
    if constexpr (!is_crouton<X>()) {
        std::copy_n(row, depth, element_at(t, b, h, w, 0));
    } else {
        constexpr unsigned step = sizeof(E) == 1 ? 1 : 2;
        const unsigned pad = t.shape_ptr->pad_offsets[3];
        for (std::uint32_t d = 0; d < depth;) {
            E *p = element_at(t, b, h, w, d);
            const std::uint32_t run = std::min<std::uint32_t>(32 - (d + pad) % 32, depth - d);
            for (std::uint32_t k = 0; k < run; ++k)
                p[k * step] = row[d + k];
            d += run;
        }
    }
}

// Every current dim of `big` is at least that of `small` (a walk over small's dims addresses elements of
// big that exist); logged otherwise.
template <typename A, typename B> bool covers(const char *file, const char *what, const A &big, const B &small) {
    for (unsigned i = 0; i < 4; ++i)
        if (big.dim(i) < small.dim(i)) {
            NN_LOG_ERROR("%s:%d::ERROR:%s: dim %u is %u, below the %u it must hold\n", file, __LINE__, what, i,
                         big.dim(i), small.dim(i));
            return false;
        }
    return true;
}

// A flat tensor of dims (B, H, W, D) read or written as B H W contiguous rows of D: its storage holds them.
template <typename T> bool rows_fit(const char *file, const char *what, const T &t, std::uint64_t n) {
    if (n <= storage_elements(t)) return true;
    NN_LOG_ERROR("%s:%d::ERROR:%s: %llu elements in storage of %llu\n", file, __LINE__, what,
                 static_cast<unsigned long long>(n), static_cast<unsigned long long>(storage_elements(t)));
    return false;
}

// Element 0 of a flat scalar operand ("fi", "ff"); false, logged, when it holds none.
template <typename T, typename V> bool first_element(const char *file, const T &t, V &v) {
    if (storage_elements(t) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:a scalar operand holds no element\n", file, __LINE__);
        return false;
    }
    v = static_cast<const V *>(t.storage)[0];
    return true;
}

} // namespace kxn::sqnorm_ops

#endif
