// The host core of the fp16 convolution entries (teml_f16.h): the checks every entry makes before it writes,
// the scalar core that reads input cells through the block table and weights through their layout one
// chain at a time, and the fast core, which widens the window's input and the filter into flat floats once
// and runs the single-precision convolution kernel over them (lanes across output channels, each lane one
// chain in the same order), then narrows into the output blocks.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "common/crouton_desc.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "teml/convf32.h"
#include "teml/teml_core.h"
#include "teml/teml_f16.h"
#include "teml/teml_group.h"

namespace kxn {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Read once per call in run and replaced by teml_f16_use_core. Both sides are relaxed because no
// other data is published through it: a switch changes which core a later call takes, and both
// cores work from the same plan. Even at fast, a call falls back to the scalar core when its taps
// form no regular grid.
std::atomic<teml_f16_core> core_in_use{teml_f16_core::fast};

// Selects how check_conversion reads the bias stream: v73 takes blocks of scale and bias words by
// pass, with the pass count in the controls; earlier takes one compact bias word per output
// channel and no controls.
enum class generation : std::uint8_t { earlier, v73 };

// One entry's arguments, gathered so that the checks and both cores take a single reference. The
// pointers are borrowed for the duration of the call. Controls and taps are null where the entry's
// signature has none, and a null spread keeps the work on the calling thread.
struct f16_call {
    const char *name;
    teml_f16_body body;
    generation gen;
    const conv_out_desc *out;
    const conv_in_desc *in;
    std::uintptr_t weights, bias;
    const teml_params *params;
    const std::int32_t *controls;
    const std::int32_t *taps;
    const teml_spreader *spread = nullptr;
};

// One filter tap: where it reads (rows and columns past the output cell, the phase group of a stride-2
// image) and its stored place among the weights.
struct tap {
    u32 fr, fc;
    // Added to the input's row and column phase and the output position. At stride 2 these count
    // cells of the rearranged image, so two neighbouring filter rows can share one dy and differ
    // in phase.
    u32 dy, dx;
    u32 phase;
    // The k that weight_index takes. It differs from the tap's position in the list because filter
    // columns are stored last first and may be folded.
    u32 stored;
};

// What the checks derive from a call, filled in order: check_geometry sets the extents and groups,
// check_shape the taps, phases and delay, check_weights the channels, check_conversion the rest.
// Later checks read what earlier ones set, so the order matters. The cores take it as const, which
// lets the shares of several threads read it together.
struct plan {
    const teml_host_record *rec = nullptr;
    u32 in_cols = 0, in_rows = 0; // the input's padded extent in cells
    u32 out_groups = 0;
    u32 phases = 1; // depth groups of the input per weight input group (stride 2: 4 or 2)
    // 1 for an odd filter width above 1 at stride 2, else 0: it shifts filter columns by one
    // before they are halved into cells.
    u32 odd_delay = 0;
    bool channelwise = false;
    u32 channels = 0; // input channels a non-channelwise sum visits
    std::vector<tap> taps;
    std::vector<teml_f16_conversion> conv; // per output channel
    std::vector<float> bias;               // per output channel: the sum's start
    std::vector<std::uint8_t> relu;        // per output channel: 1 where the store clamps at 0
    bool passes = false;                   // some channel converts through passes
    // When every channel's passes are of one form: their words by pass, channel fastest, for loops over a cell.
    bool uniform = false;
    // Filled only when uniform holds. The first two are indexed by output channel, the pass arrays
    // by pass * out_depth + channel, so that a loop over one cell's channels reads consecutive
    // floats.
    std::vector<float> scale, offset, pass_scale, pass_high;
};

int refuse(const f16_call &c, const char *why) {
    return teml_core::refuse(c.name, c.params, why);
}

// --- checks ---

const char *check_geometry(const f16_call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    teml_core::call ic{
        c.name, teml_body::refuse, teml_core::generation::earlier, c.out, c.in, c.weights, c.bias, c.params, nullptr, 0,
        1};
    // Fills in_cols and in_rows too, which input_cell later uses as its bounds.
    if (const char *why = teml_core::check_block_geometry(ic, 4, pl.in_cols, pl.in_rows)) return why;
    // Rounds up to whole groups of 32: 33 output channels need 2 groups, the second with one
    // channel in use.
    pl.out_groups = (u32{r.out_depth} + 31) / 32;
    const u64 in_entries = teml_core::input_entries(*c.in, r);
    // Tests the table's entries up front, so that input_cell can follow a block pointer without
    // testing it for null.
    for (u64 k = 0; k < in_entries; ++k)
        if (c.in->in_blocks[k] == nullptr) return "a missing input block";
    const u32 oy0 = r.out_row_phase, ox0 = r.out_col_phase;
    // An empty output has no block to look at, and the loops below subtract 1 from the extents,
    // which would wrap at 0.
    if (r.out_height == 0 || r.out_width == 0 || r.out_depth == 0) return nullptr;
    // Visits the blocks that the output window touches. With a row phase of 6 and 5 rows, cells 6
    // to 10 are written, so block rows 0 and 1 are tested and others may be null.
    for (u32 by = oy0 / 8; by <= (oy0 + r.out_height - 1) / 8; ++by)
        for (u32 bx = ox0 / 4; bx <= (ox0 + r.out_width - 1) / 4; ++bx)
            for (u32 g = 0; g < pl.out_groups; ++g)
                if (c.out->out_blocks[u64{by} * c.out->out_row_blocks + u64{bx} * c.out->out_depth_blocks + g] ==
                    nullptr)
                    return "a missing output block";
    return nullptr;
}

// Stored tap of filter row fr, column fc (see teml_16b_core's twin; here for the fp16 weight tensors).
u32 stored_tap(const teml_host_record &rec, u32 fr, u32 fc) {
    if (rec.stride == 2) return teml_core::stride2_tap(rec.filter_height, rec.filter_width, fr, fc);
    // t counts columns from the right, since the stream holds a filter row's last column first.
    const u32 fh = rec.filter_height, fw = rec.filter_width, t = fw - 1 - fc;
    if (rec.fold_width == 0 || fw <= rec.fold_width) return fr * fw + t;
    // A filter wider than the fold is stored in chunks of f columns, each chunk complete over the
    // filter rows before the next. For a 3x5 filter folded by 4, column 0 has t = 4, so chunk 1 of
    // width min(4, 1) = 1, and lies at 1 * 4 * 3 + fr = 12 + fr; column 4 has t = 0 and lies at 4
    // * fr.
    const u32 f = rec.fold_width, chunk = t / f, width = std::min(f, fw - chunk * f);
    return chunk * f * fh + fr * width + t % f;
}

// The dilated taps from the tap table: see teml_f16.h for its encoding.
const char *dilated_taps(const f16_call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    if (c.taps == nullptr) return "no tap table";
    // The table opens with the width, then the height. Two words per column follow, then two per
    // row, which gives the offsets 2 + 2 * e and 2 + 2 * fw + 2 * j below.
    const u32 fw = static_cast<u32>(c.taps[0]), fh = static_cast<u32>(c.taps[1]);
    if (fw != r.filter_width || fh != r.filter_height) return "a tap table for another filter";
    if (u64{fw} + fh > 128) return "a tap table longer than 128 entries";
    // The fp16 filler's mode 0x70F sets word 0 = ((32 S) AND 0x780) OR (S AND 3).
    const u32 w0 = c.params->w[teml_out_start], S = ((w0 & 0x780u) >> 5) | (w0 & 3u);
    // Half the distance from S up to the next multiple of 8, which gives 0 to 3. For S = 6 word 0
    // holds 0x82, S is read back as 4 + 2, and M is 2 / 2 = 1.
    const u32 M = ((8 - S % 8) % 8 / 2) % 4;
    const u32 dg = c.in->in_depth_blocks, row_entries = c.in->in_row_blocks;
    std::vector<u32> xs(fw), ys(fh);
    for (u32 e = 0; e < fw; ++e) {
        const u32 w0 = static_cast<u32>(c.taps[2 + 2 * e]), w1 = static_cast<u32>(c.taps[3 + 2 * e]);
        // The first word must step by whole block columns, and the second must be one of the four
        // values that name a column within a block; other values would otherwise decode to some
        // wrong column without notice.
        if (w0 % dg != 0 || (w1 != 0 && w1 != 2 && w1 != 128 && w1 != 130)) return "a column entry of no column";
        // Maps 0, 2, 128 and 130 to 0, 1, 2 and 3.
        const u32 cc = 2 * (w1 / 128) + (w1 % 128) / 2;
        // Entries run from the last filter column to the first, hence the reversed index. The cell
        // column is four per block column plus M - cc modulo 4, with 4 added first so that the
        // unsigned difference cannot wrap. With dg = 2, M = 1 and an entry of 6 and 130, this is 4
        // * 3 + (1 + 4 - 3) % 4 = 14.
        xs[fw - 1 - e] = 4 * (w0 / dg) + (M + 4 - cc) % 4;
    }
    for (u32 j = 0; j < fh; ++j) {
        const u32 w0 = static_cast<u32>(c.taps[2 + 2 * fw + 2 * j]), w1 = static_cast<u32>(c.taps[3 + 2 * fw + 2 * j]);
        if (w0 % row_entries != 0 || w1 > 7) return "a row entry of no row";
        // Rows are stored first to last, unlike the columns. The first word counts block rows of 8
        // and the second is the row within the block: 2 * row_entries and 5 give row 21.
        ys[j] = 8 * (w0 / row_entries) + w1;
    }
    // The offsets stored in the taps are relative to entry 0, and the cores add the input phase
    // back, so entry 0 has to be that phase. Indexing entry 0 relies on check_shape having refused
    // an empty filter.
    if (xs[0] != r.in_col_phase || ys[0] != r.in_row_phase) return "a tap table that does not start at the input";
    // With ascending columns the differences from xs[0] cannot wrap, and the last entry is the
    // largest, so the extent check below needs only that one. Equal neighbours pass here; grid_of
    // then sends the call to the scalar core.
    for (u32 k = 1; k < fw; ++k)
        if (xs[k] < xs[k - 1]) return "tap columns out of order";
    for (u32 k = 1; k < fh; ++k)
        if (ys[k] < ys[k - 1]) return "tap rows out of order";
    // Every window must lie inside the input's padded extent.
    if (u64{ys[fh - 1]} + r.out_height > pl.in_rows || u64{xs[fw - 1]} + r.out_width > pl.in_cols)
        return "a table entry the descriptors do not reach";
    // Taps are pushed by row, then column, an order that grid_of and the scalar sum depend on. The
    // stored index is the plain one with reversed columns, because check_shape has already refused
    // folded weights for this body.
    for (u32 fr = 0; fr < fh; ++fr)
        for (u32 fc = 0; fc < fw; ++fc)
            pl.taps.push_back({fr, fc, ys[fr] - ys[0], xs[fc] - xs[0], 0, fr * fw + (fw - 1 - fc)});
    return nullptr;
}

// Holds the filter to what the entry's body computes, then lists its taps. The fold width is
// checked along with the shape because stored_tap would compute valid-looking but different
// positions for another fold.
const char *check_shape(const f16_call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    const u32 fh = r.filter_height, fw = r.filter_width;
    if (fh == 0 || fw == 0) return "an empty filter";
    const bool s2 = c.body == teml_f16_body::stride2 || c.body == teml_f16_body::stride2_row ||
                    c.body == teml_f16_body::stride2_col;
    if (r.stride != (s2 ? 2 : 1)) return s2 ? "a stride other than 2" : "a stride other than 1";
    switch (c.body) {
    case teml_f16_body::one:
        if (fh != 1 || fw != 1) return "a filter other than 1x1";
        break;
    case teml_f16_body::narrow:
    case teml_f16_body::dilated:
        if (r.fold_width != 0) return "folded weights";
        if (c.body == teml_f16_body::narrow && fw > 4) return "a filter wider than 4";
        break;
    case teml_f16_body::five:
    case teml_f16_body::wide:
        if (r.fold_width != 4) return "a wide filter whose weights are not folded by 4";
        // A five entry takes a width of exactly 5, while a wide entry takes any width above 4, 5
        // included.
        if (c.body == teml_f16_body::five ? fw != 5 : fw <= 4) return "a filter of another width";
        break;
    case teml_f16_body::stride2:
        if (fh == 1 || fw == 1) return "a filter of one row or column";
        break;
    case teml_f16_body::stride2_row:
        if (fh != 1) return "a filter of more than one row";
        break;
    case teml_f16_body::stride2_col:
        if (fw != 1) return "a filter of more than one column";
        break;
    // Run sends the add to check_add and enter turns the refuse body away earlier, so these cases
    // only complete the switch.
    case teml_f16_body::add:
    case teml_f16_body::refuse:
        return "not computed";
    }
    // stride2_tap is given no fold width, so a folded stream would be read in the wrong order.
    if (s2 && r.fold_width != 0) return "folded weights at stride 2";
    if (c.body == teml_f16_body::dilated) return dilated_taps(c, pl);
    // A stride-2 image is split by row parity and column parity. A filter with one row or one
    // column needs only the other parity, which leaves 2 phases instead of 4.
    pl.phases = s2 ? (fh > 1 && fw > 1 ? 4 : 2) : 1;
    pl.odd_delay = s2 && fw > 1 && fw % 2 == 1 ? 1 : 0;
    for (u32 fr = 0; fr < fh; ++fr)
        for (u32 fc = 0; fc < fw; ++fc) {
            tap t{fr, fc, fr, fc, 0, stored_tap(r, fr, fc)};
            if (s2) {
                t.dy = fr / 2;
                // With a width of 5 the delay is 1, so filter columns 0 to 4 read cell columns 0,
                // 1, 1, 2, 2 in phases 0, 1, 0, 1, 0. With an even width the delay is 0 and
                // columns pair up as 0, 0, 1, 1.
                t.dx = (fc + pl.odd_delay) / 2;
                // Row parity is the high digit and column parity the low one: filter row 1, column
                // 2 reads phase 2 * 1 + 0 = 2. image_cell repeats this formula for the fast core,
                // so the two must change together.
                t.phase = fh > 1 && fw > 1 ? 2 * (fr % 2) + fc % 2 : (fh > 1 ? fr % 2 : fc % 2);
            }
            pl.taps.push_back(t);
        }
    return nullptr;
}

// Runs after check_shape, since it multiplies by the tap count and the phases found there. What it
// accepts keeps weight_index inside the stream and source_of inside the input's groups, neither of
// which is tested again in the cores.
const char *check_weights(const f16_call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    if (r.weight_letter != 'e' || r.format != fp16::kFormat) return "weights or activations other than fp16";
    const u32 din = r.weight_depth, dout = r.weight_outputs;
    if (r.weight_layout == teml_weight_layout::weights) {
        if (din == 0 || din % 32 != 0) return "a blocked weight depth that is not a multiple of 32";
    } else if (r.weight_layout == teml_weight_layout::packed) {
        if (din == 0 || din % 2 != 0) return "a packed weight depth that is not a multiple of 2";
    } else {
        return "a weight layout the fp16 kernels do not read";
    }
    // The stream is laid out in whole groups of 32 outputs, so the stored count is padded and may
    // exceed the output's depth.
    if (dout % 32 != 0 || dout < r.out_depth) return "weights for fewer output channels than the output";
    pl.channelwise = r.channelwise != 0;
    if (((c.params->w[teml_flags] >> 31) != 0) != pl.channelwise)
        return "the flag word and the host record disagree on channelwise";
    const u32 in_groups = (din + 31) / 32;
    if (pl.channelwise) {
        if (din > 32) return "channelwise weights deeper than one block";
        if (r.stride != 1) return "channelwise weights at stride 2";
        // Output group og reads input group og in this mode, so the input needs at least as many
        // groups.
        if (pl.out_groups > teml_core::input_groups(*c.in, r))
            return "channelwise output groups without their input group";
        pl.channels = din;
    } else if (r.stride == 2) {
        // Each 32 weight channels read one input group per phase: a depth of 64 with 4 phases
        // needs 2 * 4 = 8 input groups.
        if (u64{in_groups} * pl.phases > teml_core::input_groups(*c.in, r)) return "weights deeper than the input";
        pl.channels = din;
    } else {
        // Weight channels beyond the input's depth are padding and are left out of the sum.
        pl.channels = std::min<u32>(din, r.in_depth);
    }
    // Two bytes per weight over the padded depths, not the channels in use, because padding takes
    // room in the stream. A 3x3 filter with 64 inputs and 64 outputs needs 9 * 64 * 64 * 2 = 73728
    // bytes.
    const u64 need = u64{pl.taps.size()} * din * dout * 2;
    if (need > r.weight_bytes) return "a weight stream longer than its tensor";
    if (c.weights == 0) return "no weights";
    return nullptr;
}

// Widens a binary16 pattern. Only the low 16 bits count, so callers shift down the half they want.
float half_value(std::uint32_t bits) {
    return static_cast<float>(Float16::from_bits(static_cast<std::uint16_t>(bits)));
}

// Decodes the conversion of each output channel and prepares it for the fast core: sum starts and
// clamp flags go into flat arrays, and passes are laid out for loops over a cell when the channels
// agree on their form.
const char *check_conversion(const f16_call &c, plan &pl) {
    const teml_host_record &r = *pl.rec;
    if (c.bias == 0) return "no bias";
    pl.conv.assign(r.out_depth, teml_f16_conversion{});
    const char *why =
        teml_f16_read_conversion(c.gen == generation::v73, reinterpret_cast<const std::uint32_t *>(c.bias),
                                 r.bias_bytes, c.controls, c.controls != nullptr ? r.controls_bytes : 0,
                                 (c.params->w[teml_flags] & 0x10u) != 0, r.out_depth, pl.conv.data());
    if (why != nullptr) return why;
    pl.bias.resize(r.out_depth);
    pl.relu.resize(r.out_depth);
    for (u32 o = 0; o < r.out_depth; ++o) {
        pl.bias[o] = pl.conv[o].start;
        pl.relu[o] = pl.conv[o].relu;
        // A clamp at 0 alone does not count as a pass: it is first == store with relu set, and is
        // applied while narrowing.
        pl.passes = pl.passes || pl.conv[o].first != teml_f16_first::store;
    }
    if (!pl.passes) return nullptr;
    // Channel 0 exists here, because passes can only have become true for some channel.
    const teml_f16_conversion &c0 = pl.conv[0];
    // Uniform means the same first form, the same number of later passes and the same kinds in the
    // same order. Scales, offsets and bounds may differ by channel; they are data in the arrays
    // below, not branches.
    pl.uniform = true;
    for (u32 o = 1; o < r.out_depth && pl.uniform; ++o) {
        const teml_f16_conversion &cv = pl.conv[o];
        pl.uniform = cv.first == c0.first && cv.later == c0.later;
        for (u32 i = 0; i < cv.later && pl.uniform; ++i)
            pl.uniform = cv.pass[i].kind == c0.pass[i].kind;
    }
    // Mixed forms leave the arrays empty, and compute_fast then converts channel by channel
    // through teml_f16_passes.
    if (!pl.uniform) return nullptr;
    pl.scale.resize(r.out_depth);
    pl.offset.resize(r.out_depth);
    pl.pass_scale.resize(std::size_t{c0.later} * r.out_depth);
    pl.pass_high.resize(std::size_t{c0.later} * r.out_depth);
    for (u32 o = 0; o < r.out_depth; ++o) {
        pl.scale[o] = pl.conv[o].scale;
        pl.offset[o] = pl.conv[o].offset;
        for (u32 i = 0; i < c0.later; ++i) {
            pl.pass_scale[std::size_t{i} * r.out_depth + o] = pl.conv[o].pass[i].scale;
            pl.pass_high[std::size_t{i} * r.out_depth + o] = pl.conv[o].pass[i].high;
        }
    }
    return nullptr;
}

// --- cells and weights ---

constexpr std::size_t cell_offset(u32 Y, u32 X) {
    return kxn::crouton_offset(2, Y, X, 0);
}
// What a position outside the padded input reads as. Readers index it by 2 * channel with channel
// at most 31, so the highest halfword used is 62.
const std::uint16_t zero_cell[64] = {};

// Y and X are cells counted from the first block, with the phase already added. Positions past the
// extent give zeros, but g is not tested and relies on check_weights. Cell (10, 6) lies in block
// row 1 and block column 1, at entry in_row_blocks + in_depth_blocks + g.
const std::uint16_t *input_cell(const f16_call &c, const plan &pl, u32 Y, u32 X, u32 g) {
    if (Y >= pl.in_rows || X >= pl.in_cols) return zero_cell;
    return static_cast<const std::uint16_t *>(c.in->in_blocks[std::size_t{Y / 8} * c.in->in_row_blocks +
                                                              std::size_t{X / 4} * c.in->in_depth_blocks + g]) +
           cell_offset(Y, X);
}

// Has no bounds test: y and x must lie inside the output, whose blocks check_geometry has found
// present.
std::uint16_t *output_cell(const f16_call &c, const plan &pl, u32 og, u32 y, u32 x) {
    const teml_host_record &r = *pl.rec;
    const u32 Y = r.out_row_phase + y, X = r.out_col_phase + x;
    return static_cast<std::uint16_t *>(c.out->out_blocks[std::size_t{Y / 8} * c.out->out_row_blocks +
                                                          std::size_t{X / 4} * c.out->out_depth_blocks + og]) +
           cell_offset(Y, X);
}

// The weight (stored tap k, input channel i, output channel o), in elements from the weights' pad origin.
std::size_t weight_index(const teml_host_record &r, u32 taps, u32 k, u32 i, u32 o) {
    // Both layouts interleave input channels in pairs across 32 outputs, 64 halfwords a pair; they
    // differ in what encloses the pairs. Packed keeps a tap's whole depth together, blocked keeps
    // 32 input channels for each tap. For depth 64, 9 taps, k = 2, i = 5 and o = 33, packed gives
    // ((9 + 2) * 32 + 2) * 64 + 3 = 22659 and blocked gives (2 * 9 + 2) * 1024 + 131 = 20611.
    const u32 I = r.weight_depth;
    if (r.weight_layout == teml_weight_layout::packed)
        return ((std::size_t{o / 32} * taps + k) * (I / 2) + i / 2) * 64 + (o % 32) * 2 + i % 2;
    return ((std::size_t{o / 32} * (I / 32) + i / 32) * taps + k) * 1024 + std::size_t{(i % 32) / 2} * 64 +
           (o % 32) * 2 + i % 2;
}

// The input group and channel that weight input channel i of output group og reads through tap t.
struct source {
    u32 group, channel;
};
source source_of(const plan &pl, const tap &t, u32 og, u32 i) {
    if (pl.channelwise) return {og, i};
    // The phases of one weight group are adjacent input groups. With 4 phases, channel 40 at phase
    // 3 reads channel 8 of group 4 * 1 + 3 = 7. At stride 1 phases is 1 and the phase 0, so the
    // group is just i / 32.
    return {pl.phases * (i / 32) + t.phase, i % 32};
}
u32 channels_of(const plan &pl, u32 og) {
    if (!pl.channelwise) return pl.channels;
    // The last group may be partly filled: an input depth of 40 leaves 8 channels for group 1. A
    // group that starts past the depth gets 0, without the subtraction wrapping.
    const u32 valid = pl.rec->in_depth > 32 * og ? pl.rec->in_depth - 32 * og : 0;
    return std::min(pl.channels, valid);
}

void store(const f16_call &c, const plan &pl, u32 o, u32 y, u32 x, float sum) {
    // Writes one halfword. The halfword after it belongs to the neighbouring column and stays as
    // it was.
    output_cell(c, pl, o / 32, y, x)[2 * (o % 32)] = teml_f16_convert(pl.conv[o], sum);
}

// --- the scalar core ---

void compute_scalar(const f16_call &c, const plan &pl) {
    const teml_host_record &r = *pl.rec;
    const auto *w = reinterpret_cast<const std::uint16_t *>(c.weights);
    const u32 taps = static_cast<u32>(pl.taps.size());
    for (u32 o = 0; o < r.out_depth; ++o) {
        const u32 og = o / 32, channels = channels_of(pl, og);
        for (u32 y = 0; y < r.out_height; ++y)
            for (u32 x = 0; x < r.out_width; ++x) {
                float sum = pl.bias[o];
                // The order is part of the result: float addition rounds at each step, so the sum
                // starts at the bias and adds taps by filter row and column, then channels
                // upwards. Reordering these loops could change the last bits and make the two
                // cores disagree.
                for (const tap &t : pl.taps)
                    for (u32 i = 0; i < channels; ++i) {
                        const source s = source_of(pl, t, og, i);
                        const std::uint16_t a = input_cell(c, pl, r.in_row_phase + y + t.dy, r.in_col_phase + x + t.dx,
                                                           s.group)[2 * s.channel];
                        const std::uint16_t v = w[weight_index(r, taps, t.stored, i, o)];
                        // The product of two half values fits a float exactly (11 by 11
                        // significant bits), so only the addition rounds.
                        sum = std::fma(half_value(a), half_value(v), sum);
                    }
                store(c, pl, o, y, x, sum);
            }
    }
}

// --- the fast core ---

// An output group's n sums from v, narrowed into their cell: its channels are every other halfword from its
// first, the low halves of whole words in an even column and the high halves in an odd one (blocks are word
// aligned); the halfwords between, the neighbouring column's, are kept.
void narrow_into_cell(std::uint16_t *cell, bool odd_column, const float *v, const std::uint8_t *relu, u32 n) {
    // In an odd column the cell begins one halfword into the word it shares with the even column,
    // so stepping back one reaches the word's start.
    conv_f32_narrow_into_halves(reinterpret_cast<std::uint32_t *>(cell - (odd_column ? 1 : 0)), v, relu, n, odd_column);
}

// teml_f16_passes over n channels from o0 whose passes are of one form, a loop a pass (the same operations).
void uniform_passes(const plan &pl, u32 o0, float *v, u32 n) {
    // Must keep the operations and their order as in teml_f16_passes, or a channel's result would
    // depend on whether its neighbours share its form. It works on v in place, with n at most 32.
    const teml_f16_conversion &c0 = pl.conv[0];
    const float *sc = pl.scale.data() + o0, *of = pl.offset.data() + o0;
    float y[32];
    // Keeps the raw sums: the product and positive passes read the sum again after v has been
    // overwritten.
    std::copy(v, v + n, y);
    switch (c0.first) {
    // A uniform plan has passes, so its shared first form is not store; the case only completes
    // the switch.
    case teml_f16_first::store:
        break;
    case teml_f16_first::affine_relu:
        for (u32 k = 0; k < n; ++k) {
            const float t = std::fma(sc[k], y[k], of[k]);
            // Written as a comparison so that NaN and -0 both come out as +0.
            v[k] = t > 0.0f ? t : 0.0f;
        }
        break;
    case teml_f16_first::relu_offset:
        for (u32 k = 0; k < n; ++k) {
            // The product is rounded before the clamp and the offset is added after it, so this
            // cannot be folded into one fma.
            const float t = sc[k] * y[k];
            v[k] = (t > 0.0f ? t : 0.0f) + of[k];
        }
        break;
    case teml_f16_first::negative:
        for (u32 k = 0; k < n; ++k)
            v[k] = std::fma(sc[k], y[k] > 0.0f ? 0.0f : y[k], of[k]);
        break;
    case teml_f16_first::unit:
        for (u32 k = 0; k < n; ++k) {
            float t = std::fma(sc[k], y[k], of[k]);
            t = t > 0.0f ? t : 0.0f;
            v[k] = t < 1.0f ? t : 1.0f;
        }
        break;
    }
    const std::size_t D = pl.rec->out_depth;
    for (u32 i = 0; i < c0.later; ++i) {
        // Row i of the pass arrays, starting at this cell's first channel; the row length is the
        // whole output depth, not n.
        const float *ps = pl.pass_scale.data() + i * D + o0, *ph = pl.pass_high.data() + i * D + o0;
        switch (c0.pass[i].kind) {
        case teml_f16_later::clamp:
            for (u32 k = 0; k < n; ++k)
                v[k] = v[k] < ph[k] ? v[k] : ph[k];
            break;
        // The scale multiplies the raw sum first and the running value second; grouping it
        // otherwise could round differently.
        case teml_f16_later::product:
            for (u32 k = 0; k < n; ++k)
                v[k] = v[k] * (ps[k] * y[k]);
            break;
        // Replaces the running value where the raw sum is positive and keeps it elsewhere. After a
        // negative pass of scale 0.25 and offset 0, with a scale of 1 here, -2 gives -0.5 and 3
        // gives 3.
        case teml_f16_later::positive:
            for (u32 k = 0; k < n; ++k)
                v[k] = y[k] > 0.0f ? ps[k] * y[k] : v[k];
            break;
        }
    }
}

// The taps as a regular grid (stride 1 with dilations, or stride 2 over the image before its rearrangement),
// which the single-precision kernel takes; false when a dilated table is not regular.
struct grid {
    u32 stride, dil_h, dil_w;
};
bool grid_of(const plan &pl, grid &g) {
    const teml_host_record &r = *pl.rec;
    g = {r.stride, 1, 1};
    // Regular by construction: image_cell undoes the rearrangement, so in the image the filter has
    // stride 2 and no dilation.
    if (r.stride == 2) return true;
    const u32 fw = r.filter_width, fh = r.filter_height;
    // The taps were pushed by row, so entry 1 is the next column and entry fw the next row. A side
    // of length 1 has no step to measure and takes 1.
    g.dil_w = fw > 1 ? pl.taps[1].dx : 1;
    g.dil_h = fh > 1 ? pl.taps[fw].dy : 1;
    // One step must explain the whole table: column offsets 0, 2, 4 give a dilation of 2, while 0,
    // 2, 5 fail at the third column.
    for (const tap &t : pl.taps)
        if (t.dy != t.fr * g.dil_h || t.dx != t.fc * g.dil_w) return false;
    // Steps of 0, from repeated table entries, are left to the scalar core.
    return g.dil_w != 0 && g.dil_h != 0;
}

// The input cell that pixel (R, C) of the convolved image reads in group k's channels: at stride 2 its
// place in the space-to-depth image.
struct cell_at {
    u32 Y, X, phase;
};
// The inverse view of the stride-2 taps: output x with filter column fc is image column 2x + fc,
// and (2x + fc + delay) / 2 equals x + dx. For a 3x3 filter and input phases of 0, pixel (3, 4)
// lies in cell (1, 2) at phase 2.
cell_at image_cell(const plan &pl, u32 R, u32 C) {
    const teml_host_record &r = *pl.rec;
    if (r.stride == 1) return {r.in_row_phase + R, r.in_col_phase + C, 0};
    const u32 fh = r.filter_height, fw = r.filter_width;
    const u32 phase = fh > 1 && fw > 1 ? 2 * (R % 2) + C % 2 : (fh > 1 ? R % 2 : C % 2);
    return {r.in_row_phase + R / 2, r.in_col_phase + (C + pl.odd_delay) / 2, phase};
}

void compute_fast(const f16_call &c, const plan &pl, const grid &g) {
    const teml_host_record &r = *pl.rec;
    const u32 fh = r.filter_height, fw = r.filter_width, taps = static_cast<u32>(pl.taps.size());
    const u32 out_h = r.out_height, out_w = r.out_width;
    // The image covers just the pixels the windows reach. With 4 output rows at stride 2 and an
    // undilated filter of 3 rows it has 3 * 2 + 2 + 1 = 9 rows. The subtractions rely on run
    // having returned early for an empty output.
    const u32 ih = (out_h - 1) * g.stride + (fh - 1) * g.dil_h + 1,
              iw = (out_w - 1) * g.stride + (fw - 1) * g.dil_w + 1;
    const auto *w = reinterpret_cast<const std::uint16_t *>(c.weights);
    // Channelwise calls take one output group at a time with its own input group; others all at once.
    const u32 slices = pl.channelwise ? pl.out_groups : 1;
    // Kept per thread so that repeated calls reuse the storage. The contents carry nothing over:
    // each slice sizes the vectors anew and fills them before use.
    thread_local std::vector<float> image, filter, result, ones;
    for (u32 sl = 0; sl < slices; ++sl) {
        const u32 o0 = pl.channelwise ? 32 * sl : 0;
        const u32 od = pl.channelwise ? std::min<u32>(32, r.out_depth - o0) : r.out_depth;
        const u32 K = channels_of(pl, sl);
        // Every channel of every pixel is written below, and every filter row when the taps fill the grid.
        image.resize(std::size_t{ih} * iw * K);
        if (taps == fh * fw)
            filter.resize(std::size_t{taps} * K * od);
        else
            filter.assign(std::size_t{taps} * K * od, 0.0f);
        // The scratch is the calling thread's: the shares reach it through these pointers, never by its name.
        float *const image_at = image.data(), *const filter_at = filter.data();
        const auto widen_image = [&c, &pl, image_at, sl, iw, K](u32 R0, u32 R1) {
            for (u32 R = R0; R < R1; ++R)
                for (u32 C = 0; C < iw; ++C) {
                    const cell_at at = image_cell(pl, R, C);
                    float *px = image_at + (std::size_t{R} * iw + C) * K;
                    for (u32 i0 = 0; i0 < K; i0 += 32) {
                        // source_of reads only the phase of a tap, so the other fields can stay 0.
                        const tap t{0, 0, 0, 0, at.phase, 0};
                        const source s = source_of(pl, t, sl, i0);
                        // The cell's channels are every other halfword.
                        conv_f32_widen_every_other_half(px + i0, input_cell(c, pl, at.Y, at.X, s.group) + 2 * s.channel,
                                                        std::min(K, i0 + 32) - i0);
                    }
                }
        };
        // Both layouts keep an input channel pair's 32 outputs of a group as one run of 64 halfwords, the pair
        // interleaved: each run splits into the pair's two filter rows. Pairs [p0, p1).
        const auto widen_filter = [&pl, &r, filter_at, w, taps, fw, K, od, o0](u32 p0, u32 p1) {
            for (const tap &t : pl.taps) {
                // Rows are placed by filter row and column, which undoes the reversed and folded
                // order of the stream; the kernel then sees a plain grid of taps, each with K rows
                // of od outputs.
                float *rows = filter_at + (std::size_t{t.fr} * fw + t.fc) * K * od;
                for (u32 i = 2 * p0; i < 2 * p1 && i < K; i += 2)
                    for (u32 g0 = 0; g0 < od; g0 += 32) {
                        const std::uint16_t *run = w + weight_index(r, taps, t.stored, i, o0 + g0);
                        const u32 n = std::min<u32>(32, od - g0);
                        conv_f32_widen_every_other_half(rows + std::size_t{i} * od + g0, run, n);
                        // With an odd K the last pair has only one channel in use; widening its
                        // partner would write past that tap's rows.
                        if (i + 1 < K) conv_f32_widen_every_other_half(rows + std::size_t{i + 1} * od + g0, run + 1, n);
                    }
            }
        };
        // The widening is a pass over both operands as long as a few hand-offs: spread once it is larger.
        constexpr std::size_t kSpreadWidening = 32768;
        const u32 pairs = (K + 1) / 2;
        const u32 spread_threads = c.spread != nullptr ? c.spread->threads : 1;
        if (spread_threads > 1 && image.size() + filter.size() >= kSpreadWidening) {
            // Carries the two lambdas through the spreader's single untyped argument, since the
            // callback itself captures nothing. It lives on this stack frame, so run has to return
            // only after the last share is done; the kernel below also needs both operands
            // complete.
            struct widen_call {
                const decltype(widen_image) *image;
                const decltype(widen_filter) *filter;
                u32 rows, image_shares, pairs, filter_shares;
            } wc{&widen_image, &widen_filter,
                 ih,           std::min(ih, 2 * spread_threads),
                 pairs,        std::min(pairs, spread_threads)};
            // Low share numbers widen image rows and the rest widen filter pairs. Bounds come from
            // k * n / shares in 64 bits, so neighbouring shares meet without gap or overlap: 9
            // rows in 4 shares split at 0, 2, 4, 6 and 9.
            c.spread->run(
                c.spread->ctx, wc.image_shares + wc.filter_shares,
                [](void *arg, std::uint32_t k) {
                    const auto &s = *static_cast<const widen_call *>(arg);
                    if (k < s.image_shares) {
                        (*s.image)(static_cast<u32>(u64{k} * s.rows / s.image_shares),
                                   static_cast<u32>(u64{k + 1} * s.rows / s.image_shares));
                        return;
                    }
                    k -= s.image_shares;
                    (*s.filter)(static_cast<u32>(u64{k} * s.pairs / s.filter_shares),
                                static_cast<u32>(u64{k + 1} * s.pairs / s.filter_shares));
                },
                &wc);
        } else {
            widen_image(0, ih);
            widen_filter(0, pairs);
        }
        result.resize(std::size_t{out_h} * out_w * od);
        ones.assign(od, 1.0f);
        ConvF32Plan p{};
        p.in = image.data();
        p.filter = filter.data();
        p.out = result.data();
        p.start = pl.bias.data() + o0;
        // Scales of 1 and no activation: the conversion's own scales and clamps are applied
        // afterwards, in rows.
        p.scale = ones.data();
        p.in_h = ih;
        p.in_w = iw;
        p.in_c = K;
        p.out_h = out_h;
        p.out_w = out_w;
        p.out_d = od;
        p.f_h = fh;
        p.f_w = fw;
        p.f_c = K;
        p.f_o = od;
        p.k_count = K;
        p.stride_h = p.stride_w = g.stride;
        p.dil_h = g.dil_h;
        p.dil_w = g.dil_w;
        p.phases = false;
        p.act = 0;
        // Output rows [y0, y1) of channels [c0, c1): their chains, then their stores. The channels' sums lie
        // after those of the channels below c0, c1 - c0 to a pixel, so that shares of one row block with
        // different channels write apart. The scratch is the calling thread's: the shares reach it through
        // these pointers, never by its name.
        float *sums = result.data();
        const auto rows = [&c, &pl, &p, sums, o0, out_h, out_w](u32 y0, u32 y1, u32 c0, u32 c1) {
            const u32 cw = c1 - c0;
            // Each channel range owns a separate stretch of the result. With 4 rows, 5 columns and
            // 64 channels, the share from channel 32 starts at float 32 * 20 = 640 and ends at
            // 1280.
            float *base = sums + std::size_t{c0} * out_h * out_w;
            // A copy for this share: p is read by other threads at the same time and must not
            // change.
            ConvF32Plan q = p;
            q.out = base;
            // The output becomes dense over this share's channels, while f_o stays at od: the
            // filter pointer moves to channel c0, but its rows are still od floats apart.
            q.out_d = cw;
            q.filter = p.filter + c0;
            q.start = p.start + c0;
            q.scale = p.scale + c0;
            conv_f32_rows(&q, y0, y1);
            const teml_f16_conversion *cv = pl.conv.data() + o0 + c0;
            for (u32 y = y0; y < y1; ++y)
                for (u32 x = 0; x < out_w; ++x) {
                    float *v = base + (std::size_t{y} * out_w + x) * cw;
                    // The passes in place: the store below then only clamps where a one-pass Relu asks.
                    if (pl.uniform)
                        for (u32 k = 0; k < cw; k += 32)
                            uniform_passes(pl, o0 + c0 + k, v + k, std::min<u32>(32, cw - k));
                    else if (pl.passes)
                        for (u32 k = 0; k < cw; ++k)
                            v[k] = teml_f16_passes(cv[k], v[k]);
                    // One cell per output group: its channels' clamps and narrowings.
                    const bool odd = ((pl.rec->out_col_phase + x) & 1u) != 0;
                    // c0 is a multiple of 32, so each step of 32 is one whole group and therefore
                    // one cell.
                    for (u32 o = 0; o < cw; o += 32)
                        narrow_into_cell(output_cell(c, pl, (o0 + c0 + o) / 32, y, x), odd, v + o,
                                         pl.relu.data() + o0 + c0 + o, std::min<u32>(32, cw - o));
                }
        };
        // Spread by whole output block rows (8 rows from the output's row phase), a few shares per thread; an
        // image of fewer block rows than that also splits its output channels, in whole groups of 32.
        const u32 phase = r.out_row_phase, blocks = (phase + out_h + 7) / 8;
        const u32 threads = c.spread != nullptr ? c.spread->threads : 1;
        // Aims at three shares per thread, so that a slow share can be evened out by the others.
        const u32 target = 3 * threads, groups = (od + 31) / 32;
        const u32 row_shares = threads > 1 ? std::min<u32>(blocks, target) : 1;
        // Rounds up to reach the target. With 4 threads, 5 block rows and 8 groups the target is
        // 12, giving 5 row shares and min(8, 16 / 5) = 3 channel shares, 15 in all.
        const u32 col_shares = threads > 1 ? std::min<u32>(groups, (target + row_shares - 1) / row_shares) : 1;
        // A single share runs right here, also when there is no spreader. Past this point the
        // product is above 1, which needs more than one thread and so a non-null spread.
        if (row_shares * col_shares <= 1) {
            rows(0, out_h, 0, od);
            continue;
        }
        struct share_call {
            const decltype(rows) *compute;
            u32 phase, out_h, blocks, row_shares, groups, col_shares, od;
        } sc{&rows, phase, out_h, blocks, row_shares, groups, col_shares, od};
        c.spread->run(
            c.spread->ctx, row_shares * col_shares,
            [](void *arg, std::uint32_t k) {
                const auto &s = *static_cast<const share_call *>(arg);
                // Channel shares vary fastest, so consecutive share numbers cover the same block
                // rows with different output groups.
                const u32 kr = k / s.col_shares, kc = k % s.col_shares;
                const u32 b0 = static_cast<u32>(u64{kr} * s.blocks / s.row_shares);
                const u32 b1 = static_cast<u32>(u64{kr + 1} * s.blocks / s.row_shares);
                // Turns block rows into output rows, cut at block boundaries so that two row
                // shares do not write the same block. With phase 6 and 5 rows there are 2 block
                // rows: the first share takes rows 0 to 1, the second 2 to 4. Block 0 is a special
                // case because 0 - phase would wrap.
                const u32 y0 = b0 == 0 ? 0 : 8 * b0 - s.phase, y1 = std::min(8 * b1 - s.phase, s.out_h);
                const u32 g0 = static_cast<u32>(u64{kc} * s.groups / s.col_shares);
                const u32 g1 = static_cast<u32>(u64{kc + 1} * s.groups / s.col_shares);
                const u32 c0 = 32 * g0, c1 = std::min(32 * g1, s.od);
                if (y0 < y1 && c0 < c1) (*s.compute)(y0, y1, c0, c1);
            },
            &sc);
    }
}

// The two-group add (teml_f16.h): each output group's two runs of the stream, one per input group.
const char *check_add(const f16_call &c, const plan &pl) {
    const teml_host_record &r = *pl.rec;
    if (r.filter_height != 1 || r.filter_width != 1 || r.stride != 1) return "a filter other than 1x1";
    if (r.weight_letter != 'e' || r.format != fp16::kFormat) return "weights or activations other than fp16";
    if (r.channelwise != 0 || (c.params->w[teml_flags] >> 31) != 0) return "a channelwise two-group add";
    if (c.in->in_depth_blocks != 2 || r.in_depth > 64) return "an input of other than two depth groups";
    // The parameter word holds the run's length in bytes less one. The limit of 2048 is 32 input
    // channels by 32 outputs at 2 bytes each.
    const u64 run = u64{c.params->w[teml_weight_range]} + 1;
    if (run > 2048) return "a weight run longer than one input group";
    // Output groups lie 128 + run bytes apart, and a group's second run starts 128 bytes after its
    // first, so the last group also ends 128 + run bytes after its own start. The test for zero
    // groups keeps the subtraction from wrapping.
    if (pl.out_groups != 0 && u64{pl.out_groups - 1} * (128 + run) + 128 + run > r.weight_bytes)
        return "a weight stream longer than its tensor";
    if (c.weights == 0) return "no weights";
    return nullptr;
}

void compute_add(const f16_call &c, const plan &pl) {
    const teml_host_record &r = *pl.rec;
    const u32 run = c.params->w[teml_weight_range] + 1, halves = run / 2, step = 128 + run;
    const auto *base = reinterpret_cast<const std::uint8_t *>(c.weights);
    for (u32 o = 0; o < r.out_depth; ++o) {
        const u32 og = o / 32, lane = o % 32;
        for (u32 y = 0; y < r.out_height; ++y)
            for (u32 x = 0; x < r.out_width; ++x) {
                float sum = pl.bias[o];
                for (u32 blk = 0; blk < 2; ++blk) {
                    const auto *w = reinterpret_cast<const std::uint16_t *>(base + std::size_t{og} * step + 128 * blk);
                    // Channels of this input group that exist: an input depth of 40 gives 32 for
                    // the first group and 8 for the second.
                    const u32 channels = r.in_depth > 32 * blk ? std::min<u32>(32, r.in_depth - 32 * blk) : 0;
                    const std::uint16_t *cell = input_cell(c, pl, r.in_row_phase + y, r.in_col_phase + x, blk);
                    for (u32 i = 0; i < channels; ++i) {
                        const u32 k = (i / 2) * 64 + 2 * lane + i % 2;
                        // Weights past the end of the run add nothing. A run of 256 bytes has 128
                        // halfwords, so only input channels 0 to 3 of each group take part.
                        if (k < halves) sum = std::fma(half_value(cell[2 * i]), half_value(w[k]), sum);
                    }
                }
                store(c, pl, o, y, x, sum);
            }
    }
}

// Declared ahead because run and run_grouped call each other; it ends after one round, since the
// record passed back states no group.
int run(const f16_call &c);

// Group mode: the compacted weights (two input channels a vector) read as the dense block-diagonal weights
// they stand for, through a copy of the parameters whose record states no group.
int run_grouped(const f16_call &c) {
    const teml_host_record &r = c.params->host;
    if (const char *why = teml_core::check_group_weights(r, teml_core::input_groups(*c.in, r), 2, c.weights))
        return refuse(c, why);
    // The inner run reads its weights from this vector. That is sound because the inner call does
    // not come back here to resize it while it works.
    thread_local std::vector<std::uint16_t> dense;
    teml_core::expand_group_weights(r, 2, reinterpret_cast<const std::uint16_t *>(c.weights), dense);
    // The caller's parameters are const and may be in use elsewhere, so the dense record is
    // written to a copy on the stack, which outlives the inner call.
    teml_params dense_params = *c.params;
    teml_core::dense_group_record(dense_params.host, 2 * u64{dense.size()});
    dense_params.host.weight_shape_depth = 32;
    f16_call d = c;
    d.params = &dense_params;
    d.weights = reinterpret_cast<std::uintptr_t>(dense.data());
    const int rc = run(d);
    // The copy's refusal counts as the block's own: one line per operator.
    if (dense_params.host.refusal_logged != 0)
        std::atomic_ref<std::uint16_t>(c.params->host.refusal_logged).store(1, std::memory_order_relaxed);
    return rc;
}

int run(const f16_call &c) {
    // Returns without a refusal line, because refuse itself needs the parameters.
    if (c.params == nullptr || c.out == nullptr || c.in == nullptr) return -1;
    plan pl;
    pl.rec = &c.params->host;
    // Tested before other fields of the record are used, since without the tag they mean nothing.
    if (pl.rec->tag != teml_host_tag) return refuse(c, "no host record");
    if (teml_core::group_mode(*pl.rec)) return run_grouped(c);
    const bool add = c.body == teml_f16_body::add;
    // The first reason found wins and later checks are skipped, as they assume the earlier ones
    // passed. No output is written before the last check has succeeded.
    const char *why = check_geometry(c, pl);
    if (why == nullptr) why = add ? check_add(c, pl) : check_shape(c, pl);
    if (why == nullptr && !add) why = check_weights(c, pl);
    if (why == nullptr) why = check_conversion(c, pl);
    if (why != nullptr) return refuse(c, why);
    // After the checks, so an empty output with bad arguments is still refused. Both convolution
    // cores can then count on at least one row, column and channel.
    if (pl.rec->out_height == 0 || pl.rec->out_width == 0 || pl.rec->out_depth == 0) return 0;
    if (add) {
        compute_add(c, pl);
        return 0;
    }
    grid g{};
    // The add has returned by now, so the choice of core concerns the convolutions only.
    if (core_in_use.load(std::memory_order_relaxed) == teml_f16_core::fast && grid_of(pl, g))
        compute_fast(c, pl, g);
    else
        compute_scalar(c, pl);
    return 0;
}

constexpr generation gen_of(const char *name) {
    // Decides by the sixth character of the entry's name, so renaming an entry can change how its
    // bias stream is read. The name must be long enough for that index.
    return name[5] == 'v' ? generation::v73 : generation::earlier;
}

// No exception leaves a C-linkage entry.
int enter(const char *name, teml_f16_body body, const conv_out_desc *out, const conv_in_desc *in,
          std::uintptr_t weights, std::uintptr_t bias, const teml_params *params, const std::int32_t *controls,
          const std::int32_t *taps, const teml_spreader *spread = nullptr) {
    // The plan and the scratch allocate, so even a valid call can throw; that turns into -1.
    try {
        const f16_call c{name, body, gen_of(name), out, in, weights, bias, params, controls, taps, spread};
        if (body == teml_f16_body::refuse) return refuse(c, "not computed");
        return run(c);
    } catch (...) {
        return -1;
    }
}

} // namespace

