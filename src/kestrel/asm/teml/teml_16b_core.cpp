// The host core of the 16-bit-activation entries (hbh, hnh, hch and hhh at strides 1 and 2): a
// valid convolution of 16-bit crouton activations with 8-bit, packed 4-bit or 2-bit, or 16-bit byte-pair weights
// read through their layout,
// converted per channel in the conversion form the entry and the flag word name (teml_16b.h). At stride 2
// the input is the 2x2 space-to-depth image of the convolved one and the blocked weights are in phase order.
//
// The work is dealt in units of 32 weight columns: an output group for hbh, a 16-channel half pass for hhh.
// Every length comes from the host record and the descriptors and is checked before the first store.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/crouton_desc.h"
#include "common/store_prefetch.h"
#include "teml/teml_16b.h"
#include "teml/teml_core.h"
#include "teml/teml_group.h"

namespace kxn::teml16 {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// How the sums of a unit become codes.
enum class form : std::uint8_t {
    one_word,  // a 64-word block per group, mxconvert_to_u16
    two_block, // hbh: per pass an even-channel and an odd-channel 256-byte block of scale pairs
    halves,    // hhh: per pass one 256-byte block of scale pairs for the unit's 16 channels
};
enum class act16 : std::uint8_t { plain, prelu, hardswish };

// The shape class an entry serves, from its name.
enum class shape : std::uint8_t { general, aligned, one, five, wide, row, column, dilate };

// The 16-bit HardSwish controls of the two-block form.
constexpr std::int32_t kHardSwishWords[4] = {0x401, 0x20D, 0x409, 0x208};

struct plan {
    const teml_host_record *rec;
    const char *name;
    bool hhh;
    u32 bits; // the width of the weights the entry reads: 16 (hhh), 8, 4 (hnh) or 2 (hch)
    shape sh;
    u32 in_cols, in_rows; // input padded extent in cells
    u32 units;            // units of 32 weight columns the call computes
    u32 first_half;       // hhh: the half of unit 0 (flag bit 6)
    u32 in_groups;        // input groups a sum visits (one when channelwise)
    u32 quads_total;      // groups of 4 weight inputs over all input groups
    u32 taps;
    u32 stride;               // 2: the entry reads the 2x2 space-to-depth image (from its name)
    u32 dil_h = 1, dil_w = 1; // the dilated entries' tap grid
    bool channelwise;
    form conv = form::one_word;
    act16 act = act16::plain;
    u32 passes = 1;
    u32 blocks_per_unit = 1;   // 256-byte bias blocks
    bool column_units = false; // a spread call's units are single output blocks (see block_walk)
    bool pixel_runs = false;   // a 1x1 call's shares are runs of output column pairs, every unit in each
};

shape shape_of(std::string_view n) {
    if (n.find("_dilate_") != std::string_view::npos) return shape::dilate;
    if (n.find("1x1") != std::string_view::npos) return shape::one;
    if (n.find("1xN") != std::string_view::npos) return shape::row;
    if (n.find("Nx1") != std::string_view::npos) return shape::column;
    if (n.find("_5x5_") != std::string_view::npos) return shape::five;
    if (n.find("_NxN_") != std::string_view::npos) return shape::wide;
    if (n.find("_aligned") != std::string_view::npos) return shape::aligned;
    return shape::general;
}

// The handovers whose bodies differ on this host: the bit-7 general kernel to its aligned twin when flag
// bit 3 is clear (their one-block rules differ), and the 8-bit-weight v73 NxN kernel to its named unaligned
// body when bit 3 is set.
const char *handover(const char *name, shape &sh, std::uint32_t w12) {
    const std::string_view n = name;
    if ((w12 & teml_flag_straddle) == 0 && sh == shape::general) {
        sh = shape::aligned;
        if (n == "teml_v73_convhbh_stride1") return "teml_v73_convhbh_stride1_aligned";
        if (n == "teml_v73_convhhh_stride1") return "teml_v73_convhhh_stride1_aligned";
        if (n == "teml_convhbh_stride1") return "teml_convhbh_stride1_aligned";
        if (n == "teml_v73_convhnh_stride1") return "teml_v73_convhnh_stride1_aligned";
        if (n == "teml_v73_convhch_stride1") return "teml_v73_convhch_stride1_aligned";
        if (n == "teml_convhnh_stride1") return "teml_convhnh_stride1_aligned";
    }
    if ((w12 & teml_flag_straddle) != 0) {
        if (n == "teml_v73_convhbh_NxN_stride1") return "teml_v73_convhbh_NxN_stride1_unaligned";
        if (n == "teml_v73_convhnh_NxN_stride1") return "teml_v73_convhnh_NxN_stride1_unaligned";
        if (n == "teml_v73_convhch_NxN_stride1") return "teml_v73_convhch_NxN_stride1_unaligned";
    }
    return name;
}

// Units of the call and the channels of unit u: [first, first + count).
u32 unit_first(const plan &pl, u32 u) {
    return pl.hhh ? 16 * (u + pl.first_half) : 32 * u;
}
u32 unit_count(const plan &pl, u32 u) {
    return std::min<u32>(pl.hhh ? 16 : 32, pl.rec->out_depth - unit_first(pl, u));
}
// The output group unit u stores into.
u32 unit_group(const plan &pl, u32 u) {
    return unit_first(pl, u) / 32;
}

const char *check_weights(const teml_core::call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    if (r.flags > 0xFFFFFFu) return "sparse weights";
    const char letter = pl.bits == 16 ? 'h' : pl.bits == 8 ? 'b' : pl.bits == 4 ? 'n' : 'c';
    if (r.weight_letter != letter) {
        switch (pl.bits) {
        case 16:
            return "weights other than 16-bit";
        case 8:
            return "weights other than 8-bit";
        case 4:
            return "weights other than 4-bit";
        default:
            return "weights other than 2-bit";
        }
    }
    // Flat 2-bit weights are the packed layout's stream as the 2-bit packer writes it from that layout: whole
    // output groups and input depths of fours.
    if (pl.bits == 4 && r.weight_layout == teml_weight_layout::flat) return "4-bit weights in a flat tensor";
    if (pl.bits == 2 && r.weight_layout == teml_weight_layout::flat &&
        (r.weight_depth % 4 != 0 || r.weight_outputs % 32 != 0))
        return "flat 2-bit weights in no packed order";
    if ((r.format & 9) != 9) return "activations other than 16-bit";
    if (r.stride != pl.stride) return pl.stride == 2 ? "a stride other than 2" : "a stride other than 1";
    if (r.filter_height == 0 || r.filter_width == 0) return "an empty filter";
    if (pl.sh == shape::row && r.filter_height != 1) return "a filter of more than one row";
    if (pl.sh == shape::column && r.filter_width != 1) return "a filter of more than one column";
    if (pl.stride == 2 && r.fold_width != 0) return "a folded filter at stride 2";
    if (r.fold_width != 0 && r.fold_width != 4) return "a fold width other than 0 or 4";
    const bool one = r.filter_height == 1 && r.filter_width == 1;
    if (pl.sh == shape::one && !one) return "a filter other than 1x1";
    if (pl.sh == shape::five && r.filter_width != 5) return "a filter whose width is not 5";
    if (pl.sh == shape::wide && r.filter_width <= 4) return "a filter of width 4 or less";
    pl.channelwise = r.channelwise != 0;
    if (((c.params->w[teml_flags] >> 31) != 0) != pl.channelwise)
        return "the flag word and the host record disagree on channelwise";
    const u32 din = r.weight_depth, dout = r.weight_outputs;
    const bool flat = r.weight_layout == teml_weight_layout::flat;
    switch (r.weight_layout) {
    case teml_weight_layout::weights:
    case teml_weight_layout::shuffled:
        if (din % 32 != 0 || din == 0) return "a blocked weight depth that is not a multiple of 32";
        if (dout % 32 != 0) return "blocked weights whose outputs are not whole groups";
        break;
    case teml_weight_layout::packed:
        if (din % 4 != 0 || din == 0) return "a packed weight depth that is not a multiple of 4";
        if (dout % 32 != 0) return "blocked weights whose outputs are not whole groups";
        break;
    case teml_weight_layout::flat:
        if (din == 0) return "flat weights without inputs";
        break;
    default:
        return "a weight layout the 16-bit activations do not read";
    }
    // The weight columns the last unit reads: every column of a blocked group, the valid ones of flat weights.
    const u32 last = pl.units - 1;
    const u64 columns = pl.units == 0 ? 0
                        : flat        ? u64{last} * 32 + unit_count(pl, last) * (pl.hhh ? 2u : 1u)
                                      : u64{pl.units} * 32;
    if (columns > dout) return "weights for fewer output channels than the output";
    const u32 in_groups_stored = (din + 31) / 32;
    const bool group = r.group_size > 2 || (r.group_size == 2 && (r.format & 4));
    if (pl.stride == 2 && (pl.channelwise || group)) return "channelwise or group-mode weights at stride 2";
    if (pl.channelwise) {
        if (din > 32) return "channelwise weights deeper than one block";
        if ((u32{r.out_depth} + 31) / 32 > teml_core::input_groups(*c.in, r))
            return "channelwise output groups without their input group";
        pl.in_groups = 1;
    } else {
        if (group && teml_core::input_groups(*c.in, r) > 1) return "group mode over several input blocks";
        // At stride 2 each weight input group meets four phase groups of the input.
        if (u64{in_groups_stored} * pl.stride * pl.stride > teml_core::input_groups(*c.in, r))
            return "weights deeper than the input";
        pl.in_groups = in_groups_stored;
    }
    pl.quads_total = (din + 3) / 4;
    pl.taps = u32{r.filter_height} * r.filter_width;
    // Packed 4-bit and 2-bit weights hold each chunk of 32 inputs x 32 columns in 128 x bits bytes.
    const u64 need =
        pl.bits < 8 ? u64{pl.taps} * in_groups_stored * (dout / 32) * 128 * pl.bits : u64{pl.taps} * din * dout;
    if (need > r.weight_bytes) return "a weight stream longer than its tensor";
    if (c.weights == 0) return "no weights";
    return nullptr;
}

// The conversion form, the passes and the activation every channel asks for.
const char *check_conversion(const teml_core::call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    const std::uint32_t w12 = c.params->w[teml_flags];
    // Of the dense kernels only the 8-bit-weight general and aligned ones test bit 7: the 4-bit and 2-bit ones
    // always convert in the two-block form.
    const bool tests_bit7 = pl.bits == 8 && pl.stride == 1 && (pl.sh == shape::general || pl.sh == shape::aligned);
    std::int32_t P = 1;
    if (c.gen == teml_core::generation::v73) {
        if (c.controls == nullptr || r.controls_bytes < 4) return "no controls";
        P = c.controls[0];
        if (P < 1) return "a pass count below 1";
    }
    if (c.gen == teml_core::generation::earlier || (tests_bit7 && (w12 & teml_flag_two_block) == 0)) {
        pl.conv = form::one_word;
        if (r.bias_depth != 64) return "a one-block conversion over bias blocks other than 64 words";
        // The general kernel's own rule: one block and one control word per pass.
        if (c.gen == teml_core::generation::v73 && pl.sh == shape::general) {
            if (r.controls_bytes < 8) return "controls shorter than their passes";
            if (P != 1 || c.controls[1] != 0) return "a one-block conversion with passes or a control word";
        }
        pl.passes = 1;
        pl.blocks_per_unit = 1;
    } else {
        pl.conv = pl.hhh ? form::halves : form::two_block;
        if (r.bias_depth != 128) return "a pair conversion over bias blocks other than 128 words";
        if (P > 2) return "more than two conversion passes";
        pl.passes = static_cast<u32>(P);
        const u32 words = pl.hhh ? pl.passes : 2 * pl.passes;
        if (r.controls_bytes < 4u * (words + 1)) return "controls shorter than their passes";
        bool zero = true, hardswish_words = !pl.hhh && pl.passes == 2;
        for (u32 k = 0; k < words; ++k) {
            zero = zero && c.controls[1 + k] == 0;
            if (!pl.hhh && pl.passes == 2) hardswish_words = hardswish_words && c.controls[1 + k] == kHardSwishWords[k];
        }
        if (pl.hhh && pl.passes == 2) hardswish_words = true;
        pl.blocks_per_unit = pl.hhh ? pl.passes : 2 * pl.passes;
        if (u64{pl.units} * 256 * pl.blocks_per_unit > r.bias_bytes) return "a bias stream longer than its tensor";
        if (c.bias == 0) return "no bias";
        const auto *base = reinterpret_cast<const std::uint8_t *>(c.bias);
        bool first = true;
        for (u32 u = 0; u < pl.units; ++u)
            for (u32 j = 0; j < unit_count(pl, u); ++j) {
                // Channel j's pass-0 word A: its parity's block in the two-block form, its unit's in halves.
                const u32 block = pl.hhh ? 0 : (j & 1), at = pl.hhh ? 2 * j : 2 * (j / 2);
                std::uint32_t a;
                std::memcpy(&a, base + (std::size_t{u} * pl.blocks_per_unit + block) * 256 + at * 4, 4);
                const bool b17 = (a >> 17) & 1, b18 = (a >> 18) & 1;
                act16 k;
                if (pl.passes == 1 && zero && !b17 && !b18)
                    k = act16::plain;
                else if (pl.passes == 2 && b17)
                    k = act16::prelu;
                else if (pl.passes == 2 && !b17 && !b18 && hardswish_words)
                    k = act16::hardswish;
                else
                    return "a parameter word and controls that ask for no known conversion";
                if (!first && k != pl.act) return "channels that ask for different conversions";
                pl.act = k;
                first = false;
            }
        return nullptr;
    }
    if (u64{pl.units} * 256 > r.bias_bytes) return "a bias stream longer than its tensor";
    if (c.bias == 0) return "no bias";
    return nullptr;
}

// Every table entry the call reaches must be a block.
const char *check_tables(const teml_core::call &c, const plan &pl) {
    const u64 in_entries = teml_core::input_entries(*c.in, *pl.rec);
    for (u64 k = 0; k < in_entries; ++k)
        if (c.in->in_blocks[k] == nullptr) return "a missing input block";
    const u32 oy0 = pl.rec->out_row_phase, ox0 = pl.rec->out_col_phase;
    const u32 groups = (u32{pl.rec->out_depth} + 31) / 32;
    for (u32 by = oy0 / 8; by <= (oy0 + pl.rec->out_height - 1) / 8; ++by)
        for (u32 bx = ox0 / 4; bx <= (ox0 + pl.rec->out_width - 1) / 4; ++bx)
            for (u32 g = 0; g < groups; ++g)
                if (c.out->out_blocks[u64{by} * c.out->out_row_blocks + u64{bx} * c.out->out_depth_blocks + g] ==
                    nullptr)
                    return "a missing output block";
    return nullptr;
}

// Offset of a 16-bit cell (row Y, column X) in its block, in elements: two neighbouring columns interleave
// channel by channel.
constexpr std::size_t cell_offset(u32 Y, u32 X) {
    return kxn::crouton_offset(2, Y, X, 0);
}

const std::uint16_t zero_cell[64] = {};

// The input cell (Y, X) of group g in padded coordinates (channel c at [2c]): stored padding inside the
// extent, zeros beyond.
const std::uint16_t *input_cell(const teml_core::call &c, const plan &pl, u32 Y, u32 X, u32 g) {
    if (Y >= pl.in_rows || X >= pl.in_cols) return zero_cell;
    return static_cast<const std::uint16_t *>(c.in->in_blocks[std::size_t{Y / 8} * c.in->in_row_blocks +
                                                              std::size_t{X / 4} * c.in->in_depth_blocks + g]) +
           cell_offset(Y, X);
}

std::uint16_t *output_cell(const teml_core::call &c, const plan &pl, u32 og, u32 y, u32 x) {
    const teml_host_record &r = *pl.rec;
    const u32 Y = r.out_row_phase + y, X = r.out_col_phase + x;
    return static_cast<std::uint16_t *>(c.out->out_blocks[std::size_t{Y / 8} * c.out->out_row_blocks +
                                                          std::size_t{X / 4} * c.out->out_depth_blocks + og]) +
           cell_offset(Y, X);
}

// Stored tap of filter row fr, column fc in a layout's channel-group region: columns mirrored, and a folded
// filter keeps chunks of 4 columns (from the right) as rows after the previous chunk's; at stride 2 the tap's
// place among the phase filters.
u32 stored_tap(const teml_host_record &rec, u32 fr, u32 fc) {
    if (rec.stride == 2) return teml_core::stride2_tap(rec.filter_height, rec.filter_width, fr, fc);
    const u32 fh = rec.filter_height, fw = rec.filter_width, t = fw - 1 - fc;
    if (rec.fold_width == 0 || fw <= rec.fold_width) return fr * fw + t;
    const u32 f = rec.fold_width, chunk = t / f, width = std::min(f, fw - chunk * f);
    return chunk * f * fh + fr * width + t % f;
}

// The weight bits an hbh-body entry's name reads: 8, 4 (hnh) or 2 (hch).
u32 weight_bits_of(std::string_view name) {
    const std::size_t at = name.find("convh");
    const char letter = at == std::string_view::npos || at + 5 >= name.size() ? 'b' : name[at + 5];
    return letter == 'n' ? 4 : letter == 'c' ? 2 : 8;
}

// A 4-bit or 2-bit weight of packed weights: the 8-bit layout's run of 128-byte vectors (32 columns x 4
// inputs each) in chunks of 32 inputs, each chunk's vectors packed into 128 x bits bytes (the rest of its
// vectors zero): 4-bit, vector q in the low (q even) or high nibble of packed vector q / 2; 2-bit, vector q
// in bits 2 (q % 4) of packed vector q / 4. Codes are two's complement and count their value.
std::int8_t low_bit_weight_at(const std::int8_t *w, const plan &pl, u32 fr, u32 fc, u32 i, u32 col) {
    const teml_host_record &r = *pl.rec;
    const u64 din = r.weight_depth, dout = r.weight_outputs, og = col / 32, o = col % 32, chunk = 128 * pl.bits;
    const u64 ig = i / 32, q = (i % 32) / 4, k = i % 4, chunks = (din + 31) / 32, tap = stored_tap(r, fr, fc);
    u64 at = 0;
    switch (r.weight_layout) {
    case teml_weight_layout::weights:
        at = ((og * chunks + ig) * pl.taps + tap) * chunk;
        break;
    case teml_weight_layout::shuffled:
        at = ((ig * (dout / 32) + og) * pl.taps + tap) * chunk;
        break;
    default:
        at = ((og * pl.taps + tap) * chunks + ig) * chunk;
        break;
    }
    const u32 per = 8 / pl.bits; // input vectors per packed vector
    const auto byte = static_cast<std::uint8_t>(w[at + (q / per) * 128 + o * 4 + k]);
    const u32 code = (byte >> (pl.bits * (q % per))) & ((1u << pl.bits) - 1);
    return static_cast<std::int8_t>(code >= (1u << (pl.bits - 1)) ? static_cast<int>(code) - (1 << pl.bits) : code);
}

// The signed weight of filter row fr, column fc, weight input i and weight column col (of all columns).
std::int8_t weight_at(const std::int8_t *w, const plan &pl, u32 fr, u32 fc, u32 i, u32 col) {
    const teml_host_record &r = *pl.rec;
    if (pl.bits < 8) return low_bit_weight_at(w, pl, fr, fc, i, col);
    const u64 din = r.weight_depth, dout = r.weight_outputs, og = col / 32, o = col % 32;
    const u64 ig = i / 32, q = (i % 32) / 4, k = i % 4;
    switch (r.weight_layout) {
    case teml_weight_layout::flat:
        return w[((u64{fr} * r.filter_width + fc) * din + i) * dout + col];
    case teml_weight_layout::weights:
        return w[((og * (din / 32) + ig) * pl.taps + stored_tap(r, fr, fc)) * 1024 + q * 128 + o * 4 + k];
    case teml_weight_layout::shuffled:
        return w[((ig * (dout / 32) + og) * pl.taps + stored_tap(r, fr, fc)) * 1024 + q * 128 + o * 4 + k];
    default:
        return w[((og * pl.taps + stored_tap(r, fr, fc)) * (din / 4) + i / 4) * 128 + o * 4 + k];
    }
}

// Where filter tap (fr, fc) of weight input group ig reads for unit u: its offset from the output cell and
// the input group. The space-to-depth image holds source pixel (2y + py, 2x + px) of channel block k in
// block 4k + 2py + px at (y, x).
struct tap_input {
    u32 dy, dx, group;
};
tap_input input_of(const plan &pl, u32 u, u32 fr, u32 fc, u32 ig);

// Whether column col of unit u's 32 holds a weight: flat weights end at their valid columns.
bool column_present(const plan &pl, u32 u, u32 col) {
    if (pl.rec->weight_layout != teml_weight_layout::flat) return true;
    return col < unit_count(pl, u) * (pl.hhh ? 2u : 1u);
}

// The input group unit u's sum reads for weight input group ig.
u32 input_group(const plan &pl, u32 u, u32 ig) {
    return pl.channelwise ? unit_group(pl, u) : ig;
}

tap_input input_of(const plan &pl, u32 u, u32 fr, u32 fc, u32 ig) {
    if (pl.stride == 2) return {fr / 2, fc / 2, ig * 4 + (fr & 1) * 2 + (fc & 1)};
    return {fr * pl.dil_h, fc * pl.dil_w, input_group(pl, u, ig)};
}

// The bias-and-scale words of unit u: its blocks in stream order.
const std::uint32_t *unit_blocks(const teml_core::call &c, const plan &pl, u32 u) {
    return reinterpret_cast<const std::uint32_t *>(c.bias) + std::size_t{u} * pl.blocks_per_unit * 64;
}

// Converts unit u's sums of output row y, columns [x0, x1) (32 per column, from x0) and stores its channels.
void store_row(const teml_core::call &c, const plan &pl, u32 u, u32 y, u32 x0, u32 x1, const u32 *sums) {
    const std::uint32_t *blk = unit_blocks(c, pl, u);
    const u32 first = unit_first(pl, u), count = unit_count(pl, u), og = unit_group(pl, u), lane0 = first % 32;
    // Per channel: the pass words A and B and the bias, for one or two passes.
    std::uint32_t a0[32], b0[32], a1[32] = {}, b1[32] = {};
    std::int32_t bias[32];
    for (u32 j = 0; j < count; ++j) {
        switch (pl.conv) {
        case form::one_word:
            a0[j] = blk[j];
            bias[j] = static_cast<std::int32_t>(blk[32 + j]);
            break;
        case form::two_block: {
            const std::uint32_t *e = blk + (j & 1) * 64 + 2 * (j / 2);
            a0[j] = e[0];
            b0[j] = e[1];
            bias[j] = static_cast<std::int32_t>(e[32]);
            if (pl.passes == 2) {
                a1[j] = e[128];
                b1[j] = e[129];
            }
            break;
        }
        case form::halves: {
            const std::uint32_t *e = blk + 2 * j;
            a0[j] = e[0];
            b0[j] = e[1];
            bias[j] = static_cast<std::int32_t>(e[32]);
            if (pl.passes == 2) {
                a1[j] = e[64];
                b1[j] = e[65];
            }
            break;
        }
        }
    }
    for (u32 x = x0; x < x1; ++x) {
        std::uint16_t *dst = output_cell(c, pl, og, y, x);
        const u32 *s = sums + std::size_t{x - x0} * 32;
        for (u32 j = 0; j < count; ++j) {
            // An hhh channel: H + (L >> 8) of its high- and low-byte columns.
            const std::int64_t acc = pl.hhh ? std::int64_t{static_cast<std::int32_t>(s[2 * j + 1])} +
                                                  (std::int64_t{static_cast<std::int32_t>(s[2 * j])} >> 8)
                                            : std::int64_t{static_cast<std::int32_t>(s[j])};
            std::int64_t code;
            if (pl.conv == form::one_word)
                code = mxconvert_to_u16(acc, bias[j], a0[j]);
            else if (pl.act == act16::prelu)
                code = prelu16_code(acc, bias[j], a0[j], b0[j], a1[j], b1[j]);
            else if (pl.act == act16::hardswish)
                code = hardswish16_code(acc, bias[j], a0[j], b0[j], a1[j], b1[j]);
            else
                code = mxconvert_pair_to_u16(acc, bias[j], a0[j], b0[j]);
            dst[2 * (lane0 + j)] = static_cast<std::uint16_t>(code);
        }
    }
}

// The scalar core: the reference every fast form equals.
void compute_scalar(const teml_core::call &c, const plan &pl, u32 u0, u32 u1, u32 y0, u32 y1, u32 x0, u32 x1) {
    const teml_host_record &r = *pl.rec;
    const auto *w = reinterpret_cast<const std::int8_t *>(c.weights);
    thread_local std::vector<u32> acc;
    acc.assign(std::size_t{x1 - x0} * 32, 0);
    const u32 din = r.weight_depth;
    for (u32 u = u0; u < u1; ++u)
        for (u32 y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0u);
            for (u32 fr = 0; fr < r.filter_height; ++fr)
                for (u32 fc = 0; fc < r.filter_width; ++fc)
                    for (u32 i = 0; i < din && i / 32 < pl.in_groups; ++i)
                        for (u32 col = 0; col < 32; ++col) {
                            if (!column_present(pl, u, col)) continue;
                            const std::int32_t wv = weight_at(w, pl, fr, fc, i, u * 32 + col);
                            const tap_input at = input_of(pl, u, fr, fc, i / 32);
                            for (u32 x = x0; x < x1; ++x) {
                                const std::uint16_t *cell =
                                    input_cell(c, pl, r.in_row_phase + y + at.dy, r.in_col_phase + x + at.dx, at.group);
                                acc[std::size_t{x - x0} * 32 + col] +=
                                    static_cast<u32>(std::int32_t{cell[2 * (i % 32)]} * wv);
                            }
                        }
            store_row(c, pl, u, y, x0, x1, acc.data());
        }
}

