#ifndef KXN_OPS_SHARED_GRAPH_ROW_GATHER_H
#define KXN_OPS_SHARED_GRAPH_ROW_GATHER_H

// What the graph input row gathers share: the tensor a selector shape names, index lists of Int32 or
// truncated floats, the table's cache-bypass flag, and the queueing of one DMA copy per selected row on
// the graph's manager. Every count and row is checked against the bytes actually there before anything is
// queued or read.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kxn/dma_manager.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/shape.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace kxn {

// The tensor named by a selector shape: dimension 2 equal to 1 picks persistent state tensor k, any other
// value graph input k (k = dimension 3). Null, logged by the graph, when there is none.
inline Tensor *input_lookup(const TensorShape<4> &selector, OpGraph &graph) {
    const unsigned kind = selector.dims()[2];
    const int k = static_cast<int>(selector.dims()[3]);
    return kind == 1 ? graph.get_persistent_state_tensor(k) : graph.get_input(k);
}

namespace rowgather {

inline constexpr std::uint32_t kSourceBypass = 0x20000000u;

// Truncation toward zero, saturated; NaN gives -1, which no table has.
inline std::int32_t trunc_to_int32(float x) {
    if (x != x) return -1;
    if (x >= 0x1p31f) return INT32_MAX;
    if (x <= -0x1p31f) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

// Index i of a row-major array of 32-bit values: integers, or floats truncated.
template <typename Idx> std::int32_t index_at(const unsigned char *base, std::uint64_t i) {
    if constexpr (std::is_same_v<Idx, Tdefs::PlainFloat>) {
        float f;
        std::memcpy(&f, base + 4 * i, 4);
        return trunc_to_int32(f);
    } else {
        std::int32_t v;
        std::memcpy(&v, base + 4 * i, 4);
        return v;
    }
}

// The bytes of a bound tensor that may be read: its storage, or under dynamic inputs what its current
// dimensions cover.
inline std::uint64_t readable_bytes(const Tensor &t, bool dynamic) {
    if (!dynamic) return t.total_storage_bytes();
    return std::min<std::uint64_t>(t.valid_storage_bytes(), t.total_storage_bytes());
}

// Bit 29 of the row copies when the table's shape flags have bit 0.
inline std::uint32_t table_flags(const Tensor &table) {
    const kxn::ShapeFlags *s = table.get_dynamic_shape_obj();
    return s != nullptr && (s->flags & 1u) != 0 ? kSourceBypass : 0u;
}

// The rows of one gather: count indices from the index tensor, rows of row_bytes out of a table of rows
// rows, written from dst on.
struct RowPlan {
    const Tensor *indices = nullptr;
    std::uint64_t count = 0, rows = 0, row_bytes = 0;
};

// True when the count's indices, the table's rows and the written rows lie inside their tensors; logs
// who's line otherwise.
inline bool rows_fit(const RowPlan &p, const Tensor &table, std::uint64_t dst_offset, const Tensor &out, OpGraph &graph,
                     const char *file, const char *who) {
    // Counts and rows are 32-bit dims: once a row fits one copy's 32-bit length, their products fit 64 bits.
    const bool ok = p.row_bytes <= 0xFFFFFFFFull &&
                    p.count * 4 <= readable_bytes(*p.indices, graph.dynamic_graph_input) &&
                    p.rows * p.row_bytes <= table.total_storage_bytes() && dst_offset <= out.total_storage_bytes() &&
                    p.count * p.row_bytes <= out.total_storage_bytes() - dst_offset;
    if (!ok)
        NN_LOG_ERROR("%s:40::ERROR:%s: %llu rows of %llu bytes do not fit the operands\n", file, who,
                     static_cast<unsigned long long>(p.count), static_cast<unsigned long long>(p.row_bytes));
    return ok;
}

// Queues row index[k] of the table to dst + k x row_bytes for k in order, one copy per row (the manager's
// slow path above one descriptor's length). At the first index outside [0, rows) it stops and answers
// bad(index, rows); the copies queued before it stay queued. 0 when every row is queued.
template <typename Idx, typename Bad>
int queue_rows(const RowPlan &p, Tensor &table, unsigned char *dst, OpGraph &graph, Bad bad) {
    const auto *idx = static_cast<const unsigned char *>(const_cast<Tensor *>(p.indices)->raw_data());
    const auto *tab = static_cast<const unsigned char *>(table.raw_data());
    const std::uint32_t flags = table_flags(table);
    const auto len = static_cast<std::uint32_t>(p.row_bytes);
    for (std::uint64_t k = 0; k < p.count; ++k) {
        const std::int32_t v = index_at<Idx>(idx, k);
        if (v < 0 || static_cast<std::uint64_t>(v) >= p.rows) return bad(v, p.rows);
        graph.dma.do_memcpy(dst + k * p.row_bytes, tab + static_cast<std::uint64_t>(v) * p.row_bytes, len, flags);
    }
    return 0;
}

} // namespace rowgather

} // namespace kxn

#endif
