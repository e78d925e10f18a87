// Natural logarithm: a reference over any pair of tensors through their element interfaces, and for
// unsigned 16-bit quantized tensors (flat or crouton) a tile walk whose kernel takes ln from the leading
// one bit and a quartic of the bits after it.

#include <cmath>
#include <cstdint>

#include "code_op.h"
#include "fixed_16/fixed_16.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "ln";

} // namespace

// The output must hold every coordinate the walk forms (the element addressing would leave it otherwise).
int log_ref_impl(Tensor &out, const Tensor &in) {
    unsigned long d[4];
    if (!ref_walk_fits(out, in, kFile, d)) return kBadShape;
    const unsigned r = in.rank();
    kxn::codeop::each_coord(d, [&](const long *c) {
        kxn::InterfaceRef ii, oi;
        const void *src = in.element_addr(r, c, &ii);
        const float v = ii.entry->read_float(ii.obj, src);
        const float y = v <= 0.0f ? 0.0f : std::log(v);
        void *dst = out.element_addr(out.rank(), c, &oi);
        oi.entry->write_float(oi.obj, dst, y);
    });
    return 0;
}

template <typename T> int quant16_log(T &out, const T &in) {
    if (!covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims below the input's\n", kFile, __LINE__);
        return kBadShape;
    }
    const float s_in = in.interface_scale(), r_out = out.interface_scale_recip();
    const auto o_in = static_cast<std::uint32_t>(in.interface_offset());
    const std::int32_t o_out = out.interface_offset();
    tile_walk(out, in, 8, 4, 8, 8, [&](void *dst, const void *src) {
        log_q16_kernel(static_cast<std::uint16_t *>(dst), static_cast<const std::uint16_t *>(src), 16, s_in, o_in,
                       r_out, o_out);
    });
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

constexpr kxn::OpImplDef kLnOps[] = {
    kxn::op_entry<CodeOp<&log_ref_impl, 4>>("v::Log_16", "Log_16@t*2"),
    kxn::op_entry<CodeOp<&quant16_log<CT<QuantUint16>>, 4>>("v::Log_16", "Log_16@fH*2"),
    kxn::op_entry<CodeOp<&quant16_log<CT<QuantUint16_TCM>>, 4>>("v::Log_16", "Log_16@FH*2"),
    kxn::op_entry<CodeOp<&quant16_log<CT<QUint16Crouton>>, 4>>("v::Log_16", "Log_16@cH*2"),
    kxn::op_entry<CodeOp<&quant16_log<CT<QUint16Crouton_TCM>>, 4>>("v::Log_16", "Log_16@CH*2"),
};

} // namespace

KXN_OP_FILE("unary/ln", kLnOps)
