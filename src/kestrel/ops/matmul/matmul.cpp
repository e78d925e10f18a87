// The reference matrix products: A times the transpose of B (with or without a bias vector) and the batched
// A times B, element by element in single precision with fused multiply-adds in depth order; over any
// tensor through the element interfaces, over flat float and fp16 buffers, and one quantized instance that
// sums exact integer products. The flat float instances hand their planes to the blocked kernels, which keep
// every output's chain in depth order (the same results as the element loops the other instances run). Where
// B is a graph constant, a compiled flat float product packs B's panels once and its executions read them;
// over a B the caller binds, the kernels read B in place. Either way the columns are spread over the
// environment's vector workers.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "element_access.h"
#include "held_constants.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"
#include "matmul/matmul.h"
#include "matmul_ops.h"
#include "prep_spread.h"

namespace {

constexpr const char *kFile = "matmul";
constexpr int kFailed = 2;

using Dims4 = std::array<std::size_t, 4>;
using kxn::ops::Coords;

// A tensor as rank 4: its dims followed by 1s, only the first four of a longer list.
Dims4 view4(const Tensor &t) {
    Dims4 d{1, 1, 1, 1};
    const unsigned r = std::min(t.rank(), 4u);
    for (unsigned i = 0; i < r; ++i)
        d[i] = t.dim(i);
    return d;
}

std::size_t product(const Dims4 &d) {
    return d[0] * d[1] * d[2] * d[3];
}

std::ptrdiff_t z(std::size_t v) {
    return static_cast<std::ptrdiff_t>(v);
}

template <typename T> constexpr bool kAny = std::is_same_v<T, Tensor>;
template <typename T> constexpr bool kHalf = !kAny<T> && std::is_same_v<typename T::element_type, Float16>;
template <typename T> constexpr bool flat_float() {
    if constexpr (kAny<T>)
        return false;
    else
        return std::is_same_v<typename T::element_type, float>;
}
template <typename T> constexpr bool kFloat = flat_float<T>();

template <typename T> const float *floats(const T &t) {
    return static_cast<const float *>(const_cast<T &>(t).raw_data());
}
template <typename T> float *floats(T &t) {
    return static_cast<float *>(t.raw_data());
}

// Element (i0, i1, i2, i3) of the 4-D view as a real value, and the output's element at flat position p of
// its view (row-major), for the instances over any tensor, flat float and flat fp16 buffers.
template <typename T>
float at(const T &t, const Dims4 &d, std::size_t i0, std::size_t i1, std::size_t i2, std::size_t i3) {
    if constexpr (kAny<T>) {
        const Coords c{long(i0), long(i1), long(i2), long(i3)};
        return kxn::ops::read_real(t, t.rank(), c.data());
    } else {
        const auto *p = static_cast<const typename T::element_type *>(const_cast<T &>(t).raw_data());
        return static_cast<float>(p[((i0 * d[1] + i1) * d[2] + i2) * d[3] + i3]);
    }
}
template <typename T> void put(T &t, const Dims4 &d, std::size_t pos, float v) {
    if constexpr (kAny<T>) {
        const std::size_t c3 = pos % d[3], c2 = pos / d[3] % d[2], c1 = pos / d[3] / d[2] % d[1],
                          c0 = pos / d[3] / d[2] / d[1];
        const Coords c{long(c0), long(c1), long(c2), long(c3)};
        kxn::ops::write_real(t, t.rank(), c.data(), v);
    } else {
        auto *p = static_cast<typename T::element_type *>(t.raw_data());
        if constexpr (kHalf<T>)
            p[pos] = kxn::float_to_fp16_sat(v); // beyond the half range: the infinity of its sign
        else
            p[pos] = v;
    }
}

void log_dims(const char *fmt, const Dims4 &a, const Dims4 &b, const Dims4 &o) {
    NN_LOG(11, fmt, kFile, z(a[0]), z(a[1]), z(a[2]), z(a[3]), z(b[0]), z(b[1]), z(b[2]), z(b[3]), z(o[0]), z(o[1]),
           z(o[2]), z(o[3]));
}

// The rows x n outputs fit the output's view, and B's plane holds n rows: what the products write and
// read beyond the shapes they test.
bool operands_hold(const Dims4 &b, const Dims4 &o, std::size_t rows, std::size_t n) {
    if (rows == 0 || n == 0) return true;
    if (b[2] >= n && product(o) >= rows * n) return true;
    NN_LOG_ERROR("%s:58::ERROR:matmul operands too small for %zu rows of %zu columns\n", kFile, rows, n);
    return false;
}

template <typename T> const char *bias_signature() {
    if constexpr (kAny<T>)
        return "int matmul_bias_impl(Tensor &, const Tensor &, const Tensor &, const Tensor &)";
    else if constexpr (kHalf<T>)
        return "int matmul_bias_impl(PlainFloat16 &, const PlainFloat16 &, const PlainFloat16 &, const PlainFloat16 &)";
    else
        return "int matmul_bias_impl(PlainFloat &, const PlainFloat &, const PlainFloat &, const PlainFloat &)";
}

// The shape test of the products with a bias: 0, or the failure status after its message.
int bias_shapes(const Dims4 &a, const Dims4 &b, const Dims4 &bias, const Dims4 &o) {
    NN_LOG(11,
           "%s:90:matmul execute... a_dims=%zdx%zdx%zdx%zd b_dims=%zdx%zdx%zdx%zd bias_dims=%zdx%zdx%zdx%zd "
           "out_dims=%zdx%zdx%zdx%zd\n",
           kFile, z(a[0]), z(a[1]), z(a[2]), z(a[3]), z(b[0]), z(b[1]), z(b[2]), z(b[3]), z(bias[0]), z(bias[1]),
           z(bias[2]), z(bias[3]), z(o[0]), z(o[1]), z(o[2]), z(o[3]));
    if (a[0] != b[0] || a[3] != b[3]) {
        NN_LOG_ERROR("%s:92::ERROR:invalid matrix shapes\n", kFile);
        return kFailed;
    }
    if (bias[0] != 1 || bias[1] != 1 || bias[2] != 1 || bias[3] != o[3]) {
        NN_LOG_ERROR("%s:96::ERROR:invalid bias dimension %zux%zux%zux%zu\n", kFile, bias[0], bias[1], bias[2],
                     bias[3]);
        return kFailed;
    }
    return 0;
}

// B's planes as panels (kxn::matmul_f32_panels), packed from a graph constant: plane p's panels at
// plane(p), for depth k and the first n columns, as B's dims were when they were packed.
struct PackedB {
    struct Free {
        void operator()(float *p) const { ::operator delete (p, std::align_val_t{64}); }
    };
    std::unique_ptr<float, Free> floats;
    Dims4 dims{};
    const float *source = nullptr;
    std::size_t planes = 0, n = 0, k = 0, plane_floats = 0;

