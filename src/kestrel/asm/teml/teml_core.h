#ifndef KXN_ASM_TEML_CORE_H
#define KXN_ASM_TEML_CORE_H

// The host core behind the integer convolution entries (private to the family).

#include <algorithm>
#include <cstdint>

#include "dispatch/kernel_list.h"
#include "teml/teml.h"

namespace kxn::teml_core {

enum class generation : std::uint8_t { earlier, v73 };

struct call {
    const char *name;
    teml_body body;
    generation gen;
    const conv_out_desc *out;
    const conv_in_desc *in;
    std::uintptr_t weights;
    std::uintptr_t bias;
    const teml_params *params;
    const std::int32_t *controls; // null for the earlier generation
    // This call computes share `share` of `shares` of the image's output blocks (see teml_call_share).
    std::uint32_t share;
    std::uint32_t shares;
    // Where set (and of more than one thread), the call spreads its blocks through it instead.
    const teml_spreader *spread = nullptr;
    // The dilated entries' tap table.
    const std::int32_t *taps = nullptr;
    // Non-zero where the weights are block-diagonal in bands of this many input channels (a group-mode call's
    // dense form): output o of a block has non-zero weights only for inputs of its own band, (o mod 32) div band.
    std::uint32_t band = 0;
};

// Whether an entry is one of the dilated forms (which read the tap table).
bool dilated_entry(const char *name);

// The dilation a dilated entry's tap table states: column entries (offset, XOR-accumulated column bits) and row
// entries (offset, row) decoded as the dilated convolution writes them, for blocks of block_w columns (8, or 4
// for 16-bit data). The taps must lie on one grid, (pw + dil_w k, ph + dil_h j) from the input's valid origin,
// with one entry for each filter column and row (at most 128 in all), and the filter must reach no cell outside
// the input: else why the table is refused.
const char *decode_taps(const call &c, unsigned block_w, std::uint32_t &dil_h, std::uint32_t &dil_w);

// Computes one image, or refuses: -1 with nothing written and the block's one log line.
int run(const call &c);
// The same for the bnb 1x1 entries: the 4-bit weights expanded into 8-bit rows, then run's computation.
int run_bnb(const call &c);

// The geometry every entry checks before it reads a block: phases inside their blocks, descriptors that
// agree with the host record, whole block columns, tables as large as the valid regions. block_w is the
// blocks' width in cells (8, or 4 for 16-bit data); in_cols and in_rows receive the input's padded extent.
const char *check_block_geometry(const call &c, unsigned block_w, std::uint32_t &in_cols, std::uint32_t &in_rows);

// The input's depth groups from the descriptor's first entry on (its stride less the groups it starts past),
// and the table entries from that entry to the end of the image's table; both for a call whose block geometry
// was checked.
inline std::uint32_t input_groups(const conv_in_desc &in, const teml_host_record &r) {
    return in.in_depth_blocks - r.in_lead_groups;
}
inline std::uint64_t input_entries(const conv_in_desc &in, const teml_host_record &r) {
    return std::uint64_t{r.in_block_rows} * in.in_row_blocks - std::uint64_t{r.in_lead_cols} * in.in_depth_blocks -
           r.in_lead_groups;
}

// A stride-2 filter's tap (row r, column c) in its stored order: the four phase filters (even rows and
// columns, even rows and odd columns, odd rows and even columns, odd rows and columns) one after another,
// each row by row with its columns from the largest of the phase's parity down.
constexpr std::uint32_t stride2_tap(std::uint32_t fh, std::uint32_t fw, std::uint32_t r, std::uint32_t c) {
    const std::uint32_t rows[2] = {(fh + 1) / 2, fh / 2}, cols[2] = {(fw + 1) / 2, fw / 2};
    const std::uint32_t pc = c & 1, phase = 2 * (r & 1) + pc;
    std::uint32_t before = 0;
    for (std::uint32_t p = 0; p < phase; ++p)
        before += rows[p >> 1] * cols[p & 1];
    const std::uint32_t last = ((fw - 1) & 1) == pc ? fw - 1 : fw - 2;
    return before + (r / 2) * cols[pc] + (last - c) / 2;
}

// How a call's output blocks are dealt into shares, for both activation widths. The units are (block row,
// group) in that order, each all the row's block columns, or with `columns` (block row, block column, group),
// each one block: a share is always whole output blocks. Share k of n takes a run of consecutive units: each
// unit goes to the share that holds the middle of its cost (its valid cells) within the image's, so that the
// partial blocks at the image's edges weigh what they cost. The groups of one place in a share are computed
// together. Single blocks are walked back and forth, every other block row from its last column: the
// partial blocks of the right edge and of the bottom row then sit between full ones instead of ending the
// walk together, and the runs' costs come closer to the mean where the blocks are few (14 x 14 over 5
// threads: runs of 320, 288, 324, 300 and 336 cells, the longest reading one place's input, where rows walked
// one way gave two runs of 336 that each read two places').
struct block_walk {
    std::uint32_t height, width;        // the output's valid extent
    std::uint32_t row_phase, col_phase; // where it starts in its first block row and column
    std::uint32_t block_w;              // columns per block (a block has 8 rows)
    std::uint32_t groups;               // units per place
    bool columns;                       // places are runs of block columns, else whole block rows
    std::uint32_t spans = 0; // with columns: runs per block row, as even as whole blocks go (0: one block each)
    // With columns and spans 0: the blocks, each with all its groups, dealt as runs cut where the shares' costs
    // part, a share's blocks in one block row computed as one place (see share).
    bool block_runs = false;

