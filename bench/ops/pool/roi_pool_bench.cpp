// Region-of-interest align (one step, the Pre/Post pair and the fp16 form) and max pooling, the channel
// maximum, the partial-sum step of a split global average and the volume pools, through the operators' entry
// points on their typed operands: single thread, and split over the environment's vector workers as a
// preparation splits them (the boxes in parts of four, the channel maximum by block rows, the partial sums by
// groups of four 32-channel chunks, the volumes by output planes), each part an operator call on views of the
// whole tensors (the partial sums of a part copied out, since a flat view cannot skip the other channels).
// Beside them: a memcpy of the bytes each moves, on as many threads, and the scalar references of the kernels
// the operators run, on the same records and blocks (region max pooling and the volume pools are scalar code
// themselves). Debian's XNNPACK has no region, 3-D or channel pooling and no partial-sum step. Rates are output
// elements per second. RoiAlign: 1x38x38x256 u8 (or fp16) crouton features, 100 boxes, a 7 x 7 output, 2 x 2
// samples; the channel maximum: 1x56x56x256 u8 croutons; the partial sums: 1x16x1x1024; the volumes:
// 16x32x32x32 u8.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/pool/pool_entry.h"
#include "ops/pool/roi_box.h"
#include "pool/pool.h"
#include "region/region.h"

namespace {

using namespace kxn::pool_entry;
using U8F = ConcreteTensor<Tdefs::QuantUint8>;
using Floats = ConcreteTensor<Tdefs::PlainFloat>;
using Codes16 = ConcreteTensor<Tdefs::QuantUint16>;

constexpr unsigned kBoxes = 100, kOut = 7, kMap = 38, kDepth = 256, kSamples = 2;
constexpr unsigned kBoxesPerPart = 4;
constexpr unsigned kTableWords = 8 * kOut * kOut * kSamples * kSamples;
constexpr float kInScale = 0.1f, kOutScale = 0.1f;
constexpr int kInOff = 10, kOutOff = 12;

struct Env {
    Graph g;
    BenchAllocator alloc{g, 0x5A};
    std::mt19937 rng{7};
    template <typename T>
    std::unique_ptr<T> make(const char *type, std::array<unsigned, 4> d, float s = kInScale, int o = kInOff) {
        return std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, type, d, s, o, &alloc).release()));
    }
    // A tensor over storage of another: crouton blocks from entry `at` of its table, flat elements from byte `at`.
    template <typename T>
    std::unique_ptr<T> view(const char *type, std::array<unsigned, 4> d, T &of, std::size_t at, float s = kInScale,
                            int o = kInOff) {
        std::unique_ptr<T> v(static_cast<T *>(bench_tensor(g, type, d, s, o).release()));
        if constexpr (std::is_same_v<decltype(of.storage), void **>)
            v->storage = of.storage + at;
        else
            v->storage = static_cast<char *>(of.storage) + at;
        return v;
    }
    // Random codes in every block; fp16 blocks get values of modest size.
    template <typename T> void fill_blocks(T &t, bool half = false) {
        for (unsigned k = 0; k < t.blocktab_len(); ++k)
            for (unsigned j = 0; j < 2048; ++j)
                static_cast<std::uint8_t *>(t.storage[k])[j] =
                    static_cast<std::uint8_t>(half && j % 2 == 1 ? 0x30 + rng() % 16 : rng());
    }
    template <typename T> void fill(T &t, std::size_t bytes) {
        auto *p = static_cast<std::uint8_t *>(t.raw_data());
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(rng());
    }
    template <typename T> std::unique_ptr<Floats> floats(std::array<unsigned, 4> d, const std::vector<T> &v) {
        auto t = make<Floats>("PlainFloat", d);
        for (std::size_t i = 0; i < v.size(); ++i)
            static_cast<float *>(t->raw_data())[i] = float(v[i]);
        return t;
    }
};

TensorShape<4> shape(Graph &g, std::array<unsigned, 4> v) {
    OutputDef d{};
    d.rank = 4;
    for (unsigned i = 0; i < 4; ++i)
        d.dims[i] = v[i];
    return TensorShape<4>(nullptr, d, g);
}

void finish(benchmark::State &state, std::int64_t items) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * items);
}

