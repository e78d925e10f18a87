#ifndef KXN_OPS_SHARED_CROUTON_FLAT_H
#define KXN_OPS_SHARED_CROUTON_FLAT_H

// What the layout-changing operators (format conversion, flatten, reshape) share: moving a crouton tensor
// into a flat one and back by the conversion kernels, one batch per call, and the element copy they take
// when a kernel cannot serve the operands.
//
// The kernels start at the first element of the block they are given. A tensor whose valid region starts at
// a block origin (height and width pad offsets whole blocks, depth pad offset whole 32-channel groups) is
// handed to them from that block; any other placement is copied element by element, which gives the same
// codes, so a valid region inside a block never comes out shifted.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "crouton/crouton.h"
#include "each_coord.h"

#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "prep_spread.h"

namespace kxn::layout_ops {

template <typename X> using LT = LayoutTensor<typename X::layout>;
using Dims4 = std::array<std::uint32_t, 4>;

// Unsupported operands (the usual status of the family for what a kernel cannot serve safely).
inline constexpr int kRefused = 7;

template <typename T> Dims4 dims4(const T &t) {
    Dims4 d{1, 1, 1, 1};
    for (unsigned k = 0; k < 4 && k < t.rank(); ++k)
        d[k] = t.dim(k);
    return d;
}
inline std::uint64_t count4(const Dims4 &d) {
    return std::uint64_t{d[0]} * d[1] * d[2] * d[3];
}
// Elements of every current dim.
inline std::uint64_t elements(const Tensor &t) {
    std::uint64_t n = 1;
    for (unsigned v : t.get_dims())
        n *= v;
    return n;
}

// The block-table entry of the block where the valid region starts, when it starts at a block origin;
// null otherwise.
template <typename L> void *const *origin_blocks(const LayoutTensor<L> &t) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    if (p[1] % L::BH != 0 || p[2] % L::BW != 0 || p[3] % 32 != 0) return nullptr;
    const std::uint64_t at =
        ((std::uint64_t{p[0]} * (P[1] / L::BH) + p[1] / L::BH) * (P[2] / L::BW) + p[2] / L::BW) * (P[3] / 32) +
        p[3] / 32;
    return t.storage + at;
}
// The parameter block of one batch starting at entry first, with the region's width, height and depth.
template <typename L>
kxn::crouton_desc batch_desc(const LayoutTensor<L> &t, void *const *first, std::uint32_t w, std::uint32_t h,
                             std::uint32_t d) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return {first, P[3] / 32, (P[2] / L::BW) * (P[3] / 32), w, h, d};
}
// Block-table entries per batch.
template <typename L> std::uint64_t batch_entries(const LayoutTensor<L> &t) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return std::uint64_t{P[1] / L::BH} * (P[2] / L::BW) * (P[3] / 32);
}

// The input's elements in row-major order of its current dims, codes unchanged, into the output's elements
// in row-major order of the output's current dims (both of one element size; the caller has checked that
// the counts agree).
template <typename O, typename I> void copy_codes(O &out, const I &in) {
    static_assert(O::element_size == I::element_size);
    const Dims4 s = dims4(in), t = dims4(out);
    long o[4] = {0, 0, 0, 0};
    kxn::codeop::each_coord(s, [&](const long *i) {
        std::memcpy(out.element_addr0(4, o), in.element_addr0(4, i), O::element_size);
        if (++o[3] < long(t[3])) return;
        o[3] = 0;
        if (++o[2] < long(t[2])) return;
        o[2] = 0;
        if (++o[1] < long(t[1])) return;
        o[1] = 0;
        ++o[0];
    });
}

// Which 8-bit kernel a crouton-to-flat move takes: the conversion's own choice by depth and alignment, or
// its general path alone (the dynamic forms).
enum class FlatKernel { chosen, general };

