// The kernel each convolution class chooses, row by row of its choice table, by the names the table gives.

#include <gtest/gtest.h>

#include "conv_choice_rows.h"

namespace {

using convtest::ChoiceRow;
using kxn::conv::ConvImplKind;

void expect_rows(const std::vector<ChoiceRow> &rows) {
    for (const ChoiceRow &r : rows)
        EXPECT_EQ(kxn::conv::choose_kernel(convtest::args_of(r)), r.expected) << convtest::describe(r);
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
TEST(ConvKernelChoice, LowPrecisionClassNamesNoTableKernel) {
    kxn::conv::KernelChoiceArgs a;
    a.kind = ConvImplKind::quant_lp;
    a.sixteen_bit = true;
    EXPECT_TRUE(kxn::conv::choose_kernel(a).empty());
}

} // namespace