// A tensor's stored bytes (every block of a crouton), or all of them set to one value.
template <typename T> std::vector<std::uint8_t> stored(T &t, int set = -1) {
    std::vector<std::uint8_t> v;
    const auto take = [&](void *p, std::size_t n) {
        if (set >= 0) std::memset(p, set, n);
        v.insert(v.end(), static_cast<std::uint8_t *>(p), static_cast<std::uint8_t *>(p) + n);
    };
    if constexpr (std::is_same_v<decltype(T::storage), void **>)
        for (unsigned k = 0; k < t.blocktab_len(); ++k)
            take(t.storage[k], 2048);
    else
        take(t.storage, t.total_storage_bytes());
    return v;
}

// Every part of a case in turn on this thread (one part: the whole), or one part per item over the workers.
template <class Case, class Run> void time_parts(benchmark::State &state, Case &c, Run run, bool workers) {
    // A refused operand would time the refusal, and a split that writes other bytes than the whole would time
    // other work: both are checked once before the timing.
    stored(*c.whole.out, 0xA5);
    if (run(c.whole) != 0) return state.SkipWithError("refused");
    const std::vector<std::uint8_t> whole = stored(*c.whole.out);
    stored(*c.whole.out, 0xA5);
    for (auto &p : c.parts)
        if (run(p) != 0) return state.SkipWithError("a part is refused");
    if (stored(*c.whole.out) != whole) return state.SkipWithError("the parts write other bytes than the whole");
    if (workers) {
        time_on_workers(state, c.parts.size(), [&](unsigned k) { benchmark::DoNotOptimize(run(c.parts[k])); });
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(c.whole));
        benchmark::ClobberMemory();
    }
}

// ---- Region-of-interest align and max pooling: boxes spread over the map in image coordinates at ratio 1,
// cut into parts of kBoxesPerPart boxes, each with its own boxes, batch indices and sample table and a view
// of the whole output's blocks (or rows) of its boxes.
template <typename F> struct BoxCase {
    static constexpr bool half = std::is_same_v<F, F16C>;
    static constexpr const char *type = half ? "F16Crouton" : "QUint8Crouton";
    struct Part {
        std::unique_ptr<Floats> boxes, batch_f;
        std::unique_ptr<Ints> batch, table;
        std::unique_ptr<F> out;
    };
    Env e;
    std::vector<float> box_words;
    std::unique_ptr<F> feat = e.make<F>(type, {1, kMap, kMap, kDepth});
    std::unique_ptr<Floats> ratio = e.floats<float>({1, 1, 1, 2}, {1, 1}), seven = e.floats<int>({1, 1, 1, 1}, {7}),
                            minus1 = e.floats<int>({1, 1, 1, 1}, {-1}), two_f = e.floats<int>({1, 1, 1, 1}, {2}),
                            zero = e.floats<int>({1, 1, 1, 1}, {0});
    std::unique_ptr<Ints> two = e.make<Ints>("Int32", {1, 1, 1, 1});
    Part whole;
    std::vector<Part> parts;

    BoxCase() {
        e.fill_blocks(*feat, half);
        static_cast<std::int32_t *>(two->raw_data())[0] = kSamples;
        for (unsigned k = 0; k < kBoxes; ++k) {
            const float x = float(e.rng() % 24), y = float(e.rng() % 24);
            box_words.insert(box_words.end(), {x, y, x + 4 + float(e.rng() % 10), y + 4 + float(e.rng() % 10)});
        }
        whole = part(0, kBoxes, nullptr);
        for (unsigned k = 0; k < kBoxes; k += kBoxesPerPart)
            parts.push_back(part(k, std::min(kBoxesPerPart, kBoxes - k), whole.out.get()));
    }
    Part part(unsigned first, unsigned n, F *of) {
        Part p;
        p.boxes = e.floats<float>(
            {1, 1, n, 4}, std::vector<float>(box_words.begin() + 4 * first, box_words.begin() + 4 * (first + n)));
        p.batch_f = e.floats<int>({1, 1, 1, n}, std::vector<int>(n, 0));
        p.batch = e.make<Ints>("Int32", {1, 1, 1, n});
        std::memset(p.batch->raw_data(), 0, 4 * std::size_t{n});
        p.table = e.make<Ints>("Int32", {n, 1, 1, kTableWords});
        const std::array<unsigned, 4> od{n, kOut, kOut, kDepth};
        p.out = of == nullptr
                    ? e.make<F>(type, od, kOutScale, kOutOff)
                    : e.view<F>(type, od, *of, std::size_t{first} * (of->blocktab_len() / kBoxes), kOutScale, kOutOff);
        return p;
    }
    int align(Part &p) { return roi_align_u8(*p.out, *feat, *p.boxes, *p.batch, *ratio, *two, *two); }
    int pre(Part &p) { return roi_align_pre_u8(*p.table, *feat, *p.boxes, *ratio, *two, *two, *seven, *seven); }
    int post(Part &p) {
        return roi_align_post_u8(*p.out, *feat, *p.boxes, *p.batch, *ratio, *two, *two, *minus1, *p.table);
    }
    int pre_post(Part &p) {
        const int s = pre(p);
        return s != 0 ? s : post(p);
    }
    int align_f16(Part &p) { return roi_align_f16(*p.out, *feat, *p.boxes, *p.batch_f, *ratio, *two_f, *two_f, *zero); }
};