// The fast core's weights: blocked layouts are read in place, one tap's native rows (groups of 4 inputs x 32
// columns) of an input group following each other, group_stride bytes from one input group's rows to the
// next; flat and low-bit weights are first repacked into that order per unit, filter row and column (padding
// inputs and absent columns 0). Other filters than 1x1, whose rows serve many taps' calls, read them widened
// (wide_rows): per unit and tap, the quads of all its input groups in a row, as accumulate16_wide reads them. A
// 1x1 filter's share widens its units' rows into its own scratch where its place has the pixels to repay it
// (fast_one), and otherwise its multiply-add widens them in registers.
//
// Per unit, the words its stores need: 32768 times each column's weight sum (which the signed codes leave out
// of the sums) in add, and for the plain conversions the row piece's words; and its widened rows. They are
// made once per call, by the first share that reaches the unit (state 0 -> 1 -> 2, made), before it computes
// its sums (a 1x1 filter, which reads no widened rows: before its first store). No share waits for another: one that
// finds a unit's rows still being made reads its native rows, and one that finds its words still being made when it
// stores makes its own copy.
struct packed_weights {
    std::vector<std::int8_t> w;
    bool repacked = false;
    bool wide_rows = false;
    std::size_t unit_bytes = 0;
    std::size_t group_stride = 0;
    std::vector<std::int16_t> wide;
    std::vector<row_conversion> words;
    std::vector<std::uint32_t> state;
};

