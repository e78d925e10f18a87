// Where the points of a sparse 3-D convolution are: coordinate keys, the site tables (the input points'
// and a strided convolution's output sites), the Bloom filter over a table, and for every output site the
// table slot of each kernel tap's neighbour. Feature rows, offset rows and output rows of the chain are all
// indexed by table slot.
//
// Every count, extent and table size comes from the graph: each is checked against the tensor it
// addresses, and a table with no room for a key fails the operator instead of overwriting a stored one.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "nn_axis.h"
#include "sparse_hash.h"

namespace {

using namespace Tdefs;
namespace sp = kxn::sparse;
using Ints = ConcreteTensor<Int32>;
using IntsTcm = ConcreteTensor<Int32_TCM>;
using Scalar = TensorSclrDT<DType::Int32>;

constexpr const char *kFile = "sparse_conv";
constexpr int kFailed = 255;

// Strips const and views the raw storage as 32-bit words, so even a tensor taken by const
// reference yields a writable pointer. Nothing is bounds-checked here: callers compare their
// counts with elements() before they index.
template <typename T> std::int32_t *words(T &t) {
    return static_cast<std::int32_t *>(const_cast<std::remove_const_t<T> &>(t).raw_data());
}
// The storage's own element count. Sizes read from a shape's dims are compared with it, since the
// dims alone do not prove that the memory is there.
template <typename T> std::uint64_t elements(const T &t) {
    return t.total_storage_elements();
}

// A real-valued operand's element, truncated: strides, paddings, dilations and the scalars.
std::int32_t int_at(const Tensor &t, long i0, long i1, long i2, long i3) {
    const kxn::ops::Coords c{i0, i1, i2, i3};
    return kxn::ops::truncate_axis(kxn::ops::read_real(t, 4, c.data()));
}
// Asked before int_at, which reads its coordinate without a test of its own.
bool holds(const Tensor &t, long i0, long i1, long i2, long i3) {
    const kxn::ops::Coords c{i0, i1, i2, i3};
    return kxn::ops::coords_inside(t, 4, c.data()) && kxn::ops::dims_past_nonzero(t, 4);
}

// Writes v, through float, to element 0 of an Int32 operand.
template <typename T> void put_count(T &t, std::int64_t v) {
    // An operand with no elements is skipped silently. The trip through float keeps counts exact
    // up to 16777216; 16777217 would be stored as 16777216.
    if (elements(t) >= 1) words(t)[0] = std::int32_t(std::lrint(static_cast<float>(v)));
}

// (Z, Y, X) of a shape tensor: dims r-4, r-3, r-2 of a rank-r (batch, Z, Y, X, channels) shape.
bool grid_of_rank_shape(const Tensor &shape, std::uint32_t (&g)[3]) {
    // Counted from the end, so rank 5 gives dims 1, 2, 3 and rank 4 gives dims 0, 1, 2. For rank 4
    // this differs from grid_of_dims123, which takes dims 1, 2, 3, so the two are not
    // interchangeable.
    const unsigned r = shape.rank();
    if (r < 4) return false;
    g[0] = shape.dim(r - 4), g[1] = shape.dim(r - 3), g[2] = shape.dim(r - 2);
    return true;
}
// (Z, Y, X) as dims 1 to 3 of a rank-4 or rank-5 shape.
bool grid_of_dims123(const Tensor &shape, std::uint32_t (&g)[3]) {
    if (shape.rank() < 4) return false;
    g[0] = shape.dim(1), g[1] = shape.dim(2), g[2] = shape.dim(3);
    return true;
}

// A table operand: its slots (dim 3, a power of two the storage holds).
template <typename T> bool table_slots(const T &t, std::uint32_t &S, const char *what) {
    // The power of two matters because probing wraps with a mask of S - 1: in 8 slots, slot 6 plus
    // step 3 is 9, and 9 & 7 is slot 1. With another size the mask would skip some slots.
    S = t.rank() >= 4 ? t.dim(3) : 0;
    if (!sp::power_of_two(S) || S > elements(t)) {
        NN_LOG_ERROR("%s:60::ERROR:SparseConv: the %s has %u slots, not a power of two its storage holds\n", kFile,
                     what, S);
        return false;
    }
    return true;
}

// The convolution's geometry as GenHashTable and the offset builders read it.
struct ConvGeometry {
    // Each array runs in the order z, y, x. The extents are unsigned as read from dims, so code
    // that mixes them with coordinates casts them to a signed 64-bit type first.
    std::uint32_t in[3] = {}, out[3] = {}, k[3] = {};
    std::int32_t stride[3] = {}, pad[3] = {}, dil[3] = {};
};

// Fills g axis by axis and logs its own error on failure, so callers only have to return kFailed.
// On failure g may be partly filled and must not be used.
bool read_geometry(ConvGeometry &g, const Tensor &in_shape, const Tensor &kernel, const Tensor &stride,
                   const Tensor &padding, const Tensor &dilation, const Tensor &out_shape) {
    if (!grid_of_dims123(in_shape, g.in) || !grid_of_dims123(out_shape, g.out) || kernel.rank() < 3) {
        NN_LOG_ERROR("%s:70::ERROR:SparseConv: input, output or kernel shape of too low a rank\n", kFile);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        g.k[i] = kernel.dim(unsigned(i));
        // Stride and dilation hold their axes along dim 3, but padding holds them along dim 2,
        // with element 0 of dim 3 the one taken. Each position is tested before int_at reads it.
        if (!holds(stride, 0, 0, 0, i) || !holds(padding, 0, 0, i, 0) || !holds(dilation, 0, 0, 0, i)) {
            NN_LOG_ERROR("%s:76::ERROR:SparseConv: stride, padding or dilation hold no value for axis %d\n", kFile, i);
            return false;
        }
        g.stride[i] = int_at(stride, 0, 0, 0, i);
        g.pad[i] = int_at(padding, 0, 0, i, 0);
        g.dil[i] = int_at(dilation, 0, 0, 0, i);
        // The stride divides in gen_hash_table, where zero would be an integer division by zero,
        // so it is refused here for the offset builders as well.
        if (g.stride[i] == 0) {
            NN_LOG_ERROR("%s:82::ERROR:SparseConv: stride 0 along axis %d\n", kFile, i);
            return false;
        }
    }
    return true;
}

// ---- SquashCoords, RestoreCoords --------------------------------------------------------------------

int squash_coords_vexa(Ints &keys, const Ints &coords, const Scalar & /*unused*/, const Tensor &shape) {
    // The loop below steps through the coordinates four words at a time, so the last dim has to be
    // exactly 4.
    if (coords.dim(3) != 4) {
        NN_LOG_ERROR("%s:686::ERROR:Incorrect coordinate shape for SparseConv SquashCoords\n", kFile);
        return kFailed;
    }
    std::uint32_t g[3];
    // The number of keys comes from the output's shape. The coordinates must then hold at least
    // four words for each key.
    const std::uint64_t n = keys.dim(3);
    if (!grid_of_rank_shape(shape, g) || n > elements(keys) || 4 * n > elements(coords)) {
        NN_LOG_ERROR("%s:690::ERROR:SparseConv SquashCoords: %llu keys from %u coordinate words, or a shape of rank "
                     "%u\n",
                     kFile, static_cast<unsigned long long>(n), coords.total_storage_elements(), shape.rank());
        return kFailed;
    }
    const sp::KeyCodec codec(g[0], g[1], g[2]);
    const std::int32_t *c = words(coords);
    std::int32_t *k = words(keys);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int32_t *r = c + 4 * i; // (b, z, y, x); the batch never matters
        // One axis equal to kNoPoint is enough to make the whole row no point, so a padding row
        // never becomes a key that later steps would insert.
        k[i] = (r[1] == sp::kNoPoint || r[2] == sp::kNoPoint || r[3] == sp::kNoPoint) ? sp::kNoPoint
                                                                                      : codec.key(r[1], r[2], r[3]);
    }
    return 0;
}