constexpr std::int64_t kRoiItems = std::int64_t{kBoxes} * kOut * kOut * kDepth;

template <bool Workers> void BM_RoiAlign_u8(benchmark::State &state) {
    BoxCase<U8C> c;
    time_parts(
        state, c, [&c](auto &p) { return c.align(p); }, Workers);
    finish(state, kRoiItems);
}
template <bool Workers> void BM_RoiAlignPrePost_u8(benchmark::State &state) {
    BoxCase<U8C> c;
    time_parts(
        state, c, [&c](auto &p) { return c.pre_post(p); }, Workers);
    finish(state, kRoiItems);
}
template <bool Workers> void BM_RoiAlign_f16(benchmark::State &state) {
    BoxCase<F16C> c;
    time_parts(
        state, c, [&c](auto &p) { return c.align_f16(p); }, Workers);
    finish(state, kRoiItems);
}

// The region kernels' scalar references on the records the Pre operator wrote, the operator's addressing
// around them: per bin the accumulators cleared, each record's four pixels accumulated over the channel
// groups, the bin requantized (u8) or scaled and narrowed (fp16) and stored, every pixel's runs found
// through the tensor's element address.
std::uint32_t int_weight(float f) {
    return std::uint32_t(std::clamp(std::trunc(f * 255.0f + std::copysign(0.5f, f)), 0.0f, 255.0f));
}
void BM_RoiAlignRef_u8(benchmark::State &state) {
    BoxCase<U8C> c;
    if (c.pre(c.whole) != 0) return state.SkipWithError("sample table");
    constexpr unsigned groups = kDepth / 32, per_bin = kSamples * kSamples;
    const auto *table = reinterpret_cast<const kxn::ops::roi::RoiAlignSample *>(c.whole.table->raw_data());
    const double m = ((kInScale / 255.0) / per_bin) / kOutScale;
    const auto mult = std::uint32_t(m * 2147483648.0 + 0.5);
    std::vector<std::int32_t> acc(32 * groups);
    const std::uint8_t *px[4 * groups];
    std::uint8_t *dst[groups];
    U8C &f = *c.feat, &o = *c.whole.out;
    for (auto _ : state) {
        for (unsigned k = 0; k < kBoxes; ++k) {
            const kxn::ops::roi::RoiAlignSample *rec = table + std::size_t{k} * (kTableWords / 8);
            for (unsigned ph = 0; ph < kOut; ++ph)
                for (unsigned pw = 0; pw < kOut; ++pw) {
                    std::fill(acc.begin(), acc.end(), 0);
                    for (unsigned i = 0; i < per_bin; ++i, ++rec) {
                        std::uint32_t w[4], S = 0;
                        for (unsigned j = 0; j < 4; ++j)
                            S += w[j] = int_weight(rec->w[j]);
                        const std::int32_t rows[4] = {rec->y_low, rec->y_low, rec->y_high, rec->y_high},
                                           cols[4] = {rec->x_low, rec->x_high, rec->x_low, rec->x_high};
                        for (unsigned g = 0; g < groups; ++g)
                            for (unsigned j = 0; j < 4; ++j) {
                                const long at[4] = {0, rows[j], cols[j], long(32 * g)};
                                px[4 * g + j] = f.element_ptr(4, at);
                            }
                        kxn::ref::roi_align_accum_u8(acc.data(), px, w[0] | w[1] << 8 | w[2] << 16 | w[3] << 24,
                                                     std::int32_t(S) * kInOff, groups);
                    }
                    for (unsigned g = 0; g < groups; ++g) {
                        const long at[4] = {long(k), long(ph), long(pw), long(32 * g)};
                        dst[g] = o.element_ptr(4, at);
                    }
                    kxn::ref::roi_align_store_u8(dst, acc.data(), mult, 0, kOutOff, groups);
                }
        }
        benchmark::ClobberMemory();
    }
    finish(state, kRoiItems);
}
void BM_RoiAlignRef_f16(benchmark::State &state) {
    BoxCase<F16C> c;
    BoxCase<U8C> positions; // the same boxes: their sample records give the pixels and weights
    if (positions.pre(positions.whole) != 0) return state.SkipWithError("sample table");
    constexpr unsigned per_bin = kSamples * kSamples;
    const auto *table = reinterpret_cast<const kxn::ops::roi::RoiAlignSample *>(positions.whole.table->raw_data());
    F16C &f = *c.feat, &o = *c.whole.out;
    for (auto _ : state) {
        for (unsigned k = 0; k < kBoxes; ++k) {
            const kxn::ops::roi::RoiAlignSample *rec = table + std::size_t{k} * (kTableWords / 8);
            for (unsigned ph = 0; ph < kOut; ++ph)
                for (unsigned pw = 0; pw < kOut; ++pw, rec += per_bin)
                    for (unsigned c0 = 0; c0 < kDepth; c0 += 64) {
                        float acc[64] = {};
                        for (unsigned i = 0; i < per_bin; ++i) {
                            const kxn::ops::roi::RoiAlignSample &s = rec[i];
                            const std::int32_t rows[4] = {s.y_low, s.y_low, s.y_high, s.y_high},
                                               cols[4] = {s.x_low, s.x_high, s.x_low, s.x_high};
                            for (unsigned h = 0; h < 64; h += 32) {
                                const std::uint16_t *px[4];
                                for (unsigned j = 0; j < 4; ++j) {
                                    const long at[4] = {0, rows[j], cols[j], long(c0 + h)};
                                    px[j] = reinterpret_cast<const std::uint16_t *>(f.element_ptr(4, at));
                                }
                                kxn::ref::roi_align_accum_f16(
                                    acc + h, px, s.w, 2,
                                    cols[0] % 2 | cols[1] % 2 << 1 | cols[2] % 2 << 2 | cols[3] % 2 << 3, 32);
                            }
                        }
                        for (unsigned h = 0; h < 64; h += 32) {
                            const long at[4] = {long(k), long(ph), long(pw), long(c0 + h)};
                            kxn::ref::roi_align_store_f16(reinterpret_cast<std::uint16_t *>(o.element_ptr(4, at)),
                                                          acc + h, 1.0f / per_bin, 2, pw % 2, 32);
                        }
                    }
        }
        benchmark::ClobberMemory();
    }
    finish(state, kRoiItems);
}

