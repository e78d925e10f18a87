// Scatter-nd, typed forms: a copy of the data with whole slices replaced by update slices at index tuples,
// the geometry from a parameter block prepared with the graph. Rank-4 outputs may be a window of a larger
// tensor: a tuple with a component outside the window writes nothing but still consumes its slice. The
// path is fixed by the operand types: 8-bit indices go element by element through their quantization,
// Int32 indices in TCM through 32-tuple offset groups, 16-bit TCM outputs with one-element slices through
// 64-lane halfword scatters, the rest tuple by tuple.
//
// The block and the indices come from outside the operator: every count is checked against the storage it
// addresses before anything is copied, and no slice is written outside the output.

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
#include "scatter/scatter.h"
#include "scatter_reduce.h"

namespace {

namespace ks = kxn::scatter;
using namespace Tdefs;
using Ints = ConcreteTensor<Int32>;

constexpr const char *kFile = "scatternd";

// Decoded form of the 16-word parameter block. counts span the grid of index tuples, component k
// of a tuple addresses output axis lead + k, and slice_bytes is what one valid tuple replaces.
// slice_rank is handed to the offset routines, and the generic form uses it as the number of
// trailing update axes that make up one slice.
struct Block {
    std::uint32_t lead = 0, depth = 0, slice_bytes = 0, slice_rank = 0;
    // Grid extents, last one fastest. Rank 5 multiplies all four into the tuple count; rank 4
    // multiplies only counts[1] to counts[3], and the typed copy tests counts[0] just to choose
    // its halfword path.
    std::uint32_t counts[4] = {};
    // First coordinate of each axis that the output holds. Read for rank 4 only; rank 5 starts
    // every axis at 0.
    std::int32_t window_lo[4] = {};
};

// Checks only that the block is large enough. Whether the fields make sense for the operands is
// left to each caller, which must do so before it touches the output.
bool read_block(const Ints &params, Block &b) {
    if (params.total_storage_bytes() < 16 * 4) {
        NN_LOG_ERROR("%s:60::ERROR:scatter parameter block has %u bytes, 64 needed\n", kFile,
                     params.total_storage_bytes());
        return false;
    }
    std::int32_t w[16];
    std::memcpy(w, const_cast<Ints &>(params).raw_data(), sizeof w);
    // The casts turn a negative word into a huge unsigned value: a lead of -1 becomes 4294967295.
    // The range tests in the callers then reject it, as long as they add to it in 64 bits.
    b.lead = static_cast<std::uint32_t>(w[0]);
    b.depth = static_cast<std::uint32_t>(w[1]);
    b.slice_bytes = static_cast<std::uint32_t>(w[2]);
    b.slice_rank = static_cast<std::uint32_t>(w[3]);
    for (unsigned k = 0; k < 4; ++k) {
        // A negative count becomes 0, so a tuple count it is multiplied into is zero and the loops
        // do not run, where a plain cast would have given billions of tuples. Words 8 to 11 of the
        // block are not read.
        b.counts[k] = static_cast<std::uint32_t>(std::max(w[4 + k], 0));
        b.window_lo[k] = w[12 + k];
    }
    return true;
}

// Always returns false, so a bool check can log and fail in one statement. Callers that return a
// status ignore the result and return kUnsupported themselves.
bool refuse(const char *what, std::uint64_t tuples, std::uint32_t slice_bytes) {
    NN_LOG_ERROR("%s:80::ERROR:%llu tuples of %u-byte slices: the %s does not hold them\n", kFile,
                 static_cast<unsigned long long>(tuples), slice_bytes, what);
    return false;
}

// The data copy's and the updates' sizes: the data holds the output's storage, the updates n slices.
bool operands_fit(const Tensor &out, const Tensor &data, const Tensor &updates, std::uint64_t n, std::size_t step,
                  std::uint32_t slice_bytes) {
    // Data may be larger than the output: the typed copies move exactly the output's byte count,
    // so only a shorter data tensor would be read past its end.
    if (data.total_storage_bytes() < out.total_storage_bytes()) return refuse("data", n, slice_bytes);
    // The last slice starts at (n - 1) * step and is read for slice_bytes, which can be longer
    // than step. With 3 tuples of 5-byte slices and 2-byte elements, step is 4 and 2 * 4 + 5 = 13
    // bytes are needed. Testing n first keeps n - 1 from wrapping.
    if (n != 0 && (n - 1) * step + slice_bytes > updates.total_storage_bytes())
        return refuse("update tensor", n, slice_bytes);
    return true;
}

const unsigned char *cbytes(const Tensor &t) {
    return static_cast<const unsigned char *>(const_cast<Tensor &>(t).raw_data());
}

// A code's real value truncated toward zero, as the 8-bit-index paths read components.
template <typename Idx> std::int64_t dequantized(const ConcreteTensor<Idx> &t, std::uint64_t at) {
    // Components are read as single bytes whatever Idx is, so this helper fits 8-bit index types
    // only; `at` counts codes, not tuples.
    const auto *c = static_cast<const std::uint8_t *>(const_cast<ConcreteTensor<Idx> &>(t).raw_data());
    // With scale 0.5 and offset 10, code 15 gives 2.5 and so 2, and code 7 gives -1.5 and so -1.
    // Code 9 gives -0.5, which truncates to 0 and therefore counts as a valid index.
    const float v = std::trunc(t.interface_scale() * static_cast<float>(std::int32_t{c[at]} - t.interface_offset()));
    // Converting a NaN or an out-of-range float to an integer is undefined, so those cases are
    // settled first. NaN reads as 0; large magnitudes become plus or minus 2^40, which lies
    // outside any window built from 32-bit bounds and so fails the caller's range test.
    return !(v == v)     ? 0
           : v > 4.0e9f  ? INT64_C(1) << 40
           : v < -4.0e9f ? -(INT64_C(1) << 40)
                         : static_cast<std::int64_t>(v);
}

} // namespace

