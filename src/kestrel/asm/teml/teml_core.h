#ifndef KXN_ASM_TEML_CORE_H
#define KXN_ASM_TEML_CORE_H

// The host core behind the integer convolution entries (private to the family).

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
};

// Computes one image, or refuses: -1 with nothing written and the block's one log line.
int run(const call &c);

// The geometry every entry checks before it reads a block: phases inside their blocks, descriptors that
// agree with the host record, whole block columns, tables as large as the valid regions. block_w is the
// blocks' width in cells (8, or 4 for 16-bit data); in_cols and in_rows receive the input's padded extent.
const char *check_block_geometry(const call &c, unsigned block_w, std::uint32_t &in_cols, std::uint32_t &in_rows);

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
// cells[x] (32 bytes), and the same codes in pairs[16 x ..]: per group q, the words a0 | a2 << 16 and
// a1 | a3 << 16. bytes: every weight of the call is proven within +-64, so a saturating byte multiply is
// exact (then pairs is not read).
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
