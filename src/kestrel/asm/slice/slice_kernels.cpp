// The strided-slice copy's fast form. Rows whose innermost stride is 1 are library copies, and a position
// whose rows are whole consecutive input rows is one copy of all of them. Other strides take two output
// rows per step, each row a loop whose stride is fixed at compile time for the common cases (reversal,
// repetition, every second element), so that the compiler turns them into vector permutes and stores;
// other strides step element by element. Offsets are computed once per row, in 64 bits.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "slice/slice.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "slice/slice_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::slice {

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {

using isize = std::ptrdiff_t;

// R rows of n bytes, row r from src + r x pitch elements. Rows of the common short lengths are copies of
// a size fixed at compile time, which the compiler makes vector moves instead of a library call per row.
template <std::size_t N, typename T> inline void copy_rows_fixed(T *o, const T *src, isize R, isize pitch) {
    for (isize r = 0; r < R; ++r)
        std::memcpy(reinterpret_cast<unsigned char *>(o) + r * static_cast<isize>(N), src + r * pitch, N);
}
template <typename T> inline void copy_rows(T *o, const T *src, isize R, std::size_t n, isize pitch) {
    switch (n) {
    case 32:
        return copy_rows_fixed<32>(o, src, R, pitch);
    case 64:
        return copy_rows_fixed<64>(o, src, R, pitch);
    case 128:
        return copy_rows_fixed<128>(o, src, R, pitch);
    case 256:
        return copy_rows_fixed<256>(o, src, R, pitch);
    default:
        for (isize r = 0; r < R; ++r)
            std::memcpy(reinterpret_cast<unsigned char *>(o) + r * static_cast<isize>(n), src + r * pitch, n);
    }
}

template <isize S, typename T> inline void row_fixed(T *__restrict o, const T *__restrict p, isize n) {
    for (isize e = 0; e < n; ++e)
        o[e] = p[e * S];
}

template <typename T> inline void row_strided(T *__restrict o, const T *__restrict p, isize n, isize s) {
    switch (s) {
    case -1:
        return row_fixed<-1>(o, p, n);
    case 0:
        for (isize e = 0; e < n; ++e)
            o[e] = p[0];
        return;
    case 2:
        return row_fixed<2>(o, p, n);
    case 3:
        return row_fixed<3>(o, p, n);
    default:
        for (isize e = 0; e < n; ++e)
            o[e] = p[e * s];
    }
}

template <typename T> int copy(T *out, const T *in, const slice5d &g) {
    for (int k = 0; k < 5; ++k)
        if (g.od[k] <= 0) return 0;
    const isize id1 = g.id[1], id2 = g.id[2], id3 = g.id[3], id4 = g.id[4];
    // Input pitches of each axis in elements, and the steps of one output index along it.
    const isize pitch3 = id4, pitch2 = id3 * pitch3, pitch1 = id2 * pitch2, pitch0 = id1 * pitch1;
    const isize step0 = g.s[0] * pitch0, step1 = g.s[1] * pitch1, step2 = g.s[2] * pitch2, step3 = g.s[3] * pitch3;
    const isize s4 = g.s[4];
    const isize R = g.od[3], L = g.od[4];
    const T *base = in + g.b[0] * pitch0 + g.b[1] * pitch1 + g.b[2] * pitch2 + g.b[3] * pitch3 + g.b[4];
    const bool merged = s4 == 1 && L == id4 && g.s[3] == 1;
    T *o = out;
    for (isize i0 = 0; i0 < g.od[0]; ++i0)
        for (isize i1 = 0; i1 < g.od[1]; ++i1)
            for (isize i2 = 0; i2 < g.od[2]; ++i2) {
                const T *pos = base + i0 * step0 + i1 * step1 + i2 * step2;
                if (merged) {
                    std::memcpy(o, pos, static_cast<std::size_t>(R * L) * sizeof(T));
                    o += R * L;
                } else if (s4 == 1) {
                    copy_rows(o, pos, R, static_cast<std::size_t>(L) * sizeof(T), step3);
                    o += R * L;
                } else if (R >= 2 && L >= 2) {
                    isize r = 0;
                    for (; r + 1 < R; r += 2, o += 2 * L) {
                        row_strided(o, pos + r * step3, L, s4);
                        row_strided(o + L, pos + (r + 1) * step3, L, s4);
                    }
                    if (r < R) {
                        row_strided(o, pos + r * step3, L, s4);
                        o += L;
                    }
                } else {
                    for (isize r = 0; r < R; ++r)
                        for (isize e = 0; e < L; ++e)
                            *o++ = pos[r * step3 + e * s4];
                }
            }
    return 0;
}

} // namespace

int stridedslice_copy_5d_u8(std::uint8_t *out, const std::uint8_t *in, const slice5d &g) {
    return copy(out, in, g);
}
int stridedslice_copy_5d_u16(std::uint16_t *out, const std::uint16_t *in, const slice5d &g) {
    return copy(out, in, g);
}
int stridedslice_copy_5d_u32(std::uint32_t *out, const std::uint32_t *in, const slice5d &g) {
    return copy(out, in, g);
}

void slice_batch_runs(std::uint8_t *out, const std::uint8_t *in, std::size_t runs, std::size_t run_bytes,
                      std::size_t pitch_bytes) {
    // Empty runs copy nothing, and an empty operand may come without storage, which memcpy may not be handed.
    if (runs == 0 || run_bytes == 0) return;
    if (pitch_bytes == run_bytes) {
        std::memcpy(out, in, runs * run_bytes);
        return;
    }
    for (std::size_t b = 0; b < runs; ++b)
        std::memcpy(out + b * run_bytes, in + b * pitch_bytes, run_bytes);
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::slice
