// The 16-bit-activation convolution's test model: exact sums in 64 bits wrapped once at the end, the
// conversions in 128-bit arithmetic, and a kernel call composed from the model's terms.

#include "models/conv_model16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace fx::conv16 {

namespace {

using i128 = __int128;

// Divides by 2^k, not by k, and rounds toward minus infinity. Built-in division truncates toward
// zero, so a negative value with a remainder needs one more step down: floor_div(-9, 3) gets -9 /
// 8 = -1 and returns -2.
i128 floor_div(i128 v, unsigned k) {
    const i128 d = i128{1} << k;
    i128 q = v / d;
    if (v % d != 0 && v < 0) q -= 1;
    return q;
}
// The 64-bit registers keep the low bits of shifts and products.
i128 wrap64(i128 v) {
    // Going through the unsigned type reduces modulo 2^64, and the signed cast then gives bit 63
    // its sign, so 2^63 becomes -2^63.
    return static_cast<i128>(static_cast<std::int64_t>(static_cast<std::uint64_t>(v)));
}
// Saturates to the 16-bit code range; the comparison is made in 128 bits, before any narrowing.
std::int64_t clamp16(i128 r) {
    return r < 0 ? 0 : r > 65535 ? 65535 : static_cast<std::int64_t>(r);
}

// q.pairs selects the form, so only the chosen one of q.pair and q.word has to hold an entry for
// channel o; q.bias is needed either way.
std::int64_t convert(const Requant16 &q, std::uint32_t o, std::int64_t acc) {
    return q.pairs ? convert_pair(acc, q.bias[o], q.pair[o]) : convert_word(acc, q.bias[o], q.word[o]);
}

} // namespace

// (y, x) is the window's top-left input position, with any stride already multiplied in by the
// caller. Nothing is wrapped here; callers apply wrap32 to the finished sum.
std::int64_t exact_sum8(const Image16 &in, const Filter &w, std::uint32_t y, std::uint32_t x, std::uint32_t o,
                        bool channelwise) {
    std::int64_t s = 0;
    // Output channels read the input group of 32 they belong to: o = 40 starts at input channel
    // 32. Input channels past in.d are skipped by the loop below, so they count as zero.
    const std::uint32_t first = channelwise ? 32 * (o / 32) : 0;
    for (std::uint32_t r = 0; r < w.fh; ++r)
        for (std::uint32_t c = 0; c < w.fw; ++c)
            for (std::uint32_t i = 0; i < w.din && first + i < in.d; ++i)
                s += std::int64_t{in.at(y + r, x + c, first + i)} * w.at(r, c, i, o);
    return s;
}

// Sums with one part of each weight: byte 0 takes the signed low byte, 1 the high byte, any other
// value the whole weight. Unlike exact_sum8 the channel loop is bounded by w.din alone, so the
// input must be at least that deep.
std::int64_t exact_sum16(const Image16 &in, const Filter16 &w, std::uint32_t y, std::uint32_t x, std::uint32_t o,
                         int byte) {
    std::int64_t s = 0;
    for (std::uint32_t r = 0; r < w.fh; ++r)
        for (std::uint32_t c = 0; c < w.fw; ++c)
            for (std::uint32_t i = 0; i < w.din; ++i) {
                const int v = w.at(r, c, i, o);
                // The pair of a value: signed low byte, and the high byte that makes up the rest.
                const int lo = static_cast<std::int8_t>(v & 0xFF), hi = (v - lo) / 256;
                // With v = 200 the low byte reads as -56 and the high part is (200 + 56) / 256 =
                // 1, so 256 * hi + lo gives v back. The division is exact because v - lo is a
                // multiple of 256.
                const int f = byte == 0 ? lo : byte == 1 ? hi : v;
                s += std::int64_t{in.at(y + r, x + c, i)} * f;
            }
    return s;
}

// Computes (floor(acc / 256) + bias) * 2^k * (1024 + m) / 2^26, with m in bits 0-9 of the word and
// k in bits 10-14, which is a scale of 2^(k - 16) * (1 + m / 1024). With acc = 25600, bias 0, k =
// 16 and m = 0 the result is 100.
std::int64_t convert_word(std::int64_t acc, std::int64_t bias, std::uint32_t word) {
    const unsigned k = (word >> 10) % 32;
    const i128 v = wrap64((floor_div(acc, 8) + bias) * (i128{1} << k));
    i128 p = wrap64(v * (1024 + word % 1024));
    // Bit 22 asks for rounding: 2^25 is half the final divisor 2^26, so halves go up. With the bit
    // clear the result is floored.
    if ((word >> 22) & 1) p = wrap64(p + (i128{1} << 25));
    return clamp16(floor_div(p, 26));
}

