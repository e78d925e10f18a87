// The bilinear resize kernels against their scalar references on every compiled target, and the slice
// bodies against the fixed-point model of the resize over random descriptors, through a tile source of
// plain arrays.

#include "resize/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/requant.h"
#include "kernel_test_util.h"
#include "kxn/environment.h"
#include "models/resize_array_tiles.h"
#include "models/resize_model.h"

namespace {

using kernel_test::seeded_rng;

KERNEL_TARGET_SUITE(ResizeSteps);

TEST_P(ResizeSteps, EqualTheirReferences) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Tiles of 4 rows in reverse order, the two rows any of them (or the same one).
        std::vector<std::uint8_t> held(5 * 1024);
        for (auto &x : held)
            x = std::uint8_t(any(0, 255));
        const std::uint8_t *tiles[5];
        for (unsigned t = 0; t < 5; ++t)
            tiles[t] = held.data() + 1024 * (4 - t);
        const std::uint32_t ncols = any(1, 40), w0 = any(0, 239), w1 = any(0, 239);
        const std::uint32_t off0 = 256 * any(0, 3), off1 = 256 * any(0, 3);
        std::vector<std::uint16_t> fv(64 * 41, 0x5555), rv(64 * 41, 0x5555);
        kxn::resize_vblend_u8(fv.data(), tiles, off0, off1, w0, w1, ncols);
        kxn::ref::resize_vblend_u8(rv.data(), tiles, off0, off1, w0, w1, ncols);
        ASSERT_EQ(fv, rv) << "vblend_u8 ncols " << ncols << " rows at " << off0 << ", " << off1;

        const std::uint32_t n = any(1, 128), wo = any(1, 32), half = any(0, 1);
        std::vector<std::uint16_t> v(128 * 64);
        for (auto &x : v)
            x = std::uint16_t(any(0, 61200));
        const std::int64_t step = std::int64_t(any(0, 0xFFFFFFFF)) * any(0, 5);
        const std::int64_t x0 = std::int64_t(any(0, 0xFFFFFFFF)) - (std::int64_t(any(0, 3)) << 32);
        // The blocks in reverse order with gaps between them, so that a column written into the wrong block,
        // row or place within its row, or past its row, shows.
        const std::uint32_t row = any(0, 7);
        std::vector<std::uint8_t> fo(4 * 2304 + 64, 0xA5), ro(4 * 2304 + 64, 0xA5);
        std::uint8_t *fb[4], *rb[4];
        for (unsigned k = 0; k < 4; ++k) {
            fb[k] = fo.data() + 2304 * (3 - k) + 64;
            rb[k] = ro.data() + 2304 * (3 - k) + 64;
        }
        // Any window columns in any order, weights over their whole range.
        std::vector<kxn::ResizeColumnU8> cols(wo);
        for (kxn::ResizeColumnU8 &c : cols) {
            const auto g = std::uint16_t(any(0, 0x8888));
            c = {std::uint16_t(any(0, n - 1)), std::uint16_t(any(0, n - 1)), g, std::uint16_t(0x8888 - g)};
        }
        kxn::resize_hblend_u8(fb, row, v.data(), half, cols.data(), wo);
        kxn::ref::resize_hblend_u8(rb, row, v.data(), half, cols.data(), wo);
        ASSERT_EQ(fo, ro) << "hblend_u8 n " << n << " wo " << wo << " row " << row;

        std::vector<std::uint16_t> q0(128), q1(128);
        for (unsigned i = 0; i < 128; ++i) {
            q0[i] = std::uint16_t(any(0, 65535));
            q1[i] = std::uint16_t(any(0, 65535));
        }
        const std::uint32_t n4 = any(1, 4), w = any(0, 32767);
        std::vector<std::uint32_t> fv16(128, 7), rv16(128, 7);
        kxn::resize_vblend_u16(fv16.data(), q0.data(), q1.data(), w, n4);
        kxn::ref::resize_vblend_u16(rv16.data(), q0.data(), q1.data(), w, n4);
        ASSERT_EQ(fv16, rv16) << "vblend_u16";

