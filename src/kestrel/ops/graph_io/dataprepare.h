#ifndef KXN_OPS_GRAPH_IO_DATAPREPARE_H
#define KXN_OPS_GRAPH_IO_DATAPREPARE_H

// What the data-preparation operators (moves between main memory and VTCM) share beyond the one-in one-out
// operator class: the planning of a weight transfer on the graph's DMA manager.

#include <array>
#include <cstdint>
#include <type_traits>

#include "graph_unary_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace kxn::dataprep {

// A DMA transfer that the engine reported as failed.
inline constexpr int kDmaFailed = -1;
// Descriptor control flags of transfers into VTCM: the source bypasses the data cache; the source is
// compressed and expanded by the DMA engine.
inline constexpr std::uint32_t kSrcBypass = 0x20000000u;
inline constexpr std::uint32_t kSrcCompressed = 0x08000000u;

// The operator flag words the data-preparation classes report (what their bits mean is the operator
// framework's): the copies into and out of VTCM, the transfers started on the graph's DMA manager, the
// flat-to-crouton conversions, and the classes that report none (the weight-format conversions and the
// copy that stays in main memory).
inline constexpr unsigned kVtcmCopyFlags = 0x10004;
inline constexpr unsigned kDmaTransferFlags = 0x10022;
inline constexpr unsigned kConversionFlags = 0x4;
inline constexpr unsigned kNoFlags = 0;

// The weight transfers' validation, which behaves as unary_validation_graph.
template <typename OutT, typename InT, bool> int validate_data_prepare_dma(OutT &out, const InT &in) {
    return unary_validation_graph(out, in);
}

// A transfer to start on the graph's DMA manager: its length word and control flags, or refused.
struct WeightTransfer {
    bool ok = false;
    std::uint32_t length = 0;
    std::uint32_t flags = 0;
};
// What a transfer may read and write from its source and destination: the tensors' own storage, and for
// the bytes a rounded length adds, the rest of the compressed pool (source) and of the held VTCM
// (destination) when the address lies in them.
struct TransferBounds {
    std::uint64_t src_own, dst_own;   // bytes to the end of each tensor's storage
    std::uint64_t src_room, dst_room; // bytes to the end of what may be touched at all
};
// Length and flags of a weight transfer of len bytes from src: a source in the compressed-weights pool
// rounds the length up to 256; with use_flags and bit 0 of the input's shape flags, the source bypasses
// the cache and a pooled source is read compressed. Refused when the length, rounded, exceeds the room.
WeightTransfer plan_weight_transfer(const OpGraph &g, const void *src, std::uint64_t len, std::uint32_t shape_flags,
                                    bool use_flags, const TransferBounds &room);
// The room of a transfer between two one-block tensors from their element (0, 0, 0, 0): each tensor's
// storage from there on, and for the source also the rest of the compressed pool when it lies in it,
// for the destination the rest of the held VTCM when it lies in it.
TransferBounds transfer_room(const OpGraph &g, const void *src, const void *src_storage, std::uint64_t src_bytes,
                             const void *dst, const void *dst_storage, std::uint64_t dst_bytes);
// Starts one linear transfer on the graph's manager (the chunked copy above one descriptor's reach).
void start_transfer(OpGraph &g, void *dst, const void *src, const WeightTransfer &t);

} // namespace kxn::dataprep

#endif
