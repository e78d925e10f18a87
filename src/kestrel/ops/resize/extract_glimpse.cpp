// Glimpse extraction: a window of gh x gw pixels cut from every image of a batch at that image's offsets,
// the part outside the image filled with noise drawn from the image's own statistics (uniform or gaussian,
// the generator restarted from one state for every batch that needs a fill) or with zeros. The flat form
// serves float and 8- and 16-bit quantized images; the fp16 crouton form places the window by the same
// rule and differs in its statistics, its generators' rounding, its strip order and its zero fill.
//
// The output must be (B, gh, gw, D) and the offsets must hold a (y, x) pair for every image: otherwise 255
// and nothing written, since the operator has no failure status of its own. Offsets are run-time data: a
// NaN puts the window wholly outside, and no coordinate reaches an integer conversion out of range. A noise
// type above 3 fills with zeros, as the crouton form does for every type but 0 and 1.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "element_access.h"
#include "grid_sample_operands.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/os_services.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "prep_spread.h"
#include "resize_axis.h"
#include "twin_op.h"

namespace {

constexpr const char *kFile = "extract_glimpse";
constexpr const char *kFileHf = "fp16_extractglimpse";
constexpr int kRefused = 255;

template <typename T> using CT = ConcreteTensor<T>;
using kxn::grid_sample::I32;

// A scalar operand truncated toward zero; NaN reads as 0 and values beyond the int range saturate.
int trunc_scalar(const Tensor &t) {
    const float v = kxn::ops::scalar_at_origin(t);
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

std::int64_t trunc_coord(float v, std::int64_t outside) {
    if (std::isnan(v)) return outside;
    return static_cast<std::int64_t>(std::clamp(v, -1e15f, 1e15f));
}

struct Window {
    std::int64_t y0, x0, ye, xe;
    bool inside, overlap;
};

// The window of image n: (y, x) from the offsets, unnormalized and centred as asked, truncated.
Window place(float y, float x, unsigned H, unsigned W, int gh, int gw, bool centered, bool normalized) {
    const float h2 = static_cast<float>(H) * 0.5f, w2 = static_cast<float>(W) * 0.5f;
    const float gh2 = static_cast<float>(gh) * 0.5f, gw2 = static_cast<float>(gw) * 0.5f;
    if (normalized && centered) {
        y = (h2 + (y * static_cast<float>(H)) * 0.5f) - gh2;
        x = (w2 + (x * static_cast<float>(W)) * 0.5f) - gw2;
    } else if (normalized) {
        y = y * static_cast<float>(H);
        x = x * static_cast<float>(W);
    } else if (centered) {
        y = y + h2;
        x = x + w2;
    }
    Window w;
    w.y0 = trunc_coord(y, -std::int64_t(gh) - 1);
    w.x0 = trunc_coord(x, -std::int64_t(gw) - 1);
    w.ye = w.y0 + gh;
    w.xe = w.x0 + gw;
    w.inside = w.y0 >= 0 && w.ye <= std::int64_t(H) && w.x0 >= 0 && w.xe <= std::int64_t(W);
    w.overlap = w.y0 < std::int64_t(H) && w.ye > 0 && w.x0 < std::int64_t(W) && w.xe > 0;
    return w;
}

// A (y, x) pair for each of B images in the offsets' flat values, L apart (L the offsets' last dim).
template <typename F> bool offsets_fit(const char *file, const Tensor &offs, unsigned B, std::size_t &L) {
    unsigned d[4];
    kxn::ops::resize_dims4(offs, d);
    L = d[3];
    const std::size_t n = kxn::grid_sample::count_of(offs);
    const std::size_t need = B == 0 ? 0 : (std::size_t(B) - 1) * L + 2;
    if (n < need || std::size_t(offs.total_storage_bytes()) < n * sizeof(F)) {
        NN_LOG_ERROR("%s:232::ERROR:offsets hold %zu values, %zu needed for %u images\n", file, n, need, B);
        return false;
    }
    return true;
}

bool output_fits(const char *file, const Tensor &out, unsigned B, int gh, int gw, unsigned D) {
    unsigned od[4];
    kxn::ops::resize_dims4(out, od);
    if (gh < 0 || gw < 0 || od[0] != B || od[1] != unsigned(gh) || od[2] != unsigned(gw) || od[3] != D) {
        NN_LOG_ERROR("%s:231::ERROR:glimpse output [%u, %u, %u, %u] is not [%u, %d, %d, %u]\n", file, od[0], od[1],
                     od[2], od[3], B, gh, gw, D);
        return false;
    }
    return true;
}

bool size_of(const char *file, const I32 &size, int &gh, int &gw) {
    const std::int32_t *w = kxn::grid_sample::words_of(size, 2);
    if (w == nullptr) {
        NN_LOG_ERROR("%s:233::ERROR:the glimpse size holds fewer than 2 values\n", file);
        return false;
    }
    gh = w[0];
    gw = w[1];
    return true;
}

constexpr std::uint16_t kSeed[3] = {0x330e, 0, 0};

void reset(std::uint16_t (&state)[3]) {
    std::memcpy(state, kSeed, sizeof(state));
}

// The image's statistics, for the record's generators.
struct Noise {
    int type = 0;
    float range = 0, minimum = 0, mean = 0, sd = 0;
    std::uint16_t state[3] = {0x330e, 0, 0};
};

float gaussian_draw(Noise &z) {
    std::int64_t s = 0;
    for (int k = 0; k < 12; ++k)
        s += os_nrand48(z.state);
    const float u = std::fma(static_cast<float>(s), 0x1p-31f, -6.0f);
    return std::fma(u, z.sd, z.mean);
}

// Mean and standard deviation of n real values in order: the sum one addition at a time, the squared
// deviations by fused multiply-adds.
template <typename Get> void moments(std::size_t n, Get &&get, Noise &z) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += get(i);
    const float count = static_cast<float>(static_cast<unsigned>(n));
    z.mean = sum / count;
    float acc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = get(i) - z.mean;
        acc = std::fma(d, d, acc);
    }
    z.sd = std::sqrt(acc / count);
}