// Region max pooling on flat 8-bit features, box codes in 1/8 pixel; a part's output rows are a view of the
// whole output's.
struct PoolingCase {
    struct Part {
        std::unique_ptr<Codes16> boxes;
        std::unique_ptr<Ints> batch;
        std::unique_ptr<U8F> out;
    };
    Env e;
    std::vector<std::uint16_t> codes;
    std::unique_ptr<U8F> feat = e.make<U8F>("QuantUint8", {1, kMap, kMap, kDepth});
    std::unique_ptr<Floats> ratio = e.floats<float>({1, 1, 1, 2}, {1, 1});
    Part whole;
    std::vector<Part> parts;
    PoolingCase() {
        e.fill(*feat, std::size_t{kMap} * kMap * kDepth);
        for (unsigned k = 0; k < kBoxes; ++k) {
            const unsigned x = e.rng() % 24, y = e.rng() % 24;
            codes.insert(codes.end(),
                         {std::uint16_t(8 * x), std::uint16_t(8 * y), std::uint16_t(8 * (x + 4 + e.rng() % 10)),
                          std::uint16_t(8 * (y + 4 + e.rng() % 10))});
        }
        whole = part(0, kBoxes, nullptr);
        for (unsigned k = 0; k < kBoxes; k += kBoxesPerPart)
            parts.push_back(part(k, std::min(kBoxesPerPart, kBoxes - k), whole.out.get()));
    }
    Part part(unsigned first, unsigned n, U8F *of) {
        Part p;
        p.boxes = e.make<Codes16>("QuantUint16", {1, 1, n, 4});
        std::memcpy(p.boxes->raw_data(), codes.data() + 4 * first, 8 * std::size_t{n});
        p.batch = e.make<Ints>("Int32", {1, 1, 1, n});
        std::memset(p.batch->raw_data(), 0, 4 * std::size_t{n});
        const std::array<unsigned, 4> od{n, kOut, kOut, kDepth};
        p.out = of == nullptr ? e.make<U8F>("QuantUint8", od)
                              : e.view<U8F>("QuantUint8", od, *of, std::size_t{first} * kOut * kOut * kDepth);
        return p;
    }
    int run(Part &p) { return roi_pooling_u8(*p.out, *feat, *p.boxes, *p.batch, *ratio); }
};
template <bool Workers> void BM_RoiPooling_u8(benchmark::State &state) {
    PoolingCase c;
    time_parts(
        state, c, [&c](auto &p) { return c.run(p); }, Workers);
    finish(state, kRoiItems);
}
// The pooling kernel's scalar reference over the same bins, the operator's walk around it: each box's bins from
// its codes (rounded to pixels, split at fused multiply-adds, clipped to the map), each bin's maximum into its
// output pixel.
void BM_RoiPoolingRef_u8(benchmark::State &state) {
    PoolingCase c;
    const auto *q = static_cast<const std::uint8_t *>(c.feat->raw_data());
    auto *o = static_cast<std::uint8_t *>(c.whole.out->raw_data());
    const auto bound = [](float v, unsigned n) { return v < 0 ? 0u : std::min(unsigned(v), n); };
    const auto walk = [&] {
        for (unsigned k = 0; k < kBoxes; ++k) {
            const std::uint16_t *b = c.codes.data() + 4 * k;
            const float sw = std::round(float(b[0]) * 0.125f), sh = std::round(float(b[1]) * 0.125f);
            const float ew = std::round(float(b[2]) * 0.125f), eh = std::round(float(b[3]) * 0.125f);
            const float bin_w = (ew - sw >= 0 ? ew - sw + 1 : 1) / float(kOut);
            const float bin_h = (eh - sh >= 0 ? eh - sh + 1 : 1) / float(kOut);
            for (unsigned ph = 0; ph < kOut; ++ph) {
                const unsigned h0 = bound(std::floor(std::fma(float(ph), bin_h, sh)), kMap);
                const unsigned h1 = bound(std::ceil(std::fma(float(ph + 1), bin_h, sh)), kMap);
                for (unsigned pw = 0; pw < kOut; ++pw) {
                    const unsigned w0 = bound(std::floor(std::fma(float(pw), bin_w, sw)), kMap);
                    const unsigned w1 = bound(std::ceil(std::fma(float(pw + 1), bin_w, sw)), kMap);
                    std::uint8_t *dst = o + ((std::size_t{k} * kOut + ph) * kOut + pw) * kDepth;
                    if (h1 <= h0 || w1 <= w0)
                        std::memset(dst, kInOff, kDepth);
                    else
                        kxn::ref::roi_pooling_max_u8(dst, q + (std::size_t{h0} * kMap + w0) * kDepth, h1 - h0, w1 - w0,
                                                     std::uint64_t{kMap} * kDepth, kDepth);
                }
            }
        }
    };
    // The walk writes what the operator writes, or it would time other work.
    if (c.run(c.whole) != 0) return state.SkipWithError("refused");
    const std::vector<std::uint8_t> op = stored(*c.whole.out);
    stored(*c.whole.out, 0xA5);
    walk();
    if (stored(*c.whole.out) != op) return state.SkipWithError("the walk writes other bytes than the operator");
    for (auto _ : state) {
        walk();
        benchmark::ClobberMemory();
    }
    finish(state, kRoiItems);
}
// The bytes the region operators move: the output and as many sampled feature bytes.
template <bool Workers> void BM_RoiAlign_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * std::size_t(state.range(0)) * kBoxes * kOut * kOut * kDepth, Workers);
    finish(state, kRoiItems);
}

