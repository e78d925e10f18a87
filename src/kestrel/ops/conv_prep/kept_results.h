#ifndef KXN_OPS_CONV_PREP_KEPT_RESULTS_H
#define KXN_OPS_CONV_PREP_KEPT_RESULTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "store_changed.h"

namespace kxn::ops {

// A thread's last results of one kind of preparation. The graph prepares its constant operands at every
// execution; a call whose description (destinations included) and input bytes all match a kept one gives the
// same bytes again, so they are compared instead of recomputed, and stored only in the 64-byte lines the
// destinations no longer hold (the workers that read them then keep their cached copies). Call is a record
// without padding: it is compared as bytes.
template <typename Call> class KeptResults {
public:
    static constexpr std::size_t kEntries = 4;
    static constexpr std::size_t kMaxBytes = 64 * 1024; // larger inputs or results are prepared each time

    struct Bytes {
        const void *data;
        std::size_t size;
    };
    // One destination of a result: a result may fill several, kept one after the other.
    struct Place {
        std::uint8_t *dst;
        std::size_t size;
    };
    using Places = std::initializer_list<Place>;
    using Inputs = std::initializer_list<Bytes>;

    static bool keeps(Inputs inputs, std::size_t result) {
        for (const Bytes &x : inputs)
            if (x.size > kMaxBytes) return false;
        return result <= kMaxBytes;
    }
    static bool keeps(Bytes a, Bytes b, std::size_t result) { return keeps({a, b}, result); }
    static std::size_t total(Places places) {
        std::size_t n = 0;
        for (const Place &p : places)
            n += p.size;
        return n;
    }

    // Gives the kept result of an identical earlier call into its destinations and answers true; false when
    // there was none.
    bool give_again(const Call &c, Inputs inputs, Places places) {
        const std::size_t n = total(places);
        for (Entry &e : entries_) {
            if (e.result.size() != n || e.result.empty() || std::memcmp(&e.call, &c, sizeof c) != 0 ||
                !same(e.inputs, inputs))
                continue;
            const std::uint8_t *from = e.result.data();
            for (const Place &p : places) {
                store_changed(p.dst, from, p.size);
                from += p.size;
            }
            e.used = ++clock_;
            return true;
        }
        return false;
    }
    bool give_again(const Call &c, Bytes a, Bytes b, Places places) { return give_again(c, {a, b}, places); }
    bool give_again(const Call &c, Bytes a, Bytes b, std::uint8_t *dst, std::size_t n) {
        return give_again(c, {a, b}, {Place{dst, n}});
    }

    // Keeps what a call gave, in place of the least recently used entry.
    void keep(const Call &c, Inputs inputs, Places places) {
        Entry *e = &entries_[0];
        for (Entry &x : entries_)
            if (x.used < e->used) e = &x;
        e->call = c;
        e->inputs.resize(inputs.size());
        std::size_t i = 0;
        for (const Bytes &x : inputs)
            assign(e->inputs[i++], x);
        e->result.clear();
        for (const Place &p : places)
            e->result.insert(e->result.end(), p.dst, p.dst + p.size);
        e->used = ++clock_;
    }
    void keep(const Call &c, Bytes a, Bytes b, Places places) { keep(c, {a, b}, places); }
    void keep(const Call &c, Bytes a, Bytes b, const std::uint8_t *result, std::size_t n) {
        keep(c, {a, b}, {Place{const_cast<std::uint8_t *>(result), n}});
    }

private:
    struct Entry {
        Call call{};
        std::vector<std::vector<std::uint8_t>> inputs;
        std::vector<std::uint8_t> result;
        std::uint64_t used = 0;
    };
    static bool same(const std::vector<std::uint8_t> &v, Bytes x) {
        return v.size() == x.size && (x.size == 0 || std::memcmp(v.data(), x.data, x.size) == 0);
    }
    static bool same(const std::vector<std::vector<std::uint8_t>> &kept, Inputs inputs) {
        if (kept.size() != inputs.size()) return false;
        std::size_t i = 0;
        for (const Bytes &x : inputs)
            if (!same(kept[i++], x)) return false;
        return true;
    }
    static void assign(std::vector<std::uint8_t> &v, Bytes x) {
        const auto *p = static_cast<const std::uint8_t *>(x.data);
        v.assign(p, p + x.size);
    }
    std::array<Entry, kEntries> entries_{};
    std::uint64_t clock_ = 0;
};

} // namespace kxn::ops

#endif
