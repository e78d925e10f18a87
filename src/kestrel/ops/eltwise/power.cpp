// y = (a x + c) ^ p element by element on quantized tensors: x the base's real value, p, a and c read
// from three more operands that broadcast over the output. One scalar path through the C library's powf,
// announced as reference code on every execution.

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "each_coord.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kFile = "power";
constexpr int kBadShape = 2;

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

// Four dims (b, h, w, d) taken from the front of the tensor's dims; missing ones count as 1.
void dims4(const Tensor &t, unsigned (&d)[4]) {
    const unsigned r = t.rank();
    for (unsigned i = 0; i < 4; ++i)
        d[i] = i < r ? t.dim(i) : 1u;
}

// The code of a real value: nearest with ties to even, saturating, NaN 0, clamped to 0..max_code.
std::int64_t to_code(float r, std::int64_t max_code) {
    if (std::isnan(r)) return 0;
    const float n = std::nearbyint(r);
    if (n <= 0.0f) return 0;
    if (n >= static_cast<float>(max_code)) return max_code;
    return static_cast<std::int64_t>(n);
}

// A scalar operand read at the output coordinate where its extent equals the output's, else at 0.
struct Operand {
    const Tensor *t;
    long mask[4];
    float read(const long *c) const {
        long at[8] = {};
        for (unsigned k = 0; k < 4; ++k)
            at[k] = c[k] & mask[k];
        kxn::InterfaceRef ref{};
        const void *p = t->element_addr(4, at, &ref);
        return ref.entry->read_float(ref.obj, p);
    }
};

} // namespace

namespace kxn::power {

// Every operand is read within its own dims: an exponent, multiplier or addend with an empty dim under a
// non-empty output, or a base smaller than the output, is refused with 2 before anything is written.
template <typename To, typename Tm, typename Te>
int power_impl(To &out, const To &base, const Te &exponent, const Tm &multiplier, const Tm &addend) {
    unsigned od[4], bd[4];
    dims4(out, od);
    dims4(base, bd);
    NN_LOG(1, "%s:38:WARNING:Power using reference code in(b x h x w x d)=%dx%dx%dx%d\n", kFile, od[0], od[1], od[2],
           od[3]);
    const std::uint64_t total = std::uint64_t(od[0]) * od[1] * od[2] * od[3];
    if (total == 0) return 0;
    Operand ops[3] = {{&exponent, {}}, {&multiplier, {}}, {&addend, {}}};
    for (Operand &o : ops) {
        unsigned d[4];
        dims4(*o.t, d);
        for (unsigned k = 0; k < 4; ++k) {
            if (d[k] == 0) {
                NN_LOG_ERROR("%s:%d::ERROR:power operand with an empty dim %u\n", kFile, __LINE__, k);
                return kBadShape;
            }
            o.mask[k] = d[k] == od[k] ? -1L : 0L;
        }
    }
    for (unsigned k = 0; k < 4; ++k)
        if (od[k] > bd[k]) {
            NN_LOG_ERROR("%s:%d::ERROR:power output dim %u (%u) beyond the base's %u\n", kFile, __LINE__, k, od[k],
                         bd[k]);
            return kBadShape;
        }
    constexpr bool generic = std::is_same_v<To, Tensor>;
    float base_scale = 0.0f, recip = 0.0f, zo = 0.0f;
    std::int32_t base_offset = 0;
    std::int64_t max_code = 0;
    if constexpr (!generic) {
        base_scale = base.interface_scale();
        base_offset = base.interface_offset();
        recip = out.interface_scale_recip();
        zo = static_cast<float>(out.interface_offset());
        max_code = (std::int64_t(1) << 8 * sizeof(typename To::element_type)) - 1;
    }
    kxn::codeop::each_coord(od, [&](const long *c) {
        float x;
        if constexpr (generic) {
            kxn::InterfaceRef ref{};
            const void *p = base.element_addr(4, c, &ref);
            x = ref.entry->read_float(ref.obj, p);
        } else {
            const std::int32_t q = *base.element_ptr(4, c);
            x = base_scale * static_cast<float>(q - base_offset);
        }
        const float p = ops[0].read(c), a = ops[1].read(c), add = ops[2].read(c);
        const float y = ::powf(std::fmaf(a, x, add), p);
        if constexpr (generic) {
            kxn::InterfaceRef ref{};
            void *dst = out.element_addr(4, c, &ref);
            ref.entry->write_float(ref.obj, dst, y);
        } else {
            using E = typename To::element_type;
            *out.element_ptr(4, c) = static_cast<E>(to_code(std::fmaf(y, recip, zo), max_code));
        }
    });
    return 0;
}

// The dynamic form: the output takes the base's current dims. Dims beyond the output's declared dims would
// be walked past its storage: they are refused (5).
template <typename To, typename Tm, typename Te>
int power_impl_validation(To &out, const To &base, const Te & /*exponent*/, const Tm & /*multiplier*/,
                          const Tm & /*addend*/) {
    std::array<unsigned, 4> n{};
    bool empty = false, partial = false;
    for (unsigned k = 0; k < 4; ++k) {
        n[k] = base.dim(k);
        empty |= n[k] == 0;
        partial |= n[k] < out.max_dim(k);
        if (n[k] > out.max_dim(k) && out.dynshape_ptr->dynamic != 0) {
            NN_LOG_ERROR("%s:%d::ERROR:dynamic power dim %u of %u beyond the output's declared %u\n", kFile, __LINE__,
                         k, n[k], out.max_dim(k));
            return 5;
        }
    }
    const DynamicStatus s = empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full;
    out.dynshape_ptr->set_state(s);
    out.dynshape_ptr->set_dims(n);
    return static_cast<int>(out.get_dynamic_state());
}

} // namespace kxn::power

