// The last step of a constant's road into TCM: the tensor that the consumers read, from the TCM copy an
// earlier operator filled. When the graph runs with compressed weights and the main-memory source lies in
// the graph's weights pool, every byte is zigzag-decoded on the way (0, 1, 2, 3, ... become 0, -1, 1, -2,
// ...); otherwise the bytes are copied, or left alone when input and output share storage. Thirteen
// registrations, one per tensor type; those of the weight layouts carry the hooks of their TCM codes.
//
// A copy between disjoint storage spreads over the environment's vector workers, or, where the consumers run on
// them, leaves an output that already holds the bytes alone.
//
// A TCM copy whose bytes would run past the output's storage (or past its own) is refused with 7 and a
// log line rather than written.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hwy/cache_control.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "prep_spread.h"
#include "vmem/vmem.h"
#include "weight_op.h"
#include "wprep/wprep.h"

namespace kxn::conv {

namespace {

template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;
using kxn::ops::spread_units;

// Bytes from p to the end of t's storage (0 when p lies outside it).
std::uint64_t room_after(Tensor &t, const void *p) {
    const auto b = reinterpret_cast<std::uintptr_t>(t.raw_data()), a = reinterpret_cast<std::uintptr_t>(p);
    const std::uint64_t n = t.total_storage_bytes();
    if (b == 0 || a < b || a - b > n) return 0;
    return n - (a - b);
}

template <typename TcmT, typename MainT>
int bit_rearrangement(CT<TcmT> &out, const CT<TcmT> &in0, const CT<MainT> &in1, OpGraph *graph, OsS /*slice*/) {
    const std::uint64_t n = in0.total_storage_bytes();
    if (n == 0) return 0;
    static constexpr long kOrigin[4] = {0, 0, 0, 0};
    auto *dst = static_cast<std::uint8_t *>(out.element_addr0(4, kOrigin));
    const auto *src = static_cast<const std::uint8_t *>(in0.element_addr0(4, kOrigin));
    if (room_after(out, dst) < n || room_after(const_cast<CT<TcmT> &>(in0), src) < n || n > 0x7FFFFFFFu) {
        NN_LOG_ERROR("%s:60::ERROR:vexa_bit_rearrangement: %llu bytes into %u bytes of storage\n", "bitrearrange",
                     static_cast<unsigned long long>(n), out.total_storage_bytes());
        return kWeightOperandsRefused;
    }
    const void *source = in1.element_addr0(4, kOrigin);
    if (graph != nullptr && graph->in_compressed_weights(source)) {
        weights_zigzag_decode(dst, src, n);
    } else if (dst != src) {
        // Disjoint storage copies in 4 KiB runs on the environment's workers; overlapping storage in one pass.
        constexpr std::uint64_t kRun = 4096;
        const std::uint64_t apart = dst > src ? std::uint64_t(dst - src) : std::uint64_t(src - dst);
        if (apart < n) {
            vmemcpy_h(dst, src, static_cast<std::int32_t>(n));
        } else if (readers_elsewhere(graph)) {
            if (stream_unless_held(dst, src, n)) hwy::FlushStream();
        } else {
            spread_units(graph, 0, static_cast<std::uint32_t>((n + kRun - 1) / kRun), kRun,
                         [&](std::uint32_t a, std::uint32_t b) {
                             const std::uint64_t from = a * kRun, to = std::min<std::uint64_t>(b * kRun, n);
                             vmemcpy_h(dst + from, src + from, static_cast<std::int32_t>(to - from));
                         });
        }
    }
    return 0;
}

template <typename TcmT, typename MainT>
using Rearrange = WeightPrepOp<&bit_rearrangement<TcmT, MainT>, 0xc00004u, CT<TcmT>, CT<TcmT>, CT<MainT>>;

constexpr const char *kName = "v::vexa_bit_rearrangement";

constexpr kxn::OpImplDef kBitRearrangeOps[] = {
    kxn::op_entry<Rearrange<SWeights_TCM, SWeights>>(kName, "vexa_bit_rearrangement@Xwb*2.xwb.",
                                                     &register_tensor_type_hook<SWeights_TCM>),
    kxn::op_entry<Rearrange<pkSWeights_TCM, pkSWeights>>(kName, "vexa_bit_rearrangement@Xpb*2.xpb.",
                                                         &register_tensor_type_hook<pkSWeights_TCM>),
    kxn::op_entry<Rearrange<shflSWeights_TCM, shflSWeights>>(kName, "vexa_bit_rearrangement@Xsb*2.xsb.",
                                                             &register_tensor_type_hook<shflSWeights_TCM>),
    kxn::op_entry<Rearrange<F16Weights_TCM, F16Weights>>(kName, "vexa_bit_rearrangement@Fw*2.fw.",
                                                         &register_tensor_type_hook<F16Weights_TCM>),
    kxn::op_entry<Rearrange<WeightsF16_TCM, WeightsF16>>(kName, "vexa_bit_rearrangement@Xwe*2.xwe.",
                                                         &register_tensor_type_hook<WeightsF16_TCM>),
    kxn::op_entry<Rearrange<pkWeightsF16_TCM, pkWeightsF16>>(kName, "vexa_bit_rearrangement@Xpe*2.xpe.",
                                                             &register_tensor_type_hook<pkWeightsF16_TCM>),
    kxn::op_entry<Rearrange<QuantInt8_TCM, QuantInt8>>(kName, "vexa_bit_rearrangement@Fb*2.fb."),
    kxn::op_entry<Rearrange<QuantUint8_TCM, QuantUint8>>(kName, "vexa_bit_rearrangement@FB*2.fB."),
    kxn::op_entry<Rearrange<QuantUint16_TCM, QuantUint16>>(kName, "vexa_bit_rearrangement@FH*2.fH."),
    kxn::op_entry<Rearrange<PlainFloat16_TCM, PlainFloat16>>(kName, "vexa_bit_rearrangement@Fe*2.fe."),
    kxn::op_entry<Rearrange<Int32_TCM, Int32>>(kName, "vexa_bit_rearrangement@Fi*2.fi."),
    kxn::op_entry<Rearrange<QuantInt32_TCM, QuantInt32>>(kName, "vexa_bit_rearrangement@Fs*2.fs."),
    kxn::op_entry<Rearrange<PlainFloat_TCM, PlainFloat>>(kName, "vexa_bit_rearrangement@Ff*2.ff."),
};
static_assert(std::size(kBitRearrangeOps) == 13);

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/bitrearrange", kxn::conv::kBitRearrangeOps)
