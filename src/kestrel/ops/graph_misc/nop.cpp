// Operators that pass a tensor's values on unchanged: the general no-op (element by element through both
// interfaces), the null requantizations (the stored bytes copied as they stand, also between integer and
// quantized 32-bit storage), the layout changes between flat and crouton tensors (each value converted to
// the output's quantization), and an in-place form whose output already is its input's storage.

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "code_range.h"
#include "code_table.h"
#include "crouton_flat.h"
#include "debug_op_util.h"
#include "each_coord.h"

#include "graph_unary_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "kxn/typical_op.h"
#include "placement_op.h"
#include "vmem/vmem.h"

using kxn::debug_ops::as_layout;
using kxn::debug_ops::dims4;
using kxn::debug_ops::max_dims4;
using kxn::debug_ops::refuse;

namespace {

constexpr const char *kFile = "nop";
// Operands whose current dims the copy cannot carry (element counts that differ).
constexpr int kBadOperands = 7;

std::uint64_t count4(const std::array<unsigned, 4> &d) {
    return std::uint64_t(d[0]) * d[1] * d[2] * d[3];
}

// Copies n bytes in pieces the vector copy's 32-bit count can take.
void copy_bytes(void *dst, const void *src, std::uint64_t n) {
    constexpr std::uint64_t kPiece = 1u << 30;
    auto *d = static_cast<char *>(dst);
    const auto *s = static_cast<const char *>(src);
    while (n > 0) {
        const std::uint64_t k = std::min(n, kPiece);
        vmemcpy_h(d, s, static_cast<std::int32_t>(k));
        d += k;
        s += k;
        n -= k;
    }
}

template <typename T> void *flat_data(Tensor &t) {
    return *static_cast<LayoutTensor<typename T::layout> &>(t).data_ptr();
}
template <typename T> const void *flat_data(const Tensor &t) {
    return *static_cast<const LayoutTensor<typename T::layout> &>(t).data_ptr();
}

} // namespace

// --- implementations (output first, then input) ---

int nop_impl(Tensor &out, const Tensor &in) {
    // The copy requires equal element counts; a dynamic input below its max can differ from a static output.
    if (count4(dims4(out)) != count4(dims4(in))) return kBadOperands;
    kxn::tensor_copy_4d(out, in);
    return 0;
}

// Same-type copies: the input's stored bytes for its current dims (all five for the 5-D types).
template <typename OutT, typename InT> int null_requant_impl(Tensor &out, const Tensor &in) {
    std::uint64_t n = sizeof(typename InT::element_type);
    for (const unsigned d : in.get_dims())
        n *= d;
    copy_bytes(flat_data<OutT>(out), flat_data<InT>(in), n);
    return 0;
}

namespace {

std::int32_t saturate_round(float x, std::int32_t hi) {
    if (!(x == x)) return 0;
    x = std::nearbyint(x);
    if (x <= 0.0f) return 0;
    if (x >= static_cast<float>(hi)) return hi;
    return static_cast<std::int32_t>(x);
}

} // namespace

// Flat <-> crouton: every value converted to the output's quantization (an exact copy when both carry
// the same parameters).
template <typename OutT, typename InT> int nop_impl(Tensor &out, const Tensor &in) {
    const auto &src = static_cast<const LayoutTensor<typename InT::layout> &>(in);
    auto &dst = static_cast<LayoutTensor<typename OutT::layout> &>(out);
    const auto id = dims4(in), od = dims4(out);
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:29:nop execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(id[0]), ssize_t(id[1]),
                    ssize_t(id[2]), ssize_t(id[3]));
        nyradsp_log(11, "%s:30:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    }
    const DTypeScaleOffset iq = in.get_dtype_intfc();
    const float out_recip = dst.interface_scale_recip();
    const auto out_offset = static_cast<float>(dst.interface_offset());
    constexpr auto hi = static_cast<std::int32_t>(kxn::ops::max_code<typename OutT::element_type>());
    // The output's current dims bound the walk as well, so a dynamic output below the input is not overrun.
    std::array<unsigned, 4> n{};
    for (unsigned k = 0; k < 4; ++k)
        n[k] = std::min(id[k], od[k]);
    kxn::codeop::each_coord(n, [&](const long *c) {
        const auto q =
            static_cast<std::int32_t>(*static_cast<const typename InT::element_type *>(src.element_addr0(4, c)));
        const float x = std::fmaf(iq.scale * static_cast<float>(q - iq.offset), out_recip, out_offset);
        *static_cast<typename OutT::element_type *>(dst.element_addr0(4, c)) =
            static_cast<typename OutT::element_type>(saturate_round(x, hi));
    });
    return 0;
}

