/*
 * Builds every argument of one convolution kernel call in host memory and runs it. The KernelCall
 * constructor turns a spec into padded crouton images, aligned weights, bias-and-scale blocks and
 * controls, then points the descriptors at them and seals the parameter block last. The run
 * methods all pass those same stored arguments, and results are read back out of the output
 * croutons. The descriptors hold raw addresses into the object's own buffers, so a buffer that is
 * resized after construction leaves them dangling.
 */
#include "models/conv_kernel_call.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace fx::conv {

// Y and X count from the padded origin, not from the valid region. Blocks run by depth, then
// column, then row. With 2 block columns and 2 depth blocks, cell (9, 3, 40) is block (1 * 2 + 0)
// * 2 + 1 = 5, byte 256 + 96 + 8 = 360.
std::uint8_t &CroutonImage::cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c) {
    const std::size_t block = (std::size_t{Y / 8} * block_cols + X / 8) * depth_blocks + c / 32;
    return static_cast<std::uint8_t *>(table.at(block))[(Y % 8) * 256 + (X % 8) * 32 + c % 32];
}
std::uint8_t CroutonImage::cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c) const {
    const std::size_t block = (std::size_t{Y / 8} * block_cols + X / 8) * depth_blocks + c / 32;
    return static_cast<const std::uint8_t *>(table.at(block))[(Y % 8) * 256 + (X % 8) * 32 + c % 32];
}

CroutonImage make_crouton(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t top, std::uint32_t left,
                          std::uint8_t fill, std::uint32_t extra_rows, std::uint32_t extra_cols) {
    CroutonImage ci;
    ci.top = top;
    ci.left = left;
    // The pad counts towards the extent: top 3 and h 6 give (3 + 6 + 7) / 8 = 2 block rows.
    ci.block_rows = (top + h + 7) / 8 + extra_rows;
    ci.block_cols = (left + w + 7) / 8 + extra_cols;
    ci.depth_blocks = (d + 31) / 32;
    const std::size_t blocks = std::size_t{ci.block_rows} * ci.block_cols * ci.depth_blocks;
    // The spare 2048 bytes leave room for rounding the base address up by as much as 2047.
    ci.storage.assign(blocks * 2048 + 2048, fill);
    // Blocks 2048-byte aligned, as the allocator places them.
    auto base = reinterpret_cast<std::uintptr_t>(ci.storage.data());
    base = (base + 2047) & ~std::uintptr_t{2047};
    for (std::size_t b = 0; b < blocks; ++b)
        ci.table.push_back(reinterpret_cast<void *>(base + b * 2048));
    // The table holds absolute addresses into storage. Moving the image keeps them valid, but a
    // copy's table would still point into the source's storage.
    return ci;
}

// Writes the valid region alone, so padding cells keep the fill byte from make_crouton.
void store_valid(CroutonImage &ci, const Image &img) {
    for (std::uint32_t y = 0; y < img.h; ++y)
        for (std::uint32_t x = 0; x < img.w; ++x)
            for (std::uint32_t c = 0; c < img.d; ++c)
                ci.cell(ci.top + y, ci.left + x, c) = img.at(y, x, c);
}

Image load_valid(const CroutonImage &ci, std::uint32_t h, std::uint32_t w, std::uint32_t d) {
    Image img(h, w, d);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < d; ++c)
                img.at(y, x, c) = ci.cell(ci.top + y, ci.left + x, c);
    return img;
}

