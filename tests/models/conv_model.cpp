// The quantized convolution's test model: exact sums in 64 bits wrapped once at the end, the conversion
// in 128-bit arithmetic, and the weight layouts from their byte formulas.

#include "models/conv_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace fx::conv {

// The caller must keep the window inside the image, since y + r and x + c are not checked here. A
// channelwise output reads only its own group of 32 channels: output 40 starts at channel 32.
std::int64_t exact_sum(const Image &in, const Filter &w, std::int32_t bias, std::uint32_t y, std::uint32_t x,
                       std::uint32_t o, bool channelwise) {
    std::int64_t s = bias;
    const std::uint32_t first = channelwise ? 32 * (o / 32) : 0;
    for (std::uint32_t r = 0; r < w.fh; ++r)
        for (std::uint32_t c = 0; c < w.fw; ++c)
            for (std::uint32_t i = 0; i < w.din; ++i) {
                const std::uint32_t ci = first + i;
                // Filter depth may exceed image depth; the channels beyond it count as zero.
                if (ci >= in.d) continue;
                s += std::int64_t{in.at(y + r, x + c, ci)} * w.at(r, c, i, o);
            }
    return s;
}

// Bits 0 to 9 of word are the mantissa below an implied 1024, bits 10 to 14 the left shift k, and
// bit 22 turns rounding on. With k 20 and mantissa bits 0, acc + bias = 1024 gives 1024 * 1024 /
// 16384 = 64.
std::int64_t convert_u8(std::int32_t acc, std::int32_t bias, std::uint32_t word) {
    using i128 = __int128;
    // Floor division by a power of two is the arithmetic shift; the 64-bit registers keep the low bits.
    auto wrap64 = [](i128 v) { return static_cast<i128>(static_cast<std::int64_t>(static_cast<std::uint64_t>(v))); };
    auto floor_div = [](i128 v, unsigned k) {
        const i128 d = i128{1} << k;
        i128 q = v / d;
        // C++ division truncates towards zero, so a negative value with a remainder needs one
        // less: -1 / 2^20 must give -1, not 0.
        if (v % d != 0 && v < 0) q -= 1;
        return q;
    };
    const unsigned k = (word >> 10) % 32;
    const i128 mant = 1024 + (word % 1024);
    i128 v = wrap64((i128{acc} + bias) * (i128{1} << k));
    i128 p = wrap64(floor_div(v, 20) * mant);
    // 8192 is half of the final divisor 2^14. A sum of 1032 at k 20 is 64.5, which becomes 65 with
    // this bit and 64 without it.
    if ((word >> 22) & 1) p = wrap64(p + 8192);
    const i128 r = floor_div(p, 14);
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<std::int64_t>(r);
}

Image model_conv(const Image &in, const Filter &w, const Requant &q, std::uint32_t out_h, std::uint32_t out_w,
                 bool channelwise) {
    if (out_h + w.fh - 1 > in.h || out_w + w.fw - 1 > in.w) throw std::invalid_argument("input too small");
    Image out(out_h, out_w, w.dout);
    for (std::uint32_t y = 0; y < out_h; ++y)
        for (std::uint32_t x = 0; x < out_w; ++x)
            for (std::uint32_t o = 0; o < w.dout; ++o) {
                // The bias is passed as 0 here and added in convert_u8, so that the 32-bit wrap
                // applies to the products alone.
                const std::int64_t s = exact_sum(in, w, 0, y, x, o, channelwise);
                // The matrix unit's sum is 32 bits wide: keep the low 32 bits of the exact one.
                const auto acc = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s)));
                out.at(y, x, o) = static_cast<std::uint8_t>(convert_u8(acc, q.bias[o], q.scale[o]));
            }
    return out;
}

Image model_conv_strided(const Image &in, const Filter &w, const Requant &q, std::uint32_t out_h, std::uint32_t out_w,
                         std::uint32_t sh, std::uint32_t sw) {
    // This return must precede the size check, where out_h - 1 would wrap for an empty output.
    if (out_h == 0 || out_w == 0) return Image(out_h, out_w, w.dout);
    if (sh * (out_h - 1) + w.fh > in.h || sw * (out_w - 1) + w.fw > in.w)
        throw std::invalid_argument("input too small");
    Image out(out_h, out_w, w.dout);
    for (std::uint32_t y = 0; y < out_h; ++y)
        for (std::uint32_t x = 0; x < out_w; ++x)
            for (std::uint32_t o = 0; o < w.dout; ++o) {
                const std::int64_t s = exact_sum(in, w, 0, sh * y, sw * x, o, false);
                const auto acc = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s)));
                out.at(y, x, o) = static_cast<std::uint8_t>(convert_u8(acc, q.bias[o], q.scale[o]));
            }
    return out;
}