// The inverse of squash_coords_vexa, given the same grid extents: a key is only meaningful to a
// codec built from the extents that packed it.
template <typename KeysT> int restore_coords(Ints &coords, const KeysT &keys, const Tensor &shape) {
    std::uint32_t g[3];
    // Rows may be wider than four words. Only the first four of each are written, and the words
    // after them keep what they held.
    const std::uint64_t n = coords.dim(2), w = coords.dim(3);
    if (!grid_of_rank_shape(shape, g) || w < 4 || n * w > elements(coords) || n > elements(keys)) {
        NN_LOG_ERROR("%s:1400::ERROR:SparseConv RestoreCoords: %llu rows of %llu words from %u keys\n", kFile,
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(w),
                     keys.total_storage_elements());
        return kFailed;
    }
    const sp::KeyCodec codec(g[0], g[1], g[2]);
    const std::int32_t *k = words(keys);
    std::int32_t *out = words(coords);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::int32_t *r = out + i * w;
        if (k[i] == sp::kNoPoint) {
            // All four words are marked, so squashing the row again gives kNoPoint back.
            r[0] = r[1] = r[2] = r[3] = sp::kNoPoint;
            continue;
        }
        // The key carries no batch, because SquashCoords drops it, so the batch of a restored
        // point is written as 0.
        r[0] = 0;
        codec.unpack(k[i], r[1], r[2], r[3]);
    }
    return 0;
}

