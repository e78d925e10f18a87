// A per-column fixed-point rescale from 8-bit to 16-bit crouton codes, with multipliers and parameters
// that the graph's preparation computed and stores in two Int32 tensors.

#include <cstdint>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/typical_op.h"
#include "quant_ops.h"

namespace {

using namespace kxn::quantops;
constexpr const char *kFile = "convert";

// y = min(65535, ((((x * m) as u16) * a[w] + c) >> 1 + 2^(s-1)) >> s), the halving without rounding in 33
// bits, the last shift rounding half up.
template <typename OutT, typename InT>
int per_channel_quant_convert_impl(OutT &out, const InT &in, const Tensor &mults, const Tensor &parms) {
    const Dims4 d = dims4(in);
    const std::uint64_t columns = (std::uint64_t(d[2]) + 3) / 4 * 4;
    const auto *a = static_cast<const std::int32_t *>(const_cast<Tensor &>(mults).raw_data());
    const auto *p = static_cast<const std::int32_t *>(const_cast<Tensor &>(parms).raw_data());
    // The parameter tensors come from the graph: they must hold what is read from them.
    if (a == nullptr || p == nullptr || mults.total_storage_bytes() / 4 < columns ||
        parms.total_storage_bytes() / 4 < 3 || !covers(dims4(out), d)) {
        NN_LOG_ERROR("%s:30::ERROR:convert_w_scale: parameters or output too small\n", kFile);
        return kUnsupported;
    }
    const std::uint64_t c = static_cast<std::uint32_t>(p[0]);
    const std::int32_t m = static_cast<std::int8_t>(p[1] & 0xFF);
    const std::uint32_t s = static_cast<std::uint32_t>(p[2]);
    if (s > 40) return kUnsupported;
    const std::uint64_t round = s == 0 ? 0 : std::uint64_t(1) << (s - 1);
    std::uint16_t vals[32];
    for (unsigned b = 0; b < d[0]; ++b)
        for (unsigned h = 0; h < d[1]; ++h)
            for (unsigned w = 0; w < d[2]; ++w) {
                const std::uint64_t aw = static_cast<std::uint32_t>(a[w]) & 0xFFFFu;
                for (unsigned d0 = 0; d0 < d[3]; ++d0) {
                    const long co[4] = {long(b), long(h), long(w), long(d0)};
                    const std::int32_t x = *in.element_ptr(4, co);
                    const std::uint64_t xm = static_cast<std::uint16_t>(static_cast<std::int16_t>(x * m));
                    const std::uint64_t v = (((xm * aw) & 0xFFFFFFFFu) + c) >> 1;
                    const std::uint64_t y = (v + round) >> s;
                    vals[0] = static_cast<std::uint16_t>(y > 65535 ? 65535 : y);
                    *out.element_ptr(4, co) = vals[0];
                }
            }
    return 0;
}

// The output, the 8-bit input, the column multipliers and the parameter triple.
template <typename OutT, typename InT> class ConvertWScale final : public kxn::TypicalOpIoBase<1, 3> {
public:
    explicit ConvertWScale(kxn::Deserz &d) : TypicalOpIoBase(d) {}
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }

private:
    int run() const {
        auto *out = kxn::tensor_cast<OutT>(outputs[0].get());
        auto *in = kxn::tensor_cast<const InT>(inputs[0]);
        if (out == nullptr || in == nullptr || inputs[1] == nullptr || inputs[2] == nullptr) return kUnsupported;
        return per_channel_quant_convert_impl(*out, *in, *inputs[1], *inputs[2]);
    }
};

using namespace Tdefs;

constexpr kxn::OpImplDef kConvertOps[] = {
    kxn::op_entry<ConvertWScale<CT<QUint16Crouton>, CT<QUint8Crouton>>>("v::convert_w_scale",
                                                                        "convert_w_scale@cH.cB.fi*2"),
    kxn::op_entry<ConvertWScale<CT<QUint16Crouton_TCM>, CT<QUint8Crouton_TCM>>>("v::convert_w_scale",
                                                                                "convert_w_scale@CH.CB.Fi*2"),
};

} // namespace

KXN_OP_FILE("quant/convert", kConvertOps)
