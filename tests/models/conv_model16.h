#ifndef TESTS_SUPPORT_CONV_MODEL16_H
#define TESTS_SUPPORT_CONV_MODEL16_H

// The 16-bit-activation convolution's test model and its kernel call: u16 images, 16-bit crouton blocks
// (8 rows x 4 columns x 32 channels, neighbouring columns interleaved channel by channel), the exact sums
// wrapped once at the end, the one-word and scale-pair conversions in 128-bit arithmetic, the bias-and-
// scale blocks of the three orders, and one call of an entry composed the way the setup fills it. Nothing
// here shares code or arithmetic with the kernels.

#include <cstdint>
#include <memory>
#include <vector>

#include "models/conv_model.h"
#include "support/rng.h"
#include "teml/teml.h"

namespace fx::conv16 {

using fx::conv::Filter;
using fx::conv::Layout;

struct Image16 {
    std::uint32_t h = 0, w = 0, d = 0;
    std::vector<std::uint16_t> v;
    Image16() = default;
    Image16(std::uint32_t h_, std::uint32_t w_, std::uint32_t d_) : h(h_), w(w_), d(d_), v(std::size_t{h_} * w_ * d_) {}
    std::uint16_t &at(std::uint32_t y, std::uint32_t x, std::uint32_t c) { return v[(std::size_t{y} * w + x) * d + c]; }
    std::uint16_t at(std::uint32_t y, std::uint32_t x, std::uint32_t c) const {
        return v[(std::size_t{y} * w + x) * d + c];
    }
};

// 16-bit weights [fh][fw][din][dout] (natural column order), as the values of their byte pairs: signed low
// byte plus 256 x signed high byte, which reaches -32896 .. 32639.
struct Filter16 {
    std::uint32_t fh = 0, fw = 0, din = 0, dout = 0;
    std::vector<std::int32_t> v;
    Filter16() = default;
    Filter16(std::uint32_t h, std::uint32_t w, std::uint32_t i, std::uint32_t o)
        : fh(h), fw(w), din(i), dout(o), v(std::size_t{h} * w * i * o) {}
    std::int32_t &at(std::uint32_t r, std::uint32_t c, std::uint32_t i, std::uint32_t o) {
        return v[((std::size_t{r} * fw + c) * din + i) * dout + o];
    }
    std::int32_t at(std::uint32_t r, std::uint32_t c, std::uint32_t i, std::uint32_t o) const {
        return v[((std::size_t{r} * fw + c) * din + i) * dout + o];
    }
};

// A scale pair (word A, word B).
struct Pair {
    std::uint32_t a = 0, b = 0;
};

// Per output channel and pass: one-word scales or scale pairs, and the bias of pass 0 (and pass 1).
struct Requant16 {
    bool pairs = true;
    std::vector<std::uint32_t> word; // one-word form
    std::vector<Pair> pair, pair1;   // pass 0, pass 1 (two passes only)
    std::vector<std::int32_t> bias, bias1;
};

// The exact sum of the window whose top-left input is (y, x), without the bias: sum of in * w over the
// filter; channelwise: output channel o reads input channels 32 (o / 32) + i.
std::int64_t exact_sum8(const Image16 &in, const Filter &w, std::uint32_t y, std::uint32_t x, std::uint32_t o,
                        bool channelwise);
std::int64_t exact_sum16(const Image16 &in, const Filter16 &w, std::uint32_t y, std::uint32_t x, std::uint32_t o,
                         int byte); // byte 0: low bytes, 1: high bytes, -1: the whole weight

// The one-word conversion: clamp(((((acc div 256) + bias) 2^k) (1024 + f) + [bit 22] 2^25) div 2^26).
std::int64_t convert_word(std::int64_t acc, std::int64_t bias, std::uint32_t word);
// The pair conversion with the pair's 22-bit mantissa: clamp(((((acc div 256) + bias) 2^k) M
// + [A bit 22] 2^36) div 2^37).
std::int64_t convert_pair(std::int64_t acc, std::int64_t bias, Pair p);

// The low 32 bits of a sum, as a signed value.
std::int64_t wrap32(std::int64_t s);

// out = convert(sum) with 8-bit weights, the sum wrapped to 32 bits; output (y, x) is the window whose
// top-left input is (stride y, stride x).
Image16 model_hbh(const Image16 &in, const Filter &w, const Requant16 &q, std::uint32_t oh, std::uint32_t ow,
                  bool channelwise = false, std::uint32_t stride = 1);
// out = convert(H + (L div 256)) with 16-bit weights, L and H the wrapped low- and high-byte sums of the
// weights' byte pairs; a call starting on the upper half writes channel o from weight channel o - 16 and
// leaves channels 0-15 alone (their model value is then 0 and the test looks only at channels 16 on).
Image16 model_hhh(const Image16 &in, const Filter16 &w, const Requant16 &q, std::uint32_t oh, std::uint32_t ow,
                  unsigned first_half = 0, std::uint32_t stride = 1);

// The 2x2 space-to-depth image of in: ceil(h / 2) x ceil(w / 2) x 4 ceil32(d), pixel (y, x) holding channel
// c of block k of source pixel (2y + py, 2x + px) at channel 32 (4k + 2py + px) + c, and 0 where the source
// pixel or channel is outside the input.
Image16 space_to_depth2(const Image16 &in);

// The 16-bit weights' byte pairs as 8-bit weights of 2 dout columns: (r & 0xFF, r >> 8) after the +256
// of a weight whose bit 7 is set, as the weight preparation stores them. The value of a pair is signed
// low + 256 x signed high.
Filter byte_pairs(const Filter16 &w);

// Bias-and-scale data: one-word blocks (64 words per group), pair blocks in parity order (per pass and
// group 128 words: the even channels' 256 bytes, then the odd ones'), and hhh's stream order (per half pass
// and conversion pass 64 words: the half's 16 scale pairs, then their (bias, 0) pairs).
std::vector<std::int32_t> one_word_blocks(const std::vector<std::uint32_t> &words,
                                          const std::vector<std::int32_t> &bias);
std::vector<std::int32_t> parity_blocks(const Requant16 &q, unsigned passes);
std::vector<std::int32_t> halves_blocks(const Requant16 &q, unsigned passes, unsigned first_half);

// A 16-bit crouton image and its block table; the valid region starts at (top, left).
struct Crouton16 {
    std::uint32_t block_rows = 0, block_cols = 0, depth_blocks = 0, top = 0, left = 0;
    std::vector<std::uint16_t> storage;
    std::vector<void *> table;
    std::uint16_t &cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c);
    std::uint16_t cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c) const;
};
Crouton16 make_crouton16(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t top, std::uint32_t left,
                         std::uint16_t fill);

