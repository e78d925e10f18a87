#ifndef KXN_OPS_POOL_AVGPOOL_H
#define KXN_OPS_POOL_AVGPOOL_H

// Average pooling shared by the quantized and the fp16 files: the reference routines, the output-size rule
// of the padded form, and the kernel choice with the views it hands the kernels.
//
// Every form averages the window cells that lie inside the input: padding and cells past the input are
// not counted. Where no cell of a window is inside, the output is 0 (the output's zero point for quantized
// codes, +0 for fp16) instead of 0 / 0. Operands that would make the size rule wrap are clamped as the
// dynamic form does (a window taller or wider than the total region is cut to it, one output); a zero
// stride has no size and is refused with kBadPoolOperands. Batches and channels whose input index lies
// outside the input count no cell.

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "element_access.h"
#include "flat_pool_rows.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "pool/pool.h"

namespace kxn::avgpool {

// The header name the reference warning gives.
inline constexpr const char *kFile = "avgpool.h";
// A zero stride: the operands fix no output size.
inline constexpr int kBadPoolOperands = 2;

using Sizes = std::array<std::size_t, 4>;

// Four dims, 1 for each missing trailing one (read through the tensor's own type: a final type's dims need
// no virtual call).
template <typename T> Sizes dims4(const T &t) {
    Sizes d{};
    const unsigned r = t.rank();
    for (unsigned k = 0; k < 4; ++k)
        d[k] = k < r ? t.dim(k) : 1u;
    return d;
}
inline Sizes sizes_of(const TensorShape<4> &s) {
    const std::span<const unsigned> d = s.get_dims();
    return {d[0], d[1], d[2], d[3]};
}

// The operands' dims, each read once: a pool that the preparation splits into many small slices pays for
// this on every slice.
struct Operands {
    Sizes in, out, stride, before, start;
};
template <typename T>
Operands operands_of(const T &out, const T &in, const TensorShape<4> &stride, const TensorShape<4> &before_pad,
                     const TensorShape<4> &start_offset) {
    return {dims4(in), dims4(out), sizes_of(stride), sizes_of(before_pad), sizes_of(start_offset)};
}

// Outputs along one axis: (total - window) / stride + 1, one when the window is longer than the total.
inline std::size_t pooled(std::size_t total, std::size_t window, std::size_t stride) {
    return total <= window ? 1 : (total - window) / stride + 1;
}

// The padded form's geometry after the size rule: output dims and the window as the windows use it.
struct Geometry {
    Sizes out, window;
};
inline bool geometry(const Sizes &window, const Sizes &stride, const Sizes &total, Geometry &g) {
    if (stride[1] == 0 || stride[2] == 0) return false;
    g.window = {window[0], std::min(window[1], total[1]), std::min(window[2], total[2]), window[3]};
    g.out = {total[0], pooled(total[1], window[1], stride[1]), pooled(total[2], window[2], stride[2]), total[3]};
    return true;
}
inline bool geometry(const Sizes &window, const TensorShape<4> &stride, const Sizes &total, Geometry &g) {
    return geometry(window, sizes_of(stride), total, g);
}

// --- the reference routines ---

template <typename T> struct Elements;
template <> struct Elements<Tensor> { static constexpr const char *name = "Tensor"; };
template <typename Td> struct Elements<ConcreteTensor<Td>> { static constexpr const char *name = Td::name; };

// The routine's signature text, naming the main-memory type that a TCM twin runs as.
template <typename T> const char *signature_text() {
    static const std::string text = [] {
        std::string t = Elements<T>::name;
        if (!std::is_same_v<T, Tensor>) {
            if (const auto at = t.find("_TCM"); at != std::string::npos) t.erase(at, 4);
            t = "ConcreteTensor<Tdefs::" + t + ">";
        }
        return "int avgpool_pad_ref_base(T &, const T &, const std::array<size_t, 4> &, const TensorShape<4> &, "
               "const TensorShape<4> &, const TensorShape<4> &, const std::array<size_t, 4> &) [T = " +
               t + "]";
    }();
    return text.c_str();
}

// Element access of the reference: generic tensors through their interfaces, typed ones by their codes
// with the interface's conversions written inline.
template <typename T> struct Access {
    const T &t;
    float scale = 1.0f, recip = 1.0f;
    int offset = 0;
    explicit Access(const T &x) : t(x) {
        if constexpr (!std::is_same_v<T, Tensor>) {
            if constexpr (T::quantized) {
                scale = x.interface_scale();
                recip = x.interface_scale_recip();
                offset = x.interface_offset();
            }
        }
    }
    float read(const long *k) const {
        if constexpr (std::is_same_v<T, Tensor>) {
            return ops::read_real(t, 4, k);
        } else if constexpr (T::quantized) {
            return scale * static_cast<float>(int(*t.element_ptr(4, k)) - offset);
        } else {
            return static_cast<float>(*t.element_ptr(4, k));
        }
    }
    void write(T &o, const long *k, float v) const {
        if constexpr (std::is_same_v<T, Tensor>) {
            ops::write_real(o, 4, k, v);
        } else if constexpr (T::quantized) {
            using Code = typename T::element_type;
            constexpr float top = sizeof(Code) == 1 ? 255.0f : 65535.0f;
            const float r = std::nearbyint(std::fma(v, recip, static_cast<float>(offset)));
            *o.element_ptr(4, k) = std::isnan(r) ? Code{0} : static_cast<Code>(std::clamp(r, 0.0f, top));
        } else {
            *o.element_ptr(4, k) = typename T::element_type(v);
        }
    }
};

template <typename T>
int avgpool_pad_ref_base(T &out, const T &in, const Sizes &window, const TensorShape<4> &stride,
                         const TensorShape<4> &before_pad, const TensorShape<4> &start_offset, const Sizes &total) {
    const Sizes id = dims4(in);
    Geometry g;
    if (!geometry(window, stride, total, g)) return kBadPoolOperands;
    if constexpr (std::is_same_v<T, Tensor>) {
        const unsigned od[4] = {unsigned(g.out[0]), unsigned(g.out[1]), unsigned(g.out[2]), unsigned(g.out[3])};
        out.set_dims(od);
    }
    const Sizes bp = sizes_of(before_pad), st = sizes_of(start_offset);
    NN_LOG(1,
           "%s:46:WARNING:avgpool pad execute... dims=%zdx%zdx%zdx%zd before_pad=%zdx%zdx%zdx%zd "
           "start_offset=%zdx%zdx%zdx%zd total_size=%zdx%zdx%zdx%zd out=%zdx%zdx%zdx%zd (%s)\n",
           kFile, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(bp[0]), ssize_t(bp[1]),
           ssize_t(bp[2]), ssize_t(bp[3]), ssize_t(st[0]), ssize_t(st[1]), ssize_t(st[2]), ssize_t(st[3]),
           ssize_t(total[0]), ssize_t(total[1]), ssize_t(total[2]), ssize_t(total[3]), ssize_t(g.out[0]),
           ssize_t(g.out[1]), ssize_t(g.out[2]), ssize_t(g.out[3]), signature_text<T>());
    if (total[0] == 0) return 0;
    // Only the output's own elements are written, whatever its dims.
    const Sizes have = dims4(out);
    Sizes n{};
    for (unsigned k = 0; k < 4; ++k)
        n[k] = std::min(g.out[k], have[k]);
    const Access<T> a(in), w(out);
    const std::int64_t sh = stride.dim(1), sw = stride.dim(2), sd = stride.dim(3);
    for (std::size_t b = 0; b < n[0]; ++b)
        for (std::size_t oh = 0; oh < n[1]; ++oh)
            for (std::size_t ow = 0; ow < n[2]; ++ow)
                for (std::size_t d = 0; d < n[3]; ++d) {
                    const std::int64_t b_in = std::int64_t(b + st[0]);
                    const std::int64_t d_in = std::int64_t(d) * sd + std::int64_t(st[3]) - std::int64_t(bp[3]);
                    const std::int64_t r0 = std::int64_t(oh) * sh + std::int64_t(st[1]) - std::int64_t(bp[1]);
                    const std::int64_t c0 = std::int64_t(ow) * sw + std::int64_t(st[2]) - std::int64_t(bp[2]);
                    float sum = 0.0f;
                    unsigned count = 0;
                    if (b_in < std::int64_t(id[0]) && d_in >= 0 && d_in < std::int64_t(id[3]))
                        for (std::size_t i = 0; i < g.window[1]; ++i) {
                            const std::int64_t r = r0 + std::int64_t(i);
                            if (r < 0 || r >= std::int64_t(id[1])) continue;
                            for (std::size_t j = 0; j < g.window[2]; ++j) {
                                const std::int64_t c = c0 + std::int64_t(j);
                                if (c < 0 || c >= std::int64_t(id[2])) continue;
                                const long k[4] = {long(b_in), long(r), long(c), long(d_in)};
                                sum += a.read(k);
                                ++count;
                            }
                        }
                    const long k[4] = {long(b), long(oh), long(ow), long(d)};
                    w.write(out, k, count == 0 ? 0.0f : sum / static_cast<float>(count));
                }
    return 0;
}

// AvgPool_same / AvgPool_valid over the output's prepared dims. Flat fp32 whose output has the input's
// channels and no batch past it runs the row kernel (the walk's additions in its order, the same division),
// over the workers by output rows when the graph gives them.
template <bool same, typename T>
int avgpool_impl(T &out, const T &in, const TensorShape<4> &window, const TensorShape<4> &stride,
                 OpGraph *graph = nullptr) {
    const Sizes id = dims4(in), od = dims4(out);
    NN_LOG(11, "%s:33:avgpool execute... dims= %zdx%zdx%zdx%zd\n", "avgpool", ssize_t(id[0]), ssize_t(id[1]),
           ssize_t(id[2]), ssize_t(id[3]));
    const std::int64_t wh = window.dim(1), ww = window.dim(2), sh = stride.dim(1), sw = stride.dim(2);
    const std::int64_t off_h = same ? (wh - 1) / 2 : 0, off_w = same ? (ww - 1) / 2 : 0;
    constexpr bool flat = !std::is_same_v<T, Tensor>;
    const float *src = nullptr;
    float *dst = nullptr;
    if constexpr (flat) {
        src = static_cast<const float *>(const_cast<T &>(in).raw_data());
        dst = static_cast<float *>(out.raw_data());
        if (src == nullptr || dst == nullptr) return 0;
        if (od[0] <= id[0] && od[3] == id[3]) {
            const std::uint64_t in_row = std::uint64_t{id[2]} * id[3], out_row = std::uint64_t{od[2]} * od[3];
            const auto top = static_cast<std::uint32_t>(off_h), left = static_cast<std::uint32_t>(off_w);
            const auto h = static_cast<std::uint32_t>(od[1]), w = static_cast<std::uint32_t>(od[2]);
            const auto d = static_cast<std::uint32_t>(od[3]);
            ops::flat_pool_rows(graph, static_cast<std::uint32_t>(od[0]), h, static_cast<std::uint32_t>(id[1]),
                                window.dim(1), stride.dim(1), top, out_row * std::uint64_t(wh) * std::uint64_t(ww),
                                [&](std::uint32_t b, std::uint32_t y, std::uint32_t r0, std::uint32_t rows) {
                                    avgpool_f32_row(dst + (std::uint64_t{b} * h + y) * out_row,
                                                    src + (std::uint64_t{b} * id[1] + r0) * in_row, in_row, rows,
                                                    static_cast<std::uint32_t>(id[2]), w, window.dim(2), stride.dim(2),
                                                    left, d);
                                });
            return 0;
        }
    }
    for (std::size_t b = 0; b < od[0]; ++b)
        for (std::size_t oh = 0; oh < od[1]; ++oh)
            for (std::size_t ow = 0; ow < od[2]; ++ow)
                for (std::size_t d = 0; d < od[3]; ++d) {
                    float sum = 0.0f;
                    unsigned count = 0;
                    if (b < id[0] && d < id[3])
                        for (std::int64_t i = 0; i < wh; ++i) {
                            const std::int64_t r = std::int64_t(oh) * sh - off_h + i;
                            if (r < 0 || r >= std::int64_t(id[1])) continue;
                            for (std::int64_t j = 0; j < ww; ++j) {
                                const std::int64_t c = std::int64_t(ow) * sw - off_w + j;
                                if (c < 0 || c >= std::int64_t(id[2])) continue;
                                if constexpr (flat) {
                                    sum += src[((b * id[1] + std::size_t(r)) * id[2] + std::size_t(c)) * id[3] + d];
                                } else {
                                    const ops::Coords k{long(b), long(r), long(c), long(d)};
                                    sum += ops::read_real(in, 4, k.data());
                                }
                                ++count;
                            }
                        }
                    const float v = count == 0 ? 0.0f : sum / static_cast<float>(count);
                    if constexpr (flat) {
                        dst[((b * od[1] + oh) * od[2] + ow) * od[3] + d] = v;
                    } else {
                        const ops::Coords k{long(b), long(oh), long(ow), long(d)};
                        ops::write_real(out, 4, k.data(), v);
                    }
                }
    return 0;
}

// The vector forms: the quantized crouton pools (8- and 16-bit codes) and the fp16 crouton pool, each
// defined with its operators and instantiated there for the main-memory types and their TCM twins.
template <typename T>
int avgpool_pad_impl(T &out, const T &in, const Sizes &window, const TensorShape<4> &stride,
                     const TensorShape<4> &before_pad, const TensorShape<4> &start_offset, const Sizes &total);
template <typename T>
int avgpool_fp16_pad_impl(T &out, const T &in, const Sizes &window, const TensorShape<4> &stride,
                          const TensorShape<4> &before_pad, const TensorShape<4> &start_offset, const Sizes &total);

// --- the kernels' views ---

// What a crouton tensor of block width BW hands the kernels, one batch at a time.
struct Views {
    kxn::crouton_desc in, out;
    std::uint64_t in_batch, out_batch; // blocks per batch
    std::uint64_t batches;
};

template <typename T> constexpr unsigned block_width() {
    return sizeof(typename T::element_type) == 1 ? 8 : 4;
}

// The operands as the kernels walk them: the output's valid region at its first block's corner with the
// pooled dims; the input's valid origin at a block corner, whole depth chunks from start.d with a plain
// channel mapping (stride.d 1, no depth padding), and every batch and channel read inside the input.
template <typename T>
bool layout_fits(const T &out, const T &in, const Geometry &g, const Operands &ops, const Sizes &total) {
    constexpr unsigned BW = block_width<T>();
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    if ((op[0] | op[1] | op[2] | op[3]) != 0 || ip[1] % 8 != 0 || ip[2] % BW != 0 || ip[3] % 32 != 0) return false;
    const Sizes &id = ops.in, &od = ops.out, &st = ops.start;
    if (st[3] % 32 != 0 || ops.stride[3] != 1 || ops.before[3] != 0) return false;
    if (st[0] + total[0] > id[0] || st[3] + total[3] > id[3]) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (od[k] != g.out[k]) return false;
    return true;
}

// The views of batch 0 (the input's cursor at the block of (start.b, r_a, 0, start.d)).
template <typename T>
Views views_of(const T &out, const T &in, const kxn::avgpool_case &c, const Operands &ops, const Sizes &total) {
    constexpr unsigned BW = block_width<T>();
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const std::uint8_t *ip = in.shape_ptr->pad_offsets;
    const std::uint32_t in_row = (PI[2] / BW) * (PI[3] / 32), out_row = (PO[2] / BW) * (PO[3] / 32);
    const std::uint64_t entry =
        (((std::uint64_t{ops.start[0]} + ip[0]) * (PI[1] / 8) + (c.r_a() + ip[1]) / 8) * (PI[2] / BW) + ip[2] / BW) *
            (PI[3] / 32) +
        (std::uint64_t{ops.start[3]} + ip[3]) / 32;
    Views v;
    v.in = {in.storage + entry,
            PI[3] / 32,
            in_row,
            static_cast<std::uint32_t>(ops.in[2]),
            static_cast<std::uint32_t>(c.in_h - c.r_a()),
            static_cast<std::uint32_t>(ops.in[3])};
    v.out = {out.storage,
             PO[3] / 32,
             out_row,
             static_cast<std::uint32_t>(c.out_w),
             static_cast<std::uint32_t>(c.out_h),
             static_cast<std::uint32_t>(total[3])};
    v.in_batch = std::uint64_t{PI[1] / 8} * in_row;
    v.out_batch = std::uint64_t{PO[1] / 8} * out_row;
    v.batches = total[0];
    for (std::uint64_t i = 0; i < v.batches * v.in_batch; i += 8)
        __builtin_prefetch(v.in.blocktab + i);
    for (std::uint64_t i = 0; i < v.batches * v.out_batch; i += 8)
        __builtin_prefetch(v.out.blocktab + i);
    return v;
}

// call(out view, in view) once per batch, or once per 32-channel chunk of each batch.
template <typename F> void for_each_call(const Views &v, bool per_chunk, F &&call) {
    const std::uint64_t chunks = per_chunk ? (std::uint64_t{v.out.depth} + 31) / 32 : 1;
    for (std::uint64_t b = 0; b < v.batches; ++b) {
        kxn::crouton_desc o = v.out, i = v.in;
        o.blocktab += b * v.out_batch;
        i.blocktab += b * v.in_batch;
        for (std::uint64_t k = 0; k < chunks; ++k, ++o.blocktab, ++i.blocktab)
            call(o, i);
    }
}

// The choice's inputs from the operands and the input's current dims.
inline kxn::avgpool_case case_of(const Geometry &g, const Operands &ops) {
    kxn::avgpool_case c{};
    c.wh = g.window[1];
    c.ww = g.window[2];
    c.sh = ops.stride[1];
    c.sw = ops.stride[2];
    c.before_b = ops.before[0];
    c.before_h = ops.before[1];
    c.before_w = ops.before[2];
    c.before_d = ops.before[3];
    c.start_h = ops.start[1];
    c.start_w = ops.start[2];
    c.out_h = g.out[1];
    c.out_w = g.out[2];
    c.in_h = ops.in[1];
    c.in_w = ops.in[2];
    return c;
}

} // namespace kxn::avgpool

#endif