// All checks come before the first write, so a refused call leaves the output untouched. After
// that the data is copied whole and exactly one of the loops below overwrites slices in it; each
// ends in its own return 0.
template <typename Out, typename Idx, typename Upd, typename Data>
int scatternd_copy_generic_impl_4D(ConcreteTensor<Out> &out, const ConcreteTensor<Data> &data,
                                   const ConcreteTensor<Idx> &indices, const ConcreteTensor<Upd> &updates,
                                   const Ints &params) {
    using E = typename Out::element_type;
    constexpr std::size_t es = sizeof(E);
    Block b;
    if (out.rank() != 4 || !read_block(params, b)) return kxn::ops::kUnsupported;
    // Widening the first factor makes the whole product 64-bit. counts[0] is deliberately not a
    // factor at rank 4.
    const std::uint64_t n = std::uint64_t{b.counts[1]} * b.counts[2] * b.counts[3];
    // Updates advance by whole elements: a 7-byte slice of 2-byte elements steps by 6. Each copy
    // still moves slice_bytes, which is why both values are passed around.
    const std::size_t step = b.slice_bytes / es * es;
    if (!operands_fit(out, data, updates, n, step, b.slice_bytes)) return kxn::ops::kUnsupported;
    constexpr bool byte_idx = Idx::quantized;
    if constexpr (byte_idx) {
        if (n != 0 && indices.rank() == 4) {
            // Position of the last code the walk will read, with the index tensor's own dims as
            // strides. For an index tensor of 1 x 1 x 3 x 2, counts of 1, 1, 3 and depth 2 this is
            // (0 * 3 + 2) * 2 + 1 = 5, so six bytes must exist. It relies on n != 0, since a zero
            // count would wrap when 1 is taken from it.
            const std::uint64_t last =
                ((std::uint64_t{b.counts[1] - 1} * indices.dim(1) + b.counts[2] - 1) * indices.dim(2) + b.counts[3] -
                 1) *
                    indices.dim(3) +
                (b.depth == 0 ? 0 : b.depth - 1);
            // The storage test alone is not enough: a count larger than its axis could still land
            // inside the storage while reading codes that belong to the next row. Comparing the
            // extents axis by axis rules that out.
            if (last >= indices.total_storage_bytes() || b.counts[2] > indices.dim(1) || b.counts[3] > indices.dim(2) ||
                b.depth > indices.dim(3)) {
                refuse("index tensor", n, b.slice_bytes);
                return kxn::ops::kUnsupported;
            }
        }
    } else if (n * b.depth * 4 > indices.total_storage_bytes()) {
        // Int32 tuples are read as one packed run of depth words each, regardless of the index
        // tensor's shape: 2 tuples of depth 3 need 24 bytes.
        refuse("index tensor", n, b.slice_bytes);
        return kxn::ops::kUnsupported;
    }
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    const std::size_t out_bytes = out.total_storage_bytes();
    // The copy has to come before any update, because the updates overwrite parts of it. It moves
    // raw bytes without requantizing, so data and output must share one element format and
    // encoding, and memcpy needs their storage not to overlap.
    std::memcpy(dst, cbytes(data), out_bytes);
    // Geometry shared by the scalar walk and the offset routines, so both place a tuple by the
    // same window and pitches.
    ks::scatternd_tables t;
    for (unsigned k = 0; k < 4; ++k) {
        t.dims[k] = static_cast<std::int32_t>(out.dim(k));
        t.window_lo[k] = b.window_lo[k];
    }
    // Pitches count elements, not bytes, with the last axis densest. Output dims 2, 3, 4, 5 give
    // pitches 60, 20, 5, 1.
    t.pitches[3] = 1;
    for (int k = 2; k >= 0; --k)
        t.pitches[k] = t.pitches[k + 1] * t.dims[k + 1];
    const unsigned char *upd = cbytes(updates);
    // Formed for every index type but dereferenced only in the Int32 branches; the 8-bit path
    // reads through dequantized instead.
    const auto *idx32 = static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Idx> &>(indices).raw_data());

    // Tuple by tuple: the offset of tuple i from Component(i, k), or nothing for a component outside the
    // window; the slice is consumed either way.
    auto tuple_walk = [&](auto &&component) {
        // Tuples are applied in ascending order, so when two address the same place the later
        // slice wins. The source position depends on i alone, which is how a skipped tuple still
        // uses up its slice.
        for (std::uint64_t i = 0; i < n; ++i) {
            std::int64_t off = 0;
            bool ok = true;
            // Stops at the first component that fails. With depth 0 the loop does not run, off
            // stays 0, and the slice goes to the start of the output.
            for (std::uint32_t k = 0; k < b.depth && ok; ++k) {
                // The sum is taken in 64 bits so that a huge lead cannot wrap round to a valid
                // axis: 4294967295 + 1 must not become 0.
                const std::uint64_t a = std::uint64_t{b.lead} + k;
                const std::int64_t v = component(i, k);
                // The axis test comes first because the tables have four entries. The upper bound
                // is widened so that a window starting near the 32-bit limit does not overflow.
                // With window_lo 8 and dim 4, components 8 to 11 pass, and 9 contributes one
                // pitch.
                ok = a < 4 && v >= t.window_lo[a] && v < std::int64_t{t.window_lo[a]} + t.dims[a];
                if (ok) off += (v - t.window_lo[a]) * t.pitches[a];
            }
            const std::uint64_t at = static_cast<std::uint64_t>(off) * es;
            // Components that are each in range do not bound the slice's length, so its end is
            // tested as well. A slice that would overrun is dropped whole, not shortened: 16 bytes
            // at offset 56 of a 64-byte output write nothing.
            if (ok && at + b.slice_bytes <= out_bytes) std::memcpy(dst + at, upd + i * step, b.slice_bytes);
        }
    };
    if constexpr (byte_idx) {
        NN_LOG(1, "%s:378:WARNING:ScatterND using non-Int32 indices, check if this is deliberate\n", kFile);
        const std::uint64_t h = indices.dim(1), w = indices.dim(2), d = indices.dim(3);
        tuple_walk([&](std::uint64_t i, std::uint32_t k) {
            // The grid may be smaller than the index tensor, so tuple i is split into grid
            // coordinates and rebuilt with the tensor's dims. With counts[2] = 2, counts[3] = 3
            // and an index tensor of w = 4, d = 1, tuple 4 is c2 = 1, c3 = 1 and reads code 5, not
            // 4. The divisors are nonzero because the walk runs only when n is.
            const std::uint64_t c3 = i % b.counts[3], c2 = i / b.counts[3] % b.counts[2],
                                c1 = i / b.counts[3] / b.counts[2];
            return dequantized(indices, ((c1 * h + c2) * w + c3) * d + k);
        });
        return 0;
    } else {
        constexpr bool halfwords = es == 2 && Out::memclass == MemoryClass::TCM;
        constexpr bool vector_offsets = Idx::memclass == MemoryClass::TCM;
        // The halfword path fills all 64 entries in two halves; the slice path uses only the first
        // 32.
        std::int32_t off[64];
        // This is an ordinary if, so the body is compiled for every element size and merely
        // skipped at run time, which is why the output pointer is reinterpreted inside it. Depth
        // is limited to 4 here because the geometry tables describe four axes; deeper tuples go to
        // the scalar walk.
        if (halfwords && b.counts[0] == 0 && b.slice_bytes / 2 == 1 && b.depth <= 4) {
            auto *out16 = reinterpret_cast<std::uint16_t *>(dst);
            // Offsets are computed at most 32 at a time but scattered up to 64 at a time. For 100
            // tuples the first group takes 32 + 32 offsets and the second 32 + 4.
            for (std::uint64_t g = 0; g < n; g += 64) {
                const std::uint32_t lanes = static_cast<std::uint32_t>(std::min<std::uint64_t>(64, n - g));
                const std::int32_t *rows = idx32 + g * b.depth;
                ks::scatternd_tuple_offsets_x32(rows, std::min(lanes, 32u), b.depth, b.slice_rank, t, off);
                if (lanes > 32)
                    ks::scatternd_tuple_offsets_x32(rows + 32 * b.depth, lanes - 32, b.depth, b.slice_rank, t,
                                                    off + 32);
                std::uint16_t u[64];
                // Only the live lanes are copied, so a short last group does not read past the
                // updates. The slice is one halfword, hence the fixed 2 bytes per tuple.
                std::memcpy(u, upd + g * 2, lanes * 2);
                // The output length is given in halfwords, the same unit as the offsets, where the
                // slice copy further down takes bytes.
                ks::scatternd_halfword_scatter(out16, out_bytes / 2, off, lanes, u);
            }
            return 0;
        }
        if (vector_offsets && b.depth <= 4) {
            // Index rows advance by g * depth words and updates by g * step bytes, so both stay
            // aligned to tuple g. A last group of fewer than 32 is passed on through lanes.
            for (std::uint64_t g = 0; g < n; g += 32) {
                const std::uint32_t lanes = static_cast<std::uint32_t>(std::min<std::uint64_t>(32, n - g));
                ks::scatternd_tuple_offsets_x32(idx32 + g * b.depth, lanes, b.depth, b.slice_rank, t, off);
                ks::scatternd_slice_copy(dst, out_bytes, off, lanes, upd + g * step, step, b.slice_bytes, es);
            }
            return 0;
        }
        // Used for indices outside TCM and for any depth above 4. In the latter case the fifth
        // component at the latest names an axis past the last one, so no tuple writes and the
        // output stays a copy of the data.
        tuple_walk([&](std::uint64_t i, std::uint32_t k) { return std::int64_t{idx32[i * b.depth + k]}; });
        return 0;
    }
}