// Each 2x2 pixel square becomes one pixel whose four phases follow each other as 32-channel
// blocks, within each original depth block.
Image space_to_depth2(const Image &in) {
    const std::uint32_t blocks = (in.d + 31) / 32;
    Image out((in.h + 1) / 2, (in.w + 1) / 2, 4 * 32 * blocks);
    for (std::uint32_t y = 0; y < out.h; ++y)
        for (std::uint32_t x = 0; x < out.w; ++x)
            for (std::uint32_t k = 0; k < blocks; ++k)
                for (std::uint32_t p = 0; p < 4; ++p)
                    for (std::uint32_t c = 0; c < 32; ++c) {
                        // Phase p is 2 * (row parity) + column parity. Input (3, 4, 5) lands at y
                        // 1, x 2, phase 2, channel 32 * 2 + 5 = 69.
                        const std::uint32_t Y = 2 * y + p / 2, X = 2 * x + p % 2, ch = 32 * k + c;
                        // Odd heights and widths and the rounded-up depth reach past the input;
                        // those cells are zero.
                        out.at(y, x, 32 * (4 * k + p) + c) = Y < in.h && X < in.w && ch < in.d ? in.at(Y, X, ch) : 0;
                    }
    return out;
}

// The packed layout rounds the depth to 4 inputs, the others to 32: din 5 is stored as 8 or as 32.
std::uint32_t stored_din(Layout l, std::uint32_t din) {
    return l == Layout::pb ? (din + 3) / 4 * 4 : (din + 31) / 32 * 32;
}
std::uint32_t stored_dout(std::uint32_t dout) {
    return (dout + 31) / 32 * 32;
}

namespace {

// Index of a tap inside one channel-group region.
std::size_t tap_index(const Filter &s, unsigned fold, std::uint32_t r, std::uint32_t c) {
    // Columns are stored mirrored, the last filter column first.
    const std::uint32_t t = s.fw - 1 - c; // stored column
    if (fold == 0 || s.fw <= fold) return std::size_t{r} * s.fw + t;
    const std::uint32_t chunk = t / fold, in_chunk = t % fold;
    const std::uint32_t width = std::min<std::uint32_t>(fold, s.fw - chunk * fold);
    // With a fold, taps go in chunks of fold columns, each chunk running through all rows before
    // the next; the last chunk may be narrower. For fh 2, fw 5, fold 4, tap (1, 0) has t 4, chunk
    // 1, width 1 and index 8 + 1 = 9, the last of ten.
    return std::size_t{chunk} * fold * s.fh + std::size_t{r} * width + in_chunk;
}

} // namespace

std::size_t weight_offset(Layout l, const Filter &s, unsigned fold, std::uint32_t r, std::uint32_t c, std::uint32_t i,
                          std::uint32_t o) {
    const std::size_t taps = std::size_t{s.fh} * s.fw;
    const std::size_t tap = tap_index(s, fold, r, c);
    const std::size_t D2 = stored_din(l, s.din), D3 = stored_dout(s.dout);
    // A 1024-byte tile holds 32 inputs by 32 outputs: eight 128-byte vectors, each with four
    // consecutive inputs for every output. Input 5, output 3 is at 128 + 12 + 1 = 141.
    const std::size_t inner = (i % 32) / 4 * 128 + (o % 32) * 4 + i % 4;
    // wb puts the output group outermost and sb the input group, with the taps innermost in both.
    // pb has no 1024-byte tiles: each tap holds its D2 / 4 vectors in a row, so a depth of 4 takes
    // just 128 bytes per tap.
    switch (l) {
    case Layout::wb:
        return (((o / 32) * (D2 / 32) + i / 32) * taps + tap) * 1024 + inner;
    case Layout::sb:
        return (((i / 32) * (D3 / 32) + o / 32) * taps + tap) * 1024 + inner;
    case Layout::pb:
        return (((o / 32) * taps + tap) * (D2 / 4) + i / 4) * 128 + (o % 32) * 4 + i % 4;
    }
    return 0;
}

std::size_t placed_bytes(Layout l, const Filter &s) {
    return std::size_t{s.fh} * s.fw * stored_din(l, s.din) * stored_dout(s.dout);
}

