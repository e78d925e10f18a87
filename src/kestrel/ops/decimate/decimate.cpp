// Decimation: every sh-th row and sw-th column kept. The reference walks elements through the interfaces
// with a warning; the crouton forms hand whole runs to the decimation kernels, one batch per call, where
// strides, placement and quantization allow, and otherwise walk codes (requantizing) after the warning.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <typeinfo>

#include "common/requant.h"
#include "crouton_flat.h"
#include "decimate/decimate.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using kxn::layout_ops::Dims4;
using kxn::layout_ops::dims4;
using kxn::layout_ops::LT;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "decimate";
constexpr int kRefused = 7;

struct Geometry {
    Dims4 in;
    unsigned sh, sw, oh, ow;
};

// The strides (dims 1 and 2 of the shape), the output extent they give and the checks that keep every
// access inside the tensors: strides of at least 1 and an output of exactly (b, oh, ow, d).
bool geometry(const Tensor &out, const Tensor &in, const Tensor &strides, Geometry &g) {
    g.in = dims4(in);
    NN_LOG(11, "%s:30:decimate execute... in dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(g.in[0]), ssize_t(g.in[1]),
           ssize_t(g.in[2]), ssize_t(g.in[3]));
    g.sh = strides.rank() > 1 ? strides.dim(1) : 0;
    g.sw = strides.rank() > 2 ? strides.dim(2) : 0;
    if (g.sh == 0 || g.sw == 0) {
        NN_LOG_ERROR("%s:35::ERROR:Decimate strides %ux%u must be at least 1\n", kFile, g.sh, g.sw);
        return false;
    }
    g.oh = unsigned((std::uint64_t{g.in[1]} + g.sh - 1) / g.sh);
    g.ow = unsigned((std::uint64_t{g.in[2]} + g.sw - 1) / g.sw);
    const Dims4 od = dims4(out);
    if (od[0] != g.in[0] || od[1] != g.oh || od[2] != g.ow || od[3] != g.in[3]) {
        NN_LOG_ERROR("%s:40::ERROR:Decimate output %ux%ux%ux%u must be %ux%ux%ux%u\n", kFile, od[0], od[1], od[2],
                     od[3], g.in[0], g.oh, g.ow, g.in[3]);
        return false;
    }
    return true;
}

// move(output coords, input coords) over the output, depth innermost.
template <typename M> void walk(const Geometry &g, const M &move) {
    long i[4];
    kxn::codeop::each_coord(std::array<long, 4>{long(g.in[0]), long(g.oh), long(g.ow), long(g.in[3])},
                            [&](const long *o) {
                                i[0] = o[0], i[1] = o[1] * g.sh, i[2] = o[2] * g.sw, i[3] = o[3];
                                move(o, i);
                            });
}

template <typename I> void warn_reference(const I &in) {
    NN_LOG(1, "%s:113:WARNING:Decimate %s using reference code\n", kFile, typeid(in).name());
}

int decimate_generic(Tensor &out, const Tensor &in, const Tensor &strides) {
    Geometry g;
    if (!geometry(out, in, strides, g)) return kRefused;
    warn_reference(in);
    const unsigned orank = std::min(4u, out.rank()), irank = std::min(4u, in.rank());
    walk(g,
         [&](const long *o, const long *i) { kxn::ops::write_real(out, orank, o, kxn::ops::read_real(in, irank, i)); });
    return 0;
}

// Codes requantized one by one (nearest even of the fma, NaN as 0, clamped), or copied for fp16.
template <typename E, bool Requant, typename X> void reference_codes(LT<X> &out, const LT<X> &in, const Geometry &g) {
    warn_reference(in);
    const DTypeScaleOffset q = in.get_dtype_intfc();
    const float recip = out.interface_scale_recip(), off = float(out.interface_offset());
    walk(g, [&](const long *o, const long *i) {
        const E c = *static_cast<const E *>(const_cast<LT<X> &>(in).element_addr0(4, i));
        E *d = static_cast<E *>(out.element_addr0(4, o));
        if constexpr (Requant) {
            float r = std::nearbyint(std::fmaf(q.scale * float(int(c) - q.offset), recip, off));
            if (r != r) r = 0.0f;
            *d = E(std::clamp(r, 0.0f, float(E(~E(0)))));
        } else {
            *d = c;
        }
    });
}

// The input descriptor at the block holding its first valid element (batch and depth offsets 0), the
// output's at its first block (no pad offsets at all); false when the placement does not allow that.
template <typename X>
bool descriptors(LT<X> &out, const LT<X> &in, const Geometry &g, kxn::crouton_desc &o, kxn::crouton_desc &i) {
    using L = typename X::layout;
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    if (ip[0] != 0 || ip[3] != 0 || op[0] != 0 || op[1] != 0 || op[2] != 0 || op[3] != 0) return false;
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint64_t first = (std::uint64_t{ip[1] / L::BH} * (P[2] / L::BW) + ip[2] / L::BW) * (P[3] / 32);
    i = kxn::layout_ops::batch_desc(in, in.storage + first, g.in[2], g.in[1], g.in[3]);
    o = kxn::layout_ops::batch_desc(out, out.storage, g.ow, g.oh, g.in[3]);
    return true;
}