// ---- HashFromCoords -------------------------------------------------------------------------------

// One group of up to 32 keys inserted side by side, as the vector unit does: every round a lane that meets
// an occupied slot, or a lower lane on its own slot, moves on; the rounds end when none moves. Returns the
// round count, including the last, or 0 when the round limit passed with lanes still moving (a full table).
std::uint64_t insert_group(std::int32_t *table, std::uint32_t S, const std::int32_t *keys, unsigned lanes,
                           std::uint64_t round_limit) {
    // Sized for 32 lanes; the caller must not pass more. slot and step follow each lane's own
    // probe sequence, while the table itself stays unchanged until every lane has a place.
    std::uint32_t slot[32], step[32];
    bool part[32], settled[32] = {};
    for (unsigned l = 0; l < lanes; ++l) {
        // A lane with no point takes no part: it neither moves, nor blocks another lane, nor
        // writes. Keys are not compared with stored ones, so a key given twice takes two slots.
        part[l] = keys[l] != sp::kNoPoint;
        const sp::Probe p(keys[l], S);
        slot[l] = p.slot;
        step[l] = p.step;
    }
    for (std::uint64_t round = 1; round <= round_limit; ++round) {
        bool moved = false;
        // Conflicts are worked out from the slots as they stand at the start of the round, before
        // any lane moves. Of two lanes on one slot the lower keeps it and the higher is marked.
        bool conflict[32] = {};
        for (unsigned l = 0; l < lanes; ++l)
            for (unsigned m = 0; m < l && part[l]; ++m)
                if (part[m] && slot[m] == slot[l]) conflict[l] = true;
        for (unsigned l = 0; l < lanes; ++l) {
            if (!part[l]) continue;
            // A settled lane can lose its place later. Say lane 0 meets an occupied slot 5 and
            // steps to 6, where lane 1 settled in round 1: in round 2 lane 1 is in conflict and
            // moves on, and if both slots are then free round 3 moves nobody and 3 is returned.
            settled[l] = (settled[l] || table[slot[l]] == sp::kNoPoint) && !conflict[l];
            if (!settled[l]) {
                // Each lane that moves takes exactly one step per round, and the mask wraps it
                // round the end of the table.
                slot[l] = (slot[l] + step[l]) & (S - 1);
                moved = true;
            }
        }
        // Keys are stored only after a round without movement, when the participating lanes stand
        // on distinct empty slots. A group that runs out of rounds therefore leaves none of its
        // keys in the table.
        if (!moved) {
            for (unsigned l = 0; l < lanes; ++l)
                if (part[l]) table[slot[l]] = keys[l];
            return round;
        }
    }
    return 0;
}

// Builds the point table in groups of 32 keys. Each group sees the slots filled by the groups
// before it, so the order of the keys decides which slot a colliding key gets, and with it the row
// of that point's features.
int gen_cloud_hash_table_vexa(IntsTcm &table, Ints &max_probe, IntsTcm & /*scratch*/, const Ints &keys,
                              const Scalar &count) {
    std::uint32_t S;
    if (!table_slots(table, S, "point table")) return kFailed;
    // The count passes through float, and zero or a negative value means no keys. The table is
    // then left empty and the probe count is 0.
    const float nf = static_cast<float>(count.value);
    const std::uint64_t n = nf <= 0.0f ? 0 : std::uint64_t(nf);
    if (n > elements(keys)) {
        NN_LOG_ERROR("%s:900::ERROR:SparseConv HashFromCoords: %llu keys named, %u given\n", kFile,
                     static_cast<unsigned long long>(n), keys.total_storage_elements());
        return kFailed;
    }
    std::int32_t *t = words(table);
    // Clears the whole storage, not just the S slots. This has to come before the first group,
    // since insert_group takes anything other than kNoPoint for an occupied slot.
    std::fill(t, t + elements(table), sp::kNoPoint);
    const std::int32_t *k = words(keys);
    // A bound on the rounds, so that a group that cannot be placed ends in an error and not in an
    // endless loop.
    const std::uint64_t limit = 4 * elements(table);
    std::uint64_t P = 0;
    for (std::uint64_t g = 0; g < n; g += 32) {
        // The last group holds what is left: 70 keys make groups of 32, 32 and 6.
        const unsigned lanes = unsigned(std::min<std::uint64_t>(32, n - g));
        const std::uint64_t rounds = insert_group(t, S, k + g, lanes, limit);
        if (rounds == 0) {
            NN_LOG_ERROR("%s:930::ERROR:SparseConv HashFromCoords: no room for key group %llu in %u slots\n", kFile,
                         static_cast<unsigned long long>(g / 32), S);
            return kFailed;
        }
        // The largest round count over the groups. A lane moves at most once a round and not at
        // all in the last, so no key lies more than P - 1 steps from its first slot, which lets
        // searches stop early.
        P = std::max(P, rounds);
    }
    put_count(max_probe, std::int64_t(P));
    return 0;
}