// Positions added by rounding the depths up stay zero, so they add nothing to a sum.
std::vector<std::int8_t> place_weights(const Filter &w, Layout l, unsigned fold) {
    std::vector<std::int8_t> out(placed_bytes(l, w), 0);
    for (std::uint32_t r = 0; r < w.fh; ++r)
        for (std::uint32_t c = 0; c < w.fw; ++c)
            for (std::uint32_t i = 0; i < w.din; ++i)
                for (std::uint32_t o = 0; o < w.dout; ++o)
                    out.at(weight_offset(l, w, fold, r, c, i, o)) = w.at(r, c, i, o);
    return out;
}

std::int8_t placed_at(const std::vector<std::int8_t> &placed, const Filter &shape, Layout l, unsigned fold,
                      std::uint32_t r, std::uint32_t c, std::uint32_t i, std::uint32_t o) {
    return placed.at(weight_offset(l, shape, fold, r, c, i, o));
}

// The table starts with fw and fh, then has a pair per column, in stored (mirrored) order, and a
// pair per row. Each pair gives a step in block table entries and a position inside the block.
std::vector<std::int32_t> dilation_tap_table(std::uint32_t fh, std::uint32_t fw, std::uint32_t dil_h,
                                             std::uint32_t dil_w, std::uint32_t ph, std::uint32_t pw,
                                             std::uint32_t depth_groups, std::uint32_t row_entries, bool sixteen) {
    std::vector<std::int32_t> t{static_cast<std::int32_t>(fw), static_cast<std::int32_t>(fh)};
    const std::int64_t B = sixteen ? 4 : 8;
    std::int64_t before = 0;
    for (std::uint32_t e = 0; e < fw; ++e) {
        const std::int64_t x = pw % B + std::int64_t{dil_w} * (fw - 1 - e);
        // The double remainder makes the phase non-negative, as C++ keeps the dividend's sign.
        const std::int64_t c = ((-x) % B + B) % B;
        const std::int64_t pos = sixteen ? 128 * (c / 2) + 2 * (c % 2) : 32 * c;
        t.push_back(static_cast<std::int32_t>((x + B - 1) / B * depth_groups));
        // Column positions are chained by exclusive or, each entry turning the previous position
        // into its own. For fw 3, dil_w 2, pw 1 in 8 bits the positions are 96, 160, 224 and the
        // entries 96, 192, 64; changing the order of the columns breaks the chain.
        t.push_back(static_cast<std::int32_t>(pos ^ before));
        before = pos;
    }
    for (std::uint32_t j = 0; j < fh; ++j) {
        // For ph 3, dil_h 4 and j 2, y is 11: one block row down and row 3 inside it, stored as 24
        // in the 8-bit form.
        const std::int64_t y = ph % 8 + std::int64_t{dil_h} * j;
        t.push_back(static_cast<std::int32_t>(y / 8 * row_entries));
        t.push_back(static_cast<std::int32_t>(sixteen ? y % 8 : y % 8 * 8));
    }
    return t;
}

// Tap (r, c) moves to (r * dil_h, c * dil_w), so three taps at dilation 2 span 5 positions and sit
// at 0, 2 and 4. Both filter extents must be at least 1.
Filter dilate_filter(const Filter &f, std::uint32_t dil_h, std::uint32_t dil_w) {
    Filter d((f.fh - 1) * dil_h + 1, (f.fw - 1) * dil_w + 1, f.din, f.dout);
    for (std::uint32_t r = 0; r < f.fh; ++r)
        for (std::uint32_t c = 0; c < f.fw; ++c)
            for (std::uint32_t i = 0; i < f.din; ++i)
                for (std::uint32_t o = 0; o < f.dout; ++o)
                    d.at(r * dil_h, c * dil_w, i, o) = f.at(r, c, i, o);
    return d;
}