const std::int8_t *tap_weights(const teml_core::call &c, const plan &pl, const packed_weights &pw, u32 u, u32 fr,
                               u32 fc, u32 ig) {
    const teml_host_record &r = *pl.rec;
    if (pw.repacked)
        return pw.w.data() + u * pw.unit_bytes + (std::size_t{fr * r.filter_width + fc} * pl.in_groups + ig) * 1024;
    const auto *w = reinterpret_cast<const std::int8_t *>(c.weights);
    const u64 din = r.weight_depth, dout = r.weight_outputs, tap = stored_tap(r, fr, fc);
    switch (r.weight_layout) {
    case teml_weight_layout::weights:
        return w + ((u * (din / 32) + ig) * pl.taps + tap) * 1024;
    case teml_weight_layout::shuffled:
        return w + ((ig * (dout / 32) + u) * pl.taps + tap) * 1024;
    default:
        return w + ((u64{u} * pl.taps + tap) * (din / 4) + u64{ig} * 8) * 128;
    }
}

// The bytes from an input group's native rows of a tap to the next group's, in every layout tap_weights reads.
std::size_t group_stride_of(const plan &pl, const packed_weights &pw) {
    const teml_host_record &r = *pl.rec;
    if (pw.repacked) return 1024;
    switch (r.weight_layout) {
    case teml_weight_layout::weights:
        return std::size_t{pl.taps} * 1024;
    case teml_weight_layout::shuffled:
        return std::size_t{r.weight_outputs} / 32 * pl.taps * 1024;
    default:
        return 1024;
    }
}