// ---- The channel maximum of 1x56x56x256 u8 croutons into one depth block; a part is one block row (seven
// block positions of eight input depth blocks).
struct ChannelCase {
    static constexpr unsigned kSide = 56, kIn = 256, kCols = kSide / 8, kBlocks = kIn / 32;
    struct Part {
        std::unique_ptr<U8C> in, out;
    };
    Env e;
    Part whole{e.make<U8C>("QUint8Crouton", {1, kSide, kSide, kIn}),
               e.make<U8C>("QUint8Crouton", {1, kSide, kSide, 32})};
    std::vector<Part> parts;
    ChannelCase() {
        e.fill_blocks(*whole.in);
        for (unsigned r = 0; r < kSide / 8; ++r)
            parts.push_back({e.view<U8C>("QUint8Crouton", {1, 8, kSide, kIn}, *whole.in, r * kCols * kBlocks),
                             e.view<U8C>("QUint8Crouton", {1, 8, kSide, 32}, *whole.out, r * kCols)});
    }
    static int run(Part &p) { return channel_max_u8(*p.out, *p.in); }
};
template <bool Workers> void BM_ChannelMax_u8(benchmark::State &state) {
    ChannelCase c;
    time_parts(state, c, ChannelCase::run, Workers);
    finish(state, 56 * 56);
}
// The kernel (Ref: its scalar reference) over every vector of every block position, as the operator walks them.
template <bool Ref> void BM_ChannelMaxKernel_u8(benchmark::State &state) {
    ChannelCase c;
    for (auto _ : state) {
        void *const *ie = c.whole.in->blocktab_ptr();
        void *const *oe = c.whole.out->blocktab_ptr();
        for (unsigned p = 0; p < ChannelCase::kCols * ChannelCase::kCols; ++p, ie += ChannelCase::kBlocks, ++oe)
            for (unsigned k = 0; k < 16; ++k)
                (Ref ? kxn::ref::maxpool_ub_channels_vexa : maxpool_ub_channels_vexa)(oe, ie, ChannelCase::kIn, k);
        benchmark::ClobberMemory();
    }
    finish(state, 56 * 56);
}
template <bool Workers> void BM_ChannelMax_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, std::size_t{56} * 56 * (256 + 32) * 2, Workers);
    finish(state, 56 * 56);
}

