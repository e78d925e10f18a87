// Grid sampling: every output position reads one point of the input image, located by a grid of normalized
// coordinates (-1 and +1 the input's outer edges), bilinearly or at the nearest pixel, under zeros, border or
// reflection padding. The reference computes in single precision on real values through the tensors'
// element interfaces; the 8- and 16-bit forms never leave the codes: the grid codes become 16.16 coordinates
// through the parameter block prepared with the graph, the corners blend with 16-bit weights, and outside
// corners read the input's zero point, so the output carries the input's quantization.
//
// Grid values are run-time data: a NaN samples as outside, and a coordinate is compared with the input's
// extent before it becomes an integer. The input must hold the grid's batches; the short-depth forms gather
// into private vectors (the output and scratch are written only with results).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "element_access.h"
#include "grid_sample_operands.h"
#include "gridsample/gridsample.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"
#include "prep_spread.h"
#include "resize_axis.h"

namespace {

constexpr const char *kFile = "grid_sample";
constexpr int kDimStatus = 2;

template <typename T> using CT = ConcreteTensor<T>;
using I32 = kxn::grid_sample::I32;
using Dim4 = unsigned[4];

// The form's dimension error: the three dims lists (input, grid, output), status 2.
int wrong_dims(int line, const Dim4 &i, const Dim4 &g, const Dim4 &o) {
    NN_LOG_ERROR("%s:%d::ERROR:Wrong dimensions. Input size is [%zu, %zu, %zu, %zu], Grid size is [%zu, %zu, %zu, "
                 "%zu] and Output size is [%zu, %zu, %zu, %zu]\n",
                 kFile, line, std::size_t(i[0]), std::size_t(i[1]), std::size_t(i[2]), std::size_t(i[3]),
                 std::size_t(g[0]), std::size_t(g[1]), std::size_t(g[2]), std::size_t(g[3]), std::size_t(o[0]),
                 std::size_t(o[1]), std::size_t(o[2]), std::size_t(o[3]));
    return kDimStatus;
}

// Output, grid and input agree; the grid holds at least `pair` values per position (exactly, for the
// packed code forms) and the input at least the grid's batches, which every batch of the loop reads.
bool dims_agree(const Dim4 &i, const Dim4 &g, const Dim4 &o, unsigned pair, bool exact) {
    return o[0] == g[0] && o[1] == g[1] && o[2] == g[2] && o[3] == i[3] && (exact ? g[3] == pair : g[3] >= pair) &&
           (g[0] == 0 || i[0] >= g[0]);
}

using kxn::grid_sample::count_of;
using kxn::grid_sample::flag_of;
using kxn::grid_sample::words_of;

bool int_scalar(const I32 &t, int &v) {
    return kxn::grid_sample::int_scalar(kFile, t, v);
}

// --- the reference ---

float unnormalize(float g, unsigned size, bool align_corners) {
    if (align_corners) return ((g + 1.0f) * 0.5f) * static_cast<float>(size - 1);
    return std::fma(g + 1.0f, static_cast<float>(size), -1.0f) * 0.5f;
}

float reflect(float c, unsigned size, bool align_corners) {
    if (align_corners && size == 1) return 0.0f;
    const float low = align_corners ? 0.0f : -0.5f;
    const float span = align_corners ? static_cast<float>(size - 1) : static_cast<float>(size);
    const float a = std::fabs(c - low);
    const float extra = std::fmod(a, span);
    // The parity of a flip count that may exceed every integer type.
    const bool odd = std::fmod(std::floor(a / span), 2.0f) == 1.0f;
    return odd ? span - extra + low : extra + low;
}

float pad_coord(float c, unsigned size, bool align_corners, int padding) {
    if (padding == 2) c = reflect(c, size, align_corners);
    if (padding == 1 || padding == 2) c = std::min(static_cast<float>(size) - 1.0f, std::max(c, 0.0f));
    return c;
}

int gridsample_ref(Tensor &out, const Tensor &in, const Tensor &grid, const Tensor &align, const I32 &mode_t,
                   const I32 &pad_t) {
    unsigned id[4], gd[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(grid, gd);
    kxn::ops::resize_dims4(out, od);
    if (!dims_agree(id, gd, od, 2, false)) return wrong_dims(105, id, gd, od);
    const bool ac = flag_of(align);
    int mode = 0, padding = 0;
    if (!int_scalar(mode_t, mode) || !int_scalar(pad_t, padding)) return kDimStatus;
    if (mode != 0 && mode != 1) return 0;
    const unsigned W = id[2], H = id[1], D = id[3];
    kxn::ops::Coords c{};
    for (unsigned b = 0; b < gd[0]; ++b)
        for (unsigned h = 0; h < gd[1]; ++h)
            for (unsigned w = 0; w < gd[2]; ++w) {
                const float gx = kxn::ops::resize_read(grid, c, b, h, w, 0);
                const float gy = kxn::ops::resize_read(grid, c, b, h, w, 1);
                const float ux = unnormalize(gx, W, ac), uy = unnormalize(gy, H, ac);
                // A NaN survives no clamp reliably (min and max keep whichever operand they were given): it
                // samples as outside under every padding.
                const bool nan = std::isnan(ux) || std::isnan(uy);
                const float x = nan ? -4.0f : pad_coord(ux, W, ac, padding);
                const float y = nan ? -4.0f : pad_coord(uy, H, ac, padding);
                const float fw = static_cast<float>(W), fh = static_cast<float>(H);
                if (mode == 1) {
                    const float rx = std::nearbyint(x), ry = std::nearbyint(y);
                    const bool inside = rx >= 0.0f && rx <= fw - 1.0f && ry >= 0.0f && ry <= fh - 1.0f;
                    for (unsigned d = 0; d < D; ++d) {
                        const float v = inside ? kxn::ops::resize_read(in, c, b, long(ry), long(rx), d) : 0.0f;
                        kxn::ops::resize_write(out, c, b, h, w, d, v);
                    }
                    continue;
                }
                // Beyond one pixel outside (or NaN) no corner is inside; the floors below stay small.
                if (!(x > -2.0f && x < fw + 1.0f && y > -2.0f && y < fh + 1.0f)) {
                    for (unsigned d = 0; d < D; ++d)
                        kxn::ops::resize_write(out, c, b, h, w, d, 0.0f);
                    continue;
                }
                const long x0 = long(std::floor(x)), y0 = long(std::floor(y)), x1 = x0 + 1, y1 = y0 + 1;
                const float ax = static_cast<float>(x1) - x, bx = x - static_cast<float>(x0);
                const float ay = static_cast<float>(y1) - y, by = y - static_cast<float>(y0);
                const float w00 = ax * ay, w10 = bx * ay, w01 = ax * by, w11 = bx * by;
                const auto at = [&](long yy, long xx, unsigned d) {
                    if (xx < 0 || xx > long(W) - 1 || yy < 0 || yy > long(H) - 1) return 0.0f;
                    return kxn::ops::resize_read(in, c, b, yy, xx, d);
                };
                for (unsigned d = 0; d < D; ++d) {
                    float v = w10 * at(y0, x1, d);
                    v = std::fma(at(y0, x0, d), w00, v);
                    v = std::fma(at(y1, x0, d), w01, v);
                    v = std::fma(at(y1, x1, d), w11, v);
                    kxn::ops::resize_write(out, c, b, h, w, d, v);
                }
            }
    return 0;
}

// The volumetric reference: one batch's volume (Di, Hi, Wi, C) sampled at a (Do, Ho, Wo, 3) grid of
// (x, y, z), trilinearly or at the nearest voxel, by the same convention per axis.
int gridsample_5d_ref(Tensor &out, const Tensor &in, const Tensor &grid, const Tensor &align, const I32 &mode_t,
                      const I32 &pad_t) {
    unsigned id[4], gd[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(grid, gd);
    kxn::ops::resize_dims4(out, od);
    if (od[0] != gd[0] || od[1] != gd[1] || od[2] != gd[2] || od[3] != id[3] || gd[3] < 3) {
        NN_LOG_ERROR("%s:359::ERROR:wrong dims for 5D\n", kFile);
        return kDimStatus;
    }
    const bool ac = flag_of(align);
    int mode = 0, padding = 0;
    if (!int_scalar(mode_t, mode) || !int_scalar(pad_t, padding)) return kDimStatus;
    if (gd[1] == 0 || (mode != 0 && mode != 1)) return 0;
    const unsigned size[3] = {id[2], id[1], id[0]}, C = id[3];
    kxn::ops::Coords k{};
    const auto voxel = [&](long z, long y, long x, unsigned c) {
        if (x < 0 || y < 0 || z < 0 || x >= long(size[0]) || y >= long(size[1]) || z >= long(size[2])) return 0.0f;
        return kxn::ops::resize_read(in, k, z, y, x, c);
    };
    for (unsigned d = 0; d < gd[0]; ++d)
        for (unsigned h = 0; h < gd[1]; ++h)
            for (unsigned w = 0; w < gd[2]; ++w) {
                float p[3];
                bool outside = false;
                for (unsigned a = 0; a < 3; ++a) {
                    const float u = unnormalize(kxn::ops::resize_read(grid, k, d, h, w, a), size[a], ac);
                    const float fs = static_cast<float>(size[a]);
                    p[a] = std::isnan(u) ? -4.0f : pad_coord(u, size[a], ac, padding);
                    outside = outside || !(p[a] > -2.0f && p[a] < fs + 1.0f);
                }
                if (mode == 1) {
                    const float rx = std::nearbyint(p[0]), ry = std::nearbyint(p[1]), rz = std::nearbyint(p[2]);
                    for (unsigned c = 0; c < C; ++c)
                        kxn::ops::resize_write(out, k, d, h, w, c,
                                               outside ? 0.0f : voxel(long(rz), long(ry), long(rx), c));
                    continue;
                }
                if (outside) {
                    for (unsigned c = 0; c < C; ++c)
                        kxn::ops::resize_write(out, k, d, h, w, c, 0.0f);
                    continue;
                }
                const long x0 = long(std::floor(p[0])), y0 = long(std::floor(p[1])), z0 = long(std::floor(p[2]));
                const float fx = p[0] - float(x0), fy = p[1] - float(y0), fz = p[2] - float(z0);
                const float gx = 1.0f - fx, gy = 1.0f - fy, gz = 1.0f - fz;
                const float w000 = (gz * gy) * gx, w001 = fx * (gz * gy), w010 = (gz * fy) * gx, w011 = (gz * fy) * fx,
                            w100 = (fz * gy) * gx, w101 = fx * (fz * gy), w110 = (fz * fy) * gx, w111 = (fz * fy) * fx;
                for (unsigned c = 0; c < C; ++c) {
                    float v = w001 * voxel(z0, y0, x0 + 1, c);
                    v = std::fma(voxel(z0, y0, x0, c), w000, v);
                    v = std::fma(voxel(z0, y0 + 1, x0, c), w010, v);
                    v = std::fma(voxel(z0, y0 + 1, x0 + 1, c), w011, v);
                    v = std::fma(voxel(z0 + 1, y0, x0, c), w100, v);
                    v = std::fma(voxel(z0 + 1, y0, x0 + 1, c), w101, v);
                    v = std::fma(voxel(z0 + 1, y0 + 1, x0, c), w110, v);
                    v = std::fma(voxel(z0 + 1, y0 + 1, x0 + 1, c), w111, v);
                    kxn::ops::resize_write(out, k, d, h, w, c, v);
                }
            }
    return 0;
}

// The QUInt8 form computes what the generic one does on QUInt8 tensors.
int gridsample_5d_ref_u8(CT<Tdefs::QuantUint8> &out, const CT<Tdefs::QuantUint8> &in, const CT<Tdefs::QuantUint8> &grid,
                         const Tensor &align, const I32 &mode, const I32 &pad) {
    return gridsample_5d_ref(out, in, grid, align, mode, pad);
}

// --- the fixed-point forms ---

template <typename E> struct Flat {
    E *p = nullptr;
    unsigned d[4] = {0, 0, 0, 0};
};

template <typename E, typename T> Flat<E> flat_of(const T &t) {
    Flat<E> f;
    kxn::ops::resize_dims4(t, f.d);
    f.p = static_cast<E *>(const_cast<T &>(t).raw_data());
    return f;
}

// The integer parts and fractions of one step of grid positions.
struct Step {
    std::int32_t ix[kxn::kGridStep], iy[kxn::kGridStep];
    std::uint16_t fx[kxn::kGridStep], fy[kxn::kGridStep];
};

struct Block {
    kxn::gridsample_axis x, y;
};

// Both axes of n positions from their (x, y) code pairs.
template <typename E> void coords_pairs(Step &st, const E *codes, unsigned n, const Block &b, int padding) {
    if constexpr (sizeof(E) == 2)
        gridsample_coords_pairs_u16(st.ix, st.fx, st.iy, st.fy, codes, n, &b.x, &b.y, padding);
    else
        gridsample_coords_pairs_u8(st.ix, st.fx, st.iy, st.fy, codes, n, &b.x, &b.y, padding);
}

// The block's words of an input of W x H, or false (logged) when it holds fewer than the block's 17.
bool block_of(const I32 &t, unsigned W, unsigned H, Block &b) {
    const std::int32_t *w = words_of(t, kxn::kGridBlockWords);
    if (w == nullptr) {
        NN_LOG_ERROR("%s:61::ERROR:grid-sample parameter block holds %zu words, %u needed\n", kFile, count_of(t),
                     kxn::kGridBlockWords);
        return false;
    }
    using namespace kxn;
    b.x = {w[kGridXMul], w[kGridXAdd], w[kGridXOrigin], w[kGridReflLow], w[kGridXSpan], w[kGridXHigh], std::int32_t(W)};
    b.y = {w[kGridYMul], w[kGridYAdd], w[kGridYOrigin], w[kGridReflLow], w[kGridYSpan], w[kGridYHigh], std::int32_t(H)};
    return true;
}

enum class Sampling { bilinear, nearest };

// One of the fixed-point forms over flat tensors of codes E: the dimension check with the form's line, then
// the grid positions of every batch in storage order, kGridStep at a time; the steps (which write disjoint
// output positions) are shared out over the environment's vector workers when there are enough of them.
// Positions of a step packed side by side into lanes of kPackLanes: lane l of a group of g positions carries
// channel l mod D of position l / D, its four corners' channels copied in from the position's corner rows, and
// one blend takes the group.
constexpr unsigned kPackLanes = 64, kRowVectorDepth = 16;

template <typename E>
void blend_packed(E *dst, const Step &st, unsigned n, unsigned D, unsigned G, const kxn::gridsample_image &image) {
    E c[4][kPackLanes];
    std::uint16_t lx[kPackLanes], ly[kPackLanes];
    const E *corners[4] = {c[0], c[1], c[2], c[3]};
    const auto *base = static_cast<const E *>(image.pixels), *outside = static_cast<const E *>(image.outside);
    const std::int64_t W = image.width, H = image.height;
    for (unsigned k0 = 0; k0 < n; k0 += G) {
        const unsigned m = std::min(G, n - k0);
        for (unsigned k = 0; k < m; ++k) {
            const std::int64_t x = st.ix[k0 + k], y = st.iy[k0 + k];
            for (unsigned j = 0; j < 4; ++j) {
                const std::int64_t cx = x + (j & 1), cy = y + (j >> 1);
                const E *row = cx >= 0 && cx < W && cy >= 0 && cy < H ? base + (cy * W + cx) * D : outside;
                std::copy(row, row + D, c[j] + k * D);
            }
            std::fill(lx + k * D, lx + (k + 1) * D, st.fx[k0 + k]);
            std::fill(ly + k * D, ly + (k + 1) * D, st.fy[k0 + k]);
        }
        if constexpr (sizeof(E) == 2)
            gridsample_lanes_u16(dst + std::size_t(k0) * D, corners, lx, ly, m * D);
        else
            gridsample_lanes_u8(dst + std::size_t(k0) * D, corners, lx, ly, m * D);
    }
}

template <Sampling S, typename E>
int sample_codes(int line, Flat<E> out, Flat<const E> in, Flat<const E> grid, int in_offset, int padding,
                 const I32 &block_t, kxn::OpGraph *graph, unsigned pack = 0) {
    if (!dims_agree(in.d, grid.d, out.d, 2, true)) return wrong_dims(line, in.d, grid.d, out.d);
    const unsigned Hi = in.d[1], Wi = in.d[2], D = in.d[3];
    const std::size_t P = std::size_t(grid.d[1]) * grid.d[2];
    if (grid.d[0] == 0 || D == 0 || P == 0) return 0;
    Block blk;
    if (!block_of(block_t, Wi, Hi, blk)) return kDimStatus;
    const E zp = static_cast<E>(static_cast<unsigned>(in_offset) & (sizeof(E) == 1 ? 0xFFu : 0xFFFFu));
    const std::vector<E> zeros(D, zp);
    const std::size_t row = std::size_t(Wi) * D;
    const std::size_t per_batch = (P + kxn::kGridStep - 1) / kxn::kGridStep;
    const std::size_t units = per_batch * grid.d[0];
    // Packed bilinear steps: at most `pack` positions (and kPackLanes lanes) per group. From 16 channels on the
    // row kernel's whole vectors are quicker than copying corners into lanes.
    const unsigned G = S == Sampling::bilinear && pack != 0 && D < kRowVectorDepth ? std::min(pack, kPackLanes / D) : 0;
    const auto steps = [&](std::uint32_t first, std::uint32_t end) {
        Step st;
        for (std::uint32_t u = first; u < end; ++u) {
            const std::size_t b = u / per_batch, s = (u % per_batch) * kxn::kGridStep;
            const E *src = in.p + b * Hi * row;
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(kxn::kGridStep, P - s));
            coords_pairs(st, grid.p + (b * P + s) * 2, n, blk, padding);
            E *dst = out.p + (b * P + s) * D;
            const kxn::gridsample_image image{src, zeros.data(), Wi, Hi, D};
            if constexpr (S == Sampling::nearest) {
                if constexpr (sizeof(E) == 2)
                    gridsample_take_u16(dst, &image, st.ix, st.iy, st.fx, st.fy, n);
                else
                    gridsample_take_u8(dst, &image, st.ix, st.iy, st.fx, st.fy, n);
            } else {
                if (G != 0)
                    blend_packed(dst, st, n, D, G, image);
                else if constexpr (sizeof(E) == 2)
                    gridsample_rows_u16(dst, &image, st.ix, st.iy, st.fx, st.fy, n);
                else
                    gridsample_rows_u8(dst, &image, st.ix, st.iy, st.fx, st.fy, n);
            }
        }
    };
    if (units > UINT32_MAX) return kDimStatus;
    // A step reads four corner rows per position (one, nearest) and writes one.
    const std::size_t step_bytes = std::size_t(kxn::kGridStep) * D * sizeof(E) * (S == Sampling::nearest ? 2 : 5);
    kxn::ops::spread_units(graph, 0, static_cast<std::uint32_t>(units), step_bytes, steps);
    return 0;
}

template <typename T> using Elem = typename CT<T>::element_type;

// Dimension lines of the forms.
constexpr int kLineGeneral = 1580, kLineShortTcm = 944, kLineScratchTcm = 751, kLineD32 = 1166, kLineNearest = 1737,
              kLinePacked = 1852, kLineGather = 1402;

// Bilinear, the input of class In, output and grid of class Out (one element type). Line picks the form's
// message; the depth contracts of the short-depth and up-to-32 forms fall back to the general line, whose
// arithmetic they share.
template <typename In, typename Out, int Line>
int bilinear(CT<Out> &out, const CT<In> &in, const CT<Out> &grid, const Tensor & /*align*/, const I32 & /*mode*/,
             const I32 &pad_t, const I32 & /*lanes*/, const I32 &block, kxn::OpGraph &graph) {
    static_assert(sizeof(Elem<In>) == sizeof(Elem<Out>));
    using E = Elem<In>;
    int padding = 0;
    if (!int_scalar(pad_t, padding)) return kDimStatus;
    const unsigned D = in.rank() < 4 ? 1u : in.dim(3);
    int line = Line;
    if ((Line == kLineShortTcm || Line == kLineScratchTcm) && (D < 1 || D > 64)) line = kLineGeneral;
    if (Line == kLineD32 && D > 32) line = kLineGeneral;
    // The TCM short-depth forms fill 64 lanes with as many positions as fit. The up-to-32 forms pair two
    // positions to fill the processor's wide vectors; the host's vectors are narrower, so the row kernel takes
    // them: positions of fewer channels than a vector side by side in its lanes, the others in whole vectors
    // (a pair copied into lanes measured five times slower at 32 channels). The graph's lane table holds the
    // processor's permutation controls for this spreading, which the host does by the lane's position and
    // channel instead; it is not read.
    const bool tcm_short = CT<In>::memclass == MemoryClass::TCM && line != kLineGeneral && Line != kLineD32;
    const unsigned pack = tcm_short ? kPackLanes : 0u;
    return sample_codes<Sampling::bilinear, E>(line, flat_of<E>(out), flat_of<const E>(in), flat_of<const E>(grid),
                                               in.interface_offset(), padding, block, &graph, pack);
}

// Nearest; the short-depth form's three paths differ only in their dimension lines.
template <typename T, bool ShortD>
int nearest(CT<T> &out, const CT<T> &in, const CT<T> &grid, const Tensor & /*align*/, const I32 &pad_t,
            const I32 & /*lanes*/, const I32 &block, kxn::OpGraph &graph) {
    using E = Elem<T>;
    int padding = 0;
    if (!int_scalar(pad_t, padding)) return kDimStatus;
    int line = kLineNearest;
    if (ShortD) {
        const std::size_t hw = std::size_t(out.rank() < 2 ? 1u : out.dim(1)) * (out.rank() < 3 ? 1u : out.dim(2));
        const unsigned od = out.rank() < 4 ? 1u : out.dim(3), D = in.rank() < 4 ? 1u : in.dim(3);
        if (od == 8 && hw % (sizeof(E) == 2 ? 64u : 128u) == 0)
            line = kLinePacked;
        else if (CT<T>::memclass == MemoryClass::TCM && D >= 1 && D <= 64)
            line = kLineGather;
    }
    return sample_codes<Sampling::nearest, E>(line, flat_of<E>(out), flat_of<const E>(in), flat_of<const E>(grid),
                                              in.interface_offset(), padding, block, &graph);
}

// The scratch forms: a second output, a TCM scratch of at least four gather vectors, that the host does
// not need; its size is checked all the same, since the graph promised it.
template <typename T, int Line> class ScratchOp final : public kxn::TypicalOpIoBase<2, 7> {
public:
    explicit ScratchOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<2, 7>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        return graph == nullptr ? -1 : run(*graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    int run(kxn::OpGraph &graph) const {
        auto *out = kxn::tensor_cast<CT<T>>(outputs[0].get());
        const auto *scratch = kxn::tensor_cast<CT<T>>(outputs[1].get());
        const auto *in = kxn::tensor_cast<const CT<T>>(inputs[0]);
        const auto *grid = kxn::tensor_cast<const CT<T>>(inputs[1]);
        const Tensor *align = inputs[2];
        const I32 *i32[4];
        for (unsigned k = 0; k < 4; ++k)
            i32[k] = kxn::tensor_cast<const I32>(inputs[3 + k]);
        if (out == nullptr || scratch == nullptr || in == nullptr || grid == nullptr || align == nullptr ||
            i32[0] == nullptr || i32[1] == nullptr || i32[2] == nullptr || i32[3] == nullptr)
            return kxn::ops::kUnsupported;
        if (Line == kLineScratchTcm && scratch->total_storage_bytes() < 512) {
            NN_LOG_ERROR("%s:752::ERROR:scratch of %u bytes, 512 needed\n", kFile, scratch->total_storage_bytes());
            return kDimStatus;
        }
        return bilinear<T, T, Line>(*out, *in, *grid, *align, *i32[0], *i32[1], *i32[2], *i32[3], graph);
    }
};

// Nearest from a crouton input into 32 channels per position: the input's first batch and first 32
// channels, addressed through its layout (its padding offsets honoured), channels from its depth up written
// as 0. The graph's limits are checked: the output is (Bg, Hg, Wg, 32) over a (Bg, Hg, Wg, 2) grid and the
// input holds at most 32 channels. The u8-from-u16-grid form always samples as under zeros padding.
constexpr unsigned kCroutonDepth = 32;

template <typename OutT, typename InT, typename GridT, bool FixedZeros>
int nearest_crouton(CT<OutT> &out, const CT<InT> &in, const CT<GridT> &grid, const Tensor & /*align*/,
                    const I32 & /*mode*/, const I32 &pad_t, const I32 & /*lanes*/, const I32 &block) {
    using E = Elem<OutT>;
    using G = Elem<GridT>;
    unsigned id[4], gd[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(grid, gd);
    kxn::ops::resize_dims4(out, od);
    if (od[0] != gd[0] || od[1] != gd[1] || od[2] != gd[2] || od[3] != kCroutonDepth || gd[3] != 2 ||
        id[3] > kCroutonDepth || (od[0] != 0 && id[0] == 0)) {
        NN_LOG_ERROR("%s:62::ERROR:crouton nearest sample needs a (B, H, W, 32) output over a (B, H, W, 2) grid and "
                     "at most 32 input channels: input [%u, %u, %u, %u], grid [%u, %u, %u, %u], output [%u, %u, %u, "
                     "%u]\n",
                     kFile, id[0], id[1], id[2], id[3], gd[0], gd[1], gd[2], gd[3], od[0], od[1], od[2], od[3]);
        return kDimStatus;
    }
    int padding = 0;
    if (!FixedZeros && !int_scalar(pad_t, padding)) return kDimStatus;
    const std::size_t P = std::size_t(gd[1]) * gd[2];
    if (od[0] == 0 || P == 0) return 0;
    Block blk;
    if (!block_of(block, id[2], id[1], blk)) return kDimStatus;
    const E zp = static_cast<E>(static_cast<unsigned>(in.interface_offset()) & (sizeof(E) == 1 ? 0xFFu : 0xFFFFu));
    const auto *g = static_cast<const G *>(const_cast<CT<GridT> &>(grid).raw_data());
    E *o = static_cast<E *>(out.raw_data());
    const unsigned D = id[3];
    // A pixel's channels lie in one block row of the first depth block unless the depth is padded at the
    // front: then they are taken one by one through the layout.
    const auto &sh = *in.shape_ptr;
    const bool rows_of_blocks = sh.pad_offsets[3] == 0;
    constexpr unsigned bw = sizeof(E) == 1 ? 8 : 4;
    const std::size_t hb = sh.padded_dims[1] / 8, wb = sh.padded_dims[2] / bw, db = sh.padded_dims[3] / 32;
    const std::vector<E> zeros(2 * kCroutonDepth, zp);
    Step st;
    std::int32_t nx[kxn::kGridStep], ny[kxn::kGridStep];
    const unsigned char *rows[kxn::kGridStep];
    for (unsigned b = 0; b < od[0]; ++b)
        for (std::size_t s = 0; s < P; s += kxn::kGridStep) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(kxn::kGridStep, P - s));
            coords_pairs(st, g + (std::size_t(b) * P + s) * 2, n, blk, padding);
            gridsample_nearest_round(nx, st.ix, st.fx, n);
            gridsample_nearest_round(ny, st.iy, st.fy, n);
            E *first = o + (std::size_t(b) * P + s) * kCroutonDepth;
            for (unsigned k = 0; k < n; ++k) {
                E *dst = first + std::size_t(k) * kCroutonDepth;
                const bool inside =
                    nx[k] >= 0 && nx[k] < std::int32_t(id[2]) && ny[k] >= 0 && ny[k] < std::int32_t(id[1]);
                if (!rows_of_blocks) {
                    long c[4] = {0, ny[k], nx[k], 0};
                    for (unsigned d = 0; d < kCroutonDepth; ++d) {
                        c[3] = long(d);
                        dst[d] = d >= D ? E(0) : inside ? *in.element_ptr(4, c) : zp;
                    }
                    continue;
                }
                const std::size_t hp = std::size_t(ny[k]) + sh.pad_offsets[1],
                                  wp = std::size_t(nx[k]) + sh.pad_offsets[2];
                const auto *block =
                    inside ? static_cast<const E *>(
                                 in.storage[((std::size_t(sh.pad_offsets[0]) * hb + hp / 8) * wb + wp / bw) * db])
                           : nullptr;
                if constexpr (sizeof(E) == 1) {
                    rows[k] = inside ? reinterpret_cast<const unsigned char *>(block + (hp % 8) * 256 + (wp % 8) * 32)
                                     : reinterpret_cast<const unsigned char *>(zeros.data());
                } else {
                    // Two neighbouring columns interleave channel by channel in a run of 64 values.
                    const E *run = inside ? block + (hp % 8) * 128 + (wp / 2 % 2) * 64 : zeros.data();
                    gridsample_pick_u16(dst, run, inside ? unsigned(wp % 2) : 0u, D);
                    std::fill(dst + D, dst + kCroutonDepth, E(0));
                }
            }
            if constexpr (sizeof(E) == 1)
                if (rows_of_blocks) gridsample_copy_rows(first, kCroutonDepth, rows, n, D);
        }
    return 0;
}

// Nearest by a table of flat source indexes (row x Wi + column in its batch, any value outside [0, Hi Wi)
// sampling outside): the batches both tensors hold, each output position taking its pixel's D channels or
// the zero point. Equal depths and a table over every output position are checked.
template <typename TableT>
int nearest_static(CT<Tdefs::QuantUint8_TCM> &out, const CT<Tdefs::QuantUint8_TCM> &in, const CT<TableT> &table) {
    unsigned id[4], td[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(table, td);
    kxn::ops::resize_dims4(out, od);
    if (od[3] != id[3] || td[0] < od[0] || td[1] != od[1] || td[2] != od[2] || td[3] != 1) {
        NN_LOG_ERROR("%s:63::ERROR:index table [%u, %u, %u, %u] does not cover output [%u, %u, %u, %u] of input [%u, "
                     "%u, %u, %u]\n",
                     kFile, td[0], td[1], td[2], td[3], od[0], od[1], od[2], od[3], id[0], id[1], id[2], id[3]);
        return kDimStatus;
    }
    const unsigned D = id[3];
    const std::size_t P = std::size_t(od[1]) * od[2], pixels = std::size_t(id[1]) * id[2];
    const auto *idx = static_cast<const std::int32_t *>(const_cast<CT<TableT> &>(table).raw_data());
    const auto *src = static_cast<const std::uint8_t *>(const_cast<CT<Tdefs::QuantUint8_TCM> &>(in).raw_data());
    auto *dst = static_cast<std::uint8_t *>(out.raw_data());
    const auto zp = static_cast<std::uint8_t>(in.interface_offset());
    const std::vector<std::uint8_t> zeros(D, zp);
    const unsigned char *rows[kxn::kGridStep];
    for (unsigned b = 0; b < std::min(id[0], od[0]); ++b)
        for (std::size_t p = 0; p < P; p += kxn::kGridStep) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(kxn::kGridStep, P - p));
            const std::int32_t *at = idx + std::size_t(b) * P + p;
            const std::uint8_t *image = src + std::size_t(b) * pixels * D;
            for (unsigned k = 0; k < n; ++k) {
                const std::int64_t i = at[k];
                rows[k] = i >= 0 && std::size_t(i) < pixels ? image + std::size_t(i) * D : zeros.data();
            }
            gridsample_copy_rows(dst + (std::size_t(b) * P + p) * D, D, rows, n, D);
        }
    return 0;
}

// The 16-bit volumetric forms: the grid's (x, y, z) codes through the 18-word block, eight corners blended
// in three passes. Output, grid and input agree in the grid's positions and the channel count, the grid holds
// three codes per position. The single-channel form is the same arithmetic; other channel counts take the
// general form's line.
constexpr int kLineVolume = 2025, kLineVolumeD1 = 2184;
// The largest channel count whose positions the volumetric forms pack into lanes: from 8 channels on, a
// position's own vectors are quicker than the lane fetches (measured at 8: 1.7 ms packed, 0.8 ms not).
constexpr unsigned kVolumePackDepth = 7;

template <typename T, int Line>
int volume_u16(CT<T> &out, const CT<T> &in, const CT<T> &grid, const Tensor & /*align*/, const I32 & /*mode*/,
               const I32 &pad_t, const I32 & /*unused*/, const I32 &block_t, kxn::OpGraph &graph) {
    unsigned id[4], gd[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(grid, gd);
    kxn::ops::resize_dims4(out, od);
    const int line = Line == kLineVolumeD1 && id[3] != 1 ? kLineVolume : Line;
    if (od[0] != gd[0] || od[1] != gd[1] || od[2] != gd[2] || od[3] != id[3] || gd[3] != 3) {
        NN_LOG_ERROR("%s:%d::ERROR:Wrong dimensions wrong!\n", kFile, line);
        return kDimStatus;
    }
    int padding = 0;
    if (!int_scalar(pad_t, padding)) return kDimStatus;
    const std::size_t P = std::size_t(gd[0]) * gd[1] * gd[2];
    const unsigned C = id[3];
    if (P == 0 || C == 0) return 0;
    const std::int32_t *w = words_of(block_t, kxn::kGridBlock3Words);
    if (w == nullptr) {
        NN_LOG_ERROR("%s:61::ERROR:grid-sample parameter block holds %zu words, %u needed\n", kFile, count_of(block_t),
                     kxn::kGridBlock3Words);
        return kDimStatus;
    }
    using namespace kxn;
    const gridsample_axis ax[3] = {{w[kGridXMul], w[kGridXAdd], w[kGridXOrigin], w[kGridReflLow], w[kGridXSpan],
                                    w[kGridXHigh], std::int32_t(id[2])},
                                   {w[kGridYMul], w[kGridYAdd], w[kGridYOrigin], w[kGridReflLow], w[kGridYSpan],
                                    w[kGridYHigh], std::int32_t(id[1])},
                                   {w[kGridZMul], w[kGridZAdd], w[kGridZOrigin], w[kGridReflLow], w[kGridZSpan],
                                    w[kGridZHigh], std::int32_t(id[0])}};
    const auto *src = static_cast<const std::uint16_t *>(const_cast<CT<T> &>(in).raw_data());
    const auto *g = static_cast<const std::uint16_t *>(const_cast<CT<T> &>(grid).raw_data());
    auto *dst = static_cast<std::uint16_t *>(out.raw_data());
    const std::vector<std::uint16_t> zeros(C, static_cast<std::uint16_t>(in.interface_offset()));
    const std::size_t units = (P + kGridStep - 1) / kGridStep;
    if (units > UINT32_MAX) return kDimStatus;
    // The steps write disjoint output positions: they are shared out over the environment's vector workers.
    // Few channels leave most of a vector idle: positions are then packed side by side, G to a group.
    const unsigned G = C <= kVolumePackDepth ? kPackLanes / C : 0;
    const auto steps = [&](std::uint32_t first, std::uint32_t end) {
        std::int32_t i[3][kGridStep];
        std::uint16_t f[3][kGridStep];
        std::uint16_t lane[8][kPackLanes], lf[3][kPackLanes];
        const std::uint16_t *lanes[8];
        for (unsigned j = 0; j < 8; ++j)
            lanes[j] = lane[j];
        for (std::size_t s = std::size_t(first) * kGridStep; s < std::min(P, std::size_t(end) * kGridStep);
             s += kGridStep) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(kGridStep, P - s));
            for (unsigned a = 0; a < 3; ++a)
                gridsample_coords_u16(i[a], f[a], g + s * 3 + a, n, 3, &ax[a], padding);
            const auto corners = [&](unsigned k, const std::uint16_t **p) {
                for (unsigned corner = 0; corner < 8; ++corner) {
                    const std::int64_t x = std::int64_t(i[0][k]) + (corner & 1),
                                       y = std::int64_t(i[1][k]) + (corner >> 1 & 1),
                                       z = std::int64_t(i[2][k]) + (corner >> 2);
                    const bool inside = x >= 0 && y >= 0 && z >= 0 && x < std::int64_t(id[2]) &&
                                        y < std::int64_t(id[1]) && z < std::int64_t(id[0]);
                    p[corner] = inside ? src + ((std::size_t(z) * id[1] + std::size_t(y)) * id[2] + std::size_t(x)) * C
                                       : zeros.data();
                }
            };
            if (G != 0) {
                // Positions side by side in the lanes: lane l of a group carries channel l mod C of its
                // position l / C.
                for (unsigned k0 = 0; k0 < n; k0 += G) {
                    const unsigned m = std::min(G, n - k0);
                    for (unsigned k = 0; k < m; ++k) {
                        const std::uint16_t *p[8];
                        corners(k0 + k, p);
                        for (unsigned ch = 0; ch < C; ++ch) {
                            const unsigned l = k * C + ch;
                            for (unsigned j = 0; j < 8; ++j)
                                lane[j][l] = p[j][ch];
                            lf[0][l] = f[0][k0 + k];
                            lf[1][l] = f[1][k0 + k];
                            lf[2][l] = f[2][k0 + k];
                        }
                    }
                    gridsample_lanes3_u16(dst + (s + k0) * C, lanes, lf[0], lf[1], lf[2], m * C);
                }
                continue;
            }
            for (unsigned k = 0; k < n; ++k) {
                const std::uint16_t *p[8];
                corners(k, p);
                gridsample_blend3_u16(dst + (s + k) * C, p, C, f[0][k], f[1][k], f[2][k]);
            }
        }
    };
    // A step reads eight corner rows per position and writes one.
    kxn::ops::spread_units(&graph, 0, static_cast<std::uint32_t>(units), std::size_t(kGridStep) * C * 2 * 9, steps);
    return 0;
}

