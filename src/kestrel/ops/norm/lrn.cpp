// Local response normalization as one operator on real values: out = x (bias + alpha S)^(-beta), S the sum
// of the squares over a window across channels (region 0) or within a channel's plane (region 1), or of
// the element alone (any other region). A scalar walk through each tensor's element addresses.

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "sqnorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::sqnorm_ops;
using kxn::ops::Coords;
using kxn::ops::read_real;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "lrn";

// (B, H, W, D): the valid dims, a rank below 4 padded with ones at the end.
bool dims4(const Tensor &t, unsigned (&d)[4]) {
    const unsigned r = t.rank();
    if (r > 4) {
        NN_LOG_ERROR("%s:%d::ERROR:LRN: rank %u, at most 4\n", kFile, __LINE__, r);
        return false;
    }
    for (unsigned i = 0; i < 4; ++i)
        d[i] = i < r ? t.dim(i) : 1;
    return true;
}

// The region word as an integer, truncated; a value outside the int range counts as "the element alone".
int region_of(const Tensor &region) {
    const float v = kxn::ops::scalar_at_origin(region);
    return std::fabs(v) < 2147483648.0f ? static_cast<int>(v) : 2;
}

template <typename O>
int lrn_impl(O &out, const Tensor &x, const CT<Int32> &radius, const CT<PlainFloat> &bias_t,
             const CT<PlainFloat> &alpha_t, const CT<PlainFloat> &beta_t, const Tensor &region_t) {
    unsigned D[4], Do[4];
    std::int32_t r_word = 0;
    float bias = 0, alpha = 0, beta = 0;
    if (!dims4(x, D) || !dims4(out, Do) || !first_element(kFile, radius, r_word) ||
        !first_element(kFile, bias_t, bias) || !first_element(kFile, alpha_t, alpha) ||
        !first_element(kFile, beta_t, beta) || !kxn::ops::dims_past_nonzero(region_t, 0))
        return kRefused;
    for (unsigned i = 0; i < 4; ++i)
        if (Do[i] < D[i]) {
            NN_LOG_ERROR("%s:%d::ERROR:LRN: output dim %u is %u, below the input's %u\n", kFile, __LINE__, i, Do[i],
                         D[i]);
            return kRefused;
        }
    const int region = region_of(region_t);
    const auto r = static_cast<std::int64_t>(static_cast<float>(r_word));
    const std::int64_t rs = region == 1 ? r : 0, rd = region == 0 ? r : 0;
    if (D[0] == 0) return 0;
    const unsigned rank = x.rank();
    float recip_out = 0, offset_out = 0;
    if constexpr (!std::is_same_v<O, Tensor>) {
        recip_out = out.interface_scale_recip();
        offset_out = static_cast<float>(out.interface_offset());
    }
    Coords p{};
    kxn::codeop::each_coord(D, [&](const long *c) {
        float s = 0.0f;
        p[0] = c[0];
        const std::int64_t h0 = std::max<std::int64_t>(0, c[1] - rs), h1 = std::min<std::int64_t>(D[1], c[1] + rs + 1);
        const std::int64_t w0 = std::max<std::int64_t>(0, c[2] - rs), w1 = std::min<std::int64_t>(D[2], c[2] + rs + 1);
        const std::int64_t d0 = std::max<std::int64_t>(0, c[3] - rd), d1 = std::min<std::int64_t>(D[3], c[3] + rd + 1);
        for (p[1] = h0; p[1] < h1; ++p[1])
            for (p[2] = w0; p[2] < w1; ++p[2])
                for (p[3] = d0; p[3] < d1; ++p[3]) {
                    const float v = read_real(x, rank, p.data());
                    s = std::fma(v, v, s);
                }
        const float t = std::fma(alpha, s, bias);
        const float e = std::exp(std::log(t) * -beta);
        const float y = e * read_real(x, rank, c);
        if constexpr (std::is_same_v<O, Tensor>) {
            kxn::ops::write_real(out, out.rank(), c, y);
        } else {
            const float f = std::nearbyint(std::fma(y, recip_out, offset_out));
            const std::uint8_t code = !(f == f) ? 0 : f <= 0.0f ? 0 : f >= 255.0f ? 255 : std::uint8_t(f);
            *element_at(out, c[0], c[1], c[2], c[3]) = code;
        }
    });
    return 0;
}

template <typename O>
using LrnOp =
    kxn::ops::ImplOp<&lrn_impl<O>, O, Tensor, CT<Int32>, CT<PlainFloat>, CT<PlainFloat>, CT<PlainFloat>, Tensor>;

constexpr kxn::OpImplDef kLrnOps[] = {
    kxn::op_entry<LrnOp<Tensor>>("v::LRN", "LRN@t*2.fi.ff*3.t"),
    kxn::op_entry<LrnOp<CT<QUint8Crouton>>>("v::LRN", "LRN@cB*2.fi.ff*3.t"),
    kxn::op_entry<LrnOp<CT<QUint8Crouton_TCM>>>("v::LRN", "LRN@CB*2.fi.ff*3.t"),
};
static_assert(std::size(kLrnOps) == 3);

} // namespace

KXN_OP_FILE("norm/lrn", kLrnOps)