// ---- GenHashTable ---------------------------------------------------------------------------------

// Inserts key unless the table holds it: the first empty slot of its probe sequence, at most S steps out.
// False when every slot is taken.
bool insert_site(std::int32_t *t, std::uint32_t S, std::int32_t key, std::int64_t &P) {
    // The running P is enough for this search, because each key stored so far was placed at most P
    // steps out. Many points and taps reach the same site, and this test keeps it to a single
    // slot.
    if (sp::find(t, S, key, P) != sp::kNoPoint) return true;
    sp::Probe p(key, S);
    // Steps count from 0, so a key placed in its first slot leaves P at 0. HashFromCoords records
    // rounds instead, where the same case counts as 1.
    for (std::int64_t steps = 0; steps < std::int64_t(S); ++steps, p.next())
        if (t[p.slot] == sp::kNoPoint) {
            t[p.slot] = key;
            P = std::max(P, steps);
            return true;
        }
    return false;
}

// Finds the output sites by running the convolution backwards: every input point is pushed through
// every tap to the output coordinate it would feed, and each site reached is stored once. The
// resulting table fixes the row order of the output.
template <typename KeysT>
int gen_hash_table(IntsTcm &table, Ints &max_probe, KeysT & /*unused*/, const KeysT &in_keys, const Tensor &in_shape,
                   const Tensor &kernel, const Tensor &stride, const Tensor &padding, const Tensor &dilation,
                   const Tensor &out_shape) {
    std::uint32_t S;
    ConvGeometry g;
    if (!table_slots(table, S, "output-site table") ||
        !read_geometry(g, in_shape, kernel, stride, padding, dilation, out_shape))
        return kFailed;
    // The input keys are themselves read as a table: dim 3 gives the number of entries, of which
    // some may be empty.
    const std::uint64_t n = in_keys.rank() >= 4 ? in_keys.dim(3) : 0;
    if (n > elements(in_keys)) {
        NN_LOG_ERROR("%s:1010::ERROR:SparseConv GenHashTable: %llu keys named, %u given\n", kFile,
                     static_cast<unsigned long long>(n), in_keys.total_storage_elements());
        return kFailed;
    }
    std::int32_t *t = words(table);
    // Must precede the first insert_site, which looks for kNoPoint to find room.
    std::fill(t, t + S, sp::kNoPoint);
    std::int64_t P = 0;
    const sp::KeyCodec in_codec(g.in[0], g.in[1], g.in[2]), out_codec(g.out[0], g.out[1], g.out[2]);
    const std::int32_t *k = words(in_keys);
    // One axis of a tap: the output coordinate it reaches, or -1 (not on the stride, or outside).
    const auto reach = [&](int axis, std::int32_t v, std::uint32_t tap) -> std::int64_t {
        // Solves in = out * stride - pad + tap * dilation for out. With in 5, pad 1, stride 2 and
        // dilation 1, tap 0 gives 6 and so output 3, tap 1 gives 5, which is off the stride, and
        // tap 2 gives 4 and so output 2.
        const std::int64_t nv = std::int64_t(v) - std::int64_t(tap) * g.dil[axis] + g.pad[axis];
        if (nv % g.stride[axis] != 0) return -1;
        const std::int64_t o = nv / g.stride[axis];
        // Negative multiples of the stride pass the remainder test and are dropped here: -2 with
        // stride 2 gives -1, which lies outside the grid.
        return o >= 0 && o < std::int64_t(g.out[axis]) ? o : -1;
    };
    for (std::uint64_t i = 0; i < n && g.k[0] > 0; ++i) {
        if (k[i] == sp::kNoPoint) continue;
        std::int32_t z, y, x;
        in_codec.unpack(k[i], z, y, x);
        for (std::uint32_t kz = 0; kz < g.k[0]; ++kz) {
            // An axis that reaches nothing cuts off the loops nested inside it, so the x loop runs
            // only for z and y that are both on the output grid.
            const std::int64_t oz = reach(0, z, kz);
            if (oz < 0) continue;
            for (std::uint32_t ky = 0; ky < g.k[1]; ++ky) {
                const std::int64_t oy = reach(1, y, ky);
                if (oy < 0) continue;
                for (std::uint32_t kx = 0; kx < g.k[2]; ++kx) {
                    const std::int64_t ox = reach(2, x, kx);
                    if (ox < 0) continue;
                    // Packed with the output grid's codec, not the input's; the offset builders
                    // unpack the sites with the same extents. When there is no room the operator
                    // fails at once, before max_probe is written.
                    if (!insert_site(t, S, out_codec.key(oz, oy, ox), P)) {
                        NN_LOG_ERROR("%s:1060::ERROR:SparseConv GenHashTable: no room for an output site in %u "
                                     "slots\n",
                                     kFile, S);
                        return kFailed;
                    }
                }
            }
        }
    }
    put_count(max_probe, P);
    return 0;
}

