// Concatenation: tensors of one shape joined along an axis (or stacked along a new leading one). Flat
// tensors move by DMA rows, along the depth by the run kernel over the workers (single-channel inputs by
// the vector interleave), crouton tensors by the block kernels where their regions start at a block origin
// and through tiles elsewhere; the reference forms walk every element through the tensors' quantization. The
// dynamic forms publish the output's current dims first; the in-place form finds its inputs already inside
// the output and moves nothing.
//
// Inputs are written in ascending order and each later one overwrites what the one before spilled past its
// last valid channel (or column) into their common block. Every form checks the inputs against the
// expected output dims E and requires the output to have exactly E (2 otherwise), and the axis to name a
// dim of the tensors.

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "concat/concat.h"
#include "crouton_flat.h"
#include "each_coord.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dma_manager.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"
#include "placement_op.h"
#include "prep_spread.h"
#include "vmem/vmem.h"

namespace {

using namespace kxn::layout_ops;
namespace T = Tdefs;
template <typename X> using LX = LT<X>;

constexpr const char *kFile = "concat";
constexpr int kMismatch = 2;
constexpr int kUnsupported = 7;

// The further data inputs: a pointer to the operator's input array from its third entry and their count.
template <typename X> struct Vector {
    const Tensor *const *ptr;
    std::uint32_t count;
    const X &operator[](std::uint32_t i) const { return static_cast<const X &>(*ptr[i]); }
};

template <typename X> const X &data_input(const X &in0, const Vector<X> &ins, std::uint32_t k) {
    return k == 0 ? in0 : ins[k - 1];
}

// Element [0,0,0,0] of the axis tensor truncated toward zero; -1 for an empty tensor or a value that is no
// dim index, which every caller refuses.
int read_axis(const Tensor &a) {
    if (elements(a) == 0) return -1;
    const float v = kxn::ops::scalar_at_origin(a);
    if (!(v > -1.0e6f && v < 1.0e6f)) return -1;
    return static_cast<int>(std::trunc(v));
}

bool refuse_axis(int axis, int rank) {
    if (axis >= 0 && axis < rank) return false;
    NN_LOG_ERROR("%s:340::ERROR:concat axis %d is not a dim of rank %d\n", kFile, axis, rank);
    return true;
}

// --- the common steps ---

struct Plan {
    int axis = 0;
    std::uint32_t n = 0; // active data inputs
    Dims4 E{};
};

// Active inputs: all of them, unless the output is dynamic below its max: then those not empty.
template <typename X> std::uint32_t active_inputs(const Tensor &out, const X &in0, const Vector<X> &ins) {
    if ((static_cast<unsigned>(out.get_dynamic_state()) & 0xFF) == 0) return 1 + ins.count;
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k <= ins.count; ++k)
        n += data_input(in0, ins, k).get_dynamic_state() != DynamicStatus::Empty;
    return n;
}

// Fills plan; 0, or 2 after the log line of the first mismatch. A sum along the axis beyond 32 bits, an axis
// outside 0..3 and (when check_out) an output without exactly the dims E are refused the same way.
template <typename X>
int plan_concat(Plan &p, const Tensor &out, const Tensor &axis_t, const X &in0, const Vector<X> &ins, bool check_out) {
    p.n = active_inputs(out, in0, ins);
    p.axis = read_axis(axis_t);
    if (refuse_axis(p.axis, 4)) return kMismatch;
    p.E = dims4(in0);
    if (p.n == 0) return 0;
    const auto a = unsigned(p.axis);
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < p.n; ++k)
        sum += data_input(in0, ins, k).dim(a);
    if (sum > UINT32_MAX) return kMismatch;
    p.E[a] = static_cast<std::uint32_t>(sum);
    for (std::uint32_t k = 0; k < p.n; ++k) {
        const Dims4 d = dims4(data_input(in0, ins, k));
        for (unsigned i = 0; i < 4; ++i)
            if (i != a && d[i] != p.E[i]) {
                NN_LOG_ERROR("%s:353::ERROR:Oops, tensor %d has mismatched dim %d (indim=%zd outdim=%zd)\n", kFile,
                             int(k), int(i), ssize_t(d[i]), ssize_t(p.E[i]));
                return kMismatch;
            }
    }
    if (check_out && dims4(out) != p.E) {
        const Dims4 o = dims4(out);
        NN_LOG_ERROR("%s:360::ERROR:concat output %ux%ux%ux%u is not %ux%ux%ux%u\n", kFile, o[0], o[1], o[2], o[3],
                     p.E[0], p.E[1], p.E[2], p.E[3]);
        return kMismatch;
    }
    return 0;
}

void log_reference(const Plan &p, const char *signature) {
    NN_LOG(1, "%s:582:WARNING:Concat using reference.... out: (%zd, %zd, %zd %zd) axis: %d %s \n", kFile,
           ssize_t(p.E[0]), ssize_t(p.E[1]), ssize_t(p.E[2]), ssize_t(p.E[3]), p.axis, signature);
}

// Calls f(input index, input coords, output coords) for every element of the active inputs in order.
template <typename X, typename F> void walk_inputs(const Plan &p, const X &in0, const Vector<X> &ins, F &&f) {
    long off = 0;
    for (std::uint32_t k = 0; k < p.n; ++k) {
        const X &in = data_input(in0, ins, k);
        const Dims4 d = dims4(in);
        long o[4];
        kxn::codeop::each_coord(d, [&](const long *i) {
            std::copy(i, i + 4, o);
            o[p.axis] += off;
            f(in, i, o);
        });
        off += long(d[unsigned(p.axis)]);
    }
}

// --- the generic reference ---

int concat_va_impl(Tensor &out, const Tensor &axis_t, const Tensor &in0, const Vector<Tensor> &ins) {
    Plan p;
    p.axis = read_axis(axis_t);
    if (refuse_axis(p.axis, 4)) return kMismatch;
    // Dims taken from get_dims, trailing ones missing counted as 1; the output takes E before the check.
    auto dims_of = [](const Tensor &t) {
        Dims4 d{1, 1, 1, 1};
        const auto s = t.get_dims();
        for (std::size_t k = 0; k < 4 && k < s.size(); ++k)
            d[k] = s[k];
        return d;
    };
    p.n = active_inputs(out, in0, ins);
    p.E = dims_of(in0);
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < p.n; ++k)
        sum += dims_of(data_input(in0, ins, k))[unsigned(p.axis)];
    if (sum > UINT32_MAX) return kMismatch;
    if (p.n > 0) p.E[unsigned(p.axis)] = static_cast<std::uint32_t>(sum);
    out.set_dims(p.E.data());
    log_reference(p, "int concat_va_impl(TType &, const Tensor &, const TType &, const Vector<const TType *> &) "
                     "[TType = Tensor]");
    for (std::uint32_t k = 0; k < p.n; ++k) {
        const Dims4 d = dims_of(data_input(in0, ins, k));
        for (unsigned i = 0; i < 4; ++i)
            if (int(i) != p.axis && d[i] != p.E[i]) {
                NN_LOG_ERROR("%s:353::ERROR:Oops, tensor %d has mismatched dim %d (indim=%zd outdim=%zd)\n", kFile,
                             int(k), int(i), ssize_t(d[i]), ssize_t(p.E[i]));
                return kMismatch;
            }
    }
    if (p.n == 0) return 0;
    // An output that could not take E would be written past its dims.
    if (out.rank() != 4 || dims4(out) != p.E) {
        NN_LOG_ERROR("%s:360::ERROR:concat output cannot take the dims %ux%ux%ux%u\n", kFile, p.E[0], p.E[1], p.E[2],
                     p.E[3]);
        return kMismatch;
    }
    walk_inputs(p, in0, ins, [&](const Tensor &in, const long *i, const long *o) {
        kxn::ops::write_real(out, 4, o, kxn::ops::read_real(in, 4, i));
    });
    return 0;
}