// The order matters: images, weights, bias and controls get their final size first, because the
// descriptors then take their addresses.
KernelCall::KernelCall(const KernelCallSpec &s) {
    const bool s2 = s.stride == 2;
    // At stride 2 img is the half-size image of four times the block-rounded depth, and the
    // descriptors and record below state its extents, not those of s.input.
    const Image img = s2 ? space_to_depth2(s.input) : s.input;
    const Filter &f = s.filter;
    in = make_crouton(img.h, img.w, img.d, s.in_top % 8, s.in_left % 8, s.in_fill);
    store_valid(in, img);
    out = make_crouton(s.out_h, s.out_w, f.dout, s.out_top % 8, s.out_left % 8, s.out_fill);

    std::vector<std::int8_t> placed;
    if (s.weight_bits == 4) {
        const std::vector<std::uint8_t> low = place_low_bit_weights(f, s.layout, LowBit::groups4, s.pad_even);
        placed.assign(low.begin(), low.end());
    } else {
        placed = s2 ? place_weights_stride2(f, s.layout) : place_weights(f, s.layout, s.fold);
    }
    weight_bytes = placed.size();
    weight_storage.reset(new std::uint8_t[weight_bytes + 128]);
    auto wbase = (reinterpret_cast<std::uintptr_t>(weight_storage.get()) + 127) & ~std::uintptr_t{127};
    std::memcpy(reinterpret_cast<void *>(wbase), placed.data(), weight_bytes);

    const unsigned passes = static_cast<unsigned>(s.control_words.size());
    // An empty control list still gets one bias block per channel group; otherwise the blocks are
    // repeated once per pass.
    bias = bias_scale_blocks(s.requant.scale, s.requant.bias, passes == 0 ? 1 : passes);
    ctrl = std::vector<std::int32_t>{static_cast<std::int32_t>(passes)};
    for (std::uint32_t w : s.control_words)
        ctrl.push_back(static_cast<std::int32_t>(w));

    p.weights_addr = wbase;
    p.bias_scale_addr = reinterpret_cast<std::uintptr_t>(bias.data());
    // Width and height are end positions measured from the padded origin, so they include the left
    // and top offsets; depth is rounded up to whole 32-channel blocks.
    p.in = {in.table.data(), in.depth_blocks, in.depth_blocks * in.block_cols,
            in.left + img.w, in.top + img.h,  (img.d + 31) / 32 * 32};
    if (s2) p.in = {in.table.data(), in.depth_blocks, in.depth_blocks * in.block_cols, img.w, img.h, img.d};
    p.out = {out.table.data(), out.depth_blocks, out.depth_blocks * out.block_cols, s.out_w, s.out_h, f.dout};
    p.in_block_count = in.depth_blocks * in.block_cols * in.block_rows;
    p.out_block_count = out.depth_blocks * out.block_cols * out.block_rows;
    p.extra_addr = reinterpret_cast<std::uintptr_t>(ctrl.data());
    // Rows from the valid top to the next block boundary: top 3 gives 5, and the outer remainder
    // turns the 8 of top 0 into 0.
    p.top_pad_phase = (8 - in.top) % 8;

    // The kernel flag word and the words, as the stride-1 setup makes them.
    const std::uint32_t a6 = (8 - in.top) % 8;
    // Bits 8 to 12 pass through from the spec's flags and bit 31 marks a channelwise call; bits 3
    // and 2 are set below when there is a top or left pad.
    std::uint32_t word = (s.flags & 0x1F00) | (s.channelwise ? 0x80000000u : 0);
    if (in.top != 0) word |= 8;
    if (in.left != 0) word |= 4;
    // The fillers take the weight shape's depth; the record states the stored (padded) extents.
    const std::uint32_t din_w = stored_din(s.layout, f.din);
    if (s2) {
        kxn::set_teml_params_stride2(&p.teml, 1792, f.fh, f.fw, f.din, (0u - ((f.fw - 1) >> 1)) & 7);
    } else if (f.fh == 1 && f.fw == 1) {
        if (s.flags & 8) word |= 32;
        kxn::set_teml_params_conv1x1(&p.teml, 1792, f.din, (1 - 1 - in.left) & 7, a6, word);
    } else {
        // The unsigned subtraction wraps and the mask reduces it modulo 8: fw 3 with left 2 gives
        // -4 & 7 = 4.
        kxn::set_teml_params_stride1(&p.teml, 1792, f.fh, f.fw, f.din, (1 - f.fw - in.left) & 7, a6, word);
    }
    kxn::teml_host_record &r = p.teml.host;
    // r refers into p.teml, so the record is cleared after the filler has run and then written
    // field by field from the same values.
    r = kxn::teml_host_record{};
    r.in_height = static_cast<std::uint16_t>(img.h);
    r.in_width = static_cast<std::uint16_t>(img.w);
    r.in_depth = static_cast<std::uint16_t>(img.d);
    r.out_height = static_cast<std::uint16_t>(s.out_h);
    r.out_width = static_cast<std::uint16_t>(s.out_w);
    r.out_depth = static_cast<std::uint16_t>(f.dout);
    r.in_row_phase = static_cast<std::uint8_t>(in.top);
    r.in_col_phase = static_cast<std::uint8_t>(in.left);
    r.out_row_phase = static_cast<std::uint8_t>(out.top);
    r.out_col_phase = static_cast<std::uint8_t>(out.left);
    r.filter_height = static_cast<std::uint16_t>(f.fh);
    r.filter_width = static_cast<std::uint16_t>(f.fw);
    r.stride = s2 ? 2 : 1;
    r.weight_letter = s.weight_bits == 4 ? 'n' : 'b';
    r.weight_layout = s.layout == Layout::wb   ? kxn::teml_weight_layout::weights
                      : s.layout == Layout::pb ? kxn::teml_weight_layout::packed
                                               : kxn::teml_weight_layout::shuffled;
    r.fold_width = static_cast<std::uint8_t>(s.fold);
    r.group_size = static_cast<std::uint8_t>((s.flags >> 8) & 31);
    r.channelwise = s.channelwise ? 1 : 0;
    r.bias_depth = 64;
    r.weight_depth = static_cast<std::uint16_t>(din_w);
    // The packer's zero run makes the pairs' runs even: the weights then hold that many output channels.
    const std::uint32_t runs = (stored_dout(f.dout) / 32 + 1) / 2;
    // One run holds two groups of 32 outputs. With pad_even, 160 outputs are 5 groups in 3 runs,
    // so the count stated is 64 * 4 = 256; 96 outputs make 2 runs and stay 96.
    r.weight_outputs = static_cast<std::uint16_t>(
        s.weight_bits == 4 && s.pad_even && runs % 2 == 1 ? 64 * (runs + 1) : stored_dout(f.dout));
    r.weight_shape_depth = static_cast<std::uint16_t>(f.din);
    r.in_block_rows = static_cast<std::uint16_t>(in.block_rows);
    r.out_block_rows = static_cast<std::uint16_t>(out.block_rows);
    r.format = 1792;
    r.flags = s.flags;
    r.weight_bytes = static_cast<std::uint32_t>(weight_bytes);
    r.bias_bytes = static_cast<std::uint32_t>(bias.size() * 4);
    r.controls_bytes = static_cast<std::uint32_t>(ctrl.size() * 4);
    // Sealing must come last, since it checks the finished record against the parameter words; a
    // mismatch throws instead of leaving a call that can be run.
    if (!kxn::teml_host_seal(&p.teml)) throw std::logic_error("the parameter words disagree with the host record");
}