using namespace Tdefs;
using RefOp = kxn::ops::ImplOp<&gridsample_ref, Tensor, Tensor, Tensor, Tensor, I32, I32>;
template <typename In, typename Out, int Line>
using BilinearOp =
    kxn::ops::GraphImplOp<&bilinear<In, Out, Line>, 4, CT<Out>, CT<In>, CT<Out>, Tensor, I32, I32, I32, I32>;
template <typename T, int Line> using Bil = BilinearOp<T, T, Line>;
template <typename T, bool ShortD>
using NearestOp = kxn::ops::GraphImplOp<&nearest<T, ShortD>, 4, CT<T>, CT<T>, CT<T>, Tensor, I32, I32, I32>;

template <typename OutT, typename InT, typename GridT, bool FixedZeros>
using CroutonOp = kxn::ops::ImplOp<&nearest_crouton<OutT, InT, GridT, FixedZeros>, CT<OutT>, CT<InT>, CT<GridT>, Tensor,
                                   I32, I32, I32, I32>;
template <typename TableT>
using StaticOp =
    kxn::ops::ImplOp<&nearest_static<TableT>, CT<Tdefs::QuantUint8_TCM>, CT<Tdefs::QuantUint8_TCM>, CT<TableT>>;

using Ref5dOp = kxn::ops::ImplOp<&gridsample_5d_ref, Tensor, Tensor, Tensor, Tensor, I32, I32>;
using Ref5dU8Op =
    kxn::ops::ImplOp<&gridsample_5d_ref_u8, CT<QuantUint8>, CT<QuantUint8>, CT<QuantUint8>, Tensor, I32, I32>;