// --- element codes of the typed references ---

template <typename E> void store_code(void *dst, float v, float recip, float offset) {
    E e;
    if constexpr (std::is_same_v<E, Float16>) {
        e = Float16(v);
    } else if constexpr (std::is_same_v<E, std::int32_t> || std::is_same_v<E, std::int64_t>) {
        const float r = std::nearbyint(v);
        constexpr float lim = std::is_same_v<E, std::int32_t> ? 2147483648.0f : 9223372036854775808.0f;
        e = r != r ? E{0} : r >= lim ? std::numeric_limits<E>::max() : r < -lim ? std::numeric_limits<E>::min() : E(r);
    } else {
        const float y = std::fmaf(v, recip, offset);
        constexpr float lo = float(std::numeric_limits<E>::min()), hi = float(std::numeric_limits<E>::max());
        e = y != y ? E{0} : static_cast<E>(std::clamp(std::nearbyint(y), lo, hi));
    }
    std::memcpy(dst, &e, sizeof(E));
}

template <typename X> constexpr const char *signature_text() {
    return "int concat_va_impl(TType &, const Tensor &, const TType &, const Vector<const TType *> &)";
}

// Every element read as a real value through its input and stored as the output's code at the output's
// address of its position (crouton pad offsets included).
template <typename X, typename L = LX<X>>
int concat_reference(L &out, const Plan &p, const L &in0, const Vector<L> &ins) {
    using E = typename X::element_type;
    log_reference(p, signature_text<X>());
    if (p.n == 0) return 0;
    float recip = 1.0f, offset = 0.0f;
    if constexpr (X::quantized) {
        recip = out.interface_scale_recip();
        offset = static_cast<float>(out.interface_offset());
    }
    walk_inputs(p, in0, ins, [&](const L &in, const long *i, const long *o) {
        store_code<E>(out.element_addr0(4, o), kxn::ops::read_real(in, 4, i), recip, offset);
    });
    return 0;
}

template <typename X, typename L = LX<X>>
int concat_va_reference(L &out, const Tensor &axis_t, const L &in0, const Vector<L> &ins) {
    Plan p;
    if (const int r = plan_concat(p, out, axis_t, in0, ins, true); r != 0) return r;
    return concat_reference<X>(out, p, in0, ins);
}

// --- flat tensors by DMA ---

// A 2-D copy: one descriptor when its fields hold the sizes, else the chunked form.
void copy_2d(kxn::OverlappedDMABase &q, void *dst, const void *src, std::uint64_t width, std::uint64_t rows,
             std::uint64_t dst_pitch, std::uint64_t src_pitch) {
    if (width < 65536 && rows < 65536 && std::max(width, dst_pitch) <= 65536)
        kxn::dma_submit_desc(q, dst, src, std::uint32_t(width), std::uint32_t(rows), std::uint32_t(dst_pitch),
                             std::uint32_t(src_pitch));
    else
        kxn::dma_memcpy2d_chunked(q, dst, src, std::uint32_t(width), std::uint32_t(rows), std::uint32_t(dst_pitch),
                                  std::uint32_t(src_pitch));
}
void copy_linear(kxn::OverlappedDMABase &q, unsigned char *dst, const unsigned char *src, std::uint64_t n) {
    constexpr std::uint64_t kPiece = 0xFFFFFF;
    for (; n > 0; dst += kPiece, src += kPiece, n -= std::min(n, kPiece))
        q.memcpy_linear(dst, src, std::uint32_t(std::min(n, kPiece)));
}

// Waits for the last descriptor and releases the queue; 7 when the DMA engine reported an error, so that a
// copy that did not happen never reads as done.
int finish(kxn::OverlappedDMABase &q) {
    bool ok = true;
    if (q.count != 0 && q.tail != nullptr) ok = q.wait_inner(q.ring, kxn::OverlappedDMABase::kRingSlots, q.tail);
    ok = q.wait_last() && ok && !q.failed;
    if (ok) return 0;
    NN_LOG_ERROR("%s:470::ERROR:concat copy failed in the DMA engine\n", kFile);
    return kUnsupported;
}

// A depth join of flat tensors: every output pixel is a run of each input's depth, so the pixels move by the
// run kernel (one vector copy per run, no call per row) rather than as one DMA row per pixel and input, and
// whole ranges of pixels, each with all its inputs' runs, go to the environment's workers. The inputs up to
// the first one of depth 0 are copied, the output's pixels keeping their bytes after that input's place.
template <typename L>
void concat_depth_runs_spread(unsigned char *dst, std::uint64_t pixels, const Plan &p, const L &in0,
                              const Vector<L> &ins, kxn::OpGraph *graph) {
    constexpr std::uint64_t s = L::element_size;
    std::uint32_t n = 0;
    while (n < p.n && data_input(in0, ins, n).dim(3) != 0)
        ++n;
    if (n == 0 || pixels == 0) return;
    const std::size_t stride = std::size_t{p.E[3]} * s;
    // The runs of at most kRuns inputs per kernel call, their sources and widths kept on the stack.
    constexpr std::uint32_t kRuns = 16;
    const auto share = [&](std::uint64_t first, std::uint64_t count) {
        const std::uint8_t *srcs[kRuns];
        std::size_t widths[kRuns];
        std::size_t at = 0;
        for (std::uint32_t k0 = 0; k0 < n; k0 += kRuns) {
            const std::uint32_t m = std::min(kRuns, n - k0);
            std::size_t sum = 0;
            for (std::uint32_t j = 0; j < m; ++j) {
                const L &in = data_input(in0, ins, k0 + j);
                srcs[j] = static_cast<const std::uint8_t *>(in.storage);
                widths[j] = std::size_t{in.dim(3)} * s;
                sum += widths[j];
            }
            concat_depth_runs(dst + at, stride, srcs, widths, m, first, count);
            at += sum;
        }
    };
    if (pixels > UINT32_MAX) return share(0, pixels);
    kxn::ops::spread_units(graph, 0, static_cast<std::uint32_t>(pixels), stride,
                           [&](std::uint32_t u0, std::uint32_t u1) { share(u0, u1 - u0); });
}