namespace {
// An unknown entry name throws with that name as its message, so the run methods never dereference
// a null entry.
const kxn::teml_kernel_entry &entry_named(const char *entry) {
    const kxn::teml_kernel_entry *e = kxn::teml_find_kernel(entry);
    if (e == nullptr) throw std::invalid_argument(entry);
    return *e;
}
} // namespace

int KernelCall::run(const char *entry) {
    return kxn::teml_call(entry_named(entry), &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml,
                          reinterpret_cast<const std::int32_t *>(p.extra_addr), taps.empty() ? nullptr : taps.data());
}

int KernelCall::run_share(const char *entry, std::uint32_t share, std::uint32_t shares) {
    return kxn::teml_call_share(entry_named(entry), &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml,
                                reinterpret_cast<const std::int32_t *>(p.extra_addr), share, shares,
                                taps.empty() ? nullptr : taps.data());
}

int KernelCall::run_spread(const char *entry, const kxn::teml_spreader &sp) {
    return kxn::teml_call_spread(entry_named(entry), &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml,
                                 reinterpret_cast<const std::int32_t *>(p.extra_addr), sp);
}

// oh and ow must be at least 1, because the input extent is computed from oh - 1 and ow - 1 in
// unsigned arithmetic.
KernelCallSpec random_spec(support::Rng &rng, std::uint32_t fh, std::uint32_t fw, std::uint32_t din, std::uint32_t dout,
                           std::uint32_t oh, std::uint32_t ow, Layout layout, unsigned fold, bool channelwise,
                           std::uint32_t stride) {
    KernelCallSpec s;
    const std::uint32_t in_d = channelwise ? dout : din;
    s.input = Image(stride * (oh - 1) + fh, stride * (ow - 1) + fw, in_d);
    s.stride = stride;
    for (auto &v : s.input.v)
        v = rng.uniform<std::uint8_t>(0, 255);
    s.filter = Filter(fh, fw, channelwise ? 32 : din, dout);
    for (auto &v : s.filter.v)
        v = rng.uniform<std::int8_t>(-128, 127);
    // A channelwise filter is stored 32 inputs deep; zeroing inputs din to 31 leaves only the
    // first din of each group contributing.
    if (channelwise && din < 32)
        for (std::uint32_t r = 0; r < fh; ++r)
            for (std::uint32_t c = 0; c < fw; ++c)
                for (std::uint32_t i = din; i < 32; ++i)
                    for (std::uint32_t o = 0; o < dout; ++o)
                        s.filter.at(r, c, i, o) = 0;
    // Sums of n products of codes near 128 +- 74 and weights of +- 74: a spread of about 9500 sqrt(n).
    const double sigma = 9500.0 * std::sqrt(double(fh) * fw * std::min(din, 32u * ((din + 31) / 32)));
    // The shift brings sigma near 2^30 before conversion, which ends at about 64 to 128 output
    // codes depending on the mantissa. A 3x3 filter with din 32 has sigma near 161000, log2 17.3,
    // so k is 13.
    const int k = std::clamp(static_cast<int>(std::lround(30.0 - std::log2(sigma))), 0, 31);
    for (std::uint32_t o = 0; o < dout; ++o) {
        const std::uint32_t mant = rng.uniform<std::uint32_t>(0, 1023);
        const std::uint32_t round = rng.uniform<std::uint32_t>(0, 1) << 22;
        s.requant.scale.push_back(mant | static_cast<std::uint32_t>(k) << 10 | round);
        s.requant.bias.push_back(static_cast<std::int32_t>(sigma * 1.5) + rng.uniform<std::int32_t>(-20000, 20000));
    }
    s.out_h = oh;
    s.out_w = ow;
    s.layout = layout;
    s.fold = fold;
    s.channelwise = channelwise;
    if (channelwise) s.flags |= 2;
    return s;
}

} // namespace fx::conv