// The last two arguments each signature hands to enter, in its order of controls, then taps, with
// null for what the signature lacks.
#define TEMLF16_CONTROLS_K5 nullptr, nullptr
#define TEMLF16_CONTROLS_K6 controls, nullptr
#define TEMLF16_CONTROLS_K6T nullptr, taps
#define TEMLF16_CONTROLS_K7T controls, taps
extern "C" {
// The include file is a list of TEMLF16_ENTRY lines. This expansion defines the C functions; the
// name is also passed as text, which gen_of inspects and refusals report.
#define TEMLF16_ENTRY(sig, name, body)                                                                                 \
    int name TEML_ARGS_##sig {                                                                                         \
        return enter(#name, teml_f16_body::body, out, in, weights, bias, params, TEMLF16_CONTROLS_##sig);              \
    }
#include "teml/teml_f16_kernels.inc"
#undef TEMLF16_ENTRY
}

namespace {
// Bridges the list's signature tokens to the enum, so that sig_##sig names a constant.
constexpr teml_sig sig_K5 = teml_sig::k5, sig_K6 = teml_sig::k6, sig_K6T = teml_sig::k6t, sig_K7T = teml_sig::k7t;
#define TEMLF16_ENTRY(sig, name, body)                                                                                 \
    teml_f16_entry{#name, sig_##sig, teml_f16_body::body, reinterpret_cast<void (*)()>(&name)},
// The second expansion of the same list, so the table and the functions cannot drift apart. The
// functions have different types, so each is stored as a plain function pointer together with the
// signature needed to cast it back.
const teml_f16_entry entries[] = {
#include "teml/teml_f16_kernels.inc"
};
#undef TEMLF16_ENTRY
static_assert(sizeof(entries) / sizeof(entries[0]) == teml_f16_kernel_count,
              "twenty convolution entries and the two-group add");
} // namespace

const teml_f16_entry *teml_f16_kernel_table() {
    return entries;
}

// Exact match by linear search; null when no entry has the name.
const teml_f16_entry *teml_f16_find_kernel(std::string_view name) {
    for (const auto &e : entries)
        if (name == e.name) return &e;
    return nullptr;
}

int teml_f16_call(const teml_f16_entry &e, const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                  std::uintptr_t bias, const teml_params *params, const std::int32_t *controls,
                  const std::int32_t *taps) {
    // The pointer has to be cast back to the type it was defined with, as calling through another
    // type is undefined. Arguments the signature does not take are dropped, and k7t takes the taps
    // before the controls.
    switch (e.sig) {
    case teml_sig::k5:
        return reinterpret_cast<teml_kernel5>(e.fn)(out, in, weights, bias, params);
    case teml_sig::k6:
        return reinterpret_cast<teml_kernel6>(e.fn)(out, in, weights, bias, params, controls);
    case teml_sig::k6t:
        return reinterpret_cast<teml_kernel6t>(e.fn)(out, in, weights, bias, params, taps);
    case teml_sig::k7t:
        return reinterpret_cast<teml_kernel7t>(e.fn)(out, in, weights, bias, params, taps, controls);
    default:
        return -1;
    }
}

int teml_f16_call_spread(const teml_f16_entry &e, const conv_out_desc *out, const conv_in_desc *in,
                         std::uintptr_t weights, std::uintptr_t bias, const teml_params *params,
                         const std::int32_t *controls, const std::int32_t *taps, const teml_spreader &sp) {
    // This path skips the C function and goes straight to enter, which can take a spreader. It
    // therefore nulls the arguments the signature lacks, just as the entry would have done.
    const bool v73 = e.sig == teml_sig::k6 || e.sig == teml_sig::k7t;
    const bool tapped = e.sig == teml_sig::k6t || e.sig == teml_sig::k7t;
    return enter(e.name, e.body, out, in, weights, bias, params, v73 ? controls : nullptr, tapped ? taps : nullptr,
                 &sp);
}

void teml_f16_use_core(teml_f16_core c) {
    core_in_use.store(c, std::memory_order_relaxed);
}

} // namespace kxn

