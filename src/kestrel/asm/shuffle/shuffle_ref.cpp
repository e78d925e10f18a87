// Scalar references of the channel shuffles: one output element at a time, its input element found from
// its own (row, column, channel).

#include <cstring>

#include "common/crouton_desc.h"
#include "shuffle/shuffle.h"

namespace {

using kxn::crouton_desc;

// Works from the output side: channel c belongs to group c % g at index c / g. With d = 6 and g =
// 3, k is 2 and c = 4 reads input channel 1 * 2 + 1 = 3. Elements are written while others are
// still to be read, so the output must not share storage with the input.
template <unsigned ES> void shuffle(const crouton_desc &o, const crouton_desc &in, unsigned g) {
    const unsigned d = in.depth, k = d / g;
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x)
            for (unsigned c = 0; c < (d + 31) / 32 * 32; ++c) {
                // c runs to the end of the last depth block, so channels from k * g on, padding
                // included, are set to 0.
                unsigned char *dst = kxn::crouton_pos::elem_at<ES>(o, 0, y, x, c);
                if (c < k * g)
                    std::memcpy(dst, kxn::crouton_pos::elem_at<ES>(in, 0, y, x, (c % g) * k + c / g), ES);
                else
                    std::memset(dst, 0, ES);
            }
}

void evenodd(const crouton_desc &o, const crouton_desc &in, bool deal) {
    // Rounds down to whole pairs of blocks; output channels from 2 * half on keep their old
    // contents.
    const unsigned half = in.depth / 64 * 32;
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x)
            for (unsigned c = 0; c < 2 * half; ++c) {
                // With half = 32, the deal fills c = 33 from channel 2 * 1 + 1 = 3, and the
                // shuffle fills c = 3 from channel 32 + 1 = 33, so each undoes the other.
                const unsigned from = deal ? (c < half ? 2 * c : 2 * (c - half) + 1) : (c % 2 ? half + c / 2 : c / 2);
                std::memcpy(kxn::crouton_pos::elem_at<2>(o, 0, y, x, c),
                            kxn::crouton_pos::elem_at<2>(in, 0, y, x, from), 2);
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
                // blk never falls as oc grows, so leaving the loop at the first block past d skips
                // the later ones too. Block 0 is exempt and is written for any d.
                if (blk > 0 && d <= c0 + 32 * blk) break;
                // Splits the output channel into index j and group g. For c0 = 128, k = 64 and oc
                // = 133, j = 1 and g = 1, so ch = 64 + 32 + 1 = 97.
                const unsigned j = (oc - c0) / 4, g = (oc - c0) % 4, ch = g * k + c0 / 4 + j;
                const std::uint16_t v =
                    ch < d ? static_cast<const std::uint16_t *>(in_entries[ch / 32])[kxn::crouton_offset(2, y, x, ch)]
                           : 0;
                static_cast<std::uint16_t *>(out_entries[oc / 32])[kxn::crouton_offset(2, y, x, oc)] = v;
            }
}
void evenodd_deal_h(const crouton_desc *out, const crouton_desc *in) {
    evenodd(*out, *in, true);
}
void evenodd_shuffle_h(const crouton_desc *out, const crouton_desc *in) {
    evenodd(*out, *in, false);
}

} // namespace kxn::ref