        const std::uint32_t m = any(1, 96);
        std::vector<std::uint32_t> v16(96 * 32);
        for (auto &x : v16)
            x = any(0, 65535u * 32768u);
        std::vector<std::uint16_t> fo16(8 * 1024, 0xA5A5), ro16(8 * 1024, 0xA5A5);
        kxn::resize_hblend_u16(fo16.data(), v16.data(), wo, x0, step, m);
        kxn::ref::resize_hblend_u16(ro16.data(), v16.data(), wo, x0, step, m);
        ASSERT_EQ(fo16, ro16) << "hblend_u16 n " << m << " wo " << wo;
    }
}

using fx::resize::ArrayTiles;

struct Body {
    const char *name;
    unsigned bytes, max_cols;
    void (*fast)(const kxn::ResizeSliceArgs *);
    void (*ref)(const kxn::ResizeSliceArgs *);
};
const Body kBodies[] = {
    {"u8", 1, kxn::kResizeMaxInColsU8, kxn::resize_bilinear_slice_u8, kxn::ref::resize_bilinear_slice_u8},
    {"u16", 2, kxn::kResizeMaxInColsU16, kxn::resize_bilinear_slice_u16, kxn::ref::resize_bilinear_slice_u16},
};

// Runs one slice through a body; the output's codes.
fx::resize::Codes run_body(void (*body)(const kxn::ResizeSliceArgs *), unsigned bytes, const fx::resize::Codes &in,
                           const fx::resize::Axis &ah, const fx::resize::Axis &aw, bool requant, std::uint32_t scale,
                           std::uint32_t offset) {
    fx::resize::Codes out{in.b, ah.count, aw.count, in.d, {}};
    out.v.assign(std::size_t(out.b) * out.h * out.w * out.d, 0xDEAD);
    const ArrayTiles io(in, out, bytes);
    kxn::ResizeSliceArgs a;
    a.in = &io;
    a.out = &io;
    a.batches = in.b;
    a.in_h = in.h;
    a.in_w = in.w;
    a.depth = in.d;
    a.out_h = ah.count;
    a.out_w = aw.count;
    a.h_start = ah.start;
    a.h_step = ah.step;
    a.w_start = aw.start;
    a.w_step = aw.step;
    a.in_cols = unsigned(kxn::resize_columns_needed(aw.start, aw.step, aw.count, in.w));
    a.requantize = requant;
    a.scale_word = scale;
    a.offset_word = offset;
    body(&a);
    return out;
}

fx::resize::Codes random_codes(std::mt19937 &rng, std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t d,
                               std::uint32_t top) {
    fx::resize::Codes c{b, h, w, d, {}};
    c.v.resize(std::size_t(b) * h * w * d);
    for (auto &x : c.v)
        x = std::uniform_int_distribution<std::uint32_t>(0, top)(rng);
    return c;
}

KERNEL_TARGET_SUITE(ResizeBodies);