namespace kxn {

namespace {

// NaN fails the comparison and gives +0, as does -0.
float max0(float x) {
    return x > 0.0f ? x : 0.0f;
}

// Pass i's words of channel o: {bias word, scale word}.
struct pass_words {
    std::uint32_t bias, scale;
};
pass_words words_of(const std::uint32_t *words, std::uint32_t P, std::uint32_t o, std::uint32_t i) {
    // A pass of one output group takes 64 words, 32 scales and then 32 biases, with a group's
    // passes together. For 3 passes, channel 33 and pass 1 the block starts at (3 + 1) * 64 = 256,
    // so the scale is word 257 and the bias word 289.
    const std::size_t block = (std::size_t{o / 32} * P + i) * 64;
    return {words[block + 32 + o % 32], words[block + o % 32]};
}

const char *read_v73(const pass_words *pw, std::uint32_t P, teml_f16_conversion &cv) {
    cv = teml_f16_conversion{};
    // The first bias word is split: the high half is the value the sum starts from, the low half
    // selects the form of the first pass.
    const std::uint32_t b0 = pw[0].bias >> 16, l0 = pw[0].bias & 0xFFFFu;
    cv.start = half_value(b0);
    cv.scale = half_value(pw[0].scale & 0xFFFFu);
    cv.offset = half_value(pw[0].scale >> 16);
    // A scale of 1.0 in the low half and an offset of 0 in the high half, so the pass would leave
    // the sum unchanged.
    const bool identity = pw[0].scale == 0x00003C00u;
    switch (l0) {
    case 0x0000u:
        // Only a lone identity pass is a plain store. With further passes or another scale, the
        // same selector means scale, offset and a clamp at 0.
        cv.first = P == 1 && identity ? teml_f16_first::store : teml_f16_first::affine_relu;
        break;
    case 0x0200u:
        // A lone identity pass with a clamp becomes a store with relu set, which keeps the plan
        // free of passes and leaves the clamp to the narrowing.
        if (P == 1 && identity) {
            cv.first = teml_f16_first::store;
            cv.relu = 1;
        } else {
            cv.first = teml_f16_first::relu_offset;
        }
        break;
    case 0x0100u:
        cv.first = teml_f16_first::negative;
        break;
    case 0x0050u:
        cv.first = teml_f16_first::unit;
        break;
    default:
        return "a bias word of no known conversion";
    }
    cv.later = static_cast<std::uint8_t>(P - 1);
    for (std::uint32_t i = 1; i < P; ++i) {
        const std::uint32_t bh = pw[i].bias >> 16, l = pw[i].bias & 0xFFFFu, sl = pw[i].scale & 0xFFFFu;
        teml_f16_pass &p = cv.pass[i - 1];
        p.scale = half_value(sl);
        p.high = half_value(pw[i].scale >> 16);
        // A later pass is recognised by its whole pattern. A clamp has zeros except for the bound
        // in the scale's high half; the other two kinds need a nonzero scale and the first pass's
        // start repeated in the bias, as they use the same sum again. Anything else is refused.
        if (l == 0 && sl == 0 && bh == 0)
            p.kind = teml_f16_later::clamp;
        else if (sl != 0 && bh == b0 && (l == 0 || l == 0x0200u))
            p.kind = l == 0 ? teml_f16_later::product : teml_f16_later::positive;
        else
            return "a later conversion pass of no known form";
    }
    return nullptr;
}

} // namespace

// Fills conv[0] to conv[out_depth - 1], or returns the reason it cannot. On a refusal part of conv
// may already be written, so the caller must not use it.
const char *teml_f16_read_conversion(bool v73, const std::uint32_t *words, std::uint64_t bias_bytes,
                                     const std::int32_t *controls, std::uint64_t controls_bytes, bool clamp,
                                     std::uint32_t out_depth, teml_f16_conversion *conv) {
    const std::uint64_t groups = (std::uint64_t{out_depth} + 31) / 32;
    if (!v73) {
        // Compact words come in whole groups of 32, 128 bytes each, so the stream must also hold
        // the padding of a partial last group.
        if (groups * 128 > bias_bytes) return "a bias stream longer than its tensor";
        for (std::uint32_t o = 0; o < out_depth; ++o) {
            if ((words[o] & 0xFFFFu) != 0) return "a compact bias word whose low half is not 0";
            conv[o] = teml_f16_conversion{};
            conv[o].start = half_value(words[o] >> 16);
            conv[o].relu = clamp ? 1 : 0;
        }
        return nullptr;
    }
    // The pass count is the first control word, so at least 4 bytes must exist before it is read.
    if (controls == nullptr || controls_bytes < 4) return "no controls";
    // Tested while still signed: a negative count would turn into a huge one in the cast below.
    if (controls[0] < 1) return "a conversion of no pass";
    const std::uint32_t P = static_cast<std::uint32_t>(controls[0]);
    // Keeps the loops within pw, which has room for just this many passes.
    if (P > teml_f16_max_passes) return "a conversion of more passes than any reading takes";
    // The count itself plus one word per pass: 3 passes need 16 bytes.
    if (controls_bytes < 4 * (std::uint64_t{P} + 1)) return "controls shorter than their passes";
    // 256 bytes per pass and group, the 64-word blocks that words_of steps over.
    if (groups * P * 256 > bias_bytes) return "a bias stream longer than its tensor";
    pass_words pw[teml_f16_max_passes];
    for (std::uint32_t o = 0; o < out_depth; ++o) {
        for (std::uint32_t i = 0; i < P; ++i)
            pw[i] = words_of(words, P, o, i);
        if (const char *why = read_v73(pw, P, conv[o])) return why;
    }
    return nullptr;
}

// Converts one sum: y stays the raw sum throughout and v is the running value. uniform_passes does
// the same over a cell, so a change here has to be made there too.
float teml_f16_passes(const teml_f16_conversion &cv, float y) {
    float v;
    switch (cv.first) {
    case teml_f16_first::store:
        // A plain store returns the sum unclamped; its relu flag takes effect when the value is
        // narrowed.
        return y;
    case teml_f16_first::affine_relu:
        v = max0(std::fma(cv.scale, y, cv.offset));
        break;
    case teml_f16_first::relu_offset:
        v = max0(cv.scale * y) + cv.offset;
        break;
    case teml_f16_first::negative:
        v = std::fma(cv.scale, y > 0.0f ? 0.0f : y, cv.offset);
        break;
    case teml_f16_first::unit:
    default:
        v = max0(std::fma(cv.scale, y, cv.offset));
        // NaN has already become 0 in max0, so the result lies between 0 and 1.
        v = v < 1.0f ? v : 1.0f;
        break;
    }
    for (std::uint8_t i = 0; i < cv.later; ++i) {
        const teml_f16_pass &p = cv.pass[i];
        switch (p.kind) {
        case teml_f16_later::clamp:
            // With this order of comparison a NaN in v yields the bound.
            v = v < p.high ? v : p.high;
            break;
        case teml_f16_later::product:
            v = v * (p.scale * y);
            break;
        case teml_f16_later::positive:
            v = y > 0.0f ? p.scale * y : v;
            break;
        }
    }
    return v;
}

std::uint16_t teml_f16_store_bits(float sum, bool relu) {
    // The clamp comes before the narrowing, on the full single-precision sum.
    if (relu) sum = sum > 0.0f ? sum : 0.0f; // NaN and -0 give +0
    return Float16(sum).bits;
}

} // namespace kxn
