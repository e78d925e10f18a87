// Speed of the serialized-graph reader on large composed streams: single words, 64-bit values and byte
// buffers of several sizes, each through the whole window pacing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kxn/deserz.h"

namespace {

// Builds word streams in memory before timing starts, then measures how fast a Deserializer walks
// them. The reading benchmarks construct a new Deserializer inside the timed loop, because reading
// moves its position and a pass has to begin at the first word; the stream vector lives outside
// the loop, since the reader is given a raw pointer into it. Byte rates count the stream's full
// length, prefixes and padding included, so they can be set against the memcpy baseline. The size
// is 16777216 bytes, or 4194304 words.
constexpr std::size_t kStreamBytes = 16u << 20;

// A linear congruential step whose 32-bit multiply and add wrap modulo 2^32; the fixed seed gives
// the same words on every run.
std::vector<std::uint32_t> word_stream() {
    std::vector<std::uint32_t> w(kStreamBytes / 4);
    std::uint32_t x = 0x9E3779B9u;
    for (auto &v : w)
        v = (x = x * 1664525u + 1013904223u);
    return w;
}

// Length-prefixed buffers of n bytes, padded to words, filling the stream.
std::vector<std::uint32_t> buffer_stream(std::size_t n, std::size_t &count) {
    // One length word plus n rounded up to whole words: n = 13 gives 1 + 16 / 4 = 5 words, so
    // 838860 records in 4194300 words. The division below drops a partial last record, so the
    // stream can be shorter than kStreamBytes.
    const std::size_t rec = 1 + (n + 3) / 4;
    count = (kStreamBytes / 4) / rec;
    std::vector<std::uint32_t> w(count * rec, 0xA5A5A5A5u);
    for (std::size_t i = 0; i < count; ++i)
        w[i * rec] = static_cast<std::uint32_t>(n);
    return w;
}

void BM_ReadWords(benchmark::State &state) {
    const std::vector<std::uint32_t> s = word_stream();
    for (auto _ : state) {
        kxn::Deserializer r(reinterpret_cast<const char *>(s.data()), static_cast<unsigned>(s.size() * 4), nullptr);
        std::uint32_t acc = 0;
        for (std::size_t i = 0; i < s.size(); ++i)
            acc += r.next_word();
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 4));
}
BENCHMARK(BM_ReadWords);

void BM_ReadU64(benchmark::State &state) {
    const std::vector<std::uint32_t> s = word_stream();
    for (auto _ : state) {
        kxn::Deserializer r(reinterpret_cast<const char *>(s.data()), static_cast<unsigned>(s.size() * 4), nullptr);
        std::uint64_t acc = 0;
        // Two words make one value, so 2097152 reads use up the stream.
        for (std::size_t i = 0; i < s.size() / 2; ++i)
            acc += r.deserialize_uint64();
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (s.size() / 2)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 4));
}
BENCHMARK(BM_ReadU64);

void BM_ReadBuffers(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::size_t count = 0;
    const std::vector<std::uint32_t> s = buffer_stream(n, count);
    std::vector<char> dst(n + 4);
    for (auto _ : state) {
        kxn::Deserializer r(reinterpret_cast<const char *>(s.data()), static_cast<unsigned>(s.size() * 4), nullptr);
        for (std::size_t i = 0; i < count; ++i)
            r.deserialize_buf_withlen(static_cast<unsigned>(n), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 4));
}
BENCHMARK(BM_ReadBuffers)->Arg(13)->Arg(256)->Arg(1024)->Arg(4096)->Arg(65536);

// The baseline: one memcpy of the whole stream.
void BM_MemcpyStream(benchmark::State &state) {
    const std::vector<std::uint32_t> s = word_stream();
    std::vector<std::uint32_t> dst(s.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), s.data(), s.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 4));
}
BENCHMARK(BM_MemcpyStream);

void BM_SkipWords(benchmark::State &state) {
    const std::vector<std::uint32_t> s = word_stream();
    for (auto _ : state) {
        kxn::Deserializer r(reinterpret_cast<const char *>(s.data()), static_cast<unsigned>(s.size() * 4), nullptr);
        // 262144 skips of 16 words cover the stream exactly; no value is summed here, so read_pos
        // is what the optimiser is made to keep.
        for (std::size_t i = 0; i < s.size() / 16; ++i)
            r.deserialize_skip_words(16);
        benchmark::DoNotOptimize(r.read_pos);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 4));
}
BENCHMARK(BM_SkipWords);

} // namespace

BENCHMARK_MAIN();