// The same conversion as convert_word with a 22-bit multiplier, hence the divisor 2^37 in place of
// 2^26. With pr.b = 0 and only k = 16 set in pr.a, m is 2^21 and acc = 25600 again gives 100.
std::int64_t convert_pair(std::int64_t acc, std::int64_t bias, Pair pr) {
    const unsigned k = (pr.a >> 10) % 32;
    // The multiplier from the top: a leading one at bit 21 unless bit 16 of b is set, ten bits of
    // b at 11-20, ten bits of a at 1-10, and bit 31 of a as the lowest bit. The bits of b weigh
    // the same as the mantissa of the one-word form; those of a refine it.
    const i128 m =
        ((pr.b >> 16) % 2 == 1 ? 0 : i128{1} << 21) + i128{pr.b % 1024} * 2048 + i128{pr.a % 1024} * 2 + (pr.a >> 31);
    const i128 v = wrap64((floor_div(acc, 8) + bias) * (i128{1} << k));
    i128 p = wrap64(v * m);
    // Half of 2^37, the rounding term for this form's divisor.
    if ((pr.a >> 22) & 1) p = wrap64(p + (i128{1} << 36));
    return clamp16(floor_div(p, 37));
}

// Keeps the low 32 bits as a signed value, so 2^31 becomes -2^31. Wrapping a finished sum once
// gives the same value as wrapping after every addition.
std::int64_t wrap32(std::int64_t s) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s)));
}

namespace {
void check_extent(const Image16 &in, std::uint32_t fh, std::uint32_t fw, std::uint32_t oh, std::uint32_t ow,
                  std::uint32_t stride) {
    // The last window starts at stride * (oh - 1) and covers fh rows: 4 output rows at stride 2
    // with a 3-row filter need 9 input rows. Empty outputs are tested first because oh - 1 would
    // wrap around for 0.
    if (oh != 0 && ow != 0 && (stride * (oh - 1) + fh > in.h || stride * (ow - 1) + fw > in.w))
        throw std::invalid_argument("input too small");
}
} // namespace

// Each output is the exact sum wrapped to 32 bits and then converted. The bias joins inside the
// conversion, after that wrap, so it is not part of the 32-bit accumulator.
Image16 model_hbh(const Image16 &in, const Filter &w, const Requant16 &q, std::uint32_t oh, std::uint32_t ow,
                  bool channelwise, std::uint32_t stride) {
    check_extent(in, w.fh, w.fw, oh, ow, stride);
    Image16 out(oh, ow, w.dout);
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (std::uint32_t o = 0; o < w.dout; ++o)
                out.at(y, x, o) = static_cast<std::uint16_t>(
                    convert(q, o, wrap32(exact_sum8(in, w, stride * y, stride * x, o, channelwise))));
    return out;
}

// Keeps two accumulators, one for the low and one for the high weight bytes, each wrapped to 32
// bits on its own before they are joined. A wrap of the whole 16-bit sum would not give the same
// result on overflow.
Image16 model_hhh(const Image16 &in, const Filter16 &w, const Requant16 &q, std::uint32_t oh, std::uint32_t ow,
                  unsigned first_half, std::uint32_t stride) {
    check_extent(in, w.fh, w.fw, oh, ow, stride);
    Image16 out(oh, ow, w.dout);
    // With first_half set, output channels 0-15 are not computed, and channel 16 takes weight
    // channel, bias and scale 0.
    const std::uint32_t skip = first_half != 0 ? 16 : 0;
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (std::uint32_t o = skip; o < w.dout; ++o) {
                const std::uint32_t src = o - skip; // the weight channel and bias of that position in the stream
                const std::int64_t L = wrap32(exact_sum16(in, w, stride * y, stride * x, src, 0));
                const std::int64_t H = wrap32(exact_sum16(in, w, stride * y, stride * x, src, 1));
                // The full sum is 256 H + L, so H + floor(L / 256) is that sum in units of 256.
                // floor_div takes a shift count, so its 8 means 256; the conversion then divides
                // by another 256.
                out.at(y, x, o) =
                    static_cast<std::uint16_t>(convert(q, src, H + static_cast<std::int64_t>(floor_div(L, 8))));
            }
    return out;
}

