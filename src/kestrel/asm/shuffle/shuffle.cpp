// The channel shuffles' general walk (the two-group bodies over whole depth blocks are in shuffle-inl.h):
// each pixel's channels gathered run by run into a scratch row, permuted there with
// fixed strides, and written back run by run, so block pointers are looked up once per 32 channels.

#include <cstring>
#include <vector>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "shuffle/shuffle.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again under this name for each further target, so the path
// has to resolve to this file. The guard below keeps the shared helpers from being defined twice.
#define HWY_TARGET_INCLUDE "shuffle/shuffle.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Shared by every target's loops and built with the first: plain helpers, inlined where used.
#ifndef KXN_SHUFFLE_SHUFFLE_CPP_SHARED_
#define KXN_SHUFFLE_SHUFFLE_CPP_SHARED_

namespace kxn {

namespace {

using crouton_pos::run_at;

template <unsigned ES> using Elem = std::conditional_t<ES == 1, std::uint8_t, std::uint16_t>;

// Fills dst with 32 * blocks elements, the last block's padding included. A byte run is
// contiguous, while a 16-bit run has its channels two halfwords apart, so channel 5 is read from
// s[10].
template <unsigned ES> void load_runs(Elem<ES> *dst, const crouton_desc &t, unsigned y, unsigned x, unsigned blocks) {
    for (unsigned db = 0; db < blocks; ++db) {
        const Elem<ES> *s = run_at<ES>(t, 0, y, x, db);
        if constexpr (ES == 1)
            std::memcpy(dst + 32 * db, s, 32);
        else
            for (unsigned c = 0; c < 32; ++c)
                dst[32 * db + c] = s[2 * c];
    }
}
// Undoes load_runs for one depth block. The 16-bit branch writes every second halfword and must
// leave those in between alone, as they hold the neighbouring column.
template <unsigned ES> void store_run(const crouton_desc &t, unsigned y, unsigned x, unsigned db, const Elem<ES> *src) {
    Elem<ES> *d = run_at<ES>(t, 0, y, x, db);
    if constexpr (ES == 1)
        std::memcpy(d, src, 32);
    else
        for (unsigned c = 0; c < 32; ++c)
            d[2 * c] = src[c];
}

template <unsigned ES, unsigned G> void shuffle_groups(const crouton_desc &o, const crouton_desc &in) {
    // k rounds down and blocks rounds up. With d = 100 and G = 3, k is 33 and blocks is 4, so 99
    // channels are shuffled and output channels 99 to 127 become 0.
    const unsigned d = in.depth, k = d / G, blocks = (d + 31) / 32;

    // dst is zeroed only here: each position overwrites the same first k * G entries, so the tail
    // stays 0 for the whole walk.
    std::vector<Elem<ES>> src(32 * blocks), dst(32 * blocks, 0);
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x) {
            load_runs<ES>(src.data(), in, y, x, blocks);
            // With k = 2 and G = 3, dst takes src 0, 2, 4, 1, 3, 5. One output run draws on all
            // groups, which is why the position's runs are loaded before any is stored.
            for (unsigned j = 0; j < k; ++j)
                for (unsigned g = 0; g < G; ++g)
                    dst[j * G + g] = src[g * k + j];
            for (unsigned db = 0; db < blocks; ++db)
                store_run<ES>(o, y, x, db, dst.data() + 32 * db);
        }
}

// Deal sends even channels to the lower half and odd ones to the upper half; the other instance is
// its exact inverse.
template <bool Deal> void evenodd(const crouton_desc &o, const crouton_desc &in) {
    // Only whole pairs of depth blocks take part. Depth 100 gives p = 1 and half = 32, so output
    // channels from 64 on are not written, and a depth below 64 writes nothing.
    const unsigned p = in.depth / 64, half = 32 * p;
    if (p == 0) return;
    std::vector<std::uint16_t> src(2 * half), dst(2 * half);
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x) {
            load_runs<2>(src.data(), in, y, x, 2 * p);
            // With half = 32 and c = 1, the deal sets dst[1] = src[2] and dst[33] = src[3], and
            // the shuffle sets dst[2] = src[1] and dst[3] = src[33].
            for (unsigned c = 0; c < half; ++c) {
                if (Deal)
                    dst[c] = src[2 * c], dst[half + c] = src[2 * c + 1];
                else
                    dst[2 * c] = src[c], dst[2 * c + 1] = src[half + c];
            }
            for (unsigned db = 0; db < 2 * p; ++db)
                store_run<2>(o, y, x, db, dst.data() + 32 * db);
        }
}

} // namespace

} // namespace kxn