// Derives each place from the 8-bit weight_offset with no fold. groups4 packs two output groups
// into the low and high halves of the same bytes; the other forms pack neighbouring input quads of
// one group together.
std::vector<std::uint8_t> place_low_bit_weights(const Filter &w, Layout l, LowBit form, bool pad_even) {
    const std::size_t taps = std::size_t{w.fh} * w.fw, I = stored_din(l, w.din), O = stored_dout(w.dout);
    const std::size_t chunks = (I + 31) / 32, groups = O / 32;
    const unsigned bits = form == LowBit::bits2 ? 2 : 4;
    std::size_t bytes = 0, runs = 0, run = 0;
    if (form == LowBit::groups4) {
        // An odd group count leaves the high halves of the last run zero; pad_even may add a whole
        // zero run after it.
        runs = (groups + 1) / 2;
        if (pad_even && runs % 2 == 1) ++runs;
        run = l == Layout::sb ? taps * 1024 : taps * I * 32;
        bytes = (l == Layout::sb ? chunks : 1) * runs * run;
    } else {
        bytes = taps * chunks * groups * 128 * bits;
    }
    std::vector<std::uint8_t> out(bytes, 0);
    for (std::uint32_t r = 0; r < w.fh; ++r)
        for (std::uint32_t c = 0; c < w.fw; ++c)
            for (std::uint32_t i = 0; i < w.din; ++i)
                for (std::uint32_t o = 0; o < w.dout; ++o) {
                    const std::size_t off = weight_offset(l, w, 0, r, c, i, o), og = o / 32;
                    // Keeps the low bits of the two's complement code: -3 in 4 bits is 13. Values
                    // outside the range of the form lose their upper bits.
                    const unsigned code = static_cast<std::uint8_t>(w.at(r, c, i, o)) & ((1u << bits) - 1);
                    std::size_t at = 0;
                    unsigned shift = 0;
                    if (form == LowBit::groups4) {
                        shift = 4 * (og % 2);
                        if (l == Layout::sb)
                            at = ((i / 32) * runs + og / 2) * run + off % run;
                        else
                            at = (og / 2) * run + off % run;
                    } else {
                        // The chunk's place in its layout and the input vector inside it.
                        const std::size_t tap = off / (l == Layout::pb ? I * 32 : 1024) % taps;
                        std::size_t chunk = 0;
                        if (l == Layout::wb) chunk = (og * chunks + i / 32) * taps + tap;
                        if (l == Layout::sb) chunk = ((i / 32) * groups + og) * taps + tap;
                        if (l == Layout::pb) chunk = (og * taps + tap) * chunks + i / 32;
                        const std::size_t q = (i % 32) / 4, per = 8 / bits;
                        // A chunk shrinks from 1024 to 128 * bits bytes, and per quads share one
                        // vector. Quad 3 in 4 bits goes to vector 1 with shift 4; quad 6 in 2 bits
                        // also goes to vector 1 with shift 4.
                        at = chunk * 128 * bits + (q / per) * 128 + (o % 32) * 4 + i % 4;
                        shift = bits * (q % per);
                    }
                    // Codes sharing a byte are merged by or, which relies on the buffer starting
                    // at zero and on each code being placed once.
                    out.at(at) = static_cast<std::uint8_t>(out.at(at) | code << shift);
                }
    return out;
}

// Lists the taps phase by phase (row parity, then column parity), columns descending within each
// row. A 3x3 filter gives (0,2) (0,0) (2,2) (2,0), then (0,1) (2,1), then (1,2) (1,0), then (1,1).
std::vector<std::pair<std::uint32_t, std::uint32_t>> stride2_tap_order(std::uint32_t fh, std::uint32_t fw) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (std::uint32_t rp = 0; rp < 2; ++rp)
        for (std::uint32_t cp = 0; cp < 2; ++cp)
            for (std::uint32_t r = rp; r < fh; r += 2)
                for (std::uint32_t c = fw; c-- > 0;)
                    if (c % 2 == cp) order.emplace_back(r, c);
    return order;
}

std::vector<std::int8_t> place_weights_stride2(const Filter &w, Layout l) {
    std::vector<std::int8_t> out(placed_bytes(l, w), 0);
    // The placer's offsets of a 1 x taps filter: tap k at column taps - 1 - k.
    const Filter line(1, w.fh * w.fw, w.din, w.dout);
    const auto order = stride2_tap_order(w.fh, w.fw);
    // Column line.fw - 1 - k cancels the mirroring in tap_index, so tap k of the order is stored
    // at index k.
    for (std::uint32_t k = 0; k < order.size(); ++k)
        for (std::uint32_t i = 0; i < w.din; ++i)
            for (std::uint32_t o = 0; o < w.dout; ++o)
                out.at(weight_offset(l, line, 0, 0, line.fw - 1 - k, i, o)) =
                    w.at(order[k].first, order[k].second, i, o);
    return out;
}

// inverse is a factor in 1/65536 units. Adding 32768 before the floor rounds halves upwards: with
// inverse 32768, a difference of 1 gives 1 and of -1 gives 0. The clamp comes before the narrowing
// cast.
std::int8_t signed_weight(int code, int zero_point, std::int32_t inverse) {
    const double v = std::floor((double(inverse) * (code - zero_point) + 32768.0) / 65536.0);
    return static_cast<std::int8_t>(std::clamp(v, -128.0, 127.0));
}

