// Key and value caches kept in the shuffled weight layout in TCM: I/32 block rows of O x 32 bytes, keys
// positioned along O (a run of positions is a column range of every block row), values along I (a
// contiguous byte range). The scatter operators merge new positions into the cache window and zero the
// stale part after them; the input-slice operators load the cache from a graph input or persistent state
// tensor by DMA.
//
// Positions, windows and shapes come from the graph and its inputs: every copy, fill and transfer is
// clamped to the storage of the tensors it touches, and a selector that names no tensor answers 255.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "element_access.h"
#include "graph_row_gather.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

using namespace Tdefs;
using W = ConcreteTensor<shflSWeights_TCM>;
using S4 = TensorShape<4>;

constexpr int kNoSuchTensor = 255;

std::int64_t element(const Tensor &t, long i) {
    kxn::ops::Coords c{};
    c[3] = i;
    if (!kxn::ops::coords_inside(t, 4, c.data())) return 0;
    const float v = std::trunc(kxn::ops::read_real(t, 4, c.data()));
    return !(v == v)      ? 0
           : v > 1.0e12f  ? INT64_C(1) << 40
           : v < -1.0e12f ? -(INT64_C(1) << 40)
                          : static_cast<std::int64_t>(v);
}

// The write position: rounded up to a multiple of 32 when positive, as it stands otherwise.
std::int64_t rounded_position(std::int64_t pos) {
    return pos > 0 ? (pos + 31) / 32 * 32 : pos;
}

unsigned char *bytes(Tensor &t) {
    return static_cast<unsigned char *>(t.raw_data());
}

} // namespace

// K: new positions P .. P + N - 1 (columns of every block row) into the window start .. limit of the cache;
// V: the same along I (contiguous rows of O bytes).
template <char Tag>
int scatter_conv_weight(W &out, const W &cache, const Tensor &position, const W &update, const Tensor &window) {
    const std::int64_t start = element(window, 0), limit = element(window, 1);
    const std::int64_t p = rounded_position(element(position, 0));
    const std::int64_t o_out = out.dim(3), i_out = out.dim(2);
    const std::int64_t n = Tag == 'K' ? update.dim(3) : update.dim(2);
    const std::int64_t e = p + n;
    unsigned char *dst = bytes(out);
    const std::uint64_t out_bytes = out.total_storage_bytes();
    if (e <= start) {
        std::memset(dst, 0, out_bytes);
        return 0;
    }
    const unsigned char *cache_bytes = static_cast<const unsigned char *>(const_cast<W &>(cache).raw_data());
    if (cache_bytes != dst && p < limit)
        std::memcpy(dst, cache_bytes, std::min<std::uint64_t>(out_bytes, cache.total_storage_bytes()));
    const unsigned char *src = static_cast<const unsigned char *>(const_cast<W &>(update).raw_data());
    const std::uint64_t upd_bytes = update.total_storage_bytes();
    const std::int64_t lo = std::max(p, start), hi = std::min(limit, e);
    if constexpr (Tag == 'K') {
        // Columns of each block row, clamped to the output's row and to the update's.
        const std::int64_t rows = i_out / 32, pitch = o_out * 32, upitch = n * 32;
        const std::int64_t row_end = std::min(hi, start + o_out);
        for (std::int64_t r = 0; r < rows && lo < row_end; ++r) {
            const std::int64_t d = r * pitch + (lo - start) * 32, s = r * upitch + (lo - p) * 32,
                               w = (row_end - lo) * 32;
            if (d < 0 || s < 0 || static_cast<std::uint64_t>(d + w) > out_bytes ||
                static_cast<std::uint64_t>(s + w) > upd_bytes)
                break;
            std::memcpy(dst + d, src + s, static_cast<std::size_t>(w));
        }
        if (hi - lo <= 0) return 0;
        const std::int64_t zero_end = std::min(limit, start + o_out);
        for (std::int64_t r = 0; r < rows && hi < zero_end; ++r) {
            const std::int64_t d = r * pitch + (hi - start) * 32, w = (zero_end - hi) * 32;
            if (d < 0 || static_cast<std::uint64_t>(d + w) > out_bytes) break;
            std::memset(dst + d, 0, static_cast<std::size_t>(w));
        }
    } else {
        if (hi - lo < 1) return 0;
        const std::int64_t d = (lo - start) * o_out, s = (lo - p) * o_out;
        const std::int64_t w = std::min<std::int64_t>(
            {(hi - lo) * o_out, static_cast<std::int64_t>(out_bytes) - d, static_cast<std::int64_t>(upd_bytes) - s});
        if (d >= 0 && s >= 0 && w > 0) std::memcpy(dst + d, src + s, static_cast<std::size_t>(w));
        const std::int64_t z = (hi - start) * o_out;
        const std::int64_t zw = std::min<std::int64_t>((i_out - e) * o_out, static_cast<std::int64_t>(out_bytes) - z);
        if (z >= 0 && zw >= 1) std::memset(dst + z, 0, static_cast<std::size_t>(zw));
    }
    return 0;
}

