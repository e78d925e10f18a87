#ifndef KXN_OPS_SPACE_SPACE_MOVES_H
#define KXN_OPS_SPACE_SPACE_MOVES_H

// What the depth-to-space and batch-to-space operators share: reading the block sizes, the element moves of
// the reference paths (requantizing, copying or through the interfaces), the reference mappings and the
// kernels' batch descriptors.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "crouton_flat.h"
#include "d2s/d2s.h"
#include "each_coord.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/tensor.h"

namespace kxn::space_ops {

using layout_ops::Dims4;
using layout_ops::dims4;
using layout_ops::LT;

inline constexpr int kFailed = -1;

struct Block {
    int bh = 0, bw = 0;
    bool ok = false; // the block tensor holds both numbers
};

// Truncation toward zero of a real block size; NaN counts as -1 (out-of-range values saturate).
inline int truncate_block(float v) {
    if (v != v) return -1;
    return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}
// Elements (0,0,0,0) and (0,0,0,1) of any tensor, read as reals and truncated. A tensor with fewer than two
// elements along its last dim has no second number: refused, never read past its end.
inline Block read_block_t(const Tensor &t) {
    const Dims4 d = dims4(t);
    if (d[0] < 1 || d[1] < 1 || d[2] < 1 || d[3] < 2) return {};
    kxn::ops::Coords c{};
    const float h = kxn::ops::read_real(t, 4, c.data());
    c[3] = 1;
    const float w = kxn::ops::read_real(t, 4, c.data());
    return {truncate_block(h), truncate_block(w), true};
}
// The first two Int32 words of a flat Int32 tensor.
inline Block read_block_fi(const Tensor &t) {
    if (t.total_storage_elements() < 2 || t.valid_storage_elements() < 2) return {};
    std::int32_t w[2];
    std::memcpy(w, const_cast<Tensor &>(t).raw_data(), sizeof w);
    return {w[0], w[1], true};
}
// Element 0 of a flat Int32 tensor through a single-precision conversion, truncated; false when the
// tensor holds no element.
inline bool read_count_fi(const Tensor &t, int &n) {
    if (t.total_storage_elements() < 1 || t.valid_storage_elements() < 1) return false;
    std::int32_t w;
    std::memcpy(&w, const_cast<Tensor &>(t).raw_data(), sizeof w);
    n = truncate_block(static_cast<float>(w));
    return true;
}
inline bool announce_missing_block(const Block &b, const char *file) {
    if (!b.ok) NN_LOG_ERROR("%s:30::ERROR:The block tensor must hold the block height and width\n", file);
    return b.ok;
}

// Element moves of the reference paths.
enum class Elem { real, u8, u16, f32, f16 };

template <Elem K> struct ElemType { using type = void; };
template <> struct ElemType<Elem::u8> { using type = std::uint8_t; };
template <> struct ElemType<Elem::u16> { using type = std::uint16_t; };
template <> struct ElemType<Elem::f32> { using type = float; };
template <> struct ElemType<Elem::f16> { using type = std::uint16_t; };

// Moves one element from input coordinates to output coordinates with the arithmetic of its kind: reals
// through the interfaces, quantized codes requantized (fmaf of the dequantized value by the output's
// reciprocal scale plus its offset, nearest even, NaN as 0, clamped), float and fp16 copied.
template <Elem K, typename O, typename I> class Mover {
public:
    Mover(O &out, const I &in) : out_(out), in_(in) {
        if constexpr (K == Elem::u8 || K == Elem::u16) {
            const DTypeScaleOffset q = in.get_dtype_intfc();
            in_scale_ = q.scale;
            in_off_ = q.offset;
            recip_ = out.interface_scale_recip();
            out_off_ = static_cast<float>(out.interface_offset());
        }
    }
    void operator()(const long *oc, const long *ic) const {
        if constexpr (K == Elem::real) {
            kxn::ops::write_real(out_, std::min(4u, out_.rank()), oc,
                                 kxn::ops::read_real(in_, std::min(4u, in_.rank()), ic));
        } else {
            using E = typename ElemType<K>::type;
            const auto *s = static_cast<const E *>(in_.element_addr0(4, ic));
            auto *d = static_cast<E *>(out_.element_addr0(4, oc));
            if constexpr (K == Elem::u8 || K == Elem::u16) {
                constexpr float hi = K == Elem::u8 ? 255.0f : 65535.0f;
                float r =
                    std::nearbyint(std::fmaf(in_scale_ * static_cast<float>(int(*s) - in_off_), recip_, out_off_));
                if (r != r) r = 0.0f;
                *d = static_cast<E>(std::clamp(r, 0.0f, hi));
            } else {
                *d = *s;
            }
        }
    }
    // The n elements along the depth from oc and ic (depth coordinates advanced past them). Flat tensors keep
    // a pixel's depth contiguous, so the run is addressed once and copied whole, or requantized code by code
    // with the same arithmetic; other layouts move element by element.
    void run(long *oc, long *ic, long n) const {
        if constexpr (K != Elem::real && flat<O>() && flat<I>()) {
            using E = typename ElemType<K>::type;
            if (n <= 0) return;
            const auto *s = static_cast<const E *>(in_.element_addr0(4, ic));
            auto *d = static_cast<E *>(out_.element_addr0(4, oc));
            if constexpr (K == Elem::u8 || K == Elem::u16) {
                constexpr float hi = K == Elem::u8 ? 255.0f : 65535.0f;
                for (long k = 0; k < n; ++k) {
                    float r = std::nearbyint(
                        std::fmaf(in_scale_ * static_cast<float>(int(s[k]) - in_off_), recip_, out_off_));
                    if (r != r) r = 0.0f;
                    d[k] = static_cast<E>(std::clamp(r, 0.0f, hi));
                }
            } else {
                std::memcpy(d, s, std::size_t(n) * sizeof(E));
            }
            oc[3] += n;
            ic[3] += n;
        } else {
            for (long k = 0; k < n; ++k, ++oc[3], ++ic[3])
                (*this)(oc, ic);
        }
    }

private:
    template <typename X> static constexpr bool flat() {
        if constexpr (requires { X::LayoutDef::family; })
            return X::LayoutDef::family == Ldefs::Family::Flat;
        else
            return false;
    }

    O &out_;
    const I &in_;
    float in_scale_ = 1.0f, recip_ = 1.0f, out_off_ = 0.0f;
    int in_off_ = 0;
};

enum class Order { dcr, crd };

// The depth-to-space mapping over the input's batches and the output's height, width and depth.
template <Order R, typename M> void d2s_loop(const M &move, const Dims4 &in, const Dims4 &out, int bh, int bw) {
    long i[4];
    kxn::codeop::each_coord(std::array<long, 4>{long(in[0]), long(out[1]), long(out[2]), long(out[3])},
                            [&](const long *o) {
                                const long k = (o[1] % bh) * bw + o[2] % bw;
                                i[0] = o[0];
                                i[1] = o[1] / bh;
                                i[2] = o[2] / bw;
                                i[3] = R == Order::dcr ? k * long(out[3]) + o[3] : o[3] * bh * bw + k;
                                move(o, i);
                            });
}

// Every element the mapping reads lies in the input and every one it writes in the output.
inline bool d2s_shapes_fit(const Dims4 &in, const Dims4 &out, int bh, int bw) {
    const std::uint64_t n = std::uint64_t(bh) * std::uint64_t(bw);
    return out[0] >= in[0] && out[1] <= std::uint64_t{in[1]} * unsigned(bh) &&
           out[2] <= std::uint64_t{in[2]} * unsigned(bw) && out[3] <= in[3] / n;
}

// The depth-to-space mapping after its checks: block sizes of at least 1, the input depth a multiple of
// bh * bw (when asked), and an output the input fills, so that nothing is divided by zero or read outside
// the input; a flat-output reference checks all but the divisibility.
template <Order R, Elem K, typename O, typename I>
int checked_mapping(O &out, const I &in, const Block &blk, const char *file, bool divisible) {
    const Dims4 id = dims4(in), od = dims4(out);
    constexpr bool dcr = R == Order::dcr;
    if (!announce_missing_block(blk, file)) return kFailed;
    if (blk.bh < 1 || blk.bw < 1) {
        NN_LOG_ERROR(dcr ? "%s:37::ERROR:Block size must be greater than or equal to 1.\n"
                         : "%s:75::ERROR:Block size must be greater than or equal to 1.\n",
                     file);
        return kFailed;
    }
    if (divisible && id[3] % (std::uint64_t(blk.bh) * std::uint64_t(blk.bw)) != 0) {
        NN_LOG_ERROR(dcr ? "%s:42::ERROR:The depth size of the input tensor %zu must be divisible by block_size %d * "
                           "block_size %d\n"
                         : "%s:80::ERROR:The depth size of the input tensor %zu must be divisible by block_size %d * "
                           "block_size %d\n",
                     file, std::size_t(id[3]), blk.bh, blk.bw);
        return kFailed;
    }
    if (id[0] == 0) return 0;
    if (!d2s_shapes_fit(id, od, blk.bh, blk.bw)) {
        NN_LOG_ERROR("%s:90::ERROR:Depth to space output %ux%ux%ux%u exceeds what the input gives\n", file, od[0],
                     od[1], od[2], od[3]);
        return kFailed;
    }
    d2s_loop<R>(Mover<K, O, I>(out, in), id, od, blk.bh, blk.bw);
    return 0;
}

// The flat-output reference mapping.
template <Order R, Elem K, typename O, typename I>
int flatout_ref(O &out, const I &in, const Block &blk, const char *file) {
    return checked_mapping<R, K>(out, in, blk, file, false);
}

// The depth-to-space reference in either order: its warning, its checks, then the mapping.
template <Order R, Elem K, typename O, typename I>
int depth_to_space_ref(O &out, const I &in, const Block &blk, const char *file) {
    const Dims4 id = dims4(in), od = dims4(out);
    constexpr bool dcr = R == Order::dcr;
    NN_LOG(1,
           dcr ? "%s:33:WARNING:Depth to space using reference code! in(b x h x w x d)=%zdx%zdx%zdx%zd, out(b x h x w "
                 "x d)=%zdx%zdx%zdx%zd\n"
               : "%s:71:WARNING:Depth to space using reference code! in(b x h x w x d)=%zdx%zdx%zdx%zd, out(b x h x w "
                 "x d)=%zdx%zdx%zdx%zd\n",
           file, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(od[0]), ssize_t(od[1]),
           ssize_t(od[2]), ssize_t(od[3]));
    return checked_mapping<R, K>(out, in, blk, file, true);
}

// The batch-to-space reference: divisibility, the warning, then every input batch into its sub-block.
template <Elem K, typename O, typename I>
int batch_to_space_ref(O &out, const I &in, const Block &blk, const char *file) {
    if (!announce_missing_block(blk, file)) return kFailed;
    const Dims4 id = dims4(in), od = dims4(out);
    if (blk.bh < 1 || blk.bw < 1) {
        NN_LOG_ERROR("%s:32::ERROR:Block size must be greater than or equal to 1.\n", file);
        return kFailed;
    }
    const std::uint64_t n = std::uint64_t(blk.bh) * std::uint64_t(blk.bw);
    if (id[0] % n != 0) {
        NN_LOG_ERROR("%s:34::ERROR:The batch size of the input tensor %zu must be divisible by block_size %d * "
                     "block_size %d\n",
                     file, std::size_t(id[0]), blk.bh, blk.bw);
        return kFailed;
    }
    NN_LOG(1, "%s:37:WARNING:BatchToSpace use reference codes\n", file);
    if (id[0] == 0) return 0;
    // Each input position fills in_d output channels of an output batch below out_b.
    if (od[0] == 0 || od[3] < id[3]) {
        NN_LOG_ERROR("%s:40::ERROR:BatchToSpace output %ux%ux%ux%u cannot hold input depth %u\n", file, od[0], od[1],
                     od[2], od[3], id[3]);
        return kFailed;
    }
    const Mover<K, O, I> move(out, in);
    long o[4], i[4];
    for (i[0] = 0; i[0] < long(id[0]); ++i[0]) {
        const long q = i[0] / long(od[0]);
        o[0] = i[0] % long(od[0]);
        const long dh = q / blk.bw, dw = q % blk.bw;
        for (i[1] = 0; i[1] < long(id[1]); ++i[1]) {
            o[1] = i[1] * blk.bh + dh;
            if (o[1] >= long(od[1])) continue;
            for (i[2] = 0; i[2] < long(id[2]); ++i[2]) {
                o[2] = i[2] * blk.bw + dw;
                if (o[2] >= long(od[2])) continue;
                for (i[3] = o[3] = 0; i[3] < long(id[3]); ++i[3], ++o[3])
                    move(o, i);
            }
        }
    }
    return 0;
}

// Crouton descriptors of batch 0: an input from its first block with its valid extent; an output from its
// first block with the extent to produce.
template <typename L> kxn::crouton_desc desc_of(const LayoutTensor<L> &t, unsigned w, unsigned h, unsigned d) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return {t.storage, P[3] / 32, (P[2] / L::BW) * (P[3] / 32), w, h, d};
}
template <typename L> std::uint64_t batch_blocks(const LayoutTensor<L> &t) {
    return layout_ops::batch_entries(t);
}
// The valid region starts at its first block's origin (no pad offsets at all): the vector paths address
// both tensors from there.
template <typename L> bool at_origin(const LayoutTensor<L> &t) {
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

} // namespace kxn::space_ops

#endif