u32 quads_of(const plan &pl, u32 ig) {
    return std::min<u32>(8, pl.quads_total - ig * 8);
}

// The plain conversion words of unit u's channels, for the row piece.
void plain_conversion(const teml_core::call &c, const plan &pl, u32 u, row_conversion &cv) {
    const std::uint32_t *blk = unit_blocks(c, pl, u);
    const bool one_word = pl.conv == form::one_word;
    for (u32 j = 0; j < unit_count(pl, u); ++j) {
        if (one_word) {
            row_channel(cv, j, true, blk[j], 0, static_cast<std::int32_t>(blk[32 + j]));
        } else {
            const std::uint32_t *e = pl.conv == form::two_block ? blk + (j & 1) * 64 + 2 * (j / 2) : blk + 2 * j;
            row_channel(cv, j, false, e[0], e[1], static_cast<std::int32_t>(e[32]));
        }
    }
    narrow_row_conversion(cv, unit_count(pl, u), pl.hhh);
}

// Unit u's widened weights of filter tap (fr, fc).
std::int16_t *wide_tap(const plan &pl, packed_weights &pw, u32 u, u32 fr, u32 fc) {
    return pw.wide.data() +
           (std::size_t{u} * pl.taps + std::size_t{fr} * pl.rec->filter_width + fc) * pl.quads_total * 128;
}

// Unit u's words (see packed_weights) into cv, and with `widen` its widened rows.
void make_words(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u, row_conversion &cv, bool widen) {
    const teml_host_record &r = *pl.rec;
    cv = row_conversion{};
    for (u32 fr = 0; fr < r.filter_height; ++fr)
        for (u32 fc = 0; fc < r.filter_width; ++fc)
            for (u32 ig = 0; ig < pl.in_groups; ++ig) {
                const std::int8_t *rows = tap_weights(c, pl, pw, u, fr, fc, ig);
                if (widen)
                    widen_weights16(wide_tap(pl, pw, u, fr, fc) + std::size_t{ig} * 8 * 128, rows, quads_of(pl, ig),
                                    cv.add);
                else
                    weight_sums16(cv.add, rows, quads_of(pl, ig));
            }
    for (u32 o = 0; o < 32; ++o)
        cv.add[o] <<= 15;
    if (pl.act == act16::plain) plain_conversion(c, pl, u, cv);
}

