// The unary math operators on float, 8-bit and 16-bit quantized tensors: one float function applied to
// every element. Three ways carry a function over a tensor, fixed by the type signature: the generic
// element loop through each tensor's own interface (any layout and element type), typed element loops
// with the quantization inline, and a walk over float tiles of 8 rows x 2 columns x 32 channels.
//
// Every path checks first that both tensors are of rank 4 and that the output has the input's dims (a
// smaller one would be written past its end, and the tile writes of a larger one would store stale buffer
// lanes beyond the input's extent); otherwise it logs an error and answers kBadShape, having written
// nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "code_op.h"
#include "code_range.h"
#include "eltwise/eltwise_f32.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "unary_functions.h"

namespace {

constexpr const char *kFile = "unary";
using kxn::codeop::kBadShape;

// Rank 4 for both, and out has in's dims; dims receives them.
bool shapes_fit(const Tensor &out, const Tensor &in, const char *name, unsigned (&dims)[4]) {
    unsigned od[4];
    if (!kxn::ops::rank4_dims(in, dims) || !kxn::ops::rank4_dims(out, od)) {
        NN_LOG_ERROR("%s:%d::ERROR:%s: rank not 4 (input %u, output %u)\n", kFile, __LINE__, name, in.rank(),
                     out.rank());
        return false;
    }
    for (unsigned i = 0; i < 4; ++i)
        if (od[i] != dims[i]) {
            NN_LOG_ERROR("%s:%d::ERROR:%s: output dim %u is %u, the input's %u\n", kFile, __LINE__, name, i, od[i],
                         dims[i]);
            return false;
        }
    return true;
}

std::uint64_t elements(const unsigned (&dims)[4]) {
    return kxn::ops::saturated_product({dims[0], dims[1], dims[2], dims[3]});
}

} // namespace

// The element loop. T = Tensor reads and writes through each tensor's interface; a concrete T addresses
// its storage directly and (de)quantizes inline, with the same arithmetic as the interfaces.
template <typename T, typename F> int unary_impl(T &out, const T &in) {
    unsigned dims[4];
    if (!shapes_fit(out, in, F::name, dims)) return kBadShape;
    NN_LOG(11, "%s:32:%s execute... dims=%zdx%zdx%zdx%zd \n", kFile, F::name, std::size_t(dims[0]),
           std::size_t(dims[1]), std::size_t(dims[2]), std::size_t(dims[3]));
    NN_LOG(11, "%s:34:ins=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    const F f{};
    if constexpr (std::is_same_v<T, Tensor>) {
        (void)out.set_dims(in);
        bool addressable = true;
        kxn::codeop::each_coord(dims, [&](const long *c) {
            kxn::InterfaceRef ri{}, ro{};
            const void *pi = in.element_addr(4, c, &ri);
            void *po = out.element_addr(4, c, &ro);
            // Tensors without element storage (shapes) give no address.
            if (pi == nullptr || po == nullptr || ri.entry == nullptr || ro.entry == nullptr) {
                NN_LOG_ERROR("%s:%d::ERROR:%s: a tensor without addressable elements\n", kFile, __LINE__, F::name);
                return addressable = false;
            }
            ro.entry->write_float(ro.obj, po, f(ri.entry->read_float(ri.obj, pi)));
            return true;
        });
        if (!addressable) return kBadShape;

    } else if constexpr (!T::quantized) {
        // One shape: the elements in storage order are the walk's, one function call each, or one run of the
        // square root's vector kernel (the same bits).
        if (const std::uint64_t n = elements(dims);
            n <= in.total_storage_elements() && n <= out.total_storage_elements()) {
            auto *o = static_cast<float *>(out.storage);
            const auto *x = static_cast<const float *>(in.storage);
            if constexpr (std::is_same_v<F, sqrt_operation<float>>) {
                kxn::sqrt_flat_f32(o, x, static_cast<std::uint32_t>(n));
            } else {
                for (std::uint64_t k = 0; k < n; ++k)
                    o[k] = f(x[k]);
            }
            return 0;
        }
        kxn::codeop::each_coord(dims, [&](const long *c) { *out.element_ptr(4, c) = f(*in.element_ptr(4, c)); });
    } else {
        const std::int32_t oi = in.interface_offset(), oo = out.interface_offset();
        const float si = in.interface_scale(), ro = out.interface_scale_recip();
        kxn::codeop::each_coord(dims, [&](const long *c) {
            const std::int32_t q = *in.element_ptr(4, c);
            const float y = f(si * static_cast<float>(q - oi));
            *out.element_ptr(4, c) = static_cast<typename T::element_type>(
                kxn::ops::real_to_code(y, ro, oo, kxn::ops::max_code<typename T::element_type>()));
        });
    }
    return 0;
}

// The tile walk shared by every tiled function: input tiles of min(8, rows left) rows, 2 columns and 32
// channels (channels innermost), transformed by the kernel into one buffer that the output stores; the
// tile operations clip columns and channels at each tensor's extent.
int unary_tile32_walk(Tensor &out, const Tensor &in, kxn::unary::unary_tile32_kernel kernel, const char *name) {
    alignas(128) float buf[512] = {};
    unsigned dims[4];
    if (!shapes_fit(out, in, name, dims)) return kBadShape;
    (void)out.set_dims(in);
    const unsigned B = dims[0], H = dims[1], W = dims[2], D = dims[3];
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += 8) {
            const unsigned rows = std::min(H - h, 8u);
            for (unsigned w = 0; w < W; w += 2) {
                const unsigned cols = std::min(W - w, 2u);
                for (unsigned d = 0; d < D; d += 32) {
                    const unsigned chans = std::min(D - d, 32u);
                    const void *p = in.read_tile(rows, buf, b, int(h), int(w), int(d));
                    if (p == nullptr) continue;
                    kernel(buf, static_cast<const float *>(p), int(rows), cols << 16 | chans);
                    out.write_tile(rows, buf, b, int(h), int(w), int(d));
                }
            }
        }
    return 0;
}

