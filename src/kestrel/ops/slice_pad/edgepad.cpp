// Edge padding: a rank-4 tensor enlarged by repeating its edge elements, every output element the input
// element at its coordinates clamped into the input. The flat form builds each interior row from the
// input once and copies padded columns, rows and batches whole; the reference form walks every element
// through the tensors' quantization; the crouton forms move whole 32-channel columns in height and width.
// Every form compares the output's dims with the input's plus the counts first and writes nothing on a
// mismatch (2); an input with an empty dim has no edge to repeat: nothing is read or written.

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "pad_amounts.h"
#include "pad_codes.h"
#include "pad_maps.h"
#include "pad_requant_walk.h"
#include "padding/padding.h"

namespace {

using namespace kxn::pad_codes;
using kxn::ops::ImplOp;
using kxn::pad_amounts::Amounts;
namespace pm = kxn::ops::pad_maps;
namespace T = Tdefs;
template <typename X> using LT = LayoutTensor<typename X::layout>;

constexpr const char *kFile = "edgepad";
constexpr int kBadParameter = -1;
constexpr int kExtentMismatch = 2;

// Line numbers of one implementation's entry messages and its path warning.
struct EntryLog {
    int warn;
    const char *path;
    int first; // "Pad:", then dims, out dims, addresses
    int pads;
};
constexpr EntryLog kFlatLog{127, "using pad edge flat", 128, 142};
constexpr EntryLog kRefLog{21, "using pad_edge_mode_impl_4_loops", 22, 36};
constexpr EntryLog kCrt8Log{226, "using pad edge crouton", 227, 241};
constexpr EntryLog kCrt16Log{685, "using pad edge crouton 16", 686, 700};

void log_entry(const EntryLog &l, const std::string &signature, const Tensor &out, const Tensor &in,
               const Tensor &paddings, const Amounts &a) {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:%d:WARNING:%s\n", kFile, l.warn, l.path);
    if (GetLogPriorityLevel() <= 10) return;
    auto z = [](std::uint64_t v) { return static_cast<std::ptrdiff_t>(v); };
    const auto id = kxn::pad_amounts::dims4(in), od = kxn::pad_amounts::dims4(out);
    nyradsp_log(11, "%s:%d:Pad: %s\n", kFile, l.first, signature.c_str());
    nyradsp_log(11, "%s:%d:pad execute... dims=%zdx%zdx%zdx%zd\n", kFile, l.first + 1, z(id[0]), z(id[1]), z(id[2]),
                z(id[3]));
    nyradsp_log(11, "%s:%d:pad execute... out dims=%zdx%zdx%zdx%zd\n", kFile, l.first + 2, z(od[0]), z(od[1]), z(od[2]),
                z(od[3]));
    nyradsp_log(11, "%s:%d:in=%p out=%p paddings=%p\n", kFile, l.first + 3, static_cast<const void *>(&in),
                static_cast<const void *>(&out), static_cast<const void *>(&paddings));
    nyradsp_log(11, "%s:%d:paddings: (%zdx%zd), (%zdx%zd), (%zdx%zd), (%zdx%zd)\n", kFile, l.pads, z(a.before[0]),
                z(a.after[0]), z(a.before[1]), z(a.after[1]), z(a.before[2]), z(a.after[2]), z(a.before[3]),
                z(a.after[3]));
}

template <typename X> std::string signature_of(const char *impl) {
    return std::string("int ") + impl +
           "(Ttype &, const Ttype &, const Tensor &) [Ttype = ConcreteTensor<Tdefs::" + X::name + ">]";
}

// The counts, checked against the output's dims; 0 when the implementation may go on, with empty set
// when the input has no element to repeat.
int counts(const Tensor &out, const Tensor &in, const Tensor &paddings, Amounts &a, bool &empty) {
    if (!kxn::pad_amounts::read_amounts(paddings, a)) return kBadParameter;
    if (in.rank() != 4 || out.rank() != 4) return kExtentMismatch;
    empty = false;
    for (unsigned k = 0; k < 4; ++k) {
        if (out.dim(k) != in.dim(k) + a.before[k] + a.after[k]) return kExtentMismatch;
        empty = empty || in.dim(k) == 0;
    }
    return 0;
}

pm::Maps edge_maps(const Tensor &in, const Amounts &a) {
    pm::Maps m;
    for (unsigned k = 0; k < 4; ++k)
        m[k] = pm::edge_map(std::uint32_t(a.before[k]), in.dim(k), std::uint32_t(a.after[k]));
    return m;
}

// --- flat ---

template <typename X, typename L> int pad_edge_mode_flat_format_impl(L &out, const L &in, const Tensor &paddings) {
    Amounts a;
    bool empty = false;
    const int s = counts(out, in, paddings, a, empty);
    log_entry(kFlatLog, signature_of<X>("pad_edge_mode_flat_format_impl"), out, in, paddings, a);
    if (s != 0 || empty) return s;
    const pm::Maps m = edge_maps(in, a);
    flat_remap_desc d{};
    d.out = out.storage;
    d.in = in.storage;
    d.element_bytes = L::element_size;
    for (unsigned k = 0; k < 4; ++k) {
        d.in_dims[k] = in.dim(k);
        d.out_dims[k] = out.dim(k);
        d.before[k] = std::uint32_t(a.before[k]);
        d.src[k] = m[k].data();
    }
    flat_remap(&d);
    return 0;
}

// --- reference ---

template <Kind K, typename X, typename L> int pad_edge_mode_impl(L &out, const L &in, const Tensor &paddings) {
    Amounts a;
    bool empty = false;
    const int s = counts(out, in, paddings, a, empty);
    log_entry(kRefLog, signature_of<X>("pad_edge_mode_impl"), out, in, paddings, a);
    if (s != 0 || empty) return s;
    requant_elements<K>(out, in, edge_maps(in, a));
    return 0;
}

// --- crouton ---

// Height and width only. Batch or depth counts, which the column moves cannot apply, go to the reference
// form, which applies all four.
template <Kind K, typename X, typename L> int pad_edge_crouton(L &out, const L &in, const Tensor &paddings) {
    Amounts a;
    bool empty = false;
    if (kxn::pad_amounts::read_amounts(paddings, a) && (a.before[0] | a.after[0] | a.before[3] | a.after[3]) != 0)
        return pad_edge_mode_impl<K, X>(out, in, paddings);
    const int s = counts(out, in, paddings, a, empty);
    log_entry(L::element_size == 1 ? kCrt8Log : kCrt16Log,
              signature_of<X>(L::element_size == 1 ? "pad_edge_mode_crouton_impl_no_bd_8b"
                                                   : "pad_edge_mode_crouton_impl_no_bd_16b"),
              out, in, paddings, a);
    if (s != 0 || empty) return s;
    const pm::Maps m = edge_maps(in, a);
    if (pm::column_walkable(out, in))
        pm::crouton_columns(out, in, m[1], m[2], false);
    else
        pm::copy_elements(out, in, m);
    return 0;
}

template <typename X, typename L> int pad_edge_impl_flat(L &out, const L &in, const Tensor &paddings) {
    return pad_edge_mode_flat_format_impl<X>(out, in, paddings);
}

template <typename L> int pad_edge_impl_fp16(L &out, const L &in, const Tensor &paddings) {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:901:WARNING:using pad edge reference code\n", kFile);
    return pad_edge_mode_impl<Kind::f16, T::PlainFloat16>(out, in, paddings);
}

template <auto Impl, typename X> using Op = ImplOp<Impl, LT<X>, LT<X>, Tensor>;
template <typename X> using FlatOp = Op<&pad_edge_mode_flat_format_impl<X, LT<X>>, X>;
template <Kind K, typename X> using RefOp = Op<&pad_edge_mode_impl<K, X, LT<X>>, X>;
template <typename X> using OptFlatOp = Op<&pad_edge_impl_flat<X, LT<X>>, X>;
template <Kind K, typename X> using OptCrtOp = Op<&pad_edge_crouton<K, X, LT<X>>, X>;
using OptFp16Op = Op<&pad_edge_impl_fp16<LT<T::PlainFloat16>>, T::PlainFloat16>;

constexpr const char *kName = "v::Pad_edge", *kOpt = "v::Pad_edge.opt";

constexpr kxn::OpImplDef kEdgePadOps[] = {
    kxn::op_entry<FlatOp<T::QuantUint8>>(kName, "Pad_edge@fB*2.t"),
    kxn::op_entry<FlatOp<T::QuantInt8>>(kName, "Pad_edge@fb*2.t"),
    kxn::op_entry<FlatOp<T::QuantUint16>>(kName, "Pad_edge@fH*2.t"),
    kxn::op_entry<FlatOp<T::QuantInt16>>(kName, "Pad_edge@fh*2.t"),
    kxn::op_entry<FlatOp<T::QuantInt32>>(kName, "Pad_edge@fs*2.t"),
    kxn::op_entry<FlatOp<T::PlainFloat16>>(kName, "Pad_edge@fe*2.t"),
    kxn::op_entry<RefOp<Kind::u8, T::QUint8Crouton>>(kName, "Pad_edge@cB*2.t"),
    kxn::op_entry<RefOp<Kind::u16, T::QUint16Crouton>>(kName, "Pad_edge@cH*2.t"),
    kxn::op_entry<RefOp<Kind::i32, T::QInt32Crouton>>(kName, "Pad_edge@cs*2.t"),
    kxn::op_entry<RefOp<Kind::f16, T::F16Crouton>>(kName, "Pad_edge@ce*2.t"),
    kxn::op_entry<OptFlatOp<T::QuantUint8>>(kOpt, "Pad_edge.opt@fB*2.t"),
    kxn::op_entry<OptFlatOp<T::QuantInt8>>(kOpt, "Pad_edge.opt@fb*2.t"),
    kxn::op_entry<OptFlatOp<T::QuantUint16>>(kOpt, "Pad_edge.opt@fH*2.t"),
    kxn::op_entry<OptFlatOp<T::QuantInt16>>(kOpt, "Pad_edge.opt@fh*2.t"),
    kxn::op_entry<OptFlatOp<T::QuantInt32>>(kOpt, "Pad_edge.opt@fs*2.t"),
    kxn::op_entry<OptFp16Op>(kOpt, "Pad_edge.opt@fe*2.t"),
    kxn::op_entry<OptCrtOp<Kind::u8, T::QUint8Crouton>>(kOpt, "Pad_edge.opt@cB*2.t"),
    kxn::op_entry<OptCrtOp<Kind::u8, T::QUint8Crouton>>(kOpt, "Pad_edge.opt@CB*2.t"),
    kxn::op_entry<OptCrtOp<Kind::u16, T::QUint16Crouton>>(kOpt, "Pad_edge.opt@cH*2.t"),
    kxn::op_entry<OptCrtOp<Kind::u16, T::QUint16Crouton>>(kOpt, "Pad_edge.opt@CH*2.t"),
    kxn::op_entry<OptCrtOp<Kind::f16, T::F16Crouton>>(kOpt, "Pad_edge.opt@ce*2.t"),
    kxn::op_entry<OptCrtOp<Kind::f16, T::F16Crouton>>(kOpt, "Pad_edge.opt@Ce*2.t"),
};
static_assert(std::size(kEdgePadOps) == 22, "edge padding registers 22 signatures");

} // namespace

KXN_OP_FILE("slice_pad/edgepad", kEdgePadOps)