// Makes unit u's shared words unless another share has claimed them.
void claim_words(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u) {
    std::atomic_ref<std::uint32_t> state(pw.state[u]);
    std::uint32_t none = 0;
    if (state.load(std::memory_order_relaxed) != 0 ||
        !state.compare_exchange_strong(none, 1, std::memory_order_relaxed))
        return;
    make_words(c, pl, pw, u, pw.words[u], pw.wide_rows);
    state.store(2, std::memory_order_release);
}

// Whether unit u's shared words and rows are made.
bool made(packed_weights &pw, u32 u) {
    return std::atomic_ref<std::uint32_t>(pw.state[u]).load(std::memory_order_acquire) == 2;
}

// Unit u's words: the shared ones once made, else made into own.
const row_conversion &words_of(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u,
                               row_conversion &own) {
    if (made(pw, u)) return pw.words[u];
    make_words(c, pl, pw, u, own, false);
    return own;
}

std::atomic<bool> rows_widened{true};

void pack(const teml_core::call &c, const plan &pl, packed_weights &p) {
    const teml_host_record &r = *pl.rec;
    p.repacked = r.weight_layout == teml_weight_layout::flat || pl.bits < 8;
    if (p.repacked) {
        const auto *w = reinterpret_cast<const std::int8_t *>(c.weights);
        p.unit_bytes = std::size_t{pl.taps} * pl.in_groups * 1024;
        p.w.assign(p.unit_bytes * pl.units, 0);
        const u32 din = std::min<u32>(r.weight_depth, pl.in_groups * 32);
        // Unit u's tap t, item u taps + t: the items write apart, so a spread call deals them to its threads.
        struct pack_call {
            const plan *pl;
            packed_weights *p;
            const std::int8_t *w;
            u32 din;
        } pc{&pl, &p, w, din};
        const auto pack_item = [](void *arg, std::uint32_t k) {
            const auto &a = *static_cast<const pack_call *>(arg);
            const plan &pl = *a.pl;
            const u32 u = k / pl.taps, t = k % pl.taps, fw = pl.rec->filter_width;
            std::int8_t *tap = a.p->w.data() + u * a.p->unit_bytes + std::size_t{t} * pl.in_groups * 1024;
            for (u32 col = 0; col < 32; ++col)
                if (column_present(pl, u, col))
                    for (u32 i = 0; i < a.din; ++i)
                        tap[(i / 32) * 1024 + ((i % 32) / 4) * 128 + col * 4 + i % 4] =
                            weight_at(a.w, pl, t / fw, t % fw, i, u * 32 + col);
        };
        const u32 items = pl.units * pl.taps;
        if (c.spread != nullptr && c.spread->threads > 1 && items > 1)
            c.spread->run(c.spread->ctx, items, pack_item, &pc);
        else
            for (u32 k = 0; k < items; ++k)
                pack_item(&pc, k);
    }
    p.group_stride = group_stride_of(pl, p);
    p.wide_rows =
        rows_widened.load(std::memory_order_relaxed) && (pl.stride != 1 || r.filter_height != 1 || r.filter_width != 1);
    if (p.wide_rows) p.wide.resize(std::size_t{pl.units} * pl.taps * pl.quads_total * 128);
    p.words.resize(pl.units);
    p.state.assign(pl.units, 0);
}

// The fast core's store of unit u's sums of n output cells: plain conversions through the dispatched row
// piece with the unit's words, the fused ones as the scalar core converts them (output row y, columns
// [x0, x0 + n)). The sums leave out 32768 times each column's weight sum (words.add), which the store puts
// back.
void store_fast(const teml_core::call &c, const plan &pl, const row_conversion &words, u32 u, u32 *sums,
                std::uint16_t *const *cells, u32 n, u32 y, u32 x0) {
    if (pl.act != act16::plain) {
        for (u32 x = 0; x < n; ++x)
            for (u32 col = 0; col < 32; ++col)
                sums[x * 32 + col] += words.add[col];
        return store_row(c, pl, u, y, x0, x0 + n, sums);
    }
    convert_row16(cells, sums, n, unit_count(pl, u), pl.hhh, &words);
}

// input_cell of columns [X0, X0 + count) of row Y, the table walked once per block of 4 columns.
void row_cells(const teml_core::call &c, const plan &pl, u32 Y, u32 X0, u32 count, u32 g, const std::uint16_t **cells) {
    const u32 end = Y < pl.in_rows ? std::min(X0 + count, std::max(X0, pl.in_cols)) : X0;
    void *const *row = c.in->in_blocks + std::size_t{Y / 8} * c.in->in_row_blocks + g;
    const std::size_t depth_blocks = c.in->in_depth_blocks;
    u32 X = X0;
    for (; X < end; ++X)
        cells[X - X0] = static_cast<const std::uint16_t *>(row[std::size_t{X / 4} * depth_blocks]) + cell_offset(Y, X);
    for (; X < X0 + count; ++X)
        cells[X - X0] = zero_cell;
}

struct fast_scratch {
    std::vector<u32> acc;
    std::vector<u32> pairs;
    std::vector<std::uint16_t *> cells;
    std::vector<const std::uint16_t *> in_cells;
    std::vector<const row_conversion *> words;
    std::vector<row_conversion> own;
    std::vector<std::int16_t> wide; // a 1x1 share's own widened rows, unit after unit
};

// The units' words for their stores, in s.words (made into s.own where the shared ones are not ready).
void gather_words(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u0, u32 u1, fast_scratch &s) {
    s.own.resize(u1 - u0);
    s.words.resize(u1 - u0);
    for (u32 u = u0; u < u1; ++u)
        s.words[u - u0] = &words_of(c, pl, pw, u, s.own[u - u0]);
}

// Unit u's words when its first sums are to be stored (k its place among the share's units, s.words[k] null
// until then): by then the share that claimed them has mostly made them, so fewer shares that start together
// make copies of their own.
const row_conversion &store_words(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u, u32 k,
                                  fast_scratch &s) {
    if (s.words[k] == nullptr) {
        claim_words(c, pl, pw, u);
        s.words[k] = &words_of(c, pl, pw, u, s.own[k]);
    }
    return *s.words[k];
}

// The first pair group unit u reads among the gcount groups a pixel's pairs hold from group g0: its own
// (channelwise), or the first.
u32 first_pairs(const plan &pl, u32 u, u32 g0) {
    return pl.channelwise ? input_group(pl, u, 0) - g0 : 0;
}

// The pixels of a 1x1 place from which its units' rows are widened first.
constexpr u32 kWidenPixels = 64;
// The same for a share of a run of pixels, which widens every unit of the call: widening a unit costs about what
// widening its rows in registers costs 15 pixels (0.27 us against 0.018 us a pixel here).
constexpr u32 kRunWidenPixels = 16;

// With set, only the pixels [first, end) of the place in row order (a share of pixel runs), claim_from the
// place among the units from which its share makes the units' words.
struct pixel_run {
    bool set = false;
    u32 first = 0, end = 0, claim_from = 0;
};