// ---- The partial-sum step over 1x16x1x1024 sums into 1x1x1x1024 u8 croutons; a part takes 128 channels
// (four chunks): its sums copied into a tensor of its own, its output a view of the whole output's blocks.
struct AccumCase {
    static constexpr unsigned kN = 16, kD = 1024, kPartD = 128;
    struct Part {
        std::unique_ptr<Ints> partials;
        std::unique_ptr<U8C> out;
    };
    Env e;
    const TensorSclrDT<DType::Float32> scale{nullptr, 1.0f / 4096};
    const TensorSclrDT<DType::Int32> zero{nullptr, 10}, count{nullptr, 49};
    Part whole{e.make<Ints>("Int32", {1, kN, 1, kD}), e.make<U8C>("QUint8Crouton", {1, 1, 1, kD})};
    std::vector<Part> parts;
    AccumCase() {
        auto *p = static_cast<std::int32_t *>(whole.partials->raw_data());
        for (unsigned i = 0; i < kN * kD; ++i)
            p[i] = std::int32_t(e.rng() % 4096);
        for (unsigned d0 = 0; d0 < kD; d0 += kPartD) {
            Part q{e.make<Ints>("Int32", {1, kN, 1, kPartD}),
                   e.view<U8C>("QUint8Crouton", {1, 1, 1, kPartD}, *whole.out, d0 / 32)};
            for (unsigned n = 0; n < kN; ++n)
                std::memcpy(static_cast<std::int32_t *>(q.partials->raw_data()) + n * kPartD, p + n * kD + d0,
                            4 * kPartD);
            parts.push_back(std::move(q));
        }
    }
    int run(Part &p) { return accum_partials_u8(*p.out, *p.partials, scale, zero, count); }
};
template <bool Workers> void BM_AccumPartials_u8(benchmark::State &state) {
    AccumCase c;
    time_parts(
        state, c, [&c](auto &p) { return c.run(p); }, Workers);
    finish(state, AccumCase::kD);
}
// The chunk kernel (Ref: its scalar reference), one call per 32-channel chunk into its output block.
template <bool Ref> void BM_AccumPartialsKernel_u8(benchmark::State &state) {
    AccumCase c;
    const auto *p = static_cast<const std::int32_t *>(c.whole.partials->raw_data());
    const std::int32_t bias = std::int32_t(-10.0f * 49.0f);
    const float base = float(double(kOutOff) + 524288.0 + 0.5);
    for (auto _ : state) {
        for (unsigned d0 = 0; d0 < AccumCase::kD; d0 += 32)
            (Ref ? kxn::ref::avgpool_accum_partials_u8
                 : avgpool_accum_partials_u8)(static_cast<std::uint8_t *>(c.whole.out->storage[d0 / 32]), p + d0,
                                              AccumCase::kN, AccumCase::kD, 32, bias, c.scale.value, base);
        benchmark::ClobberMemory();
    }
    finish(state, AccumCase::kD);
}
// The fp16 chunk kernel (Ref: its scalar reference) on 1024 float sums, one call per 32-channel chunk into a
// 128-byte vector of column pairs; the bound moves the sums' and the codes' bytes.
template <bool Ref> void BM_AccumPartialsKernel_f16(benchmark::State &state) {
    std::mt19937 rng(23);
    std::vector<float> sums(AccumCase::kD);
    for (auto &x : sums)
        x = float(rng() % 200000) / 16.0f;
    std::vector<std::uint16_t> out(2 * AccumCase::kD);
    for (auto _ : state) {
        for (unsigned d0 = 0; d0 < AccumCase::kD; d0 += 32)
            (Ref ? kxn::ref::avgpool_accum_partials_f16
                 : avgpool_accum_partials_f16)(out.data() + 2 * d0, sums.data() + d0, 32, 1.0f / 49.0f, d0 / 32 % 2);
        benchmark::ClobberMemory();
    }
    finish(state, AccumCase::kD);
}
template <bool Workers> void BM_AccumPartials_f16_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 4 * 1024 + 4 * 1024, Workers);
    finish(state, AccumCase::kD);
}
template <bool Workers> void BM_AccumPartials_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * (4 * 16 * 1024 + 1024), Workers);
    finish(state, AccumCase::kD);
}