// 8-bit crouton to flat by blocks: the conversion kernel moves the codes into the output and a table of the
// 256 codes, each converted by the element rule above, requantizes them there (nothing when it maps each
// code to itself). Taken when both tensors' current dims agree and the input's region starts at a block
// origin; otherwise the element walk.
template <typename OutT, typename InT> int crouton_to_flat_u8(Tensor &out, const Tensor &in) {
    static_assert(sizeof(typename OutT::element_type) == 1 && sizeof(typename InT::element_type) == 1);
    const auto &src = static_cast<const LayoutTensor<typename InT::layout> &>(in);
    auto &dst = static_cast<LayoutTensor<typename OutT::layout> &>(out);
    const auto id = dims4(in);
    const std::uint64_t n = count4(id);
    if (id != dims4(out) || kxn::layout_ops::origin_blocks(src) == nullptr || dst.total_storage_elements() < n)
        return nop_impl<OutT, InT>(out, in);
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:29:nop execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(id[0]), ssize_t(id[1]),
                    ssize_t(id[2]), ssize_t(id[3]));
        nyradsp_log(11, "%s:30:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    }
    if (n == 0) return 0;
    const DTypeScaleOffset iq = in.get_dtype_intfc();
    kxn::ops::CodeTable<typename OutT::element_type> table;
    table.template build<typename InT::element_type>(iq.scale, iq.offset, dst.interface_scale_recip(),
                                                     dst.interface_offset());
    const int r = kxn::layout_ops::crouton_to_flat(dst, src, false, kxn::layout_ops::FlatKernel::chosen, kFile);
    if (r != 0) return r;
    auto *codes = static_cast<typename OutT::element_type *>(dst.storage);
    table.map(codes, codes, n);
    return 0;
}

int nullop_inplace_crouton_dyn(Tensor & /*out*/, const Tensor & /*in*/) {
    return 0;
}

// --- dynamic-shape validations ---

namespace {

// Generic tensors: the output takes the input's dims, extended to four with 1s.
int unary_validation(Tensor &out, const Tensor &in) {
    std::array<unsigned, kxn::debug_ops::kMaxCoords> d{};
    d.fill(1);
    const auto s = in.get_dims();
    for (std::size_t k = 0; k < s.size() && k < d.size(); ++k)
        d[k] = s[k];
    out.set_valid_dims(d.data());
    return static_cast<int>(out.get_dynamic_state());
}

// Typed tensors: the state from the input's dims against the output's max dims, stored in the output.
template <typename OutT, typename InT> int unary_validation_typed(Tensor &out, const Tensor &in) {
    auto &o = static_cast<LayoutTensor<typename OutT::layout> &>(out);
    const auto &i = static_cast<const LayoutTensor<typename InT::layout> &>(in);
    return kxn::dataprep::unary_validation_graph(o, i);
}

} // namespace

// --- operator classes ---

