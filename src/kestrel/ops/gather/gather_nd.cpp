// Gather-nd: for every index set (K coordinates, after any batch coordinates taken from the set's own
// position) one slice of the input is copied to the next place of the output. The flat forms copy codes
// with one copy per set; the element-wise form goes through every tensor's element interface and so
// serves any layout and requantizes.
//
// Indices are runtime data: every slice is checked against the input before it is read. The rank-input
// form fails at the first set outside the input (10), the legacy form zero-fills that set's slice and goes
// on. The scalars that place the coordinates are checked to keep every entry inside the coordinate vector.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "element_access.h"
#include "gather/gather.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

namespace kg = kxn::gather;
using namespace Tdefs;
using Ints = ConcreteTensor<Int32>;

// Leads the messages logged below as their first %s argument, ahead of a line number written into
// each format or passed in as an argument.
constexpr const char *kFile = "gather_nd";
// kInvalid answers ranks, batch counts or lengths that cannot be combined, and in the element-wise
// form also a set outside a tensor. kOutOfBounds answers an index outside the input in the flat
// and crouton forms. Operands of the wrong rank, or too small for the work, mostly get
// kUnsupported instead.
constexpr int kInvalid = 2, kOutOfBounds = 10;

// The const_cast lets one helper serve both sides of a copy: the callers read through the pointer
// for inputs and write through it for outputs.
unsigned char *bytes_of(const Tensor &t) {
    return static_cast<unsigned char *>(const_cast<Tensor &>(t).raw_data());
}

// A float value truncated toward zero into 32 bits, saturated (NaN gives 0).
std::int32_t truncate_to_i32(float f) {
    // NaN is the one value that differs from itself. It has to leave here because both comparisons
    // below are false for it and the cast would be undefined.
    if (!(f == f)) return 0;
    // INT32_MAX has no exact float, so the limit is 2^31 itself. The largest float below it is
    // 2147483520, which the final cast can hold.
    if (f >= 2147483648.0f) return INT32_MAX;
    // -2^31 is exact as a float and equals INT32_MIN, so including it in the comparison changes no
    // result.
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(f);
}

// Element 0 of an Int32 scalar operand, through single precision; 0 for an operand without storage.
std::int32_t scalar_of(const Ints &t) {
    // An operand without four bytes of storage reads as 0, so a missing batch count means no batch
    // coordinates. A missing rank also becomes 0 and then fails the range checks of the callers.
    if (t.total_storage_bytes() < 4) return 0;
    std::int32_t v;
    std::memcpy(&v, const_cast<Ints &>(t).raw_data(), 4);
    // The trip through float rounds values above 2^24: 16777217 becomes 16777216. INT32_MAX rounds
    // up to 2^31 and is saturated back to INT32_MAX.
    return truncate_to_i32(static_cast<float>(v));
}

// Multiplies the dims in the half-open range [from, to). An empty range gives 1, which is what
// makes a slice with no trailing dims exactly one element long.
std::uint64_t product_of(const std::uint32_t *d, unsigned from, unsigned to) {
    std::uint64_t p = 1;
    for (unsigned i = from; i < to; ++i)
        p *= d[i];
    return p;
}

// The input, index and output storage hold what the plan reads and writes.
template <typename Idx>
bool plan_fits(const kg::gather_nd_plan &p, const Tensor &out, const Tensor &in, const Tensor &indices) {
    // Three sizes are compared in bytes: the index components (sets x depth x index size), the
    // whole input, and the output slices (sets x slice x element size). For 10 sets of depth 2
    // with 4-byte indices, the index tensor must hold 80 bytes.
    const std::uint64_t count = p.set_count();
    const std::uint64_t t =
        kxn::ops::saturated_product({p.in_dims[0], p.in_dims[1], p.in_dims[2], p.in_dims[3], p.elem_bytes});
    const bool fits = kxn::ops::saturated_product({count, p.depth, sizeof(Idx)}) <= indices.total_storage_bytes() &&
                      t <= in.total_storage_bytes() &&
                      kxn::ops::saturated_product({count, p.slice_elems, p.elem_bytes}) <= out.total_storage_bytes();
    if (!fits)
        NN_LOG_ERROR("%s:120::ERROR:gather-nd of %llu index sets of %llu elements does not fit its tensors\n", kFile,
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(p.slice_elems));
    return fits;
}

// Dims and depth common to the flat forms; false for tensors of another rank.
template <typename Idx> bool read_dims(kg::gather_nd_plan &p, const Tensor &in, const Tensor &indices) {
    // Both tensors must present four dims. Those of the index tensor split into a three-dim grid
    // of positions and, last, the number of components per set. elem_bytes, slice_elems and src
    // stay for the caller to fill, since they depend on the form.
    unsigned id[4], xd[4];
    if (!kxn::ops::rank4_dims(in, id) || !kxn::ops::rank4_dims(indices, xd)) return false;
    for (unsigned i = 0; i < 4; ++i)
        p.in_dims[i] = id[i];
    for (unsigned i = 0; i < 3; ++i)
        p.sets[i] = xd[i];
    p.depth = xd[3];
    p.index_bytes = sizeof(Idx);
    return true;
}

// Turns a running set number back into its (b, h, w) position, w fastest, for the log messages.
// With a grid of (2, 3, 4), set 17 gives w = 17 % 4 = 1, h = 4 % 3 = 1 and b = 4 / 3 = 1. The grid
// dims must not be 0, which holds for any number below set_count().
void set_position(std::uint64_t i, const kg::gather_nd_plan &p, std::size_t (&bhw)[3]) {
    bhw[2] = i % p.sets[2];
    bhw[1] = i / p.sets[2] % p.sets[1];
    bhw[0] = i / p.sets[2] / p.sets[1];
}

} // namespace