// Calls one(n) for every image n < B, the images shared out over the environment's vector workers when
// their bytes make it worth it (the graph null: all on the calling thread).
template <typename F> void spread_images(kxn::OpGraph *graph, unsigned B, std::size_t per_image, F &&one) {
    kxn::ops::spread_units(graph, 0, B, per_image, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t n = first; n < end; ++n)
            one(n);
    });
}
template <typename F> void spread_images(kxn::OpGraph &graph, unsigned B, std::size_t per_image, F &&one) {
    spread_images(&graph, B, per_image, std::forward<F>(one));
}

// An image's bytes for the split: its window written and read, and the image once more when a fill reads its
// statistics (counted for every image, as the split is made before the windows are placed).
constexpr std::size_t image_share_bytes(std::size_t image, std::size_t glimpse, std::size_t element) {
    return (2 * glimpse + image) * element;
}

// --- flat float and quantized ---

template <typename T> struct FlatCodes {
    using E = typename CT<T>::element_type;
    static float real(const CT<T> &t, E v) {
        if constexpr (CT<T>::quantized)
            return static_cast<float>(int(v) - t.interface_offset()) * t.interface_scale();
        else
            return v;
    }
    static E code(const CT<T> &t, float v) {
        if constexpr (CT<T>::quantized) {
            constexpr float top = sizeof(E) == 1 ? 255.0f : 65535.0f;
            const float q = std::nearbyint(std::fma(v, t.interface_scale_recip(), float(t.interface_offset())));
            return static_cast<E>(std::isnan(q) ? 0.0f : std::clamp(q, 0.0f, top));
        } else {
            return v;
        }
    }
};

