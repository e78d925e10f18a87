// Scalar references of the channel shuffles: one output element at a time, its input element found from
// its own (row, column, channel).

#include <cstring>

#include "shuffle/shuffle.h"

namespace {

using kxn::crouton_desc;

template <unsigned ES> unsigned char *elem(const crouton_desc &d, unsigned y, unsigned x, unsigned c) {
    const unsigned bw = ES == 1 ? 8 : 4;
    auto *b = static_cast<unsigned char *>(
        d.blocktab[std::uint64_t{y / 8} * d.row_blocks + std::uint64_t{x / bw} * d.depth_blocks + c / 32]);
    const unsigned i =
        ES == 1 ? (y % 8) * 256 + (x % 8) * 32 + c % 32 : (y % 8) * 128 + ((x / 2) % 2) * 64 + (c % 32) * 2 + x % 2;
    return b + std::size_t{i} * ES;
}

template <unsigned ES> void shuffle(const crouton_desc &o, const crouton_desc &in, unsigned g) {
    const unsigned d = in.depth, k = d / g;
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x)
            for (unsigned c = 0; c < (d + 31) / 32 * 32; ++c) {
                unsigned char *dst = elem<ES>(o, y, x, c);
                if (c < k * g)
                    std::memcpy(dst, elem<ES>(in, y, x, (c % g) * k + c / g), ES);
                else
                    std::memset(dst, 0, ES);
            }
}

void evenodd(const crouton_desc &o, const crouton_desc &in, bool deal) {
    const unsigned half = in.depth / 64 * 32;
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x)
            for (unsigned c = 0; c < 2 * half; ++c) {
                const unsigned from = deal ? (c < half ? 2 * c : 2 * (c - half) + 1) : (c % 2 ? half + c / 2 : c / 2);
                std::memcpy(elem<2>(o, y, x, c), elem<2>(in, y, x, from), 2);
            }
}

} // namespace

namespace kxn::ref {

void chanshuffle2_crouton_b(const crouton_desc *out, const crouton_desc *in) {
    shuffle<1>(*out, *in, 2);
}
void chanshuffle3_crouton_b(const crouton_desc *out, const crouton_desc *in) {
    shuffle<1>(*out, *in, 3);
}
void chanshuffle4_crouton_b(const crouton_desc *out, const crouton_desc *in) {
    shuffle<1>(*out, *in, 4);
}
void chanshuffle2_crouton_h(const crouton_desc *out, const crouton_desc *in) {
    shuffle<2>(*out, *in, 2);
}
void chanshuffle3_crouton_h(const crouton_desc *out, const crouton_desc *in) {
    shuffle<2>(*out, *in, 3);
}
void channel_shuffle_vexa_16b(const void *const *in_entries, void *const *out_entries, std::uint32_t c0,
                              std::uint32_t k, std::uint32_t d) {
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 4; ++x)
            for (unsigned oc = c0; oc < c0 + 128; ++oc) {
                const unsigned blk = (oc - c0) / 32;
                if (blk > 0 && d <= c0 + 32 * blk) break;
                const unsigned j = (oc - c0) / 4, g = (oc - c0) % 4, ch = g * k + c0 / 4 + j;
                const unsigned at = y * 128 + ((x / 2) % 2) * 64 + x % 2;
                const std::uint16_t v =
                    ch < d ? static_cast<const std::uint16_t *>(in_entries[ch / 32])[at + 2 * (ch % 32)] : 0;
                static_cast<std::uint16_t *>(out_entries[oc / 32])[at + 2 * (oc % 32)] = v;
            }
}
void evenodd_deal_h(const crouton_desc *out, const crouton_desc *in) {
    evenodd(*out, *in, true);
}
void evenodd_shuffle_h(const crouton_desc *out, const crouton_desc *in) {
    evenodd(*out, *in, false);
}

} // namespace kxn::ref
