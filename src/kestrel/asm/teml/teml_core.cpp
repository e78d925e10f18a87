// The host core of the integer convolution entries: a valid convolution of 8-bit activations with 8-bit
// weights read through their layout, converted per channel with the group's bias-and-scale block.
//
// Every length the core uses comes from the host record and the descriptors; all of it is checked before
// the first byte is written, so a refusal leaves the output as it was.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/crouton_desc.h"
#include "common/store_prefetch.h"
#include "dispatch/dispatch.h"
#include "kxn/log.h"
#include "teml/teml_core.h"
#include "teml/teml_group.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "teml/teml_core.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// The one loop of the core built per target (teml_core_kernels.inc); the rest is built once.
HWY_BEFORE_NAMESPACE();
namespace kxn::teml_fast::HWY_NAMESPACE {

// The signed 8-bit row of a packed vector's nibbles (the high ones with high set), counting 16 w or w.
void expand_nibbles(std::int8_t *dst, const std::uint8_t *src, bool high, bool sixteen) {
    if (sixteen) {
        for (std::uint32_t j = 0; j < 128; ++j)
            dst[j] = static_cast<std::int8_t>((high ? src[j] : src[j] << 4) & 0xF0);
    } else {
        for (std::uint32_t j = 0; j < 128; ++j)
            dst[j] = static_cast<std::int8_t>(static_cast<std::int8_t>((high ? src[j] : src[j] << 4) & 0xF0) >> 4);
    }
}

} // namespace kxn::teml_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn::teml_core {
namespace {

constexpr const char *kFile = "teml_core";

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// How a call converts its sums: told by each channel's pass-0 word together with the pass count.
enum class activation : std::uint8_t { plain, relu, prelu, hardswish };

// What the checks settle for the loops.
struct plan {
    const teml_host_record *rec;
    u32 in_cols, in_rows;     // input padded extent in cells
    u32 out_groups;           // 32-channel output groups with valid channels
    u32 in_groups;            // input groups a channel sum visits (one when channelwise)
    u32 taps;                 // fh * fw
    u32 stride = 1;           // 2: the input is the 2x2 space-to-depth image of the convolved one
    u32 dil_h = 1, dil_w = 1; // the dilated entries' tap grid
    bool channelwise;
    u32 passes = 1; // bias-and-scale blocks per output group
    activation act = activation::plain;
    bool column_units = false; // a spread call's units are runs of block columns (see block_walk)
    u32 col_spans = 0;         // with column_units: runs per block row (0: single blocks)
    bool block_runs = false;   // with column_units: runs of blocks cut where the shares part (see block_walk)
    // Names this spread call among all others (0: a call of its own): a thread that computes consecutive
    // shares of one place reuses the input it gathered for the first.
    u64 spread_id = 0;
};

const char *check_geometry(const call &c, plan &pl) {
    pl.out_groups = (u32{pl.rec->out_depth} + 31) / 32;
    return check_block_geometry(c, 8, pl.in_cols, pl.in_rows);
}

const char *check_weights(const call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    if (r.flags > 0xFFFFFFu) return "sparse weights";
    if (r.weight_letter != 'b') return "weights other than 8-bit";
    if ((r.format & 13) != 0) return "activations other than 8-bit";
    const bool s2 =
        c.body == teml_body::stride2 || c.body == teml_body::stride2_row || c.body == teml_body::stride2_col;
    if (r.stride != (s2 ? 2 : 1)) return s2 ? "a stride other than 2" : "a stride other than 1";
    pl.stride = r.stride;
    if (r.filter_height == 0 || r.filter_width == 0) return "an empty filter";
    if (c.body == teml_body::stride2_row && r.filter_height != 1) return "a filter of more than one row";
    if (c.body == teml_body::stride2_col && r.filter_width != 1) return "a filter of more than one column";
    if (s2 && r.fold_width != 0) return "a folded filter at stride 2";
    if (r.fold_width != 0 && r.fold_width != 4) return "a fold width other than 0 or 4";
    const bool one = r.filter_height == 1 && r.filter_width == 1;
    if ((c.body == teml_body::one || c.body == teml_body::depthwise) && !one) return "a filter other than 1x1";
    pl.channelwise = r.channelwise != 0;
    if (((c.params->w[teml_flags] >> 31) != 0) != pl.channelwise)
        return "the flag word and the host record disagree on channelwise";
    if (c.body == teml_body::depthwise && !pl.channelwise) return "the depthwise form without channelwise weights";
    const u32 din = r.weight_depth, dout = r.weight_outputs;
    switch (r.weight_layout) {
    case teml_weight_layout::weights:
    case teml_weight_layout::shuffled:
        if (din % 32 != 0 || din == 0) return "a blocked weight depth that is not a multiple of 32";
        break;
    case teml_weight_layout::packed:
        if (din % 4 != 0 || din == 0) return "a packed weight depth that is not a multiple of 4";
        break;
    default:
        return "a weight layout the 8-bit activations do not read";
    }
    if (dout % 32 != 0 || dout < r.out_depth) return "weights for fewer output channels than the output";
    const u32 in_groups_stored = (din + 31) / 32;
    const bool group = r.group_size > 2 || (r.group_size == 2 && (r.format & 4));
    if (s2 && (pl.channelwise || group)) return "channelwise or group-mode weights at stride 2";
    if (pl.channelwise) {
        if (din > 32) return "channelwise weights deeper than one block";
        if (pl.out_groups > input_groups(*c.in, r)) return "channelwise output groups without their input group";
        pl.in_groups = 1;
    } else {
        if (group && input_groups(*c.in, r) > 1) return "group mode over several input blocks";
        // At stride 2 each weight input group meets four phase groups of the input.
        if (u64{in_groups_stored} * pl.stride * pl.stride > input_groups(*c.in, r))
            return "weights deeper than the input";
        pl.in_groups = in_groups_stored;
    }
    pl.taps = u32{r.filter_height} * r.filter_width;
    const u64 need = u64{pl.taps} * din * dout;
    if (need > r.weight_bytes) return "a weight stream longer than its tensor";
    if (c.weights == 0) return "no weights";
    return nullptr;
}

const char *check_conversion(const call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    if (r.bias_depth != 64) return "bias blocks other than 64 words";
    std::int32_t words[3] = {0, 0, 0};
    if (c.gen == generation::v73) {
        if (c.controls == nullptr || r.controls_bytes < 4) return "no controls";
        const std::int32_t P = c.controls[0];
        if (P < 1) return "a pass count below 1";
        if (P > 2) return "more than two conversion passes";
        if (r.controls_bytes < 4u * (u32(P) + 1)) return "controls shorter than their passes";
        pl.passes = static_cast<u32>(P);
        for (u32 k = 0; k < pl.passes; ++k)
            words[k] = c.controls[1 + k];
    }
    if (u64{pl.out_groups} * 256 * pl.passes > r.bias_bytes) return "a bias stream longer than its tensor";
    if (c.bias == 0) return "no bias";
    // What a channel asks for, told by bits 17 and 18 of its pass-0 word (bit 0 and 1 of bits), or why none.
    const auto conversion_of = [&](u32 bits, activation &a) -> const char * {
        const bool b17 = bits & 1, b18 = bits & 2;
        if (pl.passes == 1 && !b17 && words[0] == 0)
            a = b18 ? activation::relu : activation::plain;
        else if (pl.passes == 2 && b17)
            a = activation::prelu;
        else if (pl.passes == 2 && !b17 && !b18 && words[0] == 1 && words[1] == 8)
            a = activation::hardswish;
        else
            return "a parameter word and controls that ask for no known conversion";
        if (c.gen != generation::v73 && a != activation::plain) return "a fused activation without controls";
        return nullptr;
    };
    const auto scale_words = [&](u32 g, std::uint32_t(&scale)[32]) {
        std::memcpy(scale, reinterpret_cast<const std::uint8_t *>(c.bias) + std::size_t{g} * 256 * pl.passes,
                    sizeof scale);
        return std::min<u32>(32, r.out_depth - g * 32);
    };
    // The pairs of bits the channels show are gathered first: a call whose pairs all ask for one conversion
    // takes it without a test per channel (the checks of 2048 channels took 3.0 us, 1.5 this way). Any other
    // is told channel by channel, which names the first channel at fault.
    u32 seen = 0;
    for (u32 g = 0; g < pl.out_groups; ++g) {
        std::uint32_t scale[32];
        const u32 channels = scale_words(g, scale);
        for (u32 o = 0; o < channels; ++o)
            seen |= 1u << ((scale[o] >> 17) & 3);
    }
    bool one = true, any = false;
    activation common = activation::plain;
    for (u32 bits = 0; bits < 4 && one; ++bits) {
        activation a = activation::plain;
        if ((seen >> bits & 1) == 0) continue;
        one = conversion_of(bits, a) == nullptr && (!any || a == common);
        common = a;
        any = true;
    }
    if (one) {
        pl.act = common;
        return nullptr;
    }
    bool first = true;
    for (u32 g = 0; g < pl.out_groups; ++g) {
        std::uint32_t scale[32];
        const u32 channels = scale_words(g, scale);
        for (u32 o = 0; o < channels; ++o) {
            activation a = activation::plain;
            if (const char *why = conversion_of((scale[o] >> 17) & 3, a)) return why;
            if (!first && a != pl.act) return "channels that ask for different conversions";
            pl.act = a;
            first = false;
        }
    }
    return nullptr;
}

// Every table entry the call reaches must be a block.
const char *check_tables(const call &c, const plan &pl) {
    const u64 in_entries = input_entries(*c.in, *pl.rec);
    for (u64 k = 0; k < in_entries; ++k)
        if (c.in->in_blocks[k] == nullptr) return "a missing input block";
    const u32 oy0 = pl.rec->out_row_phase, ox0 = pl.rec->out_col_phase;
    for (u32 by = oy0 / 8; by <= (oy0 + pl.rec->out_height - 1) / 8; ++by)
        for (u32 bx = ox0 / 8; bx <= (ox0 + pl.rec->out_width - 1) / 8; ++bx)
            for (u32 g = 0; g < pl.out_groups; ++g)
                if (c.out->out_blocks[u64{by} * c.out->out_row_blocks + u64{bx} * c.out->out_depth_blocks + g] ==
                    nullptr)
                    return "a missing output block";
    return nullptr;
}

// Index of tap (row r, column c) in a channel-group region: stored columns are mirrored, and a folded filter
// keeps chunks of 4 columns (from the right) as rows after the previous chunk's.
u32 tap_index(const teml_host_record &rec, u32 r, u32 c) {
    const u32 fh = rec.filter_height, fw = rec.filter_width, t = fw - 1 - c;
    if (rec.fold_width == 0 || fw <= rec.fold_width) return r * fw + t;
    const u32 f = rec.fold_width, chunk = t / f, width = std::min(f, fw - chunk * f);
    return chunk * f * fh + r * width + t % f;
}

// Where filter tap (r, c) reads and is stored. Stride 1: input offset (r, c) in the input group itself. Stride 2:
// the space-to-depth image holds source pixel (2y + dy, 2x + dx) of channel block k in block 4k + 2dy + dx
// at (y, x), so the tap reads offset (r / 2, c / 2) in phase group 2 (r % 2) + c % 2 of each weight group,
// and is stored in its phase filter: the phases (even rows and columns, even rows and odd columns, odd rows
// and even columns, odd rows and columns) one after another, each row by row with its columns from the
// largest of the phase's parity down.
struct tap_at {
    u32 dy, dx, phase, index;
};
tap_at tap_of(const plan &pl, u32 r, u32 c) {
    const teml_host_record &rec = *pl.rec;
    if (rec.stride != 2) return {r * pl.dil_h, c * pl.dil_w, 0, tap_index(rec, r, c)};
    const u32 fh = rec.filter_height, fw = rec.filter_width;
    const u32 rows[2] = {(fh + 1) / 2, fh / 2}, cols[2] = {(fw + 1) / 2, fw / 2};
    const u32 pr = r & 1, pc = c & 1, phase = 2 * pr + pc;
    u32 before = 0;
    for (u32 p = 0; p < phase; ++p)
        before += rows[p >> 1] * cols[p & 1];
    const u32 last = ((fw - 1) & 1) == pc ? fw - 1 : fw - 2;
    return {r / 2, c / 2, phase, before + (r / 2) * cols[pc] + (last - c) / 2};
}

// Address of the 128-byte group of 4 input x 32 output channels: output group og, weight input group ig,
// tap, quad q.
const std::int8_t *weight_group(const std::int8_t *w, const plan &pl, u32 og, u32 ig, u32 tap, u32 q) {
    const teml_host_record &r = *pl.rec;
    const u64 din = r.weight_depth, dout = r.weight_outputs;
    switch (r.weight_layout) {
    case teml_weight_layout::weights:
        return w + ((og * (din / 32) + ig) * pl.taps + tap) * 1024 + q * 128;
    case teml_weight_layout::shuffled:
        return w + ((ig * (dout / 32) + og) * pl.taps + tap) * 1024 + q * 128;
    default:
        return w + ((u64{og} * pl.taps + tap) * (din / 4) + ig * 8 + q) * 128;
    }
}

// Per-thread scratch reused from call to call: the row's accumulators and one tap's weights, widened.
struct scratch {
    std::vector<u32> acc;
    std::vector<std::int16_t> wt; // [q][k][o]
};

const std::uint8_t zero_cell[32] = {};

// The output cell of row y, column x of group og.
std::uint8_t *output_cell(const call &c, const plan &pl, u32 og, u32 y, u32 x) {
    const teml_host_record &r = *pl.rec;
    const u32 Y = r.out_row_phase + y, X = r.out_col_phase + x;
    return static_cast<std::uint8_t *>(c.out->out_blocks[std::size_t{Y / 8} * c.out->out_row_blocks +
                                                         std::size_t{X / 8} * c.out->out_depth_blocks + og]) +
           kxn::crouton_offset(1, Y, X, 0);
}

// The output cells of row y, columns x0 + x for x < n, of group og: the table's fields read once, as the stores
// into cells could alias them.
void output_cells(const call &c, const plan &pl, u32 og, u32 y, u32 x0, u32 n, std::uint8_t **cells) {
    const teml_host_record &r = *pl.rec;
    void *const *table = c.out->out_blocks;
    const std::size_t depth_blocks = c.out->out_depth_blocks;
    const u32 Y = r.out_row_phase + y, X0 = r.out_col_phase + x0;
    const std::size_t row = std::size_t{Y / 8} * c.out->out_row_blocks + og;
    const u32 in_row = kxn::crouton_offset(1, Y, 0, 0);
    for (u32 x = 0; x < n; ++x) {
        const u32 X = X0 + x;
        cells[x] = static_cast<std::uint8_t *>(table[row + std::size_t{X / 8} * depth_blocks]) + in_row +
                   kxn::crouton_offset(1, 0, X, 0);
    }
}

// The fused conversions of one channel, from its pass words (w0, w1) and the pass-0 bias.
std::uint8_t convert_fused(activation act, std::int32_t acc, std::int32_t bias, u32 w0, u32 w1) {
    switch (act) {
    case activation::relu:
        return relu_code(acc, bias, w0);
    case activation::prelu:
        return prelu_code(acc, bias, w0, w1);
    case activation::hardswish:
        return static_cast<std::uint8_t>(hardswish_code(acc, bias, w0, w1));
    case activation::plain:
        break;
    }
    return static_cast<std::uint8_t>(mxconvert_to_u8(acc, bias, w0));
}

// Converts output columns [x0, x1) of row y of group og from their sums, with the channel's scale and bias
// words.
void store_row(const call &c, const plan &pl, u32 og, u32 y, u32 x0, u32 x1, const u32 *sums) {
    const teml_host_record &r = *pl.rec;
    const auto *bias = reinterpret_cast<const std::uint8_t *>(c.bias) + std::size_t{og} * 256 * pl.passes;
    std::int32_t scale_w[32], bias_w[32], scale1[32] = {};
    std::memcpy(scale_w, bias, 128);
    std::memcpy(bias_w, bias + 128, 128);
    if (pl.passes > 1) std::memcpy(scale1, bias + 256, 128);
    const u32 channels = std::min<u32>(32, r.out_depth - og * 32);
    for (u32 x = x0; x < x1; ++x) {
        std::uint8_t *dst = output_cell(c, pl, og, y, x);
        const u32 *acc = sums + std::size_t{x - x0} * 32;
        for (u32 o = 0; o < channels; ++o)
            dst[o] = convert_fused(pl.act, static_cast<std::int32_t>(acc[o]), bias_w[o], static_cast<u32>(scale_w[o]),
                                   static_cast<u32>(scale1[o]));
    }
}

// The input cell (Y, X) of group g in padded coordinates: stored padding inside the extent, zeros beyond.
const std::uint8_t *input_cell(const call &c, const plan &pl, u32 Y, u32 X, u32 g) {
    if (Y >= pl.in_rows || X >= pl.in_cols) return zero_cell;
    return static_cast<const std::uint8_t *>(c.in->in_blocks[std::size_t{Y / 8} * c.in->in_row_blocks +
                                                             std::size_t{X / 8} * c.in->in_depth_blocks + g]) +
           kxn::crouton_offset(1, Y, X, 0);
}

// The scalar core: the reference every fast form equals.
void compute_scalar(const call &c, const plan &pl, u32 og0, u32 og1, u32 y0, u32 y1, u32 x0, u32 x1) {
    const teml_host_record &r = *pl.rec;
    const auto *w = reinterpret_cast<const std::int8_t *>(c.weights);
    const u32 ow = x1 - x0;
    thread_local scratch s;
    s.acc.resize(std::size_t{ow} * 32);
    s.wt.resize(8 * 4 * 32);

    for (u32 og = og0; og < og1; ++og) {
        for (u32 y = y0; y < y1; ++y) {
            std::fill(s.acc.begin(), s.acc.end(), 0u);
            for (u32 fr = 0; fr < r.filter_height; ++fr) {
                for (u32 fc = 0; fc < r.filter_width; ++fc) {
                    const tap_at at = tap_of(pl, fr, fc);
                    const u32 Y = r.in_row_phase + y + at.dy, tap = at.index;
                    for (u32 ig = 0; ig < pl.in_groups; ++ig) {
                        const u32 in_group = pl.channelwise ? og : ig * pl.stride * pl.stride + at.phase;
                        // Packed weights may end inside the last input group.
                        const u32 quads = std::min<u32>(8, r.weight_depth / 4 - ig * 8);
                        for (u32 q = 0; q < quads; ++q) {
                            const std::int8_t *g = weight_group(w, pl, og, ig, tap, q);
                            for (u32 k = 0; k < 4; ++k)
                                for (u32 o = 0; o < 32; ++o)
                                    s.wt[(q * 4 + k) * 32 + o] = g[o * 4 + k];
                        }
                        for (u32 x = 0; x < ow; ++x) {
                            const u32 X = r.in_col_phase + x0 + x + at.dx;
                            const std::uint8_t *cell = input_cell(c, pl, Y, X, in_group);
                            u32 *acc = &s.acc[std::size_t{x} * 32];
                            for (u32 q = 0; q < quads; ++q) {
                                const std::int16_t *wq = &s.wt[q * 128];
                                const std::int32_t a0 = cell[4 * q], a1 = cell[4 * q + 1], a2 = cell[4 * q + 2],
                                                   a3 = cell[4 * q + 3];
                                for (u32 o = 0; o < 32; ++o)
                                    acc[o] += static_cast<u32>(a0 * wq[o] + a1 * wq[32 + o] + a2 * wq[64 + o] +
                                                               a3 * wq[96 + o]);
                            }
                        }
                    }
                }
            }
            store_row(c, pl, og, y, x0, x1, s.acc.data());
        }
    }
}

std::atomic<core_form> core_in_use{core_form::fast};
// Spread calls are told apart by a number no other call takes (the input may change between calls).
std::atomic<u64> next_spread_id{1};
std::atomic<bool> byte_path_allowed{true};

// Whether every weight the call reads lies within +-64, so that the byte multiply is exact.
bool weights_within_64(const call &c, const plan &pl) {
    const teml_host_record &r = *pl.rec;
    const auto *w = reinterpret_cast<const std::uint8_t *>(c.weights);
    const std::size_t n = std::size_t{pl.taps} * r.weight_depth * r.weight_outputs;
    // Chunk by chunk, so that weights over the whole range (the common case) are told after the first, of 64
    // bytes: the caller reads it before any share starts, and the weights were often just written past its
    // cache, so each line it reads here is a wait on memory.
    constexpr std::size_t kFirst = 64, kChunk = 4096;
    for (std::size_t at = 0; at < n; at += at == 0 ? kFirst : kChunk) {
        const std::size_t end = std::min(n, at + (at == 0 ? kFirst : kChunk));
        std::uint8_t outside = 0;
        for (std::size_t i = at; i < end; ++i)
            outside |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(w[i] + 64) > 128);
        if (outside != 0) return false;
    }
    return true;
}

