// The reference matrix products: A times the transpose of B (with or without a bias vector) and the batched
// A times B, element by element in single precision with fused multiply-adds in depth order; over any
// tensor through the element interfaces, over flat float and fp16 buffers, and one quantized instance that
// sums exact integer products. The flat float instances hand their planes to the blocked kernels, which keep
// every output's chain in depth order (the same results as the element loops the other instances run).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"
#include "matmul/matmul.h"
#include "matmul_ops.h"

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

} // namespace

template <typename T> int matmul_impl(T &out, const T &A, const T &B) {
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
        kxn::matmul_f32_nt(floats(out), n, floats(A), k, floats(B), k, nullptr, rows, n, k);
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

template <typename T> int matmul_bias_impl(T &out, const T &A, const T &B, const T &bias) {
    NN_LOG(11, "%s:105:matmul_bias_impl %s \n", kFile, bias_signature<T>());
    const Dims4 a = view4(A), b = view4(B), bd = view4(bias), o = view4(out);
    if (const int rc = bias_shapes(a, b, bd, o); rc != 0) return rc;
    const std::size_t rows = a[0] * a[1] * a[2], n = o[3], k = a[3];
    if (!operands_hold(b, o, rows, n)) return kFailed;
    if constexpr (kFloat<T>) {
        // The rows of batch bt against plane 0 of B's batch bt.
        const std::size_t per = a[1] * a[2];
        for (std::size_t bt = 0; bt < a[0]; ++bt)
            kxn::matmul_f32_nt(floats(out) + bt * per * n, n, floats(A) + bt * per * k, k,
                               floats(B) + bt * b[1] * b[2] * b[3], k, floats(bias), per, n, k);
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

template <typename T> int batch_matmul(T &out, const T &A, const T &B) {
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
        for (std::size_t bt = 0; bt < a[0]; ++bt)
            for (std::size_t h = 0; h < a[1]; ++h)
                kxn::matmul_f32_nn(floats(out) + (bt * o[1] + h) * o[2] * o[3], o[3],
                                   floats(A) + (bt * a[1] + h) * a[2] * a[3], a[3],
                                   floats(B) + (bt * b[1] + h) * b[2] * b[3], b[3], nullptr, a[2], n, k);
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

constexpr kxn::OpImplDef kMatmulOps[] = {
    kxn::op_entry<BatchOp<Tensor>>("v::Batch_MatMul", "Batch_MatMul@t*3"),
    kxn::op_entry<BatchOp<CT<PlainFloat>>>("v::Batch_MatMul", "Batch_MatMul@ff*3"),
    kxn::op_entry<ProductOp<Tensor>>("v::MatMul", "MatMul@t*3"),
    kxn::op_entry<ProductOp<CT<PlainFloat>>>("v::MatMul", "MatMul@ff*3"),
    kxn::op_entry<BiasOp<Tensor>>("v::MatMul_bias", "MatMul_bias@t*4"),
    kxn::op_entry<BiasOp<CT<PlainFloat>>>("v::MatMul_bias", "MatMul_bias@ff*4"),
    kxn::op_entry<BiasOp<CT<PlainFloat16>>>("v::MatMul_bias", "MatMul_bias@fe*4"),
    kxn::op_entry<QuantBiasOp>("v::MatMul_bias", "MatMul_bias@fH*2.fB.t"),
    kxn::op_entry<BiasOp<Tensor>>("v::MatMul_bias.const", "MatMul_bias.const@t*4"),
    kxn::op_entry<BiasOp<CT<PlainFloat>>>("v::MatMul_bias.const", "MatMul_bias.const@ff*4"),
};
static_assert(std::size(kMatmulOps) == 10);

} // namespace

KXN_OP_FILE("matmul/matmul", kMatmulOps)