// ---- The volume pools, 2 x 2 x 2 windows at stride 2 over 16x32x32x32 u8; a part is one output plane (two
// input planes), views of the whole tensors.
struct VolumeCase {
    struct Part {
        std::unique_ptr<U8F> in, out;
        TensorShape<4> total;
    };
    Env e;
    const TensorShape<4> window = shape(e.g, {2, 2, 2, 1}), stride = shape(e.g, {2, 2, 2, 1}),
                         none = shape(e.g, {0, 0, 0, 0});
    Part whole{e.make<U8F>("QuantUint8", {16, 32, 32, 32}), e.make<U8F>("QuantUint8", {8, 16, 16, 32}),
               shape(e.g, {16, 32, 32, 32})};
    std::vector<Part> parts;
    VolumeCase() {
        e.fill(*whole.in, std::size_t{16} * 32 * 32 * 32);
        for (unsigned z = 0; z < 8; ++z)
            parts.push_back({e.view<U8F>("QuantUint8", {2, 32, 32, 32}, *whole.in, std::size_t{z} * 2 * 32 * 32 * 32),
                             e.view<U8F>("QuantUint8", {1, 16, 16, 32}, *whole.out, std::size_t{z} * 16 * 16 * 32),
                             shape(e.g, {2, 32, 32, 32})});
    }
    int run(Part &p, bool max) {
        return max ? maxpool3d_u8(*p.out, *p.in, window, stride)
                   : avgpool3d_pad_u8(*p.out, *p.in, window, stride, none, none, p.total);
    }
};
template <bool Workers> void BM_Pool3d_u8(benchmark::State &state) {
    VolumeCase c;
    const bool max = state.range(0) == 0;
    time_parts(
        state, c, [&c, max](auto &p) { return c.run(p, max); }, Workers);
    finish(state, 8 * 16 * 16 * 32);
}
template <bool Workers> void BM_Pool3d_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * (std::size_t{16} * 32 * 32 * 32 + 8 * 16 * 16 * 32), Workers);
    finish(state, 8 * 16 * 16 * 32);
}