template <typename T>
int extract_glimpse(CT<T> &out, const CT<T> &in, const I32 &size, const CT<Tdefs::PlainFloat> &offs,
                    const Tensor &centered_t, const Tensor &normalized_t, const Tensor &noise_t, kxn::OpGraph &graph) {
    using C = FlatCodes<T>;
    using E = typename C::E;
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    const unsigned B = id[0], H = id[1], W = id[2], D = id[3];
    int gh = 0, gw = 0;
    if (!size_of(kFile, size, gh, gw)) return kRefused;
    const bool centered = trunc_scalar(centered_t) != 0, normalized = trunc_scalar(normalized_t) != 0;
    int type = trunc_scalar(noise_t);
    NN_LOG(11, "%s:227:ExtractGlimpseFull_impl ... indims=%zdx%zdx%zdx%zd\n", kFile, std::ptrdiff_t(B),
           std::ptrdiff_t(H), std::ptrdiff_t(W), std::ptrdiff_t(D));
    NN_LOG(11, "%s:228: ... glimpse=%dx%d\n", kFile, gh, gw);
    NN_LOG(11, "%s:229: ... offsets: centered=%d normalized=%d\n", kFile, int(centered), int(normalized));
    NN_LOG(11, "%s:230: ... noise_type=%d\n", kFile, type);
    std::size_t L = 0;
    if (!output_fits(kFile, out, B, gh, gw, D) || !offsets_fit<float>(kFile, offs, B, L)) return kRefused;
    if (type < 0 || type > 3) type = 2;
    const auto *src = static_cast<const E *>(const_cast<CT<T> &>(in).raw_data());
    const auto *off = static_cast<const float *>(const_cast<CT<Tdefs::PlainFloat> &>(offs).raw_data());
    auto *dst = static_cast<E *>(out.raw_data());
    const std::size_t image = std::size_t(H) * W * D, glimpse = std::size_t(gh) * std::size_t(gw) * D;
    // Each image's window, its statistics and its noise are its own: the images are shared out over the
    // environment's vector workers.
    const auto one = [&](unsigned n) {
        Noise z;
        z.type = type;
        const Window w = place(off[n * L], off[n * L + 1], H, W, gh, gw, centered, normalized);
        E *o = dst + n * glimpse;
        const E *img = src + n * image;
        if (!w.inside) {
            if (type == 2) {
                std::memset(o, 0, glimpse * sizeof(E));
            } else {
                reset(z.state);
                if (type == 0) {
                    std::int64_t mx = 0, mn = 255;
                    for (std::size_t i = 0; i < image; ++i) {
                        const float v = C::real(in, img[i]);
                        const std::int64_t t = std::isnan(v) ? 0 : std::int64_t(std::clamp(v, -2.1e9f, 2.1e9f));
                        mx = std::max(mx, t);
                        mn = std::min(mn, t);
                    }
                    z.range = static_cast<float>(mx - mn);
                    z.minimum = static_cast<float>(mn);
                } else if (type == 1) {
                    moments(
                        image, [&](std::size_t i) { return C::real(in, img[i]); }, z);
                }
            }
            const auto draw = [&]() {
                if (type == 0) return std::fma(static_cast<float>(os_nrand48(z.state)) * 0x1p-31f, z.range, z.minimum);
                if (type == 1) return gaussian_draw(z);
                return 0.0f;
            };
            const auto fill = [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
                for (std::int64_t r = std::max<std::int64_t>(r0, 0); r < std::min<std::int64_t>(r1, gh); ++r)
                    for (std::int64_t c = std::max<std::int64_t>(c0, 0); c < std::min<std::int64_t>(c1, gw); ++c)
                        for (unsigned k = 0; k < D; ++k)
                            o[(std::size_t(r) * unsigned(gw) + std::size_t(c)) * D + k] = C::code(out, draw());
            };
            if (type != 2) {
                if (!w.overlap) {
                    fill(0, gh, 0, gw);
                    return;
                }
                if (w.xe > std::int64_t(W)) fill(0, gh, std::int64_t(W) - w.x0, gw);
                if (w.x0 < 0) fill(0, gh, 0, -w.x0);
                if (w.ye > std::int64_t(H)) fill(std::int64_t(H) - w.y0, gh, 0, gw);
                if (w.y0 < 0) fill(0, -w.y0, 0, gw);
            } else if (!w.overlap) {
                return;
            }
        }
        const std::int64_t ys = std::max<std::int64_t>(w.y0, 0), yt = std::min<std::int64_t>(w.ye, H);
        const std::int64_t xs = std::max<std::int64_t>(w.x0, 0), xt = std::min<std::int64_t>(w.xe, W);
        for (std::int64_t y = ys; y < yt; ++y)
            std::memcpy(o + (std::size_t(y - w.y0) * unsigned(gw) + std::size_t(xs - w.x0)) * D,
                        img + (std::size_t(y) * W + std::size_t(xs)) * D, std::size_t(xt - xs) * D * sizeof(E));
    };
    spread_images(graph, B, image_share_bytes(image, glimpse, sizeof(E)), one);
    return 0;
}

// --- fp16 crouton ---