template <typename L>
int concat_flat_on(L &out, const Tensor &axis_t, const L &in0, const Vector<L> &ins, kxn::OpGraph *graph) {
    constexpr std::uint64_t s = L::element_size;
    Plan p;
    if (const int r = plan_concat(p, out, axis_t, in0, ins, true); r != 0) return r;
    const Dims4 &E = p.E;
    auto *dst = static_cast<unsigned char *>(out.storage);
    if (p.axis == 3 && p.n <= 4 && E[3] == p.n) {
        const void *srcs[4] = {};
        for (std::uint32_t k = 0; k < p.n; ++k)
            srcs[k] = data_input(in0, ins, k).storage;
        concat_depth1_interleave(std::int32_t(p.n), std::int32_t(s), E[0] * E[1] * E[2], dst, srcs);
        return 0;
    }
    if (p.axis == 3) {
        concat_depth_runs_spread(dst, std::uint64_t{E[0]} * E[1] * E[2], p, in0, ins, graph);
        return 0;
    }
    kxn::OverlappedDMABase q;
    const std::uint64_t pitch = std::uint64_t{E[2]} * E[3] * s;
    std::uint64_t o = 0;
    for (std::uint32_t k = 0; k < p.n; ++k) {
        const L &in = data_input(in0, ins, k);
        const Dims4 d = dims4(in);
        if (d[unsigned(p.axis)] == 0) break;
        const auto *src = static_cast<const unsigned char *>(in.storage);
        const std::uint64_t batch = std::uint64_t{d[1]} * d[2] * d[3] * s;
        const std::uint64_t out_batch = std::uint64_t{E[1]} * E[2] * E[3] * s;
        switch (p.axis) {
        case 2:
            for (std::uint32_t b = 0; b < E[0]; ++b)
                copy_2d(q, dst + b * out_batch + o * E[3] * s, src + b * batch, std::uint64_t{d[2]} * d[3] * s, d[1],
                        pitch, std::uint64_t{d[2]} * d[3] * s);
            break;
        case 1:
            for (std::uint32_t b = 0; b < E[0]; ++b)
                copy_linear(q, dst + b * out_batch + o * E[2] * E[3] * s, src + b * batch, batch);
            break;
        default:
            copy_linear(q, dst + o * out_batch, src, d[0] * batch);
            break;
        }
        o += d[unsigned(p.axis)];
    }
    return finish(q);
}

// The form without a graph (the dynamic forms' wrapper): everything on the calling thread.
template <typename L> int concat_va_flat(L &out, const Tensor &axis_t, const L &in0, const Vector<L> &ins) {
    return concat_flat_on(out, axis_t, in0, ins, nullptr);
}

// --- packed fp16 weights: storage appended ---

template <typename L> int concat_va_weights(L &out, const Tensor &axis_t, const L &in0, const Vector<L> &ins) {
    Plan p;
    if (const int r = plan_concat(p, out, axis_t, in0, ins, false); r != 0) return r;
    if (p.n == 0) return 0;
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < p.n; ++k)
        total += data_input(in0, ins, k).total_storage_bytes();
    if (total > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:520::ERROR:concat of %llu weight bytes into %u\n", kFile, (unsigned long long)total,
                     out.total_storage_bytes());
        return kMismatch;
    }
    kxn::OverlappedDMABase q;
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    for (std::uint32_t k = 0; k < p.n; ++k) {
        const L &in = data_input(in0, ins, k);
        const std::uint64_t n = in.total_storage_bytes();
        copy_linear(q, dst, static_cast<const unsigned char *>(const_cast<L &>(in).raw_data()), n);
        dst += n;
    }
    return finish(q);
}

// --- 5-D flat ---

template <typename L> int concat_va_impl_5D(L &out, const Tensor &axis_t, const L &in0, const Vector<L> &ins) {
    constexpr std::uint64_t s = L::element_size;
    const std::uint32_t n = 1 + ins.count;
    const int axis = read_axis(axis_t);
    if (refuse_axis(axis, 5)) return kMismatch;
    std::array<std::uint32_t, 5> E{};
    for (unsigned i = 0; i < 5; ++i)
        E[i] = in0.dim(i);
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < n; ++k)
        sum += data_input(in0, ins, k).dim(unsigned(axis));
    if (sum > UINT32_MAX) return kMismatch;
    E[unsigned(axis)] = std::uint32_t(sum);
    for (std::uint32_t k = 0; k < n; ++k)
        for (unsigned i = 0; i < 5; ++i) {
            const unsigned v = data_input(in0, ins, k).dim(i);
            if (int(i) != axis && v != E[i]) {
                NN_LOG_ERROR("%s:949::ERROR:Oops, tensor %d has mismatched dim %d (indim=%zd outdim=%zd)\n", kFile,
                             int(k), int(i), ssize_t(v), ssize_t(E[i]));
                return kMismatch;
            }
        }
    for (unsigned i = 0; i < 5; ++i)
        if (out.dim(i) != E[i]) {
            NN_LOG_ERROR("%s:955::ERROR:concat output dim %u is %u, not %u\n", kFile, i, out.dim(i), E[i]);
            return kMismatch;
        }
    // Every axis: per index of the dims before it, one run of the input's extent along it times the dims
    // after it, at the running offset.
    std::uint64_t outer = 1, inner = s;
    for (int i = 0; i < axis; ++i)
        outer *= E[unsigned(i)];
    for (unsigned i = unsigned(axis) + 1; i < 5; ++i)
        inner *= E[i];
    auto *dst = static_cast<unsigned char *>(out.storage);
    const std::uint64_t out_run = sum * inner;
    std::uint64_t o = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const L &in = data_input(in0, ins, k);
        const std::uint64_t run = std::uint64_t{in.dim(unsigned(axis))} * inner;
        const auto *src = static_cast<const unsigned char *>(in.storage);
        for (std::uint64_t j = 0; j < outer && run > 0; ++j)
            vmemcpy_h(dst + j * out_run + o, src + j * run, std::int32_t(run));
        o += run;
    }
    return 0;
}

// --- crouton tensors ---

template <typename L>
kxn::crouton_desc desc_of(const L &t, void *const *first, std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    return batch_desc(t, first, w, h, d);
}

