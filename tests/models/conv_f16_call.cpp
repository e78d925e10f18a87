/*
 * Computes fp16 convolutions with plain loops and assembles a complete kernel call whose output
 * can be compared with them. model and exact read an image and a filter directly; Call takes the
 * same data through a CallSpec, lays the image out in blocks, places the weights by stored_tap,
 * packs the bias words and fills the descriptors, flags and host record. run then hands those
 * buffers to a named kernel, and load_valid brings the output blocks back to a plain image. The
 * parameter block holds raw addresses into Call's own vectors, so these must keep their size and
 * place from construction to run.
 */
#include "models/conv_f16_call.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "models/f16act_model.h"

namespace fx::f16conv {

namespace hm = fx::f16model;
using u32 = std::uint32_t;

std::uint16_t narrow(float v) {
    const double m = std::fabs(static_cast<double>(v));
    // NaN and magnitudes from 2^-14 up go to hm::half. Below that, 1.75 * 2^-24 gives units 1,
    // where rounding to nearest would give 2. The largest float under 2^-14 gives 1023 (0x03FF),
    // so units stays clear of the exponent bits. signbit keeps the sign of a value cut to zero:
    // -2^-25 becomes 0x8000.
    if (!std::isnan(v) && m < std::ldexp(1.0, -14)) {
        // Below the normal range the result is truncated toward zero to a multiple of 2^-24.
        const auto units = static_cast<std::uint16_t>(std::floor(m / std::ldexp(1.0, -24)));
        return static_cast<std::uint16_t>((std::signbit(v) ? 0x8000 : 0) | units);
    }
    return hm::half(v);
}

namespace {
float val(std::uint16_t h) {
    return static_cast<float>(hm::value(h));
}
} // namespace

Image model(const Image &in, const Filter &f, const std::vector<std::uint16_t> &bias, u32 oh, u32 ow, u32 stride,
            bool relu, bool channelwise, u32 dh, u32 dw) {
    Image out(oh, ow, f.dout);
    for (u32 y = 0; y < oh; ++y)
        for (u32 x = 0; x < ow; ++x)
            for (u32 o = 0; o < f.dout; ++o) {
                float s = val(bias[o]);
                // Each fma rounds once, so exchanging these loops could change the last bits of s.
                // Nothing here checks rows or columns: stride * (oh - 1) + (fh - 1) * dh must stay
                // below in.h, and likewise for the width.
                for (u32 r = 0; r < f.fh; ++r)
                    for (u32 c = 0; c < f.fw; ++c)
                        for (u32 i = 0; i < f.din; ++i) {
                            // With channelwise set, output 40 and i = 3 read channel 32 * 1 + 3 =
                            // 35. Channels past the input's depth are skipped and so count as
                            // zero.
                            const u32 ch = channelwise ? 32 * (o / 32) + i : i;
                            if (ch >= in.d) continue;
                            s = std::fma(val(in.at(stride * y + r * dh, stride * x + c * dw, ch)),
                                         val(f.at(r, c, i, o)), s);
                        }
                // Written as a negated comparison so that a NaN sum also becomes 0, as does -0.
                if (relu && !(s > 0.0f)) s = 0.0f;
                out.at(y, x, o) = narrow(s);
            }
    return out;
}

// Takes neither relu, channelwise nor dilations, so its sums correspond to model only where those
// are left at their plain settings.
std::vector<double> exact(const Image &in, const Filter &f, const std::vector<std::uint16_t> &bias, u32 oh, u32 ow,
                          u32 stride) {
    std::vector<double> out(std::size_t{oh} * ow * f.dout);
    for (u32 y = 0; y < oh; ++y)
        for (u32 x = 0; x < ow; ++x)
            for (u32 o = 0; o < f.dout; ++o) {
                double s = hm::value(bias[o]);
                for (u32 r = 0; r < f.fh; ++r)
                    for (u32 c = 0; c < f.fw; ++c)
                        for (u32 i = 0; i < f.din && i < in.d; ++i)
                            s += hm::value(in.at(stride * y + r, stride * x + c, i)) * hm::value(f.at(r, c, i, o));
                out[(std::size_t{y} * ow + x) * f.dout + o] = s;
            }
    return out;
}

std::vector<std::uint16_t> random_halves(support::Rng &rng, std::size_t n, float lo, float hi) {
    std::vector<std::uint16_t> v(n);
    for (auto &h : v)
        h = hm::nearest(rng.uniform_real(lo, hi));
    return v;
}

// Y and X count from the start of the storage, padding included. With block_cols 2 and
// depth_blocks 2, cell (9, 6, 33) is in block (1 * 2 + 1) * 2 + 1 = 7, at 1 * 128 + 1 * 64 + 1 * 2
// + 0 = 194 within it. Neighbouring columns of a pair sit side by side, hence X & 1 as the lowest
// index.
std::uint16_t &Crouton::cell(u32 Y, u32 X, u32 c) {
    const std::size_t block = (std::size_t{Y / 8} * block_cols + X / 4) * depth_blocks + c / 32;
    return storage[block * 1024 + (Y % 8) * 128 + ((X >> 1) & 1) * 64 + (c % 32) * 2 + (X & 1)];
}

Crouton make_crouton(u32 h, u32 w, u32 d, u32 top, u32 left, std::uint16_t fill) {
    Crouton ci;
    ci.top = top;
    ci.left = left;
    // The leading padding counts towards the size: top 3 and h 6 cover rows 3 to 8 and need (3 + 6
    // + 7) / 8 = 2 block rows. An empty dimension still gets one block.
    ci.block_rows = std::max<u32>(1, (top + h + 7) / 8);
    ci.block_cols = std::max<u32>(1, (left + w + 3) / 4);
    ci.depth_blocks = std::max<u32>(1, (d + 31) / 32);
    const std::size_t blocks = std::size_t{ci.block_rows} * ci.block_cols * ci.depth_blocks;
    ci.storage.assign(blocks * 1024, fill);
    // The table points into storage, so it is built only after assign has fixed the buffer;
    // resizing storage later would leave these pointers dangling.
    for (std::size_t b = 0; b < blocks; ++b)
        ci.table.push_back(ci.storage.data() + b * 1024);
    return ci;
}

// Writes the valid region alone; the cells around it keep the fill code from make_crouton.
void store_valid(Crouton &ci, const Image &img) {
    for (u32 y = 0; y < img.h; ++y)
        for (u32 x = 0; x < img.w; ++x)
            for (u32 c = 0; c < img.d; ++c)
                ci.cell(ci.top + y, ci.left + x, c) = img.at(y, x, c);
}

Image load_valid(Crouton &ci, u32 h, u32 w, u32 d) {
    Image img(h, w, d);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            for (u32 c = 0; c < d; ++c)
                img.at(y, x, c) = ci.cell(ci.top + y, ci.left + x, c);
    return img;
}

Image space_to_depth(const Image &in, u32 fh, u32 fw) {
    const u32 wh = fh > 1 ? 2 : 1, ww = fw > 1 ? 2 : 1, n = wh * ww, groups = (in.d + 31) / 32;
    // For an odd width above 1 the odd columns come one output column late, and the extra output
    // column keeps the last one. With fw 3 and in.w 4, out.w is (4 + 1 + 1) / 2 = 3, and input
    // column 3 lands at x = 2.
    const u32 delay = fw > 1 && fw % 2 == 1 ? 1 : 0;
    Image out((in.h + 1) / 2, (in.w + 1 + delay) / 2, n * 32 * groups);
    for (u32 y = 0; y < out.h; ++y)
        for (u32 x = 0; x < out.w; ++x)
            for (u32 k = 0; k < groups; ++k)
                for (u32 dy = 0; dy < wh; ++dy)
                    for (u32 dx = 0; dx < ww; ++dx)
                        for (u32 c = 0; c < 32; ++c) {
                            // Signed arithmetic is needed here: with the delay, x = 0 and dx = 1
                            // give X = -1, which inside must reject and turn into 0.
                            const long Y = 2 * long{y} + dy, X = 2 * long{x} + dx - (dx == 1 ? 2 * long{delay} : 0);
                            const bool inside = Y < long{in.h} && X >= 0 && X < long{in.w} && 32 * k + c < in.d;
                            out.at(y, x, 32 * (n * k + dy * ww + dx) + c) =
                                inside ? in.at(static_cast<u32>(Y), static_cast<u32>(X), 32 * k + c) : 0;
                        }
    return out;
}

// The stored tap of filter element (r, c): columns mirrored; wider than 4 (stride 1) stored as chunks of 4
// columns from the right, each chunk's rows after the previous one's; stride 2 as the four phase filters,
// each phase's columns from its largest down.
u32 stored_tap(u32 H, u32 W, u32 stride, bool fold, u32 r, u32 c) {
    // For H = W = 3 the phases hold 4, 2, 2 and 1 taps. Element (1, 2) is in phase (1, 0), so
    // before is 4 + 2 = 6 and, column 2 being the largest even one, its tap is 6.
    if (stride == 2) {
        u32 before = 0;
        for (u32 rp = 0; rp < 2; ++rp)
            for (u32 cp = 0; cp < 2; ++cp) {
                const u32 rows = (H + 1 - rp) / 2, cols = (W + 1 - cp) / 2;
                if (r % 2 == rp && c % 2 == cp) {
                    const u32 largest = (W - 1) % 2 == cp ? W - 1 : W - 2;
                    return before + (r / 2) * cols + (largest - c) / 2;
                }
                before += rows * cols;
            }
    }
    // t counts columns from the right. With H = 3, W = 5 and fold, column 4 has t = 0 and tap 4r,
    // while column 0 has t = 4, falls in a second chunk only one column wide, and gets tap 12 + r.
    const u32 t = W - 1 - c;
    if (!fold || W <= 4) return r * W + t;
    const u32 chunk = t / 4, width = std::min(4u, W - 4 * chunk);
    return chunk * 4 * H + r * width + t % 4;
}

Call::Call(const CallSpec &s) {
    const Filter &f = s.filter;
    const bool s2 = s.stride == 2, dilated = s.dil_h != 1 || s.dil_w != 1;
    const Image img = s2 ? space_to_depth(s.input, f.fh, f.fw) : s.input;
    in = make_crouton(img.h, img.w, img.d, s.in_top, s.in_left, 0x7E01);
    store_valid(in, img);
    out = make_crouton(s.out_h, s.out_w, f.dout, s.out_top, s.out_left, 0x1234);

    // Weights: every element at its layout place, padding 0.
    const u32 I = s.layout == Layout::blocked ? (f.din + 31) / 32 * 32 : (f.din + 1) / 2 * 2;
    const u32 O = (f.dout + 31) / 32 * 32, ntaps = f.fh * f.fw;
    const bool fold = !s2 && !dilated && f.fw > 4;
    weights.assign(std::size_t{ntaps} * I * O, 0);
    for (u32 r = 0; r < f.fh; ++r)
        for (u32 c = 0; c < f.fw; ++c)
            for (u32 i = 0; i < f.din; ++i)
                for (u32 o = 0; o < f.dout; ++o) {
                    const std::size_t k = stored_tap(f.fh, f.fw, s.stride, fold, r, c);
                    // Both layouts interleave two input channels under each output. With 9 taps, o
                    // = 33, k = 2 and i = 1, packed with I = 4 gives ((9 + 2) * 2 + 0) * 64 + 2 +
                    // 1 = 1411; blocked with I = 32 gives (9 + 2) * 1024 + 2 + 1 = 11267.
                    const std::size_t at =
                        s.layout == Layout::packed
                            ? ((std::size_t{o / 32} * ntaps + k) * (I / 2) + i / 2) * 64 + (o % 32) * 2 + i % 2
                            : ((std::size_t{o / 32} * (I / 32) + i / 32) * ntaps + k) * 1024 + ((i % 32) / 2) * 64 +
                                  (o % 32) * 2 + i % 2;
                    weights[at] = f.at(r, c, i, o);
                }

    // Bias words: compact (earlier generation) or one split pass (v73), the Relu mark in the low half.
    const u32 groups = O / 32;
    // In the split form output 40 uses words 72 and 104, and relu travels in the bias word; in the
    // compact form it is bit 0x10 of the flag word instead. Padding outputs keep zero words.
    if (s.v73) {
        bias.assign(std::size_t{groups} * 64, 0);
        for (u32 o = 0; o < f.dout; ++o) {
            bias[64 * (o / 32) + o % 32] = 0x3C00;
            bias[64 * (o / 32) + 32 + o % 32] = std::uint32_t{s.bias[o]} << 16 | (s.relu ? 0x0200 : 0);
        }
    } else {
        bias.assign(O, 0);
        for (u32 o = 0; o < f.dout; ++o)
            bias[o] = std::uint32_t{s.bias[o]} << 16;
    }
    ctrl = {1, 0};

    p.weights = reinterpret_cast<std::uintptr_t>(weights.data());
    p.bias = reinterpret_cast<std::uintptr_t>(bias.data());
    const u32 dg = in.depth_blocks;
    // Without stride 2 the width and height include the phase inside the first block; the
    // rearranged image is described by its bare size.
    if (s2)
        p.in = {in.table.data(), dg, dg * in.block_cols, img.w, img.h, img.d};
    else
        p.in = {in.table.data(),       dg, dg * in.block_cols, s.in_left % 4 + img.w, s.in_top % 8 + img.h,
                (img.d + 31) / 32 * 32};
    p.out = {out.table.data(), out.depth_blocks, out.depth_blocks * out.block_cols, s.out_w, s.out_h, f.dout};
    p.in_block_count = dg * in.block_cols * in.block_rows;
    p.out_block_count = out.depth_blocks * out.block_cols * out.block_rows;
    p.controls = s.v73 ? reinterpret_cast<std::uintptr_t>(ctrl.data()) : 0;
    p.required_h_before = (8 - s.in_top % 8) % 8;

    // The row part of pos vanishes modulo 4, so rr depends on the column phase alone. in_top 3 and
    // in_left 1 give rhb 5, pos 13 and rr 3, which sets both 8 and 4 in word.
    const u32 rhb = p.required_h_before, pos = 4 * (s.in_top % 8) + s.in_left % 4, rr = (0u - pos) % 4;
    std::uint32_t word = (s.relu && !s.v73 ? 0x10u : 0) | (rhb != 0 ? 8u : 0) | (rr != 0 ? 4u : 0) |
                         (s.channelwise ? 0x80000000u : 0) | (s.group << 8);
    const u32 start = (2 - 2 * (f.fw + pos)) & 6;
    // Tested before the 1x1 case, so a dilated 1x1 filter also goes through the tap table. In the
    // other branches taps stays empty.
    if (dilated) {
        // The fp16 filler's table: column entries from the last column, then the row entries.
        const u32 pw = s.in_left % 4, ph = s.in_top % 8;
        // M is the largest column phase over all taps, so M - x % 4 is never negative. With pw 0,
        // dil_w 2 and three columns, x is 4, 2, 0 and M is 2, giving c = 2, 0, 2 and offsets 128,
        // 0, 128.
        u32 M = 0;
        for (u32 k = 0; k < f.fw; ++k)
            M = std::max(M, (pw + s.dil_w * k) % 4);
        taps = {static_cast<std::int32_t>(f.fw), static_cast<std::int32_t>(f.fh)};
        for (u32 e = 0; e < f.fw; ++e) {
            const u32 x = pw + s.dil_w * (f.fw - 1 - e), c = (M + 4 - x % 4) % 4;
            taps.push_back(static_cast<std::int32_t>(x / 4 * dg));
            taps.push_back(static_cast<std::int32_t>(128 * (c / 2) + 2 * (c % 2)));
        }
        for (u32 j = 0; j < f.fh; ++j) {
            const u32 y = ph + s.dil_h * j;
            taps.push_back(static_cast<std::int32_t>(y / 8 * dg * in.block_cols));
            taps.push_back(static_cast<std::int32_t>(y % 8));
        }
        const u32 S = (8 - (2 * M) % 8) % 8;
        const std::uint32_t F = (s.relu && !s.v73 ? 0x10u : 0) | (s.channelwise ? 0x80000000u : 0);
        kxn::set_teml_params_dilatedConv(&p.teml, 0x70F, f.fh, f.fw, I, S, F);
    } else if (s2) {
        kxn::set_teml_params_stride2(&p.teml, kxn::fp16::kFormat, f.fh, f.fw, I, (0u - ((f.fw - 1) & 6)) & 6);
        // The flags are added with |= after the setter, which takes no flag word in this form, so
        // that the bits it wrote stay.
        p.teml.w[kxn::teml_flags] |= (s.channelwise ? 0x80000000u : 0) | (s.relu && !s.v73 ? 0x10u : 0);
    } else if (f.fh == 1 && f.fw == 1) {
        kxn::set_teml_params_conv1x1(&p.teml, kxn::fp16::kFormat, I, start, rhb, word);
    } else {
        kxn::set_teml_params_stride1(&p.teml, kxn::fp16::kFormat, f.fh, f.fw, I, start, rhb, word);
    }
    kxn::teml_host_record &r = p.teml.host;
    r = kxn::teml_host_record{};
    r.tag = kxn::teml_host_tag;
    r.in_height = static_cast<std::uint16_t>(img.h);
    r.in_width = static_cast<std::uint16_t>(img.w);
    r.in_depth = static_cast<std::uint16_t>(img.d);
    r.out_height = static_cast<std::uint16_t>(s.out_h);
    r.out_width = static_cast<std::uint16_t>(s.out_w);
    r.out_depth = static_cast<std::uint16_t>(f.dout);
    r.in_row_phase = static_cast<std::uint8_t>(s.in_top % 8);
    r.in_col_phase = static_cast<std::uint8_t>(s.in_left % 4);
    r.out_row_phase = static_cast<std::uint8_t>(s.out_top % 8);
    r.out_col_phase = static_cast<std::uint8_t>(s.out_left % 4);
    r.filter_height = static_cast<std::uint16_t>(f.fh);
    r.filter_width = static_cast<std::uint16_t>(f.fw);
    r.stride = static_cast<std::uint8_t>(s.stride);
    r.weight_letter = 'e';
    r.weight_layout = s.layout == Layout::packed ? kxn::teml_weight_layout::packed : kxn::teml_weight_layout::weights;
    r.fold_width = fold ? 4 : 0;
    r.group_size = static_cast<std::uint8_t>(s.group);
    r.channelwise = s.channelwise ? 1 : 0;
    r.bias_depth = s.v73 ? 64 : 32;
    r.weight_depth = static_cast<std::uint16_t>(I);
    r.weight_outputs = static_cast<std::uint16_t>(O);
    r.weight_shape_depth = static_cast<std::uint16_t>(I);
    r.in_block_rows = static_cast<std::uint16_t>(in.block_rows);
    r.out_block_rows = static_cast<std::uint16_t>(out.block_rows);
    r.format = kxn::fp16::kFormat;
    r.weight_bytes = static_cast<std::uint32_t>(weights.size() * 2);
    r.bias_bytes = static_cast<std::uint32_t>(bias.size() * 4);
    r.controls_bytes = static_cast<std::uint32_t>(ctrl.size() * 4);
}

std::vector<std::uint16_t> stored_elements(const Filter &f, u32 I, u32 O, u32 stride, bool fold) {
    std::vector<std::uint16_t> e(std::size_t{f.fh} * f.fw * I * O, 0);
    for (u32 r = 0; r < f.fh; ++r)
        for (u32 c = 0; c < f.fw; ++c)
            for (u32 i = 0; i < f.din; ++i)
                for (u32 o = 0; o < f.dout; ++o)
                    e[(std::size_t{stored_tap(f.fh, f.fw, stride, fold, r, c)} * I + i) * O + o] = f.at(r, c, i, o);
    return e;
}

int Call::run(const char *entry) {
    const kxn::teml_f16_entry *e = kxn::teml_f16_find_kernel(entry);
    if (e == nullptr) throw std::invalid_argument(entry);
    // Only a call built with v73 has controls. The address is taken afresh from ctrl before each
    // such call.
    if (p.controls != 0) p.controls = reinterpret_cast<std::uintptr_t>(ctrl.data());
    return kxn::teml_f16_call(*e, &p.out, &p.in, p.weights, p.bias, &p.teml,
                              reinterpret_cast<const std::int32_t *>(p.controls), taps.data());
}

} // namespace fx::f16conv
