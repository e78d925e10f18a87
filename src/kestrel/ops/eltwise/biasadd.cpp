// BiasAdd by reference: bias channel d added to every element of channel d, in single precision, through
// the element interfaces (any tensor type) or directly on flat float buffers.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "each_coord.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace {
constexpr const char *kFile = "biasadd";
constexpr int kDepthMismatch = 2;
} // namespace

template <typename T> int biasadd_impl(T &out, const T &in, const Tensor &bias) {
    unsigned d[4] = {}, bd[4] = {};
    const bool ranks_ok = kxn::ops::rank4_dims(in, d) && kxn::ops::rank4_dims(bias, bd) && out.rank() == 4;
    if (GetLogPriorityLevel() > 10) {
        const auto z = [](unsigned v) { return static_cast<std::ptrdiff_t>(v); };
        NN_LOG(11, "%s:25:biasadd execute... dims=%zdx%zdx%zdx%zd\n", kFile, z(d[0]), z(d[1]), z(d[2]), z(d[3]));
        NN_LOG(11, "%s:26:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    }
    if (!ranks_ok) return kxn::ops::kUnsupported;
    if (d[3] != bd[3]) return kDepthMismatch;
    constexpr bool any_type = std::is_same_v<T, Tensor>;
    const bool empty = d[0] == 0 || d[1] == 0 || d[2] == 0 || d[3] == 0;
    // Channel d is read at (0, 0, 0, d): the bias needs that row.
    if (!empty && (bd[0] == 0 || bd[1] == 0 || bd[2] == 0)) return kxn::ops::kUnsupported;
    if constexpr (any_type) out.set_dims(in);
    // The output is written at the input's coordinates: it must hold them.
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < d[i]) return kxn::ops::kUnsupported;
    const kxn::InterfaceRef bi = bias.interface();
    [[maybe_unused]] const kxn::InterfaceRef ii = in.interface(), oi = out.interface();
    kxn::codeop::each_coord(d, [&](const long *c) {
        const long cb[4] = {0, 0, 0, c[3]};
        const float bv = bi.entry->read_float(bi.obj, bias.element_addr(4, cb, nullptr));
        if constexpr (any_type) {
            const float x = ii.entry->read_float(ii.obj, in.element_addr(4, c, nullptr));
            oi.entry->write_float(oi.obj, out.element_addr(4, c, nullptr), x + bv);
        } else {
            *out.element_ptr(4, c) = *in.element_ptr(4, c) + bv;
        }
    });
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

constexpr kxn::OpImplDef kBiasAddOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&biasadd_impl<Tensor>, Tensor, Tensor, Tensor>>("v::BiasAdd", "BiasAdd@t*3"),
    kxn::op_entry<kxn::ops::ImplOp<&biasadd_impl<CT<PlainFloat>>, CT<PlainFloat>, CT<PlainFloat>, Tensor>>(
        "v::BiasAdd", "BiasAdd@ff*2.t"),
};
static_assert(std::size(kBiasAddOps) == 2);

} // namespace

KXN_OP_FILE("eltwise/biasadd", kBiasAddOps)
