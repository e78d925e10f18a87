#ifndef TESTS_ASM_POOL_GRID_H
#define TESTS_ASM_POOL_GRID_H

// One batch element of a crouton tensor for the pooling kernel suites: its blocks, each followed by
// sentinel bytes, elements addressed by valid coordinates from (top, left) inside the first block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crouton/crouton.h"

namespace pool_test {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr std::size_t kSentinel = 64;
constexpr u8 kSentinelByte = 0xA5;

struct Grid {
    unsigned es, bw, top, left;
    u32 h, w, d, hb, wb, db;
    std::vector<u8> store;
    std::vector<void *> table;
    Grid(unsigned es_, u32 h_, u32 w_, u32 d_, unsigned top_, unsigned left_)
        : es(es_), bw(es_ == 1 ? 8 : 4), top(top_), left(left_), h(h_), w(w_), d(d_), hb((h_ + top_ + 7) / 8),
          wb((w_ + left_ + bw - 1) / bw), db((d_ + 31) / 32), store(std::size_t{hb} * wb * db * (2048 + kSentinel)) {
        for (std::size_t i = 0; i < std::size_t{hb} * wb * db; ++i) {
            u8 *b = store.data() + i * (2048 + kSentinel);
            table.push_back(b);
            for (std::size_t k = 0; k < 2048; ++k)
                b[k] = static_cast<u8>(k * 7 + i);
            std::memset(b + 2048, kSentinelByte, kSentinel);
        }
    }
    kxn::crouton_desc view() const { return {table.data(), db, wb * db, w, h, d}; }
    std::size_t at(u32 r, u32 c, u32 ch) const {
        const u32 R = r + top, C = c + left;
        const std::size_t blk = (std::size_t{R / 8} * wb + C / bw) * db + ch / 32;
        const std::size_t e = es == 1 ? (R % 8) * 256 + (C % 8) * 32 + ch % 32
                                      : (R % 8) * 128 + ((C / 2) % 2) * 64 + (ch % 32) * 2 + (C % 2);
        return blk * (2048 + kSentinel) + e * es;
    }
    u32 get(u32 r, u32 c, u32 ch) const {
        const std::size_t i = at(r, c, ch);
        return es == 1 ? store[i] : u32{store[i]} | u32{store[i + 1]} << 8;
    }
    void set(u32 r, u32 c, u32 ch, u32 v) {
        const std::size_t i = at(r, c, ch);
        store[i] = static_cast<u8>(v);
        if (es == 2) store[i + 1] = static_cast<u8>(v >> 8);
    }
    bool sentinels_intact() const {
        for (std::size_t i = 0; i < table.size(); ++i)
            for (std::size_t k = 0; k < kSentinel; ++k)
                if (store[i * (2048 + kSentinel) + 2048 + k] != kSentinelByte) return false;
        return true;
    }
};

// The kernels of a list that no row of a suite's hand-written table carries (a row's name is the kernel's,
// before any note of the case).
template <class Rows, std::size_t N>
std::vector<std::string> listed_without_row(const char *const (&listed)[N], const Rows &rows) {
    std::vector<std::string> missing;
    for (const char *name : listed) {
        bool found = false;
        for (const auto &r : rows) {
            const std::string row = r.name;
            found = found || row.substr(0, row.find(' ')) == name;
        }
        if (!found) missing.push_back(name);
    }
    return missing;
}

} // namespace pool_test

#endif