// The form with rank inputs: batch coordinates from the last q - 1 position coordinates, index components
// after them, from entry 4 - r on.
template <typename Out, typename In, typename Idx>
int gather_nd_opt(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in, const ConcreteTensor<Idx> &indices,
                  const Ints &batch_t, const Ints &rank_t, const Ints &indices_rank_t) {
    // Slices are moved as raw bytes with no conversion, so an output element must be exactly as
    // wide as an input element.
    static_assert(sizeof(typename Out::element_type) == sizeof(typename In::element_type));
    kg::gather_nd_plan p;
    if (!read_dims<typename Idx::element_type>(p, in, indices)) return kxn::ops::kUnsupported;
    p.elem_bytes = sizeof(typename Out::element_type);
    const std::int32_t batch = scalar_of(batch_t), r = scalar_of(rank_t), q = scalar_of(indices_rank_t);
    // s is the number of trailing input dims copied whole for each set: the input rank less the
    // coordinates supplied by the batch and the components. Rank 4 with one batch coordinate and
    // depth 2 leaves s = 1. The sum is formed in 64 bits because depth and batch are runtime
    // values that could overflow 32.
    const std::int64_t s = std::int64_t{r} - (std::int64_t{p.depth} + batch);
    // These ranges keep the src writes below inside four entries. batch <= q - 1 keeps the source
    // number 4 - q + j at 2 or less, so it names a position coordinate and not a component. s >= 0
    // keeps the last component entry, which is 3 - s, at 3 or less.
    if (q < 1 || q > 4 || r < 1 || r > 4 || batch < 0 || batch > q - 1 || s < 0 || s > 3) {
        NN_LOG_ERROR("%s:432::ERROR:invalid combination of indices and input rank! Exiting...\n", kFile);
        return kInvalid;
    }
    // The slice is the product of the last s dims. Input dims (1, 8, 16, 32) with s = 2 give 16 *
    // 32 = 512 elements, and s = 0 gives one.
    p.slice_elems = product_of(p.in_dims, static_cast<unsigned>(4 - s), 4);
    if (p.sets[0] == 0) return 0;
    // In src, values 0 to 2 stand for the set's b, h and w, and 3 + k for component k. Lower ranks
    // sit right-aligned in four dims, hence the 4 - r and 4 - q shifts. With r = 4, q = 3, batch =
    // 1 and depth 2, src[0] = 1 (h), src[1] = 3 and src[2] = 4, and entry 3 is the slice.
    for (std::int32_t j = 0; j < batch; ++j)
        p.src[4 - r + j] = 4 - q + j;
    for (std::uint32_t k = 0; k < p.depth; ++k)
        p.src[4 - r + batch + static_cast<std::int32_t>(k)] = 3 + static_cast<std::int32_t>(k);
    // With no components or no sets there is nothing to copy, and the call succeeds with the
    // output untouched. This comes before the storage check, so an empty request is not refused
    // for its tensor sizes.
    if (p.depth == 0 || p.set_count() == 0) return 0;
    if (!plan_fits<typename Idx::element_type>(p, out, in, indices)) return kxn::ops::kUnsupported;
    std::int32_t c[4];
    // The return value is the number of the first set outside the input, or set_count() when all
    // were copied. On failure c holds the coordinates that were tried, for the message.
    const std::uint64_t bad = kg::gather_nd_copy_sets(bytes_of(in), bytes_of(out),
                                                      const_cast<ConcreteTensor<Idx> &>(indices).raw_data(), p, 0, c);
    if (bad == p.set_count()) return 0;
    std::size_t bhw[3];
    set_position(bad, p, bhw);
    NN_LOG_ERROR("%s:260::ERROR:Index set at b: %zu, h: %zu, w: %zu access data out-of-bound of input! Try to access "
                 "[%d, %d, %d, %d] with in_shape: [%d, %d, %d, %d]\n",
                 kFile, bhw[0], bhw[1], bhw[2], c[0], c[1], c[2], c[3], static_cast<int>(p.in_dims[0]),
                 static_cast<int>(p.in_dims[1]), static_cast<int>(p.in_dims[2]), static_cast<int>(p.in_dims[3]));
    // The run stops at the first bad set. Slices of earlier sets are already in the output, so a
    // failed call can leave it partly written.
    return kOutOfBounds;
}

// The legacy form: the leading offset z is found from the output's allocated size, the position
// coordinates by the leading-unit count of the index dims.
template <typename Out, typename In, typename Idx>
int gather_nd_opt_old(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in, const ConcreteTensor<Idx> &indices,
                      const Ints &batch_t) {
    static_assert(sizeof(typename Out::element_type) == sizeof(typename In::element_type));
    kg::gather_nd_plan p;
    if (!read_dims<typename Idx::element_type>(p, in, indices)) return kxn::ops::kUnsupported;
    p.elem_bytes = sizeof(typename Out::element_type);
    const std::int32_t batch = scalar_of(batch_t);
    const auto md = out.get_max_dims();
    // The element count of the output's allocated dims is what this form has in place of rank
    // inputs: it must equal sets times slice size for the right alignment.
    std::uint64_t o = 1;
    for (const unsigned d : md)
        o *= d;
    const std::uint64_t sets = p.set_count();
    // v is how many input coordinates the batch and the components supply together. Any further
    // leading entries, counted by z, are fixed at zero.
    const std::int64_t v = std::int64_t{p.depth} + batch;
    std::int64_t z = 0;
    if (v >= 0 && v <= 3) {
        // Starting value for when no shift matches: all four entries are then coordinates and the
        // slice is a single element.
        z = 4 - v;
        // Tries slices starting at dim v, v + 1 and so on, and takes the first whose size times
        // the set count equals the output's. Input (1, 8, 16, 32), v = 1, 5 sets and 2560 output
        // elements: t = 0 gives 5 * 4096 = 20480, t = 1 gives 5 * 512 = 2560, so z = 1. Where unit
        // dims make several shifts match, the smallest wins.
        for (std::int64_t t = 0; t <= 3 - v; ++t)
            if (sets * product_of(p.in_dims, static_cast<unsigned>(v + t), 4) == o) {
                z = t;
                break;
            }
    }
    // n is the number of entries ahead of the slice, the zeroed ones included. Requiring 1 to 4
    // here keeps the component entries below, which end at n - 1, inside src.
    const std::int64_t n = v + z;
    if (batch < 0 || n < 1 || n > 4) {
        NN_LOG_ERROR("%s:382::ERROR:invalid combination of indices and input rank! Exiting...\n", kFile);
        return kInvalid;
    }
    p.slice_elems = product_of(p.in_dims, static_cast<unsigned>(n), 4);
    // A depth without a row in the switch below, or an empty set grid, ends in success with
    // nothing written. The rank check comes first, so a bad combination is reported even when
    // there are no sets.
    if (p.depth < 1 || p.depth > 4 || sets == 0) return 0;
    // Leading-unit count: leading index dims of 1, less the batch positions where input and index are 1.
    const std::uint32_t xd[4] = {p.sets[0], p.sets[1], p.sets[2], p.depth};
    // u becomes the first position coordinate that feeds the batch entries for depths 2 and 3.
    // Input (1, 5, a, b) with indices (1, 1, 5, 2) and batch 1 counts two leading ones, and the
    // loop below takes one back, so u = 1. With z = 1 the batch entry src[1] then takes u + 1 = 2,
    // the w coordinate that runs to 5.
    std::int32_t u = 0;
    while (u < 4 && xd[u] == 1)
        ++u;
    // Stops at the first position where either dim is not 1. Each decrement therefore cancels a
    // leading one counted above, and u cannot drop below 0.
    for (std::int32_t i = 0; i < batch && i < 4; ++i) {
        if (p.in_dims[i] != 1 || xd[i] != 1) break;
        --u;
    }
    // The K row of the coordinate table (position coordinate numbers), then the components, then the
    // cleared leading entries.
    switch (p.depth) {
    // With one component up to three batch entries may be needed, so b, h and w are laid down in
    // order. The component and the cleared entries then overwrite the places they need.
    case 1:
        p.src[0] = 0, p.src[1] = 1, p.src[2] = 2;
        break;
    // Two components leave room for at most two batch entries. The guard keeps u + 1 at 2 or less,
    // because 3 would already name component 0.
    case 2:
        if (u <= 1) p.src[0] = u, p.src[1] = u + 1;
        break;
    // Three components leave room for one batch entry, and u <= 2 keeps it a position number.
    // Depth 4 fills every entry with components and so needs no case.
    case 3:
        if (u <= 2) p.src[0] = u;
        break;
    default:
        break;
    }
    // Must follow the switch: the components replace any position numbers that the table row left
    // in their entries.
    for (std::uint32_t k = 0; k < p.depth; ++k)
        p.src[z + batch + k] = 3 + static_cast<std::int32_t>(k);
    // The z leading entries take no source. -1 is neither a position number (0 to 2) nor a
    // component number (3 and up).
    for (std::int64_t e = 0; e < z; ++e)
        p.src[e] = -1;
    if (!plan_fits<typename Idx::element_type>(p, out, in, indices)) return kxn::ops::kUnsupported;
    const std::size_t sb = p.slice_elems * p.elem_bytes;
    unsigned char *dst = bytes_of(out);
    const void *idx = const_cast<ConcreteTensor<Idx> &>(indices).raw_data();
    std::int32_t c[4];
    // Each pass copies from set number first up to the next bad one, zero-fills that slice and
    // resumes behind it. first grows on every pass, so the loop ends even if every set is bad.
    for (std::uint64_t first = 0;;) {
        const std::uint64_t bad = kg::gather_nd_copy_sets(bytes_of(in), dst, idx, p, first, c);
        if (bad >= sets) break;
        std::size_t bhw[3];
        set_position(bad, p, bhw);
        NN_LOG(1,
               "%s:203:WARNING:Index set at b: %zu, h: %zu, w: %zu access data out-of-bound of input. gathering 0's "
               "for this bad index set !\n",
               kFile, bhw[0], bhw[1], bhw[2]);
        // The fill is zero bytes, which in a quantized output means code 0 and not necessarily the
        // real value 0.
        std::memset(dst + bad * sb, 0, sb);
        first = bad + 1;
    }
    return 0;
}