// Random descriptors: ratios above and below 1, starts before, inside and beyond the window, odd depths,
// widths up to the body's limit; with and without the requantize pass. The fast body, its reference and
// the model agree code for code.
TEST_P(ResizeBodies, EqualTheModelOverRandomDescriptors) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    for (const Body &body : kBodies) {
        SCOPED_TRACE(body.name);
        const std::uint32_t top = body.bytes == 1 ? 255 : 65535;
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(round);
            const std::uint32_t depth = round % 3 == 0 ? 3 : round % 3 == 1 ? 40 : 64;
            const auto w = std::uint32_t(any(1, body.max_cols)), h = std::uint32_t(any(1, 20));
            const fx::resize::Codes in = random_codes(rng, std::uint32_t(any(1, 2)), h, w, depth, top);
            const auto ho = std::uint32_t(any(1, 8)), wo = std::uint32_t(any(1, 32));
            // Steps from an eighth to four input indices per output; starts from two indices before the
            // window to one past it.
            const fx::resize::Axis ah{ho, any(1, 4) << 29 | any(0, 0x1FFFFFFF),
                                      any(-(2ll << 32), std::int64_t(h) << 32)};
            const fx::resize::Axis aw{wo, any(1, 32) << 27 | any(0, 0x7FFFFFF),
                                      any(-(2ll << 32), std::int64_t(w) << 32)};
            const bool requant = round % 2 == 1;
            // Ratios from 1/4 to 2 and any offsets, within the 16-bit term the 8-bit kernels hold.
            const std::uint32_t rsh = std::uint32_t(any(0, body.bytes == 1 ? 6 : 10));
            const std::uint32_t scale = 0x4000u | std::uint32_t(any(0, 0x3FFF)) | (rsh << 16) |
                                        (std::uint32_t(rsh == 0 ? any(0, 1) : any(0, 2)) << 24);
            const std::uint32_t zo = std::uint32_t(any(0, body.bytes == 1 ? (rsh == 0 ? 255 : 255) : 65535));
            const std::uint32_t offset = zo << 16 | std::uint32_t(any(0, top));
            const fx::resize::Codes fast = run_body(body.fast, body.bytes, in, ah, aw, requant, scale, offset);
            const fx::resize::Codes ref = run_body(body.ref, body.bytes, in, ah, aw, requant, scale, offset);
            const fx::resize::Codes model =
                fx::resize::fixed_slice(in, ah, aw, body.bytes == 2, requant, scale, offset);
            ASSERT_EQ(ref.v, model.v) << "reference, " << w << " columns";
            ASSERT_EQ(fast.v, ref.v) << "fast form, " << w << " columns";
        }
    }
}

// The weights' fixed points: codes 0 and top at exactly one half give the middle code (8-bit: vertical weight
// 120 of 240 makes 30600, which the horizontal step turns into 128); a uniform input keeps its code.
TEST_P(ResizeBodies, HalfWayAndUniformCodes) {
    for (const Body &body : kBodies) {
        SCOPED_TRACE(body.name);
        const std::uint32_t top = body.bytes == 1 ? 255 : 65535;
        fx::resize::Codes in{1, 2, 1, 32, {}};
        in.v.assign(64, 0);
        std::fill(in.v.begin() + 32, in.v.end(), top);
        const fx::resize::Axis half{1, 0, std::int64_t{1} << 31}, one{1, 0, 0};
        const fx::resize::Codes out = run_body(body.fast, body.bytes, in, half, one, false, 0, 0);
        EXPECT_EQ(out.v[0], body.bytes == 1 ? 128u : 32768u);
        for (std::uint32_t code : {0u, 1u, 127u, 128u, 254u, 255u, 256u, 32767u, 65534u, 65535u}) {
            if (code > top) continue;
            fx::resize::Codes u{1, 5, 7, 33, {}};
            u.v.assign(5 * 7 * 33, code);
            const fx::resize::Axis ah{8, 0x9E3779B9, -(std::int64_t{1} << 30)}, aw{32, 0x3C6EF372, 0x12345678};
            const fx::resize::Codes r = run_body(body.fast, body.bytes, u, ah, aw, false, 0, 0);
            EXPECT_TRUE(std::all_of(r.v.begin(), r.v.end(), [&](std::uint32_t x) { return x == code; })) << code;
        }
    }
}