// Odd heights and widths round up, and the depth becomes 128 channels for every started group of
// 32 input channels.
Image16 space_to_depth2(const Image16 &in) {
    const std::uint32_t blocks = (in.d + 31) / 32;
    Image16 out((in.h + 1) / 2, (in.w + 1) / 2, 128 * blocks);
    for (std::uint32_t y = 0; y < out.h; ++y)
        for (std::uint32_t x = 0; x < out.w; ++x)
            for (std::uint32_t ch = 0; ch < out.d; ++ch) {
                // Splits ch into group k, pixel p of the 2x2 square and channel c. For ch = 200
                // that is k = 1, p = 2 and c = 40, read from row 2y + 1 and column 2x.
                const std::uint32_t k = ch / 128, p = (ch / 32) % 4, c = 32 * k + ch % 32;
                const std::uint32_t Y = 2 * y + p / 2, X = 2 * x + p % 2;
                out.at(y, x, ch) = Y < in.h && X < in.w && c < in.d ? in.at(Y, X, c) : 0;
            }
    return out;
}

// Doubles the output channels: weight channel o becomes 2o (signed low byte) and 2o + 1 (high
// byte), the same split as in exact_sum16.
Filter byte_pairs(const Filter16 &w) {
    Filter f(w.fh, w.fw, w.din, 2 * w.dout);
    for (std::uint32_t r = 0; r < w.fh; ++r)
        for (std::uint32_t c = 0; c < w.fw; ++c)
            for (std::uint32_t i = 0; i < w.din; ++i)
                for (std::uint32_t o = 0; o < w.dout; ++o) {
                    const int v = w.at(r, c, i, o);
                    const int lo = static_cast<std::int8_t>(v & 0xFF), hi = (v - lo) / 256;
                    // Two signed bytes reach from -32896 to 32639. A weight of 32640 has low byte
                    // -128, which would need a high byte of 128, and is refused.
                    if (hi < -128 || hi > 127) throw std::invalid_argument("a 16-bit weight without a byte pair");
                    f.at(r, c, i, 2 * o) = static_cast<std::int8_t>(lo);
                    f.at(r, c, i, 2 * o + 1) = static_cast<std::int8_t>(hi);
                }
    return f;
}

// Each group of 32 channels takes 64 words, scales first and biases after: channel 33 goes to
// words 65 and 97. Slots past the last channel stay zero, and bias must have an entry for every
// scale word.
std::vector<std::int32_t> one_word_blocks(const std::vector<std::uint32_t> &words,
                                          const std::vector<std::int32_t> &bias) {
    const std::size_t groups = (words.size() + 31) / 32;
    std::vector<std::int32_t> b(groups * 64, 0);
    for (std::size_t o = 0; o < words.size(); ++o) {
        b[(o / 32) * 64 + o % 32] = static_cast<std::int32_t>(words[o]);
        b[(o / 32) * 64 + 32 + o % 32] = bias[o];
    }
    return b;
}

// A group of 32 channels takes 128 words per pass, with all passes of one group before the next
// group. Passes after the first read pair1 and bias1, which must then be as long as pair.
std::vector<std::int32_t> parity_blocks(const Requant16 &q, unsigned passes) {
    const std::size_t n = q.pair.size(), groups = (n + 31) / 32;
    std::vector<std::int32_t> b(groups * passes * 128, 0);
    for (std::size_t o = 0; o < n; ++o)
        for (unsigned p = 0; p < passes; ++p) {
            const Pair pr = p == 0 ? q.pair[o] : q.pair1[o];
            const std::int32_t bias = p == 0 ? q.bias[o] : q.bias1[o];
            // Even channels in the first 256 bytes, odd in the second; channel 2j + par at pair j.
            const std::size_t at = (o / 32) * passes * 128 + p * 128 + (o % 2) * 64 + 2 * ((o % 32) / 2);
            // Channel 35 in pass 1 of 2 has at = 256 + 128 + 64 + 2 = 450, so its pair is in words
            // 450 and 451.
            b[at] = static_cast<std::int32_t>(pr.a);
            b[at + 1] = static_cast<std::int32_t>(pr.b);
            // The biases follow the 16 pairs of their half at the same two-word spacing, so the
            // word after each bias stays zero.
            b[at + 32] = bias;
        }
    return b;
}