namespace {

// One index component as the element-wise form reads it: a code's real value, or an Int32 through
// single precision, truncated toward zero.
template <typename Idx> std::int64_t component(const ConcreteTensor<Idx> &t, std::uint64_t at) {
    const auto *v = static_cast<const typename Idx::element_type *>(const_cast<ConcreteTensor<Idx> &>(t).raw_data());
    // Quantized indices are turned into real values before truncation. With scale 0.5 and offset
    // 10, code 17 gives 3.5 and so 3, while code 7 gives -1.5 and so -1.
    if constexpr (Idx::quantized) {
        const auto q = t.get_dtype_intfc();
        return truncate_to_i32(q.scale * static_cast<float>(static_cast<std::int32_t>(v[at]) - q.offset));
    } else {
        // Going through float keeps this in step with scalar_of: integers above 2^24 may be
        // rounded to a neighbour that a float can hold.
        return truncate_to_i32(static_cast<float>(v[at]));
    }
}

// Shape facts worked out once per call and then read for every element. rank_in is the coordinate
// count taken for the input, access the count used to address both tensors, s the trailing slice
// dims and lead the coordinates before them. z is how far the batch coordinates are shifted within
// the index positions.
struct ElementWalk {
    unsigned rank_in = 4, access = 4, s = 0, lead = 0; // lead = R - s
    std::uint32_t dims[5] = {};
    std::int32_t z = 0, batch = 0;
    std::uint32_t sets[3] = {}, depth = 0;
};

// The leading input coordinates of set (b, h, w): its batch coordinates, then its components, right-aligned
// to R - s entries.
template <typename Idx>
void leading_coords(const ElementWalk &w, const ConcreteTensor<Idx> &indices, std::uint64_t set,
                    const std::size_t (&bhw)[3], kxn::ops::Coords &c) {
    long p[8] = {};
    unsigned n = 0;
    const long b = static_cast<long>(bhw[0]), h = static_cast<long>(bhw[1]), x = static_cast<long>(bhw[2]);
    // Picks the position coordinates that act as batch coordinates, skipping z leading positions
    // that are mere padding of the indices. For batch 1, z = 0, 1 or 2 selects b, h or w; for
    // batch 2, z = 0 selects (b, h) and z = 1 selects (h, w). Other shifts add nothing, and the
    // entry stays zero.
    if (w.batch == 3) p[n++] = b, p[n++] = h, p[n++] = x;
    if (w.batch == 2 && w.z == 1) p[n++] = h, p[n++] = x;
    if (w.batch == 2 && w.z == 0) p[n++] = b, p[n++] = h;
    if (w.batch == 1 && w.z <= 2) p[n++] = w.z == 2 ? x : w.z == 1 ? h : b;
    // The components of one set lie next to each other in the index tensor, so set number i starts
    // at i * depth.
    for (std::uint32_t k = 0; k < w.depth; ++k)
        p[n++] = static_cast<long>(component(indices, set * w.depth + k));
    // Zero is the coordinate for entries that get no source. With lead = 3 and n = 2, the two
    // values land in c[1] and c[2] and c[0] stays 0.
    c.fill(0);
    for (unsigned i = 0; i < n && i < w.lead; ++i)
        c[w.lead - n + i] = p[i];
}

// The output coordinates of the set before its slice coordinates: the last R - s of (0, 0, b, h, w).
void out_lead(const ElementWalk &w, const std::size_t (&bhw)[3], kxn::ops::Coords &c) {
    // The set's position is padded in front with zeros so that any lead up to 5 can be cut from
    // the end: lead 2 gives (h, w), lead 3 gives (b, h, w) and lead 4 gives (0, b, h, w).
    const long all[5] = {0, 0, static_cast<long>(bhw[0]), static_cast<long>(bhw[1]), static_cast<long>(bhw[2])};
    c.fill(0);
    for (unsigned i = 0; i < w.lead; ++i)
        c[i] = all[5 - w.lead + i];
}

// The rank is compared first, so coords_inside runs only on a tensor of the rank the coordinates
// were built for. This is also where an output whose rank differs from the access rank is refused.
bool inside(const Tensor &t, unsigned rank, const kxn::ops::Coords &c) {
    return t.rank() == rank && kxn::ops::coords_inside(t, rank, c.data());
}

} // namespace