// The place whose input cells and pairs a thread's scratch holds: the spread call, the place's rows and
// columns, and for channelwise sums (whose lines hold their own groups' input) the output groups.
struct place_key {
    u64 spread_id = 0; // 0: nothing held
    u32 y0 = 0, y1 = 0, x0 = 0, x1 = 0, og0 = 0, og1 = 0;
    bool operator==(const place_key &) const = default;
};

// Per-thread scratch of the fast core: one output group's sums over a run of pixels, the input cells a block
// reads with their codes in pairs (those of place `held`, when it names one), the output cells of the run, and
// the block's taps.
struct fast_scratch {
    std::vector<u32> acc;
    std::vector<const std::uint8_t *> cells;
    std::vector<u32> pairs;
    place_key held;
    std::vector<std::uint8_t *> out_cells;
    std::vector<std::size_t> tap_cell;                   // per (fr, ig, fc): the tap's first cell in its line's cells
    std::vector<const std::int8_t *> tap_weights;        // per (og - og0, fr, ig, fc)
    std::vector<u32> tap_quads;                          // per ig
    std::vector<const std::uint8_t *const *> band_cells; // per tap of a banded row: its cells and pairs
    std::vector<const u32 *> band_pairs;
    std::vector<std::int16_t> halves; // per (og - og0, tap): its weights widened once for all the place's rows
};