// Here a block of 64 words holds 16 consecutive channels, without the even and odd split of
// parity_blocks, and the passes of one block are adjacent.
std::vector<std::int32_t> halves_blocks(const Requant16 &q, unsigned passes, unsigned first_half) {
    const std::size_t n = q.pair.size();
    const std::size_t half_passes = (n + 15) / 16;
    std::vector<std::int32_t> b(half_passes * passes * 64, 0);
    for (std::size_t s = 0; s < n; ++s)
        for (unsigned p = 0; p < passes; ++p) {
            // Stream position s (the output channel s + 16 when the call starts on the upper half).
            const Pair pr = p == 0 ? q.pair[s] : q.pair1[s];
            const std::int32_t bias = p == 0 ? q.bias[s] : q.bias1[s];
            // Position 18 in pass 1 of 2 gives (1 * 2 + 1) * 64 + 4 = 196, with its bias at word
            // 228.
            const std::size_t at = ((s / 16) * passes + p) * 64 + 2 * (s % 16);
            b[at] = static_cast<std::int32_t>(pr.a);
            b[at + 1] = static_cast<std::int32_t>(pr.b);
            b[at + 32] = bias;
        }
    (void)first_half;
    return b;
}

// Y and X count from the start of the first block, so callers add top and left. A block is 2048
// bytes: 8 rows, 4 columns and 32 channels of 16-bit values, and depth blocks vary fastest in the
// table.
std::uint16_t &Crouton16::cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c) {
    const std::size_t block = (std::size_t{Y / 8} * block_cols + X / 4) * depth_blocks + c / 32;
    // Within a row, columns go in pairs, and the two columns of a pair alternate for each channel.
    // Y = 9, X = 6, c = 33 lands at 128 + 64 + 2 + 0 = 194 of its block.
    return static_cast<std::uint16_t *>(table.at(block))[(Y % 8) * 128 + ((X % 4) / 2) * 64 + (c % 32) * 2 + X % 2];
}
// Shares the address arithmetic of the writable overload; dropping const is harmless because the
// value is only read and returned.
std::uint16_t Crouton16::cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c) const {
    return const_cast<Crouton16 *>(this)->cell(Y, X, c);
}

Crouton16 make_crouton16(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t top, std::uint32_t left,
                         std::uint16_t fill) {
    Crouton16 ci;
    ci.top = top;
    ci.left = left;
    // The leading offset occupies cells too: top = 3 with 6 rows needs 2 block rows. Cells outside
    // the image keep the fill value.
    ci.block_rows = (top + h + 7) / 8;
    ci.block_cols = (left + w + 3) / 4;
    ci.depth_blocks = (d + 31) / 32;
    const std::size_t blocks = std::size_t{ci.block_rows} * ci.block_cols * ci.depth_blocks;
    // The extra 1024 values are one block of slack, which lets the start move up to a 2048-byte
    // boundary without the last block running past the end.
    ci.storage.assign(blocks * 1024 + 1024, fill);
    auto base = reinterpret_cast<std::uintptr_t>(ci.storage.data());
    base = (base + 2047) & ~std::uintptr_t{2047};
    // The table holds raw addresses inside storage, so that buffer must stay in place for as long
    // as the table is used.
    for (std::size_t b = 0; b < blocks; ++b)
        ci.table.push_back(reinterpret_cast<void *>(base + b * 2048));
    return ci;
}