// The element-wise form over any tensor class: every element read as a real value and written through the
// output's interface. Every set is checked first, so that a set outside either tensor fails (2) before
// anything is written.
template <typename Idx>
int gather_nd_impl_old(Tensor &out, const Tensor &in, const ConcreteTensor<Idx> &indices, const Ints &batch_t) {
    unsigned xd[4];
    if (!kxn::ops::rank4_dims(indices, xd)) return kxn::ops::kUnsupported;
    ElementWalk w;
    for (unsigned i = 0; i < 3; ++i)
        w.sets[i] = xd[i];
    w.depth = xd[3];
    w.batch = scalar_of(batch_t);
    const unsigned rin = in.rank();
    // Anything but rank 5 is handled as four dims. The real rank is still compared with the access
    // rank by inside() before an element is read.
    w.rank_in = rin == 5 ? 5 : 4;
    if (rin == 4 || rin == 5)
        for (unsigned i = 0; i < rin; ++i)
            w.dims[i] = in.dim(i);
    if (w.sets[0] == 0) return 0;
    const std::uint64_t sets = std::uint64_t{w.sets[0]} * w.sets[1] * w.sets[2];
    if (sets == 0) return 0;
    // Up to four slice dims are accepted here, one more than in the flat forms, because a rank-5
    // input indexed by a single coordinate has a slice of four dims.
    const std::int64_t s = std::int64_t{w.rank_in} - (std::int64_t{w.depth} + w.batch);
    if (s < 0 || s > 4) return kInvalid;
    w.s = static_cast<unsigned>(s);
    w.lead = w.rank_in - w.s;
    // Input and output are addressed with the same number of coordinates. Four slice dims need at
    // least one more in front of them for the set, hence five.
    w.access = w.rank_in == 5 || w.s == 4 ? 5 : 4;
    // Has to come before the checking pass below, which already reads index components.
    if (kxn::ops::saturated_product({sets, w.depth, sizeof(typename Idx::element_type)}) >
        indices.total_storage_bytes())
        return kxn::ops::kUnsupported;
    // Counts leading index dims of 1 that face an input dim other than 1; such index dims are
    // padding, not batch dims. Input (5, 8, 16, 32) with indices (1, 1, 5, K) gives z = 2, so a
    // batch coordinate for the 5 is taken from w. An input dim of 1 ends the count, as the two
    // then line up.
    if (xd[0] == 1)
        for (unsigned p = 0; p < 3; ++p) {
            if (w.dims[p] == 1) break;
            ++w.z;
            if (xd[p + 1] != 1) break;
        }
    // The slice dims: the last s of the access coordinates.
    std::uint32_t sd[4] = {};
    std::uint64_t slice = 1;
    for (unsigned j = 0; j < w.s; ++j) {
        sd[j] = w.dims[w.rank_in - w.s + j];
        slice *= sd[j];
    }
    // An empty slice means there is nothing to write. Past this point every slice dim is at least
    // 1, which the sd[j] - 1 below depends on.
    if (slice == 0) return 0;
    const unsigned in_first = w.access - w.s; // input coordinates before the slice ones
    // Where the output's slice coordinates begin. With four slice dims there is one coordinate
    // ahead of them, the set's w, even when lead is 0.
    const unsigned out_first = w.access == 5 && w.s == 4 ? 1 : w.lead;
    // Builds the input and output coordinates of one slice element, where t is its offset within
    // the slice. The checking pass and the copying pass both use it, so what was checked is what
    // is later accessed.
    auto coords_of = [&](std::uint64_t set, const std::size_t(&bhw)[3], const std::uint32_t *t, kxn::ops::Coords &ci,
                         kxn::ops::Coords &co) {
        kxn::ops::Coords lead;
        leading_coords(w, indices, set, bhw, lead);
        ci.fill(0);
        // Right-aligns the leading coordinates against the slice when the access rank is larger
        // than the input's assumed rank; the entries in front stay 0.
        for (unsigned i = 0; i < w.lead; ++i)
            ci[in_first - w.lead + i] = lead[i];
        out_lead(w, bhw, co);
        if (w.access == 5 && w.s == 4) co[0] = static_cast<long>(bhw[2]);
        for (unsigned j = 0; j < w.s; ++j)
            ci[in_first + j] = t[j], co[out_first + j] = t[j];
    };
    std::uint32_t last[4] = {};
    for (unsigned j = 0; j < w.s; ++j)
        last[j] = sd[j] - 1;
    const std::uint32_t zero[4] = {};
    // Within a set the leading coordinates are fixed and each slice coordinate runs from 0 to
    // sd[j] - 1. The slice is thus a box, and testing its first and last corner covers every
    // element between them.
    for (std::uint64_t i = 0; i < sets; ++i) {
        std::size_t bhw[3] = {i / w.sets[2] / w.sets[1], i / w.sets[2] % w.sets[1], i % w.sets[2]};
        kxn::ops::Coords ci, co;
        // The cast gives both list elements the same pointer type, without which the braced list
        // has no single deduced type.
        for (const std::uint32_t *t : {zero, static_cast<const std::uint32_t *>(last)}) {
            coords_of(i, bhw, t, ci, co);
            if (!inside(in, w.access, ci) || !inside(out, w.access, co)) {
                NN_LOG_ERROR("%s:690::ERROR:Index set at b: %zu, h: %zu, w: %zu addresses an element outside the "
                             "input or the output\n",
                             kFile, bhw[0], bhw[1], bhw[2]);
                return kInvalid;
            }
        }
    }
    // A second pass over the same sets, kept apart from the checks so that a late bad set cannot
    // leave a half-written output.
    for (std::uint64_t i = 0; i < sets; ++i) {
        std::size_t bhw[3] = {i / w.sets[2] / w.sets[1], i / w.sets[2] % w.sets[1], i % w.sets[2]};
        std::uint32_t t[4] = {};
        for (std::uint64_t e = 0; e < slice; ++e) {
            kxn::ops::Coords ci, co;
            coords_of(i, bhw, t, ci, co);
            kxn::ops::write_real(out, w.access, co.data(), kxn::ops::read_real(in, w.access, ci.data()));
            // Advances t like an odometer, last slice dim fastest: with dims (2, 3) it runs 00,
            // 01, 02, 10, 11, 12. With no slice dims the loop body never runs, and the single
            // element has already been copied.
            for (unsigned j = w.s; j-- > 0;) {
                if (++t[j] < sd[j]) break;
                t[j] = 0;
            }
        }
    }
    return 0;
}

// The rank inputs are not read: the element-wise form finds the slice from the input's own rank.
template <typename Idx>
int gather_nd_impl_wrapper(Tensor &out, const Tensor &in, const ConcreteTensor<Idx> &indices, const Ints &batch,
                           const Ints & /*rank*/, const Ints & /*indices_rank*/) {
    return gather_nd_impl_old<Idx>(out, in, indices, batch);
}