    const float *plane(std::size_t p) const { return floats.get() + p * plane_floats; }
    // The packed planes serve a product of depth k over n columns that reads planes [0, planes).
    bool serves(std::size_t k_now, std::size_t n_now, std::size_t planes_now) const {
        return floats != nullptr && k_now == k && n_now <= n && planes_now <= planes;
    }
};

// Multiply-adds one thread does per nanosecond on these products, as measured on this host (about 13 where
// one row reads B from the last-level cache, 40 over many rows): what a share must carry to be worth its
// hand-off is counted in them.
constexpr std::size_t kMacsPerNano = 16;

// count products, each of rows x n over depth k, with their columns dealt over the environment's vector workers:
// a share takes a run of 16-column units of one or more products, and cols(j, c0, c1) computes columns
// [c0, c1) of product j. Every output is computed as one thread computes it.
template <typename Cols>
void column_products(kxn::OpGraph *graph, std::size_t count, std::size_t rows, std::size_t n, std::size_t k,
                     const Cols &cols) {
    const std::size_t per = (n + kxn::kMatmulF32Panel - 1) / kxn::kMatmulF32Panel, units = per * count;
    if (rows == 0 || units == 0) return;
    const std::size_t unit_nanos = std::max<std::size_t>(1, rows * std::max<std::size_t>(k, 1) * 16 / kMacsPerNano);
    kxn::ops::spread_work(graph, 0, static_cast<std::uint32_t>(units), unit_nanos,
                          [&](std::uint32_t first, std::uint32_t end) {
                              for (std::size_t u = first; u < end;) {
                                  const std::size_t j = u / per, p0 = u % per, p1 = std::min(per, p0 + (end - u));
                                  cols(j, p0 * kxn::kMatmulF32Panel, std::min(n, p1 * kxn::kMatmulF32Panel));
                                  u += p1 - p0;
                              }
                          });
}

// One plane's product: rows of a (stride lda) into out (stride ldo), against B's panels or B in place.
struct PanelJob {
    float *out;
    const float *a;
    const float *panels;
};

// The products of jobs job(0) .. job(count - 1) over their panels, dealt by columns (column_products).
template <typename Job>
void panel_products(kxn::OpGraph *graph, std::size_t count, const Job &job, std::size_t ldo, std::size_t lda,
                    const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    column_products(graph, count, rows, n, k, [&](std::size_t j, std::size_t c0, std::size_t c1) {
        const PanelJob pj = job(j);
        kxn::matmul_f32_panels(pj.out + c0, ldo, pj.a, lda, pj.panels + c0 * k, init != nullptr ? init + c0 : nullptr,
                               rows, c1 - c0, k);
    });
}

// The same over B in place: job(j).panels is product j's B, read as A times its transpose (nt, one row of k per
// column, stride ldb) or as A times B (k rows of n, stride ldb).
template <typename Job>
void in_place_products(kxn::OpGraph *graph, bool nt, std::size_t count, const Job &job, std::size_t ldo,
                       std::size_t lda, std::size_t ldb, const float *init, std::size_t rows, std::size_t n,
                       std::size_t k) {
    column_products(graph, count, rows, n, k, [&](std::size_t j, std::size_t c0, std::size_t c1) {
        const PanelJob pj = job(j);
        const float *start = init != nullptr ? init + c0 : nullptr;
        if (nt)
            kxn::matmul_f32_nt(pj.out + c0, ldo, pj.a, lda, pj.panels + c0 * ldb, ldb, start, rows, c1 - c0, k);
        else
            kxn::matmul_f32_nn(pj.out + c0, ldo, pj.a, lda, pj.panels + c0, ldb, start, rows, c1 - c0, k);
    });
}

} // namespace