// Height or width through tiles: every tile of each data input (in0 and all of ins) at the running row or
// column offset, copied in place where the output's tile is addressable, else through the buffer.
template <typename L>
void concat_crouton_by_tiles(L &out, int axis, const L &in0, const Vector<L> &ins, std::uint32_t n) {
    alignas(128) unsigned char buf[2048];
    constexpr int BW = int(L::LayoutDef::BW);
    const Dims4 d0 = dims4(in0);
    const int pd = out.shape_ptr->pad_offsets[3];
    int oh = 0, ow = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const L &in = data_input(in0, ins, k);
        const Dims4 d = dims4(in);
        for (std::uint32_t b = 0; b < d0[0]; ++b)
            for (int h = 0; h < int(d[1]); h += 8)
                for (int w = 0; w < int(d[2]); w += BW)
                    for (int c = pd / 32 * 32; c < int(d0[3]) + pd; c += 32) {
                        const unsigned rows = unsigned(std::min(int(d[1]) - h, 8));
                        void *p = out.read_tile(0x100 | rows, buf, b, h + oh, w + ow, c);
                        const void *t = in.read_tile(rows | (p != buf ? 0x20u : 0u), p, b, h, w, c);
                        if (p == buf) out.write_tile(rows, t, b, h + oh, w + ow, c);
                    }
        if (axis == 1) oh += int(d[1]);
        if (axis == 2) ow += int(d[2]);
    }
}

// Depth through tiles for an input whose region does not start at a block origin: each input tile merged
// into the output tile that holds its first channel, and what crosses a 32-channel group into the next.
// Tiles address depth in whole stored groups (the depth pad offset is not applied), so an input with one
// first has its tile of valid channels c..c+31 assembled from the two stored groups that hold them.
template <typename L> void depth_by_tiles(L &out, const L &in, std::uint32_t o) {
    alignas(128) unsigned char lo_buf[2048], hi_buf[2048], src_buf[2048], dst_buf[2048];
    constexpr int BW = int(L::LayoutDef::BW);
    constexpr bool b8 = L::element_size == 1;
    const Dims4 d = dims4(in);
    const unsigned r = o % 32, ipd = in.shape_ptr->pad_offsets[3], q = ipd % 32;
    const int opd = out.shape_ptr->pad_offsets[3];
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (int h = 0; h < int(d[1]); h += 8)
            for (int w = 0; w < int(d[2]); w += BW)
                for (int c = 0; c < int(d[3]); c += 32) {
                    const unsigned rows = unsigned(std::min(int(d[1]) - h, 8));
                    const int cp = int((unsigned(c) + ipd) / 32 * 32);
                    const auto *src =
                        static_cast<const unsigned char *>(in.read_tile(rows | 0x20, lo_buf, b, h, w, cp));
                    if (q != 0) {
                        // The next group only when valid channels lie in it.
                        const bool next = c + int(32 - q) < int(d[3]);
                        const auto *hi = next ? static_cast<const unsigned char *>(
                                                    in.read_tile(rows | 0x20, hi_buf, b, h, w, cp + 32))
                                              : src;
                        const auto t = std::int32_t(32 - q);
                        if constexpr (b8) {
                            concat_depth_tile_spill_b(src_buf, src, t, 16);
                            concat_depth_tile_b(src_buf, hi, t, 16);
                        } else {
                            concat_depth_tile_spill_h(src_buf, src, t, 16);
                            concat_depth_tile_h(src_buf, hi, t, 16);
                        }
                        src = src_buf;
                    }
                    const int base = int((o + unsigned(c)) / 32 * 32) + opd;
                    auto *dst = static_cast<unsigned char *>(out.read_tile(rows | 0x20, dst_buf, b, h, w, base));
                    if constexpr (b8)
                        concat_depth_tile_b(dst, src, std::int32_t(o), 16);
                    else
                        concat_depth_tile_h(dst, src, std::int32_t(o), 16);
                    out.write_tile(rows, dst, b, h, w, base);
                    if (r == 0 || int(d[3]) - c <= int(32 - r)) continue;
                    dst = static_cast<unsigned char *>(out.read_tile(rows | 0x20, dst_buf, b, h, w, base + 32));
                    if constexpr (b8)
                        concat_depth_tile_spill_b(dst, src, std::int32_t(o), 16);
                    else
                        concat_depth_tile_spill_h(dst, src, std::int32_t(o), 16);
                    out.write_tile(rows, dst, b, h, w, base + 32);
                }
}

// A region inside its first block (the kernels' view of an input's start): pad offsets below one block.
template <typename L> bool inside_first_block(const L &t) {
    const std::uint8_t *pad = t.shape_ptr->pad_offsets;
    return pad[0] == 0 && pad[1] < 8 && pad[2] < L::LayoutDef::BW && pad[3] == 0;
}