// Tap weights a place widens once for all its rows, at most (2 KiB of halves a tap); past them each row widens its
// own, as the halves of more would crowd the pairs and sums out of the first-level cache.
constexpr u32 kWidenedTaps = 16;

// Converts the sums of n output cells of group og (32 words per cell) into them.
void convert_cells(const call &c, const plan &pl, u32 og, std::uint8_t *const *cells, u32 n, const u32 *sums) {
    const auto *block = reinterpret_cast<const std::uint8_t *>(c.bias) + std::size_t{og} * 256 * pl.passes;
    std::int32_t bias_w[32];
    std::uint32_t scale_w[32], pass1[32] = {};
    std::memcpy(scale_w, block, sizeof scale_w);
    std::memcpy(bias_w, block + 128, sizeof bias_w);
    if (pl.passes > 1) std::memcpy(pass1, block + 256, sizeof pass1);
    const u32 channels = std::min<u32>(32, pl.rec->out_depth - og * 32);
    switch (pl.act) {
    case activation::plain:
        convert_row(cells, sums, n, channels, bias_w, scale_w);
        break;
    case activation::relu:
        convert_row_fused(cells, sums, n, channels, bias_w, scale_w, pass1, fused_form::relu);
        break;
    case activation::prelu:
        convert_row_fused(cells, sums, n, channels, bias_w, scale_w, pass1, fused_form::prelu);
        break;
    case activation::hardswish:
        convert_row_fused(cells, sums, n, channels, bias_w, scale_w, pass1, fused_form::hardswish);
        break;
    }
}

