// Transposed 2-D convolution: the 180-degree turn of a filter in its height-width plane that prepares it, and
// the scalar reference transposed convolution of valid geometry, each output position gathering the input
// positions whose strided footprint covers it: by the element walk through the interfaces, or over flat
// operands of floats or 8-bit codes by the typed path, output row by output row.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

#include "convtaps/convtaps.h"
#include "element_access.h"
#include "held_constants.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"
#include "prep_spread.h"
#include "quant/fma_quantize.h"
#include "vmem/vmem.h"
#include "volume_common.h"

namespace {

using namespace kxn::conv::volume;
using kxn::ops::Coords;
using kxn::ops::read_real;
using kxn::ops::write_real;
template <typename T> using CT = ConcreteTensor<T>;

constexpr const char *kFile = "transpose_conv2d";

int refused(const char *what) {
    return refused_operands(kFile, 60, what);
}

// Input row k = h·W + w of I·O elements goes to output row H·W − 1 − k, each by the vector 2-D copy.
template <typename T, typename E> int rotate_filter_180_flat(T &out, const T &in) {
    const std::uint64_t hw = std::uint64_t(in.dim(0)) * in.dim(1);
    if (hw < 1) return 0;
    const std::uint64_t row = std::uint64_t(in.dim(2)) * in.dim(3) * sizeof(E);
    if (out.valid_storage_elements() < in.valid_storage_elements() || row > INT32_MAX) return refused("RotateHW180");
    if (row == 0) return 0;
    const auto *src = static_cast<const char *>(const_cast<T &>(in).raw_data());
    auto *dst = static_cast<char *>(out.raw_data());
    for (std::uint64_t k = 0; k < hw; ++k)
        vmemcpy_2d_general_asm(static_cast<std::int32_t>(row), 1, dst + (hw - 1 - k) * row,
                               static_cast<std::int32_t>(row), src + k * row, static_cast<std::int32_t>(row));
    return 0;
}

int rotate_filter_180(Tensor &out, const Tensor &in) {
    const long h_n = dim_or_1(in, 0), w_n = dim_or_1(in, 1), i_n = dim_or_1(in, 2), o_n = dim_or_1(in, 3);
    if (h_n <= 0 || w_n <= 0 || i_n <= 0 || o_n <= 0) return 0;
    if (!reaches(out, {h_n - 1, w_n - 1, i_n - 1, o_n - 1}) || !reaches(in, {h_n - 1, w_n - 1, i_n - 1, o_n - 1}))
        return refused("RotateHW180");
    for (long h = 0; h < h_n; ++h)
        for (long w = 0; w < w_n; ++w)
            for (long i = 0; i < i_n; ++i)
                for (long o = 0; o < o_n; ++o) {
                    const Coords from{h, w, i, o}, to{h_n - 1 - h, w_n - 1 - w, i, o};
                    write_real(out, 4, to.data(), read_real(in, 4, from.data()));
                }
    return 0;
}

// The input position that tap t of output position o gathers along an axis of stride s: (o − t) / s when o − t
// is a non-negative multiple of s, none (−1) otherwise.
long gathered(long o, long t, long s) {
    const long n = o - t;
    return n >= 0 && n % s == 0 ? n / s : -1;
}

// A flat operand of single-precision floats or of 8-bit codes, in either memory: its floats or its codes (with
// their quantization) in place, both null for any other tensor.
struct FlatOperand {
    const float *floats = nullptr;
    std::uint8_t *codes = nullptr;
    kxn::QParms q{};
    bool flat() const { return floats != nullptr || codes != nullptr; }
};
template <typename C> bool flat_codes_of(const Tensor &t, FlatOperand &f) {
    const auto *c = kxn::tensor_cast<const ConcreteTensor<C>>(&t);
    if (c == nullptr) return false;
    const kxn::ops::Coords origin{};
    f.codes = const_cast<std::uint8_t *>(c->element_ptr(ConcreteTensor<C>::Rank, origin.data()));
    f.q = c->interface_typed()->parms;
    return true;
}
FlatOperand flat_operand(const Tensor &t) {
    FlatOperand f;
    f.floats = flat_elements<Tdefs::PlainFloat>(t);
    if (f.floats == nullptr) f.floats = flat_elements<Tdefs::PlainFloat_TCM>(t);
    if (f.floats == nullptr && !flat_codes_of<Tdefs::QuantUint8>(t, f)) flat_codes_of<Tdefs::QuantUint8_TCM>(t, f);
    return f;
}

// What one execution computes, in the operands' dims.
struct Transposed2d {
    long b_n, hi, wi, ci, ho, wo, co, kh, kw, sh, sw;
    bool taps; // whether any tap reads anything
};

// Output time of one output row on one thread, for the spread over the workers: about 8 multiply-adds per
// nanosecond, the gathered taps being some ceil(KH / SH) x ceil(KW / SW) of the filter's.
std::size_t row_nanos(const Transposed2d &g) {
    const std::size_t taps = std::size_t((g.kh + g.sh - 1) / g.sh) * std::size_t((g.kw + g.sw - 1) / g.sw);
    return (std::size_t(g.wo) * std::size_t(g.co) * (g.taps ? taps * std::size_t(g.ci) : 1)) / 8 + 1;
}

// The floats of a filter of codes, [KH][KW][CI][CO] without the filter's own padding of its last two dims, kept
// with the operator: made once while the filter is a graph constant (at compile, again after a patch has
// rewritten the constants or its quantization changed), at every execution otherwise.
struct FilterFloats {
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::vector<float> floats;
    const std::uint8_t *source = nullptr;
    long kh = 0, kw = 0, ci = 0, co = 0, w_in = 0, w_out = 0;
    kxn::QParms q{};
    std::uint64_t generation = kNone; // the constants generation they were made at, kNone when not kept