template <typename T, typename Off>
int extract_glimpse_hf(CT<T> &out, const CT<T> &in, const CT<Off> &offs, const I32 &size, const Tensor &centered_t,
                       const Tensor &normalized_t, const Tensor &noise_t, kxn::OpGraph *graph) {
    using F = typename CT<Off>::element_type;
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    const unsigned B = id[0], H = id[1], W = id[2], D = id[3];
    int gh = 0, gw = 0;
    if (!size_of(kFileHf, size, gh, gw)) return kRefused;
    const int centered = trunc_scalar(centered_t), normalized = trunc_scalar(normalized_t);
    const int type = trunc_scalar(noise_t);
    NN_LOG(11, "%s:87:fp16_extract_glimpse with input[%dx%dx%dx%d]\n", kFileHf, int(B), int(H), int(W), int(D));
    NN_LOG(11, "%s:88:fp16_extract_glimpse using glimpse=[%dx%d]\n", kFileHf, gh, gw);
    NN_LOG(11, "%s:90:fp16_extract_glimpse using centered x normalized x noise_type =%dx%dx%d\n", kFileHf, centered,
           normalized, type);
    std::size_t L = 0;
    if (!output_fits(kFileHf, out, B, gh, gw, D) || !offsets_fit<F>(kFileHf, offs, B, L)) return kRefused;
    const auto *off = static_cast<const F *>(const_cast<CT<Off> &>(offs).raw_data());
    const auto at_in = [&](unsigned n, std::int64_t y, std::int64_t x, unsigned k) {
        const long c[4] = {long(n), long(y), long(x), long(k)};
        return *in.element_ptr(4, c);
    };
    const auto out_at = [&](unsigned n, std::int64_t y, std::int64_t x, unsigned k) -> Float16 & {
        const long c[4] = {long(n), long(y), long(x), long(k)};
        return *out.element_ptr(4, c);
    };
    // As in the flat form, every image on its own, shared out over the workers.
    const auto one = [&](unsigned n) {
        Noise z;
        const Window w = place(static_cast<float>(off[n * L]), static_cast<float>(off[n * L + 1]), H, W, gh, gw,
                               centered != 0, normalized != 0);
        if (!w.inside) {
            reset(z.state);
            const std::size_t count = std::size_t(H) * W * D;
            const auto value = [&](std::size_t i) {
                return static_cast<float>(at_in(n, std::int64_t(i / D / W), std::int64_t(i / D % W), unsigned(i % D)));
            };
            if (type == 0) {
                float mn = 65504.0f, mx = -65504.0f;
                for (std::size_t i = 0; i < count; ++i) {
                    mn = std::min(mn, value(i));
                    mx = std::max(mx, value(i));
                }
                z.range = mx - mn;
                z.minimum = mn;
            } else if (type == 1) {
                moments(count, value, z);
            } else {
                // Every block of the output's image n, its padding included.
                const auto &sh = *out.shape_ptr;
                const std::size_t per_image =
                    std::size_t(sh.padded_dims[1] / 8) * (sh.padded_dims[2] / 4) * (sh.padded_dims[3] / 32);
                const std::size_t first = (std::size_t(n) + sh.pad_offsets[0]) * per_image;
                for (std::size_t j = 0; j < per_image; ++j)
                    std::memset(out.storage[first + j], 0, kxn::tileExt_priv::kTileBytes);
            }
            const auto fill = [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
                if (type != 0 && type != 1) return;
                for (std::int64_t r = std::max<std::int64_t>(r0, 0); r < std::min<std::int64_t>(r1, gh); ++r)
                    for (std::int64_t q = std::max<std::int64_t>(c0, 0); q < std::min<std::int64_t>(c1, gw); ++q)
                        for (unsigned k = 0; k < D; ++k) {
                            const float v = type == 0 ? std::fma(static_cast<float>(os_nrand48(z.state)) * z.range,
                                                                 0x1p-31f, z.minimum)
                                                      : gaussian_draw(z);
                            out_at(n, r, q, k) = float_to_fp16_rne(v);
                        }
            };
            if (!w.overlap) {
                fill(0, gh, 0, gw);
                return;
            }
            if (w.ye > std::int64_t(H)) fill(std::int64_t(H) - w.y0, gh, 0, gw);
            if (w.y0 < 0) fill(0, -w.y0, 0, gw);
            if (w.xe > std::int64_t(W)) fill(0, gh, std::int64_t(W) - w.x0, gw);
            if (w.x0 < 0) fill(0, gh, 0, -w.x0);
        }
        const std::int64_t ys = std::max<std::int64_t>(w.y0, 0), yt = std::min<std::int64_t>(w.ye, H);
        const std::int64_t xs = std::max<std::int64_t>(w.x0, 0), xt = std::min<std::int64_t>(w.xe, W);
        // Tiles of up to 8 rows, 4 columns and a depth block, read from the image straight into the output's
        // block where the output tile lies in one, else into a buffer that the output then takes; the columns
        // past the last whole 4 one value at a time.
        using namespace kxn::tileExt_priv;
        const int oy = int(ys - w.y0), ox = int(xs - w.x0);
        const std::int64_t cw = xt - xs, whole = cw / 4 * 4;
        const kxn::TileDepthWalk dw = kxn::tile_depth_walk(out, in, D);
        alignas(128) unsigned char buf[kTileBytes];
        for (std::int64_t r = 0; r < yt - ys; r += 8) {
            const unsigned rows = unsigned(std::min<std::int64_t>(yt - ys - r, 8));
            for (std::int64_t c = 0; c < whole; c += 4)
                for (long d = dw.first; d < dw.end; d += 32) {
                    void *p = out.read_tile(rows | TILE_PROBE, buf, n, oy + int(r), ox + int(c), int(d));
                    void *q = in.read_tile(rows | (p != buf ? TILE_FORCE_COPY : 0u), p, n, int(ys + r), int(xs + c),
                                           int(d + dw.shift));
                    if (q != p || p == buf) out.write_tile(rows, q, n, oy + int(r), ox + int(c), int(d));
                }
        }
        for (std::int64_t y = ys; y < yt; ++y)
            for (std::int64_t x = xs + whole; x < xt; ++x)
                for (unsigned k = 0; k < D; ++k)
                    out_at(n, y - w.y0, x - w.x0, k) = at_in(n, y, x, k);
    };
    const std::size_t image = std::size_t(H) * W * D, glimpse = std::size_t(gh) * std::size_t(gw) * D;
    spread_images(graph, B, image_share_bytes(image, glimpse, sizeof(Float16)), one);
    return 0;
}

