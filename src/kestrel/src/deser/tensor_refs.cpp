// Input references of operator records: positions in the reader's tensor table, or, in a segment reader,
// fixup codes for tensors that an earlier segment is still restoring.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kxn/deserz.h"

namespace kxn {

namespace {

// A short code holds base - index in bits 12-30 and the link to the previous fixup in bits 0-11.
constexpr std::uint32_t kShortBackReach = 0x7FFFF;
constexpr std::uint32_t kShortLinkWords = 0xFFF;
// An extended code holds the position of its control word in bits 12-31.
constexpr std::uint32_t kMaxControlIndex = 0xFFFFF;

[[noreturn]] void throw_no_fixup() {
    throw std::runtime_error("can't make tensor fixup");
}

// The code for tensor position k, to be stored at where.
const Tensor *make_tensor_fixup(Deserz &d, std::uint32_t k, const void *where) {
    // The main reader has no earlier segment to wait for, and a tensor of the reader's own segment that
    // is not restored yet would be a forward reference, which no writer produces.
    if (!d.fixups_enabled || d.fixup_state == nullptr || k >= d.tensor_counter_start) throw_no_fixup();
    std::uint32_t dist = 0;
    if (!d.fixup_link_distance(where, dist)) throw_no_fixup();
    const bool first = d.last_fixup_location == nullptr;
    const std::uint32_t back = d.tensor_counter_start - k;
    std::uint32_t code;
    if (back <= kShortBackReach) {
        code = back << 12;
        if (first) {
            const std::uint32_t chain_end = 0;
            d.push_fixup_words(&chain_end, 1);
        } else if (dist <= kShortLinkWords) {
            code |= dist;
        } else {
            d.push_fixup_words(&dist, 1);
        }
    } else {
        const std::uint32_t words[2] = {k, 0x80000000u | dist};
        d.push_fixup_words(words, 2);
        const std::uint32_t control = d.fixup_word_count() - 1;
        if (control > kMaxControlIndex) throw_no_fixup();
        code = control << 12;
    }
    d.last_fixup_location = where;
    return reinterpret_cast<const Tensor *>(static_cast<std::uintptr_t>(code));
}

} // namespace

void Deserz::deserialize_tensor_refs(const std::vector<const Tensor *> &table, Tensor const **out, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const std::uint32_t k = next_word();
        // Every position is checked, also in streams without class index: an unchecked one would read
        // outside the table.
        if (k == 0 || k > table.size()) throw std::out_of_range("vector");
        const Tensor *t = nullptr;
        if (!bounded_segment) {
            t = table[k - 1];
        } else if (k >= next_tensor_index) {
            // Segment readers run side by side: whether a later segment's entry is filled yet depends on the
            // schedule, so a reference past this reader's own entries is refused in every schedule.
            throw_no_fixup();
        } else if (k >= tensor_counter_start || !fixups_enabled) {
            // This reader's own entries, or (segment 0) the entries the main reader made before any segment.
            t = table[k - 1];
        }
        // Entries of earlier segments may still be written by their readers: reached through fixups only.
        out[i] = t != nullptr ? t : make_tensor_fixup(*this, k, &out[i]);
    }
}

} // namespace kxn