template <typename X, typename L = LX<X>>
int concat_va_crouton(L &out, const Tensor &axis_t, const L &in0, const Vector<L> &ins) {
    constexpr unsigned es = L::element_size;
    Plan p;
    if (const int r = plan_concat(p, out, axis_t, in0, ins, true); r != 0) return r;
    if (p.n == 0) return 0;
    const Dims4 &E = p.E;
    void *const *ob = origin_blocks(out);
    // The kernels address the output from its first block: an output placed elsewhere takes the reference.
    if (ob == nullptr || p.axis == 0) return concat_reference<X>(out, p, in0, ins);
    const std::uint64_t ostep = batch_entries(out);
    if (p.axis == 3 && p.n == 2) {
        const L &in1 = ins[0];
        const std::uint32_t sum = E[3];
        void *const *a = origin_blocks(in0), *const *b = origin_blocks(in1);
        const bool one_block =
            out.shape_ptr->padded_dims[3] == 32 && in0.shape_ptr->padded_dims[3] == 32 &&
            std::equal(in0.shape_ptr->padded_dims, in0.shape_ptr->padded_dims + 4, in1.shape_ptr->padded_dims);
        if (sum <= 32 && (sum & (sum - 1)) == 0 && in1.dim(3) == in0.dim(3) && a != nullptr && b != nullptr &&
            one_block && in0.shape_ptr->pad_offsets[1] == in1.shape_ptr->pad_offsets[1] &&
            in0.shape_ptr->pad_offsets[2] == in1.shape_ptr->pad_offsets[2]) {
            const std::uint64_t istep = batch_entries(in0);
            for (std::uint32_t bt = 0; bt < E[0]; ++bt, ob += ostep, a += istep, b += istep) {
                const kxn::crouton_desc od = desc_of(out, ob, E[2], E[1], sum);
                const kxn::crouton_desc d0 = desc_of(in0, a, E[2], in0.dim(1), in0.dim(3));
                const kxn::crouton_desc d1 = desc_of(in1, b, E[2], in1.dim(1), in1.dim(3));
                if constexpr (es == 1)
                    concat_depth_crouton_n2_b(&od, &d0, &d1);
                else
                    concat_depth_crouton_n2_h(&od, &d0, &d1);
            }
            return 0;
        }
    }
    if (p.axis == 3) {
        std::uint32_t o = 0;
        for (std::uint32_t k = 0; k < p.n; ++k) {
            const L &in = data_input(in0, ins, k);
            void *const *ib = origin_blocks(in);
            if (ib == nullptr) {
                depth_by_tiles(out, in, o);
            } else {
                const std::uint64_t istep = batch_entries(in);
                void *const *obb = ob;
                for (std::uint32_t bt = 0; bt < E[0]; ++bt, obb += ostep, ib += istep) {
                    const kxn::crouton_desc od = desc_of(out, obb, E[2], E[1], E[3]);
                    const kxn::crouton_desc id = desc_of(in, ib, E[2], in.dim(1), in.dim(3));
                    if constexpr (es == 1)
                        concat_depth_crouton_b(&od, &id, std::int32_t(o));
                    else
                        concat_depth_crouton_h(&od, &id, std::int32_t(o));
                }
            }
            o += in.dim(3);
        }
        return 0;
    }
    bool kernel_rows = es == 1 && p.axis == 1;
    for (std::uint32_t k = 0; k < p.n && kernel_rows; ++k)
        kernel_rows = inside_first_block(data_input(in0, ins, k));
    if (kernel_rows) {
        if constexpr (es == 1) {
            std::uint32_t r = 0;
            for (std::uint32_t k = 0; k < p.n; ++k) {
                const L &in = data_input(in0, ins, k);
                const std::uint8_t *pad = in.shape_ptr->pad_offsets;
                const std::int32_t start = std::int32_t(pad[1] % 8) * 8 + std::int32_t(pad[2] % 8);
                void *const *ib = in.storage;
                const std::uint64_t istep = batch_entries(in);
                void *const *obb = ob;
                for (std::uint32_t bt = 0; bt < E[0]; ++bt, obb += ostep, ib += istep) {
                    const kxn::crouton_desc od = desc_of(out, obb, E[2], E[1], E[3]);
                    const kxn::crouton_desc id = desc_of(in, ib, E[2], in.dim(1), in.dim(3));
                    concat_height_crouton_b(&od, &id, std::int32_t(r), start);
                }
                r += in.dim(1);
            }
        }
        return 0;
    }
    // Tiles address depth in stored groups: inputs whose depth starts elsewhere in its group than the
    // output's take the reference.
    for (std::uint32_t k = 0; k < p.n; ++k)
        if (data_input(in0, ins, k).shape_ptr->pad_offsets[3] != out.shape_ptr->pad_offsets[3])
            return concat_reference<X>(out, p, in0, ins);
    concat_crouton_by_tiles(out, p.axis, in0, ins, p.n);
    return 0;
}

// --- single block row height concatenation ---

// Every tensor one block row per batch and the same block grid otherwise: block j of each input gives its
// rows p_k .. p_k + h_k - 1 to block j of the output, from row 0 down. Refused (2) when the heights add up
// to more than 8 or to more than the output's current height, or when an input's rows or grid do not fit.
template <typename L> int concat_crouton_single_h(L &out, const Tensor & /*axis*/, const L &in0, const Vector<L> &ins) {
    const unsigned *P = out.shape_ptr->padded_dims;
    const std::uint64_t nb = std::uint64_t{P[0]} * (P[1] / 8) * (P[2] / L::LayoutDef::BW) * (P[3] / 32);
    const std::uint32_t n = 1 + ins.count;
    std::uint32_t total = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const L &in = data_input(in0, ins, k);
        const unsigned *Q = in.shape_ptr->padded_dims;
        const unsigned h = in.max_dim(1), top = in.shape_ptr->pad_offsets[1];
        total += h;
        if (Q[1] != 8 || top + h > 8 || Q[0] != P[0] || Q[2] != P[2] || Q[3] != P[3]) {
            NN_LOG_ERROR("%s:1210::ERROR:single-row concat input %u does not fit the output's block grid\n", kFile, k);
            return kMismatch;
        }
    }
    if (P[1] != 8 || total > 8 || total > out.dim(1)) {
        NN_LOG_ERROR("%s:1215::ERROR:single-row concat of %u rows into an output of %u\n", kFile, total,
                     out.max_dim(1));
        return kMismatch;
    }
    constexpr unsigned kRow = 256;
    if (n == 2 && out.dim(1) == 2) {
        const unsigned p0 = in0.shape_ptr->pad_offsets[1], p1 = ins[0].shape_ptr->pad_offsets[1];
        for (std::uint64_t j = 0; j < nb; ++j) {
            auto *o = static_cast<unsigned char *>(out.storage[j]);
            std::memcpy(o, static_cast<const unsigned char *>(in0.storage[j]) + p0 * kRow, kRow);
            std::memcpy(o + kRow, static_cast<const unsigned char *>(ins[0].storage[j]) + p1 * kRow, kRow);
        }
        return 0;
    }
    for (std::uint64_t j = 0; j < nb; ++j) {
        auto *o = static_cast<unsigned char *>(out.storage[j]);
        for (std::uint32_t k = 0; k < n; ++k) {
            const L &in = data_input(in0, ins, k);
            const unsigned h = in.max_dim(1), top = in.shape_ptr->pad_offsets[1];
            std::memcpy(o, static_cast<const unsigned char *>(in.storage[j]) + top * kRow, h * kRow);
            o += h * kRow;
        }
    }
    return 0;
}

// --- stacking along a new leading dim ---

int concat_batch_va_impl_reference(Tensor &out, const Tensor & /*axis*/, const Tensor &in0, const Vector<Tensor> &ins) {
    Dims4 d{1, 1, 1, 1};
    const auto s = in0.get_dims();
    for (std::size_t k = 0; k < 4 && k < s.size(); ++k)
        d[k] = s[k];
    const std::uint32_t n = 1 + ins.count;
    const unsigned od[5] = {n, d[0], d[1], d[2], d[3]};
    out.set_dims(od);
    NN_LOG(1, "%s:874:WARNING:concat_batch using reference.... out: (%zd, %zd, %zd, %zd, %zd) %s \n", kFile,
           ssize_t(od[0]), ssize_t(od[1]), ssize_t(od[2]), ssize_t(od[3]), ssize_t(od[4]),
           "int concat_batch_va_impl_reference(Tensor &, const Tensor &, const Tensor &, const Vector<const Tensor *> "
           "&)");
    // Each input within its slice: other dims than in0's, or an output that did not take the dims, would
    // put elements past the slice.
    bool fits = out.rank() == 5;
    for (unsigned i = 0; i < 5 && fits; ++i)
        fits = out.dim(i) == od[i];
    for (std::uint32_t k = 0; k < n && fits; ++k)
        fits = dims4(data_input(in0, ins, k)) == d;
    if (!fits) {
        NN_LOG_ERROR("%s:880::ERROR:concat_batch inputs or output do not have the stacked dims\n", kFile);
        return kMismatch;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        const Tensor &in = data_input(in0, ins, k);
        long o[5] = {long(k)};
        kxn::codeop::each_coord(d, [&](const long *i) {
            std::copy(i, i + 4, o + 1);
            kxn::ops::write_real(out, 5, o, kxn::ops::read_real(in, 4, i));
        });
    }
    return 0;
}

