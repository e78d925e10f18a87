// Truth values element by element: AND and OR of two tensors by their real values (any type, broadcast
// along dimensions of extent 1, the result written as 1.0 or 0.0 through the output's interface), and NOT
// of 8-bit codes against the input's zero point.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codesel/codesel.h"
#include "each_coord.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kFile = "logical";
constexpr int kBadShape = 2;

// An ordered comparison: NaN is non-zero, -0.0 is zero.
inline bool non_zero(float x) {
    return !(x == 0.0f);
}

} // namespace

template <typename T> struct logical_and_operation {
    static constexpr const char *name = "logical_and";
    bool operator()(T x, T y) const { return non_zero(x) && non_zero(y); }
};
template <typename T> struct logical_or_operation {
    static constexpr const char *name = "logical_or";
    bool operator()(T x, T y) const { return non_zero(x) || non_zero(y); }
};

// To is any output; Ti is Tensor (read through the element interfaces) or a flat float tensor (read
// directly). Answers 0, or 2 with nothing written when the shapes do not broadcast or the output does not
// hold the broadcast shape.
template <typename To, typename Ti, typename Op> int logical_impl(To &out, const Ti &a, const Ti &b) {
    unsigned ad[4] = {}, bd[4] = {}, od[4] = {};
    const bool rank4 = kxn::ops::rank4_dims(a, ad) && kxn::ops::rank4_dims(b, bd);
    if (GetLogPriorityLevel() > 10) {
        const auto z = [](unsigned v) { return static_cast<std::ptrdiff_t>(v); };
        NN_LOG(11, "%s:31:%s execute... dims=%zdx%zdx%zdx%zd, %zdx%zdx%zdx%zd \n", kFile, Op::name, z(ad[0]), z(ad[1]),
               z(ad[2]), z(ad[3]), z(bd[0]), z(bd[1]), z(bd[2]), z(bd[3]));
    }
    NN_LOG(11, "%s:33:ins=%p,%p out=%p\n", kFile, static_cast<const void *>(&a), static_cast<const void *>(&b),
           static_cast<const void *>(&out));
    if (!rank4 || out.rank() != 4) {
        NN_LOG_ERROR("%s:%d::ERROR:ranks %u, %u and %u, rank 4 needed\n", kFile, __LINE__, a.rank(), b.rank(),
                     out.rank());
        return kBadShape;
    }
    long am[4], bm[4];
    for (int i = 0; i < 4; ++i) {
        if (ad[i] != bd[i] && ad[i] != 1 && bd[i] != 1) {
            NN_LOG_ERROR("%s:48::ERROR:incompatible on dim %d\n", kFile, i);
            return kBadShape;
        }
        am[i] = ad[i] == 1 ? 0L : -1L;
        bm[i] = bd[i] == 1 ? 0L : -1L;
        // An empty operand leaves nothing to read, even against extent 1.
        od[i] = ad[i] == 0 || bd[i] == 0 ? 0u : ad[i] > bd[i] ? ad[i] : bd[i];
    }
    for (unsigned i = 0; i < 4; ++i)
        if (out.max_dim(i) < od[i]) {
            NN_LOG_ERROR("%s:%d::ERROR:output dim %u holds %u, broadcast gives %u\n", kFile, __LINE__, i,
                         out.max_dim(i), od[i]);
            return kBadShape;
        }
    out.set_dims(od);
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < od[i]) {
            NN_LOG_ERROR("%s:%d::ERROR:output dim %u is %u, broadcast gives %u\n", kFile, __LINE__, i, out.dim(i),
                         od[i]);
            return kBadShape;
        }
    const Op op{};
    const kxn::InterfaceRef oi = out.interface();
    [[maybe_unused]] const kxn::InterfaceRef ai = a.interface(), bi = b.interface();
    long ca[4], cb[4];
    kxn::codeop::each_coord(od, [&](const long *c) {
        for (unsigned i = 0; i < 4; ++i) {
            ca[i] = c[i] & am[i];
            cb[i] = c[i] & bm[i];
        }
        float x, y;
        if constexpr (std::is_same_v<Ti, Tensor>) {
            x = ai.entry->read_float(ai.obj, a.element_addr(4, ca, nullptr));
            y = bi.entry->read_float(bi.obj, b.element_addr(4, cb, nullptr));
        } else {
            x = *a.element_ptr(4, ca);
            y = *b.element_ptr(4, cb);
        }
        oi.entry->write_float(oi.obj, out.element_addr(4, c, nullptr), op(x, y) ? 1.0f : 0.0f);
    });
    return 0;
}

// Flat: every code of in's storage; crouton: every block of in, padding included. The output must hold as
// many codes (blocks), else 2 and nothing is written.
template <typename T> int logical_not(T &out, const T &in) {
    const auto za = static_cast<std::uint8_t>(in.interface_offset());
    const auto zo = static_cast<std::uint8_t>(out.interface_offset());
    if constexpr (T::is_indirect) {
        const unsigned n = in.blocktab_len();
        if (out.blocktab_len() < n) {
            NN_LOG_ERROR("%s:%d::ERROR:input has %u blocks, output %u\n", kFile, __LINE__, n, out.blocktab_len());
            return kBadShape;
        }
        for (unsigned k = 0; k < n; ++k)
            logical_not_u8_kernel(static_cast<std::uint8_t *>(*out.blocktab_at(k)),
                                  static_cast<const std::uint8_t *>(*in.blocktab_at(k)), 2048u, za, zo);
    } else {
        const unsigned n = in.total_storage_elements();
        if (out.total_storage_elements() < n) {
            NN_LOG_ERROR("%s:%d::ERROR:input has %u codes, output %u\n", kFile, __LINE__, n,
                         out.total_storage_elements());
            return kBadShape;
        }
        logical_not_u8_kernel(static_cast<std::uint8_t *>(out.storage), static_cast<const std::uint8_t *>(in.storage),
                              n, za, zo);
    }
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using FloatT = CT<PlainFloat>;

template <typename Ti, typename Op> using LogicalOp = kxn::ops::ImplOp<&logical_impl<Tensor, Ti, Op>, Tensor, Ti, Ti>;
template <typename T> using NotOp = kxn::ops::ImplOp<&logical_not<CT<T>>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kLogicalOps[] = {
    kxn::op_entry<LogicalOp<Tensor, logical_and_operation<float>>>("v::LogicalAnd", "LogicalAnd@t*3"),
    kxn::op_entry<LogicalOp<FloatT, logical_and_operation<float>>>("v::LogicalAnd", "LogicalAnd@t.ff*2"),
    kxn::op_entry<LogicalOp<Tensor, logical_or_operation<float>>>("v::LogicalOr", "LogicalOr@t*3"),
    kxn::op_entry<LogicalOp<FloatT, logical_or_operation<float>>>("v::LogicalOr", "LogicalOr@t.ff*2"),
    kxn::op_entry<NotOp<QuantUint8>>("v::logical_not", "logical_not@fB*2"),
    kxn::op_entry<NotOp<QuantUint8_TCM>>("v::logical_not", "logical_not@FB*2"),
    kxn::op_entry<NotOp<QUint8Crouton>>("v::logical_not", "logical_not@cB*2"),
    kxn::op_entry<NotOp<QUint8Crouton_TCM>>("v::logical_not", "logical_not@CB*2"),
};

} // namespace

KXN_OP_FILE("compare_select/logical", kLogicalOps)