    bool holds(const FlatOperand &w, const Transposed2d &g, long in_n, long out_n, std::uint64_t gen) const {
        return gen != kNone && generation == gen && source == w.codes && kh == g.kh && kw == g.kw && ci == g.ci &&
               co == g.co && w_in == in_n && w_out == out_n && kxn::qparms_equal(q, w.q);
    }
    void make(const FlatOperand &w, const Transposed2d &g, long in_n, long out_n, std::uint64_t gen) {
        floats.resize(std::size_t(g.kh) * std::size_t(g.kw) * std::size_t(g.ci) * std::size_t(g.co));
        const std::size_t rows = std::size_t(g.kh) * std::size_t(g.kw) * std::size_t(g.ci);
        if (in_n == g.ci && out_n == g.co)
            kxn::convtaps_codes_f32(floats.data(), w.codes, rows * std::size_t(g.co), w.q.offset, w.q.scale);
        else
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t tap = r / std::size_t(g.ci), c = r % std::size_t(g.ci);
                kxn::convtaps_codes_f32(floats.data() + r * std::size_t(g.co),
                                        w.codes + (tap * std::size_t(in_n) + c) * std::size_t(out_n), std::size_t(g.co),
                                        w.q.offset, w.q.scale);
            }
        source = w.codes;
        kh = g.kh, kw = g.kw, ci = g.ci, co = g.co, w_in = in_n, w_out = out_n;
        q = w.q;
        generation = gen;
    }
};

// What an operator keeps from one execution to the next: its filter's floats and its channel operands' values,
// so that an execution allocates nothing once the first has sized them.
struct Kept {
    std::mutex mutex;
    FilterFloats filter;
    std::vector<float> bias, mult;
};

// The constants generation at which the filter's floats may be kept, FilterFloats::kNone when its codes are not
// a graph constant in the graph's own constant memory.
std::uint64_t filter_generation(kxn::OpGraph *graph, const Tensor &filter, const FlatOperand &w) {
    if (graph == nullptr || graph->prepare_only || !graph->is_constant(&filter)) return FilterFloats::kNone;
    if (!kxn::ops::in_held_constant_memory(*graph, w.codes, filter.valid_storage_elements()))
        return FilterFloats::kNone;
    return graph->constants_generation.load(std::memory_order_acquire);
}

