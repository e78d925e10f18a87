#ifndef TESTS_SUPPORT_CONV_MODEL_H
#define TESTS_SUPPORT_CONV_MODEL_H

// The quantized convolution's test model and writers: a valid NHWC convolution that knows no layouts, the
// placer of the three 8-bit matrix-unit weight layouts (writer and oracle), the bias-and-scale writer and
// the controls writer. Nothing here shares code or arithmetic with the kernels.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace fx::conv {

// A valid NHWC image of one batch element, 8-bit codes.
struct Image {
    std::uint32_t h = 0, w = 0, d = 0;
    std::vector<std::uint8_t> v;
    Image() = default;
    Image(std::uint32_t h_, std::uint32_t w_, std::uint32_t d_) : h(h_), w(w_), d(d_), v(std::size_t{h_} * w_ * d_) {}
    std::uint8_t &at(std::uint32_t y, std::uint32_t x, std::uint32_t c) { return v[(std::size_t{y} * w + x) * d + c]; }
    std::uint8_t at(std::uint32_t y, std::uint32_t x, std::uint32_t c) const {
        return v[(std::size_t{y} * w + x) * d + c];
    }
};

// A filter [fh][fw][din][dout] of signed weights (filter columns in their natural order).
struct Filter {
    std::uint32_t fh = 0, fw = 0, din = 0, dout = 0;
    std::vector<std::int8_t> v;
    Filter() = default;
    Filter(std::uint32_t h, std::uint32_t w, std::uint32_t i, std::uint32_t o)
        : fh(h), fw(w), din(i), dout(o), v(std::size_t{h} * w * i * o) {}
    std::int8_t &at(std::uint32_t r, std::uint32_t c, std::uint32_t i, std::uint32_t o) {
        return v[((std::size_t{r} * fw + c) * din + i) * dout + o];
    }
    std::int8_t at(std::uint32_t r, std::uint32_t c, std::uint32_t i, std::uint32_t o) const {
        return v[((std::size_t{r} * fw + c) * din + i) * dout + o];
    }
};

// Per output channel: the matrix unit's scale word and the 32-bit bias.
struct Requant {
    std::vector<std::uint32_t> scale;
    std::vector<std::int32_t> bias;
};

// The channel's sum, exactly (no wrap): bias + sum over the window of in * w. Channelwise: output channel o
// reads input channels 32 * (o / 32) + i for i < filter din.
std::int64_t exact_sum(const Image &in, const Filter &w, std::int32_t bias, std::uint32_t y, std::uint32_t x,
                       std::uint32_t o, bool channelwise);

// The accumulator conversion of one channel: acc (already including nothing of the bias) and bias words.
std::int64_t convert_u8(std::int32_t acc, std::int32_t bias, std::uint32_t scale_word);

// out[y][x][o] = convert(bias_o + sum) with the sum (without bias) wrapped to 32 bits, over an output of
// out_h x out_w (the input must cover out + filter - 1).
Image model_conv(const Image &in, const Filter &w, const Requant &q, std::uint32_t out_h, std::uint32_t out_w,
                 bool channelwise = false);

// The valid convolution at strides (sh, sw): output (y, x) is the window whose top-left input is (sh y, sw x).
Image model_conv_strided(const Image &in, const Filter &w, const Requant &q, std::uint32_t out_h, std::uint32_t out_w,
                         std::uint32_t sh, std::uint32_t sw);

// The 2x2 space-to-depth image of in: ceil(h / 2) x ceil(w / 2) x 4 ceil32(d), pixel (y, x) holding channel
// 32 k + c of input pixel (2 y + dy, 2 x + dx) at channel 32 (4 k + 2 dy + dx) + c; code 0 where that pixel is
// outside the input or c past its depth.
Image space_to_depth2(const Image &in);

// The three 8-bit weight layouts.
enum class Layout { wb, pb, sb };

// The stored depths: din rounded up to 32 (wb, sb) or 4 (pb), dout to 32.
std::uint32_t stored_din(Layout l, std::uint32_t din);
std::uint32_t stored_dout(std::uint32_t dout);

// Byte offset of filter element (r, c, i, o) in a placed tensor: filter columns stored mirrored, and with
// fold 4 a filter wider than 4 stored as chunks of 4 columns (taken from the right), each chunk's rows after
// the previous chunk's.
std::size_t weight_offset(Layout l, const Filter &shape, unsigned fold, std::uint32_t r, std::uint32_t c,
                          std::uint32_t i, std::uint32_t o);
std::size_t placed_bytes(Layout l, const Filter &shape);