// A 1x1 filter at stride 1 over output rows [y0, y1) and columns [x0, x1) of units [u0, u1): the block's
// pixels in runs, every input group of a run paired once for all the units, each unit's sums over all its
// input groups in one multiply-add call and converted as soon as they are complete.
void fast_one(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u0, u32 u1, u32 y0, u32 y1, u32 x0,
              u32 x1, fast_scratch &s, const pixel_run &only = {}) {
    const teml_host_record &r = *pl.rec;
    const u32 g0 = pl.channelwise ? unit_group(pl, u0) : 0;
    const u32 gcount = pl.channelwise ? unit_group(pl, u1 - 1) - g0 + 1 : pl.in_groups;
    const u32 stride = gcount * 16, quads = pl.channelwise ? quads_of(pl, 0) : pl.quads_total;
    const u32 cols = x1 - x0, from = only.set ? only.first : 0, n = only.set ? only.end : (y1 - y0) * cols;
    // A run's pairs and one unit's weights stay in the first-level cache.
    const u32 run = static_cast<u32>(std::clamp<std::size_t>(16384 / (std::size_t{gcount} * 64), 8, 64));
    s.acc.resize(std::size_t{run} * 32);
    s.pairs.resize(std::size_t{run} * stride);
    s.in_cells.resize(run);
    s.cells.resize(run);
    u32 *acc = s.acc.data(), *pairs = s.pairs.data();
    const std::uint16_t **in_cells = s.in_cells.data();
    std::uint16_t **cells = s.cells.data();
    s.own.resize(u1 - u0);
    s.words.assign(u1 - u0, nullptr);
    // A share of a run of pixels first makes the words of the units from its own place among them on, so that
    // the shares, which all start together at unit u0, do not each make copies of their own.
    if (only.set)
        for (u32 i = 0; i < u1 - u0; ++i)
            claim_words(c, pl, pw, u0 + (only.claim_from + i) % (u1 - u0));
    // Where a unit's rows serve enough pixels, they are widened once into the share's own scratch, written and
    // read on one core, which spares every multiply-add the widening in registers (a place of one block is too
    // few pixels to repay it; rows widened by another share would be read from that core's cache).
    const bool wide =
        rows_widened.load(std::memory_order_relaxed) && n - from >= (only.set ? kRunWidenPixels : kWidenPixels);
    const std::size_t unit_wide = std::size_t{quads} * 128;
    if (wide) {
        s.wide.resize(unit_wide * (u1 - u0));
        std::uint32_t sums[32] = {}; // the words hold the column sums
        for (u32 u = u0; u < u1; ++u)
            for (u32 g = 0; g < (pl.channelwise ? 1 : pl.in_groups); ++g)
                widen_weights16(s.wide.data() + (u - u0) * unit_wide + std::size_t{g} * 8 * 128,
                                tap_weights(c, pl, pw, u, 0, 0, g), quads_of(pl, g), sums);
    }
    for (u32 p0 = from; p0 < n;) {
        const u32 m = std::min(run, n - p0);
        // The run's cells row piece by row piece, then one pairing call for all of them.
        for (u32 g = 0; g < gcount; ++g) {
            for (u32 p = p0; p < p0 + m;) {
                const u32 y = y0 + p / cols, x = p % cols, piece = std::min(cols - x, p0 + m - p);
                row_cells(c, pl, r.in_row_phase + y, r.in_col_phase + x0 + x, piece, g0 + g, in_cells + (p - p0));
                p += piece;
            }
            pair_cells16(pairs + g * 16, stride, in_cells, m);
        }
        for (u32 u = u0; u < u1; ++u) {
            const u32 first = unit_first(pl, u), og = unit_group(pl, u);
            // The unit's output lines, last written on whichever core computed them before, are asked for
            // while its sums are made.
            for (u32 p = 0; p < m; ++p) {
                cells[p] = output_cell(c, pl, og, y0 + (p0 + p) / cols, x0 + (p0 + p) % cols) + 2 * (first % 32);
                vstore::prefetch_for_store(cells[p]);
                vstore::prefetch_for_store(cells[p] + 32);
            }
            if (wide)
                accumulate16_wide(acc, m, pairs + first_pairs(pl, u, g0) * 16, stride,
                                  s.wide.data() + (u - u0) * unit_wide, quads, true);
            else
                accumulate16(acc, m, pairs + first_pairs(pl, u, g0) * 16, stride, tap_weights(c, pl, pw, u, 0, 0, 0),
                             pw.group_stride, quads, true);
            const row_conversion &words = store_words(c, pl, pw, u, u - u0, s);
            // Runs may cross output rows; only the fused stores, which go row by row, need them apart.
            if (pl.act == act16::plain) {
                store_fast(c, pl, words, u, acc, cells, m, 0, 0);
                continue;
            }
            for (u32 p = 0; p < m;) {
                const u32 y = y0 + (p0 + p) / cols, x = (p0 + p) % cols, piece = std::min(cols - x, m - p);
                store_fast(c, pl, words, u, acc + std::size_t{p} * 32, cells + p, piece, y, x0 + x);
                p += piece;
            }
        }
        p0 += m;
    }
}

fast_scratch &scratch() {
    thread_local fast_scratch s;
    return s;
}

// Output rows [y0, y1) and columns [x0, x1) of units [u0, u1): each input row is paired once for all the
// units' sums, a pixel's groups in a row so that one multiply-add call takes every input group of a tap.
void fast_block(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u0, u32 u1, u32 y0, u32 y1, u32 x0,
                u32 x1) {
    const teml_host_record &r = *pl.rec;
    fast_scratch &s = scratch();
    const bool s2 = pl.stride == 2;
    if (!s2 && r.filter_height == 1 && r.filter_width == 1) return fast_one(c, pl, pw, u0, u1, y0, y1, x0, x1, s);
    // The units' words and widened rows are made before their sums, so that other shares of the call find them
    // ready.
    for (u32 u = u0; u < u1; ++u)
        claim_words(c, pl, pw, u);
    gather_words(c, pl, pw, u0, u1, s);
    // At stride 2 a filter row reads a row of the space-to-depth image through one or two column phases.
    const u32 cols = s2 ? (r.filter_width + 1) / 2 : r.filter_width, phases = s2 && r.filter_width > 1 ? 2 : 1;
    const u32 ow = x1 - x0, span = ow + (cols - 1) * pl.dil_w, n = u1 - u0;
    // The input groups the units read: all of them (at stride 2 each one's column phases of the filter row's
    // row phase, phase by phase), or (channelwise) the units' own.
    const u32 g0 = pl.channelwise ? unit_group(pl, u0) : 0;
    const u32 gcount = pl.channelwise ? unit_group(pl, u1 - 1) - g0 + 1 : pl.in_groups * phases;
    const u32 stride = gcount * 16; // pair words per pixel
    const u32 quads = pl.channelwise ? quads_of(pl, 0) : pl.quads_total;
    const std::size_t group_stride = pw.group_stride;
    const std::size_t row_sums = std::size_t{ow} * 32;
    s.acc.resize(row_sums * n);
    s.pairs.resize(std::size_t{span} * stride);
    s.in_cells.resize(span);
    s.cells.resize(ow);
    for (u32 y = y0; y < y1; ++y) {
        // Each unit's first tap starts its row's sums.
        for (u32 fr = 0; fr < r.filter_height; ++fr) {
            const u32 Y = r.in_row_phase + y + (s2 ? fr / 2 : fr * pl.dil_h);
            for (u32 g = 0; g < gcount; ++g) {
                const u32 group = s2 ? (g % pl.in_groups) * 4 + (fr & 1) * 2 + g / pl.in_groups : g0 + g;
                row_cells(c, pl, Y, r.in_col_phase + x0, span, group, s.in_cells.data());
                pair_cells16(&s.pairs[std::size_t{g} * 16], stride, s.in_cells.data(), span);
            }
            for (u32 k = 0; k < n; ++k) {
                const u32 u = u0 + k, g = first_pairs(pl, u, g0);
                const bool wide = pw.wide_rows && made(pw, u);
                for (u32 fc = 0; fc < r.filter_width; ++fc) {
                    // At stride 2 the tap reads its column's phase.
                    const u32 dx = s2 ? fc / 2 : fc * pl.dil_w, first = s2 ? (fc & 1) * pl.in_groups : g;
                    u32 *acc = &s.acc[k * row_sums];
                    const u32 *pairs = &s.pairs[std::size_t{dx} * stride + first * 16];
                    const bool fresh = fr == 0 && fc == 0;
                    if (wide)
                        accumulate16_wide(acc, ow, pairs, stride, wide_tap(pl, pw, u, fr, fc), quads, fresh);
                    else
                        accumulate16(acc, ow, pairs, stride, tap_weights(c, pl, pw, u, fr, fc, 0), group_stride, quads,
                                     fresh);
                }
            }
        }
        for (u32 k = 0; k < n; ++k) {
            const u32 u = u0 + k, first = unit_first(pl, u), og = unit_group(pl, u);
            for (u32 x = 0; x < ow; ++x)
                s.cells[x] = output_cell(c, pl, og, y, x0 + x) + 2 * (first % 32);
            store_fast(c, pl, *s.words[k], u, &s.acc[k * row_sums], s.cells.data(), ow, y, x0);
        }
    }
}

