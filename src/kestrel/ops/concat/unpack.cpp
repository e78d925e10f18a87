// UnPack: output i receives the slice of the input at index i along one axis, the other three axes in
// order becoming the output's axes 1 to 3 (its axis 0 has extent 1). Every element passes through its real
// value, so outputs of another quantization are requantized.
//
// Negative axes are normalised as Split normalises them; an axis outside -4 .. 3 logs the axis error and
// fails with 255. An output index past the input's extent on the axis, or an output larger than the
// input on the other axes, fails with 2 before any output is written.

#include <cstdint>

#include "debug_op_util.h"
#include "element_access.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"
#include "nn_axis.h"

namespace {

using kxn::ops::Coords;
constexpr const char *kFile = "unpack";
constexpr int kAxisError = 255, kOutside = 2;

Tensor &output_at(Tensor &out0, kxn::OutputList more, std::size_t i) {
    return i == 0 ? out0 : *more[i - 1];
}

} // namespace

int unpack_impl(Tensor &out0, kxn::OutputList more_outs, const Tensor &data, const Tensor &axis) {
    const Coords origin{};
    if (!kxn::ops::coords_inside(axis, 4, origin.data())) {
        NN_LOG_ERROR("%s:34::ERROR:the axis operand holds no element\n", kFile);
        return kOutside;
    }
    const int a = kxn::ops::normalize_axis(kxn::ops::truncate_axis(kxn::ops::scalar_at_origin(axis)), 4);
    if (a < 0) return kAxisError;
    const std::size_t n = more_outs.size() + 1;
    const auto in = kxn::debug_ops::dims4(data);
    // The input axes that output axes 1, 2 and 3 walk.
    unsigned rest[3], r = 0;
    for (unsigned k = 0; k < 4; ++k)
        if (k != static_cast<unsigned>(a)) rest[r++] = k;
    if (!kxn::ops::dims_past_nonzero(data, 4)) {
        NN_LOG_ERROR("%s:44::ERROR:the input holds no element past its fourth dim\n", kFile);
        return kOutside;
    }
    if (n > in[a]) {
        NN_LOG_ERROR("%s:47::ERROR:%zu outputs along axis %d of extent %u\n", kFile, n, a, in[a]);
        return kOutside;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto od = kxn::debug_ops::dims4(output_at(out0, more_outs, i));
        for (unsigned j = 0; j < 3; ++j)
            if (od[j + 1] > in[rest[j]]) {
                NN_LOG_ERROR("%s:54::ERROR:output %zu is larger than the input's slice\n", kFile, i);
                return kOutside;
            }
    }
    for (std::size_t i = 0; i < n; ++i) {
        Tensor &out = output_at(out0, more_outs, i);
        const auto od = kxn::debug_ops::dims4(out);
        if (od[0] == 0 || !kxn::ops::dims_past_nonzero(out, 4)) continue; // no element to write
        Coords o{}, c{};
        c[a] = static_cast<long>(i);
        for (o[1] = 0; o[1] < od[1]; ++o[1])
            for (o[2] = 0; o[2] < od[2]; ++o[2])
                for (o[3] = 0; o[3] < od[3]; ++o[3]) {
                    for (unsigned j = 0; j < 3; ++j)
                        c[rest[j]] = o[j + 1];
                    kxn::ops::write_real(out, 4, o.data(), kxn::ops::read_real(data, 4, c.data()));
                }
    }
    return 0;
}

namespace {

constexpr kxn::OpImplDef kUnpackOps[] = {
    kxn::op_entry<kxn::VariadicOpOver<&unpack_impl, kxn::Fixed<Tensor>, kxn::ListOf<Tensor>, kxn::Fixed<Tensor, Tensor>,
                                      kxn::NoList>>("v::UnPack", "UnPack@t.t*.t*2"),
};

} // namespace

KXN_OP_FILE("concat/unpack", kUnpackOps)
