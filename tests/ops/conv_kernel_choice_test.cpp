// The kernel each convolution class chooses, row by row of its choice table, by the names the table gives.

#include <gtest/gtest.h>

#include "conv_choice_rows.h"

namespace {

using convtest::ChoiceRow;
using kxn::conv::ConvImplKind;
using kxn::conv::KernelChoiceArgs;

// Each row fills a fresh KernelChoiceArgs, so no setting carries over from the row before. A
// mismatch is reported with the row's description and the loop goes on, so one run shows every
// wrong row of a table.
void expect_rows(const std::vector<ChoiceRow> &rows) {
    for (const ChoiceRow &r : rows) {
        KernelChoiceArgs a;
        a.kind = r.kind;
        a.sixteen_bit = r.sixteen;
        a.sparse = r.sparse;
        a.flags = r.flags;
        a.fh = r.fh;
        a.fw = r.fw;
        a.top_pad_phase = r.top_pad_phase;
        a.kernel_flags = r.word12;
        EXPECT_EQ(kxn::conv::choose_kernel(a), r.expected) << convtest::describe(r);
    }
}

TEST(ConvKernelChoice, Stride1EightBitActivations) {
    expect_rows(convtest::kStride1Bit8);
}
TEST(ConvKernelChoice, Stride1SixteenBitActivations) {
    expect_rows(convtest::kStride1Bit16);
}
TEST(ConvKernelChoice, Stride2) {
    expect_rows(convtest::kStride2);
}
// Only the kind and the width are set, the rest keeps its defaults. An empty name is the expected
// answer here.
TEST(ConvKernelChoice, LowPrecisionClassNamesNoTableKernel) {
    KernelChoiceArgs a;
    a.kind = ConvImplKind::quant_lp;
    a.sixteen_bit = true;
    EXPECT_TRUE(kxn::conv::choose_kernel(a).empty());
}

} // namespace
