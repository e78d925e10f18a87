#ifndef TESTS_SUPPORT_THREAD_SPREADER_H
#define TESTS_SUPPORT_THREAD_SPREADER_H

// A spreader of a matrix-unit convolution call over `threads` threads of its own, which take the shares as
// they come to them.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "teml/teml.h"

namespace support {

struct ThreadSpreader {
    std::uint32_t threads;
    static void run(void *ctx, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
        std::atomic<std::uint32_t> next{0};
        std::vector<std::thread> pool;
        for (std::uint32_t t = 0; t < static_cast<ThreadSpreader *>(ctx)->threads; ++t)
            pool.emplace_back([&] {
                for (std::uint32_t k; (k = next.fetch_add(1)) < shares;)
                    fn(arg, k);
            });
        for (auto &t : pool)
            t.join();
    }
    kxn::teml_spreader spreader() { return {&ThreadSpreader::run, this, threads}; }
};

// Runs share k of `shares` of call's entry (call.run_share(entry, k, shares)) on a thread of its own for every
// k, all at once; true when every share answers 0.
template <class Call> bool run_shares_at_once(Call &call, const char *entry, std::uint32_t shares) {
    std::vector<int> rc(shares, 1);
    std::vector<std::thread> pool;
    for (std::uint32_t k = 0; k < shares; ++k)
        pool.emplace_back([&, k] { rc[k] = call.run_share(entry, k, shares); });
    for (auto &t : pool)
        t.join();
    for (const int v : rc)
        if (v != 0) return false;
    return true;
}

} // namespace support

#endif
