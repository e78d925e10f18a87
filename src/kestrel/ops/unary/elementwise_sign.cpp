// Element-wise sign as -1, 0 or +1 in the output's quantization: a reference over any pair of tensors
// through their element interfaces, and a tiled form on 8- and 16-bit unsigned codes that compares each
// code with the input's zero point and writes one of three codes prepared once per execution.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "code_op.h"
#include "code_range.h"
#include "codesel/codesel.h"
#include "kxn/interface.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "elementwise_sign";

// nearest(v) clamped to 0..max_code (NaN gives 0).
std::uint32_t code_of(float v, std::uint32_t max_code) {
    if (!(v == v)) return 0;
    const float n = std::nearbyint(v);
    if (n <= 0.0f) return 0;
    if (n >= static_cast<float>(max_code)) return max_code;
    return static_cast<std::uint32_t>(n);
}

} // namespace

// The output must hold every coordinate the walk forms; otherwise nothing is written and the walk refused.
template <typename T> int elementwise_sign(T &out, const T &in) {
    unsigned long d[4];
    if (!ref_walk_fits(out, in, kFile, d)) return kBadShape;
    kxn::codeop::each_coord(d, [&](const long *c) {
        kxn::InterfaceRef ii, oi;
        const void *src = in.element_addr(in.rank(), c, &ii);
        const float v = ii.entry->read_float(ii.obj, src);
        const float s = v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
        void *dst = out.element_addr(out.rank(), c, &oi);
        oi.entry->write_float(oi.obj, dst, s);
    });
    return 0;
}

template <typename T> int element_wise_sign_tiling(T &out, const T &in) {
    using E = typename T::element_type;
    static_assert(std::is_same_v<E, std::uint8_t> || std::is_same_v<E, std::uint16_t>);
    constexpr std::uint32_t max_code = kxn::ops::max_code<E>();
    if (!covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims below the input's\n", kFile, __LINE__);
        return kBadShape;
    }
    const float r = out.interface_scale_recip();
    const auto o = static_cast<float>(out.interface_offset());
    const auto pos = static_cast<E>(code_of(r + o, max_code));
    const auto neg = static_cast<E>(code_of(o - r, max_code));
    const auto zero_code = static_cast<E>(out.interface_offset());
    const auto zero = static_cast<E>(in.interface_offset());
    constexpr unsigned cols = sizeof(E) == 1 ? 8u : 4u;
    tile_walk(out, in, 8, cols, 0, 0, [&](void *dst, const void *src) {
        if constexpr (sizeof(E) == 1)
            sign_u8_kernel(static_cast<E *>(dst), static_cast<const E *>(src), 2048, zero, pos, neg, zero_code);
        else
            sign_u16_kernel(static_cast<E *>(dst), static_cast<const E *>(src), 1024, zero, pos, neg, zero_code);
    });
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using Tiled = CodeOp<&element_wise_sign_tiling<CT<T>>, 4>;

constexpr kxn::OpImplDef kSignOps[] = {
    kxn::op_entry<CodeOp<&elementwise_sign<Tensor>, 0>>("v::ElementWiseSign", "ElementWiseSign@t*2"),
    kxn::op_entry<Tiled<QuantUint8>>("v::ElementWiseSign", "ElementWiseSign@fB*2"),
    kxn::op_entry<Tiled<QuantUint8_TCM>>("v::ElementWiseSign", "ElementWiseSign@FB*2"),
    kxn::op_entry<Tiled<QUint8Crouton>>("v::ElementWiseSign", "ElementWiseSign@cB*2"),
    kxn::op_entry<Tiled<QUint8Crouton_TCM>>("v::ElementWiseSign", "ElementWiseSign@CB*2"),
    kxn::op_entry<Tiled<QuantUint16>>("v::ElementWiseSign", "ElementWiseSign@fH*2"),
    kxn::op_entry<Tiled<QuantUint16_TCM>>("v::ElementWiseSign", "ElementWiseSign@FH*2"),
    kxn::op_entry<Tiled<QUint16Crouton>>("v::ElementWiseSign", "ElementWiseSign@cH*2"),
    kxn::op_entry<Tiled<QUint16Crouton_TCM>>("v::ElementWiseSign", "ElementWiseSign@CH*2"),
};

} // namespace

KXN_OP_FILE("unary/elementwise_sign", kSignOps)
