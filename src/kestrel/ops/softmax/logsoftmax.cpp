// Log-softmax over depth: (x - max) beta - ln of the row's sum of exponentials. The reference works on any
// tensor classes through their element access; the fast forms take flat 8- or 16-bit rows into codes with
// the crouton softmax's power of two for the sum and one logarithm per row.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "code_op.h"
#include "element_access.h"
#include "fp16_softmax_rows.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "softmax/softmax.h"
#include "softmax_ops.h"

namespace kxn::ops::softmax {

namespace {

constexpr const char *kFile = "logsoftmax";

// Chooses the log text from the tensor class at compile time. The last branch takes whatever the
// first three do not name, so a new class needs a branch of its own to be logged under its own
// name.
template <typename T> constexpr const char *fast_text() {
    using namespace Tdefs;
    if constexpr (std::is_same_v<T, ConcreteTensor<QuantUint8>>)
        return "int logsoftmax_approx_impl(OutTtype &, const InTtype &, const Tensor &) [OutTtype = "
               "ConcreteTensor<Tdefs::QuantUint8>, InTtype = ConcreteTensor<Tdefs::QuantUint8>]";
    else if constexpr (std::is_same_v<T, ConcreteTensor<QuantUint8_TCM>>)
        return "int logsoftmax_approx_impl(OutTtype &, const InTtype &, const Tensor &) [OutTtype = "
               "ConcreteTensor<Tdefs::QuantUint8_TCM>, InTtype = ConcreteTensor<Tdefs::QuantUint8_TCM>]";
    else if constexpr (std::is_same_v<T, ConcreteTensor<QuantUint16>>)
        return "int logsoftmax_approx_impl(OutTtype &, const InTtype &, const Tensor &) [OutTtype = "
               "ConcreteTensor<Tdefs::QuantUint16>, InTtype = ConcreteTensor<Tdefs::QuantUint16>]";
    else
        return "int logsoftmax_approx_impl(OutTtype &, const InTtype &, const Tensor &) [OutTtype = "
               "ConcreteTensor<Tdefs::QuantUint16_TCM>, InTtype = ConcreteTensor<Tdefs::QuantUint16_TCM>]";
}

} // namespace

// Walks each row three times: for the maximum, for the sum and for the output. With beta 1 and a
// row (0, 0), the maximum is 0, the sum is 2 and both results are 0 - ln 2, about -0.693.
template <typename T> int logsoftmax_ref(T &out, const T &in, const Tensor &beta_t) {
    NN_LOG(11, "%s:23:reference logsoftmax (%s)\n", kFile,
           "int logsoftmax_ref(Ttype &, const Ttype &, const Tensor &) [Ttype = Tensor]");
    const float beta = scalar_at_origin(beta_t);
    unsigned long e[4];
    if (!codeop::ref_walk_fits(out, in, kFile, e)) return kRefused;
    const long D = static_cast<long>(e[3]);
    // The row callback reads element 0 before it looks at the depth, so an empty depth must leave
    // here.
    if (D == 0) return 0;
    // The depth extent is set to 1 so that the callback runs once per row; it then moves along the
    // depth itself through c[3].
    const unsigned long rows[4] = {e[0], e[1], e[2], 1};
    codeop::each_coord(rows, [&](const long *row) {
        long c[codeop::kMaxRefRank];
        std::copy_n(row, codeop::kMaxRefRank, c);
        // The row's coordinate has depth 0, so this seeds the maximum with the first element and
        // the loop can start at 1.
        float mx = read_real(in, 4, c);
        for (c[3] = 1; c[3] < D; ++c[3])
            mx = std::fmax(mx, read_real(in, 4, c));
        // Subtracting the maximum keeps the exponentials in range: for finite inputs and beta not
        // below zero each exponent is at most 0, and the largest element adds exactly 1, so the
        // sum is at least 1 and its logarithm is finite.
        float sum = 0.0f;
        for (c[3] = 0; c[3] < D; ++c[3])
            sum += std::exp(beta * (read_real(in, 4, c) - mx));
        const float L = std::log(sum);
        // The maximum and the logarithm are settled before the first write, and each input element
        // is read before its own output is written. The fma forms beta * (x - mx) - L with a
        // single rounding.
        for (c[3] = 0; c[3] < D; ++c[3])
            write_real(out, 4, c, std::fma(beta, read_real(in, 4, c) - mx, -L));
    });
    return 0;
}

// Folds beta, both scales and the output offset into integer multipliers and shifts once, then
// runs the row kernel with them over each row. The input offset is not needed: it cancels in x -
// max, since both codes carry it.
template <typename T> int logsoftmax_approx_impl(T &out, const T &in, const Tensor &beta) {
    NN_LOG(11, "%s:442:fast logsoftmax (%s)\n", kFile, fast_text<T>());
    using E = typename T::element_type;
    const float b = scalar_at_origin(beta);
    // The code width picks both the fold and the kernel, and the two must stay paired. The
    // callback holds f by reference, which works because each_flat_row makes its calls before it
    // returns.
    if constexpr (sizeof(E) == 1) {
        const LogSoftmaxFold f =
            logsoftmax_fold_b(b, in.interface_scale(), out.interface_scale(), out.interface_offset());
        return each_flat_row<E>(out, in, kFile, [&f](E *o, const E *i, std::uint32_t d) {
            logsoftmax_approx(o, i, static_cast<std::int32_t>(d), f.mA, f.sA, f.mB, f.sB, f.mR, f.shR, f.offset);
        });
    } else {
        const LogSoftmaxFold f =
            logsoftmax_fold_h(b, in.interface_scale(), out.interface_scale(), out.interface_offset());
        return each_flat_row<E>(out, in, kFile, [&f](E *o, const E *i, std::uint32_t d) {
            logsoftmax_h_approx(o, i, static_cast<std::int32_t>(d), f.mA, f.sA, f.mB, f.sB, f.mR, f.shR, f.offset);
        });
    }
}

template int logsoftmax_approx_impl(ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantUint8> &,
                                    const Tensor &);
template int logsoftmax_approx_impl(ConcreteTensor<Tdefs::QuantUint16> &, const ConcreteTensor<Tdefs::QuantUint16> &,
                                    const Tensor &);

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
// Output and input share one tensor class, so a form never mixes code widths or memory classes;
// beta stays a generic Tensor and is read through element access.
template <typename T> using Fast = ops::FlaggedImplOp<&logsoftmax_approx_impl<CT<T>>, 4, CT<T>, CT<T>, Tensor>;
using Ref = ops::FlaggedImplOp<&logsoftmax_ref<Tensor>, 4, Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kLogSoftmaxOps[] = {
    kxn::op_entry<Ref>("v::LogSoftmax", "LogSoftmax@t*3"),
    kxn::op_entry<Fast<QuantUint8>>("v::LogSoftmax", "LogSoftmax@fB*2.t"),
    kxn::op_entry<Fast<QuantUint8_TCM>>("v::LogSoftmax", "LogSoftmax@FB*2.t"),
    kxn::op_entry<Fast<QuantUint16>>("v::LogSoftmax", "LogSoftmax@fH*2.t"),
    kxn::op_entry<Fast<QuantUint16_TCM>>("v::LogSoftmax", "LogSoftmax@FH*2.t"),
};
// The generic reference plus two code widths, each in plain and TCM memory, make five.
static_assert(std::size(kLogSoftmaxOps) == 5);

} // namespace

} // namespace kxn::ops::softmax

KXN_OP_FILE("softmax/logsoftmax", kxn::ops::softmax::kLogSoftmaxOps)