// The input cells of one line: for i < count, group groups[i]'s cells of padded row Y at columns X0 + x, x <
// span (zeros outside the padded extent).
void gather_line(const call &c, const plan &pl, const std::uint8_t **cells, u32 Y, u32 X0, u32 span, const u32 *groups,
                 u32 count) {
    // The table's fields are read once: the cell stores below could alias them.
    void *const *table = c.in->in_blocks;
    const std::size_t row_blocks = c.in->in_row_blocks, depth_blocks = c.in->in_depth_blocks;
    for (u32 i = 0; i < count; ++i, cells += span) {
        if (Y >= pl.in_rows) {
            std::fill(cells, cells + span, zero_cell);
            continue;
        }
        const std::size_t row = std::size_t{Y / 8} * row_blocks + groups[i];
        const u32 in_row = kxn::crouton_offset(1, Y, 0, 0);
        for (u32 x = 0; x < span; ++x) {
            const u32 X = X0 + x;
            cells[x] = X >= pl.in_cols
                           ? zero_cell
                           : static_cast<const std::uint8_t *>(table[row + std::size_t{X / 8} * depth_blocks]) +
                                 in_row + kxn::crouton_offset(1, 0, X, 0);
        }
    }
}

// Output rows [y0, y1) and columns [x0, x1) of output groups [og0, og1), through the dispatched tap piece.
// The input lines the block reads are gathered and paired once for all its rows and groups; each output row
// (for a 1x1 filter, each run of the block's pixels) then takes one group at a time, its sums converted as
// soon as they are complete. A spread call's shares split a place's groups: the next share of the place on
// the same thread finds its lines (a 1x1 place of one run, its run) already gathered and paired.
void fast_block(const call &c, const plan &pl, bool bytes, u32 og0, u32 og1, u32 y0, u32 y1, u32 x0, u32 x1) {
    const teml_host_record &r = *pl.rec;
    const auto *w = reinterpret_cast<const std::int8_t *>(c.weights);
    const bool s2 = pl.stride == 2;
    const u32 fh = r.filter_height, fw = r.filter_width, groups = og1 - og0;
    // At stride 2 a filter row reads a row of the space-to-depth image in one of its row phases, through one or
    // two column phases.
    const u32 col_steps = s2 ? (fw + 1) / 2 : fw, phases = s2 && fw > 1 ? 2 : 1, row_phases = s2 && fh > 1 ? 2 : 1;
    const u32 ow = x1 - x0, span = ow + (col_steps - 1) * pl.dil_w;
    // A line: one input row (in one row phase) of every group the block reads. Channelwise sums read the input
    // group of their own output group; the others every weight group (at stride 2 each of its column phases).
    const u32 in_count = pl.channelwise ? groups : pl.in_groups * phases;
    const bool flat = fh == 1 && fw == 1 && !s2;
    thread_local fast_scratch s;
    u32 line_groups[2][64];
    u32 *line_group[2] = {line_groups[0], line_groups[1]};
    std::vector<u32> many_groups;
    if (in_count > 64) {
        many_groups.resize(std::size_t{in_count} * 2);
        line_group[0] = many_groups.data();
        line_group[1] = many_groups.data() + in_count;
    }
    for (u32 rp = 0; rp < 2; ++rp)
        for (u32 g = 0; g < in_count; ++g)
            line_group[rp][g] = pl.channelwise ? og0 + g : s2 ? (g / phases) * 4 + rp * 2 + g % phases : g;

    // The block's taps: where each reads in its line, and each group's weights; the quads of each input group
    // (packed weights may end inside the last).
    const u32 in_groups = pl.in_groups, taps = fh * in_groups * fw;
    const bool channelwise = pl.channelwise;
    s.tap_cell.resize(taps);
    s.tap_weights.resize(std::size_t{taps} * groups);
    s.tap_quads.resize(in_groups);
    for (u32 ig = 0; ig < in_groups; ++ig)
        s.tap_quads[ig] = std::min<u32>(8, r.weight_depth / 4 - ig * 8);
    for (u32 fr = 0, t = 0; fr < fh; ++fr)
        for (u32 ig = 0; ig < in_groups; ++ig)
            for (u32 fc = 0; fc < fw; ++fc, ++t) {
                const tap_at at = tap_of(pl, fr, fc);
                s.tap_cell[t] = (std::size_t{ig} * phases + (s2 ? at.phase & 1 : 0)) * span + at.dx;
                for (u32 og = og0; og < og1; ++og)
                    s.tap_weights[std::size_t{og - og0} * taps + t] = weight_group(w, pl, og, ig, at.index, 0);
            }
    const std::size_t *tap_cell = s.tap_cell.data();
    const std::int8_t *const *tap_weights = s.tap_weights.data();
    const u32 *tap_quads = s.tap_quads.data();
    // Block-diagonal weights of one input group skip the quads outside each output's band, all of a row's taps
    // at once.
    const bool band = c.band != 0 && in_groups == 1 && tap_quads[0] == 8;
    if (band) {
        s.band_cells.resize(taps);
        s.band_pairs.resize(taps);
    }
    const std::uint8_t *const **band_cells = s.band_cells.data();
    const u32 **band_pairs = s.band_pairs.data();
    const place_key place{pl.spread_id, y0, y1, x0, x1, channelwise ? og0 : 0, channelwise ? og1 : 0};
    // Whether the scratch already holds this place's lines; else they are gathered afresh, and held once made.
    const bool held = place.spread_id != 0 && s.held == place;
    if (!held) s.held = place_key{};

    if (flat) {
        // The block's pixels in runs: every group of a run's pairs serves all its output groups.
        const u32 cols = ow, n = (y1 - y0) * cols;
        const u32 run = static_cast<u32>(std::clamp<std::size_t>(32768 / (std::size_t{in_count} * 64), 8, 64));
        s.cells.resize(std::size_t{run} * in_count);
        s.pairs.resize(std::size_t{run} * in_count * 16);
        s.acc.resize(std::size_t{run} * 32);
        s.out_cells.resize(run);
        // The loops below call out: what they read stays in locals.
        const std::uint8_t **cells = s.cells.data();
        u32 *pairs = s.pairs.data(), *acc = s.acc.data();
        std::uint8_t **out_cells = s.out_cells.data();
        for (u32 p0 = 0; p0 < n; p0 += run) {
            const u32 m = std::min(run, n - p0);
            if (!held) {
                // The run's cells group by group, row piece by row piece.
                for (u32 p = p0; p < p0 + m;) {
                    const u32 y = y0 + p / cols, x = p % cols, piece = std::min(cols - x, p0 + m - p);
                    for (u32 g = 0; g < in_count; ++g)
                        gather_line(c, pl, cells + std::size_t{g} * m + (p - p0), r.in_row_phase + y,
                                    r.in_col_phase + x0 + x, piece, &line_group[0][g], 1);
                    p += piece;
                }
                if (!bytes) pair_cells(pairs, cells, m * in_count);
                // Only a place of one run stays whole in the scratch.
                if (n <= run) s.held = place;
            }
            for (u32 og = og0; og < og1; ++og) {
                const std::int8_t *const *tw = tap_weights + std::size_t{og - og0} * taps;
                const std::size_t at = channelwise ? (og - og0) * std::size_t{m} : 0;
                // The group's output lines, last written on whichever core computed them before, are asked for
                // while its sums are made.
                for (u32 p = 0; p < m; ++p) {
                    out_cells[p] = output_cell(c, pl, og, y0 + (p0 + p) / cols, x0 + (p0 + p) % cols);
                    vstore::prefetch_for_store(out_cells[p]);
                }
                if (band) {
                    const std::uint8_t *const *run_cells = cells + at;
                    const u32 *run_pairs = pairs + at * 16;
                    accumulate_band_taps(acc, m, &run_cells, &run_pairs, tw, 1, c.band, bytes);
                } else
                    accumulate_groups(acc, m, cells + at, pairs + at * 16, m, tw, tap_quads, in_groups, bytes);
                convert_cells(c, pl, og, out_cells, m, acc);
            }
        }
        return;
    }

    // Lines: the block's rows and the rows below them its filter reaches, each in its row phases.
    const u32 reach = s2 ? (fh - 1) / 2 : (fh - 1) * pl.dil_h, lines = (y1 - y0 + reach) * row_phases;
    const std::size_t line_cells = std::size_t{in_count} * span;
    s.cells.resize(line_cells * lines);
    s.pairs.resize(line_cells * lines * 16);
    s.acc.resize(std::size_t{ow} * 32);
    s.out_cells.resize(ow);
    const std::uint8_t **cells = s.cells.data();
    u32 *pairs = s.pairs.data(), *acc = s.acc.data();
    std::uint8_t **out_cells = s.out_cells.data();
    if (!held) {
        for (u32 l = 0; l < lines; ++l)
            gather_line(c, pl, cells + l * line_cells, r.in_row_phase + y0 + l / row_phases, r.in_col_phase + x0, span,
                        line_group[l % row_phases], in_count);
        if (!bytes) pair_cells(pairs, cells, static_cast<u32>(line_cells * lines));
        s.held = place;
    }
    // Every row of the place reads each tap's weights: they are widened once here, where the rows are several.
    const bool widened = !band && !bytes && y1 - y0 > 1 && std::size_t{taps} * groups <= kWidenedTaps;
    if (widened) {
        s.halves.resize(std::size_t{taps} * groups * 1024);
        for (u32 g = 0; g < groups; ++g)
            for (u32 fr = 0, t = 0; fr < fh; ++fr)
                for (u32 ig = 0; ig < in_groups; ++ig)
                    for (u32 fc = 0; fc < fw; ++fc, ++t)
                        widen_taps(s.halves.data() + (std::size_t{g} * taps + t) * 1024,
                                   tap_weights[std::size_t{g} * taps + t], tap_quads[ig]);
    }
    const std::int16_t *halves = s.halves.data();
    for (u32 y = y0; y < y1; ++y) {
        for (u32 og = og0; og < og1; ++og) {
            const std::int8_t *const *tw = tap_weights + std::size_t{og - og0} * taps;
            const std::size_t own = channelwise ? std::size_t{og - og0} * span : 0;
            for (u32 fr = 0, t = 0; fr < fh; ++fr) {
                const u32 line = (y - y0 + (s2 ? fr / 2 : fr * pl.dil_h)) * row_phases + (s2 ? fr & 1 : 0);
                const std::size_t base = line * line_cells + own;
                for (u32 ig = 0; ig < in_groups; ++ig)
                    for (u32 fc = 0; fc < fw; ++fc, ++t) {
                        const std::size_t at = base + tap_cell[t];
                        if (band) {
                            band_cells[t] = cells + at;
                            band_pairs[t] = pairs + at * 16;
                        } else if (widened) {
                            accumulate_widened(acc, ow, cells + at, pairs + at * 16,
                                               halves + (std::size_t{og - og0} * taps + t) * 1024, tw[t], tap_quads[ig],
                                               bytes, t == 0);
                        } else {
                            accumulate_taps(acc, ow, cells + at, pairs + at * 16, tw[t], tap_quads[ig], bytes, t == 0);
                        }
                    }
            }
            if (band) accumulate_band_taps(acc, ow, band_cells, band_pairs, tw, taps, c.band, bytes);
            output_cells(c, pl, og, y, x0, ow, out_cells);
            convert_cells(c, pl, og, out_cells, ow, acc);
        }
    }
}