template <typename O, typename I>
int concat_batch_va_impl(O &out, const Tensor & /*axis*/, const I &in0, const Vector<I> &ins) {
    static_assert(O::element_size == I::element_size);
    constexpr std::uint64_t s = I::element_size;
    const std::uint64_t count = count4(dims4(in0));
    const std::uint32_t n = 1 + ins.count;
    std::uint64_t slice = 1;
    for (unsigned i = 1; i < 5; ++i)
        slice *= out.dim(i);
    // Every input holds in0's count and every slice fits in the output's storage.
    bool fits = out.dim(0) >= n && slice >= count;
    for (std::uint32_t k = 0; k < n && fits; ++k)
        fits = count4(dims4(data_input(in0, ins, k))) == count;
    if (!fits) {
        NN_LOG_ERROR("%s:890::ERROR:concat_batch inputs do not fit the output's slices\n", kFile);
        return kMismatch;
    }
    auto *dst = static_cast<unsigned char *>(out.storage);
    for (std::uint32_t k = 0; k < n; ++k)
        vmemcpy_h(dst + k * slice * s, data_input(in0, ins, k).storage, std::int32_t(count * s));
    return 0;
}

// --- dynamic shapes ---

template <typename L> int validate_inplace_concat(L &out, const Tensor &axis_t, const L &in0, const Vector<L> &ins) {
    const int axis = read_axis(axis_t);
    if (refuse_axis(axis, 4)) return 5;
    const auto a = unsigned(axis);
    std::array<std::uint64_t, 4> D{in0.dim(0), in0.dim(1), in0.dim(2), in0.dim(3)};
    int s = in0.dim(a) == 0 ? 2 : in0.dim(a) != in0.max_dim(a) ? 1 : 0;
    for (std::uint32_t k = 0; k < ins.count; ++k) {
        const L &in = ins[k];
        if (in.dim(a) == 0) {
            s = 2;
        } else if (s != 0) {
            NN_LOG_ERROR("%s:1481::ERROR:dynamic validate inplace concat invalid concat configuration\n", kFile);
            return 5;
        } else {
            s = in.dim(a) != in.max_dim(a) ? 1 : 0;
        }
    }
    for (unsigned i = 0; i < 4; ++i) {
        if (i == a) {
            for (std::uint32_t k = 0; k < ins.count; ++k)
                D[i] += ins[k].dim(i);
            continue;
        }
        for (std::uint32_t k = 0; k < ins.count; ++k)
            if (ins[k].dim(i) != D[i] && ins[k].get_dynamic_state() != DynamicStatus::Empty) {
                NN_LOG_ERROR("%s:1497::ERROR:dynamic validate inplace concat dimension mismatch\n", kFile);
                return 5;
            }
    }
    std::array<unsigned, 4> dims{};
    bool empty = false, partial = false;
    for (unsigned i = 0; i < 4; ++i) {
        // Dims past the output's max would be written past its storage.
        if (D[i] > out.max_dim(i)) {
            NN_LOG_ERROR("%s:1503::ERROR:dynamic validate inplace concat output too small\n", kFile);
            return 5;
        }
        dims[i] = static_cast<unsigned>(D[i]);
        empty = empty || D[i] == 0;
        partial = partial || D[i] < out.max_dim(i);
    }
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full);
    out.dynshape_ptr->set_dims(dims);
    return static_cast<int>(out.get_dynamic_state());
}

// The inputs already lie in the output's blocks. Inputs that meet inside a block are refused (7): the
// conversions that write an input clear the rest of every block they touch, which would wipe its
// neighbour's part.
template <typename L> int concat_inplace_impl_dyn(L &, const Tensor &axis_t, const L &in0, const Vector<L> &ins) {
    const int axis = read_axis(axis_t);
    const unsigned unit = axis == 3 ? 32u : axis == 1 ? 8u : axis == 2 ? unsigned(L::LayoutDef::BW) : 1u;
    for (std::uint32_t k = 0; k < ins.count; ++k) {
        const L &in = data_input(in0, ins, k);
        if (axis >= 0 && in.max_dim(unsigned(axis)) % unit != 0) {
            NN_LOG_ERROR("%s:1520::ERROR:concat in place: input %u ends inside a block\n", kFile, k);
            return kUnsupported;
        }
    }
    return 0;
}

int concat_inplace_alloc(kxn::OpGraph &graph, Tensor &out) {
    return kxn::ops::allocate_in_mode_1(graph, out);
}

int validate_sum_output_shape(Tensor &out, const Tensor &, const Tensor &, const Vector<Tensor> &) {
    return static_cast<int>(out.get_dynamic_state());
}

int sum_output_shape(Tensor &out, const Tensor &axis_t, const Tensor &in0, const Vector<Tensor> &ins) {
    const unsigned r = out.rank();
    if (r == 0) return 0;
    const int axis = read_axis(axis_t);
    // Shape tensors of at least [1, 1, 2, r], so that both rows exist.
    auto holds = [r](const Tensor &t) {
        return t.rank() == 4 && t.dim(0) >= 1 && t.dim(1) >= 1 && t.dim(2) >= 2 && t.dim(3) >= r;
    };
    bool ok = holds(in0);
    for (std::uint32_t k = 0; k < ins.count && ok; ++k)
        ok = holds(ins[k]);
    if (!ok || !holds(out)) {
        NN_LOG_ERROR("%s:1530::ERROR:shape tensors of sum_output_shape hold no rank-%u shape\n", kFile, r);
        return kxn::kDynStateRefused;
    }
    auto at = [](const Tensor &t, long row, long i) {
        const long c[4] = {0, 0, row, i};
        return kxn::ops::read_real(t, 4, c);
    };
    auto trunc_u = [](float v) {
        return v > 0.0f ? (v < 4294967296.0f ? float(std::uint32_t(v)) : 4294967295.0f) : 0.0f;
    };
    for (unsigned i = 0; i < r; ++i) {
        float c = trunc_u(at(in0, 0, long(i))), m = trunc_u(at(in0, 1, long(i)));
        for (std::uint32_t k = 0; k < ins.count; ++k) {
            if (int(i) == axis) {
                c = trunc_u(at(ins[k], 0, long(i)) + c);
                m = trunc_u(at(ins[k], 1, long(i)) + m);
            } else if (at(ins[k], 0, long(i)) != c) {
                NN_LOG_ERROR("%s:1535::ERROR:dims mismatch between inputs of sum_output_shape\n", kFile);
                return kxn::kDynStateRefused;
            }
        }
        const long oc[4] = {0, 0, 0, long(i)}, om[4] = {0, 0, 1, long(i)};
        kxn::ops::write_real(out, 4, oc, c);
        kxn::ops::write_real(out, 4, om, m);
    }
    return 0;
}

