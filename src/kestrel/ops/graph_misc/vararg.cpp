// Copies one input into any number of outputs, each element converted through both tensors'
// quantization interfaces.

#include <sys/types.h>

#include <algorithm>
#include <array>

#include "debug_op_util.h"
#include "each_coord.h"

#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace {
constexpr const char *kFile = "vararg";
} // namespace

GraphStatus duplicate_impl(kxn::TensorPtr *outputs, unsigned n_outputs, const Tensor &in) {
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:24:Vararg test... out_rest @%p\n", kFile, static_cast<const void *>(outputs));
        nyradsp_log(11, "%s:25:Vararg test... n variable outputs=%zd\n", kFile, ssize_t(n_outputs));
    }
    const auto id = kxn::debug_ops::dims4(in);
    for (unsigned i = 0; i < n_outputs; ++i) {
        Tensor &out = *outputs[i];
        out.set_dims(in);
        // Layout tensors change dims only as valid dims; a static output keeps its own, which hold the
        // input's (checked at restore), and the walk never passes the output's current dims.
        std::array<unsigned, kxn::debug_ops::kMaxCoords> vd{};
        vd.fill(1);
        const auto s = in.get_dims();
        std::copy(s.begin(), s.begin() + std::min<std::size_t>(s.size(), vd.size()), vd.begin());
        out.set_valid_dims(vd.data());
        const auto od = kxn::debug_ops::dims4(out);
        std::array<unsigned, 4> n{};
        for (unsigned k = 0; k < 4; ++k)
            n[k] = std::min(id[k], od[k]);
        kxn::codeop::each_coord(
            n, [&](const long *c) { kxn::debug_ops::write_real(out, 4, c, kxn::debug_ops::read_real(in, 4, c)); });
    }
    return 0;
}

namespace {

class DuplicateOp final : public kxn::VariadicOpBase {
public:
    explicit DuplicateOp(kxn::Deserz &d) : VariadicOpBase(d) {
        deserialize_helper(d, 1);
        if (n_inputs != 1) {
            d.set_pending_error("VariadicOp inputs/outputs mismatch");
            return;
        }
        if (!kxn::debug_ops::has_element_type(inputs[0])) kxn::debug_ops::refuse(kFile, "the input holds no elements");
        const auto im = kxn::debug_ops::max_dims4(*inputs[0]);
        for (unsigned i = 0; i < n_outputs; ++i) {
            const Tensor *o = outputs[i].get();
            if (!kxn::debug_ops::has_element_type(o)) kxn::debug_ops::refuse(kFile, "an output holds no elements");
            const auto om = kxn::debug_ops::max_dims4(*o);
            for (unsigned k = 0; k < 4; ++k)
                if (om[k] < im[k]) kxn::debug_ops::refuse(kFile, "an output cannot hold the input's dims");
        }
    }

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }

private:
    int run() const { return duplicate_impl(outputs, n_outputs, *inputs[0]); }
};

constexpr kxn::OpImplDef kVarargOps[] = {
    kxn::op_entry<DuplicateOp>("v::Duplicate", "Duplicate@t*.t"),
};

} // namespace

KXN_OP_FILE("graph_misc/vararg", kVarargOps)