enum class Conv16 { one_word, parity, halves };

struct Call16Spec {
    Image16 input;
    Filter filter;     // hbh weights, or the byte pairs of filter16 (2 dout columns)
    Filter16 filter16; // hhh only
    bool hhh = false;
    Requant16 requant;
    Conv16 conversion = Conv16::parity;
    std::uint32_t out_h = 0, out_w = 0;
    Layout layout = Layout::wb;
    bool flat = false; // QuantInt8 weights [fh][fw][din][dout]
    // 4 or 2: the blocked weights packed as 4-bit input pairs or 2-bit codes (filter values within their
    // range), for the hnh and hch kernels
    unsigned weight_bits = 8;
    unsigned fold = 0;
    bool channelwise = false;
    std::uint32_t in_top = 0, in_left = 0, out_top = 0, out_left = 0;
    std::uint16_t in_fill = 0xA5A5, out_fill = 0x5A5A;
    std::uint32_t flags = 0; // the weight-format flag word
    // 2: the call sees the space-to-depth image of input and the weights in phase order (the model takes
    // input itself); an hhh call then starts on the half that bit 6 of the output start word names.
    std::uint32_t stride = 1;
    unsigned first_half = 0;
    std::vector<std::uint32_t> control_words{0, 0}; // controls {P, words}: P = words / 2 (hbh pairs) or words
    unsigned passes = 1;
    std::uint32_t out_depth() const { return hhh ? filter16.dout : filter.dout; }
};

// The composed call. Addresses stay valid while it lives.
struct Call16 {
    Crouton16 in, out;
    std::unique_ptr<std::uint8_t[]> weight_storage;
    std::size_t weight_bytes = 0;
    std::vector<std::int32_t> bias;
    std::vector<std::int32_t> ctrl;
    kxn::conv_params p{};
    std::vector<std::int32_t> taps; // the dilated entries' tap table (empty: none)

    explicit Call16(const Call16Spec &s);
    int run(const char *entry);
    int run_spread(const char *entry, const kxn::teml_spreader &sp);
    int run_share(const char *entry, std::uint32_t share, std::uint32_t shares);
    Image16 result(std::uint32_t h, std::uint32_t w, std::uint32_t d) const;
};

// A placed 8-bit weight stream packed as the low-bit kernels read it: the layout's run of 128-byte vectors
// (each (output group, tap) run of the packed layout, every 1024-byte block of the others) in chunks of 8
// vectors; a chunk's vectors 2k and 2k + 1 (4-bit) or 4k to 4k + 3 (2-bit) become packed vector k, the earlier
// vector in the lower bits, and zero vectors fill each chunk to 512 (4-bit) or 256 (2-bit) bytes.
std::vector<std::int8_t> pack_low_bits(const std::vector<std::int8_t> &placed, fx::conv::Layout l, const Filter &f,
                                       unsigned bits);

// Conversions of sums whose spread is sigma (in the accumulator's unit) that put the codes about 12000 around
// 30000: shift k from the spread, random mantissas (with a low fraction for pairs) and rounding bits.
Requant16 spread_requant16(support::Rng &rng, double sigma, std::uint32_t dout, bool pairs);

// Random codes over the whole range with conversions that spread the outputs over 0..65535: hbh with pair
// (or one-word) scales, or hhh with 16-bit weights.
Call16Spec random_call16(support::Rng &rng, bool hhh, std::uint32_t fh, std::uint32_t fw, std::uint32_t din,
                         std::uint32_t dout, std::uint32_t oh, std::uint32_t ow, Layout layout, Conv16 conversion);

} // namespace fx::conv16

#endif