// Numbers every execution of the typed path of codes, so that a worker's input rows are never taken for another
// execution's.
std::atomic<std::uint64_t> g_executions{0};

// An execution of the typed path: the operands as the rows read them.
struct Plan {
    Transposed2d g;
    float *z;        // the float output, or null
    FlatOperand out; // the output of codes (when z is null)
    FlatOperand x;   // the input
    const float *w;  // the filter's floats, tap (ky, kx) at w + (ky KW + kx) w_tap, channel c's row ldw apart
    std::size_t w_tap, ldw;
    const float *bias, *mult;
    std::uint64_t execution; // for an input of codes
    std::size_t ring_rows;   // input rows an output row gathers at most
};

// One thread's working rows, kept from one execution to the next: the taps of a run, an output row of floats
// for an output of codes, and for an input of codes the floats of the input rows its output rows gather, in a
// ring of slots by input row (the rows one output row gathers are consecutive, so never share a slot).
struct RowScratch {
    struct Slot {
        std::uint64_t execution = 0;
        long b = -1, iy = -1;
    };
    std::vector<long> ky_taps;
    std::vector<const float *> in_at, w_at, rows_at;
    std::vector<float> row_floats, ring;
    std::vector<Slot> slots;

    // The floats of input row iy of image b.
    const float *input_row(const Plan &p, long b, long iy) {
        const std::size_t n = std::size_t(p.g.wi) * std::size_t(p.g.ci);
        if (p.x.floats != nullptr) return p.x.floats + (std::size_t(b) * std::size_t(p.g.hi) + std::size_t(iy)) * n;
        if (ring.size() < p.ring_rows * n || slots.size() < p.ring_rows) {
            ring.resize(p.ring_rows * n);
            slots.assign(p.ring_rows, Slot{});
        }
        const std::size_t k = std::size_t(iy) % p.ring_rows;
        float *row = ring.data() + k * n;
        Slot &s = slots[k];
        if (s.execution != p.execution || s.b != b || s.iy != iy) {
            kxn::convtaps_codes_f32(row, p.x.codes + (std::size_t(b) * std::size_t(p.g.hi) + std::size_t(iy)) * n, n,
                                    p.x.q.offset, p.x.q.scale);
            s = {p.execution, b, iy};
        }
        return row;
    }
};

// Output row `row` (image row / HO, row row % HO): its pixels in runs of one stride phase that gather the same
// taps, each run one kernel call whose chains are the general walk's, bit for bit. The floats go to the float
// output or, for an output of codes, through a row of floats into its codes, quantized as writing each element
// would.
void output_row(const Plan &p, std::uint32_t row, RowScratch &s) {
    const Transposed2d &g = p.g;
    const long b = row / g.ho, oy = row % g.ho;
    s.ky_taps.clear();
    s.rows_at.clear();
    for (long ky = 0; g.taps && ky < g.kh; ++ky) {
        const long iy = gathered(oy, ky, g.sh);
        if (iy >= 0 && iy < g.hi) {
            s.ky_taps.push_back(ky);
            s.rows_at.push_back(s.input_row(p, b, iy));
        }
    }
    const std::size_t row_n = std::size_t(g.wo) * std::size_t(g.co);
    if (p.z == nullptr && s.row_floats.size() < row_n) s.row_floats.resize(row_n);
    float *zrow = p.z != nullptr ? p.z + row * row_n : s.row_floats.data();
    for (long phase = 0; phase < g.sw && phase < g.wo; ++phase) {
        // Pixel m of the phase is output column phase + m SW; its taps are kx = phase + j SW for j in [lo, hi]:
        // those of the filter (j < j_n) whose input column m - j lies inside the input. Both ends grow with m, so
        // a run is the pixels over which neither moves.
        const long j_n = phase < g.kw ? (g.kw - 1 - phase) / g.sw + 1 : 0;
        const long m_n = (g.wo - 1 - phase) / g.sw + 1;
        const auto span = [&](long m, long &lo, long &hi) {
            lo = std::max(0L, m - (g.wi - 1));
            hi = std::min(j_n - 1, m);
            if (s.ky_taps.empty() || lo > hi) lo = 0, hi = -1;
        };
        for (long m = 0; m < m_n;) {
            long lo, hi, n = 1;
            span(m, lo, hi);
            for (long l2, h2; m + n < m_n; ++n) {
                span(m + n, l2, h2);
                if (l2 != lo || h2 != hi) break;
            }
            s.in_at.clear();
            s.w_at.clear();
            for (std::size_t t = 0; t < s.ky_taps.size() && lo <= hi; ++t)
                for (long j = lo; j <= hi; ++j) {
                    const long kx = phase + j * g.sw;
                    s.in_at.push_back(s.rows_at[t] + (m - j) * g.ci);
                    s.w_at.push_back(p.w + std::size_t(s.ky_taps[t] * g.kw + kx) * p.w_tap);
                }
            kxn::convtaps_f32(zrow + (phase + m * g.sw) * g.co, std::size_t(g.sw * g.co), s.in_at.data(),
                              std::size_t(g.ci), s.w_at.data(), p.ldw, s.in_at.size(), std::size_t(g.ci), p.bias,
                              p.mult, std::size_t(g.co), std::size_t(n));
            m += n;
        }
    }
    if (p.z == nullptr)
        kxn::quantize_f32_to_u8(p.out.codes + row * row_n, zrow, row_n, p.out.q.scale_recip, p.out.q.offset);
}