// Units are taken together as far as their row sums stay within a cache-sized scratch.
constexpr std::size_t kFastSumsWords = 16384;

void compute_fast(const teml_core::call &c, const plan &pl, packed_weights &pw, u32 u0, u32 u1, u32 y0, u32 y1, u32 x0,
                  u32 x1) {
    const std::size_t row_sums = std::size_t{x1 - x0} * 32;
    const u32 step = static_cast<u32>(std::clamp<std::size_t>(kFastSumsWords / row_sums, 1, u1 - u0));
    for (u32 u = u0; u < u1; u += step)
        fast_block(c, pl, pw, u, std::min(u1, u + step), y0, y1, x0, x1);
}

// The image's work as (block row, unit) pairs in that order, whole block rows, or (column_units) as (block row,
// block column, unit).
teml_core::block_walk walk_of(const plan &pl) {
    const teml_host_record &r = *pl.rec;
    return {r.out_height, r.out_width, r.out_row_phase, r.out_col_phase, 4, pl.units, pl.column_units};
}

// A 1x1 call at stride 1 that would deal single output blocks (teml_core::deal_block_columns) over no more
// than kRunUnits units deals runs of output column pairs instead, one share per thread, every unit in each
// share (pixel_runs). Blocks of a few units left each share a piece of a place: a place too small to widen its
// units' rows (accumulate16 then widens them in registers, 17 % dearer), its input paired again by every
// share that reaches it (14 x 14 x 256 over 5 threads: 15 shares over 64 units of one block and group, 13 %
// dearer than the whole call in turn). A run of pixels pairs its input once and widens every unit once, for
// at most 8 units' rows (128 KiB) in the share's own scratch.
constexpr u32 kRunUnits = 8;
constexpr u64 kRunSharesPerThread = 1;

struct spread_call {
    const teml_core::call *c;
    const plan *pl;
    packed_weights *pw; // null: the scalar core
    u64 shares;
    std::atomic<bool> failed{false};
};

// The column pairs of an output row (the two columns whose codes one cell holds; the first and last partial
// where the row starts or ends on an odd column).
u32 pairs_per_row(const teml_host_record &r) {
    return (r.out_col_phase + r.out_width - 1) / 2 - r.out_col_phase / 2 + 1;
}

// Share `share` of `shares` of a call dealt in pixel runs: the output's column pairs in row order, as even a
// count per share as whole pairs go, as the row-order pixels [first, end).
pixel_run run_of(const plan &pl, u64 share, u64 shares) {
    const teml_host_record &r = *pl.rec;
    const u32 phase = r.out_col_phase, w = r.out_width, per_row = pairs_per_row(r);
    const u64 pairs = u64{per_row} * r.out_height;
    const auto pixel = [&](u64 i) -> u32 {
        if (i >= pairs) return r.out_height * w;
        const u32 y = static_cast<u32>(i / per_row), j = static_cast<u32>(i % per_row);
        return y * w + std::max<u32>(2 * (phase / 2 + j), phase) - phase;
    };
    pixel_run run;
    run.set = true;
    run.first = pixel(pairs * share / shares);
    run.end = pixel(pairs * (share + 1) / shares);
    run.claim_from = static_cast<u32>(u64{pl.units} * share / shares);
    return run;
}

void compute_part(const spread_call &s, u64 share) {
    if (s.pw != nullptr && s.pl->pixel_runs) {
        const pixel_run run = run_of(*s.pl, share, s.shares);
        const teml_host_record &r = *s.pl->rec;
        if (run.first < run.end)
            fast_one(*s.c, *s.pl, *s.pw, 0, s.pl->units, 0, r.out_height, 0, r.out_width, scratch(), run);
        return;
    }
    if (s.pw == nullptr)
        walk_of(*s.pl).share(share, s.shares, [&](u32 u0, u32 u1, u32 y0, u32 y1, u32 x0, u32 x1) {
            compute_scalar(*s.c, *s.pl, u0, u1, y0, y1, x0, x1);
        });
    else
        walk_of(*s.pl).share(share, s.shares, [&](u32 u0, u32 u1, u32 y0, u32 y1, u32 x0, u32 x1) {
            compute_fast(*s.c, *s.pl, *s.pw, u0, u1, y0, y1, x0, x1);
        });
}

void compute_spread_share(void *arg, std::uint32_t share) {
    auto &s = *static_cast<spread_call *>(arg);
    try {
        compute_part(s, share);
    } catch (...) {
        s.failed.store(true, std::memory_order_relaxed);
    }
}

} // namespace

void row_channel(row_conversion &cv, std::uint32_t j, bool one_word, std::uint32_t a, std::uint32_t b,
                 std::int32_t bias) {
    cv.shift = one_word ? 26 : 37;
    cv.bias[j] = bias;
    cv.m[j] = one_word ? 1024 | (a & 0x3FFu) : static_cast<std::uint32_t>(pair_mantissa(a, b));
    cv.k[j] = (a >> 10) & 31u;
    cv.round[j] = (a & (1u << 22)) != 0 ? std::uint64_t{1} << (cv.shift - 1) : 0;
}

namespace {

// floor(a / b) and ceil(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    return -floor_div(-a, b);
}

