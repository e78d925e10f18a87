// Half-precision exponential on crouton tensors: vectors of two columns by 32 channels addressed in each
// tensor's blocks, row by row; an odd last column is computed alone and its partner, outside the valid
// width, stored as +0. A valid region that does not start at an even column and a channel group, where
// such vectors do not exist, takes the tile walk with the same values.

#include <cstdint>
#include <cstring>
#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
constexpr const char *kFile = "fp16_exp";

template <typename T> bool pairs_aligned(const T &t) {
    const auto *p = t.shape_ptr->pad_offsets;
    return p[2] % 2 == 0 && p[3] % 32 == 0;
}
template <typename T> std::uint16_t *vector_at(const T &t, long n, long h, long w, long d) {
    const long c[4] = {n, h, w, d};
    return static_cast<std::uint16_t *>(const_cast<void *>(static_cast<const void *>(t.element_addr0(4, c))));
}

template <typename O, typename I> int fp16_exp(CT<O> &out, const CT<I> &in) {
    unsigned e[4];
    if (!extent(out, in, kFile, e)) return kRefused;
    if (!pairs_aligned(in) || !pairs_aligned(out)) {
        kxn::ops::unary16_walk(out, in, e, true, 0, &plain_kernel<&kxn::f16unary::exp_fp16>, NoParams{});
        return 0;
    }
    alignas(128) std::uint16_t last[64];
    for (long n = 0; n < long(e[0]); ++n)
        for (long h = 0; h < long(e[1]); ++h)
            for (long d = 0; d < long(e[3]); d += 32) {
                long w = 0;
                for (; w + 1 < long(e[2]); w += 2)
                    kxn::f16unary::exp_fp16(vector_at(out, n, h, w, d), vector_at(in, n, h, w, d), 64);
                if (w < long(e[2])) {
                    // Column w in the even lanes; the odd lanes (column w + 1) become +0.
                    kxn::f16unary::exp_fp16(last, vector_at(in, n, h, w, d), 64);
                    for (unsigned k = 1; k < 64; k += 2)
                        last[k] = 0;
                    std::memcpy(vector_at(out, n, h, w, d), last, sizeof last);
                }
            }
    return 0;
}

template <typename T> using Exp = kxn::ops::ImplOp<&fp16_exp<T, T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Exp<F16Crouton>>("v::ElementWiseExp.fp16", "ElementWiseExp.fp16@ce*2"),
    kxn::op_entry<Exp<F16Crouton_TCM>>("v::ElementWiseExp.fp16.tcm", "ElementWiseExp.fp16.tcm@Ce*2"),
};
static_assert(std::size(kOps) == 2);

} // namespace

KXN_OP_FILE("unary/fp16_exp", kOps)