// Rank 5: no window; a component outside 0 .. dim - 1 of its axis writes nothing.
template <typename Out, typename Idx, typename Upd>
int scatternd_copy_generic_impl_5D(ConcreteTensor<Out> &out, const ConcreteTensor<Out> &data,
                                   const ConcreteTensor<Idx> &indices, const ConcreteTensor<Upd> &updates,
                                   const Ints &params) {
    constexpr std::size_t es = sizeof(typename Out::element_type);
    Block b;
    // The index rank is tested too, since its five dims are read below whichever index type is
    // used.
    if (out.rank() != 5 || indices.rank() != 5 || !read_block(params, b)) return kxn::ops::kUnsupported;
    // Unlike at rank 4, counts[0] is a real grid axis here, so a zero in any of the four counts
    // leaves only the data copy.
    const std::uint64_t n = std::uint64_t{b.counts[0]} * b.counts[1] * b.counts[2] * b.counts[3];
    const std::size_t step = b.slice_bytes / es * es;
    if (!operands_fit(out, data, updates, n, step, b.slice_bytes)) return kxn::ops::kUnsupported;
    std::uint64_t id[5];
    for (unsigned k = 0; k < 5; ++k)
        id[k] = indices.dim(k);
    if constexpr (Idx::quantized) {
        // Each count is held to its own index axis, so every coordinate rebuilt in the loop stays
        // within the dims that serve as its strides.
        if (n != 0 && (b.counts[1] > id[1] || b.counts[2] > id[2] || b.counts[3] > id[3] || b.depth > id[4] ||
                       b.counts[0] > id[0])) {
            refuse("index tensor", n, b.slice_bytes);
            return kxn::ops::kUnsupported;
        }
        NN_LOG(1, "%s:948:WARNING:ScatterND using non-Int32 indices, check if this is deliberate\n", kFile);
    } else if (n * b.depth * 4 > indices.total_storage_bytes()) {
        // As at rank 4, Int32 tuples are packed with depth words each, so their number alone
        // decides the bytes needed.
        refuse("index tensor", n, b.slice_bytes);
        return kxn::ops::kUnsupported;
    }
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    const std::size_t out_bytes = out.total_storage_bytes();
    std::memcpy(dst, cbytes(data), out_bytes);
    // Kept in 64 bits and in elements. Dims 2, 3, 4, 5, 6 give pitches 360, 120, 30, 6, 1.
    std::int64_t dims[5], pitch[5];
    for (unsigned k = 0; k < 5; ++k)
        dims[k] = out.dim(k);
    pitch[4] = 1;
    for (int k = 3; k >= 0; --k)
        pitch[k] = pitch[k + 1] * dims[k + 1];
    const unsigned char *upd = cbytes(updates);
    const auto *idx32 = static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Idx> &>(indices).raw_data());
    for (std::uint64_t i = 0; i < n; ++i) {
        // Grid coordinates of tuple i, last one fastest. For counts 2, 3, 4, 5, tuple 77 is (1, 0,
        // 3, 2), since ((1 * 3 + 0) * 4 + 3) * 5 + 2 = 77. A zero count never reaches these
        // divisions because n would be 0.
        const std::uint64_t c[4] = {i / b.counts[3] / b.counts[2] / b.counts[1],
                                    i / b.counts[3] / b.counts[2] % b.counts[1], i / b.counts[3] % b.counts[2],
                                    i % b.counts[3]};
        std::int64_t off = 0;
        bool ok = true;
        for (std::uint32_t k = 0; k < b.depth && ok; ++k) {
            const std::uint64_t a = std::uint64_t{b.lead} + k;
            std::int64_t v;
            // 8-bit codes are found by coordinate, as the index tensor may be larger than the
            // grid; Int32 components are found by tuple number in their packed run.
            if constexpr (Idx::quantized)
                v = dequantized(indices, (((c[0] * id[1] + c[1]) * id[2] + c[2]) * id[3] + c[3]) * id[4] + k);
            else
                v = idx32[i * b.depth + k];
            // The axis is tested before dims[a] is read, and the && in the loop condition ends the
            // tuple at its first bad component.
            ok = a < 5 && v >= 0 && v < dims[a];
            if (ok) off += v * pitch[a];
        }
        const std::uint64_t at = static_cast<std::uint64_t>(off) * es;
        // Same rule as at rank 4: a slice whose end passes the output's storage is dropped
        // entirely, and its update bytes are still consumed.
        if (ok && at + b.slice_bytes <= out_bytes) std::memcpy(dst + at, upd + i * step, b.slice_bytes);
    }
    return 0;
}

namespace {

// Tensor dims as 64-bit values, zero beyond its rank.
void dims_of(const Tensor &t, unsigned r, std::int64_t *d) {
    for (unsigned k = 0; k < r; ++k)
        d[k] = k < t.rank() ? t.dim(k) : 0;
}

} // namespace