void compute_fast(const call &c, const plan &pl, bool bytes, u32 og0, u32 og1, u32 y0, u32 y1, u32 x0, u32 x1) {
    fast_block(c, pl, bytes, og0, og1, y0, y1, x0, x1);
}

// The walk over the call's output blocks.
block_walk walk_of(const plan &pl) {
    const teml_host_record &r = *pl.rec;
    return {r.out_height,  r.out_width,     r.out_row_phase, r.out_col_phase, 8,
            pl.out_groups, pl.column_units, pl.col_spans,    pl.block_runs};
}

// A checked call, computed share by share by the spreader's threads.
struct spread_call {
    const call *c;
    const plan *pl;
    bool scalar, bytes;
    u64 shares;
    std::atomic<bool> failed{false};
};

// Share `share` of s.shares of the checked call.
void compute_part(const spread_call &s, u64 share) {
    if (s.scalar)
        walk_of(*s.pl).share(share, s.shares, [&](u32 og0, u32 og1, u32 y0, u32 y1, u32 x0, u32 x1) {
            compute_scalar(*s.c, *s.pl, og0, og1, y0, y1, x0, x1);
        });
    else
        walk_of(*s.pl).share(share, s.shares, [&](u32 og0, u32 og1, u32 y0, u32 y1, u32 x0, u32 x1) {
            compute_fast(*s.c, *s.pl, s.bytes, og0, og1, y0, y1, x0, x1);
        });
}