template <typename T> int matmul_run(T &out, const T &A, const T &B, const PackedB *packed, kxn::OpGraph *graph) {
    const Dims4 a = view4(A), b = view4(B), o = view4(out);
    log_dims("%s:53:matmul execute... a_dims=%zdx%zdx%zdx%zd b_dims=%zdx%zdx%zdx%zd out_dims=%zdx%zdx%zdx%zd\n", a, b,
             o);
    if (a[3] != b[3]) {
        NN_LOG_ERROR("%s:55::ERROR:invalid matrix shapes\n", kFile);
        return kFailed;
    }
    const std::size_t rows = a[0] * a[1] * a[2], n = o[3], k = a[3];
    if (!operands_hold(b, o, rows, n)) return kFailed;
    if constexpr (kFloat<T>) {
        // Every row against B's first plane.
        if (packed != nullptr && packed->serves(k, n, 1)) {
            const PanelJob only{floats(out), floats(A), packed->plane(0)};
            panel_products(
                graph, 1, [&](std::size_t) { return only; }, n, k, nullptr, rows, n, k);
            return 0;
        }
        const PanelJob only{floats(out), floats(A), floats(B)};
        in_place_products(
            graph, true, 1, [&](std::size_t) { return only; }, n, k, k, nullptr, rows, n, k);
        return 0;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t w = r % a[2], h = r / a[2] % a[1], bt = r / a[2] / a[1];
        for (std::size_t c = 0; c < n; ++c) {
            float s = 0.0f;
            for (std::size_t i = 0; i < k; ++i)
                s = std::fma(at(A, a, bt, h, w, i), at(B, b, 0, 0, c, i), s);
            put(out, o, r * n + c, s);
        }
    }
    return 0;
}