// The generic forms: every element through the tensors' interfaces as a real value, the data copied, then
// out = R(out, update) for every element of every valid tuple's slice, in tuple order. Index, update and
// output coordinates outside their tensors are not accessed (the element is skipped).
template <typename R>
int scatternd_ref_impl(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                       const Ints &params) {
    Block b;
    if (!read_block(params, b)) return kxn::ops::kUnsupported;
    // Anything that is not rank 5 is taken as rank 4, and the next test then refuses it unless all
    // four tensors really have that rank.
    const unsigned rank = data.rank() == 5 ? 5 : 4;
    if (data.rank() != rank || out.rank() != rank || indices.rank() != rank || updates.rank() != rank)
        return kxn::ops::kUnsupported;
    std::int64_t dd[5], od[5], ud[5];
    dims_of(data, rank, dd);
    dims_of(out, rank, od);
    dims_of(updates, rank, ud);
    // The copy loop walks data's dims and writes the same coordinates in the output, so every
    // output axis must be at least as long.
    for (unsigned k = 0; k < rank; ++k)
        if (od[k] < dd[k]) {
            NN_LOG_ERROR("%s:700::ERROR:scatter-nd output smaller than its data\n", kFile);
            return kxn::ops::kUnsupported;
        }
    // The low byte is used as the output's element size, to turn slice_bytes into an element
    // count. A zero here gives no elements, so only the data copy takes place.
    const std::size_t e = DType_info(out.get_dtype_intfc().dtype) & 0xFF;
    kxn::ops::Coords c{};
    // The copy, over data's dims, last fastest.
    std::uint64_t total = 1;
    for (unsigned k = 0; k < rank; ++k)
        total *= static_cast<std::uint64_t>(dd[k]);
    for (std::uint64_t i = 0; i < total; ++i) {
        std::uint64_t r = i;
        // Counts an unsigned k down from rank - 1 to 0, peeling the fastest axis off first. For
        // dims 2, 3, 4, 5, element 37 becomes (0, 1, 3, 2). A zero dim makes total 0, so the
        // remainder is never taken by zero here.
        for (unsigned k = rank; k-- > 0;) {
            c[k] = static_cast<long>(r % static_cast<std::uint64_t>(dd[k]));
            r /= static_cast<std::uint64_t>(dd[k]);
        }
        // Going through real values lets data and output differ in type or quantization, which the
        // byte copies of the typed forms cannot do.
        kxn::ops::write_real(out, rank, c.data(), kxn::ops::read_real(data, rank, c.data()));
    }
    const R reduce{};
    // Rank 4 has no fourth grid axis, so 1 stands in for counts[0] whatever the block holds; the
    // coordinate tc[0] is then always 0.
    const std::uint64_t counts[4] = {rank == 5 ? b.counts[0] : 1u, b.counts[1], b.counts[2], b.counts[3]};
    const std::uint64_t n = counts[0] * counts[1] * counts[2] * counts[3];
    const std::uint64_t elems = e == 0 ? 0 : b.slice_bytes / e;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t tc[4] = {i / counts[3] / counts[2] / counts[1], i / counts[3] / counts[2] % counts[1],
                                     i / counts[3] % counts[2], i % counts[3]};
        // Coordinate template for one slice: a value of 0 or more is fixed, -1 marks an axis the
        // slice runs over. Axes before lead are fixed at 0. At rank 4 with lead 1 and a single
        // component 2 the result is {0, 2, -1, -1}.
        long tmpl[5];
        for (unsigned k = 0; k < rank; ++k)
            tmpl[k] = k < b.lead ? 0 : -1;
        bool ok = true;
        for (std::uint32_t k = 0; k < b.depth && ok; ++k) {
            const std::uint64_t a = std::uint64_t{b.lead} + k;
            kxn::ops::Coords ic{};
            // The tuple's grid position fills all but the last index axis: tc[1] to tc[3] at rank
            // 4, tc[0] to tc[3] at rank 5. The last index axis selects the component.
            for (unsigned j = 0; j + 1 < rank; ++j)
                ic[j] = static_cast<long>(tc[4 - (rank - 1) + j]);
            ic[rank - 1] = static_cast<long>(k);
            // Testing the axis first protects the reads of window_lo[a] and dd[a] and the write to
            // tmpl[a] below. An index coordinate outside its tensor drops the whole tuple, not
            // just this component.
            if (a >= rank || !kxn::ops::coords_inside(indices, rank, ic.data())) {
                ok = false;
                break;
            }
            const float vf = std::trunc(kxn::ops::read_real(indices, rank, ic.data()));
            const std::int64_t lo = rank == 4 ? b.window_lo[a] : 0;
            // NaN and magnitudes above 4.0e9 become a value below any 32-bit window start, so the
            // range test rejects them. Half of INT64_MIN is used so that subtracting lo below
            // cannot overflow.
            const std::int64_t v =
                !(vf == vf) || std::fabs(vf) > 4.0e9f ? INT64_MIN / 2 : static_cast<std::int64_t>(vf);
            ok = v >= lo && v < lo + dd[a];
            // Stored relative to the window. It is written even when the test has just failed,
            // which is harmless because the tuple is then skipped before tmpl is read.
            tmpl[a] = static_cast<long>(v - lo);
        }
        if (!ok) continue;
        for (std::uint64_t s = 0; s < elems; ++s) {
            kxn::ops::Coords oc{}, uc{};
            std::uint64_t pitch = 1;
            for (unsigned k = rank; k-- > 0;) {
                // Free axes take their digit of s, last axis fastest. With dims 2, 3, 4, 5 and the
                // template {0, 2, -1, -1}, element 7 of the slice lands at (0, 2, 1, 2).
                oc[k] = tmpl[k] >= 0 ? tmpl[k] : static_cast<long>(s / pitch % static_cast<std::uint64_t>(dd[k]));
                pitch *= static_cast<std::uint64_t>(dd[k]);
            }
            const std::uint64_t pos[5] = {0, tc[0], tc[1], tc[2], tc[3]};
            // Leading update axes that are addressed by grid position; the rest run over the
            // slice. They take the last `keep` entries of pos, so at rank 4 with slice_rank 2 the
            // update coordinates begin with tc[2], tc[3]. The 0 at the front of pos supplies the
            // leading axis when rank 5 keeps all five.
            const unsigned keep = rank - b.slice_rank;
            for (unsigned k = 0; k < keep && k < rank; ++k)
                uc[k] = static_cast<long>(pos[5 - keep + k]);
            std::uint64_t up = 1;
            // The remaining axes unpack s by the updates' own dims, which need not match the
            // output's as long as both enumerate the slice in the same order.
            for (unsigned k = rank; k-- > keep;) {
                uc[k] = ud[k] == 0 ? 0 : static_cast<long>(s / up % static_cast<std::uint64_t>(ud[k]));
                up *= static_cast<std::uint64_t>(ud[k]);
            }
            // Skips this one element and goes on with the slice, whereas the typed forms drop a
            // slice that does not fit as a whole.
            if (!kxn::ops::coords_inside(out, rank, oc.data()) || !kxn::ops::coords_inside(updates, rank, uc.data()))
                continue;
            // The current output is read back for every element, so repeated tuples build on each
            // other: with adding, data 1 and two updates of 2 at one place go 1, 3, 5. Each
            // intermediate value is stored in the output's own format, so any rounding there
            // carries into the next step.
            kxn::ops::write_real(
                out, rank, oc.data(),
                reduce(kxn::ops::read_real(out, rank, oc.data()), kxn::ops::read_real(updates, rank, uc.data())));
        }
    }
    return 0;
}