int decimate_b(LT<T::QUint8Crouton> &out, const LT<T::QUint8Crouton> &in, const Tensor &strides) {
    Geometry g;
    if (!geometry(out, in, strides, g)) return kRefused;
    const DTypeScaleOffset qi = in.get_dtype_intfc(), qo = out.get_dtype_intfc();
    const float recip = out.interface_scale_recip(), r = qi.scale * recip;
    kxn::crouton_desc o{}, i{};
    if (!(r >= 1.0f / 256 && r < 64.0f) || !descriptors<T::QUint8Crouton>(out, in, g, o, i)) {
        reference_codes<std::uint8_t, true, T::QUint8Crouton>(out, in, g);
        return 0;
    }
    const kxn::RequantWords w = kxn::make_requant_words(qi.scale, qi.offset, recip, out.interface_offset());
    const bool same = qi.offset == qo.offset && qi.scale == qo.scale;
    const std::uint32_t scalew = same ? 0u : w.scale, offw = w.offset;
    const std::uint8_t *ip = in.shape_ptr->pad_offsets;
    const std::uint32_t start = (ip[1] % 8u) * 8u + ip[2] % 8u;
    for (unsigned b = 0; b < g.in[0]; ++b) {
        if (start == 0 && g.sw == 2) {
            if (g.sh == 1)
                kxn::decimate1x2_b_00(&o, &i, offw, scalew);
            else if (g.sh == 2)
                kxn::decimate2x2_b_00(&o, &i, offw, scalew);
            else
                kxn::decimate_hx2_b_00(&o, &i, offw, scalew, g.sh);
        } else if (start == 0 && g.sw == 1 && g.sh == 2) {
            kxn::decimate2x1_b_00(&o, &i, offw, scalew);
        } else {
            kxn::decimate_general_b(&o, &i, offw, scalew, g.sh, g.sw, start);
        }
        o.blocktab += kxn::layout_ops::batch_entries(out);
        i.blocktab += kxn::layout_ops::batch_entries(in);
    }
    return 0;
}

// 16-bit and fp16: the 2x2 kernel from a block origin (and, for quantized codes, under equal quantization);
// the reference walk otherwise.
template <typename X, bool Quantized> int decimate_h(LT<X> &out, const LT<X> &in, const Tensor &strides) {
    Geometry g;
    if (!geometry(out, in, strides, g)) return kRefused;
    const std::uint8_t *ip = in.shape_ptr->pad_offsets;
    bool kernel = g.sh == 2 && g.sw == 2 && ip[1] % 8 == 0 && ip[2] % 4 == 0;
    if constexpr (Quantized) {
        const DTypeScaleOffset qi = in.get_dtype_intfc(), qo = out.get_dtype_intfc();
        kernel = kernel && qi.scale == qo.scale && qi.offset == qo.offset;
    }
    kxn::crouton_desc o{}, i{};
    if (!kernel || !descriptors<X>(out, in, g, o, i)) {
        reference_codes<std::uint16_t, Quantized, X>(out, in, g);
        return 0;
    }
    for (unsigned b = 0; b < g.in[0]; ++b) {
        kxn::decimate_h_stride2x2_00(&o, &i);
        o.blocktab += kxn::layout_ops::batch_entries(out);
        i.blocktab += kxn::layout_ops::batch_entries(in);
    }
    return 0;
}

using Gen = ImplOp<&decimate_generic, Tensor, Tensor, Tensor>;
using B8 = ImplOp<&decimate_b, LT<T::QUint8Crouton>, LT<T::QUint8Crouton>, Tensor>;
using H16 = ImplOp<&decimate_h<T::QUint16Crouton, true>, LT<T::QUint16Crouton>, LT<T::QUint16Crouton>, Tensor>;
using F16 = ImplOp<&decimate_h<T::F16Crouton, false>, LT<T::F16Crouton>, LT<T::F16Crouton>, Tensor>;

constexpr const char *kName = "v::Decimate";
constexpr const char *kTcm = "v::Decimate.tcm";

constexpr kxn::OpImplDef kDecimateOps[] = {
    kxn::op_entry<Gen>(kName, "Decimate@t*2.s4"),  kxn::op_entry<Gen>(kTcm, "Decimate.tcm@t*2.s4"),
    kxn::op_entry<B8>(kName, "Decimate@cB*2.s4"),  kxn::op_entry<B8>(kTcm, "Decimate.tcm@CB*2.s4"),
    kxn::op_entry<H16>(kName, "Decimate@cH*2.s4"), kxn::op_entry<H16>(kTcm, "Decimate.tcm@CH*2.s4"),
    kxn::op_entry<F16>(kName, "Decimate@ce*2.s4"), kxn::op_entry<F16>(kTcm, "Decimate.tcm@Ce*2.s4"),
};
static_assert(std::size(kDecimateOps) == 8, "the decimation file registers 8 implementations");

} // namespace

KXN_OP_FILE("decimate/decimate", kDecimateOps)