void compute_spread_share(void *arg, std::uint32_t share) {
    auto &s = *static_cast<spread_call *>(arg);
    // A thread's scratch may fail to grow: the call then answers -1, as a single call would.
    try {
        compute_part(s, share);
    } catch (...) {
        s.failed.store(true, std::memory_order_relaxed);
    }
}

} // namespace

const char *check_block_geometry(const call &c, unsigned block_w, std::uint32_t &in_cols, std::uint32_t &in_rows) {
    const teml_host_record &r = c.params->host;
    const conv_in_desc &in = *c.in;
    const conv_out_desc &out = *c.out;
    if (r.in_row_phase > 7 || r.in_col_phase >= block_w || r.out_row_phase > 7 || r.out_col_phase >= block_w)
        return "a block phase past its block";
    // The stride-2 descriptors state the valid extent alone.
    const u32 lead_cols = r.stride == 2 ? 0 : r.in_col_phase, lead_rows = r.stride == 2 ? 0 : r.in_row_phase;
    if (out.out_width != r.out_width || out.out_height != r.out_height || out.out_depth != r.out_depth ||
        in.in_width_end != lead_cols + r.in_width || in.in_height_end != lead_rows + r.in_height)
        return "the descriptors disagree with the host record";
    if (in.in_depth_blocks == 0 || in.in_row_blocks % in.in_depth_blocks != 0 || out.out_depth_blocks == 0 ||
        out.out_row_blocks % out.out_depth_blocks != 0)
        return "a block table whose rows are not whole block columns";
    if (in.in_blocks == nullptr || out.out_blocks == nullptr) return "no block table";
    if (r.in_lead_groups >= in.in_depth_blocks || r.in_lead_cols >= in.in_row_blocks / in.in_depth_blocks)
        return "an input descriptor that starts past its block table";
    // The extent from the descriptor's first entry on: the block columns it starts past are not the input's.
    const u64 cols = u64{in.in_row_blocks / in.in_depth_blocks - r.in_lead_cols} * block_w,
              rows = u64{r.in_block_rows} * 8;
    const u64 out_cols = u64{out.out_row_blocks / out.out_depth_blocks} * block_w, out_rows = u64{r.out_block_rows} * 8;
    if (u64{r.in_col_phase} + r.in_width > cols || u64{r.in_row_phase} + r.in_height > rows ||
        u64{input_groups(in, r)} * 32 < r.in_depth)
        return "an input larger than its block table";
    if (u64{r.out_col_phase} + r.out_width > out_cols || u64{r.out_row_phase} + r.out_height > out_rows ||
        u64{out.out_depth_blocks} * 32 < r.out_depth)
        return "an output larger than its block table";
    in_cols = static_cast<u32>(std::min<u64>(cols, 1u << 30));
    in_rows = static_cast<u32>(std::min<u64>(rows, 1u << 30));
    return nullptr;
}

bool dilated_entry(const char *name) {
    return std::string_view(name).find("_dilate_") != std::string_view::npos;
}