std::int16_t signed_weight16(int code, int zero_point, std::int32_t inverse) {
    double r = std::floor((double(inverse) * (code - zero_point) + 32768.0) / 65536.0);
    // The low byte will be read as signed, so from 128 on it stands for 256 less and the high byte
    // must make up for it. 200 becomes 456, whose bytes are 1 and -56, and 256 - 56 = 200. The
    // nested remainder handles negative r.
    if (std::fmod(std::fmod(r, 256.0) + 256.0, 256.0) >= 128.0) r += 256.0;
    return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

// Doubles the output count and splits weight k into elements 2k (low byte) and 2k + 1 (high byte).
// weights should hold fh * fw * din * dout values.
Filter byte_pairs(std::uint32_t fh, std::uint32_t fw, std::uint32_t din, std::uint32_t dout,
                  const std::vector<std::int16_t> &weights) {
    Filter f(fh, fw, din, 2 * dout);
    for (std::size_t k = 0; k < weights.size(); ++k) {
        const auto u = static_cast<std::uint16_t>(weights[k]);
        f.v[2 * k] = static_cast<std::int8_t>(u & 0xFF);
        f.v[2 * k + 1] = static_cast<std::int8_t>(u >> 8);
    }
    return f;
}

// Scales and biases follow the expected spread of a sum over taps products. For 16 taps the spread
// is 37200 and the shift 15, and biases run from -18600 to 55800.
Requant spread_requant(std::mt19937 &g, unsigned taps, unsigned dout) {
    const double spread = std::sqrt(double(taps)) * 9300.0;
    const int shift = std::clamp(30 - static_cast<int>(std::lround(std::log2(spread))), 0, 31);
    const auto range = static_cast<std::uint32_t>(2 * spread) + 1;
    Requant q;
    for (unsigned o = 0; o < dout; ++o) {
        q.scale.push_back((static_cast<std::uint32_t>(shift) << 10) | (g() & 0x3FF) | ((g() & 1) << 22));
        q.bias.push_back(static_cast<std::int32_t>(g() % range) - static_cast<std::int32_t>(spread / 2));
    }
    return q;
}

// Builds the word convert_u8 reads from a positive float. Adding 0x1000 rounds the mantissa to 10
// bits and may carry into the exponent. 1.0 has exponent 127, so k is 152 % 32 = 24, and 2^24 *
// 1024 / 2^34 is 1 again. The 5-bit shift covers scales from 2^-24 to just under 2^8; others wrap
// round.
std::uint32_t scale_word(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f) + 0x1000;
    const std::uint32_t mant = (x >> 13) & 0x3FF;
    const std::uint32_t exp = (((x >> 23) & 0xFF) + 25) % 32;
    return mant | exp << 10 | 1u << 22;
}

std::vector<std::int32_t> bias_scale_blocks(const std::vector<std::uint32_t> &scale_words,
                                            const std::vector<std::int32_t> &bias, unsigned passes) {
    const std::size_t groups = (scale_words.size() + 31) / 32;
    std::vector<std::int32_t> out(groups * passes * 64, 0);
    for (std::size_t g = 0; g < groups; ++g)
        for (unsigned p = 0; p < passes; ++p) {
            // A group's passes lie next to each other, each a full copy of 32 scale words and then
            // 32 biases. With 2 passes, channel 35 in pass 1 has its block at (1 * 2 + 1) * 64 =
            // 192, its scale at 195 and its bias at 227.
            std::int32_t *block = &out[(g * passes + p) * 64];
            // A partial last group leaves its unused slots zero. bias needs at least as many
            // entries as scale_words.
            for (std::size_t j = 0; j < 32 && g * 32 + j < scale_words.size(); ++j) {
                block[j] = static_cast<std::int32_t>(scale_words[g * 32 + j]);
                block[32 + j] = bias[g * 32 + j];
            }
        }
    return out;
}

std::vector<std::int32_t> bias_scale_from(const std::vector<float> &scales, const std::vector<std::int32_t> &bias,
                                          unsigned passes) {
    std::vector<std::uint32_t> words;
    for (float f : scales)
        words.push_back(scale_word(f));
    return bias_scale_blocks(words, bias, passes);
}

// The count goes first, so two pass words a and b give {2, a, b}, and an empty list gives just
// {0}.
std::vector<std::int32_t> controls(std::initializer_list<std::uint32_t> pass_words) {
    std::vector<std::int32_t> out{static_cast<std::int32_t>(pass_words.size())};
    for (std::uint32_t w : pass_words)
        out.push_back(static_cast<std::int32_t>(w));
    return out;
}

} // namespace fx::conv