// The narrow words of one channel, or false where the channel does not fit them.
//
// Why they give the plain conversion's code. With S the shift, R the rounding term and t = s + bias:
// 1. s = acc >> 8 lies in [smin, smax] (acc a 32-bit sum, or for an hhh unit H + (L >> 8) with H, L 32-bit),
//    so |t| <= tmax. Where tmax m 2^k + R < 2^63 the 64-bit form never wraps: code(t) =
//    clamp(floor((t m 2^k + R) / 2^S), 0, 65535), non-decreasing in t.
// 2. With m = m' 2^z (m' odd) and p = k + z: for e = S - p >= 0, floor((t m 2^p + R) / 2^S) =
//    floor((t m' + (R >> p)) / 2^e), since t m' is an integer and the dropped fraction of R / 2^p is below 1;
//    for e < 0 it is t m' 2^-e (R < 2^S), so m' takes that factor and e = 0. Write f(t) for that floor.
// 3. t_lo = ceil((2^e - R') / m') - 1 is the largest t with f(t) <= 0, t_hi = ceil((65535 2^e - R') / m') the
//    smallest with f(t) >= 65535; so clamping t to [t_lo, t_hi] keeps every code, and so does clamping s to
//    [lo, hi], those bounds moved into [smin, smax] (s never leaves it).
// 4. u = s - lo in [0, hi - lo] and X = u m' + C with C = (lo + bias) m' + R' is the floor's numerator. With
//    C = ch 2^a + cl (0 <= cl < 2^a) and a <= e: floor(X / 2^a) = (u >> a) m' + ch + (((u & (2^a - 1)) m' + cl)
//    >> a) exactly, and floor(X / 2^e) = floor(X / 2^a) >> (e - a).
// 5. The words are kept only where, over u in [0, hi - lo], both products stay below 2^32 and floor(X / 2^a)
//    inside the signed 32-bit range, checked here in 64-bit arithmetic: then the unsigned 32-bit lanes (whose
//    sums wrap) give each value exactly. A shift of 31 or more gives -1 or 0, as floor does for |q| < 2^31.
bool narrow_channel(row_conversion &cv, std::uint32_t j, bool pairs) {
    using i64 = std::int64_t;
    const i64 smin = pairs ? -(i64{1} << 23) - (i64{1} << 15) : -(i64{1} << 23);
    const i64 smax = pairs ? (i64{1} << 23) + (i64{1} << 15) - 1 : (i64{1} << 23) - 1;
    const i64 bias = cv.bias[j], m = cv.m[j], S = cv.shift, R = static_cast<i64>(cv.round[j]);
    const int k = static_cast<int>(cv.k[j]);
    if (m == 0) { // every code is floor(R / 2^S) = 0
        cv.lo[j] = cv.hi[j] = 0;
        cv.mul[j] = cv.ch[j] = cv.cl[j] = cv.split[j] = cv.mask[j] = cv.down[j] = 0;
        return true;
    }
    const i64 tmax = std::max(std::abs(smin + bias), std::abs(smax + bias));
    if (static_cast<unsigned __int128>(tmax) * static_cast<std::uint64_t>(m) << k >=
        (static_cast<unsigned __int128>(1) << 63) - static_cast<std::uint64_t>(R))
        return false;
    const int z = __builtin_ctzll(static_cast<std::uint64_t>(m));
    i64 mp = m >> z, e = S - k - z, rp = 0;
    if (e >= 0) {
        rp = R >> (k + z);
    } else {
        if (mp > (i64{1} << 31) >> -e) return false;
        mp <<= -e;
        e = 0;
    }
    if (mp >= (i64{1} << 31)) return false;
    const i64 t_lo = ceil_div((i64{1} << e) - rp, mp) - 1, t_hi = ceil_div(65535 * (i64{1} << e) - rp, mp);
    const i64 lo = std::clamp(t_lo - bias, smin, smax), hi = std::clamp(t_hi - bias, smin, smax);
    int a = static_cast<int>(std::min<i64>(e, 31));
    while (a > 0 && ((i64{1} << a) - 1) * (mp + 1) >= (i64{1} << 32))
        --a;
    const i64 C = (lo + bias) * mp + rp;
    const i64 ch = C >> a, cl = C - (ch << a);
    const i64 a_max = ((hi - lo) >> a) * mp, b_max = ((i64{1} << a) - 1) * mp + cl;
    const i64 q_max = a_max + ch + (b_max >> a);
    if (a_max >= (i64{1} << 32) || b_max >= (i64{1} << 32) || ch < INT32_MIN || q_max > INT32_MAX) return false;
    cv.lo[j] = static_cast<std::int32_t>(lo);
    cv.hi[j] = static_cast<std::int32_t>(hi);
    cv.mul[j] = static_cast<std::uint32_t>(mp);
    cv.ch[j] = static_cast<std::uint32_t>(static_cast<std::int32_t>(ch));
    cv.cl[j] = static_cast<std::uint32_t>(cl);
    cv.split[j] = static_cast<std::uint32_t>(a);
    cv.mask[j] = static_cast<std::uint32_t>((i64{1} << a) - 1);
    cv.down[j] = static_cast<std::uint32_t>(std::min<i64>(e - a, 31));
    return true;
}

} // namespace

void narrow_row_conversion(row_conversion &cv, std::uint32_t count, bool pairs) {
    cv.narrow = true;
    for (std::uint32_t j = 0; j < 32; ++j) {
        if (j >= count) {
            cv.lo[j] = cv.hi[j] = 0;
            cv.mul[j] = cv.ch[j] = cv.cl[j] = cv.split[j] = cv.mask[j] = cv.down[j] = 0;
        } else if (!narrow_channel(cv, j, pairs)) {
            cv.narrow = false;
        }
    }
}

void widen_rows(bool on) {
    rows_widened.store(on, std::memory_order_relaxed);
}

int run(const teml_core::call &c) {
    if (c.params == nullptr || c.params->host.tag != teml_host_tag)
        return teml_core::refuse(c.name, c.params, "no host record");
    // Group mode: the compacted weights read as the dense block-diagonal weights they stand for.
    if (teml_core::group_mode(c.params->host)) {
        thread_local teml_core::grouped_call grouped;
        if (const char *why = teml_core::expand_group_call(c, grouped)) return teml_core::refuse(c.name, c.params, why);
        return teml16::run(grouped.c);
    }
    if (c.out == nullptr || c.in == nullptr) return teml_core::refuse(c.name, c.params, "no descriptors");
    plan pl{};
    pl.rec = &c.params->host;
    pl.hhh = c.body == teml_body::hhh;
    pl.sh = shape_of(c.name);
    pl.bits = pl.hhh ? 16 : weight_bits_of(c.name);
    pl.stride = std::string_view(c.name).find("_stride2") != std::string_view::npos ? 2 : 1;
    const std::uint32_t w12 = c.params->w[teml_flags];
    // The stride-2 kernels read no flag word: no handover, and hhh takes its first half from bit 6 of the
    // output start word.
    pl.name = pl.stride == 2 ? c.name : handover(c.name, pl.sh, w12);
    // The dilated kernels read flag bit 31 alone: an hhh call starts on the lower half.
    const std::uint32_t half_word = pl.stride == 2 ? c.params->w[teml_out_start] : pl.sh == shape::dilate ? 0 : w12;
    pl.first_half = pl.hhh && (half_word & teml_flag_half) != 0 ? 1 : 0;
    const u32 depth = pl.rec->out_depth;
    pl.units = pl.hhh ? (depth + 15) / 16 - (depth > 0 ? pl.first_half : 0) : (depth + 31) / 32;
    const char *why = teml_core::check_block_geometry(c, 4, pl.in_cols, pl.in_rows);
    if (why == nullptr && pl.sh == shape::dilate) why = teml_core::decode_taps(c, 4, pl.dil_h, pl.dil_w);
    // Output depth 0, or a call starting on the upper half of a 16-channel output: nothing to write.
    if (why == nullptr && (pl.rec->out_width == 0 || pl.rec->out_height == 0 || pl.units == 0)) return 0;
    if (why == nullptr) why = check_weights(c, pl);
    if (why == nullptr) why = check_conversion(c, pl);
    if (why == nullptr) why = check_tables(c, pl);
    if (why != nullptr) return teml_core::refuse(pl.name, c.params, why);

    const bool scalar = teml_core::current_core() == teml_core::core_form::scalar;
    thread_local packed_weights pw;
    if (!scalar) pack(c, pl, pw);
    spread_call sc{&c, &pl, scalar ? nullptr : &pw, 1};
    // Single output blocks where the block rows and units are too few for the threads (as the 8-bit core deals).
    const u64 threads = c.spread != nullptr ? c.spread->threads : c.shares;
    const bool one = pl.rec->filter_height == 1 && pl.rec->filter_width == 1 && pl.stride == 1;
    pl.column_units = teml_core::deal_block_columns(threads, walk_of(pl).units(), one);
    pl.pixel_runs = !scalar && one && pl.column_units && pl.units <= kRunUnits;
    const u64 blocks = pl.pixel_runs ? u64{pairs_per_row(*pl.rec)} * pl.rec->out_height : walk_of(pl).units();
    if (c.spread != nullptr && c.spread->threads > 1 && blocks > 1) {
        sc.shares = std::min<u64>(blocks, u64{c.spread->threads} *
                                              (pl.pixel_runs ? kRunSharesPerThread : teml_core::kSharesPerThread));
        c.spread->run(c.spread->ctx, static_cast<u32>(sc.shares), &compute_spread_share, &sc);
        return sc.failed.load(std::memory_order_relaxed) ? -1 : 0;
    }
    sc.shares = c.shares;
    compute_part(sc, c.share);
    return 0;
}

} // namespace kxn::teml16
