/*
 * Pairs hand-written inputs of the kernel choice with the kernel name each must give. Three tables
 * split the cases: 8-bit stride 1, 16-bit stride 1, and stride 2 at both widths. A row goes two
 * ways: args_of turns it into the argument struct of the choice, and describe turns it into a
 * one-line label. The tables are inline constants and both functions take the row by const
 * reference, so rows can be walked in any order.
 */
#ifndef TESTS_OPS_CONV_CHOICE_ROWS_H
#define TESTS_OPS_CONV_CHOICE_ROWS_H

// The rows of the convolution family's kernel-choice tables: a class, the flag word, the filter and what
// the setup wrote, and the kernel the row names.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ops/conv/conv_kernel_choice.h"

namespace convtest {

using kxn::conv::ConvImplKind;

// Rows fill this aggregate by position, so the member order is part of all three tables.
// Neighbours of the same type (sixteen and sparse, fh and fw, top_pad_phase and word12) can be
// swapped without a compile error; insert or reorder members only together with the rows.
struct ChoiceRow {
    ConvImplKind kind;
    bool sixteen;
    // In the tables a sparse row expects a teml_v73_ name ending in _sparsity, even for the kinds
    // whose dense rows expect names without v73.
    bool sparse;
    // Bits combine, and the rows fix which one wins: 0x50 sets bits 4 and 6 and expects an hnh
    // kernel, not hhh.
    std::uint32_t flags;
    // Height first, then width: 3, 1 is the Nx1 shape and 1, 3 the 1xN shape in the stride-2 rows.
    unsigned fh, fw;
    // Matters in the 16-bit stride-1 rows, where a 5x5 filter expects the 5x5 kernel for a nonzero
    // phase and the NxN kernel for 0. A 7x7 filter expects NxN even with a nonzero phase.
    std::uint32_t top_pad_phase;
    // The rows vary this word only in the 8-bit stride-1 table, where its top bit separates two
    // 1x1 kernels.
    std::uint32_t word12;
    // Points at a string literal, so compare the characters, not the pointer. Neither describe nor
    // args_of reads it.
    const char *expected;
};

// Bit 31 alone, the sign bit if the word is read as signed. The row with 0x7FFFFFFF is its
// counterpart: all the other bits set, and the ordinary kernel expected.
inline constexpr std::uint32_t kNeg = 0x80000000u;
// Bit 15 alone; or-ed with 0x10 it gives 0x8010, which the dense v73 16-bit rows use to show that
// hch goes before hnh.
inline constexpr std::uint32_t kTwoBit = 0x8000u;

// Labels a row by its inputs, leaving out the expected name. The kind prints as its enumerator's
// number, so reordering the enum changes the labels. A dense 16-bit 3x3 row with flags 0x30 ends
// in "16-bit dense F=0x30 3x3 phase 0 word12=0x0".
inline std::string describe(const ChoiceRow &r) {
    std::ostringstream o;
    // The number base sticks to the stream, so it must go back to decimal after the flags;
    // otherwise a filter side of 10 would print as "a".
    o << "kind " << static_cast<int>(r.kind) << (r.sixteen ? " 16-bit" : " 8-bit") << (r.sparse ? " sparse" : " dense")
      << std::hex << " F=0x" << r.flags << std::dec << " " << r.fh << "x" << r.fw << " phase " << r.top_pad_phase
      << std::hex << " word12=0x" << r.word12;
    return o.str();
}

using K = ConvImplKind;
// The dwconv name needs everything at once: v73, dense, bit 4 clear, a 1x1 filter and the top bit
// of word12. Rows that drop one condition guard this: the earlier class with kNeg, 0x7FFFFFFF, and
// a 7x1 filter with kNeg all expect ordinary kernels. The 1x3 row shows that one side of 1 is not
// enough for a 1x1 kernel.
inline const std::vector<ChoiceRow> kStride1Bit8 = {
    // Sparse marker, either implementation: 4-bit by F bit 4, else 8-bit.
    {K::quant, false, true, 0x10, 1, 1, 0, 0, "teml_v73_convbnb1x1_stride1_sparsity"},
    {K::quant_v73, false, true, 0x10, 3, 3, 0, 0, "teml_v73_convbnb_stride1_sparsity"},
    {K::quant, false, true, 0, 1, 1, 0, 0, "teml_v73_convbbb1x1_stride1_sparsity"},
    {K::quant_v73, false, true, 0, 3, 3, 0, 0, "teml_v73_convbbb_stride1_sparsity"},
    // Earlier generation, dense: F not consulted.
    {K::quant, false, false, 0x10, 1, 1, 0, 0, "teml_convbbb1x1_stride1"},
    {K::quant, false, false, 0, 1, 1, 0, kNeg, "teml_convbbb1x1_stride1"},
    {K::quant, false, false, 0x10, 3, 3, 0, 0, "teml_convbbb_stride1"},
    // v73, dense.
    {K::quant_v73, false, false, 0x10, 1, 1, 0, 0, "teml_v73_convbnb1x1_stride1"},
    {K::quant_v73, false, false, 0x10, 1, 3, 0, 0, "teml_v73_convbnb_stride1"},
    {K::quant_v73, false, false, 0, 1, 1, 0, kNeg, "teml_v73_dwconvbbb1x1_stride1"},
    {K::quant_v73, false, false, 0, 1, 1, 0, 0x7FFFFFFF, "teml_v73_convbbb1x1_stride1"},
    {K::quant_v73, false, false, 0, 7, 1, 0, kNeg, "teml_v73_convbbb_stride1"},
};

// Type and shape are picked separately and joined in the name. Beyond 1x1 and the phased 5x5,
// filters with sides up to 4 (2x4, 3x4) expect the general kernel, while one long side is enough
// for NxN, as in 1x6 and 1x7. For sparse rows kTwoBit changes nothing: it still expects hbh. Bit 5
// alone also leaves a dense v73 1x1 at hbh.
inline const std::vector<ChoiceRow> kStride1Bit16 = {
    // Sparse: hnh before hhh before hbh; shapes 1x1, general, 5x5 only with a top-pad phase, NxN.
    {K::quant, true, true, 0x50, 1, 1, 0, 0, "teml_v73_convhnh1x1_stride1_sparsity"},
    {K::quant_v73, true, true, 0x10, 3, 3, 0, 0, "teml_v73_convhnh_stride1_sparsity"},
    {K::quant_v73, true, true, 0x10, 5, 5, 3, 0, "teml_v73_convhnh_5x5_stride1_sparsity"},
    {K::quant_v73, true, true, 0x10, 5, 5, 0, 0, "teml_v73_convhnh_NxN_stride1_sparsity"},
    {K::quant, true, true, 0x40, 1, 1, 0, 0, "teml_v73_convhhh1x1_stride1_sparsity"},
    {K::quant, true, true, 0x40, 2, 4, 0, 0, "teml_v73_convhhh_stride1_sparsity"},
    {K::quant_v73, true, true, 0x40, 5, 5, 1, 0, "teml_v73_convhhh_5x5_stride1_sparsity"},
    {K::quant_v73, true, true, 0x40, 7, 7, 1, 0, "teml_v73_convhhh_NxN_stride1_sparsity"},
    {K::quant_v73, true, true, kTwoBit, 1, 1, 0, 0, "teml_v73_convhbh1x1_stride1_sparsity"},
    {K::quant_v73, true, true, 0, 3, 3, 0, 0, "teml_v73_convhbh_stride1_sparsity"},
    {K::quant_v73, true, true, 0, 5, 5, 7, 0, "teml_v73_convhbh_5x5_stride1_sparsity"},
    {K::quant_v73, true, true, 0, 1, 6, 7, 0, "teml_v73_convhbh_NxN_stride1_sparsity"},
    // Earlier generation, dense: hnh or hbh, F bit 6 and the 2-bit field not consulted.
    {K::quant, true, false, 0x10, 1, 1, 0, 0, "teml_convhnh1x1_stride1"},
    {K::quant, true, false, 0x10, 3, 3, 0, 0, "teml_convhnh_stride1"},
    {K::quant, true, false, 0x10, 5, 5, 2, 0, "teml_convhnh_5x5_stride1"},
    {K::quant, true, false, 0x10, 9, 9, 2, 0, "teml_convhnh_NxN_stride1"},
    {K::quant, true, false, 0x40 | kTwoBit, 1, 1, 0, 0, "teml_convhbh1x1_stride1"},
    {K::quant, true, false, 0x40, 3, 4, 0, 0, "teml_convhbh_stride1"},
    {K::quant, true, false, 0, 5, 5, 4, 0, "teml_convhbh_5x5_stride1"},
    {K::quant, true, false, 0, 5, 5, 0, 0, "teml_convhbh_NxN_stride1"},
    // v73, dense: hch, then hnh (F bit 5 on a 1x1 too: the later generation's stub would write nothing), hhh,
    // hbh.
    {K::quant_v73, true, false, kTwoBit | 0x10, 1, 1, 0, 0, "teml_v73_convhch1x1_stride1"},
    {K::quant_v73, true, false, kTwoBit, 3, 3, 0, 0, "teml_v73_convhch_stride1"},
    {K::quant_v73, true, false, kTwoBit, 5, 5, 5, 0, "teml_v73_convhch_5x5_stride1"},
    {K::quant_v73, true, false, kTwoBit, 7, 7, 5, 0, "teml_v73_convhch_NxN_stride1"},
    {K::quant_v73, true, false, 0x10, 1, 1, 0, 0, "teml_v73_convhnh1x1_stride1"},
    {K::quant_v73, true, false, 0x30, 1, 1, 0, 0, "teml_v73_convhnh1x1_stride1"},
    {K::quant_v73, true, false, 0x30, 3, 3, 0, 0, "teml_v73_convhnh_stride1"},
    {K::quant_v73, true, false, 0x10, 5, 5, 6, 0, "teml_v73_convhnh_5x5_stride1"},
    {K::quant_v73, true, false, 0x10, 5, 5, 0, 0, "teml_v73_convhnh_NxN_stride1"},
    {K::quant_v73, true, false, 0x40, 1, 1, 0, 0, "teml_v73_convhhh1x1_stride1"},
    {K::quant_v73, true, false, 0x40, 3, 3, 0, 0, "teml_v73_convhhh_stride1"},
    {K::quant_v73, true, false, 0x40, 5, 5, 1, 0, "teml_v73_convhhh_5x5_stride1"},
    {K::quant_v73, true, false, 0x40, 1, 7, 1, 0, "teml_v73_convhhh_NxN_stride1"},
    {K::quant_v73, true, false, 0x20, 1, 1, 0, 0, "teml_v73_convhbh1x1_stride1"},
    {K::quant_v73, true, false, 0, 3, 3, 0, 0, "teml_v73_convhbh_stride1"},
    {K::quant_v73, true, false, 0, 5, 5, 3, 0, "teml_v73_convhbh_5x5_stride1"},
    {K::quant_v73, true, false, 0, 5, 5, 0, 0, "teml_v73_convhbh_NxN_stride1"},
    {K::quant_v73, true, false, 0, 7, 7, 3, 0, "teml_v73_convhbh_NxN_stride1"},
};

// Shape is tested by height 1 first, then width 1, then general; there are no 5x5 or NxN names
// here, and phase and word12 stay 0. In the 8-bit rows bit 4 counts only for the general shape: a
// v73 3x1 filter with 0x10 still expects convbbbNx1, while 3x3 expects convbnb. The 16-bit rows do
// have hnh kernels for 1xN and Nx1.
inline const std::vector<ChoiceRow> kStride2 = {
    // 8-bit, plain class: F not consulted; 1xN wins over Nx1 for a 1x1 filter.
    {K::stride2, false, true, 0x10, 1, 1, 0, 0, "teml_v73_convbbb1xN_stride2_sparsity"},
    {K::stride2, false, true, 0x10, 3, 1, 0, 0, "teml_v73_convbbbNx1_stride2_sparsity"},
    {K::stride2, false, true, 0x10, 3, 3, 0, 0, "teml_v73_convbbb_stride2_sparsity"},
    {K::stride2, false, false, 0x10, 1, 5, 0, 0, "teml_convbbb1xN_stride2"},
    {K::stride2, false, false, 0, 5, 1, 0, 0, "teml_convbbbNx1_stride2"},
    {K::stride2, false, false, 0x10, 3, 3, 0, 0, "teml_convbbb_stride2"},
    // 8-bit, v68: the 4-bit general kernel only when sparse.
    {K::stride2_v68, false, true, 0x10, 3, 3, 0, 0, "teml_v73_convbnb_stride2_sparsity"},
    {K::stride2_v68, false, true, 0x10, 1, 3, 0, 0, "teml_v73_convbbb1xN_stride2_sparsity"},
    {K::stride2_v68, false, true, 0, 3, 3, 0, 0, "teml_v73_convbbb_stride2_sparsity"},
    {K::stride2_v68, false, false, 0x10, 3, 3, 0, 0, "teml_convbbb_stride2"},
    {K::stride2_v68, false, false, 0x10, 3, 1, 0, 0, "teml_convbbbNx1_stride2"},
    // 8-bit, v73.
    {K::stride2_v73, false, true, 0x10, 3, 3, 0, 0, "teml_v73_convbnb_stride2_sparsity"},
    {K::stride2_v73, false, true, 0x10, 3, 1, 0, 0, "teml_v73_convbbbNx1_stride2_sparsity"},
    {K::stride2_v73, false, false, 0x10, 1, 1, 0, 0, "teml_v73_convbbb1xN_stride2"},
    {K::stride2_v73, false, false, 0x10, 3, 1, 0, 0, "teml_v73_convbbbNx1_stride2"},
    {K::stride2_v73, false, false, 0x10, 3, 3, 0, 0, "teml_v73_convbnb_stride2"},
    {K::stride2_v73, false, false, 0, 3, 3, 0, 0, "teml_v73_convbbb_stride2"},
    // 16-bit, plain class.
    {K::stride2, true, true, 0, 1, 3, 0, 0, "teml_v73_convhbh1xN_stride2_sparsity"},
    {K::stride2, true, true, 0, 3, 1, 0, 0, "teml_v73_convhbhNx1_stride2_sparsity"},
    {K::stride2, true, true, 0, 3, 3, 0, 0, "teml_v73_convhbh_stride2_sparsity"},
    {K::stride2, true, false, 0, 1, 3, 0, 0, "teml_convhbh1xN_stride2"},
    {K::stride2, true, false, 0, 3, 1, 0, 0, "teml_convhbhNx1_stride2"},
    {K::stride2, true, false, 0, 3, 3, 0, 0, "teml_convhbh_stride2"},
    // 16-bit, v68.
    {K::stride2_v68, true, true, 0x50, 1, 2, 0, 0, "teml_v73_convhnh1xN_stride2_sparsity"},
    {K::stride2_v68, true, true, 0x10, 2, 1, 0, 0, "teml_v73_convhnhNx1_stride2_sparsity"},
    {K::stride2_v68, true, true, 0x10, 3, 3, 0, 0, "teml_v73_convhnh_stride2_sparsity"},
    {K::stride2_v68, true, true, 0x40, 1, 2, 0, 0, "teml_v73_convhhh1xN_stride2_sparsity"},
    {K::stride2_v68, true, true, 0x40, 2, 1, 0, 0, "teml_v73_convhhhNx1_stride2_sparsity"},
    {K::stride2_v68, true, true, 0x40, 3, 3, 0, 0, "teml_v73_convhhh_stride2_sparsity"},
    {K::stride2_v68, true, true, kTwoBit, 3, 3, 0, 0, "teml_v73_convhbh_stride2_sparsity"},
    {K::stride2_v68, true, false, 0x10, 1, 3, 0, 0, "teml_convhnh1xN_stride2"},
    {K::stride2_v68, true, false, 0x10, 3, 1, 0, 0, "teml_convhnhNx1_stride2"},
    {K::stride2_v68, true, false, 0x10, 3, 3, 0, 0, "teml_convhnh_stride2"},
    {K::stride2_v68, true, false, 0x40 | kTwoBit, 3, 3, 0, 0, "teml_convhbh_stride2"},
    // 16-bit, v73: hch, hnh, hhh, hbh in that order.
    {K::stride2_v73, true, true, 0x10, 3, 3, 0, 0, "teml_v73_convhnh_stride2_sparsity"},
    {K::stride2_v73, true, false, kTwoBit | 0x10, 1, 3, 0, 0, "teml_v73_convhch1xN_stride2"},
    {K::stride2_v73, true, false, kTwoBit, 3, 1, 0, 0, "teml_v73_convhchNx1_stride2"},
    {K::stride2_v73, true, false, kTwoBit, 3, 3, 0, 0, "teml_v73_convhch_stride2"},
    {K::stride2_v73, true, false, 0x50, 1, 3, 0, 0, "teml_v73_convhnh1xN_stride2"},
    {K::stride2_v73, true, false, 0x10, 3, 1, 0, 0, "teml_v73_convhnhNx1_stride2"},
    {K::stride2_v73, true, false, 0x10, 3, 3, 0, 0, "teml_v73_convhnh_stride2"},
    {K::stride2_v73, true, false, 0x40, 1, 3, 0, 0, "teml_v73_convhhh1xN_stride2"},
    {K::stride2_v73, true, false, 0x40, 3, 1, 0, 0, "teml_v73_convhhhNx1_stride2"},
    {K::stride2_v73, true, false, 0x40, 3, 3, 0, 0, "teml_v73_convhhh_stride2"},
    {K::stride2_v73, true, false, 0, 1, 3, 0, 0, "teml_v73_convhbh1xN_stride2"},
    {K::stride2_v73, true, false, 0, 3, 1, 0, 0, "teml_v73_convhbhNx1_stride2"},
    {K::stride2_v73, true, false, 0, 3, 3, 0, 0, "teml_v73_convhbh_stride2"},
};

// The choice's inputs as the row states them.
inline kxn::conv::KernelChoiceArgs args_of(const ChoiceRow &r) {
    // Filled by member name, so the order of members in KernelChoiceArgs does not matter here,
    // unlike in the rows.
    kxn::conv::KernelChoiceArgs a;
    a.kind = r.kind;
    a.sixteen_bit = r.sixteen;
    a.sparse = r.sparse;
    a.flags = r.flags;
    a.fh = r.fh;
    a.fw = r.fw;
    a.top_pad_phase = r.top_pad_phase;
    // The whole word is passed, not just its top bit, so the 0x7FFFFFFF row really tests that the
    // other bits are ignored.
    a.kernel_flags = r.word12;
    return a;
}

} // namespace convtest

#endif
