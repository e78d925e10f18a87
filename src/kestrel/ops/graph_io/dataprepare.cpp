// Data preparation between main memory and VTCM: synchronous copies between two tensors of one flat or
// weight layout, and weight and bias transfers started on the graph's DMA manager that later operators
// wait for through the graph's DMA checkpoints.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "dataprepare.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dma_manager.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"

namespace kxn::dataprep {

namespace {
// Bytes from p to the end of [begin, begin + n), 0 when p is outside.
std::uint64_t room_in(const void *p, const void *begin, std::uint64_t n) {
    // Compared as integers, because ordering pointers into different objects is not defined by the
    // language. With a start of 0x1000 and 0x100 bytes, p = 0x1040 has 0xC0 bytes left.
    const auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(begin);
    // A null start counts as no storage. A pointer exactly at the end passes this test and gets 0
    // from the subtraction below, so both cases mean that nothing fits.
    if (begin == nullptr || a < b || a - b > n) return 0;
    return n - (a - b);
}
} // namespace

// Measures each side twice. The own values count to the end of the tensor's storage and limit the
// bytes the tensor really has; the room values may reach further, into the memory around the
// tensor, and limit the rounded length that plan_weight_transfer derives.
TransferBounds transfer_room(const OpGraph &g, const void *src, const void *src_storage, std::uint64_t src_bytes,
                             const void *dst, const void *dst_storage, std::uint64_t dst_bytes) {
    TransferBounds r{};
    // Both values start equal, so without a surrounding region the rounded length has to fit the
    // tensor itself.
    r.src_own = r.src_room = room_in(src, src_storage, src_bytes);
    r.dst_own = r.dst_room = room_in(dst, dst_storage, dst_bytes);
    if (g.in_compressed_weights(src)) {
        // The pool limits are kept in units of 256 bytes and become addresses here: a start unit
        // of 0x1000 is address 0x100000.
        const std::uintptr_t start = g.dlbc_weights_start_unit * 256, end = g.dlbc_weights_end_unit * 256;
        // Taking the maximum means the pool can widen the room but never shrink it below what the
        // tensor's own storage offers.
        r.src_room = std::max(r.src_room, room_in(src, reinterpret_cast<const void *>(start), end - start));
    }
    // With no VTCM held there is no region to widen into, and the destination stays limited to its
    // own storage. A destination outside the held range gets 0 from room_in, which leaves the
    // maximum unchanged.
    if (g.vtcm_held_bytes != 0)
        r.dst_room = std::max(r.dst_room, room_in(dst, reinterpret_cast<const void *>(g.vtcm_base), g.vtcm_held_bytes));
    return r;
}

// Decides length and flags without touching the data, so a refused transfer has no effect. The
// caller must look at ok before it uses the other fields.
WeightTransfer plan_weight_transfer(const OpGraph &g, const void *src, std::uint64_t len, std::uint32_t shape_flags,
                                    bool use_flags, const TransferBounds &room) {
    WeightTransfer t;
    // The address alone decides whether the source is compressed; tensor type and shape flags play
    // no part in the rounding.
    const bool pooled = g.in_compressed_weights(src);
    // Compressed data moves in whole 256-byte units.
    const std::uint64_t n = pooled ? (len + 255) / 256 * 256 : len;
    // For a pooled source of 1000 bytes n is 1024. Both tensors must hold the 1000 bytes
    // themselves, while the other 24 may lie beyond them as long as the pool and the held VTCM
    // reach that far. The final test keeps n within the 32-bit length field. Any failure returns t
    // before ok is set.
    if (len > room.src_own || len > room.dst_own || n > room.src_room || n > room.dst_room || n > 0xFFFFFFFFu) return t;
    t.ok = true;
    // This is the rounded length, so a pooled transfer can write up to 255 bytes past the length
    // of the input. Whoever places tensors behind the destination has to allow for that.
    t.length = static_cast<std::uint32_t>(n);
    // Flags need both the caller's consent and bit 0 of the shape flags. The compressed flag is
    // only ever added to the bypass flag: a pooled source without that bit, or with use_flags
    // false, is still rounded to whole units but moves with the default flags.
    if (use_flags && (shape_flags & 1u) != 0) t.flags = kSrcBypass | (pooled ? kSrcCompressed : 0u);
    return t;
}

// Expects a plan that was accepted and repeats none of its checks. It does not wait, so source and
// destination must stay valid and unchanged until the graph's DMA manager has finished with them.
void start_transfer(OpGraph &g, void *dst, const void *src, const WeightTransfer &t) {
    // Up to 0xffff00 bytes one descriptor, longer ones as a chain of them.
    g.dma.do_memcpy(dst, src, t.length, t.flags);
}

} // namespace kxn::dataprep