// --- operator classes ---

template <typename O, typename I> using ImplFn = int (*)(O &, const Tensor &, const I &, const Vector<I> &);

// The framework's variadic class over (output, axis tensor, in0, further inputs): the rest handed on as a
// Vector once the class has checked each of them to be an I, and the graph to an implementation that takes
// it (to spread over the workers).
template <auto Impl, typename O, typename I>
int over_rest(O &out, const Tensor &axis, const I &in0, kxn::vector_view<Tensor const *const> rest,
              kxn::OpGraph *graph) {
    const Vector<I> more{rest.data(), static_cast<std::uint32_t>(rest.size())};
    if constexpr (std::is_invocable_r_v<int, decltype(Impl), O &, const Tensor &, const I &, const Vector<I> &,
                                        kxn::OpGraph *>)
        return Impl(out, axis, in0, more, graph);
    else
        return Impl(out, axis, in0, more);
}
template <auto Impl, typename O, typename I>
using VariadicOp = kxn::VariadicOp<&over_rest<Impl, O, I>, O, I, Tensor, I>;
template <auto Impl, typename O, typename I, int (*Hook)(kxn::OpGraph &, Tensor &)>
using PlacementOpVariadic = kxn::ops::PlacementOp<VariadicOp<Impl, O, I>, Hook>;

template <auto Impl, auto Validate, typename O, typename I>
constexpr auto kDyn = &kxn::dyn_validation_general<Impl, Validate>::template wrapper_impl<O &, const Tensor &,
                                                                                          const I &, const Vector<I> &>;

using GenericOp = VariadicOp<&concat_va_impl, Tensor, Tensor>;
template <typename X> using FlatOp = VariadicOp<&concat_flat_on<LX<X>>, LX<X>, LX<X>>;
template <typename X> using CroutonOp = VariadicOp<&concat_va_crouton<X>, LX<X>, LX<X>>;
template <typename X> using RefOp = VariadicOp<&concat_va_reference<X>, LX<X>, LX<X>>;
template <typename X> using Flat5DOp = VariadicOp<&concat_va_impl_5D<LX<X>>, LX<X>, LX<X>>;
template <typename X> using SingleHOp = VariadicOp<&concat_crouton_single_h<LX<X>>, LX<X>, LX<X>>;
using WeightsOp =
    VariadicOp<&concat_va_weights<LX<T::pkWeightsF16_TCM>>, LX<T::pkWeightsF16_TCM>, LX<T::pkWeightsF16_TCM>>;
using StackRefOp = VariadicOp<&concat_batch_va_impl_reference, Tensor, Tensor>;
template <typename O, typename I> using StackOp = VariadicOp<&concat_batch_va_impl<LX<O>, LX<I>>, LX<O>, LX<I>>;
template <typename X, auto Impl>
using DynOp = VariadicOp<kDyn<Impl, &validate_inplace_concat<LX<X>>, LX<X>, LX<X>>, LX<X>, LX<X>>;
template <typename X>
using DynFreeOp =
    PlacementOpVariadic<kDyn<&concat_inplace_impl_dyn<LX<X>>, &validate_inplace_concat<LX<X>>, LX<X>, LX<X>>, LX<X>,
                        LX<X>, &concat_inplace_alloc>;
using SumShapeOp = VariadicOp<kDyn<&sum_output_shape, &validate_sum_output_shape, Tensor, Tensor>, Tensor, Tensor>;

constexpr const char *kConcat = "v::Concat";
constexpr const char *kDim = "v::ConcatDim";
constexpr const char *kDynName = "v::Concat_dyn";