#define ROWS(fn, name)                                                                                                 \
    BENCHMARK(fn<false>)->Name(name "/operator")->Unit(benchmark::kMicrosecond)->UseRealTime();                        \
    BENCHMARK(fn<true>)->Name(name "/operator_workers")->Unit(benchmark::kMicrosecond)->UseRealTime()

ROWS(BM_RoiAlign_u8, "BM_RoiAlign_u8");
BENCHMARK(BM_RoiAlignRef_u8)->Name("BM_RoiAlign_u8/kernel_ref")->Unit(benchmark::kMicrosecond)->UseRealTime();
ROWS(BM_RoiAlignPrePost_u8, "BM_RoiAlignPrePost_u8");
ROWS(BM_RoiAlign_f16, "BM_RoiAlign_f16");
BENCHMARK(BM_RoiAlignRef_f16)->Name("BM_RoiAlign_f16/kernel_ref")->Unit(benchmark::kMicrosecond)->UseRealTime();
ROWS(BM_RoiPooling_u8, "BM_RoiPooling_u8");
BENCHMARK(BM_RoiPoolingRef_u8)->Name("BM_RoiPooling_u8/kernel_ref")->Unit(benchmark::kMicrosecond)->UseRealTime();
// Argument: bytes per element (1 for the 8-bit forms, 2 for fp16).
BENCHMARK(BM_RoiAlign_memcpy<false>)->Name("BM_RoiAlign/memcpy_bound")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoiAlign_memcpy<true>)
    ->Name("BM_RoiAlign/memcpy_bound_workers")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
ROWS(BM_ChannelMax_u8, "BM_ChannelMax_u8");
BENCHMARK(BM_ChannelMaxKernel_u8<false>)->Name("BM_ChannelMax_u8/kernel")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ChannelMaxKernel_u8<true>)
    ->Name("BM_ChannelMax_u8/kernel_ref")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ChannelMax_memcpy<false>)->Name("BM_ChannelMax_u8/memcpy_bound")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelMax_memcpy<true>)
    ->Name("BM_ChannelMax_u8/memcpy_bound_workers")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
ROWS(BM_AccumPartials_u8, "BM_AccumPartials_u8");
BENCHMARK(BM_AccumPartialsKernel_u8<false>)
    ->Name("BM_AccumPartials_u8/kernel")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AccumPartialsKernel_u8<true>)
    ->Name("BM_AccumPartials_u8/kernel_ref")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AccumPartials_memcpy<false>)->Name("BM_AccumPartials_u8/memcpy_bound")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccumPartials_memcpy<true>)
    ->Name("BM_AccumPartials_u8/memcpy_bound_workers")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AccumPartialsKernel_f16<false>)
    ->Name("BM_AccumPartials_f16/kernel")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AccumPartialsKernel_f16<true>)
    ->Name("BM_AccumPartials_f16/kernel_ref")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AccumPartials_f16_memcpy<false>)->Name("BM_AccumPartials_f16/memcpy_bound")->Unit(benchmark::kMicrosecond);
// Argument 0: the max pool, 1: the average pool.
BENCHMARK(BM_Pool3d_u8<false>)
    ->Name("BM_Pool3d_u8/operator")
    ->Arg(0)
    ->Arg(1)
    ->ArgName("avg")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Pool3d_u8<true>)
    ->Name("BM_Pool3d_u8/operator_workers")
    ->Arg(0)
    ->Arg(1)
    ->ArgName("avg")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Pool3d_memcpy<false>)->Name("BM_Pool3d_u8/memcpy_bound")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pool3d_memcpy<true>)
    ->Name("BM_Pool3d_u8/memcpy_bound_workers")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
