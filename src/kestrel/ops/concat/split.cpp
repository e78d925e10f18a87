// Split: output i receives the block of the input that starts at its own offset along one axis and has
// the output's dims. Every element passes through its real value (read through the input's interface,
// written through the output's), so outputs of another quantization are requantized.
//
// An axis outside -4 .. 3 logs the axis error and fails with 255. Offsets come with the graph: an output
// whose block would reach outside the input, or an offset the offsets operand does not hold, fails with
// 2; both are found before any output is written.

#include <cstdint>

#include "debug_op_util.h"
#include "each_coord.h"
#include "element_access.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"
#include "nn_axis.h"

namespace {

using kxn::ops::Coords;
constexpr const char *kFile = "split";
constexpr int kAxisError = 255, kOutside = 2;

Tensor &output_at(Tensor &out0, kxn::OutputList more, std::size_t i) {
    return i == 0 ? out0 : *more[i - 1];
}

// An offset read as a real value and truncated toward zero; NaN and values past the range give -1.
long offset_value(float v) {
    if (!(v > -1.0f && v < 4294967296.0f)) return -1;
    return static_cast<long>(v);
}

} // namespace

int split_va_impl(Tensor &out0, kxn::OutputList more_outs, const Tensor &data, const Tensor &axis,
                  const Tensor &offsets) {
    const Coords origin{};
    if (!kxn::ops::coords_inside(axis, 4, origin.data())) {
        NN_LOG_ERROR("%s:41::ERROR:the axis operand holds no element\n", kFile);
        return kOutside;
    }
    const int A = kxn::ops::normalize_axis(kxn::ops::truncate_axis(kxn::ops::scalar_at_origin(axis)), 4);
    if (A < 0) return kAxisError;
    const std::size_t n = more_outs.size() + 1;
    const auto in = kxn::debug_ops::dims4(data);
    if (!kxn::ops::dims_past_nonzero(data, 4)) {
        NN_LOG_ERROR("%s:47::ERROR:the input holds no element past its fourth dim\n", kFile);
        return kOutside;
    }
    // Every block checked first, so that a failure leaves every output as it was.
    for (std::size_t i = 0; i < n; ++i) {
        Coords at{};
        at[3] = static_cast<long>(i);
        if (!kxn::ops::coords_inside(offsets, 4, at.data())) {
            NN_LOG_ERROR("%s:52::ERROR:no offset for output %zu\n", kFile, i);
            return kOutside;
        }
        const long off = offset_value(kxn::ops::read_real(offsets, 4, at.data()));
        const auto od = kxn::debug_ops::dims4(output_at(out0, more_outs, i));
        for (unsigned k = 0; k < 4; ++k) {
            const long start = k == static_cast<unsigned>(A) ? off : 0;
            if (start < 0 || static_cast<unsigned long>(start) + od[k] > in[k]) {
                NN_LOG_ERROR("%s:60::ERROR:output %zu at offset %ld along axis %d reaches outside the input\n", kFile,
                             i, off, A);
                return kOutside;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        Tensor &out = output_at(out0, more_outs, i);
        if (!kxn::ops::dims_past_nonzero(out, 4)) continue; // no element to write
        Coords at{};
        at[3] = static_cast<long>(i);
        Coords off{};
        off[A] = offset_value(kxn::ops::read_real(offsets, 4, at.data()));
        const auto od = kxn::debug_ops::dims4(out);
        Coords c{};
        kxn::codeop::each_coord(od, [&](const long *o) {
            for (unsigned k = 0; k < 4; ++k)
                c[k] = o[k] + off[k];
            kxn::ops::write_real(out, 4, o, kxn::ops::read_real(data, 4, c.data()));
        });
    }
    return 0;
}

namespace {

constexpr kxn::OpImplDef kSplitOps[] = {
    kxn::op_entry<kxn::VariadicOpOver<&split_va_impl, kxn::Fixed<Tensor>, kxn::ListOf<Tensor>,
                                      kxn::Fixed<Tensor, Tensor, Tensor>, kxn::NoList>>("v::Split", "Split@t.t*.t*3"),
};

} // namespace

KXN_OP_FILE("concat/split", kSplitOps)
