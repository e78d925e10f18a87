// The gather kernels' fast forms. The index scan is a branch-free count over blocks of 64 (the compiler
// makes it vector compares); slice copies have their size fixed at compile time where the kernel's name
// fixes it, so each slice is one or two vector moves, and other sizes go through the library copy.

#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "gather/gather.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gather/gather_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::gather {

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {

using u8 = unsigned char;

constexpr std::uint32_t kBlock = 64;
constexpr std::uintptr_t kVector = 128;

inline const u8 *slice_at(const u8 *slab, std::int32_t index, std::size_t k) {
    return slab + static_cast<std::size_t>(static_cast<std::uint32_t>(index)) * k;
}

// Every slab's slices, with a copy of K bytes fixed at compile time.
template <std::size_t K> void copy_fixed(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    const std::size_t n = p.num_indices;
    for (std::uint32_t o = 0; o < p.outer_count; ++o) {
        const u8 *slab = in + std::size_t{o} * p.outer_stride;
        u8 *dst = out + std::size_t{o} * n * K;
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(dst + i * K, slice_at(slab, idx[i], K), K);
    }
}

} // namespace

std::uint32_t gather_check_indices(const std::int32_t *idx, std::uint32_t n, std::uint32_t axis_dim) {
    std::uint32_t b = 0;
    for (; b + kBlock <= n; b += kBlock) {
        // One unsigned compare per lane: negative indices become large.
        unsigned bad = 0;
        for (std::uint32_t j = 0; j < kBlock; ++j)
            bad |= static_cast<std::uint32_t>(idx[b + j]) >= axis_dim ? 1u : 0u;
        if (bad != 0) break;
    }
    for (; b < n; ++b)
        if (static_cast<std::uint32_t>(idx[b]) >= axis_dim) return b;
    return n;
}

void gather_out_of_bounds(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    const std::size_t k = p.chunk_bytes, n = p.num_indices;
    const std::uint32_t d = p.axis_dim();
    for (std::uint32_t o = 0; o < p.outer_count; ++o) {
        const u8 *slab = in + std::size_t{o} * p.outer_stride;
        u8 *dst = out + std::size_t{o} * n * k;
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<std::uint32_t>(idx[i]) < d)
                std::memcpy(dst + i * k, slice_at(slab, idx[i], k), k);
            else
                std::memset(dst + i * k, 0, k);
        }
    }
}

void gather_copy_rows(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    const std::size_t k = p.chunk_bytes, n = p.num_indices;
    for (std::uint32_t o = 0; o < p.outer_count; ++o) {
        const u8 *slab = in + std::size_t{o} * p.outer_stride;
        u8 *dst = out + std::size_t{o} * n * k;
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(dst + i * k, slice_at(slab, idx[i], k), k);
    }
}

void gather_vector_copy(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    const std::size_t k = p.chunk_bytes;
    const bool aligned = k % kVector == 0 && p.outer_stride % kVector == 0 &&
                         reinterpret_cast<std::uintptr_t>(in) % kVector == 0 &&
                         reinterpret_cast<std::uintptr_t>(out) % kVector == 0;
    if (!aligned) {
        HWY_NAMESPACE::gather_copy_rows(in, out, idx, p);
        return;
    }
    // Whole aligned vectors: each is a fixed-size move the compiler keeps in registers.
    const std::size_t n = p.num_indices, vectors = k / kVector;
    for (std::uint32_t o = 0; o < p.outer_count; ++o) {
        const u8 *slab = in + std::size_t{o} * p.outer_stride;
        u8 *dst = out + std::size_t{o} * n * k;
        for (std::size_t i = 0; i < n; ++i) {
            const u8 *s = static_cast<const u8 *>(__builtin_assume_aligned(slice_at(slab, idx[i], k), kVector));
            u8 *t = static_cast<u8 *>(__builtin_assume_aligned(dst + i * k, kVector));
            for (std::size_t v = 0; v < vectors; ++v)
                std::memcpy(t + v * kVector, s + v * kVector, kVector);
        }
    }
}

void gather_vgather_chunk8(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    copy_fixed<8>(in, out, idx, p);
}
void gather_vgather_chunk16(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    copy_fixed<16>(in, out, idx, p);
}
void gather_vgather_chunk32(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    copy_fixed<32>(in, out, idx, p);
}

void gather_vgather_halves(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    copy_fixed<2>(in, out, idx, p);
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

// The element loops of the Highway bodies, built once.
namespace loops {

using u8 = unsigned char;

void gather_vgather_bytes(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    const std::size_t n = p.num_indices;
    for (std::uint32_t o = 0; o < p.outer_count; ++o) {
        const u8 *slab = in + std::size_t{o} * p.outer_stride;
        u8 *dst = out + std::size_t{o} * n;
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = slab[static_cast<std::uint32_t>(idx[i])];
    }
}

void gather_depth_lookup(u8 *out, std::size_t out_pitch, const u8 *in, std::size_t in_pitch, const std::uint16_t *table,
                         std::uint32_t n, std::uint32_t depth, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r) {
        const u8 *row = in + r * in_pitch;
        u8 *dst = out + r * out_pitch;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t t = table[i];
            dst[i] = t < depth ? row[t] : u8{0};
        }
    }
}

} // namespace loops

#endif // HWY_ONCE

} // namespace kxn::gather