template <typename T, int Line>
using VolumeOp = kxn::ops::GraphImplOp<&volume_u16<T, Line>, 4, CT<T>, CT<T>, CT<T>, Tensor, I32, I32, I32, I32>;

constexpr const char *kGS = "v::GridSample", *kShort = "v::GridSample.shortD",
                     *kScratch = "v::GridSample_Scratch.shortD", *kD16to32 = "v::GridSample.d16to32",
                     *kD32 = "v::GridSample.d32", *kNear = "v::GridSample.nearest",
                     *kNearShort = "v::GridSample.nearest.shortD", *kNearCrouton = "v::GridSample.nearest.crouton",
                     *kCroutonU8U16 = "v::GridSample.crouton.u8.u16", *kStatic = "v::GridSample.nearest.static.opt",
                     *kVol = "v::GridSample5D.reduced", *kVolU16 = "v::GridSample5D.reduced.u16",
                     *kVolTcm = "v::GridSample5D.reduced.u16.tcm", *kVolD1 = "v::GridSample5D.reduced.d1";

constexpr kxn::OpImplDef kGridSampleOps[] = {
    kxn::op_entry<RefOp>(kGS, "GridSample@t*4.fi*2"),
    kxn::op_entry<Bil<QuantUint16, kLineGeneral>>(kGS, "GridSample@fH*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint16_TCM, kLineGeneral>>(kGS, "GridSample@FH*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8, kLineGeneral>>(kGS, "GridSample@fB*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8_TCM, kLineGeneral>>(kGS, "GridSample@FB*3.t.fi*4"),
    kxn::op_entry<BilinearOp<QuantUint16, QuantUint16_TCM, kLineGeneral>>(kGS, "GridSample@FH.fH.FH.t.fi*4"),
    kxn::op_entry<Bil<QuantUint16, kLineGeneral>>(kShort, "GridSample.shortD@fH*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8, kLineGeneral>>(kShort, "GridSample.shortD@fB*3.t.fi*4"),
    kxn::op_entry<ScratchOp<QuantUint16, kLineGeneral>>(kScratch, "GridSample_Scratch.shortD@fH*4.t.fi*4"),
    kxn::op_entry<ScratchOp<QuantUint8, kLineGeneral>>(kScratch, "GridSample_Scratch.shortD@fB*4.t.fi*4"),
    kxn::op_entry<Bil<QuantUint16_TCM, kLineShortTcm>>(kShort, "GridSample.shortD@FH*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8_TCM, kLineShortTcm>>(kShort, "GridSample.shortD@FB*3.t.fi*4"),
    kxn::op_entry<ScratchOp<QuantUint16_TCM, kLineScratchTcm>>(kScratch, "GridSample_Scratch.shortD@FH*4.t.fi*4"),
    kxn::op_entry<ScratchOp<QuantUint8_TCM, kLineScratchTcm>>(kScratch, "GridSample_Scratch.shortD@FB*4.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8, kLineD32>>(kD16to32, "GridSample.d16to32@fB*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8_TCM, kLineD32>>(kD16to32, "GridSample.d16to32@FB*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint16, kLineD32>>(kD16to32, "GridSample.d16to32@fH*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint16_TCM, kLineD32>>(kD16to32, "GridSample.d16to32@FH*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8, kLineD32>>(kD32, "GridSample.d32@fB*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint8_TCM, kLineD32>>(kD32, "GridSample.d32@FB*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint16, kLineD32>>(kD32, "GridSample.d32@fH*3.t.fi*4"),
    kxn::op_entry<Bil<QuantUint16_TCM, kLineD32>>(kD32, "GridSample.d32@FH*3.t.fi*4"),
    kxn::op_entry<NearestOp<QuantUint16, false>>(kNear, "GridSample.nearest@fH*3.t.fi*3"),
    kxn::op_entry<NearestOp<QuantUint16_TCM, false>>(kNear, "GridSample.nearest@FH*3.t.fi*3"),
    kxn::op_entry<NearestOp<QuantUint8, false>>(kNear, "GridSample.nearest@fB*3.t.fi*3"),
    kxn::op_entry<NearestOp<QuantUint8_TCM, false>>(kNear, "GridSample.nearest@FB*3.t.fi*3"),
    kxn::op_entry<NearestOp<QuantUint16, true>>(kNearShort, "GridSample.nearest.shortD@fH*3.t.fi*3"),
    kxn::op_entry<NearestOp<QuantUint16_TCM, true>>(kNearShort, "GridSample.nearest.shortD@FH*3.t.fi*3"),
    kxn::op_entry<NearestOp<QuantUint8, true>>(kNearShort, "GridSample.nearest.shortD@fB*3.t.fi*3"),
    kxn::op_entry<NearestOp<QuantUint8_TCM, true>>(kNearShort, "GridSample.nearest.shortD@FB*3.t.fi*3"),
    kxn::op_entry<CroutonOp<QuantUint8_TCM, QUint8Crouton_TCM, QuantUint8_TCM, false>>(
        kNearCrouton, "GridSample.nearest.crouton@FB.CB.FB.t.fi*4"),
    kxn::op_entry<CroutonOp<QuantUint16_TCM, QUint16Crouton_TCM, QuantUint16_TCM, false>>(
        kNearCrouton, "GridSample.nearest.crouton@FH.CH.FH.t.fi*4"),
    kxn::op_entry<CroutonOp<QuantUint8_TCM, QUint8Crouton_TCM, QuantUint16_TCM, true>>(
        kCroutonU8U16, "GridSample.crouton.u8.u16@FB.CB.FH.t.fi*4"),
    kxn::op_entry<StaticOp<Int32>>(kStatic, "GridSample.nearest.static.opt@FB*2.fi"),
    kxn::op_entry<StaticOp<Int32_TCM>>(kStatic, "GridSample.nearest.static.opt@FB*2.Fi"),
    kxn::op_entry<Ref5dOp>(kVol, "GridSample5D.reduced@t*4.fi*2"),
    kxn::op_entry<Ref5dU8Op>(kVol, "GridSample5D.reduced@fB*3.t.fi*2"),
    kxn::op_entry<VolumeOp<QuantUint16, kLineVolume>>(kVolU16, "GridSample5D.reduced.u16@fH*3.t.fi*4"),
    kxn::op_entry<VolumeOp<QuantUint16_TCM, kLineVolume>>(kVolTcm, "GridSample5D.reduced.u16.tcm@FH*3.t.fi*4"),
    kxn::op_entry<VolumeOp<QuantUint16_TCM, kLineVolumeD1>>(kVolD1, "GridSample5D.reduced.d1@FH*3.t.fi*4"),
};
static_assert(std::size(kGridSampleOps) == 40);

} // namespace

KXN_OP_FILE("resize/grid_sample", kGridSampleOps)