// The typed path of flat operands: output rows are independent, and in a graph whose environment has vector
// workers they are dealt over them one by one, a worker whose rows are done taking rows from the others'.
void transpose_conv2d_flat(const Plan &p, kxn::OpGraph *graph) {
    const auto units = static_cast<std::uint32_t>(p.g.b_n * p.g.ho);
    kxn::ops::spread_work_by_unit(graph, 0, units, row_nanos(p.g), [&p](std::uint32_t first, std::uint32_t end) {
        thread_local RowScratch scratch;
        for (std::uint32_t row = first; row < end; ++row)
            output_row(p, row, scratch);
    });
}

// The real values of elements (0, 0, 0, c) of t for c < n, which the caller has found inside t: a flat float
// operand's first n elements as they are, any other's through its interface.
void channel_reals(const Tensor &t, long n, std::vector<float> &v) {
    const FlatOperand f = flat_operand(t);
    if (f.floats == nullptr) return channel_values(t, n, v);
    v.assign(f.floats, f.floats + n);
}

// The typed path when every operand is flat (input, filter and output of floats or 8-bit codes); false, having
// done nothing, otherwise. Codes are read as the floats the walk reads, a filter's once while it is a graph
// constant.
bool transpose_conv2d_typed(Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias,
                            const Tensor &multiplier, const Transposed2d &g, Kept &kept, kxn::OpGraph *graph) {
    Plan p{};
    p.g = g;
    p.x = flat_operand(in);
    const FlatOperand w = flat_operand(filter);
    const FlatOperand z = flat_operand(out);
    if (!p.x.flat() || !w.flat() || !z.flat()) return false;
    p.z = const_cast<float *>(z.floats);
    p.out = z;
    const std::lock_guard<std::mutex> hold(kept.mutex);
    channel_reals(bias, g.co, kept.bias);
    channel_reals(multiplier, g.co, kept.mult);
    p.bias = kept.bias.data();
    p.mult = kept.mult.data();
    const long w_in = dim_or_1(filter, 2), w_out = dim_or_1(filter, 3);
    if (w.floats != nullptr || !g.taps) {
        p.w = w.floats;
        p.w_tap = std::size_t(w_in) * std::size_t(w_out);
        p.ldw = std::size_t(w_out);
    } else {
        const std::uint64_t gen = filter_generation(graph, filter, w);
        if (!kept.filter.holds(w, g, w_in, w_out, gen)) kept.filter.make(w, g, w_in, w_out, gen);
        p.w = kept.filter.floats.data();
        p.w_tap = std::size_t(g.ci) * std::size_t(g.co);
        p.ldw = std::size_t(g.co);
    }
    p.ring_rows = std::size_t(std::min(g.hi, (g.kh + g.sh - 1) / g.sh));
    if (p.ring_rows == 0) p.ring_rows = 1;
    if (p.x.codes != nullptr) p.execution = g_executions.fetch_add(1, std::memory_order_relaxed) + 1;
    transpose_conv2d_flat(p, graph);
    return true;
}