// ---- GenBloom -------------------------------------------------------------------------------------

template <typename T> std::uint64_t all_dims(const T &t) {
    // The product of all dims, whatever the rank. It serves as the filter's word count, and the
    // builder and the readers of a filter both take it from here so that they agree on its size.
    std::uint64_t e = 1;
    for (unsigned i = 0; i < t.rank(); ++i)
        e *= t.dim(i);
    return e;
}

// Adds every stored key to the filter. The offset builders consult it before the table, so it has
// to be built from the same table they search: a key left out of it would be treated as absent.
template <typename FilterT, typename TableT> int gen_bloom_filter(FilterT &filter, const TableT &table) {
    const std::uint64_t E = all_dims(filter);
    const std::uint64_t n = table.rank() >= 4 ? table.dim(3) : 0;
    if (!sp::Bloom::fits(E) || E > elements(filter) || n > elements(table)) {
        NN_LOG_ERROR("%s:1120::ERROR:SparseConv GenBloom: a filter of %llu words over %llu entries\n", kFile,
                     static_cast<unsigned long long>(E), static_cast<unsigned long long>(n));
        return kFailed;
    }
    sp::Bloom bloom(words(filter), E);
    const std::int32_t *k = words(table);
    // Empty slots are passed over, since kNoPoint is a marker and not a site to be found.
    for (std::uint64_t i = 0; i < n; ++i)
        if (k[i] != sp::kNoPoint) bloom.add(k[i]);
    return 0;
}

// ---- GenConvOffsets, GenConvOffsetsSplit ----------------------------------------------------------