namespace {

using namespace kxn::dataprep;
constexpr const char *kFile = "dataprepare";

template <typename T> using CT = ConcreteTensor<T>;

// The synchronous copy: the input's whole storage, stored codes unchanged, through a private DMA ring that
// is waited for before the operator returns.
template <typename OutT, typename InT> int data_prepare(OutT &out, const InT &in, kxn::OpGraph & /*graph*/) {
    // The input alone sets the length. A larger output is accepted, and its bytes past this length
    // are not written.
    const unsigned len = in.total_storage_bytes();
    // Comes before the pointer checks, so an empty input succeeds even if one of the tensors has
    // no storage.
    if (len == 0) return 0;
    const unsigned room = out.total_storage_bytes();
    void *dst = out.raw_data();
    const void *src = const_cast<InT &>(in).raw_data();
    // Both sizes are compared in bytes of storage; shapes and element types are not compared here.
    // Nothing has been queued yet, so a refusal leaves the output as it was.
    if (room < len || dst == nullptr || src == nullptr) {
        NN_LOG_ERROR("%s:60::ERROR:data_prepare: %u bytes into %u bytes of storage\n", kFile, len, room);
        return kBadOperands;
    }
    // A ring local to the call keeps this copy apart from the transfers queued on the graph's DMA
    // manager. The wait below therefore covers this copy and not theirs.
    kxn::OverlappedDMABase ring;
    ring.memcpy_linear(dst, src, len);
    // The wait has to stay ahead of the return: the ring goes out of scope here, and later
    // operators read the output without waiting for a checkpoint. A copy that did not complete is
    // reported as kDmaFailed, distinct from the refusal above.
    return ring.wait_last() ? 0 : kDmaFailed;
}

// The asynchronous transfer from element (0, 0, 0, 0) of the input into the output's, over the input's
// whole storage; returns once the descriptor is queued.
template <typename OutT, typename InT, bool UseFlags>
int data_prepare_dma(OutT &out, const InT &in, kxn::OpGraph &graph) {
    const unsigned len = in.total_storage_bytes();
    // Nothing is queued for an empty input, so it succeeds without resolving any address.
    if (len == 0) return 0;
    static constexpr long kOrigin[4] = {0, 0, 0, 0};
    // The address is resolved through the tensor for its first element instead of being taken as
    // the start of the storage. If the two differ, less room is left behind it, which is why the
    // room is measured from here.
    void *dst = out.element_addr0(4, kOrigin);
    const void *src = in.element_addr0(4, kOrigin);
    // Storage and address are passed separately for each side, so that an address outside its own
    // storage yields a room of 0 and the plan refuses it.
    const TransferBounds room = transfer_room(graph, src, in.storage, len, dst, out.storage, out.total_storage_bytes());
    // The flags come from the input's shape, so the same operator type can start plain and
    // bypassing transfers, depending on the tensor it is given.
    const WeightTransfer t = plan_weight_transfer(graph, src, len, in.shape_ptr->flags, UseFlags, room);
    if (!t.ok) {
        // The message prints the wider room values, but the plan also tests the length against
        // each tensor's own storage. A transfer can thus be refused although both printed numbers
        // exceed the length.
        NN_LOG_ERROR("%s:90::ERROR:data_prepare_dma: %u bytes do not fit (room %llu, %llu)\n", kFile, len,
                     static_cast<unsigned long long>(room.src_room), static_cast<unsigned long long>(room.dst_room));
        return kBadOperands;
    }
    // From here on, a return of 0 means queued and not finished. The output must not be read
    // before the matching DMA checkpoint has been passed, and no DMA error can be reported from
    // this function.
    start_transfer(graph, dst, src, t);
    return 0;
}

// Answers at compile time whether the code of T is in the list of hooked codes. Codes are compared
// as text, so two types sharing one code get the same answer.
template <typename T> constexpr bool is_hook_code() {
#define KXN_HOOKED_CODE(X) std::string_view(Tdefs::X::code),
    // The list macro applies its argument to every hooked type name, which turns it into an array
    // of code strings. The helper macro is defined just around this use, so a type added to the
    // list is picked up without a change here.
    constexpr std::string_view hooked[] = {KXN_HOOK_TENSOR_CODES(KXN_HOOKED_CODE)};
#undef KXN_HOOKED_CODE
    for (std::string_view c : hooked)
        if (c == T::code) return true;
    return false;
}
// The registration hook of an entry with weight or 5-D operands: enters the codes that the tensor registry
// does not hold from the start (registering a code twice keeps the first factory).
template <typename O, typename I> int register_operand_types() {
    // The test is made with if constexpr, so the hook is not instantiated for an operand type
    // outside the list. An entry can therefore pair a hooked type with a plain one, as the
    // F16Weights and PlainFloat16 entries do.
    if constexpr (is_hook_code<O>()) kxn::register_tensor_type_hook<O>();
    if constexpr (is_hook_code<I>()) kxn::register_tensor_type_hook<I>();
    return 0;
}

// Copies bytes without converting layout or values. That also holds for the entries that pair
// PlainFloat16 with F16Weights: they change the tensor type and leave the stored data as it is.
template <typename O, typename I, unsigned F> using CopyOp = UnaryGraphOp<&data_prepare<CT<O>, CT<I>>, F>;
// Runs the same copy as CopyOp and adds a validation function for the same operand pair. The table
// registers these under names ending in _dyn.
template <typename O, typename I, unsigned F>
using DynCopyOp = DynUnaryGraphOp<&data_prepare<CT<O>, CT<I>>, &unary_validation_graph<CT<O>, CT<I>>, F>;
// U decides at compile time whether the shape flags are honoured. The weight entries named
// flat_to_vtcm and flat_from_vtcm pass false, the ConvLayer.opt ones true. One operator name can
// cover both kinds of copy: flat_to_vtcm finishes before it returns for Xwe but only queues for
// Xwb, so a user of the result has to go by the operand types.
template <typename O, typename I, bool U>
using DmaOp = UnaryGraphOp<&data_prepare_dma<CT<O>, CT<I>, U>, kDmaTransferFlags>;
// Starts the same transfer as DmaOp, with a validator in front. The validator's last argument is
// fixed at true and does not follow U; the dynamic entries in the table all pass true for U as
// well.
template <typename O, typename I, bool U>
using DynDmaOp = DynUnaryGraphOp<&data_prepare_dma<CT<O>, CT<I>, U>, &validate_data_prepare_dma<CT<O>, CT<I>, true>,
                                 kDmaTransferFlags>;

using namespace Tdefs;

// Two weight signatures appear twice, as in the table the graphs were prepared against; the registry takes
// the second, identical registration without effect.
constexpr kxn::OpImplDef kDataPrepareOps[] = {
    // Synchronous copies between tensors of one layout.
    kxn::op_entry<CopyOp<QuantUint8_TCM, QuantUint8, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@FB.fB."),
    kxn::op_entry<CopyOp<QuantInt8_TCM, QuantInt8, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@Fb.fb."),
    kxn::op_entry<CopyOp<QuantUint16_TCM, QuantUint16, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@FH.fH."),
    kxn::op_entry<CopyOp<QuantInt32_TCM, QuantInt32, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@Fs.fs."),
    kxn::op_entry<CopyOp<PlainFloat_TCM, PlainFloat, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@Ff.ff."),
    kxn::op_entry<CopyOp<PlainFloat16_TCM, PlainFloat16, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@Fe.fe."),
    kxn::op_entry<CopyOp<Int32_TCM, Int32, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@Fi.fi."),
    kxn::op_entry<CopyOp<Int64_TCM, Int64, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@Fl.fl."),
    kxn::op_entry<CopyOp<Int32_5D_TCM, Int32_5D, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@F5i.f5i."),
    kxn::op_entry<CopyOp<QuantUint8_5D_TCM, QuantUint8_5D, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@F5B.f5B."),
    kxn::op_entry<CopyOp<QuantInt8_5D_TCM, QuantInt8_5D, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@F5b.f5b."),
    kxn::op_entry<CopyOp<QuantUint16_5D_TCM, QuantUint16_5D, kVtcmCopyFlags>>("v::flat_to_vtcm",
                                                                              "flat_to_vtcm@F5H.f5H."),
    kxn::op_entry<CopyOp<PlainFloat_5D_TCM, PlainFloat5D, kVtcmCopyFlags>>("v::flat_to_vtcm", "flat_to_vtcm@F5f.f5f."),
    kxn::op_entry<CopyOp<PlainFloat16_5D_TCM, PlainFloat16_5D, kVtcmCopyFlags>>(
        "v::flat_to_vtcm", "flat_to_vtcm@F5e.f5e.", &register_operand_types<PlainFloat16_5D_TCM, PlainFloat16_5D>),
    kxn::op_entry<CopyOp<WeightsF16_TCM, WeightsF16, kVtcmCopyFlags>>(
        "v::flat_to_vtcm", "flat_to_vtcm@Xwe.xwe.", &register_operand_types<WeightsF16_TCM, WeightsF16>),
    kxn::op_entry<CopyOp<pkWeightsF16_TCM, pkWeightsF16, kVtcmCopyFlags>>(
        "v::flat_to_vtcm", "flat_to_vtcm@Xpe.xpe.", &register_operand_types<pkWeightsF16_TCM, pkWeightsF16>),
    kxn::op_entry<CopyOp<QuantUint8, QuantUint8_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fB.FB."),
    kxn::op_entry<CopyOp<QuantInt8, QuantInt8_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fb.Fb."),
    kxn::op_entry<CopyOp<QuantUint16, QuantUint16_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fH.FH."),
    kxn::op_entry<CopyOp<QuantInt16, QuantInt16_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fh.Fh."),
    kxn::op_entry<CopyOp<PlainFloat, PlainFloat_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@ff.Ff."),
    kxn::op_entry<CopyOp<Int32, Int32_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fi.Fi."),
    kxn::op_entry<CopyOp<Int64, Int64_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fl.Fl."),
    kxn::op_entry<CopyOp<QuantInt32, QuantInt32_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fs.Fs."),
    kxn::op_entry<CopyOp<PlainFloat16, PlainFloat16_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fe.Fe."),
    kxn::op_entry<CopyOp<Int32_5D, Int32_5D_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@f5i.F5i."),
    kxn::op_entry<CopyOp<QuantUint8_5D, QuantUint8_5D_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm",
                                                                            "flat_from_vtcm@f5B.F5B."),
    kxn::op_entry<CopyOp<QuantInt8_5D, QuantInt8_5D_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm",
                                                                          "flat_from_vtcm@f5b.F5b."),
    kxn::op_entry<CopyOp<QuantUint16_5D, QuantUint16_5D_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm",
                                                                              "flat_from_vtcm@f5H.F5H."),
    kxn::op_entry<CopyOp<PlainFloat5D, PlainFloat_5D_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm",
                                                                           "flat_from_vtcm@f5f.F5f."),
    kxn::op_entry<CopyOp<PlainFloat16_5D, PlainFloat16_5D_TCM, kVtcmCopyFlags>>(
        "v::flat_from_vtcm", "flat_from_vtcm@f5e.F5e.", &register_operand_types<PlainFloat16_5D, PlainFloat16_5D_TCM>),
    kxn::op_entry<CopyOp<SWeights, SWeights_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@xwb.Xwb.",
                                                                  &register_operand_types<SWeights, SWeights_TCM>),
    kxn::op_entry<CopyOp<WeightsF16, WeightsF16_TCM, kVtcmCopyFlags>>(
        "v::flat_from_vtcm", "flat_from_vtcm@xwe.Xwe.", &register_operand_types<WeightsF16, WeightsF16_TCM>),
    kxn::op_entry<CopyOp<pkWeightsF16, pkWeightsF16_TCM, kVtcmCopyFlags>>(
        "v::flat_from_vtcm", "flat_from_vtcm@xpe.Xpe.", &register_operand_types<pkWeightsF16, pkWeightsF16_TCM>),
    kxn::op_entry<CopyOp<Int32, Int32, kVtcmCopyFlags>>("v::flat_from_vtcm", "flat_from_vtcm@fi*2."),
    kxn::op_entry<DynCopyOp<QuantUint8_TCM, QuantUint8, kVtcmCopyFlags>>("v::flat_to_vtcm_dyn",
                                                                         "flat_to_vtcm_dyn@FB.fB."),
    kxn::op_entry<DynCopyOp<QuantUint16_TCM, QuantUint16, kVtcmCopyFlags>>("v::flat_to_vtcm_dyn",
                                                                           "flat_to_vtcm_dyn@FH.fH."),
    kxn::op_entry<DynCopyOp<PlainFloat_TCM, PlainFloat, kVtcmCopyFlags>>("v::flat_to_vtcm_dyn",
                                                                         "flat_to_vtcm_dyn@Ff.ff."),
    kxn::op_entry<DynCopyOp<PlainFloat16_TCM, PlainFloat16, kVtcmCopyFlags>>("v::flat_to_vtcm_dyn",
                                                                             "flat_to_vtcm_dyn@Fe.fe."),
    kxn::op_entry<DynCopyOp<Int32_TCM, Int32, kVtcmCopyFlags>>("v::flat_to_vtcm_dyn", "flat_to_vtcm_dyn@Fi.fi."),
    kxn::op_entry<DynCopyOp<QuantUint8, QuantUint8_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn",
                                                                         "flat_from_vtcm_dyn@fB.FB."),
    kxn::op_entry<DynCopyOp<QuantInt8, QuantInt8_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn",
                                                                       "flat_from_vtcm_dyn@fb.Fb."),
    kxn::op_entry<DynCopyOp<QuantUint16, QuantUint16_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn",
                                                                           "flat_from_vtcm_dyn@fH.FH."),
    kxn::op_entry<DynCopyOp<QuantInt16, QuantInt16_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn",
                                                                         "flat_from_vtcm_dyn@fh.Fh."),
    kxn::op_entry<DynCopyOp<PlainFloat, PlainFloat_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn",
                                                                         "flat_from_vtcm_dyn@ff.Ff."),
    kxn::op_entry<DynCopyOp<Int32, Int32_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn", "flat_from_vtcm_dyn@fi.Fi."),
    kxn::op_entry<DynCopyOp<QuantInt32, QuantInt32_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn",
                                                                         "flat_from_vtcm_dyn@fs.Fs."),
    kxn::op_entry<DynCopyOp<PlainFloat16, PlainFloat16_TCM, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn",
                                                                             "flat_from_vtcm_dyn@fe.Fe."),
    kxn::op_entry<DynCopyOp<Int32, Int32, kVtcmCopyFlags>>("v::flat_from_vtcm_dyn", "flat_from_vtcm_dyn@fi*2."),
    kxn::op_entry<CopyOp<QuantUint8_5D_TCM, QuantUint8_5D, kVtcmCopyFlags>>("v::ConvLayer.opt.weights_to_vtcm",
                                                                            "ConvLayer.opt.weights_to_vtcm@F5B.f5B."),
    kxn::op_entry<CopyOp<QuantUint16_5D_TCM, QuantUint16_5D, kVtcmCopyFlags>>("v::ConvLayer.opt.weights_to_vtcm",
                                                                              "ConvLayer.opt.weights_to_vtcm@F5H.f5H."),
    kxn::op_entry<CopyOp<PlainFloat16_5D_TCM, PlainFloat16_5D, kVtcmCopyFlags>>(
        "v::ConvLayer.opt.weights_to_vtcm", "ConvLayer.opt.weights_to_vtcm@F5e.f5e.",
        &register_operand_types<PlainFloat16_5D_TCM, PlainFloat16_5D>),
    kxn::op_entry<CopyOp<PlainFloat_TCM, PlainFloat, kVtcmCopyFlags>>("v::ConvLayer.opt.activations_to_vtcm",
                                                                      "ConvLayer.opt.activations_to_vtcm@Ff.ff."),
    kxn::op_entry<CopyOp<PlainFloat, PlainFloat_TCM, kVtcmCopyFlags>>("v::ConvLayer.opt.activations_from_vtcm",
                                                                      "ConvLayer.opt.activations_from_vtcm@ff.Ff."),
    kxn::op_entry<CopyOp<PlainFloat, PlainFloat, kNoFlags>>("v::ConvLayer.opt.activations_from_vtcm",
                                                            "ConvLayer.opt.activations_from_vtcm@ff*2."),
    kxn::op_entry<CopyOp<F16Weights, PlainFloat16, kNoFlags>>("v::flatfloat16_to_weights",
                                                              "flatfloat16_to_weights@fw.fe.",
                                                              &register_operand_types<F16Weights, PlainFloat16>),
    kxn::op_entry<CopyOp<PlainFloat16, F16Weights, kNoFlags>>("v::weights_to_flatfloat16",
                                                              "weights_to_flatfloat16@fe.fw.",
                                                              &register_operand_types<PlainFloat16, F16Weights>),
    // Weight and bias transfers started on the graph's DMA manager.
    kxn::op_entry<DmaOp<SWeights_TCM, SWeights, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                       "ConvLayer.opt.weights_to_vtcm@Xwb.xwb.",
                                                       &register_operand_types<SWeights_TCM, SWeights>),
    kxn::op_entry<DmaOp<pkSWeights_TCM, pkSWeights, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@Xpb.xpb.",
                                                           &register_operand_types<pkSWeights_TCM, pkSWeights>),
    kxn::op_entry<DmaOp<shflSWeights_TCM, shflSWeights, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                               "ConvLayer.opt.weights_to_vtcm@Xsb.xsb.",
                                                               &register_operand_types<shflSWeights_TCM, shflSWeights>),
    kxn::op_entry<DmaOp<WeightsF16_TCM, WeightsF16, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@Xwe.xwe.",
                                                           &register_operand_types<WeightsF16_TCM, WeightsF16>),
    kxn::op_entry<DmaOp<pkWeightsF16_TCM, pkWeightsF16, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                               "ConvLayer.opt.weights_to_vtcm@Xpe.xpe.",
                                                               &register_operand_types<pkWeightsF16_TCM, pkWeightsF16>),
    kxn::op_entry<DmaOp<F16Weights_TCM, F16Weights, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@Fw.fw.",
                                                           &register_operand_types<F16Weights_TCM, F16Weights>),
    kxn::op_entry<DmaOp<SWeights_TCM, SWeights, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                       "ConvLayer.opt.weights_to_vtcm@Xwb.xwb.",
                                                       &register_operand_types<SWeights_TCM, SWeights>),
    kxn::op_entry<DmaOp<pkSWeights_TCM, pkSWeights, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@Xpb.xpb.",
                                                           &register_operand_types<pkSWeights_TCM, pkSWeights>),
    kxn::op_entry<DmaOp<QuantUint8_TCM, QuantUint8, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@FB.fB."),
    kxn::op_entry<DmaOp<QuantInt8_TCM, QuantInt8, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                         "ConvLayer.opt.weights_to_vtcm@Fb.fb."),
    kxn::op_entry<DmaOp<QuantUint16_TCM, QuantUint16, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                             "ConvLayer.opt.weights_to_vtcm@FH.fH."),
    kxn::op_entry<DmaOp<QuantInt16_TCM, QuantInt16, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@Fh.fh."),
    kxn::op_entry<DmaOp<PlainFloat16_TCM, PlainFloat16, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                               "ConvLayer.opt.weights_to_vtcm@Fe.fe."),
    kxn::op_entry<DmaOp<Int32_TCM, Int32, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                 "ConvLayer.opt.weights_to_vtcm@Fi.fi."),
    kxn::op_entry<DmaOp<QuantInt32_TCM, QuantInt32, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@Fs.fs."),
    kxn::op_entry<DmaOp<PlainFloat_TCM, PlainFloat, true>>("v::ConvLayer.opt.weights_to_vtcm",
                                                           "ConvLayer.opt.weights_to_vtcm@Ff.ff."),
    kxn::op_entry<DmaOp<PlainFloat16_TCM, PlainFloat16, true>>("v::ConvLayer.opt.bias_to_vtcm",
                                                               "ConvLayer.opt.bias_to_vtcm@Fe.fe."),
    kxn::op_entry<DmaOp<Int32_TCM, Int32, true>>("v::ConvLayer.opt.bias_to_vtcm", "ConvLayer.opt.bias_to_vtcm@Fi.fi."),
    kxn::op_entry<DmaOp<QuantInt32_TCM, QuantInt32, true>>("v::ConvLayer.opt.bias_to_vtcm",
                                                           "ConvLayer.opt.bias_to_vtcm@Fs.fs."),
    kxn::op_entry<DmaOp<PlainFloat_TCM, PlainFloat, true>>("v::ConvLayer.opt.bias_to_vtcm",
                                                           "ConvLayer.opt.bias_to_vtcm@Ff.ff."),
    kxn::op_entry<DynDmaOp<SWeights_TCM, SWeights, true>>("v::ConvLayer.opt.weights_to_vtcm_dyn",
                                                          "ConvLayer.opt.weights_to_vtcm_dyn@Xwb.xwb.",
                                                          &register_operand_types<SWeights_TCM, SWeights>),
    kxn::op_entry<DynDmaOp<pkSWeights_TCM, pkSWeights, true>>("v::ConvLayer.opt.weights_to_vtcm_dyn",
                                                              "ConvLayer.opt.weights_to_vtcm_dyn@Xpb.xpb.",
                                                              &register_operand_types<pkSWeights_TCM, pkSWeights>),
    kxn::op_entry<DynDmaOp<shflSWeights_TCM, shflSWeights, true>>(
        "v::ConvLayer.opt.weights_to_vtcm_dyn", "ConvLayer.opt.weights_to_vtcm_dyn@Xsb.xsb.",
        &register_operand_types<shflSWeights_TCM, shflSWeights>),
    kxn::op_entry<DynDmaOp<PlainFloat_TCM, PlainFloat, true>>("v::ConvLayer.opt.weights_to_vtcm_dyn",
                                                              "ConvLayer.opt.weights_to_vtcm_dyn@Ff.ff."),
    kxn::op_entry<DynDmaOp<PlainFloat16_TCM, PlainFloat16, true>>("v::ConvLayer.opt.weights_to_vtcm_dyn",
                                                                  "ConvLayer.opt.weights_to_vtcm_dyn@Fe.fe."),
    kxn::op_entry<DynDmaOp<Int32_TCM, Int32, true>>("v::ConvLayer.opt.bias_to_vtcm_dyn",
                                                    "ConvLayer.opt.bias_to_vtcm_dyn@Fi.fi."),
    kxn::op_entry<DmaOp<SWeights_TCM, SWeights, false>>("v::flat_to_vtcm", "flat_to_vtcm@Xwb.xwb.",
                                                        &register_operand_types<SWeights_TCM, SWeights>),
    kxn::op_entry<DmaOp<pkSWeights_TCM, pkSWeights, false>>("v::flat_to_vtcm", "flat_to_vtcm@Xpb.xpb.",
                                                            &register_operand_types<pkSWeights_TCM, pkSWeights>),
    kxn::op_entry<DmaOp<shflSWeights, shflSWeights_TCM, false>>(
        "v::flat_from_vtcm", "flat_from_vtcm@xsb.Xsb.", &register_operand_types<shflSWeights, shflSWeights_TCM>),
    kxn::op_entry<DmaOp<pkSWeights, pkSWeights_TCM, false>>("v::flat_from_vtcm", "flat_from_vtcm@xpb.Xpb.",
                                                            &register_operand_types<pkSWeights, pkSWeights_TCM>),
};
// Counts entries, so the two repeated weight signatures are included. Adding or removing a row
// means changing this number too, which makes an accidental loss of an entry a build error. It
// does not check that a signature string matches the types beside it.
static_assert(std::size(kDataPrepareOps) == 87);

} // namespace

// Hands the whole table over under this file's name, the synchronous copies and the queued
// transfers together.
KXN_OP_FILE("graph_io/dataprepare", kDataPrepareOps)