// The accumulate stage: acc = 0, then the centred update codes of every valid tuple added at its offset.
template <typename Acc, typename Idx, typename Upd>
int scatternd_add_to_u32(ConcreteTensor<Acc> &acc, const ConcreteTensor<Idx> &indices,
                         const ConcreteTensor<Upd> &updates, const Ints &params) {
    using U = typename Upd::element_type;
    Block b;
    if (acc.rank() != 4 || !read_block(params, b)) return kxn::ops::kUnsupported;
    const std::uint64_t n = std::uint64_t{b.counts[1]} * b.counts[2] * b.counts[3];
    // Whole codes per slice; the updates are read as a packed run of this many codes per tuple,
    // with any odd trailing byte left out of the stride.
    const std::size_t codes = b.slice_bytes / sizeof(U);
    // This stage has no scalar fallback, so a depth above the four axes of the tables is refused
    // instead of being walked tuple by tuple.
    if (b.depth > 4 || n * b.depth * 4 > indices.total_storage_bytes() ||
        n * codes * sizeof(U) > updates.total_storage_bytes()) {
        refuse("index or update tensor", n, b.slice_bytes);
        return kxn::ops::kUnsupported;
    }
    auto *a = static_cast<std::int32_t *>(acc.raw_data());
    const std::size_t acc_elems = acc.total_storage_bytes() / 4;
    // The kernels below add into acc, so it must start at zero. Elements that no tuple reaches
    // stay 0 and leave the data unchanged in the reduce stage's sum.
    std::memset(a, 0, acc_elems * 4);
    ks::scatternd_tables t;
    for (unsigned k = 0; k < 4; ++k) {
        // The geometry comes from the accumulator, so its shape must be that of the final output
        // for the two stages to line up element by element.
        t.dims[k] = static_cast<std::int32_t>(acc.dim(k));
        t.window_lo[k] = b.window_lo[k];
    }
    t.pitches[3] = 1;
    for (int k = 2; k >= 0; --k)
        t.pitches[k] = t.pitches[k + 1] * t.dims[k + 1];
    const auto *idx = static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Idx> &>(indices).raw_data());
    const auto *upd = static_cast<const U *>(const_cast<ConcreteTensor<Upd> &>(updates).raw_data());
    // Taking the zero point out of each code keeps repeated additions from piling it up: with
    // offset 128, codes 130 and 125 contribute 2 and -3, a sum of -1. The 32-bit sum can also pass
    // outside the code range until the reduce stage brings it back.
    const std::int32_t uoff = updates.interface_offset();
    std::int32_t off[32];
    // upd is a typed pointer, so g * codes advances in codes, while acc_elems gives the
    // accumulator's length in 32-bit elements.
    for (std::uint64_t g = 0; g < n; g += 32) {
        const std::uint32_t lanes = static_cast<std::uint32_t>(std::min<std::uint64_t>(32, n - g));
        ks::scatternd_tuple_offsets_x32(idx + g * b.depth, lanes, b.depth, b.slice_rank, t, off);
        if constexpr (sizeof(U) == 1)
            ks::scatternd_add_u8_to_u32(a, acc_elems, off, lanes, upd + g * codes, codes, uoff);
        else
            ks::scatternd_add_u16_to_u32(a, acc_elems, off, lanes, upd + g * codes, codes, uoff);
    }
    return 0;
}

// The reduce stage: out = requantize(data + acc) with a Q31 multiplier of data scale / out scale.
template <typename Out, typename Data, typename Acc>
int scatternd_add_reduce(ConcreteTensor<Out> &out, const ConcreteTensor<Data> &data, const ConcreteTensor<Acc> &acc) {
    using E = typename Out::element_type;
    const std::size_t n = out.total_storage_bytes() / sizeof(E);
    // The element count comes from the output's storage, so data must hold as many codes of the
    // same width and the accumulator as many 4-byte sums.
    if (data.total_storage_bytes() < n * sizeof(E) || acc.total_storage_bytes() < n * 4) {
        NN_LOG_ERROR("%s:760::ERROR:scatter-nd reduce of %zu elements: data or accumulator too small\n", kFile, n);
        return kxn::ops::kUnsupported;
    }
    // Only the data and output scales enter here, so the accumulated update codes must already be
    // in data's scale. Data scale 0.5 with output scale 0.25 gives a ratio of 2.
    const ks::reduce_ratio r = ks::make_reduce_ratio(data.interface_scale() * out.interface_scale_recip());
    const auto *d = static_cast<const E *>(const_cast<ConcreteTensor<Data> &>(data).raw_data());
    const auto *a = static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Acc> &>(acc).raw_data());
    if constexpr (sizeof(E) == 1)
        ks::scatternd_add_reduce_u32_to_u8(static_cast<E *>(out.raw_data()), d, a, n, r.shift, r.mult,
                                           data.interface_offset(), out.interface_offset());
    else
        ks::scatternd_add_reduce_u32_to_u16(static_cast<E *>(out.raw_data()), d, a, n, r.shift, r.mult,
                                            data.interface_offset(), out.interface_offset());
    return 0;
}

// Code containers: .16to8 keeps the low byte, .8to16 zero-extends; the product of the input's dims.
template <typename Out, typename In> int scatternd_width_impl(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in) {
    // Starts at 1 because it is a product; a zero dim makes it 0 and nothing is converted. Each
    // side is then checked in its own element size: 100 codes need 200 bytes on the 16-bit side
    // and 100 on the other.
    std::uint64_t n = 1;
    for (const unsigned d : in.get_dims())
        n *= d;
    if (n * sizeof(typename In::element_type) > in.total_storage_bytes() ||
        n * sizeof(typename Out::element_type) > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:800::ERROR:%llu codes do not fit the output\n", kFile, static_cast<unsigned long long>(n));
        return kxn::ops::kUnsupported;
    }
    const void *src = const_cast<ConcreteTensor<In> &>(in).raw_data();
    // The output's width picks the direction. Narrowing discards the high byte without saturating,
    // so code 300 becomes 44, and only codes up to 255 survive a round trip.
    if constexpr (sizeof(typename Out::element_type) == 1)
        kxn::gather::gather_elements_pack_low(static_cast<unsigned char *>(out.raw_data()),
                                              static_cast<const std::uint16_t *>(src), n);
    else
        ks::scatter_widen_u8_to_u16(static_cast<std::uint16_t *>(out.raw_data()),
                                    static_cast<const std::uint8_t *>(src), n);
    return 0;
}