template <typename T> int matmul_impl(T &out, const T &A, const T &B) {
    return matmul_run(out, A, B, nullptr, nullptr);
}

template <typename T>
int matmul_bias_run(T &out, const T &A, const T &B, const T &bias, const PackedB *packed, kxn::OpGraph *graph) {
    NN_LOG(11, "%s:105:matmul_bias_impl %s \n", kFile, bias_signature<T>());
    const Dims4 a = view4(A), b = view4(B), bd = view4(bias), o = view4(out);
    if (const int rc = bias_shapes(a, b, bd, o); rc != 0) return rc;
    const std::size_t rows = a[0] * a[1] * a[2], n = o[3], k = a[3];
    if (!operands_hold(b, o, rows, n)) return kFailed;
    if constexpr (kFloat<T>) {
        // The rows of batch bt against plane 0 of B's batch bt.
        const std::size_t per = a[1] * a[2];
        if (packed != nullptr && packed->serves(k, n, a[0])) {
            const auto batch = [&](std::size_t bt) {
                return PanelJob{floats(out) + bt * per * n, floats(A) + bt * per * k, packed->plane(bt)};
            };
            panel_products(graph, a[0], batch, n, k, floats(bias), per, n, k);
            return 0;
        }
        const auto batch_in_place = [&](std::size_t bt) {
            return PanelJob{floats(out) + bt * per * n, floats(A) + bt * per * k, floats(B) + bt * b[1] * b[2] * b[3]};
        };
        in_place_products(graph, true, a[0], batch_in_place, n, k, k, floats(bias), per, n, k);
        return 0;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t w = r % a[2], h = r / a[2] % a[1], bt = r / a[2] / a[1];
        for (std::size_t c = 0; c < n; ++c) {
            float s = at(bias, bd, 0, 0, 0, c);
            for (std::size_t i = 0; i < k; ++i)
                s = std::fma(at(A, a, bt, h, w, i), at(B, b, bt, 0, c, i), s);
            put(out, o, r * n + c, s);
        }
    }
    return 0;
}

template <typename T> int matmul_bias_impl(T &out, const T &A, const T &B, const T &bias) {
    return matmul_bias_run(out, A, B, bias, nullptr, nullptr);
}

// 16-bit activations and output, 8-bit weights: exact integer sums, one fused step to the real value and
// one to the code.
template <typename Out, typename In, typename W>
int matmul_bias_quant_impl(Out &out, const In &A, const W &B, const Tensor &bias) {
    NN_LOG(11, "%s:137:matmul_bias_impl %s \n", kFile,
           "int matmul_bias_impl(QuantUint16 &, const QuantUint16 &, const QuantUint8 &, const Tensor &)");
    const Dims4 a = view4(A), b = view4(B), bd = view4(bias), o = view4(out);
    if (const int rc = bias_shapes(a, b, bd, o); rc != 0) return rc;
    if (a[0] == 0) return 0;
    const std::size_t rows = a[0] * a[1] * a[2], n = o[3], k = a[3];
    if (!operands_hold(b, o, rows, n)) return kFailed;
    const auto *ap = static_cast<const std::uint16_t *>(const_cast<In &>(A).raw_data());
    const auto *wp = static_cast<const std::uint8_t *>(const_cast<W &>(B).raw_data());
    auto *op = static_cast<std::uint16_t *>(out.raw_data());
    const std::int64_t a_off = A.interface_offset(), w_off = B.interface_offset();
    const float ws = A.interface_scale() * B.interface_scale();
    const float recip = out.interface_scale_recip(), out_off = static_cast<float>(out.interface_offset());
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t bt = r / (a[1] * a[2]);
        const std::uint16_t *arow = ap + r * k;
        for (std::size_t c = 0; c < n; ++c) {
            const std::uint8_t *wrow = wp + (bt * b[1] * b[2] + c) * b[3];
            std::int64_t acc = 0;
            for (std::size_t i = 0; i < k; ++i)
                acc += static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>((arow[i] - a_off) * (wrow[i] - w_off))));
            const Coords bc{0, 0, 0, long(c)};
            const float real = std::fma(ws, static_cast<float>(acc), kxn::ops::read_real(bias, bias.rank(), bc.data()));
            const float code = std::nearbyint(std::fma(real, recip, out_off));
            op[r * n + c] = !(code == code) ? 0 : static_cast<std::uint16_t>(std::clamp(code, 0.0f, 65535.0f));
        }
    }
    return 0;
}