// The crouton input's valid region, batch by batch, into the flat output's data, densely: by the
// one-pixel kernel when one_pixel allows it and the input holds one block row and one block column of
// exactly the depth's blocks per batch, else one conversion call per batch; by the element copy when the
// region does not start at a block origin. Refused (7, logged) when the output's storage is too small.
// With a graph whose environment has vector workers, the 8-bit conversions of one batch go in runs of block
// columns (each writes only its columns' elements), over the blocks that the same workers' shares of the
// operator before mostly wrote.
template <typename Out, typename In>
int crouton_to_flat(Out &out, const In &in, bool one_pixel, FlatKernel kernel, const char *file,
                    kxn::OpGraph *graph = nullptr) {
    static_assert(Out::element_size == In::element_size);
    constexpr unsigned es = In::element_size;
    const Dims4 d = dims4(in);
    if (count4(d) == 0) return 0; // an empty batch (or image) writes nothing
    if (out.total_storage_elements() < count4(d)) {
        NN_LOG_ERROR("%s:900::ERROR:flat output of %u elements cannot hold %ux%ux%ux%u\n", file,
                     out.total_storage_elements(), d[0], d[1], d[2], d[3]);
        return kRefused;
    }
    if (elements(out) != count4(d)) {
        NN_LOG_ERROR("%s:901::ERROR:flat output of another element count than %ux%ux%ux%u\n", file, d[0], d[1], d[2],
                     d[3]);
        return kRefused;
    }
    auto *dst = static_cast<unsigned char *>(out.storage);
    void *const *first = origin_blocks(in);
    if (first == nullptr) {
        kxn::codeop::each_coord(d, [&](const long *i) {
            std::memcpy(dst, in.element_addr0(4, i), es);
            dst += es;
        });
        return 0;
    }
    const unsigned *P = in.shape_ptr->padded_dims;
    if constexpr (es == 1) {
        if (one_pixel && d[1] == 1 && d[2] == 1 && P[1] == 8 && P[2] == 8 && P[3] / 32 == (d[3] + 31) / 32) {
            flatten_crouton_b_1x1(dst, first, d[3], d[0]);
            return 0;
        }
    }
    const std::uint64_t step = batch_entries(in), bytes = std::uint64_t{d[1]} * d[2] * d[3] * es;
    const auto pitch = static_cast<std::int32_t>(d[2] * d[3]);
    if constexpr (es == 1) {
        if (graph != nullptr && d[0] == 1) {
            const kxn::crouton_desc whole = batch_desc(in, first, d[2], d[1], d[3]);
            const std::uint32_t cols = (d[2] + 7) / 8;
            // The bytes the kernel moves over those a share should have: each valid row of a block is 256 codes
            // read and as many written; the rows past the image's height are never read (a row of tokens moves
            // an eighth of its blocks' bytes, and 128 x 128 codes ran in 0.6 us on the caller against 1.5 us
            // over five shares).
            const std::size_t want = std::size_t{512} * whole.depth_blocks * d[1] * cols / kxn::ops::kPrepShareBytes;
            kxn::ops::spread_shares(graph, 0, cols, want, [&](std::uint32_t c0, std::uint32_t c1) {
                kxn::crouton_desc desc = whole;
                desc.blocktab += std::uint64_t{c0} * whole.depth_blocks;
                desc.width = std::min(d[2], 8 * c1) - 8 * c0;
                unsigned char *at = dst + std::uint64_t{8} * c0 * d[3];
                if (kernel == FlatKernel::general)
                    convert_from_crouton_b_wrapper(at, &desc, 8, pitch);
                else
                    convert_from_crouton_b(at, &desc, 8, pitch);
            });
            return 0;
        }
    }
    for (std::uint32_t b = 0; b < d[0]; ++b, first += step, dst += bytes) {
        const kxn::crouton_desc desc = batch_desc(in, first, d[2], d[1], d[3]);
        if constexpr (es == 1) {
            if (kernel == FlatKernel::general)
                convert_from_crouton_b_wrapper(dst, &desc, 8, pitch);
            else
                convert_from_crouton_b(dst, &desc, 8, pitch);
        } else if constexpr (es == 2) {
            convert_from_crouton_h(dst, &desc, pitch);
        } else {
            convert_from_crouton_w(dst, &desc, pitch);
        }
    }
    return 0;
}

// Which 16-bit kernel a flat-to-crouton move takes: the wrapper's choice by depth, or the general one.
enum class CroutonKernel { chosen, general };

// The flat input's elements (its current dims) into the crouton output from its valid origin, one
// conversion call per batch; the element copy when the output's region does not start at a block origin.
// Refused (7, logged) when the input's dims exceed the output's.
template <typename Out, typename In>
int flat_to_crouton(Out &out, const In &in, CroutonKernel kernel, const char *file) {
    static_assert(Out::element_size == In::element_size);
    constexpr unsigned es = In::element_size;
    const Dims4 d = dims4(in), od = dims4(out);
    if (count4(d) == 0) return 0;
    if (d != od) {
        NN_LOG_ERROR("%s:902::ERROR:crouton output %ux%ux%ux%u does not match input %ux%ux%ux%u\n", file, od[0], od[1],
                     od[2], od[3], d[0], d[1], d[2], d[3]);
        return kRefused;
    }
    void *const *first = origin_blocks(out);
    if (first == nullptr) {
        copy_codes(out, in);
        return 0;
    }
    const auto *src = static_cast<const unsigned char *>(in.storage);
    const std::uint64_t step = batch_entries(out), bytes = std::uint64_t{d[1]} * d[2] * d[3] * es;
    for (std::uint32_t b = 0; b < d[0]; ++b, first += step, src += bytes) {
        const kxn::crouton_desc desc = batch_desc(out, first, d[2], d[1], d[3]);
        if constexpr (es == 1) {
            convert_to_crouton_b(&desc, 8, src);
        } else {
            static_assert(es == 2, "flat-to-crouton kernels exist for 8- and 16-bit elements");
            if (kernel == CroutonKernel::general)
                convert_to_crouton_h(&desc, src);
            else
                convert_to_crouton_h_wrapper(&desc, src);
        }
    }
    return 0;
}

// Whether two quantized tensors share scale and offset; logs the two error lines of a mismatch (a NaN
// scale counts as a mismatch). Unquantized tensors always agree.
template <typename Out, typename In>
void check_same_quant(const Out &out, const In &in, const char *file, int scale_line, int offset_line,
                      const char *what) {
    const DTypeScaleOffset o = out.get_dtype_intfc(), i = in.get_dtype_intfc();
    if (!(o.scale == i.scale)) nyradsp_log(0, "%s:%d::ERROR:Scale mismatch in %s!\n", file, scale_line, what);
    if (o.offset != i.offset) nyradsp_log(0, "%s:%d::ERROR:offset mismatch in %s!\n", file, offset_line, what);
}

} // namespace kxn::layout_ops

#endif