// The 16-bit body's working storage (about 66 KB) lives on the executing thread's stack: it runs on the
// environment's vector workers, whose stacks hold it (under the sanitizers too), with the model's codes.
TEST(ResizeBodyOnWorkers, SixteenBitBodyRunsOnEveryVectorWorker) {
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(true, kxn::kDefaultWorkerPriority));
    ASSERT_NE(env, nullptr);
    std::mt19937 rng(0x16B0D7u);
    struct Job {
        fx::resize::Codes in;
        fx::resize::Axis ah{8, 0x5A000000, -(std::int64_t{1} << 29)}, aw{32, 0x9C000000, 0x1000};
        std::atomic<unsigned> done{0}, wrong{0};
    } job;
    job.in = random_codes(rng, 1, 9, 96, 70, 65535);
    auto worker = [](void *, void *arg, std::uintptr_t) -> int {
        auto *j = static_cast<Job *>(arg);
        const fx::resize::Codes got = run_body(kxn::resize_bilinear_slice_u16, 2, j->in, j->ah, j->aw, false, 0, 0);
        const fx::resize::Codes model = fx::resize::fixed_slice(j->in, j->ah, j->aw, true);
        if (got.v != model.v) j->wrong.fetch_add(1);
        j->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    };
    const unsigned n = env->run_on_all_vexa_workers(worker, &job);
    ASSERT_GT(n, 0u);
    while (job.done.load(std::memory_order_acquire) != n)
        std::this_thread::yield();
    EXPECT_EQ(job.wrong.load(), 0u);
}

// A slice of no columns hands the requantize kernels no blocks, which they leave alone.
TEST_P(ResizeSteps, RequantizeOfNoBlocksWritesNothing) {
    alignas(128) std::uint8_t block[2048];
    std::memset(block, 0x3C, sizeof block);
    std::uint8_t *p8[1] = {block};
    kxn::requantize_crouton_u8(p8, p8, 0, 0x00074000u, 0x00100000u);
    auto *b16 = reinterpret_cast<std::uint16_t *>(block);
    std::uint16_t *p16[1] = {b16};
    kxn::requantize_crouton_u16(p16, p16, 0, 0x00074000u, 0x00100000u, 1);
    EXPECT_TRUE(std::all_of(block, block + 2048, [](std::uint8_t x) { return x == 0x3C; }));
}

// --- every kernel of the family's list against its reference, on every target ---

