// The copy operators restored by their type signatures and run: byte copies, element copies through the
// interfaces, requantizing layout changes, the dynamic forms, and operands refused at restore.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "support/float_unsafe_codes.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

::testing::AssertionResult refused_at_restore(const OpTester &t) {
    // The sense is inverted: a run that succeeds is the failure here. Only a message carrying
    // restore status 95 passes; a different error, such as one raised while running, is handed
    // back with its own text so that it cannot pass for a refusal.
    const ::testing::AssertionResult r = t.run();
    if (r) return ::testing::AssertionFailure() << "restored and ran";
    if (std::string(r.message()).find("restore answered 95") == std::string::npos)
        return ::testing::AssertionFailure() << r.message();
    return ::testing::AssertionSuccess();
}

// Steps by 1 whatever T is, so a float start of 0.5 gives 0.5, 1.5, 2.5 and not multiples of 0.5.
// The last value, start + n - 1, should fit T.
template <typename T> std::vector<T> counting(std::size_t n, T start = 1) {
    std::vector<T> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(NullRequant, CopiesTheStoredBytes) {
    struct Case {
        std::string op;
        TensorArg in, out;
    };
    // The element counts passed to counting() are the products of these dims: 24 for d4 and 120
    // for d5.
    const std::vector<std::uint32_t> d4 = {1, 2, 3, 4}, d5 = {1, 2, 3, 4, 5};
    // The same numbers stand on both sides of nearly every row, because the stored bits are what
    // must survive. In the row from fs to ff, 0x3f800000 is the bit pattern of 1.0f, so a numeric
    // conversion would give a very different float. The plain Nop row from fB to ff is the
    // exception: it converts codes to real values. The last row has a zero dim and must succeed
    // while copying nothing.
    const Case cases[] = {
        {"NullRequant@fB*2", TensorArg("fB", d4).data(counting<std::uint8_t>(24)),
         TensorArg("fB", d4).data(counting<std::uint8_t>(24))},
        {"NullRequant@FB*2", TensorArg("FB", d4).data(counting<std::uint8_t>(24)),
         TensorArg("FB", d4).data(counting<std::uint8_t>(24))},
        {"NullRequant@fH*2", TensorArg("fH", d4).data(counting<std::uint16_t>(24, 1000)),
         TensorArg("fH", d4).data(counting<std::uint16_t>(24, 1000))},
        {"NullRequant@f5B*2", TensorArg("f5B", d5).data(counting<std::uint8_t>(120)),
         TensorArg("f5B", d5).data(counting<std::uint8_t>(120))},
        {"NullRequant@f5H*2", TensorArg("f5H", d5).data(counting<std::uint16_t>(120)),
         TensorArg("f5H", d5).data(counting<std::uint16_t>(120))},
        // Between integer, quantized 32-bit and float storage the bits are kept as they are.
        {"NullRequant@fs.fi", TensorArg("fi", d4).data(counting<std::int32_t>(24, -5)),
         TensorArg("fs", d4).data(counting<std::int32_t>(24, -5))},
        {"NullRequant_updateable@fs.fi", TensorArg("fi", d4).data(counting<std::int32_t>(24, -5)),
         TensorArg("fs", d4).data(counting<std::int32_t>(24, -5))},
        {"NullRequant@fi.fs", TensorArg("fs", d4).data(counting<std::int32_t>(24, 7)),
         TensorArg("fi", d4).data(counting<std::int32_t>(24, 7))},
        {"NullRequant@ff.fs", TensorArg("fs", {1, 1, 1, 1}).data<std::int32_t>({0x3f800000}),
         TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f})},
        {"*Nop.opt@fl*2", TensorArg("fl", d4).data(counting<std::int64_t>(24, -3)),
         TensorArg("fl", d4).data(counting<std::int64_t>(24, -3))},
        {"Nop@t*2", TensorArg("fB", d4).quant(0.5f, 0).data(counting<std::uint8_t>(24)),
         TensorArg("ff", d4).data(counting<float>(24, 0.5f) /* real values 0.5 .. 12 */)},
        {"*Nop@t*2", TensorArg("ff", {1, 1, 1, 0}), TensorArg("ff", {1, 1, 1, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        TensorArg want = c.out;
        // counting() cannot step by 0.5, so the expected reals are rewritten here as scale times
        // code: code 1 gives 0.5 and code 24 gives 12.
        if (c.op == "Nop@t*2")
            for (std::size_t i = 0; i < 24; ++i)
                want.set<float>(i, 0.5f * float(i + 1));
        EXPECT_TRUE(OpTester(c.op).input(c.in).output(want).run());
    }
}

// The general no-ops between tensors of one element type and quantization keep every code, whatever the
// two layouts: 32-bit integers a real of single precision cannot hold, every extreme of 8 and 16 bits, and
// fp16 NaN payloads.
TEST(NopCopy, EqualTypesKeepEveryCode) {
    const std::vector<std::int32_t> ints = support::float_unsafe_int32();
    // Both shapes hold 16 elements, so a copy between them keeps the element order while the dims
    // change. The integer list has to supply the same 16 values.
    const std::vector<std::uint32_t> d16 = {1, 2, 2, 4}, other = {1, 4, 1, 4};
    std::vector<std::uint8_t> bytes(40);
    // The cast keeps the low 8 bits. As 53 is odd, the 40 codes are all different, and both ends
    // of the range occur: i = 0 gives 255 and i = 29 gives 1792, which wraps to 0.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 53 + 255);
    // Eight values for the eight elements of {1, 1, 2, 4}, with both ends of the range and the two
    // codes around its middle.
    const std::vector<std::uint16_t> shorts = {0, 65535, 32768, 32767, 1, 65534, 40000, 12345};
    const std::vector<std::uint16_t> halves = support::float_unsafe_fp16();
    struct Case {
        TensorArg in, out;
    };
    // Quantized rows carry the same scale and offset on both sides; with different ones the
    // expected codes would no longer equal the input. Several rows also change the dims, such as
    // 2x5 into 10x1, so that element order is checked along with the layout.
    const Case cases[] = {
        {TensorArg("fi", d16).data(ints), TensorArg("fi", other).data(ints)},
        {TensorArg("ci", d16).data(ints), TensorArg("ci", d16).data(ints)},
        {TensorArg("fi", d16).data(ints), TensorArg("Ci", other).data(ints)},
        {TensorArg("Ci", d16).data(ints), TensorArg("fi", d16).data(ints)},
        {TensorArg("cB", {1, 2, 5, 4}).quant(0.37f, 200).data(bytes),
         TensorArg("fB", {1, 10, 1, 4}).quant(0.37f, 200).data(bytes)},
        {TensorArg("fH", {1, 1, 2, 4}).quant(0.001f, 30000).data(shorts),
         TensorArg("cH", {1, 1, 2, 4}).quant(0.001f, 30000).data(shorts)},
        {TensorArg("ce", {1, 1, 2, 4}).data(halves), TensorArg("fe", {1, 2, 1, 4}).data(halves)},
    };
    // Both signatures must give the same result on each row, so a new row is tested twice.
    for (const char *op : {"Nop@t*2", "*Nop@t*2"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(op) + " " + c.in.code() + " to " + c.out.code());
            EXPECT_TRUE(OpTester(op).param(c.in).output(c.out).run());
        }
}

TEST(LayoutChange, ConvertsToTheOutputsQuantization) {
    // Input scale 1, offset 0; output scale 2 (recip 0.5), offset 10: code 7 becomes 13.5, rounded to 14.
    std::vector<std::uint8_t> in(64);
    // The inputs are the multiples of 4 up to 252. Each one halves to a whole number, so none of
    // them needs rounding, and the largest result is 252 * 0.5 + 10 = 136, well below the clamp at
    // 255.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 4);
    std::vector<std::uint8_t> want(64);
    for (std::size_t i = 0; i < in.size(); ++i)
        want[i] = static_cast<std::uint8_t>(std::min(255.0f, std::nearbyint(in[i] * 0.5f + 10.0f)));
    // Replaces input 12 by the one value that lands halfway between two codes. The expected 14 is
    // written out, so this element does not depend on the formula above.
    in[3] = 7, want[3] = 14;
    const std::vector<std::uint32_t> d = {1, 2, 1, 32};
    // The same input and expected vectors serve both directions, since the values are listed in
    // element order and the type codes alone say how they are stored.
    for (const auto &[op, from, to] :
         {std::tuple<std::string, std::string, std::string>{"qu8_to_crt", "fB", "cB"}, {"crt_to_qu8", "cB", "fB"}}) {
        SCOPED_TRACE(op);
        EXPECT_TRUE(OpTester(op)
                        .param(TensorArg(from, d).quant(1.0f, 0).data(in))
                        .output(TensorArg(to, d).quant(2.0f, 10).data(want))
                        .run());
    }
    // 16 bits: a value past the top of the range saturates.
    const std::vector<std::uint16_t> in16 = {0, 65535, 30000, 1};
    // Halving the scale doubles the code, then 100 is added: 0 gives 100, 30000 gives 60100 and 1
    // gives 102. 65535 would give 131170 and stops at 65535.
    const std::vector<std::uint16_t> want16 = {100, 65535, 60100, 102};
    EXPECT_TRUE(OpTester("qu16_to_crt")
                    .param(TensorArg("fH", {1, 1, 1, 4}).quant(1.0f, 0).data(in16))
                    .output(TensorArg("cH", {1, 1, 1, 4}).quant(0.5f, 100).data(want16))
                    .run());
}

TEST(NullRequant, DynamicFormsFollowTheInputsDims) {
    // The buffer has room for 16 bytes, while the valid dims passed below, {1, 1, 2, 4}, cover
    // only the first 8.
    const TensorArg in = TensorArg("fB", {1, 2, 2, 4}).data(counting<std::uint8_t>(16));
    // Below its max the output takes the input's valid dims and their bytes.
    EXPECT_TRUE(OpTester("NullRequant_dyn@fB*2")
                    .dynamic_shapes()
                    .input(in, {1, 1, 2, 4})
                    .output(TensorArg("fB", {1, 2, 2, 4}).data(counting<std::uint8_t>(16)), {1, 1, 2, 4})
                    .run());
    // Only the first two floats lie inside the valid dims {1, 1, 1, 2}. The 3 and 4 behind them
    // are not expected in the output, which lists 0 there.
    EXPECT_TRUE(OpTester("Nop_dyn@t*2")
                    .dynamic_shapes()
                    .input(TensorArg("ff", {1, 1, 2, 2}).data<float>({1, 2, 3, 4}), {1, 1, 1, 2})
                    .output(TensorArg("ff", {1, 1, 2, 2}).data<float>({1, 2, 0, 0}), {1, 1, 1, 2})
                    .run());
    // The in-place form copies nothing: the output stays as it was.
    EXPECT_TRUE(OpTester("NullRequant_dyn_free@CH*2")
                    .param(TensorArg("CH", {1, 1, 1, 4}).data<std::uint16_t>({1, 2, 3, 4}))
                    .output(TensorArg("CH", {1, 1, 1, 4}).data<std::uint16_t>({0, 0, 0, 0}))
                    .run());
}

TEST(NullRequant, OperandsTheCopyCannotCarryAreRefusedAtRestore) {
    struct Case {
        std::string what, op;
        TensorArg in, out;
    };
    // Each row pairs a known signature with operands that break one condition: the element type,
    // the room in the output or the element count. For example, Nop is given 4 elements against 3.
    const Case cases[] = {
        {"other types than the signature's", "NullRequant@fB*2", TensorArg("fH", {1, 1, 1, 4}),
         TensorArg("fH", {1, 1, 1, 4})},
        {"an output smaller than the input", "NullRequant@fB*2", TensorArg("fB", {1, 1, 2, 4}),
         TensorArg("fB", {1, 1, 1, 4})},
        {"another element count", "Nop@t*2", TensorArg("ff", {1, 1, 1, 4}), TensorArg("ff", {1, 1, 1, 3})},
        {"a layout change to a smaller output", "crt_to_qu8", TensorArg("cB", {1, 1, 2, 32}),
         TensorArg("fB", {1, 1, 1, 32})},
        {"an in-place form of other types", "NullRequant_dyn_free@CH*2", TensorArg("CB", {1, 1, 1, 4}),
         TensorArg("CB", {1, 1, 1, 4})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TensorArg in = c.in;
        // The contents do not matter, as no copy is expected to run. The zero bytes are sized from
        // the tensor's own storage, which keeps the input complete whatever its type and layout.
        in.bytes(std::vector<std::uint8_t>(in.storage_bytes()));
        EXPECT_TRUE(refused_at_restore(OpTester(c.op).param(in).output(c.out)));
    }
}

} // namespace
