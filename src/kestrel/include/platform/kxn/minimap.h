#ifndef KXN_MINIMAP_H
#define KXN_MINIMAP_H

// A small open-addressing map keyed by pointer, for the graph's per-operator records.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kxn {

// An open-addressing table keyed by pointer, capacity a power of two. The probe step is odd, so a probe
// sequence visits every slot; the table is kept at most half full. find() answers end() for an absent key.
template <typename K, typename V> class minimap {
public:
    struct value_type {
        K first = nullptr; // null: empty slot
        V second{};
    };
    // Walks the occupied slots.
    template <typename E> class BasicIterator {
    public:
        BasicIterator(E *p, E *end) : p_(p), end_(end) { skip(); }
        E &operator*() const { return *p_; }
        E *operator->() const { return p_; }
        BasicIterator &operator++() {
            ++p_;
            skip();
            return *this;
        }
        bool operator==(const BasicIterator &o) const { return p_ == o.p_; }
        bool operator==(const E *p) const { return p_ == p; }

    private:
        void skip() {
            while (p_ != end_ && p_->first == nullptr)
                ++p_;
        }
        E *p_;
        E *end_;
    };
    using iterator = BasicIterator<value_type>;
    using const_iterator = BasicIterator<const value_type>;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t capacity() const { return entries_.size(); }

    iterator begin() { return {entries_.data(), past_end()}; }
    iterator end() { return {past_end(), past_end()}; }
    const_iterator begin() const { return {entries_.data(), past_end()}; }
    const_iterator end() const { return {past_end(), past_end()}; }

    // The slot of key, or end(). A null key finds the past-the-end slot.
    iterator find(K key) {
        const std::size_t i = probe(key);
        value_type *p = i < entries_.size() && entries_[i].first == key ? &entries_[i] : past_end();
        return {p, past_end()};
    }
    const_iterator find(K key) const {
        const std::size_t i = probe(key);
        const value_type *p = i < entries_.size() && entries_[i].first == key ? &entries_[i] : past_end();
        return {p, past_end()};
    }
    std::size_t count(K key) const { return find(key) == end() ? 0 : 1; }
    // Checked access; std::out_of_range("minimap::at") for an absent key.
    V &at(K key) {
        const iterator it = find(key);
        if (it == end()) throw std::out_of_range("minimap::at");
        return it->second;
    }
    const V &at(K key) const {
        const const_iterator it = find(key);
        if (it == end()) throw std::out_of_range("minimap::at");
        return it->second;
    }
    // Find-or-insert; grows first when the table is empty, or when the key is new and twice the count
    // exceeds the capacity.
    V &operator[](K key) {
        if (key == nullptr) throw std::runtime_error("hash lookup failed");
        std::size_t i = probe(key);
        const bool present = i < entries_.size() && entries_[i].first == key;
        if (!present && (entries_.empty() || 2 * count_ > entries_.size())) {
            grow();
            i = probe(key);
        }
        if (entries_[i].first != key) {
            entries_[i].first = key;
            entries_[i].second = V{};
            ++count_;
        }
        return entries_[i].second;
    }
    void clear() {
        for (value_type &e : entries_)
            e = value_type{};
        count_ = 0;
    }

private:
    value_type *past_end() { return entries_.data() + entries_.size(); }
    const value_type *past_end() const { return entries_.data() + entries_.size(); }
    static std::uint32_t hash(K key) {
        const std::uint64_t p = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) * 1947147753ull;
        return static_cast<std::uint32_t>(p) ^ static_cast<std::uint32_t>(p >> 32);
    }
    // The slot holding key or the free slot where it would go; the past-the-end index for a null key or
    // an empty table. Throws when the probe sequence finds neither.
    std::size_t probe(K key) const {
        if (key == nullptr || entries_.empty()) return entries_.size();
        const std::size_t mask = entries_.size() - 1;
        const std::uint32_t h = hash(key);
        const std::size_t step = 1u | (h >> 15);
        std::size_t i = h & mask;
        for (std::size_t n = 0; n < entries_.size(); ++n) {
            if (entries_[i].first == key || entries_[i].first == nullptr) return i;
            i = (i + step) & mask;
        }
        throw std::runtime_error("hash lookup failed");
    }
    void grow() {
        const std::size_t c = (count_ | 15) - 1;
        unsigned bits = 0;
        while ((c >> bits) != 0)
            ++bits;
        std::vector<value_type> old = std::move(entries_);
        entries_.assign(std::size_t(1) << (bits + 2), value_type{});
        for (value_type &e : old)
            if (e.first != nullptr) entries_[probe(e.first)] = std::move(e);
    }

    std::vector<value_type> entries_;
    std::size_t count_ = 0;
};

} // namespace kxn

#endif