// The single-row keys (their type codes chosen here; the fixture writers take them from this table):
// 8-bit cB/CB, 16-bit cH/CH/ce/Ce, 32-bit cs/Cs.
constexpr kxn::OpImplDef kConcatOps[] = {
    kxn::op_entry<GenericOp>(kConcat, "Concat@t*4"),
    kxn::op_entry<FlatOp<T::PlainFloat>>(kConcat, "Concat@ff.t.ff*2"),
    kxn::op_entry<FlatOp<T::PlainFloat>>(kConcat, "Concat@Ff.t.Ff*2"),
    kxn::op_entry<FlatOp<T::Int32>>(kConcat, "Concat@fi.t.fi*2"),
    kxn::op_entry<FlatOp<T::Int32>>(kConcat, "Concat@Fi.t.Fi*2"),
    kxn::op_entry<FlatOp<T::QuantInt32>>(kConcat, "Concat@fs.t.fs*2"),
    kxn::op_entry<FlatOp<T::QuantInt32>>(kConcat, "Concat@Fs.t.Fs*2"),
    kxn::op_entry<FlatOp<T::PlainFloat16>>(kConcat, "Concat@fe.t.fe*2"),
    kxn::op_entry<FlatOp<T::PlainFloat16>>(kConcat, "Concat@Fe.t.Fe*2"),
    kxn::op_entry<FlatOp<T::QuantUint16>>(kConcat, "Concat@fH.t.fH*2"),
    kxn::op_entry<FlatOp<T::QuantUint16>>(kConcat, "Concat@FH.t.FH*2"),
    kxn::op_entry<FlatOp<T::QuantInt16>>(kConcat, "Concat@fh.t.fh*2"),
    kxn::op_entry<FlatOp<T::QuantInt16>>(kConcat, "Concat@Fh.t.Fh*2"),
    kxn::op_entry<FlatOp<T::QuantUint8>>(kConcat, "Concat@fB.t.fB*2"),
    kxn::op_entry<FlatOp<T::QuantUint8>>(kConcat, "Concat@FB.t.FB*2"),
    kxn::op_entry<FlatOp<T::QuantInt8>>(kConcat, "Concat@fb.t.fb*2"),
    kxn::op_entry<FlatOp<T::QuantInt8>>(kConcat, "Concat@Fb.t.Fb*2"),
    kxn::op_entry<WeightsOp>(kConcat, "Concat@Xpe.t.Xpe*2"),
    kxn::op_entry<Flat5DOp<T::QuantUint8_5D>>(kConcat, "Concat@f5B.t.f5B*2"),
    kxn::op_entry<Flat5DOp<T::QuantUint8_5D>>(kConcat, "Concat@F5B.t.F5B*2"),
    kxn::op_entry<Flat5DOp<T::QuantUint16_5D>>(kConcat, "Concat@f5H.t.f5H*2"),
    kxn::op_entry<Flat5DOp<T::QuantUint16_5D>>(kConcat, "Concat@F5H.t.F5H*2"),
    kxn::op_entry<Flat5DOp<T::PlainFloat16_5D>>(kConcat, "Concat@f5e.t.f5e*2"),
    kxn::op_entry<Flat5DOp<T::PlainFloat16_5D>>(kConcat, "Concat@F5e.t.F5e*2"),
    kxn::op_entry<Flat5DOp<T::PlainFloat5D>>(kConcat, "Concat@f5f.t.f5f*2"),
    kxn::op_entry<Flat5DOp<T::PlainFloat5D>>(kConcat, "Concat@F5f.t.F5f*2"),
    kxn::op_entry<CroutonOp<T::QUint8Crouton>>(kConcat, "Concat@cB.t.cB*2"),
    kxn::op_entry<CroutonOp<T::QUint8Crouton>>(kConcat, "Concat@CB.t.CB*2"),
    kxn::op_entry<CroutonOp<T::QInt8Crouton>>(kConcat, "Concat@cb.t.cb*2"),
    kxn::op_entry<CroutonOp<T::QInt8Crouton>>(kConcat, "Concat@Cb.t.Cb*2"),
    kxn::op_entry<CroutonOp<T::QUint16Crouton>>(kConcat, "Concat@cH.t.cH*2"),
    kxn::op_entry<CroutonOp<T::QUint16Crouton>>(kConcat, "Concat@CH.t.CH*2"),
    kxn::op_entry<CroutonOp<T::F16Crouton>>(kConcat, "Concat@ce.t.ce*2"),
    kxn::op_entry<CroutonOp<T::F16Crouton>>(kConcat, "Concat@Ce.t.Ce*2"),
    kxn::op_entry<RefOp<T::Int32Crouton>>(kConcat, "Concat@ci.t.ci*2"),
    kxn::op_entry<RefOp<T::Int32Crouton>>(kConcat, "Concat@Ci.t.Ci*2"),
    kxn::op_entry<RefOp<T::Int64>>(kConcat, "Concat@fl.t.fl*2"),
    kxn::op_entry<RefOp<T::Int64>>(kConcat, "Concat@Fl.t.Fl*2"),
    kxn::op_entry<SingleHOp<T::QUint8Crouton>>(kConcat, "Concat_1h@cB.t.cB*2"),
    kxn::op_entry<SingleHOp<T::QUint8Crouton>>(kConcat, "Concat_1h@CB.t.CB*2"),
    kxn::op_entry<SingleHOp<T::QUint16Crouton>>(kConcat, "Concat_1h@cH.t.cH*2"),
    kxn::op_entry<SingleHOp<T::QUint16Crouton>>(kConcat, "Concat_1h@CH.t.CH*2"),
    kxn::op_entry<SingleHOp<T::F16Crouton>>(kConcat, "Concat_1h@ce.t.ce*2"),
    kxn::op_entry<SingleHOp<T::F16Crouton>>(kConcat, "Concat_1h@Ce.t.Ce*2"),
    kxn::op_entry<SingleHOp<T::QInt32Crouton>>(kConcat, "Concat_1h@cs.t.cs*2"),
    kxn::op_entry<SingleHOp<T::QInt32Crouton>>(kConcat, "Concat_1h@Cs.t.Cs*2"),
    kxn::op_entry<StackRefOp>(kDim, "ConcatDim@t*4"),
    kxn::op_entry<StackOp<T::QuantUint8_5D, T::QuantUint8>>(kDim, "ConcatDim@f5B.t.fB*2"),
    kxn::op_entry<StackOp<T::QuantUint8_5D, T::QuantUint8>>(kDim, "ConcatDim@F5B.t.FB*2"),
    kxn::op_entry<StackOp<T::QuantUint16_5D, T::QuantUint16>>(kDim, "ConcatDim@f5H.t.fH*2"),
    kxn::op_entry<StackOp<T::QuantUint16_5D, T::QuantUint16>>(kDim, "ConcatDim@F5H.t.FH*2"),
    kxn::op_entry<StackOp<T::PlainFloat16_5D, T::PlainFloat16>>(kDim, "ConcatDim@f5e.t.fe*2"),
    kxn::op_entry<StackOp<T::PlainFloat16_5D, T::PlainFloat16>>(kDim, "ConcatDim@F5e.t.Fe*2"),
    kxn::op_entry<DynOp<T::QUint8Crouton, &concat_va_crouton<T::QUint8Crouton>>>(kDynName, "Concat_dyn@cB.t.cB*2"),
    kxn::op_entry<DynOp<T::QUint8Crouton, &concat_va_crouton<T::QUint8Crouton>>>(kDynName, "Concat_dyn@CB.t.CB*2"),
    kxn::op_entry<DynOp<T::QUint16Crouton, &concat_va_crouton<T::QUint16Crouton>>>(kDynName, "Concat_dyn@cH.t.cH*2"),
    kxn::op_entry<DynOp<T::QUint16Crouton, &concat_va_crouton<T::QUint16Crouton>>>(kDynName, "Concat_dyn@CH.t.CH*2"),
    kxn::op_entry<DynOp<T::QuantUint8, &concat_va_flat<LX<T::QuantUint8>>>>(kDynName, "Concat_dyn@fB.t.fB*2"),
    kxn::op_entry<DynOp<T::QuantUint8, &concat_va_flat<LX<T::QuantUint8>>>>(kDynName, "Concat_dyn@FB.t.FB*2"),
    kxn::op_entry<DynOp<T::QuantUint16, &concat_va_flat<LX<T::QuantUint16>>>>(kDynName, "Concat_dyn@fH.t.fH*2"),
    kxn::op_entry<DynOp<T::QuantUint16, &concat_va_flat<LX<T::QuantUint16>>>>(kDynName, "Concat_dyn@FH.t.FH*2"),
    kxn::op_entry<DynOp<T::PlainFloat, &concat_va_flat<LX<T::PlainFloat>>>>(kDynName, "Concat_dyn@ff.t.ff*2"),
    kxn::op_entry<DynOp<T::PlainFloat, &concat_va_flat<LX<T::PlainFloat>>>>(kDynName, "Concat_dyn@Ff.t.Ff*2"),
    kxn::op_entry<DynFreeOp<T::QUint8Crouton_TCM>>(kDynName, "Concat_dyn_free@CB.t.CB*2"),
    kxn::op_entry<DynFreeOp<T::QUint16Crouton_TCM>>(kDynName, "Concat_dyn_free@CH.t.CH*2"),
    kxn::op_entry<SumShapeOp>("v::sum_output_shape_dyn", "sum_output_shape_dyn@t*4"),
};
static_assert(std::size(kConcatOps) == 53 + 13);

} // namespace

KXN_OP_FILE("concat/concat", kConcatOps)