namespace {

// Entry e of the coordinate vector as an element stride of the input.
std::uint32_t entry_stride(const std::uint32_t *d, std::int32_t e) {
    // The stride is the product of the dims after entry e. For dims (1, 8, 16, 32), entry 1 has
    // stride 16 * 32 = 512 and entry 3 has stride 1.
    std::uint64_t t = 1;
    for (std::int32_t i = e + 1; i < 4; ++i)
        t *= d[i];
    return static_cast<std::uint32_t>(t);
}

// Multiplies in 64 bits and keeps the low 32, so a product above UINT32_MAX wraps.
std::uint32_t low_product(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::uint64_t{a} * b);
}
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    // An unsigned sum that wrapped is smaller than either operand. 0xFFFFFFF0 + 0x20 comes out as
    // 0x10 and is replaced by UINT32_MAX, so it does not pass for a small offset.
    const std::uint32_t s = a + b;
    return s < a ? UINT32_MAX : s;
}

} // namespace

// The rank-input gather-nd over a component-major index tensor (Bi, Hi, K, N): the offsets of 64 sets are
// formed at once; the copies then go 0, 32, 1, 33, ... within a full group and first part then second part
// within the last, which decides what is written before a set outside the input stops the run.
template <typename Out, typename In>
int gather_nd_idxT_vexa(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in, const Tensor &indices,
                        const Ints &batch_t, const Ints &rank_t, const Ints &indices_rank_t) {
    static_assert(sizeof(typename Out::element_type) == sizeof(typename In::element_type));
    unsigned id[4], xd[4];
    if (!kxn::ops::rank4_dims(in, id) || !kxn::ops::rank4_dims(indices, xd)) return kxn::ops::kUnsupported;
    const std::uint32_t dims[4] = {id[0], id[1], id[2], id[3]};
    const std::uint32_t bi = xd[0], hi = xd[1], k = xd[2], n = xd[3];
    const std::int32_t batch = scalar_of(batch_t), r = scalar_of(rank_t), q = scalar_of(indices_rank_t);
    const std::int64_t s = std::int64_t{r} - (std::int64_t{k} + batch);
    // The same ranges as in the rank-input form. Here they keep 4 - q + j within the three entries
    // of pos_entry, and the component entries within the four input dims.
    if (q < 1 || q > 4 || r < 1 || r > 4 || batch < 0 || batch > q - 1 || s < 0 || s > 3) {
        NN_LOG_ERROR("%s:483::ERROR:invalid combination of indices and input rank! Exiting...\n", kFile);
        return kInvalid;
    }
    const std::size_t es = sizeof(typename Out::element_type);
    const std::uint64_t se = product_of(dims, static_cast<unsigned>(4 - s), 4), sb = se * es;
    const std::uint64_t t_in = product_of(dims, 0, 4);
    if (bi == 0 || hi == 0 || n == 0) return 0;
    const std::uint64_t sets = std::uint64_t{bi} * hi * n;
    // The index components are counted at 4 bytes each because they are read as 32-bit integers
    // below, whatever class the operand was registered with.
    if (kxn::ops::saturated_product({sets, k, 4}) > indices.total_storage_bytes() ||
        t_in * es > in.total_storage_bytes() || kxn::ops::saturated_product({sets, sb}) > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:490::ERROR:gather-nd of %llu index sets of %llu elements does not fit its tensors\n", kFile,
                     static_cast<unsigned long long>(sets), static_cast<unsigned long long>(se));
        return kxn::ops::kUnsupported;
    }
    // Batch coordinate j comes from position 4 - q + j (b, h or n) and lands at entry 4 - r + j.
    std::int32_t pos_entry[3] = {-1, -1, -1};
    // This mapping runs opposite to src in the other forms: it is indexed by position coordinate
    // and gives the input entry that coordinate feeds, or -1 for none. With q = 2, r = 3 and batch
    // 1, pos_entry[2] = 1, so the lane number itself drives entry 1.
    for (std::int32_t j = 0; j < batch; ++j)
        pos_entry[4 - q + j] = 4 - r + j;
    kg::gather_nd_group g;
    g.depth = k;
    g.row_pitch = n;
    // Of the three position coordinates only the last changes along a row, so its stride goes into
    // the group. b and h are constant for a whole slab and are folded into the base instead.
    g.lane_stride = pos_entry[2] < 0 ? 0 : entry_stride(dims, pos_entry[2]);
    // Component c multiplies the stride of the entry it indexes. Offsets are thus counted in input
    // elements, not bytes.
    for (std::uint32_t c = 0; c < k; ++c)
        g.stride[c] = entry_stride(dims, 4 - r + batch + static_cast<std::int32_t>(c));
    const auto *idx = static_cast<const std::int32_t *>(const_cast<Tensor &>(indices).raw_data());
    const unsigned char *src = bytes_of(in);
    unsigned char *dst = bytes_of(out);
    // Room for one full group. The remainder handled after the group loop is always shorter than
    // 64.
    std::uint32_t offsets[64];
    for (std::uint32_t b = 0; b < bi; ++b)
        for (std::uint32_t h = 0; h < hi; ++h) {
            std::uint32_t base = 0;
            if (pos_entry[0] >= 0) base = saturating_add(base, low_product(b, entry_stride(dims, pos_entry[0])));
            if (pos_entry[1] >= 0) base = saturating_add(base, low_product(h, entry_stride(dims, pos_entry[1])));
            g.base = base;
            // Number of the (b, h) pair. It locates both the slab's k rows of n indices and its n
            // slices in the output.
            const std::uint64_t slab = std::uint64_t{b} * hi + h;
            // Copies set m + i, or fails with the line of its place in the group.
            auto copy = [&](std::uint32_t m, std::uint32_t i, int line) {
                const std::uint32_t l = offsets[i];
                // Done in 64 bits so that the sum cannot wrap. With an input of 4096 elements and
                // slices of 512, offset 3584 is the last one accepted.
                if (std::uint64_t{l} + se > t_in) {
                    NN_LOG_ERROR("%s:%d::ERROR:Index set at b: %zu, h: %zu, w: %zu access data out-of-bound of input! "
                                 "Try to access data with (offset, length) = (%zu, %zu), max access bound: %zu\n",
                                 kFile, line, std::size_t{b}, std::size_t{h}, std::size_t{m + i}, std::size_t{l},
                                 static_cast<std::size_t>(se), static_cast<std::size_t>(t_in));
                    return false;
                }
                // The output is dense in (b, h, n) order, so a slice's place follows from the set
                // number alone and does not depend on the order of the copies.
                std::memcpy(dst + (slab * n + m + i) * sb, src + std::uint64_t{l} * es, sb);
                return true;
            };
            g.rows = idx + slab * k * n;
            std::uint32_t m = 0;
            // Takes full groups of 64. For n = 150 they start at 0 and 64, and the block below
            // handles the other 22 from m = 128.
            for (; m + 64 <= n; m += 64) {
                g.first = m;
                g.lanes = 64;
                kg::gather_nd_idxT_offsets(g, offsets);
                // The || stops at the first failure, so set 32 + i is not written once set i is
                // found outside the input.
                for (std::uint32_t i = 0; i < 32; ++i)
                    if (!copy(m, i, 603) || !copy(m, 32 + i, 610)) return kOutOfBounds;
                // Moves along the lanes within each component row. row_pitch stays n, so the next
                // component of the same lane is still one full row further on.
                g.rows += 64;
            }
            if (m < n) {
                g.first = m;
                g.lanes = n - m;
                kg::gather_nd_idxT_offsets(g, offsets);
                for (std::uint32_t i = 0; i < g.lanes; ++i)
                    if (!copy(m, i, i < 32 ? 700 : 709)) return kOutOfBounds;
            }
        }
    return 0;
}