// What the offset builders read: the output sites, the filter, the input table and the geometry.
template <typename SitesT, typename FilterT> struct OffsetInputs {
    ConvGeometry g;
    const std::int32_t *sites = nullptr, *in_table = nullptr;
    std::uint64_t rows = 0;
    std::uint32_t in_slots = 0;
    std::int64_t in_P = 0;
    std::int32_t centre[3] = {}, is_subm = 0;
    std::int32_t *bloom_words = nullptr;
    std::uint64_t bloom_E = 0;

    // Checks the operands and gathers plain pointers and counts, so it must succeed before
    // neighbour is called. The pointers borrow the tensors' storage and own nothing.
    bool read(const Tensor &in_shape, const SitesT &sites_t, const FilterT &filter, const IntsTcm &table, const Ints &P,
              const Tensor &kernel, const Tensor &stride, const Tensor &padding, const Tensor &dilation,
              const Tensor &out_shape, const Ints &subm) {
        if (!read_geometry(g, in_shape, kernel, stride, padding, dilation, out_shape) ||
            !table_slots(table, in_slots, "input table"))
            return false;
        rows = sites_t.rank() >= 4 ? sites_t.dim(3) : 0;
        bloom_E = all_dims(filter);
        // P and the is_subm operand are read at element 0 below, so both need at least one
        // element.
        if (rows > elements(sites_t) || !sp::Bloom::fits(bloom_E) || bloom_E > elements(filter) || elements(P) < 1 ||
            elements(subm) < 1) {
            NN_LOG_ERROR("%s:1200::ERROR:SparseConv GenConvOffsets: %llu sites, a filter of %llu words, or an empty "
                         "count\n",
                         kFile, static_cast<unsigned long long>(rows), static_cast<unsigned long long>(bloom_E));
            return false;
        }
        sites = words(sites_t);
        in_table = words(table);
        in_P = words(P)[0];
        bloom_words = words(filter);
        is_subm = words(subm)[0];
        // Where tap 0 lands relative to out * stride. With is_subm 1 the padding cancels and
        // leaves -(k / 2), which centres the kernel on the site; with 0 it is -pad. For k 3 and
        // pad 0 that is -1 against 0, and for pad 1 both give -1.
        for (int i = 0; i < 3; ++i)
            centre[i] = is_subm * (g.pad[i] - std::int32_t(g.k[i] / 2)) - g.pad[i];
        return true;
    }

    // The input slot of the neighbour at (iz, iy, ix), or -1.
    std::int32_t neighbour(const sp::KeyCodec &in_codec, const sp::Bloom &bloom, std::int64_t iz, std::int64_t iy,
                           std::int64_t ix, bool debug) const {
        // A tap may reach past the edge of the input grid, where there is no point. The test runs
        // on the 64-bit coordinates, before a key is made from them.
        if (iz < 0 || iy < 0 || ix < 0 || iz >= std::int64_t(g.in[0]) || iy >= std::int64_t(g.in[1]) ||
            ix >= std::int64_t(g.in[2]))
            return sp::kNoPoint;
        const std::int32_t ikey = in_codec.key(iz, iy, ix);
        // A Bloom filter can say yes wrongly but not no, so a refusal saves the table search and a
        // pass still needs it. An empty filter means there are no input points at all.
        if (!bloom.non_empty() || !bloom.may_hold(ikey)) {
            if (debug) NN_LOG(11, "%s:1322:SparseConv:GenConvOffsets: Bloom filter blocking missing inquiry\n", kFile);
            return sp::kNoPoint;
        }
        if (debug)
            NN_LOG(11,
                   "%s:1316:SparseConv:GenConvOffset: trying to do a hash_find for inoff...in_hash_size=%u, "
                   "inkey=%d, xyz=(%d,%d,%d), max_xyz=(%d,%d,%d)\n",
                   kFile, in_slots, ikey, int(ix), int(iy), int(iz), int(g.in[2]), int(g.in[1]), int(g.in[0]));
        // in_P has to be the count written when this same table was built. A smaller one could end
        // the search before it reaches a key that was pushed far from its first slot.
        return sp::find(in_table, in_slots, ikey, in_P);
    }
};