// What an execution over these operands computes, read from their dims.
Transposed2d extents_of(const Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &stride) {
    Transposed2d g{};
    g.b_n = dim_or_1(in, 0), g.hi = dim_or_1(in, 1), g.wi = dim_or_1(in, 2), g.ci = dim_or_1(in, 3);
    g.ho = dim_or_1(out, 1), g.wo = dim_or_1(out, 2), g.co = dim_or_1(out, 3);
    g.kh = dim_or_1(filter, 0), g.kw = dim_or_1(filter, 1);
    g.sh = dim_or_1(stride, 1), g.sw = dim_or_1(stride, 2);
    g.taps = g.kh > 0 && g.kw > 0 && g.ci > 0 && g.hi > 0 && g.wi > 0;
    return g;
}

// Whether the filter holds every tap and channel an execution of g reads.
bool filter_reaches(const Tensor &filter, const Transposed2d &g) {
    return !g.taps || reaches(filter, {g.kh - 1, g.kw - 1, g.ci - 1, g.co - 1});
}

template <typename TO, typename TI>
int transpose_conv2d_ref_impl(TO &out, const TI &in, const TI &filter, const TI &bias, const TI &stride,
                              const TI &multiplier, Kept &kept, kxn::OpGraph *graph) {
    NN_LOG(1,
           "%s:84:WARNING:TransposeConv2d_valid using reference code! in(h x w x d)=%zdx%zdx%zd filt(h x w)=%zdx%zd "
           "stride(h x w)=%zdx%zd, (%s)\n",
           kFile, dim_or_1(in, 1), dim_or_1(in, 2), dim_or_1(in, 3), dim_or_1(filter, 0), dim_or_1(filter, 1),
           dim_or_1(stride, 1), dim_or_1(stride, 2), __PRETTY_FUNCTION__);
    const Transposed2d g = extents_of(out, in, filter, stride);
    if (g.b_n == 0) return 0;
    if (g.sh <= 0 || g.sw <= 0) {
        NN_LOG_ERROR("%s:86::ERROR:TransposeConv2d: expected positive strides, got %ldx%ld\n", kFile, g.sh, g.sw);
        return kRefused;
    }
    if (g.ho <= 0 || g.wo <= 0 || g.co <= 0) return 0;
    if (!reaches(out, {g.b_n - 1, g.ho - 1, g.wo - 1, g.co - 1}) || !reaches(bias, {0, 0, 0, g.co - 1}) ||
        !reaches(multiplier, {0, 0, 0, g.co - 1}) || !filter_reaches(filter, g))
        return refused("TransposeConv2D");
    // Flat operands of floats or 8-bit codes take the typed path: codes become the floats the walk reads, and an
    // output of codes is quantized from the float results as writing each element would.
    if (transpose_conv2d_typed(out, in, filter, bias, multiplier, g, kept, graph)) return 0;
    const long k[3] = {1, g.kh, g.kw}, in_ext[3] = {1, g.hi, g.wi};
    for (long b = 0; b < g.b_n; ++b)
        for (long oy = 0; oy < g.ho; ++oy)
            for (long ox = 0; ox < g.wo; ++ox)
                for (long oc = 0; oc < g.co; ++oc) {
                    const Coords ch{0, 0, 0, oc};
                    const long o[3] = {0, oy, ox}, s[3] = {1, g.sh, g.sw};
                    const float acc = accumulate_taps(
                        k, in_ext, g.ci, read_real(bias, 4, ch.data()),
                        [&](int a, long t) { return a == 0 ? 0 : gathered(o[a], t, s[a]); },
                        [&](long, long iy, long ix, long c) {
                            const Coords at{b, iy, ix, c};
                            return read_real(in, 4, at.data());
                        },
                        [&](long, long ky, long kx, long c) {
                            const Coords at{ky, kx, c, oc};
                            return read_real(filter, 4, at.data());
                        });
                    const Coords at{b, oy, ox, oc};
                    write_real(out, 4, at.data(), acc * read_real(multiplier, 4, ch.data()));
                }
    return 0;
}