    std::uint32_t place_rows() const { return (row_phase + height - 1) / 8 - row_phase / 8 + 1; }
    std::uint32_t row_blocks() const { return (col_phase + width - 1) / block_w - col_phase / block_w + 1; }
    std::uint32_t place_cols() const {
        if (!columns) return 1;
        const std::uint32_t n = row_blocks();
        return spans == 0 || spans > n ? n : spans;
    }
    std::uint64_t units() const {
        return std::uint64_t{place_rows()} * place_cols() * (columns && block_runs ? 1 : groups);
    }

    // Calls compute(g0, g1, y0, y1, x0, x1) for the places share `share` of `shares` reaches: groups [g0, g1)
    // over output rows [y0, y1) and columns [x0, x1).
    template <class Compute> void share(std::uint64_t share, std::uint64_t shares, Compute compute) const {
        using wide = unsigned __int128;
        const std::uint32_t cols = place_cols(), first_row = row_phase / 8, first_col = col_phase / block_w;
        const wide total = wide{height} * width * groups, S = shares;
        // The first group of a place (cost before it `before`, unit cost c) whose middle lies at or past share
        // k's start: (2 before + (2 g + 1) c) S >= 2 total k.
        const auto first_group = [&](wide before, wide c, std::uint64_t k) -> std::uint32_t {
            const wide need = 2 * total * k, at = (2 * before + c) * S;
            if (at >= need) return 0;
            const wide g = (need - at + 2 * c * S - 1) / (2 * c * S);
            return g >= groups ? groups : static_cast<std::uint32_t>(g);
        };
        wide before = 0;
        if (columns && block_runs) {
            // Each block goes to the share that holds the middle of its cost; a share's blocks in a block row
            // are neighbours in the walk's order, so one run of columns.
            const std::uint32_t n = row_blocks();
            for (std::uint32_t pr = 0; pr < place_rows(); ++pr) {
                const std::uint32_t block_row = first_row + pr;
                const std::uint32_t y0 = std::max<std::uint32_t>(block_row * 8, row_phase) - row_phase;
                const std::uint32_t y1 = std::min<std::uint32_t>(block_row * 8 + 8 - row_phase, height);
                std::uint32_t x0 = width, x1 = 0;
                for (std::uint32_t k = 0; k < n; ++k) {
                    const std::uint32_t j = pr % 2 == 0 ? k : n - 1 - k, col = first_col + j;
                    const std::uint32_t bx0 = std::max<std::uint32_t>(col * block_w, col_phase) - col_phase;
                    const std::uint32_t bx1 = std::min<std::uint32_t>(col * block_w + block_w - col_phase, width);
                    const wide c = wide{y1 - y0} * (bx1 - bx0) * groups;
                    const wide owner = (2 * before + c) * S / (2 * total);
                    before += c;
                    if (owner < share) continue;
                    if (owner > share) break;
                    x0 = std::min(x0, bx0);
                    x1 = std::max(x1, bx1);
                }
                if (x0 < x1) compute(0, groups, y0, y1, x0, x1);
                if (2 * before * S >= 2 * total * (share + 1)) return;
            }
            return;
        }
        for (std::uint32_t pr = 0; pr < place_rows(); ++pr) {
            const std::uint32_t block_row = first_row + pr;
            const std::uint32_t y0 = std::max<std::uint32_t>(block_row * 8, row_phase) - row_phase;
            const std::uint32_t y1 = std::min<std::uint32_t>(block_row * 8 + 8 - row_phase, height);
            for (std::uint32_t k = 0; k < cols; ++k) {
                std::uint32_t x0 = 0, x1 = width;
                if (columns) {
                    // Run j holds block columns [j n / cols, (j + 1) n / cols) of the row's n.
                    const std::uint64_t j = pr % 2 == 0 ? k : cols - 1 - k, n = row_blocks();
                    const auto c0 = static_cast<std::uint32_t>(first_col + j * n / cols),
                               c1 = static_cast<std::uint32_t>(first_col + (j + 1) * n / cols);
                    x0 = std::max<std::uint32_t>(c0 * block_w, col_phase) - col_phase;
                    x1 = std::min<std::uint32_t>(c1 * block_w - col_phase, width);
                }
                const wide c = wide{y1 - y0} * (x1 - x0);
                const std::uint32_t g0 = first_group(before, c, share), g1 = first_group(before, c, share + 1);
                if (g0 < g1) compute(g0, g1, y0, y1, x0, x1);
                before += c * groups;
            }
        }
    }
};

// Shares per thread of a spread call: a few, so that threads that start late or run slower even out, while
// each share keeps a block row's groups together where it can.
constexpr std::uint64_t kSharesPerThread = 3;

// Whether a call over `threads` threads deals single output blocks (block_walk::columns), given its units
// of whole block rows: where they are too few for the threads' loads to even out. A 1x1 filter at stride 1
// costs what its cells cost, so it deals blocks below two shares' worth per thread (14 x 14 8-bit blocks over
// 5 threads: 32 units of one block, not 16 of two); other filters pay each block column the filter's overlap
// and the per-row steps again, so they keep whole block rows down to two units per thread (a 27 x 27
// stride-2 output over 5 threads: 16 units of 4 block columns).
constexpr bool deal_block_columns(std::uint64_t threads, std::uint64_t row_units, bool one) {
    return threads > 1 && row_units < (one ? 2 * kSharesPerThread : 2) * threads;
}

// Where a call of one output group deals block columns (deal_block_columns) with a filter other than 1x1 at
// stride 1, its blocks go to the shares in runs cut where the shares' costs part (block_walk::block_runs) rather
// than in fixed runs per block row: fixed runs are as few as keep every share busy, so each share took one or
// two of them and the threads' loads differed by up to a run (a 54 x 54 output over 5 threads: 21 runs of 2, 2
// and 3 blocks in 15 shares, 116 us, against 100 us in runs cut at the shares' parts).
constexpr bool deal_block_runs(bool column_units, bool one, std::uint32_t groups) {
    return column_units && !one && groups == 1;
}
// Shares per thread of a call dealt in runs of blocks: one. Each share then costs as much as any other to within a
// block, and every further cut inside a block row makes two places of one, each gathering its input window
// again (3x3 over 32 channels here: a place about 3.3 us, a cell 0.13 us, so a cut weighs some 24 cells). Two
// shares a thread bought no evening out either: once a thread has started the first of its run, the last is
// its own. A 54 x 54 output over 5 threads in 10 shares gave runs of 80 to 92 us (mean 88), 5 shares' cut is
// modelled within 1 % of the best one of whole blocks and costs 1 % fewer instructions; 30 x 30: the same
// longest run (31 us), 4.5 % fewer instructions; 15 shares were dearer still (41 us against 37).
constexpr std::uint64_t kRunSharesPerThread = 1;

// Where a call deals runs of block columns (deal_block_columns), how many runs each block row takes
// (block_walk::spans): a 1x1 filter at stride 1 single blocks; other filters as few runs as give every share
// of the spread a unit, since each run pays the filter's overlap and the per-row steps again (a 54 x 54 output
// of one group over 5 threads: 7 block rows of 3 runs, 2, 2 and 3 blocks wide, where single blocks cost a
// third more than whole rows on one thread).
constexpr std::uint32_t column_spans(std::uint64_t threads, std::uint64_t row_units, std::uint32_t row_blocks,
                                     bool one) {
    if (one || row_units == 0) return 0;
    const std::uint64_t spans = (kSharesPerThread * threads + row_units - 1) / row_units;
    return spans >= row_blocks ? 0 : static_cast<std::uint32_t>(spans);
}

// Logs the refusal of an entry once per parameter block and answers -1.
int refuse(const char *name, const teml_params *params, const char *why);

// Which core the entries run. The fast core is the default; the scalar core is the reference it must equal
// code for code. Tests and benchmarks switch, never while kernels run on other threads.
enum class core_form : std::uint8_t { fast, scalar };
void use_core(core_form form);
core_form current_core();
// Whether the fast core may take the saturating byte multiply where the weights prove |w| <= 64; on by
// default, off to measure what it gains.
void allow_byte_path(bool on);

// The fast core's dispatched piece, for one filter tap and input group over one output row:
//   acc[32 x + o] += sum over q < quads, k < 4 of a_x[4 q + k] * w[128 q + 4 o + k]   (wrapping)
// for x < width, with w the tap's native rows of 32 outputs x 4 inputs. Pixel x's codes a_x are
// cells[x] (32 bytes), and the same codes in pairs[16 x ..]: per group q, the word a0 | a2 << 16 at
// pairs[16 x + q] and a1 | a3 << 16 at pairs[16 x + 8 + q]. bytes: every weight of the call is proven within +-64, so a
// saturating byte multiply is exact (then pairs is not read). fresh: the sums start at 0 instead (acc is only
// written).
//
// convert_row: cells[x][o] = mxconvert_to_u8(sums[32 x + o], bias[o], scale[o]) for x < width, o < channels
// (at most 32); the bytes of a cell past `channels` are not written. convert_row_fused: the same cells by
// relu_code(sum, bias[o], pass0[o]), prelu_code(sum, bias[o], pass0[o], pass1[o]) or
// hardswish_code(sum, bias[o], pass0[o], pass1[o]), as form says.
//
// pair_cells: pairs[16 x ..] = the codes of cells[x] in pairs as accumulate_taps reads them, for x < count.
enum class fused_form : std::uint8_t { relu, prelu, hardswish };
#define KXN_KERNEL KXN_KERNEL_DECLARE
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "teml/teml_core_kernels.inc"
#undef KXN_KERNEL_PART
#undef KXN_KERNEL

} // namespace kxn::teml_core

#endif
