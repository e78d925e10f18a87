// fp16 grid sampling, bilinear and nearest, in single precision: the grid values become integer parts and
// fractions through the block of 32-lane constant vectors prepared with the graph (scales, lower bound,
// spans and their reciprocals), the corners blend with float weights and the result rounds to fp16; the
// nearest choice compares the fraction and its complement rounded to fp16, so a half takes the lower pixel.
// The short-depth TCM forms blend with weights rounded to fp16, as their gathers do; the crouton form reads
// image b of its input for output batch b through the input's layout (its padding offsets honoured).
//
// Grid values are run-time data: a NaN position samples as outside, and no position reaches an integer
// conversion beyond the input's extent by more than two. The input must hold the grid's batches.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include "grid_sample_operands.h"
#include "gridsample/gridsample.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "prep_spread.h"
#include "resize_axis.h"

namespace {

constexpr const char *kFile = "fp16_grid_sample";
constexpr int kDimStatus = 2;

template <typename T> using CT = ConcreteTensor<T>;
using kxn::grid_sample::I32;

constexpr int kLineBilinear = 671, kLineBilinearShort = 343, kLineNearest = 804, kLineNearestShort = 526,
              kLineCrouton = 903;

struct F16Block {
    float v[kxn::kGridF16Floats];
};

// The block's floats, read from wherever its words lie; false (logged) when it holds fewer than nine vectors.
bool block_of(const I32 &t, F16Block &b) {
    const std::int32_t *w = kxn::grid_sample::words_of(t, kxn::kGridF16Floats);
    if (w == nullptr) {
        NN_LOG_ERROR("%s:61::ERROR:fp16 grid-sample block holds %zu words, %u needed\n", kFile,
                     kxn::grid_sample::count_of(t), kxn::kGridF16Floats);
        return false;
    }
    std::memcpy(b.v, w, sizeof(b.v));
    return true;
}

enum class Kind { bilinear, bilinear_rounded, nearest };

// Source pixels: D channels of pixel (y, x) of image b.
struct FlatSource {
    const Float16 *p;
    unsigned H, W, D;
    const Float16 *at(unsigned b, std::int64_t y, std::int64_t x, Float16 * /*tmp*/) const {
        return p + ((std::size_t(b) * H + std::size_t(y)) * W + std::size_t(x)) * D;
    }
};
// A crouton pixel's channels are every second value of a block row's run of 64 in each depth block: taken a
// block at a time, or one by one through the layout where the depth is padded at the front.
struct CroutonSource {
    const CT<Tdefs::F16Crouton_TCM> *t;
    unsigned D;
    const Float16 *at(unsigned b, std::int64_t y, std::int64_t x, Float16 *tmp) const {
        const auto &sh = *t->shape_ptr;
        if (sh.pad_offsets[3] != 0) {
            long c[4] = {long(b), long(y), long(x), 0};
            for (unsigned d = 0; d < D; ++d) {
                c[3] = long(d);
                tmp[d] = *t->element_ptr(4, c);
            }
            return tmp;
        }
        const std::size_t hb = sh.padded_dims[1] / 8, wb = sh.padded_dims[2] / 4, db = sh.padded_dims[3] / 32;
        const std::size_t bp = std::size_t(b) + sh.pad_offsets[0], hp = std::size_t(y) + sh.pad_offsets[1],
                          wp = std::size_t(x) + sh.pad_offsets[2];
        const std::size_t first = ((bp * hb + hp / 8) * wb + wp / 4) * db;
        const std::size_t run = (hp % 8) * 128 + (wp / 2 % 2) * 64;
        auto *out = reinterpret_cast<std::uint16_t *>(tmp);
        for (unsigned d = 0; d < D; d += 32) {
            const auto *block = static_cast<const std::uint16_t *>(t->storage[first + d / 32]);
            gridsample_pick_u16(out + d, block + run, unsigned(wp % 2), std::min(32u, D - d));
        }
        return tmp;
    }
};

// The grid positions of every batch in storage order, kGridStep at a time; the steps (which write disjoint
// output positions) are shared out over the environment's vector workers when there are enough of them. The
// bilinear steps blend in one call, which packs the points of few channels side by side in lanes.
template <Kind K, typename Src>
int sample(int line, Float16 *out, const unsigned (&od)[4], const Src &src, const unsigned (&id)[4],
           const unsigned (&gd)[4], const Float16 *grid, bool ac, int padding, const I32 &block_t,
           kxn::OpGraph &graph) {
    if (od[0] != gd[0] || od[1] != gd[1] || od[2] != gd[2] || od[3] != id[3] || gd[3] != 2 ||
        (gd[0] != 0 && id[0] < gd[0])) {
        NN_LOG_ERROR("%s:%d::ERROR:Wrong output dims.\n", kFile, line);
        return kDimStatus;
    }
    const unsigned H = id[1], W = id[2], D = id[3];
    const std::size_t P = std::size_t(gd[1]) * gd[2];
    if (gd[0] == 0 || P == 0 || D == 0) return 0;
    F16Block blk;
    if (!block_of(block_t, blk)) return kDimStatus;
    using namespace kxn;
    const float shift = ac ? 0.0f : 0.5f;
    const gridsample_f32_axis ax{
        blk.v + kGridF16ScaleX, blk.v + kGridF16Lower, blk.v + kGridF16SpanX, blk.v + kGridF16RecipX, shift,
        std::int32_t(W)};
    const gridsample_f32_axis ay{
        blk.v + kGridF16ScaleY, blk.v + kGridF16Lower, blk.v + kGridF16SpanY, blk.v + kGridF16RecipY, shift,
        std::int32_t(H)};
    const std::vector<Float16> zeros(D, Float16(0.0f));
    const std::size_t per_batch = (P + kGridStep - 1) / kGridStep, units = per_batch * gd[0];
    if (units > UINT32_MAX) return kDimStatus;
    // The short-depth form blends with its weights rounded to fp16.
    const auto weight = [](float f) {
        return K == Kind::bilinear_rounded ? static_cast<float>(float_to_fp16_rne(f)) : f;
    };
    const auto steps = [&](std::uint32_t first, std::uint32_t end) {
        std::vector<Float16> tmp(4 * std::size_t(D));
        float fx[kGridStep], fy[kGridStep];
        std::int32_t ix[kGridStep], iy[kGridStep], nx[kGridStep], ny[kGridStep];
        for (std::uint32_t u = first; u < end; ++u) {
            const unsigned b = static_cast<unsigned>(u / per_batch);
            const std::size_t s = (u % per_batch) * kGridStep;
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(kGridStep, P - s));
            gridsample_coords_pairs_f16(ix, fx, iy, fy, grid + (std::size_t(b) * P + s) * 2, n, &ax, &ay, padding);
            const auto at = [&](std::int64_t y, std::int64_t x, unsigned k) {
                if (x < 0 || y < 0 || x >= std::int64_t(W) || y >= std::int64_t(H)) return zeros.data();
                return src.at(b, y, x, tmp.data() + std::size_t(k) * D);
            };
            Float16 *dst = out + (std::size_t(b) * P + s) * D;
            if constexpr (K == Kind::nearest) {
                gridsample_nearest_f16(nx, ix, fx, n);
                gridsample_nearest_f16(ny, iy, fy, n);
                if constexpr (std::is_same_v<Src, FlatSource>) {
                    const kxn::gridsample_image image{src.p + std::size_t(b) * H * W * D, zeros.data(), W, H, D};
                    gridsample_pixels_f16(dst, &image, nx, ny, n);
                } else {
                    for (unsigned k = 0; k < n; ++k)
                        std::memcpy(dst + std::size_t(k) * D, at(ny[k], nx[k], 0), D * sizeof(Float16));
                }
            } else {
                if constexpr (K == Kind::bilinear_rounded)
                    for (unsigned k = 0; k < n; ++k) {
                        fx[k] = weight(fx[k]);
                        fy[k] = weight(fy[k]);
                    }
                const kxn::gridsample_image image{src.p + std::size_t(b) * H * W * D, zeros.data(), W, H, D};
                gridsample_rows_f16(dst, &image, ix, iy, fx, fy, n);
            }
        }
    };
    // A step reads four corner rows per position (one, nearest) and writes one.
    const std::size_t step_bytes = std::size_t(kGridStep) * D * sizeof(Float16) * (K == Kind::nearest ? 2 : 5);
    kxn::ops::spread_units(&graph, 0, static_cast<std::uint32_t>(units), step_bytes, steps);
    return 0;
}

