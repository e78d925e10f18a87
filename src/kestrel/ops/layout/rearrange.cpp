// The space rearrangement: a crouton tensor that uses one column (or one row) of each block packed into
// a shape that fills them, and back, in four cases found from the dims. The block forms move whole
// 32-channel runs by the rearrangement kernels and copy codes; the reference forms move one element at a
// time through the interfaces (or requantizing) after their warning.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "crouton_flat.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "relayout/relayout.h"

namespace {

using kxn::layout_ops::Dims4;
using kxn::layout_ops::dims4;
using kxn::layout_ops::LT;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "rearrange";
constexpr int kFailed = -1;

// 0 when no case holds.
unsigned find_case(const Dims4 &in, const Dims4 &out) {
    if (in[2] == 1 && in[1] > 1) return 1;
    if (out[2] == 1 && out[1] > 1) return 2;
    if (in[1] == 1 && in[2] > 8) return 3;
    if (out[1] == 1 && out[2] > 8) return 4;
    return 0;
}

// f(packed row, packed column, position) for every position p of the unpacked side: its row (cases 1 and
// 2) or column (3 and 4).
template <typename F> void for_each_position(unsigned kase, unsigned n, unsigned bw, F &&f) {
    const unsigned g = 8 * bw;
    for (unsigned p = 0; p < n; ++p) {
        if (kase <= 2)
            f(p / bw, p % bw, p);
        else
            f((p / bw) % 8, (p / g) * bw + p % bw, p);
    }
}

// The unpacked side (input for 1 and 3) and its packed counterpart: every position the mapping reaches on
// the packed side lies inside its dims, and the batches and channels walked exist on both.
bool mapping_fits(unsigned kase, const Dims4 &in, const Dims4 &out, unsigned bw) {
    const bool from_in = kase == 1 || kase == 3;
    const Dims4 &u = from_in ? in : out, &p = from_in ? out : in;
    unsigned rows = 0, cols = 0;
    for_each_position(kase, kase <= 2 ? u[1] : u[2], bw, [&](unsigned r, unsigned c, unsigned) {
        rows = std::max(rows, r + 1);
        cols = std::max(cols, c + 1);
    });
    return p[0] >= u[0] && p[3] >= u[3] && p[1] >= rows && p[2] >= cols;
}

bool announce_case(unsigned kase, const Dims4 &id, const Dims4 &od, unsigned bw) {
    if (kase == 0) {
        NN_LOG_ERROR("%s:61::ERROR:space rearrange: Weird in/out dimension!\n", kFile);
        return false;
    }
    if (!mapping_fits(kase, id, od, bw)) {
        NN_LOG_ERROR("%s:65::ERROR:space rearrange: output %ux%ux%ux%u does not fit the mapping of input "
                     "%ux%ux%ux%u\n",
                     kFile, od[0], od[1], od[2], od[3], id[0], id[1], id[2], id[3]);
        return false;
    }
    return true;
}

// move(output coords, input coords) over the case's batches, positions and channels, channel innermost.
template <typename M> void element_walk(unsigned kase, const Dims4 &id, const Dims4 &od, unsigned bw, const M &move) {
    const bool from_in = kase == 1 || kase == 3;
    const Dims4 &u = from_in ? id : od;
    long o[4], i[4];
    for (long b = 0; b < long(u[0]); ++b)
        for_each_position(kase, kase <= 2 ? u[1] : u[2], bw, [&](unsigned r, unsigned c, unsigned p) {
            long *un = from_in ? i : o, *pk = from_in ? o : i;
            un[0] = pk[0] = b;
            un[1] = kase <= 2 ? long(p) : 0;
            un[2] = kase <= 2 ? 0 : long(p);
            pk[1] = r;
            pk[2] = c;
            for (long ch = 0; ch < long(u[3]); ++ch) {
                o[3] = i[3] = ch;
                move(o, i);
            }
        });
}

// The reference forms: the warning on every run, then one element at a time (BW 8 for every type).
template <bool Requant, typename O, typename I> int space_rearrange_impl(O &out, const I &in) {
    const Dims4 id = dims4(in), od = dims4(out);
    NN_LOG(1, "%s:29:WARNING:space rearrange using refrence codes: dims=%zdx%zdx%zdx%zd to dims=%zdx%zdx%zdx%zd\n",
           kFile, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(od[0]), ssize_t(od[1]),
           ssize_t(od[2]), ssize_t(od[3]));
    const unsigned kase = find_case(id, od);
    if (!announce_case(kase, id, od, 8)) return kFailed;
    if constexpr (Requant) {
        const DTypeScaleOffset q = in.get_dtype_intfc();
        const float recip = out.interface_scale_recip(), off = float(out.interface_offset());
        element_walk(kase, id, od, 8, [&](const long *o, const long *i) {
            const auto c = *static_cast<const std::uint8_t *>(const_cast<I &>(in).element_addr0(4, i));
            float r = std::nearbyint(std::fmaf(q.scale * float(int(c) - q.offset), recip, off));
            if (r != r) r = 0.0f;
            *static_cast<std::uint8_t *>(out.element_addr0(4, o)) = std::uint8_t(std::clamp(r, 0.0f, 255.0f));
        });
    } else {
        const unsigned orank = std::min(4u, out.rank()), irank = std::min(4u, in.rank());
        element_walk(kase, id, od, 8, [&](const long *o, const long *i) {
            kxn::ops::write_real(out, orank, o, kxn::ops::read_real(in, irank, i));
        });
    }
    return 0;
}

// The block forms: whole runs from each table's first block, the single input row of case 3 from row
// ph mod 8; a placement the kernels do not address (other pad offsets) is copied code by code with its
// offsets applied, and shapes outside the four cases take the reference form's answer.
template <typename X> int space_rearrange_vexa_impl(LT<X> &out, const LT<X> &in) {
    using L = typename X::layout;
    constexpr unsigned ES = L::elem_bytes, BW = L::BW;
    const Dims4 id = dims4(in), od = dims4(out);
    const unsigned kase = find_case(id, od);
    if (kase == 0) return space_rearrange_impl<false>(out, in);
    if (!announce_case(kase, id, od, BW)) return kFailed;
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    const bool in_row_only = kase == 3 && ip[1] < 8;
    const bool placed = op[0] == 0 && op[1] == 0 && op[2] == 0 && op[3] == 0 && ip[0] == 0 && ip[2] == 0 &&
                        ip[3] == 0 && (ip[1] == 0 || in_row_only);
    if (!placed) {
        element_walk(kase, id, od, BW, [&](const long *o, const long *i) {
            std::memcpy(out.element_addr0(4, o), const_cast<LT<X> &>(in).element_addr0(4, i), ES);
        });
        return 0;
    }
    kxn::crouton_desc o = kxn::layout_ops::batch_desc(out, out.storage, od[2], od[1], od[3]);
    kxn::crouton_desc i = kxn::layout_ops::batch_desc(in, in.storage, id[2], id[1], id[3]);
    const unsigned batches = kase == 1 || kase == 3 ? id[0] : od[0];
    for (unsigned b = 0; b < batches; ++b) {
        if constexpr (ES == 1)
            kxn::rearrange_crouton_b(&o, &i, kase, ip[1]);
        else
            kxn::rearrange_crouton_h(&o, &i, kase, ip[1]);
        o.blocktab += kxn::layout_ops::batch_entries(out);
        i.blocktab += kxn::layout_ops::batch_entries(in);
    }
    return 0;
}

template <typename X> using Vexa = ImplOp<&space_rearrange_vexa_impl<X>, LT<X>, LT<X>>;
using Gen = ImplOp<&space_rearrange_impl<false, Tensor, Tensor>, Tensor, Tensor>;
using RefB = ImplOp<&space_rearrange_impl<true, LT<T::QUint8Crouton>, LT<T::QUint8Crouton>>, LT<T::QUint8Crouton>,
                    LT<T::QUint8Crouton>>;

constexpr const char *kName = "v::space_rearrange";

constexpr kxn::OpImplDef kRearrangeOps[] = {
    kxn::op_entry<Vexa<T::QUint8Crouton>>(kName, "space_rearrange@cB*2"),
    kxn::op_entry<Vexa<T::QUint8Crouton>>(kName, "space_rearrange@CB*2"),
    kxn::op_entry<Vexa<T::QUint16Crouton>>(kName, "space_rearrange@cH*2"),
    kxn::op_entry<Vexa<T::QUint16Crouton>>(kName, "space_rearrange@CH*2"),
    kxn::op_entry<Vexa<T::F16Crouton>>(kName, "space_rearrange@ce*2"),
    kxn::op_entry<Vexa<T::F16Crouton>>(kName, "space_rearrange@Ce*2"),
    kxn::op_entry<Gen>(kName, "space_rearrange@t*2"),
    kxn::op_entry<RefB>(kName, "space_rearrange_ref@cB*2"),
    kxn::op_entry<RefB>(kName, "space_rearrange_ref@CB*2"),
};
static_assert(std::size(kRearrangeOps) == 9, "the rearrangement file registers 9 implementations");

} // namespace

KXN_OP_FILE("layout/rearrange", kRearrangeOps)