// The placed tensor (padding weights 0), and the oracle that reads an element back.
std::vector<std::int8_t> place_weights(const Filter &w, Layout l, unsigned fold = 0);
std::int8_t placed_at(const std::vector<std::int8_t> &placed, const Filter &shape, Layout l, unsigned fold,
                      std::uint32_t r, std::uint32_t c, std::uint32_t i, std::uint32_t o);

// A stride-2 filter placed as its four phase filters (even rows and columns, even rows and odd columns, odd
// rows and even columns, odd rows and columns) one after another in each channel-group region, each phase's
// rows in order and its columns from the largest of the phase's parity down.
std::vector<std::int8_t> place_weights_stride2(const Filter &w, Layout l);
// That order: the filter taps (row, column) in the order of their stored taps.
std::vector<std::pair<std::uint32_t, std::uint32_t>> stride2_tap_order(std::uint32_t fh, std::uint32_t fw);

// The tap table of a dilated convolution as the operator writes it: {fw, fh}, then fw column entries for filter
// columns fw - 1 down to 0 (word 0 = ceil(x / B) depth groups, x = pw + dil_w k; word 1 the column's byte position
// XOR the previous entry's), then fh row entries (y = ph + dil_h j: word 0 = y div 8 block rows of entries,
// word 1 = 8 (y mod 8), or y mod 8 for 16-bit blocks). B is 8 columns (16-bit: 4).
std::vector<std::int32_t> dilation_tap_table(std::uint32_t fh, std::uint32_t fw, std::uint32_t dil_h,
                                             std::uint32_t dil_w, std::uint32_t ph, std::uint32_t pw,
                                             std::uint32_t depth_groups, std::uint32_t row_entries, bool sixteen);

// A filter spread over its dilated extent: tap (r, c) at ((r dil_h), (c dil_w)), zeros between.
Filter dilate_filter(const Filter &f, std::uint32_t dil_h, std::uint32_t dil_w);

// The low-bit forms of a filter whose weights lie in the narrow range (-8..7, or -2..1), as the matrix unit's
// 4-bit and 2-bit kernels read them, placed weight by weight from where its 8-bit layout puts it:
// - pairs4 / bits2: every chunk of 32 inputs x 32 outputs of a tap (the layout's 1024 bytes, or its
//   128-byte vectors of the packed layout) becomes 512 or 256 bytes in the same chunk order; input vector q
//   of a chunk goes to packed vector q / 2 (nibble q % 2) or q / 4 (bits 2 (q % 4));
// - groups4: output groups 2p and 2p + 1 share run p of the group's length (low and high nibbles), a last
//   odd group in low nibbles, and with pad_even a zero run after an odd count; in the shuffled layout the
//   same within every input group.
enum class LowBit { pairs4, bits2, groups4 };
std::vector<std::uint8_t> place_low_bit_weights(const Filter &w, Layout l, LowBit form, bool pad_even = false);

// The signed weight of an unsigned code: round((code - zero point) * inverse / 2^16), halves up, clamped to
// 8 bits; and the 16-bit weight, r = round(...) plus 256 when bit 7 of r is set, clamped to 16 bits.
std::int8_t signed_weight(int code, int zero_point, std::int32_t inverse);
std::int16_t signed_weight16(int code, int zero_point, std::int32_t inverse);
// A filter of 16-bit weights as the 8-bit layouts hold it: output channel o as channels 2o (low byte) and
// 2o + 1 (high byte).
Filter byte_pairs(std::uint32_t fh, std::uint32_t fw, std::uint32_t din, std::uint32_t dout,
                  const std::vector<std::int16_t> &weights);

// Conversion words and biases that spread the outputs of sums over `taps` products of 8-bit codes and
// weights over the code range: the sum's deviation is about 9300 times the root of the taps, and a shift k
// scales the biased sum by 2^(k - 24). Drawn per channel, word then bias.
Requant spread_requant(std::mt19937 &g, unsigned taps, unsigned dout);

// The one-word scale of a float: the top 10 mantissa bits of bits(f) + 0x1000 in bits 0-9, the unbiased
// exponent + 24 in bits 10-14, bit 22 set.
std::uint32_t scale_word(float f);

// The bias-and-scale tensor's data: per 32-channel group and pass, 32 scale words then 32 bias words
// (channels past the count: 0).
std::vector<std::int32_t> bias_scale_blocks(const std::vector<std::uint32_t> &scale_words,
                                            const std::vector<std::int32_t> &bias, unsigned passes = 1);
std::vector<std::int32_t> bias_scale_from(const std::vector<float> &scales, const std::vector<std::int32_t> &bias,
                                          unsigned passes = 1);

// Controls {P, then the per-pass words}.
std::vector<std::int32_t> controls(std::initializer_list<std::uint32_t> pass_words);

} // namespace fx::conv

#endif
