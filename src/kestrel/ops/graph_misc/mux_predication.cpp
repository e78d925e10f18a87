// Operators that let a graph discard a value under a run-time condition: the 8-bit data passes through
// (the output shares the data input's storage), or is overwritten with the quantized zero, depending on
// whether the condition's first element is zero.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "debug_op_util.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace {

constexpr const char *kFile = "mux_predication";
using Flat8 = LayoutTensor<Tdefs::QuantUint8::layout>;

// The quantized zero of the output: its offset, rounded and clamped to the code range.
std::uint8_t zero_code(const Flat8 &out) {
    const float z = std::nearbyint(std::fmaf(0.0f, out.interface_scale_recip(), float(out.interface_offset())));
    if (!(z > 0.0f)) return 0;
    return z >= 255.0f ? 255 : static_cast<std::uint8_t>(z);
}

std::uint64_t elements(const Tensor &t) {
    std::uint64_t n = 1;
    for (const unsigned d : t.get_dims())
        n *= d;
    return n;
}

} // namespace

// Sense true: the data is kept when the condition is not 0 (a NaN counts as not 0); sense false: kept when
// it is 0. Otherwise every element of the output becomes the quantized zero.
GraphStatus mark_unused(Tensor &output, const Tensor &condition, const Tensor &data, bool sense) {
    const float v = kxn::debug_ops::scalar_at_origin(condition);
    const bool keep = sense ? v != 0.0f : v == 0.0f;
    auto &out = static_cast<Flat8 &>(output);
    void *dst = *out.data_ptr();
    if (keep) {
        // The output is the data's storage in a prepared graph; where it is not, the data is carried over.
        const void *src = *static_cast<const Flat8 &>(data).data_ptr();
        if (dst != src) std::memmove(dst, src, std::min(elements(data), std::uint64_t(out.total_storage_bytes())));
        return 0;
    }
    // Flat storage: the output's current dims are its first elements in row-major order.
    std::memset(dst, zero_code(out), elements(out));
    return 0;
}

namespace {

template <bool Sense> class UnusedIfOp final : public kxn::TypicalOpIoBase<1, 2> {
public:
    explicit UnusedIfOp(kxn::Deserz &d) : TypicalOpIoBase(d) {
        using kxn::debug_ops::as_layout;
        if (!kxn::debug_ops::has_origin_element(inputs[0]))
            kxn::debug_ops::refuse(kFile, "the condition holds no element");
        if (as_layout<Tdefs::QuantUint8>(outputs[0].get()) == nullptr ||
            as_layout<Tdefs::QuantUint8>(inputs[1]) == nullptr)
            kxn::debug_ops::refuse(kFile, "data or output is not an 8-bit flat tensor");
        if (!kxn::debug_ops::holds_dims(*outputs[0], *inputs[1]))
            kxn::debug_ops::refuse(kFile, "the output cannot hold the data");
    }

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    // The output takes the data input's storage: nothing to allocate.
    int allocate(kxn::OpGraph & /*graph*/) override { return 0; }
    unsigned get_op_flags() const override { return 0x1000000; }
    const char *get_description() const override { return ""; }

private:
    int run() const { return mark_unused(*outputs[0], *inputs[0], *inputs[1], Sense); }
};

constexpr kxn::OpImplDef kMuxOps[] = {
    kxn::op_entry<UnusedIfOp<true>>("v::UnusedIfNot", "UnusedIfNot@fB.t.fB"),
    kxn::op_entry<UnusedIfOp<false>>("v::UnusedIf", "UnusedIf@fB.t.fB"),
};

} // namespace

KXN_OP_FILE("graph_misc/mux_predication", kMuxOps)