// Builds everything a kernel call needs from the spec: input and output blocks, weights, bias
// table, controls, descriptors and parameter words. The addresses in p and in the tables point
// into this object's own buffers, so those must not be reallocated before a run.
Call16::Call16(const Call16Spec &s) {
    const bool s2 = s.stride == 2;
    // A stride-2 call works on the folded image, so img, not s.input, supplies the input sizes
    // from here on.
    const Image16 img = s2 ? space_to_depth2(s.input) : s.input;
    const Filter &f = s.filter;
    const std::uint32_t dout = s.out_depth();
    in = make_crouton16(img.h, img.w, img.d, s.in_top % 8, s.in_left % 4, s.in_fill);
    for (std::uint32_t y = 0; y < img.h; ++y)
        for (std::uint32_t x = 0; x < img.w; ++x)
            for (std::uint32_t c = 0; c < img.d; ++c)
                in.cell(in.top + y, in.left + x, c) = img.at(y, x, c);
    out = make_crouton16(s.out_h, s.out_w, dout, s.out_top % 8, s.out_left % 4, s.out_fill);

    std::vector<std::int8_t> placed;
    if (s.flat && s.weight_bits < 8) // a flat low-bit stream: the packed layout's, as the 2-bit packer writes it
        placed = pack_low_bits(fx::conv::place_weights(f, Layout::pb), Layout::pb, f, s.weight_bits);
    else if (s.flat)
        placed = f.v; // [fh][fw][din][columns], natural order
    else if (s2)
        placed = fx::conv::place_weights_stride2(f, s.layout);
    else
        placed = fx::conv::place_weights(f, s.layout, s.fold);
    // Flat low-bit weights were already packed above; packing them a second time would corrupt
    // them.
    if (s.weight_bits < 8 && !s.flat) placed = pack_low_bits(placed, s.layout, f, s.weight_bits);
    weight_bytes = placed.size();
    // 128 spare bytes leave room to round the start up to a 128-byte boundary; weight_bytes leaves
    // them out.
    weight_storage.reset(new std::uint8_t[weight_bytes + 128]);
    const auto wbase = (reinterpret_cast<std::uintptr_t>(weight_storage.get()) + 127) & ~std::uintptr_t{127};
    std::memcpy(reinterpret_cast<void *>(wbase), placed.data(), weight_bytes);

    switch (s.conversion) {
    case Conv16::one_word:
        bias = one_word_blocks(s.requant.word, s.requant.bias);
        break;
    case Conv16::parity:
        bias = parity_blocks(s.requant, s.passes);
        break;
    case Conv16::halves:
        bias = halves_blocks(s.requant, s.passes, 0);
        break;
    }
    // The controls begin with the pass count, followed by the spec's control words.
    ctrl = {static_cast<std::int32_t>(s.passes)};
    for (std::uint32_t w : s.control_words)
        ctrl.push_back(static_cast<std::int32_t>(w));

    // The bias and control addresses are taken only once those vectors are complete, since growing
    // them could move their data.
    p.weights_addr = wbase;
    p.bias_scale_addr = reinterpret_cast<std::uintptr_t>(bias.data());
    // The block counts are those of one depth column and one whole block row. The stride-1 extents
    // include the leading offsets, and the depth is rounded up to 32.
    p.in = {in.table.data(), in.depth_blocks, in.depth_blocks * in.block_cols,
            in.left + img.w, in.top + img.h,  (img.d + 31) / 32 * 32};
    // The stride-2 descriptors state the valid extent alone.
    if (s2) p.in = {in.table.data(), in.depth_blocks, in.depth_blocks * in.block_cols, img.w, img.h, img.d};
    p.out = {out.table.data(), out.depth_blocks, out.depth_blocks * out.block_cols, s.out_w, s.out_h, dout};
    p.in_block_count = in.depth_blocks * in.block_cols * in.block_rows;
    p.out_block_count = out.depth_blocks * out.block_cols * out.block_rows;
    p.extra_addr = reinterpret_cast<std::uintptr_t>(ctrl.data());
    // Rows from the image's top to the next block boundary: top = 3 gives 5, and an aligned image
    // gives 0.
    p.top_pad_phase = (8 - in.top) % 8;

    // The kernel flag word as the stride-1 setup of the 16-bit activations makes it.
    const std::uint32_t a6 = (8 - in.top) % 8;
    std::uint32_t word = (s.flags & 0x1F00) | (s.channelwise ? 0x80000000u : 0);
    if (in.top != 0) word |= 8;
    if (in.left != 0) word |= 4;
    if (s.conversion != Conv16::one_word) word |= 0x80;
    // Twice (1 - fw - left) modulo 4: a 3-wide filter at left 0 gives 4, at left 2 gives 0.
    // Unsigned wraparound does no harm because the mask keeps only low bits.
    const std::uint32_t a3 = (2u - 2u * (f.fw + in.left)) & 6u;
    // The stride-2 setups do not take the flag word built above. Their last argument depends on
    // the filter width alone: fw = 3 gives 6, and fw = 5 gives 4.
    if (s2 && s.weight_bits == 4) {
        kxn::set_teml_params_convw4b_stride2(&p.teml, 1805, f.fh, f.fw, f.din, (0u - ((f.fw - 1) & 6u)) & 6u);
    } else if (s2 && s.weight_bits == 2) {
        kxn::set_teml_params_convw2b_stride2(&p.teml, 1805, f.fh, f.fw, f.din, (0u - ((f.fw - 1) & 6u)) & 6u);
    } else if (s2) {
        kxn::set_teml_params_stride2(&p.teml, 1805, f.fh, f.fw, f.din, (0u - ((f.fw - 1) & 6u)) & 6u);
        // Replaces bit 6 of the word according to first_half and keeps the others. It has to
        // follow the setup call that fills the words.
        p.teml.w[kxn::teml_out_start] = (p.teml.w[kxn::teml_out_start] & ~0x40u) | (s.first_half != 0 ? 0x40u : 0u);
    } else if (f.fh == 1 && f.fw == 1) {
        // Bit 3 of the spec's flags moves to bit 5 of the word. Bit 5 or bit 18 of the flags sets
        // 0x40, joined by 0x20000 when bits 17 and 18 are both set.
        word |= (s.flags & 8) << 2;
        if ((s.flags & 0x20) != 0 || (s.flags & 0x40000) != 0) word |= (s.flags & 0x60000) == 0x60000 ? 0x20040 : 0x40;
        kxn::set_teml_params_conv1x1(&p.teml, 1801, f.din, a3, a6, word);
    } else {
        kxn::set_teml_params_stride1(&p.teml, 1801, f.fh, f.fw, f.din, a3, a6, word);
    }
    kxn::teml_host_record &r = p.teml.host;
    // Clears the record first, so a field not assigned below holds its default value.
    r = kxn::teml_host_record{};
    r.in_height = static_cast<std::uint16_t>(img.h);
    r.in_width = static_cast<std::uint16_t>(img.w);
    r.in_depth = static_cast<std::uint16_t>(img.d);
    r.out_height = static_cast<std::uint16_t>(s.out_h);
    r.out_width = static_cast<std::uint16_t>(s.out_w);
    r.out_depth = static_cast<std::uint16_t>(dout);
    r.in_row_phase = static_cast<std::uint8_t>(in.top);
    r.in_col_phase = static_cast<std::uint8_t>(in.left);
    r.out_row_phase = static_cast<std::uint8_t>(out.top);
    r.out_col_phase = static_cast<std::uint8_t>(out.left);
    r.filter_height = static_cast<std::uint16_t>(f.fh);
    r.filter_width = static_cast<std::uint16_t>(f.fw);
    r.stride = s2 ? 2 : 1;
    // hhh takes precedence over the weight width.
    r.weight_letter = s.hhh ? 'h' : s.weight_bits == 4 ? 'n' : s.weight_bits == 2 ? 'c' : 'b';
    r.weight_layout = s.flat                   ? kxn::teml_weight_layout::flat
                      : s.layout == Layout::wb ? kxn::teml_weight_layout::weights
                      : s.layout == Layout::pb ? kxn::teml_weight_layout::packed
                                               : kxn::teml_weight_layout::shuffled;
    r.fold_width = static_cast<std::uint8_t>(s.fold);
    r.group_size = static_cast<std::uint8_t>((s.flags >> 8) & 31);
    r.channelwise = s.channelwise ? 1 : 0;
    // Words per 32 channels and pass, which has to agree with the block builders: 64 for
    // one_word_blocks, 128 for parity_blocks, and two 16-channel blocks of 64 for halves_blocks.
    r.bias_depth = s.conversion == Conv16::one_word ? 64 : 128;
    // Flat weights keep their real depths; the placed layouts report the rounded ones.
    // weight_shape_depth holds the unrounded input depth in both cases.
    r.weight_depth = static_cast<std::uint16_t>(s.flat ? f.din : fx::conv::stored_din(s.layout, f.din));
    r.weight_outputs = static_cast<std::uint16_t>(s.flat ? f.dout : fx::conv::stored_dout(f.dout));
    r.weight_shape_depth = static_cast<std::uint16_t>(f.din);
    r.in_block_rows = static_cast<std::uint16_t>(in.block_rows);
    r.out_block_rows = static_cast<std::uint16_t>(out.block_rows);
    r.format = s2 ? 1805 : 1801;
    // These extra bits go into the record only; the parameter words were already made from word.
    r.flags = s.flags | (s.hhh ? 0x40u : 0u) | (s.weight_bits == 4 ? 0x10u : 0u) | (s.weight_bits == 2 ? 0x8000u : 0u);
    r.weight_bytes = static_cast<std::uint32_t>(weight_bytes);
    r.bias_bytes = static_cast<std::uint32_t>(bias.size() * 4);
    r.controls_bytes = static_cast<std::uint32_t>(ctrl.size() * 4);
    // Sealing comes last because it checks the finished words against the finished record.
    if (!kxn::teml_host_seal(&p.teml)) throw std::logic_error("the parameter words disagree with the host record");
}