template <typename T> int batch_matmul_run(T &out, const T &A, const T &B, const PackedB *packed, kxn::OpGraph *graph) {
    const Dims4 a = view4(A), b = view4(B), o = view4(out);
    const std::size_t n = b[3], k = a[3];
    // B is read with A's batch indices and rows up to A's depth, the output at A's rows and B's columns.
    if (b[0] != a[0] || b[1] != a[1] || b[2] < k || o[0] < a[0] || o[1] < a[1] || o[2] < a[2] || o[3] < n) {
        NN_LOG_ERROR("%s:70::ERROR:batch matmul shapes do not match: a_dims=%zdx%zdx%zdx%zd b_dims=%zdx%zdx%zdx%zd "
                     "out_dims=%zdx%zdx%zdx%zd\n",
                     kFile, z(a[0]), z(a[1]), z(a[2]), z(a[3]), z(b[0]), z(b[1]), z(b[2]), z(b[3]), z(o[0]), z(o[1]),
                     z(o[2]), z(o[3]));
        return kFailed;
    }
    if constexpr (kFloat<T>) {
        if (packed != nullptr && packed->serves(k, n, a[0] * a[1])) {
            const auto plane = [&](std::size_t j) {
                const std::size_t bt = j / a[1], h = j % a[1];
                return PanelJob{floats(out) + (bt * o[1] + h) * o[2] * o[3], floats(A) + j * a[2] * a[3],
                                packed->plane(j)};
            };
            panel_products(graph, a[0] * a[1], plane, o[3], a[3], nullptr, a[2], n, k);
            return 0;
        }
        const auto plane_in_place = [&](std::size_t j) {
            const std::size_t bt = j / a[1], h = j % a[1];
            return PanelJob{floats(out) + (bt * o[1] + h) * o[2] * o[3], floats(A) + j * a[2] * a[3],
                            floats(B) + j * b[2] * b[3]};
        };
        in_place_products(graph, false, a[0] * a[1], plane_in_place, o[3], a[3], b[3], nullptr, a[2], n, k);
        return 0;
    }
    for (std::size_t bt = 0; bt < a[0]; ++bt)
        for (std::size_t h = 0; h < a[1]; ++h)
            for (std::size_t i = 0; i < a[2]; ++i)
                for (std::size_t j = 0; j < n; ++j) {
                    float s = 0.0f;
                    for (std::size_t d = 0; d < k; ++d)
                        s = std::fma(at(A, a, bt, h, i, d), at(B, b, bt, h, d, j), s);
                    put(out, o, ((bt * o[1] + h) * o[2] + i) * o[3] + j, s);
                }
    return 0;
}

template <typename T> int batch_matmul(T &out, const T &A, const T &B) {
    return batch_matmul_run(out, A, B, nullptr, nullptr);
}

template int matmul_impl(ConcreteTensor<Tdefs::PlainFloat> &, const ConcreteTensor<Tdefs::PlainFloat> &,
                         const ConcreteTensor<Tdefs::PlainFloat> &);

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using ProductOp = kxn::ops::ImplOp<&matmul_impl<T>, T, T, T>;
template <typename T> using BatchOp = kxn::ops::ImplOp<&batch_matmul<T>, T, T, T>;
template <typename T> using BiasOp = kxn::ops::ImplOp<&matmul_bias_impl<T>, T, T, T, T>;
using QuantBiasOp = kxn::ops::ImplOp<&matmul_bias_quant_impl<CT<QuantUint16>, CT<QuantUint16>, CT<QuantUint8>>,
                                     CT<QuantUint16>, CT<QuantUint16>, CT<QuantUint8>, Tensor>;