namespace {

using kxn::power::power_impl;
using kxn::power::power_impl_validation;
using Float = CT<PlainFloat>;

template <typename To, typename Tm, typename Te>
using PowerOp = kxn::ops::ImplOp<&power_impl<To, Tm, Te>, To, To, Te, Tm, Tm>;
template <typename T>
using PowerDynOp = kxn::ops::ImplOp<
    &kxn::dyn_validation_general<&power_impl<CT<T>, Float, CT<T>>, &power_impl_validation<CT<T>, Float, CT<T>>>::
        template wrapper_impl<CT<T> &, const CT<T> &, const CT<T> &, const Float &, const Float &>,
    CT<T>, CT<T>, CT<T>, Float, Float>;

constexpr kxn::OpImplDef kPowerOps[] = {
    kxn::op_entry<PowerOp<CT<QuantUint8>, Float, Float>>("v::Power", "Power@fB*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QuantUint8_TCM>, Float, Float>>("v::Power", "Power@FB*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QuantUint8>, Float, CT<QuantUint8>>>("v::Power", "Power@fB*3.ff*2"),
    kxn::op_entry<PowerOp<CT<QuantUint8_TCM>, Float, CT<QuantUint8_TCM>>>("v::Power", "Power@FB*3.ff*2"),
    kxn::op_entry<PowerOp<CT<QUint8Crouton>, Float, Float>>("v::Power", "Power@cB*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QUint8Crouton_TCM>, Float, Float>>("v::Power", "Power@CB*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QUint8Crouton>, Float, CT<QUint8Crouton>>>("v::Power", "Power@cB*3.ff*2"),
    kxn::op_entry<PowerOp<CT<QUint8Crouton_TCM>, Float, CT<QUint8Crouton_TCM>>>("v::Power", "Power@CB*3.ff*2"),
    kxn::op_entry<PowerOp<CT<QuantUint16>, Float, Float>>("v::Power", "Power@fH*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QuantUint16_TCM>, Float, Float>>("v::Power", "Power@FH*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QUint16Crouton>, Float, Float>>("v::Power", "Power@cH*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QUint16Crouton_TCM>, Float, Float>>("v::Power", "Power@CH*2.ff*3"),
    kxn::op_entry<PowerOp<CT<QUint16Crouton_TCM>, Tensor, Tensor>>("v::Power", "Power@CH*2.t*3"),
    kxn::op_entry<PowerOp<CT<QuantUint16_TCM>, Float, Tensor>>("v::Power", "Power@FH*2.t.ff*2"),
    kxn::op_entry<PowerDynOp<QuantUint8>>("v::Power_dyn", "Power_dyn@fB*3.ff*2"),
    kxn::op_entry<PowerDynOp<QuantUint8_TCM>>("v::Power_dyn", "Power_dyn@FB*3.ff*2"),
    kxn::op_entry<PowerDynOp<QUint8Crouton_TCM>>("v::Power_dyn", "Power_dyn@CB*3.ff*2"),
    kxn::op_entry<PowerOp<Tensor, Tensor, Tensor>>("v::Power", "Power@t*5"),
};

} // namespace

KXN_OP_FILE("eltwise/power", kPowerOps)