namespace {

// One output and one input over Run; Check refuses, when the operator is restored, operands that Run
// could not copy safely.
template <auto Run, auto Check, unsigned Flags> class NopOp : public kxn::TypicalOpIoBase<1, 1> {
public:
    explicit NopOp(kxn::Deserz &d) : TypicalOpIoBase(d) { Check(outputs[0].get(), inputs[0]); }

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

protected:
    int run() const { return Run(*outputs[0], *inputs[0]); }
};

// The in-place form: its output is its input's storage, so it gets memory only from an allocator that is
// handing out storage.
template <auto Run, auto Check>
using InplaceOp = kxn::ops::PlacementOp<NopOp<Run, Check, 4>, &kxn::ops::allocate_in_mode_1>;

void check_generic(const Tensor *out, const Tensor *in, bool dynamic) {
    if (!kxn::debug_ops::has_element_type(out) || !kxn::debug_ops::has_element_type(in))
        refuse(kFile, "an operand holds no elements");
    if (out->rank() > 4 || in->rank() > 4) refuse(kFile, "an operand has more than four dims");
    const auto o = max_dims4(*out), i = max_dims4(*in);
    if (dynamic) {
        for (unsigned k = 0; k < 4; ++k)
            if (o[k] < i[k]) refuse(kFile, "the output cannot hold the input's dims");
    } else if (count4(o) != count4(i)) {
        refuse(kFile, "the output holds another number of elements");
    }
}
void check_nop(const Tensor *out, const Tensor *in) {
    check_generic(out, in, false);
}
void check_nop_dyn(const Tensor *out, const Tensor *in) {
    check_generic(out, in, true);
}

template <typename OutT, typename InT> void check_typed(const Tensor *out, const Tensor *in) {
    if (as_layout<OutT>(out) == nullptr || as_layout<InT>(in) == nullptr)
        refuse(kFile, "an operand is not of the operator's types");
    if (!kxn::debug_ops::holds_dims(*out, *in)) refuse(kFile, "the output cannot hold the input's dims");
}
// Byte copies also need the input's bytes to fit the output's storage.
template <typename OutT, typename InT> void check_bytes(const Tensor *out, const Tensor *in) {
    check_typed<OutT, InT>(out, in);
    if (out->total_storage_bytes() < in->total_storage_bytes()) refuse(kFile, "the output's storage is too small");
}

template <typename O, typename I> using ByteCopyOp = NopOp<&null_requant_impl<O, I>, &check_bytes<O, I>, 4>;
template <typename O, typename I>
using DynByteCopyOp =
    NopOp<&kxn::dyn_validation_general<&null_requant_impl<O, I>,
                                       &unary_validation_typed<O, I>>::template wrapper_impl<Tensor &, const Tensor &>,
          &check_bytes<O, I>, 4>;
template <typename O, typename I> using LayoutChangeOp = NopOp<&nop_impl<O, I>, &check_typed<O, I>, 0>;
template <typename O, typename I> using CroutonToFlatU8Op = NopOp<&crouton_to_flat_u8<O, I>, &check_typed<O, I>, 0>;

using PlainNopOp = NopOp<static_cast<int (*)(Tensor &, const Tensor &)>(&nop_impl), &check_nop, 4>;
using DynNopOp = NopOp<&kxn::dyn_validation_general<static_cast<int (*)(Tensor &, const Tensor &)>(&nop_impl),
                                                    &unary_validation>::wrapper_impl<Tensor &, const Tensor &>,
                       &check_nop_dyn, 4>;
using InplaceCroutonOp = InplaceOp<
    &kxn::dyn_validation_general<&nullop_inplace_crouton_dyn,
                                 &unary_validation_typed<Tdefs::QUint16Crouton_TCM, Tdefs::QUint16Crouton_TCM>>::
        wrapper_impl<Tensor &, const Tensor &>,
    &check_typed<Tdefs::QUint16Crouton_TCM, Tdefs::QUint16Crouton_TCM>>;

namespace T = Tdefs;

constexpr kxn::OpImplDef kNopOps[] = {
    kxn::op_entry<PlainNopOp>("v::Nop", "Nop@t*2"),
    kxn::op_entry<PlainNopOp>("v::*Nop", "*Nop@t*2"),
    kxn::op_entry<ByteCopyOp<T::Int64, T::Int64>>("v::*Nop.opt", "*Nop.opt@fl*2"),
    kxn::op_entry<ByteCopyOp<T::Int32, T::QuantInt32>>("v::NullRequant", "NullRequant@fi.fs"),
    kxn::op_entry<ByteCopyOp<T::QuantInt32, T::Int32>>("v::NullRequant", "NullRequant@fs.fi"),
    kxn::op_entry<ByteCopyOp<T::QuantInt32, T::Int32>>("v::NullRequant_updateable", "NullRequant_updateable@fs.fi"),
    kxn::op_entry<ByteCopyOp<T::PlainFloat, T::QuantInt32>>("v::NullRequant", "NullRequant@ff.fs"),
    kxn::op_entry<ByteCopyOp<T::QuantUint8_5D, T::QuantUint8_5D>>("v::NullRequant", "NullRequant@f5B*2"),
    kxn::op_entry<ByteCopyOp<T::QuantUint8_5D, T::QuantUint8_5D>>("v::NullRequant", "NullRequant@F5B*2"),
    kxn::op_entry<ByteCopyOp<T::QuantUint16_5D, T::QuantUint16_5D>>("v::NullRequant", "NullRequant@f5H*2"),
    kxn::op_entry<ByteCopyOp<T::QuantUint16_5D, T::QuantUint16_5D>>("v::NullRequant", "NullRequant@F5H*2"),
    kxn::op_entry<ByteCopyOp<T::QuantUint8, T::QuantUint8>>("v::NullRequant", "NullRequant@fB*2"),
    kxn::op_entry<ByteCopyOp<T::QuantUint8, T::QuantUint8>>("v::NullRequant", "NullRequant@FB*2"),
    kxn::op_entry<ByteCopyOp<T::QuantUint16, T::QuantUint16>>("v::NullRequant", "NullRequant@fH*2"),
    kxn::op_entry<ByteCopyOp<T::QuantUint16, T::QuantUint16>>("v::NullRequant", "NullRequant@FH*2"),
    kxn::op_entry<InplaceCroutonOp>("v::NullRequant_dyn", "NullRequant_dyn_free@CH*2"),
    kxn::op_entry<DynByteCopyOp<T::QuantUint8, T::QuantUint8>>("v::NullRequant_dyn", "NullRequant_dyn@fB*2"),
    kxn::op_entry<DynByteCopyOp<T::QuantUint8, T::QuantUint8>>("v::NullRequant_dyn", "NullRequant_dyn@FB*2"),
    kxn::op_entry<DynByteCopyOp<T::QuantUint16, T::QuantUint16>>("v::NullRequant_dyn", "NullRequant_dyn@fH*2"),
    kxn::op_entry<DynByteCopyOp<T::QuantUint16, T::QuantUint16>>("v::NullRequant_dyn", "NullRequant_dyn@FH*2"),
    kxn::op_entry<DynNopOp>("v::*Nop_dyn", "*Nop_dyn@t*2"),
    kxn::op_entry<DynNopOp>("v::Nop_dyn", "Nop_dyn@t*2"),
    kxn::op_entry<CroutonToFlatU8Op<T::QuantUint8, T::QUint8Crouton>>("v::crt_to_qu8", "crt_to_qu8@fB.cB"),
    kxn::op_entry<LayoutChangeOp<T::QUint8Crouton, T::QuantUint8>>("v::qu8_to_crt", "qu8_to_crt@cB.fB"),
    kxn::op_entry<LayoutChangeOp<T::QuantUint16, T::QUint16Crouton>>("v::crt_to_qu16", "crt_to_qu16@fH.cH"),
    kxn::op_entry<LayoutChangeOp<T::QUint16Crouton, T::QuantUint16>>("v::qu16_to_crt", "qu16_to_crt@cH.fH"),
};
static_assert(std::size(kNopOps) == 26, "the no-op file registers 26 implementations");

} // namespace

KXN_OP_FILE("graph_misc/nop", kNopOps)
