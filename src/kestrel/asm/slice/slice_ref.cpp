// Scalar references of the slice kernels. The strided-slice copy from its definition: every output
// element in row-major order, its input offset (((c0 id1 + c1) id2 + c2) id3 + c3) id4 + c4 with
// c_k = b_k + i_k s_k computed in 32-bit arithmetic, one element at a time; the batch runs byte by byte.

#include <cstdint>

#include "slice/slice.h"

namespace kxn::slice::ref {

namespace {

template <typename T> int copy(T *out, const T *in, const slice5d &g) {
    for (int k = 0; k < 5; ++k)
        if (g.od[k] <= 0) return 0;
    std::int64_t o = 0;
    for (std::int32_t i0 = 0; i0 < g.od[0]; ++i0)
        for (std::int32_t i1 = 0; i1 < g.od[1]; ++i1)
            for (std::int32_t i2 = 0; i2 < g.od[2]; ++i2)
                for (std::int32_t i3 = 0; i3 < g.od[3]; ++i3)
                    for (std::int32_t i4 = 0; i4 < g.od[4]; ++i4) {
                        const std::int32_t c0 = g.b[0] + i0 * g.s[0], c1 = g.b[1] + i1 * g.s[1],
                                           c2 = g.b[2] + i2 * g.s[2], c3 = g.b[3] + i3 * g.s[3],
                                           c4 = g.b[4] + i4 * g.s[4];
                        const std::int32_t at = (((c0 * g.id[1] + c1) * g.id[2] + c2) * g.id[3] + c3) * g.id[4] + c4;
                        out[o++] = in[at];
                    }
    return 0;
}

} // namespace

int stridedslice_copy_5d(std::uint8_t *out, const std::uint8_t *in, const slice5d &g) {
    return copy(out, in, g);
}
int stridedslice_copy_5d(std::uint16_t *out, const std::uint16_t *in, const slice5d &g) {
    return copy(out, in, g);
}
int stridedslice_copy_5d(std::uint32_t *out, const std::uint32_t *in, const slice5d &g) {
    return copy(out, in, g);
}

void slice_batch_runs(std::uint8_t *out, const std::uint8_t *in, std::size_t runs, std::size_t run_bytes,
                      std::size_t pitch_bytes) {
    for (std::size_t b = 0; b < runs; ++b)
        for (std::size_t i = 0; i < run_bytes; ++i)
            out[b * run_bytes + i] = in[b * pitch_bytes + i];
}

} // namespace kxn::slice::ref