// Writes one row of L words per output slot: the site's key, then one input slot per tap, then
// kNoPoint up to the end. DoSparseConv reads this layout.
template <typename SitesT, typename FilterT>
int gen_conv_offsets(IntsTcm &offsets, IntsTcm & /*unused*/, const Tensor &in_shape, const SitesT &sites,
                     const FilterT &filter, const IntsTcm &table, const Ints &P, const Tensor &kernel,
                     const Tensor &stride, const Tensor &padding, const Tensor &dilation, const Tensor &out_shape,
                     const Ints &subm) {
    OffsetInputs<SitesT, FilterT> in;
    if (!in.read(in_shape, sites, filter, table, P, kernel, stride, padding, dilation, out_shape, subm)) return kFailed;
    const std::uint64_t L = offsets.rank() >= 4 ? offsets.dim(3) : 0;
    const std::uint64_t taps = std::uint64_t(in.g.k[0]) * in.g.k[1] * in.g.k[2];
    // The key takes word 0, so taps must be below L: a 3x3x3 kernel has 27 taps, needs 28 words
    // and fits a row of 32.
    if (taps >= L || in.rows * L > elements(offsets)) {
        NN_LOG_ERROR("%s:1210::ERROR:SparseConv GenConvOffsets: %llu taps and %llu rows do not fit rows of %llu "
                     "words\n",
                     kFile, static_cast<unsigned long long>(taps), static_cast<unsigned long long>(in.rows),
                     static_cast<unsigned long long>(L));
        return kFailed;
    }
    std::int32_t *out = words(offsets);
    // Fills everything first, so empty sites and the words past the last tap need no further
    // writes.
    std::fill(out, out + in.rows * L, sp::kNoPoint);
    const sp::KeyCodec in_codec(in.g.in[0], in.g.in[1], in.g.in[2]), out_codec(in.g.out[0], in.g.out[1], in.g.out[2]);
    const sp::Bloom bloom(in.bloom_words, in.bloom_E);
    const ConvGeometry &g = in.g;
    for (std::uint64_t r = 0; r < in.rows; ++r) {
        std::int32_t *row = out + r * L;
        const std::int32_t k = in.sites[r];
        // Row r belongs to slot r, empty or not, so the output features end up in table order. An
        // empty slot passes kNoPoint on as the mark by which the convolution skips the row.
        row[0] = k;
        if (k == sp::kNoPoint || g.k[0] == 0) continue;
        std::int32_t oz, oy, ox;
        out_codec.unpack(k, oz, oy, ox);
        // Taps are written with x fastest and z slowest. The convolution pairs word 1 + t with
        // weight tap t, so this order must match the weights' layout.
        std::int32_t *w = row + 1;
        for (std::uint32_t kz = 0; kz < g.k[0]; ++kz)
            for (std::uint32_t ky = 0; ky < g.k[1]; ++ky)
                for (std::uint32_t kx = 0; kx < g.k[2]; ++kx) {
                    // With output 2, stride 2, centre -1, dilation 1 and tap 2 this is 4 - 1 + 2 =
                    // 5, the input point from which gen_hash_table reaches output 2 through tap 2
                    // when the padding is 1.
                    const std::int64_t iz = std::int64_t(oz) * g.stride[0] + in.centre[0] + std::int64_t(kz) * g.dil[0];
                    const std::int64_t iy = std::int64_t(oy) * g.stride[1] + in.centre[1] + std::int64_t(ky) * g.dil[1];
                    const std::int64_t ix = std::int64_t(ox) * g.stride[2] + in.centre[2] + std::int64_t(kx) * g.dil[2];
                    *w++ = in.neighbour(in_codec, bloom, iz, iy, ix, false);
                }
    }
    return 0;
}

// The same lookup for a single tap, named by three scalars: it yields one column of input slots,
// which lets each tap be gathered on its own.
template <typename ColT, typename SitesT, typename FilterT>
int gen_conv_offsets_split_channels(ColT &column, Ints & /*unused*/, const Tensor &in_shape, const SitesT &sites,
                                    const FilterT &filter, const IntsTcm &table, const Ints &P, const Tensor &kernel,
                                    const Tensor &stride, const Tensor &padding, const Tensor &dilation,
                                    const Tensor &out_shape, const Ints &subm, const Scalar &kz, const Scalar &ky,
                                    const Scalar &kx) {
    OffsetInputs<SitesT, FilterT> in;
    if (!in.read(in_shape, sites, filter, table, P, kernel, stride, padding, dilation, out_shape, subm)) return kFailed;
    NN_LOG(11, "%s:1234:SparseConv:GenConvOffsets: Input hash dimensions are %u,%u,%u,%u\n", kFile, table.dim(0),
           table.dim(1), table.dim(2), table.dim(3));
    const std::uint64_t pitch = column.rank() >= 4 ? column.dim(3) : 0;
    // Only the first word of each row is used, so the last row needs one word and not a full
    // pitch: 4 rows of pitch 8 need 25 words.
    if (pitch == 0 || (in.rows > 0 && (in.rows - 1) * pitch + 1 > elements(column))) {
        NN_LOG_ERROR("%s:1240::ERROR:SparseConv GenConvOffsetsSplit: %llu rows of pitch %llu do not fit the "
                     "output\n",
                     kFile, static_cast<unsigned long long>(in.rows), static_cast<unsigned long long>(pitch));
        return kFailed;
    }
    const ConvGeometry &g = in.g;
    const std::int32_t tap[3] = {kxn::ops::truncate_axis(static_cast<float>(kz.value)),
                                 kxn::ops::truncate_axis(static_cast<float>(ky.value)),
                                 kxn::ops::truncate_axis(static_cast<float>(kx.value))};
    // The part of the input coordinate that is the same for every site, worked out once. Each row
    // then adds only its output coordinate times the stride.
    std::int64_t shift[3];
    for (int i = 0; i < 3; ++i)
        shift[i] = std::int64_t(in.centre[i]) + std::int64_t(tap[i]) * g.dil[i];
    std::int32_t *out = words(column);
    // Every row starts as no neighbour, so the loop below can skip empty sites. Words between the
    // rows are not touched.
    for (std::uint64_t r = 0; r < in.rows; ++r)
        out[r * pitch] = sp::kNoPoint;
    const sp::KeyCodec in_codec(g.in[0], g.in[1], g.in[2]), out_codec(g.out[0], g.out[1], g.out[2]);
    const sp::Bloom bloom(in.bloom_words, in.bloom_E);
    for (std::uint64_t r = 0; r < in.rows; ++r) {
        const std::int32_t k = in.sites[r];
        if (k == sp::kNoPoint) continue;
        std::int32_t oz, oy, ox;
        out_codec.unpack(k, oz, oy, ox);
        NN_LOG(11,
               "%s:1286:SparseConv:GenConvOffsets: processing output location at keyval=%d, (z,y,x)=(%d,%d,%d) "
               "using out sizes(%d,%d,%d)\n",
               kFile, k, oz, oy, ox, int(g.out[0]), int(g.out[1]), int(g.out[2]));
        const std::int64_t iz = std::int64_t(oz) * g.stride[0] + shift[0];
        const std::int64_t iy = std::int64_t(oy) * g.stride[1] + shift[1];
        const std::int64_t ix = std::int64_t(ox) * g.stride[2] + shift[2];
        NN_LOG(11,
               "%s:1319:SparseConv:GenConvOffset: y_stride=%d, y_dilation=%d, y_pad=%d, is_subm=%d, "
               "y_centershift=%d, y=%d, yy=%d, y_in=%d\n",
               kFile, g.stride[1], g.dil[1], g.pad[1], in.is_subm, in.centre[1], oy, tap[1], int(iy));
        out[r * pitch] = in.neighbour(in_codec, bloom, iz, iy, ix, true);
    }
    return 0;
}