// One call of any kernel of the list. The steps read rows of codes (p), vertical values within the ranges
// the vertical steps give (v16, v32) and held tiles; the slice bodies run over a random descriptor of the
// same draw and hand back their output codes.
struct ResizeCall {
    const std::uint8_t *p, *tiles;
    const std::uint16_t *v16;
    const std::uint32_t *v32;
    std::uint32_t w0, w1, w, ncols, half, wo, n, r, rows;
    std::int64_t x0, step;
    const std::uint32_t *rofs, *cols;
    const fx::resize::Codes *in8, *in16;
    fx::resize::Axis ah, aw;
    bool requant;
    std::uint32_t scale8, scale16, offset8, offset16;
};
// The largest output: a body's 2 x 8 x 32 x 64 codes, as 32-bit words.
constexpr std::size_t kResizeOut = 2 * 8 * 32 * 64 * 4;
void resize_call(void (*f)(std::uint16_t *, const std::uint8_t *const *, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t),
                 void *out, const ResizeCall &c) {
    const std::uint8_t *tiles[16];
    for (unsigned i = 0; i < 16; ++i)
        tiles[i] = c.tiles + 2048 * (15 - i);
    f(static_cast<std::uint16_t *>(out), tiles, 256 * (c.r % 4), 256 * (c.rows % 4), c.w0, c.w1, 8 * c.ncols);
}
void resize_call(void (*f)(std::uint8_t *const *, std::uint32_t, const std::uint16_t *, std::uint32_t,
                           const kxn::ResizeColumnU8 *, std::uint32_t),
                 void *out, const ResizeCall &c) {
    std::uint8_t *blocks[4];
    for (unsigned k = 0; k < 4; ++k)
        blocks[k] = static_cast<std::uint8_t *>(out) + 2304 * (3 - k);
    kxn::ResizeColumnU8 cols[32];
    for (std::uint32_t j = 0; j < c.wo; ++j)
        cols[j] = kxn::resize_column_u8(kxn::resize_coord_at(c.x0, j, c.step), c.n);
    f(blocks, c.r, c.v16, c.half, cols, c.wo);
}
void resize_call(void (*f)(std::uint32_t *, const std::uint16_t *, const std::uint16_t *, std::uint32_t, std::uint32_t),
                 void *out, const ResizeCall &c) {
    const auto *q = reinterpret_cast<const std::uint16_t *>(c.p);
    f(static_cast<std::uint32_t *>(out), q, q + 128, c.w, (c.ncols + 1) / 2);
}
void resize_call(void (*f)(std::uint16_t *, const std::uint32_t *, std::uint32_t, std::int64_t, std::int64_t,
                           std::uint32_t),
                 void *out, const ResizeCall &c) {
    f(static_cast<std::uint16_t *>(out), c.v32, c.wo, c.x0, c.step, std::min(c.n, 96u));
}
template <class T>
void resize_call(void (*f)(T *const *, std::uint32_t, std::uint32_t, const std::uint8_t *const *, const std::uint32_t *,
                           const std::uint32_t *, std::uint32_t),
                 void *out, const ResizeCall &c) {
    T *blocks[8];
    const std::uint8_t *tiles[16];
    for (unsigned i = 0; i < 8; ++i)
        blocks[i] = reinterpret_cast<T *>(static_cast<std::uint8_t *>(out) + 2048 * i);
    for (unsigned i = 0; i < 16; ++i)
        tiles[i] = c.tiles + 2048 * i;
    f(blocks, c.r, c.rows, tiles, c.rofs, c.cols, c.wo);
}
void resize_call(void (*f)(const kxn::ResizeSliceArgs *), void *out, const ResizeCall &c, unsigned bytes) {
    const fx::resize::Codes got = run_body(f, bytes, bytes == 1 ? *c.in8 : *c.in16, c.ah, c.aw, c.requant,
                                           bytes == 1 ? c.scale8 : c.scale16, bytes == 1 ? c.offset8 : c.offset16);
    std::memcpy(out, got.v.data(), got.v.size() * sizeof(std::uint32_t));
}
// The near bodies over whole output tiles (a width of whole tiles leaves no column past what they fill),
// the batch taken as it is and the whole input width as the window.
void resize_call(void (*f)(const kxn::ResizeNearArgs *), void *out, const ResizeCall &c, unsigned bytes) {
    const fx::resize::Codes &in = bytes == 1 ? *c.in8 : *c.in16;
    fx::resize::Codes o{in.b, c.ah.count, (c.aw.count + 7) / 8 * 8, in.d, {}};
    o.v.assign(std::size_t(o.b) * o.h * o.w * o.d, 0xDEAD);
    const ArrayTiles io(in, o, bytes);
    kxn::ResizeNearArgs a = fx::resize::near_args(
        io, in, {in.b, o.h, o.w, 0, std::int64_t{1} << 32, c.ah.start, c.ah.step, c.aw.start, c.aw.step}, in.w);
    a.requantize = c.requant;
    a.scale_word = bytes == 1 ? c.scale8 : c.scale16;
    a.offset_word = bytes == 1 ? c.offset8 : c.offset16;
    f(&a);
    std::memcpy(out, o.v.data(), o.v.size() * sizeof(std::uint32_t));
}
template <auto F, class Out> void resize_erased(void *out, const ResizeCall &c) {
    if constexpr (std::is_invocable_v<decltype(F), const kxn::ResizeSliceArgs *> ||
                  std::is_invocable_v<decltype(F), const kxn::ResizeNearArgs *>)
        resize_call(F, out, c, sizeof(Out));
    else
        resize_call(F, out, c);
}

using ListedResize = kernel_test::ListedForms<ResizeCall>;
const ListedResize kResizes[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &resize_erased<&kxn::name, KXN_KERNEL_OUT types>, &resize_erased<&kxn::ref::name, KXN_KERNEL_OUT types>},
#include "resize/resize_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(ResizeList);

