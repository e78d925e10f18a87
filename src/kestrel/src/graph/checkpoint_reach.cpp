// Whether every wait of a graph's compiled lists can be satisfied by the signals of the lists that run.
//
// The executors spin on a wait word until it reads 0, so a wait that no signal can bring to 0 would hang
// the run. Every list runs in order (a background worker claims an entry only after its wait is over), so
// an entry runs only after every entry before it in its list has run, and only once its wait word has
// reached 0: it started at 0, a storing executor wrote 0 into it, or at least as many decrementing
// signals as its initial value came in. Walking all lists together under those rules finds every entry
// that can ever run; one left over waits forever. The walk ignores timing between lists, so it refuses
// only graphs that hang in every schedule.
//
// A word that decrementing signals take below 0 wraps to a large count: a wait on it spins until a store
// happens to come later, and the word is left non-zero after the run.

#include <cstdint>
#include <optional>
#include <vector>

#include "kxn/runlists.h"

namespace kxn {

namespace {

// The index of the live word w points at, if it points at one.
std::optional<std::size_t> index_of(const RunLists &rl, const std::uint32_t *w) {
    const std::uint32_t *const words = rl.live_checkpoints.data();
    if (w == nullptr || w < words || w >= words + rl.live_checkpoints.size()) return std::nullopt;
    return static_cast<std::size_t>(w - words);
}

// The entries of each list that run: none of a list without workers; an empty main list runs its end
// entry, which waits on the last checkpoint.
void run_lengths(const RunLists &rl, const bool runs[GraphData::kNumLists],
                 std::uint32_t length[GraphData::kNumLists]) {
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        const ExecList &x = rl.lists[l];
        length[l] = runs[l] && x.entries != nullptr ? x.count : 0;
    }
    if (rl.lists[GraphData::kMainList].count == 0 && rl.lists[GraphData::kMainList].entries != nullptr)
        length[GraphData::kMainList] = 1;
}

} // namespace

std::optional<UnreachableWait> find_unreachable_wait(const RunLists &rl, const bool runs[GraphData::kNumLists],
                                                     const bool stores[GraphData::kNumLists]) {
    const std::vector<std::uint32_t> &initial = rl.initial_checkpoints;
    const std::size_t n = rl.live_checkpoints.size();
    std::vector<std::uint8_t> stored(n, 0);
    std::vector<std::uint64_t> decrements(n, 0);
    auto reached = [&](std::size_t c) {
        return c >= initial.size() || initial[c] == 0 || stored[c] != 0 || decrements[c] >= initial[c];
    };

    std::uint32_t length[GraphData::kNumLists];
    std::uint32_t pos[GraphData::kNumLists] = {0, 0, 0, 0};
    run_lengths(rl, runs, length);

    for (bool progress = true; progress;) {
        progress = false;
        for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
            const Executable::ExecType *entries = rl.lists[l].entries;
            while (pos[l] < length[l]) {
                const Executable::ExecType &e = entries[pos[l]];
                const std::optional<std::size_t> w = index_of(rl, e.wait_word);
                if (w && !reached(*w)) break;
                if (const std::optional<std::size_t> s = index_of(rl, e.signal_word)) {
                    if (stores[l])
                        stored[*s] = 1;
                    else
                        ++decrements[*s];
                }
                ++pos[l];
                progress = true;
            }
        }
    }
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        if (pos[l] >= length[l]) continue;
        const std::optional<std::size_t> w = index_of(rl, rl.lists[l].entries[pos[l]].wait_word);
        return UnreachableWait{l, pos[l], static_cast<std::uint32_t>(w.value_or(0))};
    }
    return std::nullopt;
}

std::optional<CheckpointUse> find_signal_below_zero(const RunLists &rl, const bool runs[GraphData::kNumLists],
                                                    const bool stores[GraphData::kNumLists]) {
    const std::vector<std::uint32_t> &initial = rl.initial_checkpoints;
    std::vector<std::uint64_t> decrements(rl.live_checkpoints.size(), 0);
    std::uint32_t length[GraphData::kNumLists];
    run_lengths(rl, runs, length);
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        if (stores[l]) continue;
        for (std::uint32_t i = 0; i < length[l]; ++i) {
            const std::optional<std::size_t> s = index_of(rl, rl.lists[l].entries[i].signal_word);
            if (!s) continue;
            const std::uint64_t start = *s < initial.size() ? initial[*s] : 0;
            if (++decrements[*s] > start) return CheckpointUse{l, i, static_cast<std::uint32_t>(*s)};
        }
    }
    return std::nullopt;
}

} // namespace kxn