namespace {

template <typename T> using C = ConcreteTensor<T>;
// The arguments follow the operand order of the op (output, data, indices, updates), while the
// function template takes Data last. Keep the reordering in mind when adding an entry, since
// swapped types of equal width would still compile.
template <typename Out, typename Data, typename Idx, typename Upd>
using Nd4 =
    kxn::ops::ImplOp<&scatternd_copy_generic_impl_4D<Out, Idx, Upd, Data>, C<Out>, C<Data>, C<Idx>, C<Upd>, Ints>;
// Has no separate data type: output and data share Out, so they also share a memory class.
template <typename Out, typename Idx, typename Upd>
using Nd5 = kxn::ops::ImplOp<&scatternd_copy_generic_impl_5D<Out, Idx, Upd>, C<Out>, C<Out>, C<Idx>, C<Upd>, Ints>;

// Untyped operands let one instantiation per reduction serve every mix of types, at the cost of
// converting each element.
template <typename R> using RefNd = kxn::ops::ImplOp<&scatternd_ref_impl<R>, Tensor, Tensor, Tensor, Tensor, Ints>;
// The accumulator's memory class is fixed by the alias, here Int32 and in the next one Int32_TCM;
// index and update types stay free.
template <typename Idx, typename Upd>
using AccNd = kxn::ops::ImplOp<&scatternd_add_to_u32<Int32, Idx, Upd>, C<Int32>, C<Idx>, C<Upd>, Ints>;
template <typename Idx, typename Upd>
using AccNdTcm = kxn::ops::ImplOp<&scatternd_add_to_u32<Int32_TCM, Idx, Upd>, C<Int32_TCM>, C<Idx>, C<Upd>, Ints>;
// Out is passed for data as well, which the reduce kernel needs because it reads the data through
// the output's element type.
template <typename Out, typename Acc>
using RedNd = kxn::ops::ImplOp<&scatternd_add_reduce<Out, Out, Acc>, C<Out>, C<Out>, C<Acc>>;
template <typename Out, typename In> using WidthNd = kxn::ops::ImplOp<&scatternd_width_impl<Out, In>, C<Out>, C<In>>;
// Names the typed copies are registered under. One instantiation may appear under both, as the
// first two table entries do, so the name does not select the code path; the template arguments
// do.
constexpr const char *kNd = "v::ScatterNd";
constexpr const char *kNdTcm = "v::ScatterNd.tcm";
using u8 = QuantUint8;
using U8 = QuantUint8_TCM;
using u16 = QuantUint16;
using U16 = QuantUint16_TCM;
using f16 = PlainFloat16;
using F16 = PlainFloat16_TCM;
using i32 = Int32;
using I32 = Int32_TCM;

// The keys marked "reconstructed" stand for registrations whose spelling did not survive: every candidate
// that keeps output and data in different memory classes, the index code of its path, and (for the "*2.fi"
// endings) indices and updates of one code is registered.
// clang-format off
constexpr kxn::OpImplDef kScatterNdOps[] = {
    // u8, scalar.
    kxn::op_entry<Nd4<U8, U8, i32, U8>>(kNdTcm, "ScatterNd.tcm@FB*2.fi.FB.fi"),
    kxn::op_entry<Nd4<U8, U8, i32, U8>>(kNd, "ScatterNd@FB*2.fi.FB.fi"),
    kxn::op_entry<Nd4<U8, U8, i32, u8>>(kNdTcm, "ScatterNd.tcm@FB*2.fi.fB.fi"),
    kxn::op_entry<Nd4<U8, U8, i32, u8>>(kNd, "ScatterNd@FB*2.fi.fB.fi"),
    kxn::op_entry<Nd4<u8, u8, i32, u8>>(kNd, "ScatterNd@fB*2.fi.fB.fi"),
    kxn::op_entry<Nd4<u8, u8, i32, U8>>(kNd, "ScatterNd@fB*2.fi.FB.fi"),
    kxn::op_entry<Nd4<u8, U8, i32, u8>>(kNd, "ScatterNd@fB.FB.fi.fB.fi"),   // reconstructed
    kxn::op_entry<Nd4<u8, U8, i32, U8>>(kNd, "ScatterNd@fB.FB.fi.FB.fi"),   // reconstructed
    kxn::op_entry<Nd4<U8, u8, i32, u8>>(kNd, "ScatterNd@FB.fB.fi.fB.fi"),   // reconstructed
    kxn::op_entry<Nd4<U8, u8, i32, U8>>(kNd, "ScatterNd@FB.fB.fi.FB.fi"),   // reconstructed
    // u8, 8-bit indices.
    kxn::op_entry<Nd4<u8, u8, u8, u8>>(kNd, "ScatterNd@fB*4.fi"),
    kxn::op_entry<Nd4<U8, U8, U8, U8>>(kNdTcm, "ScatterNd.tcm@FB*4.fi"),
    kxn::op_entry<Nd4<u8, U8, u8, u8>>(kNd, "ScatterNd@fB.FB.fB*2.fi"),     // reconstructed
    kxn::op_entry<Nd4<U8, u8, U8, U8>>(kNd, "ScatterNd@FB.fB.FB*2.fi"),     // reconstructed
    // u8, vector offsets.
    kxn::op_entry<Nd4<U8, U8, I32, U8>>(kNdTcm, "ScatterNd.tcm@FB*2.Fi.FB.fi"),
    kxn::op_entry<Nd4<U8, U8, I32, U8>>(kNd, "ScatterNd@FB*2.Fi.FB.fi"),
    kxn::op_entry<Nd4<U8, U8, I32, u8>>(kNdTcm, "ScatterNd.tcm@FB*2.Fi.fB.fi"),
    kxn::op_entry<Nd4<u8, u8, I32, u8>>(kNd, "ScatterNd@fB*2.Fi.fB.fi"),
    kxn::op_entry<Nd4<u8, u8, I32, U8>>(kNd, "ScatterNd@fB*2.Fi.FB.fi"),
    kxn::op_entry<Nd4<u8, U8, I32, u8>>(kNd, "ScatterNd@fB.FB.Fi.fB.fi"),   // reconstructed
    kxn::op_entry<Nd4<u8, U8, I32, U8>>(kNd, "ScatterNd@fB.FB.Fi.FB.fi"),   // reconstructed
    kxn::op_entry<Nd4<U8, u8, I32, u8>>(kNd, "ScatterNd@FB.fB.Fi.fB.fi"),   // reconstructed
    kxn::op_entry<Nd4<U8, u8, I32, U8>>(kNd, "ScatterNd@FB.fB.Fi.FB.fi"),   // reconstructed
    // u16.
    kxn::op_entry<Nd4<u16, u16, i32, u16>>(kNd, "ScatterNd@fH*2.fi.fH.fi"),
    kxn::op_entry<Nd4<U16, U16, U8, U16>>(kNdTcm, "ScatterNd.tcm@FH*2.FB.FH.fi"),
    kxn::op_entry<Nd4<U16, U16, i32, u16>>(kNdTcm, "ScatterNd.tcm@FH*2.fi.fH.fi"),
    kxn::op_entry<Nd4<U16, U16, i32, u16>>(kNd, "ScatterNd@FH*2.fi.fH.fi"),
    kxn::op_entry<Nd4<U16, U16, i32, U16>>(kNdTcm, "ScatterNd.tcm@FH*2.fi.FH.fi"),
    kxn::op_entry<Nd4<U16, u16, i32, u16>>(kNd, "ScatterNd@FH.fH.fi.fH.fi"), // reconstructed
    kxn::op_entry<Nd4<U16, u16, i32, U16>>(kNd, "ScatterNd@FH.fH.fi.FH.fi"), // reconstructed
    kxn::op_entry<Nd4<U16, U16, I32, U16>>(kNdTcm, "ScatterNd.tcm@FH*2.Fi.FH.fi"),
    kxn::op_entry<Nd4<U16, U16, I32, U16>>(kNd, "ScatterNd@FH*2.Fi.FH.fi"),
    kxn::op_entry<Nd4<U16, u16, I32, u16>>(kNd, "ScatterNd@FH.fH.Fi.fH.fi"), // reconstructed
    kxn::op_entry<Nd4<U16, u16, I32, U16>>(kNd, "ScatterNd@FH.fH.Fi.FH.fi"), // reconstructed
    kxn::op_entry<Nd4<U16, U16, I32, u16>>(kNd, "ScatterNd@FH*2.Fi.fH.fi"),
    kxn::op_entry<Nd4<U16, U16, I32, u16>>(kNdTcm, "ScatterNd.tcm@FH*2.Fi.fH.fi"),
    kxn::op_entry<Nd4<u16, u16, I32, u16>>(kNd, "ScatterNd@fH*2.Fi.fH.fi"),
    // fp16.
    kxn::op_entry<Nd4<f16, f16, i32, f16>>(kNd, "ScatterNd@fe*2.fi.fe.fi"),
    kxn::op_entry<Nd4<f16, F16, i32, f16>>(kNd, "ScatterNd@fe.Fe.fi.fe.fi"), // reconstructed
    kxn::op_entry<Nd4<f16, F16, i32, F16>>(kNd, "ScatterNd@fe.Fe.fi.Fe.fi"), // reconstructed
    kxn::op_entry<Nd4<f16, F16, u8, f16>>(kNd, "ScatterNd@fe.Fe.fB.fe.fi"),  // reconstructed
    kxn::op_entry<Nd4<f16, F16, U8, f16>>(kNd, "ScatterNd@fe.Fe.FB.fe.fi"),  // reconstructed
    kxn::op_entry<Nd4<f16, F16, u8, F16>>(kNd, "ScatterNd@fe.Fe.fB.Fe.fi"),  // reconstructed
    kxn::op_entry<Nd4<f16, F16, U8, F16>>(kNd, "ScatterNd@fe.Fe.FB.Fe.fi"),  // reconstructed
    kxn::op_entry<Nd4<F16, F16, i32, f16>>(kNd, "ScatterNd@Fe*2.fi.fe.fi"),
    kxn::op_entry<Nd4<F16, f16, I32, f16>>(kNd, "ScatterNd@Fe.fe.Fi.fe.fi"), // reconstructed
    kxn::op_entry<Nd4<F16, f16, I32, F16>>(kNd, "ScatterNd@Fe.fe.Fi.Fe.fi"), // reconstructed
    kxn::op_entry<Nd4<F16, F16, I32, F16>>(kNdTcm, "ScatterNd.tcm@Fe*2.Fi.Fe.fi"),
    kxn::op_entry<Nd4<f16, F16, I32, f16>>(kNd, "ScatterNd@fe.Fe.Fi.fe.fi"), // reconstructed
    kxn::op_entry<Nd4<f16, F16, I32, F16>>(kNd, "ScatterNd@fe.Fe.Fi.Fe.fi"), // reconstructed
    // Int32.
    kxn::op_entry<Nd4<i32, i32, i32, i32>>(kNd, "ScatterNd@fi*5"),
    kxn::op_entry<Nd4<I32, I32, U8, I32>>(kNdTcm, "ScatterNd.tcm@Fi*2.FB.Fi.fi"),
    kxn::op_entry<Nd4<i32, I32, u8, i32>>(kNd, "ScatterNd@fi.Fi.fB.fi*2"),    // reconstructed
    kxn::op_entry<Nd4<i32, I32, U8, i32>>(kNd, "ScatterNd@fi.Fi.FB.fi*2"),    // reconstructed
    kxn::op_entry<Nd4<i32, I32, u8, I32>>(kNd, "ScatterNd@fi.Fi.fB.Fi.fi"),   // reconstructed
    kxn::op_entry<Nd4<i32, I32, U8, I32>>(kNd, "ScatterNd@fi.Fi.FB.Fi.fi"),   // reconstructed
    kxn::op_entry<Nd4<I32, i32, u8, i32>>(kNd, "ScatterNd@Fi.fi.fB.fi*2"),    // reconstructed
    kxn::op_entry<Nd4<I32, i32, U8, i32>>(kNd, "ScatterNd@Fi.fi.FB.fi*2"),    // reconstructed
    kxn::op_entry<Nd4<I32, i32, u8, I32>>(kNd, "ScatterNd@Fi.fi.fB.Fi.fi"),   // reconstructed
    kxn::op_entry<Nd4<I32, i32, U8, I32>>(kNd, "ScatterNd@Fi.fi.FB.Fi.fi"),   // reconstructed
    kxn::op_entry<Nd4<I32, I32, I32, I32>>(kNdTcm, "ScatterNd.tcm@Fi*4.fi"),
    kxn::op_entry<Nd4<I32, I32, I32, I32>>(kNd, "ScatterNd@Fi*4.fi"),
    kxn::op_entry<Nd4<I32, i32, I32, I32>>(kNd, "ScatterNd@Fi.fi.Fi*2.fi"),        // reconstructed
    kxn::op_entry<Nd4<I32, i32, I32, I32>>(kNdTcm, "ScatterNd.tcm@Fi.fi.Fi*2.fi"),  // reconstructed
    // Rank 5.
    kxn::op_entry<Nd5<QuantUint8_5D_TCM, Int32_5D_TCM, QuantUint8_5D_TCM>>(kNd, "ScatterNd@F5B*2.F5i.F5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D_TCM, Int32_5D_TCM, QuantUint8_5D_TCM>>(kNdTcm, "ScatterNd.tcm@F5B*2.F5i.F5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D, Int32_5D_TCM, QuantUint8_5D_TCM>>(kNd, "ScatterNd@f5B*2.F5i.F5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D, Int32_5D, QuantUint8_5D>>(kNd, "ScatterNd@f5B*2.f5i.f5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D, Int32_5D, QuantUint8_5D_TCM>>(kNd, "ScatterNd@f5B*2.f5i.F5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D_TCM, Int32_5D, QuantUint8_5D>>(kNd, "ScatterNd@F5B*2.f5i.f5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D_TCM, Int32_5D, QuantUint8_5D>>(kNdTcm, "ScatterNd.tcm@F5B*2.f5i.f5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D_TCM, Int32_5D_TCM, QuantUint8_5D>>(kNdTcm, "ScatterNd.tcm@F5B*2.F5i.f5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D_TCM, Int32_5D, QuantUint8_5D_TCM>>(kNdTcm, "ScatterNd.tcm@F5B*2.f5i.F5B.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D, QuantUint8_5D, QuantUint8_5D>>(kNd, "ScatterNd@f5B*4.fi"),
    kxn::op_entry<Nd5<QuantUint8_5D_TCM, QuantUint8_5D_TCM, QuantUint8_5D_TCM>>(kNdTcm, "ScatterNd.tcm@F5B*4.fi"),
    kxn::op_entry<Nd5<QuantUint16_5D_TCM, Int32_5D, QuantUint16_5D>>(kNd, "ScatterNd@F5H*2.f5i.f5H.fi"),
    kxn::op_entry<Nd5<QuantUint16_5D, Int32_5D, QuantUint16_5D>>(kNd, "ScatterNd@f5H*2.f5i.f5H.fi"),
    kxn::op_entry<Nd5<QuantUint16_5D_TCM, Int32_5D, QuantUint16_5D>>(kNdTcm, "ScatterNd.tcm@F5H*2.f5i.f5H.fi"),
    kxn::op_entry<Nd5<QuantUint16_5D_TCM, Int32_5D_TCM, QuantUint16_5D_TCM>>(kNdTcm, "ScatterNd.tcm@F5H*2.F5i.F5H.fi"),
    kxn::op_entry<Nd5<PlainFloat16_5D_TCM, Int32_5D, PlainFloat16_5D>>(kNd, "ScatterNd@F5e*2.f5i.f5e.fi"),
    kxn::op_entry<Nd5<PlainFloat16_5D_TCM, Int32_5D_TCM, PlainFloat16_5D_TCM>>(kNdTcm, "ScatterNd.tcm@F5e*2.F5i.F5e.fi"),
    kxn::op_entry<Nd5<PlainFloat16_5D, Int32_5D, PlainFloat16_5D>>(kNd, "ScatterNd@f5e*2.f5i.f5e.fi"),
    kxn::op_entry<Nd5<PlainFloat16_5D_TCM, Int32_5D, PlainFloat16_5D>>(kNdTcm, "ScatterNd.tcm@F5e*2.f5i.f5e.fi"),
    kxn::op_entry<Nd5<PlainFloat16_5D_TCM, Int32_5D_TCM, PlainFloat16_5D>>(kNdTcm, "ScatterNd.tcm@F5e*2.F5i.f5e.fi"),
    kxn::op_entry<Nd5<Int32_5D, Int32_5D, Int32_5D>>(kNd, "ScatterNd@f5i*4.fi"),
    kxn::op_entry<Nd5<Int32_5D_TCM, Int32_5D_TCM, Int32_5D>>(kNdTcm, "ScatterNd.tcm@F5i*3.f5i.fi"),
    kxn::op_entry<Nd5<Int32_5D_TCM, Int32_5D_TCM, Int32_5D_TCM>>(kNdTcm, "ScatterNd.tcm@F5i*4.fi"),
    kxn::op_entry<Nd5<Int32_5D_TCM, QuantUint8_5D_TCM, Int32_5D_TCM>>(kNdTcm, "ScatterNd.tcm@F5i*2.F5B.F5i.fi"),
    // Element by element, replacing, adding and multiplying.
    kxn::op_entry<RefNd<kxn::ops::scatter_update<float>>>(kNd, "ScatterNd@t*4.fi"),
    kxn::op_entry<RefNd<kxn::ops::scatter_add_reduction<float>>>("v::ScatterNd_add", "ScatterNd_add@t*4.fi"),
    kxn::op_entry<RefNd<kxn::ops::scatter_mul_reduction<float>>>("v::ScatterNd_mul", "ScatterNd_mul@t*4.fi"),
    // Two-stage accumulation.
    kxn::op_entry<AccNd<i32, u8>>("v::ScatterNd_add.u8_to_u32", "ScatterNd_add.u8_to_u32@fi*2.fB.fi"),
    kxn::op_entry<AccNdTcm<I32, U8>>("v::ScatterNd_add.u8_to_u32", "ScatterNd_add.u8_to_u32@Fi*2.FB.fi"),
    kxn::op_entry<AccNd<i32, u16>>("v::ScatterNd_add.u16_to_u32", "ScatterNd_add.u16_to_u32@fi*2.fH.fi"),
    kxn::op_entry<AccNdTcm<I32, U16>>("v::ScatterNd_add.u16_to_u32", "ScatterNd_add.u16_to_u32@Fi*2.FH.fi"),
    kxn::op_entry<RedNd<u8, i32>>("v::ScatterNd_add.u32_to_u8", "ScatterNd_add.u32_to_u8@fB*2.fi"),
    kxn::op_entry<RedNd<U8, I32>>("v::ScatterNd_add.u32_to_u8", "ScatterNd_add.u32_to_u8@FB*2.Fi"),
    kxn::op_entry<RedNd<u16, i32>>("v::ScatterNd_add.u32_to_u16", "ScatterNd_add.u32_to_u16@fH*2.fi"),
    kxn::op_entry<RedNd<U16, I32>>("v::ScatterNd_add.u32_to_u16", "ScatterNd_add.u32_to_u16@FH*2.Fi"),
    // Code containers (keys rebuilt as all-main and all-TCM pairs).
    kxn::op_entry<WidthNd<u8, u16>>("v::ScatterNd.16to8", "ScatterNd.16to8@fB.fH"),
    kxn::op_entry<WidthNd<U8, U16>>("v::ScatterNd.16to8", "ScatterNd.16to8@FB.FH"),
    kxn::op_entry<WidthNd<u16, u8>>("v::ScatterNd.8to16", "ScatterNd.8to16@fH.fB"),
    kxn::op_entry<WidthNd<U16, U8>>("v::ScatterNd.8to16", "ScatterNd.8to16@FH.FB"),
};
// clang-format on
static_assert(std::size(kScatterNdOps) == 103,
              "88 typed copies (surviving, reconstructed and rank-5 keys), 3 generic, 8 accumulating, 4 width forms");

} // namespace

// Registers the whole table. Adding or removing an entry also means updating the count asserted
// above, or the build stops.
KXN_OP_FILE("gather/scatternd", kScatterNdOps)