// The cache loaded from a slice of a graph input or persistent state tensor: nothing for P <= start, the
// whole cache for P >= limit, else the window's first P - start positions (K: one 2-D transfer of the
// block rows; V: one linear transfer from position start). Transfers are clamped to both tensors and not
// waited for.
template <char Tag>
int Inputslice_kvcache_impl(W &out, const S4 &origin, const S4 & /*unread*/, const S4 &selector, const S4 & /*unread*/,
                            const S4 &source_dims, const Tensor &position, const Tensor &window, kxn::OpGraph &graph) {
    Tensor *source = kxn::input_lookup(selector, graph);
    if (source == nullptr) return kNoSuchTensor;
    const std::int64_t start = element(window, 0), limit = element(window, 1);
    const std::int64_t p = rounded_position(element(position, 0));
    if (p <= start) return 0;
    const auto *c = origin.dims();
    const auto *ed = source_dims.dims();
    const std::uint64_t src_off = ((std::uint64_t{c[0]} * ed[1] + c[1]) * ed[2] + c[2]) * std::uint64_t{ed[3]};
    const std::uint64_t src_bytes = source->total_storage_bytes(), out_bytes = out.total_storage_bytes();
    if (src_off >= src_bytes) return 0;
    const std::uint64_t avail = src_bytes - src_off;
    const std::uint32_t flags = graph.input_dma_bypass != 0 ? kxn::rowgather::kSourceBypass : 0u;
    const unsigned char *src = static_cast<const unsigned char *>(source->raw_data()) + src_off;
    unsigned char *dst = bytes(out);
    const std::int64_t o_out = out.dim(3), i_out = out.dim(2);
    if (p >= limit) {
        graph.dma.do_memcpy(dst, src, static_cast<std::uint32_t>(std::min(out_bytes, avail)), flags);
        return 0;
    }
    if constexpr (Tag == 'K') {
        // Block rows of O x 32 bytes in both tensors, where the key scatter finds them: a pitch rounded down
        // to whole 1024-byte blocks would put every row after the first at the wrong bytes whenever O is
        // not a multiple of 32.
        const std::uint64_t pitch = static_cast<std::uint64_t>(o_out) * 32;
        std::uint64_t rows = static_cast<std::uint64_t>(i_out / 32);
        const std::uint64_t width = std::min<std::uint64_t>(static_cast<std::uint64_t>(p - start) * 32, pitch);
        // Rows whose whole width lies inside both tensors.
        while (rows > 0 && ((rows - 1) * pitch + width > out_bytes || (rows - 1) * pitch + width > avail))
            --rows;
        if (rows == 0 || width == 0) return 0;
        graph.dma.do_memcpy2d(dst, src, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows),
                              static_cast<std::uint32_t>(pitch), static_cast<std::uint32_t>(pitch), flags);
    } else {
        const std::uint64_t from = static_cast<std::uint64_t>(start) * static_cast<std::uint64_t>(o_out);
        if (from >= avail) return 0;
        const std::uint64_t len = std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(std::min(p, limit) - start) * static_cast<std::uint64_t>(o_out), out_bytes,
             avail - from});
        if (len != 0) graph.dma.do_memcpy(dst, src + from, static_cast<std::uint32_t>(len), flags);
    }
    return 0;
}

namespace {

template <char Tag>
using ScatterOp = kxn::ops::FlaggedImplOp<&scatter_conv_weight<Tag>, 0x400004, W, W, Tensor, W, Tensor>;
template <char Tag>
using SliceOp = kxn::ops::GraphImplOp<&Inputslice_kvcache_impl<Tag>, 0x20, W, S4, S4, S4, S4, S4, Tensor, Tensor>;

constexpr kxn::OpImplDef kKvCacheOps[] = {
    kxn::op_entry<ScatterOp<'K'>>("v::ScatterConvWeight_K", "ScatterConvWeight_K@Xsb*2.t.Xsb.t"),
    kxn::op_entry<ScatterOp<'V'>>("v::ScatterConvWeight_V", "ScatterConvWeight_V@Xsb*2.t.Xsb.t"),
    kxn::op_entry<SliceOp<'K'>>("v::*InputSliceForKVcache_K", "*InputSliceForKVcache_K@Xsb.s4*5.t*2."),
    kxn::op_entry<SliceOp<'V'>>("v::*InputSliceForKVcache_V", "*InputSliceForKVcache_V@Xsb.s4*5.t*2."),
};
static_assert(std::size(kKvCacheOps) == 4, "key and value scatters and input slices");

} // namespace

KXN_OP_FILE("gather/scatter_conv_weight", kKvCacheOps)