namespace {
// Turns an unknown kernel name into an exception that carries the name, so the run methods can use
// the entry without a null test.
const kxn::teml_kernel_entry &entry_named(const char *entry) {
    const kxn::teml_kernel_entry *e = kxn::teml_find_kernel(entry);
    if (e == nullptr) throw std::invalid_argument(entry);
    return *e;
}
} // namespace

// Writes into the blocks of out, which result() reads afterwards, and hands back the call's own
// return code. The tap table is passed only when taps has entries.
int Call16::run(const char *entry) {
    return kxn::teml_call(entry_named(entry), &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml,
                          reinterpret_cast<const std::int32_t *>(p.extra_addr), taps.empty() ? nullptr : taps.data());
}

int Call16::run_spread(const char *entry, const kxn::teml_spreader &sp) {
    return kxn::teml_call_spread(entry_named(entry), &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml,
                                 reinterpret_cast<const std::int32_t *>(p.extra_addr), sp,
                                 taps.empty() ? nullptr : taps.data());
}

// Carries out one of `shares` parts of the call, so the output is complete only after every share
// has run on the same object.
int Call16::run_share(const char *entry, std::uint32_t share, std::uint32_t shares) {
    return kxn::teml_call_share(entry_named(entry), &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml,
                                reinterpret_cast<const std::int32_t *>(p.extra_addr), share, shares,
                                taps.empty() ? nullptr : taps.data());
}