const char *decode_taps(const call &c, unsigned block_w, std::uint32_t &dil_h, std::uint32_t &dil_w) {
    const teml_host_record &r = c.params->host;
    const std::int32_t *t = c.taps;
    if (t == nullptr) return "no tap table";
    const u32 fw = r.filter_width, fh = r.filter_height;
    if (t[0] < 0 || t[1] < 0 || u64(t[0]) + u64(t[1]) > 128) return "a tap table of more than 128 entries";
    if (u32(t[0]) != fw || u32(t[1]) != fh || fw == 0 || fh == 0)
        return "a tap table whose entries are not the filter's columns and rows";
    const u64 depth_groups = c.in->in_depth_blocks, row_entries = c.in->in_row_blocks;
    // Columns: entry e is filter column fw - 1 - e. Its offset counts whole blocks, ceil(x / block_w), and its
    // bits (accumulated by XOR) name the block column (-x) mod block_w.
    std::vector<u64> xs(fw), ys(fh);
    u32 bits = 0;
    for (u32 e = 0; e < fw; ++e) {
        const std::int32_t off = t[2 + 2 * e];
        bits ^= static_cast<u32>(t[3 + 2 * e]);
        u32 col = 0;
        if (block_w == 8) {
            if ((bits & ~0xE0u) != 0) return "column bits outside the block";
            col = bits >> 5;
        } else {
            if ((bits & ~0x82u) != 0) return "column bits outside the block";
            col = 2 * (bits >> 7) + ((bits >> 1) & 1);
        }
        if (off < 0 || u64(off) % depth_groups != 0) return "a column offset that is no whole block column";
        const u64 blocks = u64(off) / depth_groups;
        // x with ceil(x / block_w) = blocks and (-x) mod block_w = col.
        const u64 x = col == 0 ? blocks * block_w : blocks * block_w - col;
        if (col != 0 && blocks == 0) return "a column before the input";
        xs[fw - 1 - e] = x;
    }
    for (u32 j = 0; j < fh; ++j) {
        const std::int32_t off = t[2 + 2 * fw + 2 * j], row = t[3 + 2 * fw + 2 * j];
        if (off < 0 || u64(off) % row_entries != 0) return "a row offset that is no whole block row";
        const u32 in_row = block_w == 8 ? static_cast<u32>(row) / 8 : static_cast<u32>(row);
        if (row < 0 || in_row > 7 || (block_w == 8 && row % 8 != 0)) return "a row position outside the block";
        ys[j] = u64(off) / row_entries * 8 + in_row;
    }
    if (xs[0] != r.in_col_phase || ys[0] != r.in_row_phase) return "taps that do not start at the input's origin";
    dil_w = fw > 1 ? static_cast<u32>(std::min<u64>(xs[1] - std::min(xs[1], xs[0]), 1u << 16)) : 1;
    dil_h = fh > 1 ? static_cast<u32>(std::min<u64>(ys[1] - std::min(ys[1], ys[0]), 1u << 16)) : 1;
    if (dil_w == 0 || dil_h == 0) return "taps on no dilation grid";
    for (u32 k = 0; k < fw; ++k)
        if (xs[k] != xs[0] + u64{k} * dil_w) return "taps on no dilation grid";
    for (u32 j = 0; j < fh; ++j)
        if (ys[j] != ys[0] + u64{j} * dil_h) return "taps on no dilation grid";
    if (u64{fh - 1} * dil_h + r.out_height > r.in_height || u64{fw - 1} * dil_w + r.out_width > r.in_width)
        return "taps that reach outside the input";
    return nullptr;
}

void use_core(core_form form) {
    core_in_use.store(form, std::memory_order_relaxed);
}

core_form current_core() {
    return core_in_use.load(std::memory_order_relaxed);
}

void allow_byte_path(bool on) {
    byte_path_allowed.store(on, std::memory_order_relaxed);
}

int refuse(const char *name, const teml_params *params, const char *why) {
    bool first = true;
    if (params != nullptr) {
        std::atomic_ref<std::uint16_t> logged(params->host.refusal_logged);
        first = logged.exchange(1, std::memory_order_relaxed) == 0;
    }
    if (first) NN_LOG(1, "%s:212:%s refused: %s; the output is left as it was\n", kFile, name, why);
    return -1;
}

int run(const call &c) {
    if (c.params == nullptr || c.params->host.tag != teml_host_tag) return refuse(c.name, c.params, "no host record");
    // Group mode: the compacted weights read as the dense block-diagonal weights they stand for.
    if (group_mode(c.params->host)) {
        thread_local grouped_call grouped;
        if (const char *why = expand_group_call(c, grouped)) return refuse(c.name, c.params, why);
        return run(grouped.c);
    }
    if (c.out == nullptr || c.in == nullptr) return refuse(c.name, c.params, "no descriptors");
    plan pl{};
    pl.rec = &c.params->host;
    const char *why = check_geometry(c, pl);
    if (why == nullptr && dilated_entry(c.name)) why = decode_taps(c, 8, pl.dil_h, pl.dil_w);
    if (why == nullptr) why = check_weights(c, pl);
    if (why == nullptr) why = check_conversion(c, pl);
    if (why == nullptr && (pl.rec->out_width == 0 || pl.rec->out_height == 0 || pl.rec->out_depth == 0)) return 0;
    if (why == nullptr) why = check_tables(c, pl);
    if (why != nullptr) return refuse(c.name, c.params, why);
    spread_call sc{&c, &pl, core_in_use.load(std::memory_order_relaxed) == core_form::scalar, false, 1};
    // The proof is made once for the call, whichever thread computes which share. Banded weights take the paired
    // products whatever their range: over the quads of each output's band only, they cost less than the byte
    // multiply over all eight.
    sc.bytes =
        !sc.scalar && c.band == 0 && byte_path_allowed.load(std::memory_order_relaxed) && weights_within_64(c, pl);
    const u64 threads = c.spread != nullptr ? c.spread->threads : c.shares;
    const bool one = pl.rec->filter_height == 1 && pl.rec->filter_width == 1 && pl.stride == 1;
    const block_walk rows = walk_of(pl);
    pl.column_units = deal_block_columns(threads, rows.units(), one);
    pl.block_runs = deal_block_runs(pl.column_units, one, pl.out_groups);
    if (pl.column_units && !pl.block_runs) pl.col_spans = column_spans(threads, rows.units(), rows.row_blocks(), one);
    const u64 blocks = walk_of(pl).units();
    if (c.spread != nullptr && c.spread->threads > 1 && blocks > 1) {
        pl.spread_id = next_spread_id.fetch_add(1, std::memory_order_relaxed);
        sc.shares =
            std::min<u64>(blocks, u64{c.spread->threads} * (pl.block_runs ? kRunSharesPerThread : kSharesPerThread));
        c.spread->run(c.spread->ctx, static_cast<u32>(sc.shares), &compute_spread_share, &sc);
        return sc.failed.load(std::memory_order_relaxed) ? -1 : 0;
    }
    sc.shares = c.shares;
    compute_part(sc, c.share);
    return 0;
}

namespace {

// The bnb 1x1 kernel's handovers, for the name its refusals give: to the unaligned form on flag bit 2 or 3,
// otherwise to the deep form on bit 5.
const char *bnb_name(const char *name, std::uint32_t w12) {
    if (std::string_view(name) != "teml_v73_convbnb1x1_stride1") return name;
    if ((w12 & (teml_flag_delay_store | teml_flag_straddle)) != 0) return "teml_v73_convbnb1x1_stride1_unaligned";
    if ((w12 & teml_flag_deep) != 0) return "teml_v73_convbnb1x1deep_stride1";
    return name;
}

// Per thread: the expanded weights of the call it last expanded.
thread_local std::vector<std::int8_t> expanded_bnb;

// Puts a 128-byte row into the expanded weights only where it differs from what they hold: every thread of
// a spread call reads them, and a write to a line the others hold waits for it to be taken back from each,
// so rewriting the same weights at every call would cost more than the call's own work on them.
void store_row(std::int8_t *dst, const std::int8_t *row) {
    if (std::memcmp(dst, row, 128) != 0) std::memcpy(dst, row, 128);
}

} // namespace