template <typename T, typename F> int unary_tile32_operation(T &out, const T &in) {
    NN_LOG(11, "%s:137:%s execute... \n", kFile, F::name);
    if constexpr (std::is_same_v<F, sqrt_operation<float>>) {
        // The square root has a vector kernel of the same bits: one run over the elements in storage order.
        unsigned dims[4];
        if (!shapes_fit(out, in, F::name, dims)) return kBadShape;
        (void)out.set_dims(in);
        if (const std::uint64_t n = elements(dims);
            n <= in.total_storage_elements() && n <= out.total_storage_elements()) {
            kxn::sqrt_flat_f32(static_cast<float *>(out.storage), static_cast<const float *>(in.storage),
                               static_cast<std::uint32_t>(n));
            return 0;
        }
    }
    return unary_tile32_walk(out, in, kxn::unary::tile_kernel_of<F>(), F::name);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <template <typename> class F> using Generic = kxn::ops::ImplOp<&unary_impl<Tensor, F<float>>, Tensor, Tensor>;
// The exponential and the square root on flat floats: the typed loop (the same log lines), onto which a
// graph compiled on flat float tensors sends the generic form.
template <template <typename> class F>
using GenericOnFloats = kxn::ops::GenericOnClassOp<&unary_impl<Tensor, F<float>>, &unary_impl<CT<PlainFloat>, F<float>>,
                                                   CT<PlainFloat>, 4, Tensor>;
template <typename T, template <typename> class F>
using Typed = kxn::ops::ImplOp<&unary_impl<CT<T>, F<float>>, CT<T>, CT<T>>;
template <typename T, template <typename> class F>
using Tiled = kxn::ops::ImplOp<&unary_tile32_operation<CT<T>, F<float>>, CT<T>, CT<T>>;

// The float registrations of a tiled function: any tensor, and flat float in main memory and TCM.
#define KXN_UNARY_FLOAT(NAME, F)                                                                                       \
    kxn::op_entry<Generic<F>>("v::" NAME, NAME "@t*2"), kxn::op_entry<Tiled<PlainFloat, F>>("v::" NAME, NAME "@ff*2"), \
        kxn::op_entry<Tiled<PlainFloat_TCM, F>>("v::" NAME, NAME "@Ff*2")
// The 16-bit registrations: flat and crouton, main memory and TCM.
#define KXN_UNARY_16(NAME, F)                                                                                          \
    kxn::op_entry<Typed<QuantUint16, F>>("v::" NAME, NAME "@fH*2"),                                                    \
        kxn::op_entry<Typed<QuantUint16_TCM, F>>("v::" NAME, NAME "@FH*2"),                                            \
        kxn::op_entry<Typed<QUint16Crouton, F>>("v::" NAME, NAME "@cH*2"),                                             \
        kxn::op_entry<Typed<QUint16Crouton_TCM, F>>("v::" NAME, NAME "@CH*2")

constexpr kxn::OpImplDef kUnaryOps[] = {
    kxn::op_entry<GenericOnFloats<exp_operation>>("v::Exp", "Exp@t*2"),
    kxn::op_entry<Typed<PlainFloat, exp_operation>>("v::Exp", "Exp@ff*2"),
    kxn::op_entry<Typed<QuantUint8, exp_operation>>("v::Exp", "Exp@fB*2"),
    kxn::op_entry<Typed<QUint8Crouton, exp_operation>>("v::Exp", "Exp@cB*2"),
    KXN_UNARY_FLOAT("Abs", abs_operation),
    KXN_UNARY_FLOAT("Neg", neg_operation),
    KXN_UNARY_FLOAT("LogicalNot", logical_not_operation),
    kxn::op_entry<GenericOnFloats<sqrt_operation>>("v::Sqrt", "Sqrt@t*2"),
    kxn::op_entry<Tiled<PlainFloat, sqrt_operation>>("v::Sqrt", "Sqrt@ff*2"),
    KXN_UNARY_FLOAT("Ceil", ceil_operation),
    KXN_UNARY_FLOAT("Floor", floor_operation),
    KXN_UNARY_FLOAT("Round_afz", round_afz_operation),
    KXN_UNARY_FLOAT("Round_te", round_te_operation),
    KXN_UNARY_FLOAT("Tanh", tanh_operation),
    KXN_UNARY_16("Tanh", tanh_operation),
    KXN_UNARY_FLOAT("Sigmoid", sigmoid_operation),
    KXN_UNARY_16("Sigmoid", sigmoid_operation),
    KXN_UNARY_FLOAT("Reciprocal", recip_operation),
    KXN_UNARY_FLOAT("RSqrt", recip_sqrt_operation),
    KXN_UNARY_FLOAT("HardSwish", hardswish_operation),
    KXN_UNARY_FLOAT("Log", log_operation),
    KXN_UNARY_FLOAT("Sin", sin_operation),
    KXN_UNARY_16("Sin", sin_operation),
    KXN_UNARY_FLOAT("Cos", cos_operation),
    KXN_UNARY_16("Cos", cos_operation),
};
static_assert(std::size(kUnaryOps) == 67);

#undef KXN_UNARY_FLOAT
#undef KXN_UNARY_16

} // namespace

KXN_OP_FILE("unary/unary", kUnaryOps)