#endif // KXN_SHUFFLE_SHUFFLE_CPP_SHARED_

#if HWY_ONCE

namespace kxn {

// Turns the run-time es and g into template arguments, so that the strides of each instance are
// constants.
void chanshuffle_general(const crouton_desc *out, const crouton_desc *in, unsigned es, unsigned g) {
    if (es == 1 && g == 2) shuffle_groups<1, 2>(*out, *in);
    if (es == 1 && g == 3) shuffle_groups<1, 3>(*out, *in);
    if (es == 1 && g == 4) shuffle_groups<1, 4>(*out, *in);
    if (es == 2 && g == 2) shuffle_groups<2, 2>(*out, *in);
    if (es == 2 && g == 3) shuffle_groups<2, 3>(*out, *in);
}

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::shuffle::HWY_NAMESPACE {

void chanshuffle3_crouton_b(const crouton_desc *out, const crouton_desc *in) {
    shuffle_groups<1, 3>(*out, *in);
}
void chanshuffle4_crouton_b(const crouton_desc *out, const crouton_desc *in) {
    shuffle_groups<1, 4>(*out, *in);
}
void chanshuffle3_crouton_h(const crouton_desc *out, const crouton_desc *in) {
    shuffle_groups<2, 3>(*out, *in);
}

void channel_shuffle_vexa_16b(const void *const *in_entries, void *const *out_entries, std::uint32_t c0,
                              std::uint32_t k, std::uint32_t d) {
    // Four group slices of 32 channels each, gathered per position, interleaved into 128 output channels.
    std::uint16_t slice[4][32], res[128];
    for (unsigned pos = 0; pos < 32; ++pos) {
        // Halfword offset of channel 0 at this position, the same in every block; channel c of a
        // block then lies 2 * c further on.
        const unsigned at = kxn::crouton_offset(2, pos / 4, pos % 4, 0);
        for (unsigned g = 0; g < 4; ++g)
            for (unsigned j = 0; j < 32; ++j) {
                // With c0 = 128 and k = 64, g = 1 and j = 0 give input channel 96, which ends up
                // in res[1], output channel 129.
                const std::uint32_t ch = g * k + c0 / 4 + j;
                // The test comes before the lookup, so in_entries is not indexed for channels at
                // or past d.
                slice[g][j] = ch < d ? static_cast<const std::uint16_t *>(in_entries[ch / 32])[at + 2 * (ch % 32)] : 0;
            }
        for (unsigned j = 0; j < 32; ++j)
            for (unsigned g = 0; g < 4; ++g)
                res[4 * j + g] = slice[g][j];
        for (unsigned b = 0; b < 4; ++b) {
            // Blocks that start at or past d are skipped without reading their out_entries slot;
            // the first is written regardless. With c0 = 128 and d = 200, blocks 0 to 2 are
            // written and b = 3 stops.
            if (b > 0 && d <= c0 + 32 * b) break;
            auto *o = static_cast<std::uint16_t *>(out_entries[c0 / 32 + b]) + at;
            for (unsigned c = 0; c < 32; ++c)
                o[2 * c] = res[32 * b + c];
        }
    }
}

void evenodd_deal_h(const crouton_desc *out, const crouton_desc *in) {
    evenodd<true>(*out, *in);
}
void evenodd_shuffle_h(const crouton_desc *out, const crouton_desc *in) {
    evenodd<false>(*out, *in);
}

} // namespace kxn::shuffle::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