// Slices at constant element offsets, each checked against the input before anything is copied.
template <typename Out, typename In>
int gather_nd_opt_const_idx(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in, const Ints &offsets,
                            const Ints &slice_len) {
    static_assert(sizeof(typename Out::element_type) == sizeof(typename In::element_type));
    const std::size_t es = sizeof(typename Out::element_type);
    const std::int32_t len = scalar_of(slice_len);
    std::uint64_t count = 1;
    // The offsets may have any shape: the dims are multiplied together and the operand is read as
    // one flat list.
    for (const unsigned d : offsets.get_max_dims())
        count *= d;
    if (count == 0) return 0;
    // The bound is taken from the input's storage and not from its dims.
    const std::uint64_t t_in = in.total_storage_bytes() / es;
    // The negative length is rejected first, because the casts to unsigned that follow would turn
    // it into a huge number.
    if (len < 0 || count * 4 > offsets.total_storage_bytes() ||
        count * static_cast<std::uint64_t>(len) * es > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:540::ERROR:%llu constant offsets of slices of %d elements do not fit their tensors\n", kFile,
                     static_cast<unsigned long long>(count), len);
        return kInvalid;
    }
    const auto *o = static_cast<const std::int32_t *>(const_cast<Ints &>(offsets).raw_data());
    // Offsets count elements. With 100 input elements and length 10, offset 90 passes and 91
    // fails. A length of 0 is accepted and copies nothing.
    for (std::uint64_t i = 0; i < count; ++i)
        if (o[i] < 0 || static_cast<std::uint64_t>(o[i]) + static_cast<std::uint64_t>(len) > t_in) {
            NN_LOG_ERROR("%s:548::ERROR:constant offset %d of slice %llu (length %d) is outside the input of %llu "
                         "elements\n",
                         kFile, o[i], static_cast<unsigned long long>(i), len, static_cast<unsigned long long>(t_in));
            return kOutOfBounds;
        }
    const std::size_t sb = static_cast<std::size_t>(len) * es;
    for (std::uint64_t i = 0; i < count; ++i)
        std::memcpy(bytes_of(out) + i * sb, bytes_of(in) + static_cast<std::size_t>(o[i]) * es, sb);
    return 0;
}

// Whole depth columns of a 32-bit crouton at constant positions, into consecutive flat rows. Records are
// checked against the stored grid before anything is copied.
template <typename Out, typename In>
int gathernd_const_idx_crt2flat(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in, const Ints &records,
                                const Ints &depth) {
    const std::int32_t dv = scalar_of(depth);
    const std::uint32_t d = in.dim(3);
    // The depth operand must repeat the input's own depth, since whole columns are copied. The
    // sign is tested first because -1 would become 4294967295 in the cast.
    if (dv < 0 || static_cast<std::uint32_t>(dv) != d) {
        NN_LOG_ERROR("%s:347::ERROR:Unsupported configuration for crouton2flat gatherND\n", kFile);
        return kxn::ops::kUnsupported;
    }
    unsigned rd[4];
    if (!kxn::ops::rank4_dims(records, rd)) return kxn::ops::kUnsupported;
    // The last dim of the records holds the fields of one record; the other three just count
    // records.
    const std::uint64_t count = std::uint64_t{rd[0]} * rd[1] * rd[2];
    if (count == 0) return 0;
    // Block counts come from the padded dims, since storage covers whole blocks of 8 x 2 x 32 in
    // height, width and depth. Padded dims (1, 16, 4, 64) give two blocks along each of the three.
    const unsigned *p = in.shape_ptr->padded_dims;
    kg::crouton_columns c;
    c.blocks = in.blocktab_ptr();
    c.h_blocks = p[1] / 8;
    c.w_blocks = p[2] / 2;
    c.d_blocks = p[3] / 32;
    c.depth = d;
    // A record takes four 32-bit fields, hence 16 bytes, and an output row takes d elements of 4
    // bytes. The depth is rounded up to whole blocks, so d = 40 needs two of them.
    if (rd[3] < 4 || kxn::ops::saturated_product({count, 16}) > records.total_storage_bytes() ||
        kxn::ops::saturated_product({count, d, 4}) > out.total_storage_bytes() || (d + 31) / 32 > c.d_blocks) {
        NN_LOG_ERROR("%s:352::ERROR:%llu crouton columns of depth %u do not fit their tensors\n", kFile,
                     static_cast<unsigned long long>(count), d);
        return kxn::ops::kUnsupported;
    }
    const auto *rec = static_cast<const std::int32_t *>(const_cast<Ints &>(records).raw_data());
    for (std::uint64_t i = 0; i < count; ++i) {
        // Records are stepped four integers at a time. The first three are the batch, height and
        // width position checked here; the fourth is not examined.
        const std::int32_t *r = rec + 4 * i;
        // The limits are those of the padded grid, so a position in the padding passes. With a
        // height of 10 stored as 16, row 12 is accepted and row 16 is not.
        if (r[0] < 0 || r[1] < 0 || r[2] < 0 || static_cast<std::uint32_t>(r[0]) >= p[0] ||
            static_cast<std::uint32_t>(r[1]) >= c.h_blocks * 8 || static_cast<std::uint32_t>(r[2]) >= c.w_blocks * 2) {
            NN_LOG_ERROR("%s:360::ERROR:position record %llu (%d, %d, %d) is outside the crouton input\n", kFile,
                         static_cast<unsigned long long>(i), r[0], r[1], r[2]);
            return kOutOfBounds;
        }
    }
    kg::gather_crouton_columns(bytes_of(out), c, rec, count);
    return 0;
}