// Copies h x w x d codes from the output blocks, starting at the output's own offset, so the
// surrounding fill is left out.
Image16 Call16::result(std::uint32_t h, std::uint32_t w, std::uint32_t d) const {
    Image16 img(h, w, d);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < d; ++c)
                img.at(y, x, c) = out.cell(out.top + y, out.left + x, c);
    return img;
}

// Packs groups of up to 8 vectors of 128 bytes into `bits` vectors. Only the low bits of each
// weight are kept, so weights must lie in -8..7 for 4 bits or -2..1 for 2 bits.
std::vector<std::int8_t> pack_low_bits(const std::vector<std::int8_t> &placed, fx::conv::Layout l, const Filter &f,
                                       unsigned bits) {
    // The number of vectors per run: in the pb layout it follows the input depth, so a stored
    // depth of 40 gives 10 vectors, packed as a group of 8 and a group of 2. The short group still
    // fills a whole chunk, padded with zeros.
    const std::size_t run = l == fx::conv::Layout::pb ? fx::conv::stored_din(l, f.din) / 4 : 8;
    const std::size_t runs = placed.size() / (run * 128), per = 8 / bits;
    std::vector<std::int8_t> out;
    for (std::size_t r = 0; r < runs; ++r)
        for (std::size_t v0 = 0; v0 < run; v0 += 8) {
            const std::size_t nv = std::min<std::size_t>(8, run - v0);
            std::vector<std::int8_t> chunk(128 * bits, 0);
            for (std::size_t v = 0; v < nv; ++v)
                for (std::size_t j = 0; j < 128; ++j) {
                    const auto code =
                        static_cast<std::uint8_t>(placed[(r * run + v0 + v) * 128 + j]) & ((1u << bits) - 1);
                    // Vector v goes to packed vector v / per. At 4 bits, v = 5 fills the high
                    // nibbles of vector 2; at 2 bits it fills bits 2-3 of vector 1.
                    chunk[(v / per) * 128 + j] = static_cast<std::int8_t>(
                        static_cast<std::uint8_t>(chunk[(v / per) * 128 + j]) | code << (bits * (v % per)));
                }
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
    return out;
}

// Fills word, pair and bias together, so one draw serves either form. pair1 and bias1 are not
// filled; a call with more passes has to add them.
Requant16 spread_requant16(support::Rng &rng, double sigma, std::uint32_t dout, bool pairs) {
    // (t + bias) 2^k M / 2^37 with t = acc / 256.
    const double sigma_t = sigma / 256;
    // The scale is 2^(k - 16) times a mantissa from 1 to 2, so this k brings one deviation to
    // about 12000 codes: sigma_t = 12000 gives k = 16. The clamp keeps k within its five bits.
    const int k = std::clamp(static_cast<int>(std::lround(std::log2(12000.0 * 65536 / sigma_t))), 0, 31);
    Requant16 q;
    q.pairs = pairs;
    for (std::uint32_t o = 0; o < dout; ++o) {
        // hi is the mantissa of the word and the upper part of the pair's multiplier, so both
        // forms of a channel have nearly the same scale. Since hi stays below 1024, bit 16 of b is
        // clear and the leading one is kept.
        const std::uint32_t hi = rng.uniform<std::uint32_t>(0, 1023), lo = rng.uniform<std::uint32_t>(0, 1023);
        const std::uint32_t round = rng.uniform<std::uint32_t>(0, 1) << 22;
        q.word.push_back(hi | static_cast<std::uint32_t>(k) << 10 | round);
        q.pair.push_back(
            {lo | static_cast<std::uint32_t>(k) << 10 | round | rng.uniform<std::uint32_t>(0, 1) << 31, hi});
        // A bias of 2.5 deviations puts the mean near 30000 codes at the smallest mantissa, which
        // leaves room on both sides before clamping.
        q.bias.push_back(static_cast<std::int32_t>(sigma_t * 2.5) + rng.uniform<std::int32_t>(-2000, 2000));
    }
    return q;
}

Call16Spec random_call16(support::Rng &rng, bool hhh, std::uint32_t fh, std::uint32_t fw, std::uint32_t din,
                         std::uint32_t dout, std::uint32_t oh, std::uint32_t ow, Layout layout, Conv16 conversion) {
    Call16Spec s;
    s.hhh = hhh;
    // Exactly the input that a valid stride-1 convolution needs for oh x ow outputs.
    s.input = Image16(oh + fh - 1, ow + fw - 1, din);
    for (auto &v : s.input.v)
        v = rng.uniform<std::uint16_t>(0, 65535);
    // Sums of n products of codes of 37837 rms and weights of 74 (8-bit) or 18900 (16-bit) rms, in the
    // accumulator's unit (a 16-bit weight's sum is counted in 256ths).
    const double n = double(fh) * fw * din;
    double sigma = std::sqrt(n) * 37837.0 * 74.0;
    if (hhh) {
        s.filter16 = Filter16(fh, fw, din, dout);
        // The exact range that byte_pairs can split, so no drawn weight makes it throw.
        for (auto &v : s.filter16.v)
            v = rng.uniform<std::int32_t>(-32896, 32639);
        // The byte-pair filter has 2 * dout channels, while the requantization below is still
        // drawn for dout outputs.
        s.filter = byte_pairs(s.filter16);
        sigma = std::sqrt(n) * 37837.0 * 18850.0 / 256;
    } else {
        s.filter = Filter(fh, fw, din, dout);
        for (auto &v : s.filter.v)
            v = rng.uniform<std::int8_t>(-128, 127);
    }
    s.requant = spread_requant16(rng, sigma, dout, conversion != Conv16::one_word);
    s.conversion = conversion;
    // Parity calls get two zero control words, the other conversions one.
    s.control_words = conversion == Conv16::parity ? std::vector<std::uint32_t>{0, 0} : std::vector<std::uint32_t>{0};
    s.out_h = oh;
    s.out_w = ow;
    s.layout = layout;
    return s;
}

} // namespace fx::conv16