int run_bnb(const call &c) {
    if (c.params == nullptr || c.params->host.tag != teml_host_tag) return refuse(c.name, c.params, "no host record");
    if (c.out == nullptr || c.in == nullptr) return refuse(c.name, c.params, "no descriptors");
    const teml_host_record &r = c.params->host;
    const std::uint32_t w12 = c.params->w[teml_flags];
    const char *name = bnb_name(c.name, w12);
    if (r.flags > 0xFFFFFFu) return refuse(name, c.params, "sparse weights");
    if (r.weight_letter != 'n') return refuse(name, c.params, "weights other than 4-bit");
    if (r.filter_height != 1 || r.filter_width != 1) return refuse(name, c.params, "a filter other than 1x1");
    if (r.channelwise != 0) return refuse(name, c.params, "channelwise 4-bit weights");
    const bool deep_order =
        std::string_view(c.name).find("1x1deep") != std::string_view::npos || (w12 & teml_flag_deep) != 0;
    const u32 din = r.weight_depth, dout = r.weight_outputs;
    if (dout % 32 != 0 || dout < r.out_depth)
        return refuse(name, c.params, "weights for fewer output channels than the output");
    u64 need = 0, run_vectors = 0;
    const u32 groups_w = dout / 32, runs = (groups_w + 1) / 2, in_groups = (din + 31) / 32;
    switch (r.weight_layout) {
    case teml_weight_layout::weights:
    case teml_weight_layout::packed:
        if (deep_order) return refuse(name, c.params, "input-group-major 4-bit weights in a group-major layout");
        if (din == 0 || din % (r.weight_layout == teml_weight_layout::packed ? 4 : 32) != 0)
            return refuse(name, c.params, "a 4-bit weight depth that fits no layout");
        run_vectors = din / 4;
        need = u64{runs} * run_vectors * 128;
        break;
    case teml_weight_layout::shuffled:
        if (din == 0 || din % 32 != 0) return refuse(name, c.params, "a 4-bit weight depth that fits no layout");
        need = u64{in_groups} * runs * 1024;
        break;
    default:
        return refuse(name, c.params, "4-bit weights in a flat tensor");
    }
    if (need > r.weight_bytes) return refuse(name, c.params, "a weight stream longer than its tensor");
    if (c.weights == 0) return refuse(name, c.params, "no weights");
    // A code counts w under bit 18 without bit 5: there only the plain conversion is defined.
    const bool sixteen = !((r.flags & (1u << 18)) != 0 && (r.flags & (1u << 5)) == 0);
    const u32 out_groups = (u32{r.out_depth} + 31) / 32;
    if (!sixteen) {
        if (c.controls == nullptr || r.controls_bytes < 8 || c.controls[0] != 1 || c.controls[1] != 0)
            return refuse(name, c.params, "passes or a control word with codes that count w");
        if (u64{out_groups} * 256 > r.bias_bytes || c.bias == 0)
            return refuse(name, c.params, "a bias stream longer than its tensor");
        for (u32 g = 0; g < out_groups; ++g)
            for (u32 o = 0; o < std::min<u32>(32, r.out_depth - 32 * g); ++o) {
                std::uint32_t word;
                std::memcpy(&word, reinterpret_cast<const std::uint8_t *>(c.bias) + std::size_t{g} * 256 + 4 * o, 4);
                if ((word & (3u << 17)) != 0)
                    return refuse(name, c.params, "an activation record with codes that count w");
            }
    }
    // The 8-bit rows: the blocked layout of 32-channel blocks, output group outermost.
    const u32 din8 = in_groups * 32;
    // Every row is stored, a vector past the stream as zeros.
    std::vector<std::int8_t> &w8 = expanded_bnb;
    w8.resize(std::size_t{din8} * out_groups * 32);
    const auto *src = reinterpret_cast<const std::uint8_t *>(c.weights);
    alignas(64) std::int8_t row[128];
    for (u32 og = 0; og < out_groups; ++og)
        for (u32 ig = 0; ig < in_groups; ++ig) {
            const u32 p = og / 2;
            const bool high = (og & 1) != 0;
            std::int8_t *dst = w8.data() + (std::size_t{og} * in_groups + ig) * 1024;
            for (u32 q = 0; q < 8; ++q) {
                const u64 v = u64{ig} * 8 + q;
                const std::uint8_t *vec = nullptr;
                if (r.weight_layout == teml_weight_layout::shuffled)
                    vec = src + ((u64{ig} * runs + p) * 8 + q) * 128;
                else if (v < run_vectors)
                    vec = src + (u64{p} * run_vectors + v) * 128;
                if (vec != nullptr)
                    expand_nibbles(row, vec, high, sixteen);
                else
                    std::memset(row, 0, sizeof row);
                store_row(dst + q * 128, row);
            }
        }
    teml_params p2 = *c.params;
    p2.host.weight_letter = 'b';
    p2.host.weight_layout = teml_weight_layout::weights;
    p2.host.weight_depth = static_cast<std::uint16_t>(din8);
    p2.host.weight_outputs = static_cast<std::uint16_t>(out_groups * 32);
    p2.host.weight_bytes = static_cast<std::uint32_t>(w8.size());
    call c2 = c;
    c2.name = name;
    c2.body = teml_body::one;
    c2.params = &p2;
    c2.weights = reinterpret_cast<std::uintptr_t>(w8.data());
    const int rc = run(c2);
    // The copy's refusal counts as the block's own: one line per operator.
    if (p2.host.refusal_logged != 0) std::atomic_ref<std::uint16_t>(c.params->host.refusal_logged).store(1);
    return rc;
}

} // namespace kxn::teml_core

namespace kxn {

using u32 = std::uint32_t;

bool teml_host_agrees(const teml_params *p) {
    const teml_host_record &r = p->host;
    // Only the 8-bit stride-1 words are decoded here.
    if (r.stride != 1 || r.weight_letter != 'b' || (r.format & 13) != 0) return true;
    // The fillers take the weight shape's input depth, after the sparsity rule; the input's own depth may be
    // smaller (weights padded to whole blocks with zero channels).
    const u32 din = teml_filler_depth(r.weight_shape_depth, r.flags);
    const u32 G = r.group_size, w12 = p->w[teml_flags];
    const bool group = G > 2;
    if (((w12 >> 8) & 31) != (group ? 0 : G)) return false;
    const u32 fh = r.filter_height, fw = r.filter_width;
    if (fh == 1 && fw == 1) {
        const u32 dq1 = ((w12 & 32) && din > 32) ? 7 : ((din + 31) >> 2) & 7;
        return group || (p->w[teml_win_range] & 31) == (dq1 * 4 | 3);
    }
    const u32 dq = din > 31 ? 7 : (din - 1) >> 2;
    const u32 a6 = (8 - r.in_row_phase) & 7;
    const u32 Wb = group ? G * 32 : (dq + 1) * 128;
    return p->w[teml_weight_range] + 1 == Wb * (fh - a6) * fw &&
           (p->w[teml_win_range] & 31) == (group ? G - 1 : dq * 4 | 3);
}

bool teml_host_seal(teml_params *p) {
    if (!teml_host_agrees(p)) return false;
    p->host.tag = teml_host_tag;
    return true;
}

} // namespace kxn

#endif // HWY_ONCE