namespace {

// Each alias ties one implementation to its operand classes, listed in the order of the function's
// parameters: output, input, then the index and scalar operands.
template <typename Out, typename In, typename Idx>
using OptOp = kxn::ops::ImplOp<&gather_nd_opt<Out, In, Idx>, ConcreteTensor<Out>, ConcreteTensor<In>,
                               ConcreteTensor<Idx>, Ints, Ints, Ints>;
template <typename Out, typename In, typename Idx>
using OldOp = kxn::ops::ImplOp<&gather_nd_opt_old<Out, In, Idx>, ConcreteTensor<Out>, ConcreteTensor<In>,
                               ConcreteTensor<Idx>, Ints>;
// The index class appears in the operand list alone, since the function takes it as a plain Tensor
// and reads 32-bit integers. New entries must therefore use a flat Int32 class here, as the
// present ones do.
template <typename Out, typename In, typename Idx>
using IdxTOp = kxn::ops::ImplOp<&gather_nd_idxT_vexa<Out, In>, ConcreteTensor<Out>, ConcreteTensor<In>,
                                ConcreteTensor<Idx>, Ints, Ints, Ints>;
template <typename T>
using ConstIdxOp = kxn::ops::ImplOp<&gather_nd_opt_const_idx<T, T>, ConcreteTensor<T>, ConcreteTensor<T>, Ints, Ints>;
template <typename Out, typename In>
using Crt2FlatOp =
    kxn::ops::ImplOp<&gathernd_const_idx_crt2flat<Out, In>, ConcreteTensor<Out>, ConcreteTensor<In>, Ints, Ints>;
// Output and input are plain Tensor here, so one instance per index class is enough for every
// element type and layout.
template <typename Idx>
using WrapperOp = kxn::ops::ImplOp<&gather_nd_impl_wrapper<Idx>, Tensor, Tensor, ConcreteTensor<Idx>, Ints, Ints, Ints>;
template <typename Idx>
using ElementOp = kxn::ops::ImplOp<&gather_nd_impl_old<Idx>, Tensor, Tensor, ConcreteTensor<Idx>, Ints>;

// Several implementations share an op name; the text after the @ in each table key is what differs
// between their entries.
constexpr const char *kNd = "v::GatherNd";
constexpr const char *kNdTcm = "v::GatherNd.tcm";
constexpr const char *kIdxT = "v::GatherNd.idxT";
constexpr const char *kConst = "v::GatherNd.constIdx";
constexpr const char *kConstTcm = "v::GatherNd.constIdx.tcm";
constexpr const char *kCrt = "v::GatherNd.constIdx_crt2flat";
constexpr const char *kCrtTcm = "v::GatherNd.constIdx_crt2flat.tcm";

// clang-format off
constexpr kxn::OpImplDef kGatherNdOps[] = {
    // Rank inputs.
    kxn::op_entry<OptOp<QuantUint8, QuantUint8, QuantUint8>>(kNd, "GatherNd@fB*3.fi*3"),
    kxn::op_entry<OptOp<QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(kNdTcm, "GatherNd.tcm@FB*2.fB.fi*3"),
    kxn::op_entry<OptOp<QuantUint8, QuantUint8, Int32>>(kNd, "GatherNd@fB*2.fi*4"),
    kxn::op_entry<OptOp<QuantUint8_TCM, QuantUint8_TCM, Int32>>(kNdTcm, "GatherNd.tcm@FB*2.fi*4"),
    kxn::op_entry<OptOp<QuantUint16, QuantUint16, Int32>>(kNd, "GatherNd@fH*2.fi*4"),
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16_TCM, Int32>>(kNdTcm, "GatherNd.tcm@FH*2.fi*4"),
    kxn::op_entry<OptOp<PlainFloat16, PlainFloat16, Int32>>(kNd, "GatherNd@fe*2.fi*4"),
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32>>(kNdTcm, "GatherNd.tcm@Fe*2.fi*4"),
    kxn::op_entry<OptOp<PlainFloat, PlainFloat, Int32>>(kNd, "GatherNd@ff*2.fi*4"),
    kxn::op_entry<OptOp<PlainFloat_TCM, PlainFloat_TCM, Int32>>(kNdTcm, "GatherNd.tcm@Ff*2.fi*4"),
    kxn::op_entry<OptOp<Int32, Int32, Int32>>(kNd, "GatherNd@fi*6"),
    kxn::op_entry<OptOp<Int32_TCM, Int32_TCM, Int32>>(kNdTcm, "GatherNd.tcm@Fi*2.fi*4"),
    // Legacy, without rank inputs.
    kxn::op_entry<OldOp<QuantUint8, QuantUint8, QuantUint8>>(kNd, "GatherNd@fB*3.fi"),
    kxn::op_entry<OldOp<QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(kNd, "GatherNd@FB*2.fB.fi"),
    kxn::op_entry<OldOp<QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(kNdTcm, "GatherNd.tcm@FB*2.fB.fi"),
    kxn::op_entry<OldOp<QuantUint8, QuantUint8, Int32>>(kNd, "GatherNd@fB*2.fi*2"),
    kxn::op_entry<OldOp<QuantUint8, QuantUint8, Int32_TCM>>(kNd, "GatherNd@fB*2.Fi.fi"),
    kxn::op_entry<OldOp<QuantUint8_TCM, QuantUint8_TCM, Int32>>(kNd, "GatherNd@FB*2.fi*2"),
    kxn::op_entry<OldOp<QuantUint8_TCM, QuantUint8_TCM, Int32_TCM>>(kNd, "GatherNd@FB*2.Fi.fi"),
    kxn::op_entry<OldOp<QuantUint8_TCM, QuantUint8_TCM, Int32>>(kNdTcm, "GatherNd.tcm@FB*2.fi*2"),
    kxn::op_entry<OldOp<QuantUint8_TCM, QuantUint8_TCM, Int32_TCM>>(kNdTcm, "GatherNd.tcm@FB*2.Fi.fi"),
    kxn::op_entry<OldOp<QuantUint16, QuantUint16, Int32>>(kNd, "GatherNd@fH*2.fi*2"),
    kxn::op_entry<OldOp<QuantUint16, QuantUint16, Int32_TCM>>(kNd, "GatherNd@fH*2.Fi.fi"),
    kxn::op_entry<OldOp<QuantUint16_TCM, QuantUint16_TCM, Int32>>(kNd, "GatherNd@FH*2.fi*2"),
    kxn::op_entry<OldOp<QuantUint16_TCM, QuantUint16_TCM, Int32_TCM>>(kNd, "GatherNd@FH*2.Fi.fi"),
    kxn::op_entry<OldOp<QuantUint16_TCM, QuantUint16_TCM, Int32>>(kNdTcm, "GatherNd.tcm@FH*2.fi*2"),
    kxn::op_entry<OldOp<QuantUint16_TCM, QuantUint16_TCM, Int32_TCM>>(kNdTcm, "GatherNd.tcm@FH*2.Fi.fi"),
    kxn::op_entry<OldOp<PlainFloat16, PlainFloat16, Int32>>(kNd, "GatherNd@fe*2.fi*2"),
    kxn::op_entry<OldOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32>>(kNdTcm, "GatherNd.tcm@Fe*2.fi*2"),
    kxn::op_entry<OldOp<PlainFloat16, PlainFloat16, Int32_TCM>>(kNd, "GatherNd@fe*2.Fi.fi"),
    kxn::op_entry<OldOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32_TCM>>(kNdTcm, "GatherNd.tcm@Fe*2.Fi.fi"),
    kxn::op_entry<OldOp<PlainFloat, PlainFloat, Int32>>(kNd, "GatherNd@ff*2.fi*2"),
    kxn::op_entry<OldOp<PlainFloat_TCM, PlainFloat_TCM, Int32>>(kNdTcm, "GatherNd.tcm@Ff*2.fi*2"),
    kxn::op_entry<OldOp<PlainFloat, PlainFloat, Int32_TCM>>(kNd, "GatherNd@ff*2.Fi.fi"),
    kxn::op_entry<OldOp<PlainFloat_TCM, PlainFloat_TCM, Int32_TCM>>(kNdTcm, "GatherNd.tcm@Ff*2.Fi.fi"),
    kxn::op_entry<OldOp<Int32, Int32, Int32>>(kNd, "GatherNd@fi*4"),
    kxn::op_entry<OldOp<Int32, Int32, Int32_TCM>>(kNd, "GatherNd@fi*2.Fi.fi"),
    kxn::op_entry<OldOp<Int32_TCM, Int32_TCM, Int32>>(kNd, "GatherNd@Fi*2.fi*2"),
    kxn::op_entry<OldOp<Int32_TCM, Int32_TCM, Int32_TCM>>(kNd, "GatherNd@Fi*3.fi"),
    kxn::op_entry<OldOp<Int32_TCM, Int32_TCM, Int32>>(kNdTcm, "GatherNd.tcm@Fi*2.fi*2"),
    kxn::op_entry<OldOp<Int32_TCM, Int32_TCM, Int32_TCM>>(kNdTcm, "GatherNd.tcm@Fi*3.fi"),
    // Element by element over any tensor class.
    kxn::op_entry<WrapperOp<QuantUint8>>(kNd, "GatherNd@t*2.fB.fi*3"),
    kxn::op_entry<WrapperOp<Int32>>(kNd, "GatherNd@t*2.fi*4"),
    kxn::op_entry<ElementOp<QuantUint8>>(kNd, "GatherNd@t*2.fB.fi"),
    kxn::op_entry<ElementOp<QuantUint8_TCM>>(kNd, "GatherNd@t*2.FB.fi"),
    kxn::op_entry<ElementOp<Int32>>(kNd, "GatherNd@t*2.fi*2"),
    kxn::op_entry<ElementOp<Int32_TCM>>(kNd, "GatherNd@t*2.Fi.fi"),
    // Transposed indices.
    kxn::op_entry<IdxTOp<QuantUint8, QuantUint8, Int32>>(kIdxT, "GatherNd.idxT@fB*2.fi*4"),
    kxn::op_entry<IdxTOp<QuantUint8_TCM, QuantUint8_TCM, Int32_TCM>>(kIdxT, "GatherNd.idxT@FB*2.Fi.fi*3"),
    kxn::op_entry<IdxTOp<QuantUint16, QuantUint16, Int32>>(kIdxT, "GatherNd.idxT@fH*2.fi*4"),
    kxn::op_entry<IdxTOp<QuantUint16_TCM, QuantUint16_TCM, Int32_TCM>>(kIdxT, "GatherNd.idxT@FH*2.Fi.fi*3"),
    kxn::op_entry<IdxTOp<PlainFloat16, PlainFloat16, Int32>>(kIdxT, "GatherNd.idxT@fe*2.fi*4"),
    kxn::op_entry<IdxTOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32_TCM>>(kIdxT, "GatherNd.idxT@Fe*2.Fi.fi*3"),
    kxn::op_entry<IdxTOp<PlainFloat, PlainFloat, Int32>>(kIdxT, "GatherNd.idxT@ff*2.fi*4"),
    kxn::op_entry<IdxTOp<PlainFloat_TCM, PlainFloat_TCM, Int32_TCM>>(kIdxT, "GatherNd.idxT@Ff*2.Fi.fi*3"),
    kxn::op_entry<IdxTOp<Int32, Int32, Int32>>(kIdxT, "GatherNd.idxT@fi*6"),
    kxn::op_entry<IdxTOp<Int32_TCM, Int32_TCM, Int32_TCM>>(kIdxT, "GatherNd.idxT@Fi*3.fi*3"),
    // Constant offsets.
    kxn::op_entry<ConstIdxOp<QuantUint8>>(kConst, "GatherNd.constIdx@fB*2.fi*2"),
    kxn::op_entry<ConstIdxOp<QuantUint8_TCM>>(kConstTcm, "GatherNd.constIdx.tcm@FB*2.fi*2"),
    kxn::op_entry<ConstIdxOp<QuantUint16>>(kConst, "GatherNd.constIdx@fH*2.fi*2"),
    kxn::op_entry<ConstIdxOp<QuantUint16_TCM>>(kConstTcm, "GatherNd.constIdx.tcm@FH*2.fi*2"),
    kxn::op_entry<ConstIdxOp<Int32>>(kConst, "GatherNd.constIdx@fi*4"),
    kxn::op_entry<ConstIdxOp<Int32_TCM>>(kConstTcm, "GatherNd.constIdx.tcm@Fi*2.fi*2"),
    kxn::op_entry<ConstIdxOp<PlainFloat16>>(kConst, "GatherNd.constIdx@fe*2.fi*2"),
    kxn::op_entry<ConstIdxOp<PlainFloat16_TCM>>(kConstTcm, "GatherNd.constIdx.tcm@Fe*2.fi*2"),
    kxn::op_entry<ConstIdxOp<PlainFloat>>(kConst, "GatherNd.constIdx@ff*2.fi*2"),
    kxn::op_entry<ConstIdxOp<PlainFloat_TCM>>(kConstTcm, "GatherNd.constIdx.tcm@Ff*2.fi*2"),
    // Crouton columns into flat rows. Reconstructed keys: the main-memory one from the operand classes,
    // the TCM ones every placement of output and input that puts one of them in TCM.
    kxn::op_entry<Crt2FlatOp<Int32, Int32Crouton>>(kCrt, "GatherNd.constIdx_crt2flat@fi.ci.fi*2"),
    kxn::op_entry<Crt2FlatOp<Int32_TCM, Int32Crouton_TCM>>(kCrtTcm, "GatherNd.constIdx_crt2flat.tcm@Fi.Ci.fi*2"),
    kxn::op_entry<Crt2FlatOp<Int32_TCM, Int32Crouton>>(kCrtTcm, "GatherNd.constIdx_crt2flat.tcm@Fi.ci.fi*2"),
    kxn::op_entry<Crt2FlatOp<Int32, Int32Crouton_TCM>>(kCrtTcm, "GatherNd.constIdx_crt2flat.tcm@fi.Ci.fi*2"),
};
// clang-format on
static_assert(
    std::size(kGatherNdOps) == 71,
    "12 rank-input, 29 legacy, 6 element-wise, 10 transposed, 10 constant-offset and 4 crouton-column entries");

} // namespace

// Hands the table to the registration macro under this file's name. A new table entry also needs
// the count in the assertion above raised: 12 + 29 + 6 + 10 + 10 + 4 = 71.
KXN_OP_FILE("gather/gather_nd", kGatherNdOps)