template <typename T> const Float16 *data_of(const T &t) {
    return static_cast<const Float16 *>(const_cast<T &>(t).raw_data());
}

// Bilinear; the short-depth TCM form rounds its weights to fp16 for depths up to 64 (deeper inputs take
// the general arithmetic and line).
template <typename T, bool ShortD>
int bilinear_hf(CT<T> &out, const CT<T> &in, const CT<T> &grid, const Tensor &align, const I32 & /*mode*/,
                const I32 &pad_t, const I32 & /*lanes*/, const I32 &block, kxn::OpGraph &graph) {
    unsigned id[4], gd[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(grid, gd);
    kxn::ops::resize_dims4(out, od);
    int padding = 0;
    if (!kxn::grid_sample::int_scalar(kFile, pad_t, padding)) return kDimStatus;
    const bool ac = kxn::grid_sample::flag_of(align);
    auto *o = static_cast<Float16 *>(out.raw_data());
    const FlatSource src{data_of(in), id[1], id[2], id[3]};
    if (ShortD && id[3] >= 1 && id[3] <= 64)
        return sample<Kind::bilinear_rounded>(kLineBilinearShort, o, od, src, id, gd, data_of(grid), ac, padding, block,
                                              graph);
    return sample<Kind::bilinear>(kLineBilinear, o, od, src, id, gd, data_of(grid), ac, padding, block, graph);
}

template <typename T, int Line>
int nearest_hf(CT<T> &out, const CT<T> &in, const CT<T> &grid, const Tensor &align, const I32 &pad_t,
               const I32 & /*lanes*/, const I32 &block, kxn::OpGraph &graph) {
    unsigned id[4], gd[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(grid, gd);
    kxn::ops::resize_dims4(out, od);
    int padding = 0;
    if (!kxn::grid_sample::int_scalar(kFile, pad_t, padding)) return kDimStatus;
    const FlatSource src{data_of(in), id[1], id[2], id[3]};
    return sample<Kind::nearest>(Line, static_cast<Float16 *>(out.raw_data()), od, src, id, gd, data_of(grid),
                                 kxn::grid_sample::flag_of(align), padding, block, graph);
}

int nearest_crouton_hf(CT<Tdefs::PlainFloat16_TCM> &out, const CT<Tdefs::F16Crouton_TCM> &in,
                       const CT<Tdefs::PlainFloat16_TCM> &grid, const Tensor &align, const I32 &pad_t,
                       const I32 & /*lanes*/, const I32 &block, kxn::OpGraph &graph) {
    unsigned id[4], gd[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(grid, gd);
    kxn::ops::resize_dims4(out, od);
    int padding = 0;
    if (!kxn::grid_sample::int_scalar(kFile, pad_t, padding)) return kDimStatus;
    const CroutonSource src{&in, id[3]};
    return sample<Kind::nearest>(kLineCrouton, static_cast<Float16 *>(out.raw_data()), od, src, id, gd, data_of(grid),
                                 kxn::grid_sample::flag_of(align), padding, block, graph);
}

using namespace Tdefs;
template <typename T, bool ShortD>
using BilinearOp = kxn::ops::GraphImplOp<&bilinear_hf<T, ShortD>, 4, CT<T>, CT<T>, CT<T>, Tensor, I32, I32, I32, I32>;
template <typename T, int Line>
using NearestOp = kxn::ops::GraphImplOp<&nearest_hf<T, Line>, 4, CT<T>, CT<T>, CT<T>, Tensor, I32, I32, I32>;
using CroutonOp = kxn::ops::GraphImplOp<&nearest_crouton_hf, 4, CT<PlainFloat16_TCM>, CT<F16Crouton_TCM>,
                                        CT<PlainFloat16_TCM>, Tensor, I32, I32, I32>;

constexpr kxn::OpImplDef kFp16GridSampleOps[] = {
    kxn::op_entry<BilinearOp<PlainFloat16, false>>("v::GridSample", "GridSample@fe*3.t.fi*4"),
    kxn::op_entry<BilinearOp<PlainFloat16_TCM, false>>("v::GridSample", "GridSample@Fe*3.t.fi*4"),
    kxn::op_entry<BilinearOp<PlainFloat16, false>>("v::GridSample.shortD", "GridSample.shortD@fe*3.t.fi*4"),
    kxn::op_entry<BilinearOp<PlainFloat16_TCM, true>>("v::GridSample.shortD", "GridSample.shortD@Fe*3.t.fi*4"),
    kxn::op_entry<NearestOp<PlainFloat16, kLineNearest>>("v::GridSample.nearest", "GridSample.nearest@fe*3.t.fi*3"),
    kxn::op_entry<NearestOp<PlainFloat16_TCM, kLineNearest>>("v::GridSample.nearest", "GridSample.nearest@Fe*3.t.fi*3"),
    kxn::op_entry<NearestOp<PlainFloat16, kLineNearest>>("v::GridSample.nearest.shortD",
                                                         "GridSample.nearest.shortD@fe*3.t.fi*3"),
    kxn::op_entry<NearestOp<PlainFloat16_TCM, kLineNearestShort>>("v::GridSample.nearest.shortD",
                                                                  "GridSample.nearest.shortD@Fe*3.t.fi*3"),
    kxn::op_entry<CroutonOp>("v::GridSample.nearest.hfcrt", "GridSample.nearest.hfcrt@Fe.Ce.Fe.t.fi*3"),
};
static_assert(std::size(kFp16GridSampleOps) == 9);

} // namespace

KXN_OP_FILE("resize/fp16_grid_sample", kFp16GridSampleOps)