using namespace Tdefs;
template <typename T>
using GlimpseOp =
    kxn::ops::GraphImplOp<&extract_glimpse<T>, 4, CT<T>, CT<T>, I32, CT<PlainFloat>, Tensor, Tensor, Tensor>;
// The TCM signatures are served by the main-memory crouton class, which takes either memory class.
template <typename Off> struct Hf {
    template <typename T> struct Impl {
        static int run(T &out, const T &in, const CT<Off> &offs, const I32 &size, const Tensor &centered,
                       const Tensor &normalized, const Tensor &noise, kxn::OpGraph *graph) {
            return extract_glimpse_hf<typename T::Tdef, Off>(out, in, offs, size, centered, normalized, noise, graph);
        }
    };
};
template <typename Off>
using GlimpseHfOp = kxn::ops::TwinImplOp<Hf<Off>::template Impl, CT<F16Crouton>, CT<F16Crouton_TCM>, CT<Off>, I32,
                                         Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kGlimpseOps[] = {
    kxn::op_entry<GlimpseOp<PlainFloat>>("v::ExtractGlimpse", "ExtractGlimpse@ff*2.fi.ff.t*3"),
    kxn::op_entry<GlimpseOp<QuantUint8>>("v::ExtractGlimpse", "ExtractGlimpse@fB*2.fi.ff.t*3"),
    kxn::op_entry<GlimpseOp<QuantUint16>>("v::ExtractGlimpse", "ExtractGlimpse@fH*2.fi.ff.t*3"),
    kxn::op_entry<GlimpseHfOp<PlainFloat>>("v::ExtractGlimpse.fp", "ExtractGlimpse.fp@ce*2.ff.fi.t*3"),
    kxn::op_entry<GlimpseHfOp<PlainFloat>>("v::ExtractGlimpse.fp.tcm", "ExtractGlimpse.fp.tcm@Ce*2.ff.fi.t*3"),
    kxn::op_entry<GlimpseHfOp<PlainFloat16>>("v::ExtractGlimpse.fp.tcm", "ExtractGlimpse.fp.tcm@Ce*2.fe.fi.t*3"),
};
static_assert(std::size(kGlimpseOps) == 6);

} // namespace

KXN_OP_FILE("resize/extract_glimpse", kGlimpseOps)