// Which planes of B a flat float product reads: the first (MatMul), one per batch of A (MatMul_bias), one per
// batch and row of A's batches as k rows of n (Batch_MatMul).
enum class BForm { first_plane, per_batch, per_batch_nn };

struct PlanesOf {
    std::size_t planes, stride, n, k, reads;
    bool nn;
};
// The planes a product of form F reads from B at these dims (what its execution's shape test admits); false
// when there are none to pack.
bool planes_of(BForm f, const Dims4 &a, const Dims4 &b, PlanesOf &p) {
    switch (f) {
    case BForm::first_plane:
        if (b[3] != a[3]) return false;
        p = {1, 0, b[2], b[3], b[2] * b[3], false};
        break;
    case BForm::per_batch:
        if (b[3] != a[3] || b[0] != a[0]) return false;
        p = {b[0], b[1] * b[2] * b[3], b[2], b[3], product(b), false};
        break;
    case BForm::per_batch_nn:
        if (b[0] != a[0] || b[1] != a[1] || b[2] < a[3]) return false;
        p = {b[0] * b[1], b[2] * b[3], b[3], a[3], product(b), true};
        break;
    }
    return p.planes != 0 && p.n != 0 && p.k != 0;
}

using kxn::ops::in_held_constant_memory;

// A flat float product whose B may be a graph constant. Compiled on a constant B, its entry reads B's panels
// packed at compile (kept with the operator, freed with it), packed again at the first execution after a patch
// has rewritten the graph's constants; otherwise, and outside a compiled run list, it runs the product over B
// in place. Both give the same bits, with the same log lines and codes.
template <BForm F, std::size_t NI> class ConstPanelsOp final : public kxn::TypicalOpIoBase<1, NI> {
    using Flat = CT<PlainFloat>;
    using Base = kxn::TypicalOpIoBase<1, NI>;

public:
    explicit ConstPanelsOp(kxn::Deserz &d) : Base(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override { return run(nullptr, graph); }
    kxn::Executable::ExecType compile(kxn::OpGraph &graph) const override {
        if (pack(graph)) return {&run_packed, this};
        return Base::compile(graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    static constexpr std::uint64_t kNotPacked = ~std::uint64_t{0};

    int run(const PackedB *packed, kxn::OpGraph *graph) const {
        auto *out = kxn::tensor_cast<Flat>(this->outputs[0].get());
        const auto *a = kxn::tensor_cast<const Flat>(this->inputs[0]);
        const auto *b = kxn::tensor_cast<const Flat>(this->inputs[1]);
        if (out == nullptr || a == nullptr || b == nullptr) return kxn::ops::kUnsupported;
        if constexpr (F == BForm::first_plane) {
            return matmul_run(*out, *a, *b, packed, graph);
        } else if constexpr (F == BForm::per_batch_nn) {
            return batch_matmul_run(*out, *a, *b, packed, graph);
        } else {
            const auto *bias = kxn::tensor_cast<const Flat>(this->inputs[2]);
            if (bias == nullptr) return kxn::ops::kUnsupported;
            return matmul_bias_run(*out, *a, *b, *bias, packed, graph);
        }
    }
    static int run_packed(const void *data, kxn::OpGraph *graph, kxn::OsS /*context*/) {
        const auto *op = static_cast<const ConstPanelsOp *>(data);
        return op->run(op->current(graph), graph);
    }
    // The panels for this execution; null when B no longer packs as it did (the product then reads B).
    const PackedB *current(kxn::OpGraph *graph) const {
        if (graph == nullptr) return nullptr;
        const std::uint32_t gen = graph->constants_generation.load(std::memory_order_acquire);
        if (packed_at_.load(std::memory_order_acquire) == gen) return &packed_;
        return pack(*graph) ? &packed_ : nullptr;
    }
    // Packs B's panels when B is a graph constant held in the graph's constant memory, unless they are packed
    // from the same bytes at the current generation already; false when B is not packed.
    bool pack(kxn::OpGraph &graph) const {
        const auto *out = kxn::tensor_cast<const Flat>(this->outputs[0].get());
        const auto *a = kxn::tensor_cast<const Flat>(this->inputs[0]);
        const auto *b = kxn::tensor_cast<const Flat>(this->inputs[1]);
        // A graph prepared without executing it keeps no copy.
        if (graph.prepare_only) return false;
        if (out == nullptr || a == nullptr || b == nullptr || !graph.is_constant(this->inputs[1])) return false;
        if constexpr (F == BForm::per_batch) {
            if (kxn::tensor_cast<const Flat>(this->inputs[2]) == nullptr) return false;
        }
        const Dims4 ad = view4(*a), bd = view4(*b);
        PlanesOf p{};
        if (!planes_of(F, ad, bd, p)) return false;
        const float *src = floats(*b);
        if (p.reads > b->total_storage_elements() || !in_held_constant_memory(graph, src, p.reads * sizeof(float)))
            return false;
        const std::uint32_t gen = graph.constants_generation.load(std::memory_order_acquire);
        const std::lock_guard<std::mutex> hold(mutex_);
        if (packed_at_.load(std::memory_order_relaxed) == gen && packed_.source == src && packed_.dims == bd &&
            packed_.k == p.k)
            return true;
        packed_at_.store(kNotPacked, std::memory_order_relaxed);
        const std::size_t per = kxn::matmul_f32_panel_floats(p.n, p.k);
        if (packed_.floats == nullptr || packed_.planes * packed_.plane_floats != p.planes * per) {
            packed_.floats.reset();
            packed_.floats.reset(static_cast<float *>(
                ::operator new (p.planes *per * sizeof(float), std::align_val_t{64}, std::nothrow)));
            if (packed_.floats == nullptr) return false;
        }
        for (std::size_t q = 0; q < p.planes; ++q)
            (p.nn ? kxn::matmul_f32_pack_nn : kxn::matmul_f32_pack_nt)(packed_.floats.get() + q * per,
                                                                       src + q * p.stride, bd[3], p.n, p.k);
        packed_.dims = bd;
        packed_.source = src;
        packed_.planes = p.planes;
        packed_.n = p.n;
        packed_.k = p.k;
        packed_.plane_floats = per;
        packed_at_.store(gen, std::memory_order_release);
        return true;
    }

    mutable std::mutex mutex_;
    mutable PackedB packed_;
    mutable std::atomic<std::uint64_t> packed_at_{kNotPacked};
};

constexpr kxn::OpImplDef kMatmulOps[] = {
    kxn::op_entry<BatchOp<Tensor>>("v::Batch_MatMul", "Batch_MatMul@t*3"),
    kxn::op_entry<ConstPanelsOp<BForm::per_batch_nn, 2>>("v::Batch_MatMul", "Batch_MatMul@ff*3"),
    kxn::op_entry<ProductOp<Tensor>>("v::MatMul", "MatMul@t*3"),
    kxn::op_entry<ConstPanelsOp<BForm::first_plane, 2>>("v::MatMul", "MatMul@ff*3"),
    kxn::op_entry<BiasOp<Tensor>>("v::MatMul_bias", "MatMul_bias@t*4"),
    kxn::op_entry<ConstPanelsOp<BForm::per_batch, 3>>("v::MatMul_bias", "MatMul_bias@ff*4"),
    kxn::op_entry<BiasOp<CT<PlainFloat16>>>("v::MatMul_bias", "MatMul_bias@fe*4"),
    kxn::op_entry<QuantBiasOp>("v::MatMul_bias", "MatMul_bias@fH*2.fB.t"),
    kxn::op_entry<BiasOp<Tensor>>("v::MatMul_bias.const", "MatMul_bias.const@t*4"),
    kxn::op_entry<ConstPanelsOp<BForm::per_batch, 3>>("v::MatMul_bias.const", "MatMul_bias.const@ff*4"),
};
static_assert(std::size(kMatmulOps) == 10);

} // namespace

KXN_OP_FILE("matmul/matmul", kMatmulOps)