// The transposed convolution's operator: the implementation over the restored tensors, with the graph it runs
// in handed on for the spread of its typed path. A filter of codes that is a graph constant is turned into
// floats at compile, and kept for the executions after.
class TransposeConv2dOp final : public kxn::TypicalOpIoBase<1, 5> {
public:
    explicit TransposeConv2dOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, 5>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        Tensor *out = outputs[0].get();
        for (const Tensor *t : inputs)
            if (t == nullptr) return kxn::ops::kUnsupported;
        if (out == nullptr) return kxn::ops::kUnsupported;
        return transpose_conv2d_ref_impl<Tensor, Tensor>(*out, *inputs[0], *inputs[1], *inputs[2], *inputs[3],
                                                         *inputs[4], kept_, graph);
    }
    ExecType compile(kxn::OpGraph &graph) const override {
        keep_filter(graph);
        return kxn::TypicalOpIoBase<1, 5>::compile(graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    // Turns a constant filter of codes into the floats its executions read, when the operands take the typed
    // path; quietly nothing otherwise (the execution says what is wrong).
    void keep_filter(kxn::OpGraph &graph) const {
        const Tensor *out = outputs[0].get();
        for (const Tensor *t : inputs)
            if (t == nullptr) return;
        if (out == nullptr) return;
        if (!flat_operand(*out).flat() || !flat_operand(*inputs[0]).flat()) return;
        const FlatOperand w = flat_operand(*inputs[1]);
        if (w.codes == nullptr) return;
        const Transposed2d g = extents_of(*out, *inputs[0], *inputs[1], *inputs[3]);
        if (g.b_n == 0 || g.sh <= 0 || g.sw <= 0 || g.ho <= 0 || g.wo <= 0 || g.co <= 0 || !g.taps) return;
        if (!filter_reaches(*inputs[1], g)) return;
        const std::uint64_t gen = filter_generation(&graph, *inputs[1], w);
        if (gen == FilterFloats::kNone) return;
        const long w_in = dim_or_1(*inputs[1], 2), w_out = dim_or_1(*inputs[1], 3);
        const std::lock_guard<std::mutex> hold(kept_.mutex);
        if (!kept_.filter.holds(w, g, w_in, w_out, gen)) kept_.filter.make(w, g, w_in, w_out, gen);
    }

    mutable Kept kept_;
};

using namespace Tdefs;
using kxn::ops::ImplOp;

template <typename T, typename E> using FlatRotate = ImplOp<&rotate_filter_180_flat<CT<T>, E>, CT<T>, CT<T>>;

// The TCM rows take the TCM classes, whose restored tensors are of those classes.
constexpr kxn::OpImplDef kTransposeConv2dOps[] = {
    kxn::op_entry<FlatRotate<PlainFloat, float>>("v::RotateHW180", "RotateHW180@ff*2"),
    kxn::op_entry<FlatRotate<PlainFloat_TCM, float>>("v::RotateHW180", "RotateHW180@Ff*2"),
    kxn::op_entry<FlatRotate<PlainFloat16, Float16>>("v::RotateHW180", "RotateHW180@fe*2"),
    kxn::op_entry<FlatRotate<PlainFloat16_TCM, Float16>>("v::RotateHW180", "RotateHW180@Fe*2"),
    kxn::op_entry<ImplOp<&rotate_filter_180, Tensor, Tensor>>("v::RotateHW180", "RotateHW180@t*2"),
    kxn::op_entry<TransposeConv2dOp>("v::TransposeConv2D", "TransposeConv2D@t*6"),
};
static_assert(std::size(kTransposeConv2dOps) == 6);

} // namespace

KXN_OP_FILE("conv/transpose_conv2d", kTransposeConv2dOps)
