// Select by real values: out takes inA where the condition is not 0.0 (NaN included) and inB elsewhere,
// the three inputs broadcast along dimensions of extent 1, the chosen value written by the output's own
// quantization.

#include <cstddef>
#include <type_traits>

#include "each_coord.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kFile = "select";
constexpr int kBadShape = 2;

bool pair_fits(unsigned x, unsigned y) {
    return x == y || x == 1 || y == 1;
}

} // namespace

// T is Tensor (values through the element interfaces, the output's dims set) or a flat float tensor
// (values read and written directly, the output already of the broadcast dims); the condition is always
// read through its interface. Answers 0, or 2 with nothing written.
template <typename T, typename TC> int select_impl(T &out, const TC &con, const T &inA, const T &inB) {
    unsigned a[4] = {}, b[4] = {}, c[4] = {}, od[4] = {};
    const bool rank4 =
        kxn::ops::rank4_dims(inA, a) && kxn::ops::rank4_dims(inB, b) && kxn::ops::rank4_dims(con, c) && out.rank() == 4;
    if (GetLogPriorityLevel() > 10) {
        const auto z = [](unsigned v) { return static_cast<std::ptrdiff_t>(v); };
        NN_LOG(11, "%s:27:select execute... dims=%zdx%zdx%zdx%zd dims=%zdx%zdx%zdx%zd\n", kFile, z(a[0]), z(a[1]),
               z(a[2]), z(a[3]), z(b[0]), z(b[1]), z(b[2]), z(b[3]));
    }
    NN_LOG(11, "%s:29:con=%p inA=%p inB=%p out=%p\n", kFile, static_cast<const void *>(&con),
           static_cast<const void *>(&inA), static_cast<const void *>(&inB), static_cast<const void *>(&out));
    if (!rank4) {
        NN_LOG_ERROR("%s:%d::ERROR:rank 4 needed (out %u, con %u, inA %u, inB %u)\n", kFile, __LINE__, out.rank(),
                     con.rank(), inA.rank(), inB.rank());
        return kBadShape;
    }
    long ma[4], mb[4], mc[4];
    for (int i = 0; i < 4; ++i) {
        if (!pair_fits(a[i], b[i]) || !pair_fits(b[i], c[i]) || !pair_fits(c[i], a[i])) {
            NN_LOG_ERROR("%s:53::ERROR:incompatible on dim %d\n", kFile, i);
            return kBadShape;
        }
        ma[i] = a[i] == 1 ? 0L : -1L;
        mb[i] = b[i] == 1 ? 0L : -1L;
        mc[i] = c[i] == 1 ? 0L : -1L;
        unsigned m = a[i] > b[i] ? a[i] : b[i];
        m = m > c[i] ? m : c[i];
        // An empty input leaves nothing to read, even against extent 1.
        od[i] = a[i] == 0 || b[i] == 0 || c[i] == 0 ? 0u : m;
    }
    if constexpr (std::is_same_v<T, Tensor>) {
        for (unsigned i = 0; i < 4; ++i)
            if (out.max_dim(i) < od[i]) {
                NN_LOG_ERROR("%s:%d::ERROR:output dim %u holds %u, broadcast gives %u\n", kFile, __LINE__, i,
                             out.max_dim(i), od[i]);
                return kBadShape;
            }
        out.set_dims(od);
    }
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < od[i]) {
            NN_LOG_ERROR("%s:%d::ERROR:output dim %u is %u, broadcast gives %u\n", kFile, __LINE__, i, out.dim(i),
                         od[i]);
            return kBadShape;
        }
    const kxn::InterfaceRef ci = con.interface();
    [[maybe_unused]] const kxn::InterfaceRef ai = inA.interface(), bi = inB.interface(), oi = out.interface();
    long pa[4], pb[4], pc[4];
    kxn::codeop::each_coord(od, [&](const long *p) {
        for (unsigned i = 0; i < 4; ++i) {
            pa[i] = p[i] & ma[i];
            pb[i] = p[i] & mb[i];
            pc[i] = p[i] & mc[i];
        }
        if constexpr (std::is_same_v<T, Tensor>) {
            const float va = ai.entry->read_float(ai.obj, inA.element_addr(4, pa, nullptr));
            const float vb = bi.entry->read_float(bi.obj, inB.element_addr(4, pb, nullptr));
            const float vc = ci.entry->read_float(ci.obj, con.element_addr(4, pc, nullptr));
            oi.entry->write_float(oi.obj, out.element_addr(4, p, nullptr), vc == 0.0f ? vb : va);
        } else {
            const float vc = ci.entry->read_float(ci.obj, con.element_addr(4, pc, nullptr));
            *out.element_ptr(4, p) = vc == 0.0f ? *inB.element_ptr(4, pb) : *inA.element_ptr(4, pa);
        }
    });
    return 0;
}

namespace {

using FloatT = ConcreteTensor<Tdefs::PlainFloat>;

constexpr kxn::OpImplDef kSelectOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&select_impl<Tensor, Tensor>, Tensor, Tensor, Tensor, Tensor>>("v::Select",
                                                                                                  "Select@t*4"),
    kxn::op_entry<kxn::ops::ImplOp<&select_impl<FloatT, Tensor>, FloatT, Tensor, FloatT, FloatT>>("v::Select",
                                                                                                  "Select@ff.t.ff*2"),
};

} // namespace

KXN_OP_FILE("compare_select/select", kSelectOps)
