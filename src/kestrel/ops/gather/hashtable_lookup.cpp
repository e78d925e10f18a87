// Hash-table lookup: rows of a value table found by binary search of its sorted Int32 keys, a zero row
// for an absent key, and a quantized hits flag per lookup. Counts come from the tensors' dims and are
// checked against their storage before any row moves.

#include <cmath>
#include <cstdint>

#include "impl_op.h"
#include "index/index.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

using namespace Tdefs;
using Ints = ConcreteTensor<Int32>;
using Hits = ConcreteTensor<QuantUint8>;

constexpr const char *kFile = "hashtable_lookup";

std::uint8_t hit_code(const Hits &hits, float real) {
    const float r = std::nearbyintf(real * hits.interface_scale_recip() + static_cast<float>(hits.interface_offset()));
    return static_cast<std::uint8_t>(!(r == r) ? 0.0f : r < 0.0f ? 0.0f : r > 255.0f ? 255.0f : r);
}

} // namespace

template <typename T>
int hashtable_lookup(ConcreteTensor<T> &out, Hits &hits, const Ints &lookups, const Ints &keys,
                     const ConcreteTensor<T> &values) {
    if (lookups.rank() != 4 || keys.rank() != 4 || values.rank() != 4) return kxn::ops::kUnsupported;
    const std::uint64_t n = lookups.dim(3), m = keys.dim(3);
    if (n == 0) return 0;
    const std::size_t row =
        std::size_t{values.dim(1)} * values.dim(2) * values.dim(3) * sizeof(typename T::element_type);
    if (n * 4 > lookups.total_storage_bytes() || m * 4 > keys.total_storage_bytes() ||
        m * row > values.total_storage_bytes() || n * row > out.total_storage_bytes() ||
        n > hits.total_storage_bytes()) {
        NN_LOG_ERROR("%s:40::ERROR:%llu lookups in %llu keys of %zu-byte rows do not fit their tensors\n", kFile,
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(m), row);
        return kxn::ops::kUnsupported;
    }
    kxn::index::hashtable_lookup_rows(
        static_cast<unsigned char *>(out.raw_data()), static_cast<unsigned char *>(hits.raw_data()),
        static_cast<const std::int32_t *>(const_cast<Ints &>(lookups).raw_data()), n,
        static_cast<const std::int32_t *>(const_cast<Ints &>(keys).raw_data()), static_cast<std::uint32_t>(m),
        static_cast<const unsigned char *>(const_cast<ConcreteTensor<T> &>(values).raw_data()), row,
        hit_code(hits, 1.0f), hit_code(hits, 0.0f));
    return 0;
}

namespace {

template <typename T>
using LookupOp = kxn::ops::MultiImplOp<&hashtable_lookup<T>, 2, ConcreteTensor<T>, Hits, Ints, Ints, ConcreteTensor<T>>;

constexpr kxn::OpImplDef kLookupOps[] = {
    kxn::op_entry<LookupOp<PlainFloat>>("v::Hashtable_lookup", "Hashtable_lookup@ff.fB.fi*2.ff"),
    kxn::op_entry<LookupOp<Int32>>("v::Hashtable_lookup", "Hashtable_lookup@fi.fB.fi*3"),
    kxn::op_entry<LookupOp<QuantUint8>>("v::Hashtable_lookup", "Hashtable_lookup@fB*2.fi*2.fB"),
};
static_assert(std::size(kLookupOps) == 3, "float, Int32 and u8 value rows");

} // namespace

KXN_OP_FILE("gather/hashtable_lookup", kLookupOps)
