// The detection kernels on one thread: every kernel of the detection list on each target beside its scalar
// reference, at the list sizes (operands in L1, in L2 and beyond the caches), and a memcpy of as many bytes
// (the memory-bandwidth bound); then the counting sort as the fast suppression runs it per anchor (the 90
// class scores of each of 1917 anchors ordered by score, one call per anchor) and the single-class best of
// those anchors (the depth arg-max of the argmax family), beside their references. Bytes are input bytes: the
// prefix sum's words, the sort's items, the decoding's encodings, the anchors' score rows.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "argmax/argmax.h"
#include "bench_list.h"
#include "detection/detection.h"

namespace {

// The listed kernels' arguments for `bytes` of input: words and items of 32 bits (random bytes: sums that
// wrap, keys of every byte), or boxes of 16 bytes with encodings of moderate exponents and anchors of moderate
// sizes (the decoding's ordinary range); n counts words or items, or boxes for the decoding.
struct DetectionArgs : ListArgs {
    DetectionArgs(std::size_t bytes, std::size_t, std::string_view name)
        : in(bytes, 3), other(bytes, 4), result(bytes, 5),
          n(static_cast<std::int32_t>(name.starts_with("decode") ? bytes / 16 : bytes / 4)) {
        if (!name.starts_with("decode")) return;
        std::mt19937 rng(9);
        auto *e = static_cast<float *>(in), *a = static_cast<float *>(other);
        for (std::size_t i = 0; i < bytes / 4; ++i) {
            e[i] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 250.0f;
            a[i] = 1.0f + static_cast<float>(rng() % 1000) / 10.0f;
        }
    }
    ListOperand in, other, result;
    std::int32_t *words = in;
    std::uint32_t *dst = result;
    const std::uint32_t *items = in;
    float *out = result;
    const float *encodings = in;
    const float *anchors = other;
    const float recip_scales[4] = {0.1f, 0.1f, 0.2f, 0.2f};
    std::int32_t n;
    std::uint32_t shift = 24;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(::, kxn::ref::, name, types, args, DetectionArgs)
#include "detection/detection_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_detection_input");
}();

// Per anchor: its 90 scores as (code << 24) | position items, ordered by code (what the fast suppression's
// multi-class window does for every anchor).
constexpr std::size_t kAnchors = 1917, kClasses = 90;
template <bool Ref> void BM_counting_sort_per_anchor(benchmark::State &state) {
    std::mt19937 rng(17);
    std::vector<std::uint32_t> items(kAnchors * kClasses), sorted(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = static_cast<std::uint32_t>(rng() % 256) << 24 | static_cast<std::uint32_t>(i % kClasses);
    for (auto _ : state) {
        for (std::size_t a = 0; a < kAnchors; ++a)
            (Ref ? kxn::ref::counting_sort_bytes_desc : counting_sort_bytes_desc)(
                sorted.data() + a * kClasses, items.data() + a * kClasses, static_cast<std::int32_t>(kClasses), 24);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * items.size() * 4));
}
BENCHMARK(BM_counting_sort_per_anchor<false>)->Name("BM_counting_sort_per_anchor")->UseRealTime();
BENCHMARK(BM_counting_sort_per_anchor<true>)->Name("BM_counting_sort_per_anchor_ref")->UseRealTime();

// The single-class best of every anchor as the fast suppression asks for it: 1917 anchors of 91 scores, the
// window from column 1 (the background skipped), packed words; beside the reference and a memcpy of the rows.
template <typename Code, bool Ref> void BM_best_class_per_anchor(benchmark::State &state) {
    std::mt19937 rng(19);
    std::vector<Code> scores(kAnchors * (kClasses + 1));
    for (auto &v : scores)
        v = static_cast<Code>(rng());
    std::vector<std::int32_t> words(kAnchors);
    const auto rows = static_cast<std::int32_t>(kAnchors), stride = static_cast<std::int32_t>(kClasses + 1),
               depth = static_cast<std::int32_t>(kClasses);
    for (auto _ : state) {
        if constexpr (sizeof(Code) == 1)
            (Ref ? kxn::ref::vexa_find_max_and_index_in_depth_b
                 : vexa_find_max_and_index_in_depth_b)(words.data(), scores.data() + 1, rows, stride, 0, depth, 1, 1);
        else
            (Ref ? kxn::ref::vexa_find_max_and_index_in_depth_h
                 : vexa_find_max_and_index_in_depth_h)(words.data(), scores.data() + 1, rows, stride, 0, depth, 1, 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scores.size() * sizeof(Code)));
}
template <typename Code> void BM_best_class_memcpy(benchmark::State &state) {
    std::vector<Code> src(kAnchors * (kClasses + 1)), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * sizeof(Code));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size() * sizeof(Code)));
}
BENCHMARK(BM_best_class_per_anchor<std::uint8_t, false>)->Name("BM_best_class_per_anchor_u8")->UseRealTime();
BENCHMARK(BM_best_class_per_anchor<std::uint8_t, true>)->Name("BM_best_class_per_anchor_u8_ref")->UseRealTime();
BENCHMARK(BM_best_class_memcpy<std::uint8_t>)->Name("BM_best_class_per_anchor_u8_memcpy")->UseRealTime();
BENCHMARK(BM_best_class_per_anchor<std::uint16_t, false>)->Name("BM_best_class_per_anchor_u16")->UseRealTime();
BENCHMARK(BM_best_class_per_anchor<std::uint16_t, true>)->Name("BM_best_class_per_anchor_u16_ref")->UseRealTime();
BENCHMARK(BM_best_class_memcpy<std::uint16_t>)->Name("BM_best_class_per_anchor_u16_memcpy")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