// Column counts and widths that end inside a vector, on its edge and past it, weights across their ranges,
// any coordinates and steps, every row placement of the gathers; the bodies over random descriptors as
// above. What a kernel may not write keeps its guard pattern in both forms.
TEST_P(ResizeList, EveryKernelMatchesItsReference) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    for (const ListedResize &k : kResizes)
        for (int round = 0; round < 40; ++round) {
            std::vector<std::uint8_t> p(512), tiles(16 * 2048);
            for (auto &x : p)
                x = std::uint8_t(rng());
            for (auto &x : tiles)
                x = std::uint8_t(rng());
            std::vector<std::uint16_t> v16(128 * 64);
            for (auto &x : v16)
                x = std::uint16_t(any(0, 61200));
            std::vector<std::uint32_t> v32(96 * 32);
            for (auto &x : v32)
                x = std::uint32_t(any(0, 65535ll * 32768));
            ResizeCall c{};
            c.p = p.data();
            c.tiles = tiles.data();
            c.v16 = v16.data();
            c.v32 = v32.data();
            c.w0 = std::uint32_t(any(0, 239));
            c.w1 = std::uint32_t(any(0, 239));
            c.w = std::uint32_t(any(0, 32767));
            c.ncols = std::uint32_t(any(1, 8));
            c.half = std::uint32_t(any(0, 1));
            c.wo = std::uint32_t(any(1, 32));
            c.n = std::uint32_t(any(1, 128));
            c.rows = std::uint32_t(any(1, 8));
            c.r = std::uint32_t(any(0, 8 - c.rows));
            c.step = any(0, 0xFFFFFFFF) * any(0, 5);
            c.x0 = any(0, 0xFFFFFFFF) - (any(0, 3) << 32);
            std::vector<std::uint32_t> rofs(8), cols(32);
            for (auto &x : rofs)
                x = std::uint32_t(any(0, 7)) * 256;
            // Window columns of the held tiles: any order, repeats, runs of an integer ratio.
            const std::uint32_t ratio = std::uint32_t(any(1, 3)), first = std::uint32_t(any(0, 8));
            for (std::uint32_t j = 0; j < 32; ++j)
                cols[j] = round % 2 ? std::uint32_t(any(0, 63)) : std::min(first + j * ratio, 63u);
            c.rofs = rofs.data();
            c.cols = cols.data();
            const auto w = std::uint32_t(any(1, 96)), h = std::uint32_t(any(1, 20)), b = std::uint32_t(any(1, 2));
            const std::uint32_t depth = round % 3 == 0 ? 3 : round % 3 == 1 ? 40 : 64;
            const fx::resize::Codes in8 = random_codes(rng, b, h, w, depth, 255);
            const fx::resize::Codes in16 = random_codes(rng, b, h, w, depth, 65535);
            c.in8 = &in8;
            c.in16 = &in16;
            c.ah = {std::uint32_t(any(1, 8)), any(1, 4) << 29 | any(0, 0x1FFFFFFF),
                    any(-(2ll << 32), std::int64_t(h) << 32)};
            c.aw = {std::uint32_t(any(1, 32)), any(1, 32) << 27 | any(0, 0x7FFFFFF),
                    any(-(2ll << 32), std::int64_t(w) << 32)};
            c.requant = round % 2 == 1;
            for (unsigned bytes : {1u, 2u}) {
                const std::uint32_t rsh = std::uint32_t(any(0, bytes == 1 ? 6 : 10));
                const std::uint32_t scale = 0x4000u | std::uint32_t(any(0, 0x3FFF)) | (rsh << 16) |
                                            (std::uint32_t(rsh == 0 ? any(0, 1) : any(0, 2)) << 24);
                const std::uint32_t offset = std::uint32_t(any(0, bytes == 1 ? 255 : 65535)) << 16 |
                                             std::uint32_t(any(0, bytes == 1 ? 255 : 65535));
                (bytes == 1 ? c.scale8 : c.scale16) = scale;
                (bytes == 1 ? c.offset8 : c.offset16) = offset;
            }
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, kResizeOut / 4 + 64))
                << k.name << " round " << round << " ncols " << c.ncols << " wo " << c.wo << " n " << c.n << " rows "
                << c.r << "+" << c.rows << " in " << b << "x" << h << "x" << w << "x" << depth << " out " << c.ah.count
                << "x" << c.aw.count;
        }
}

} // namespace