using KeysFi = Ints;
using KeysFI = IntsTcm;

using SquashOp = kxn::ops::ImplOp<&squash_coords_vexa, Ints, Ints, Scalar, Tensor>;
using RestoreOp = kxn::ops::ImplOp<&restore_coords<IntsTcm>, Ints, IntsTcm, Tensor>;
using HashOp = kxn::ops::MultiImplOp<&gen_cloud_hash_table_vexa, 3, IntsTcm, Ints, IntsTcm, Ints, Scalar>;
using GenTableOp = kxn::ops::MultiImplOp<&gen_hash_table<IntsTcm>, 3, IntsTcm, Ints, IntsTcm, IntsTcm, Tensor, Tensor,
                                         Tensor, Tensor, Tensor, Tensor>;
using BloomOp = kxn::ops::ImplOp<&gen_bloom_filter<IntsTcm, IntsTcm>, IntsTcm, IntsTcm>;
using OffsetsOp = kxn::ops::MultiImplOp<&gen_conv_offsets<Ints, Ints>, 2, IntsTcm, IntsTcm, Tensor, Ints, Ints, IntsTcm,
                                        Ints, Tensor, Tensor, Tensor, Tensor, Tensor, Ints>;
using OffsetsSplitOp =
    kxn::ops::MultiImplOp<&gen_conv_offsets_split_channels<IntsTcm, Ints, Ints>, 2, IntsTcm, Ints, Tensor, Ints, Ints,
                          IntsTcm, Ints, Tensor, Tensor, Tensor, Tensor, Tensor, Ints, Scalar, Scalar, Scalar>;

// clang-format off
constexpr kxn::OpImplDef kSparseConvSiteOps[] = {
    kxn::op_entry<GenTableOp>("v::GenHashTable", "GenHashTable@Fi.fi.Fi*2.t*6"),
    kxn::op_entry<BloomOp>("v::GenBloom", "GenBloom@Fi*2"),
    kxn::op_entry<OffsetsOp>("v::GenConvOffsets", "GenConvOffsets@Fi*2.t.fi*2.Fi.fi.t*5.fi"),
    kxn::op_entry<OffsetsSplitOp>("v::GenConvOffsetsSplit", "GenConvOffsetsSplit@Fi.fi.t.fi*2.Fi.fi.t*5.fi.ni*3"),
    kxn::op_entry<HashOp>("v::HashFromCoords", "HashFromCoords@Fi.fi.Fi.fi.ni"),
    kxn::op_entry<SquashOp>("v::SquashCoords", "SquashCoords@fi*2.ni.t"),
    kxn::op_entry<RestoreOp>("v::RestoreCoords", "RestoreCoords@fi.Fi.t"),
};
// clang-format on
static_assert(std::size(kSparseConvSiteOps) == 7, "keys, tables, filter, offsets");

} // namespace

KXN_OP_FILE("sparse/sparse_conv", kSparseConvSiteOps)
