// The operator tester's own parts: signatures by the key rule, the variant enumeration and the recoding
// of a case per variant, and the comparison's verdicts and reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/block_zap.h"
#include "kxn/graph.h"
#include "kxn/op_registration.h"
#include "support/op_tester.h"

namespace {

// A family of one-output operators under several signatures: the placeholder class restored under
// each, so that a case can be run over variants that differ in layout and memory class.
constexpr kxn::OpImplDef kFamilyOps[] = {
    kxn::op_entry<kxn::DummyOpBase>("v::FxPlace", "FxPlace@fB"),
    kxn::op_entry<kxn::DummyOpBase>("v::FxPlace", "FxPlace@FB"),
    kxn::op_entry<kxn::DummyOpBase>("v::FxPlace", "FxPlace@cB"),
    kxn::op_entry<kxn::DummyOpBase>("v::FxPlace", "FxPlace@CB"),
    kxn::op_entry<kxn::DummyOpBase>("v::FxPlace", "FxPlace@fb"),  // other element type
    kxn::op_entry<kxn::DummyOpBase>("v::FxPlace", "FxPlace@f5B"), // other rank
};

} // namespace

namespace {

void register_family() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file_record_of<kFamilyOps, "test/op_tester_test">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

TEST(OpTesterSignature, KeyRuleAndItsInverse) {
    struct Case {
        std::string name;
        std::vector<std::string> outputs, inputs;
        std::string signature;
    };
    const Case cases[] = {
        {"Relu", {"fb"}, {"fb"}, "Relu@fb*2"},
        {"Check", {}, {"t", "t"}, "Check@t*2"},
        {"Add", {"fi"}, {"fi", "fi"}, "Add@fi*3"},
        {"Mul", {"FH", "FH"}, {"fH"}, "Mul@FH*2.fH"},
        {"Dequantize", {"ff"}, {"t"}, "Dequantize@ff.t"},
        {"Gather", {"fb"}, {"fb", "s4", "t"}, "Gather@fb*2.s4.t"},
        {"Split", {"cB", "cB"}, {"cB", "s4", "s4"}, "Split@cB*3.s4*2"},
        {"Output", {}, {}, "Output@"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(fx::type_signature(c.name, c.outputs, c.inputs), c.signature);
        std::vector<std::string> all = c.outputs;
        all.insert(all.end(), c.inputs.begin(), c.inputs.end());
        EXPECT_EQ(fx::signature_codes(c.signature), all);
    }
}

TEST(OpTesterSignature, CodeListsThatAreNotOnesAreTold) {
    using Codes = std::optional<std::vector<std::string>>;
    EXPECT_EQ(fx::signature_codes("Conv@ff*2."), (Codes{{"ff", "ff"}})); // an operator that takes its graph
    for (const char *s : {"@DummyOp1", "NoAt", "Relu@fb*", "Relu@fb*x", "Relu@fb*1234", "Relu@zz", "Relu@fb..ff"}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(fx::signature_codes(s), std::nullopt);
    }
}

TEST(OpTesterSignature, VariantNamesAreTestNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Check@t*2", "Check_tx2"}, {"@DummyOp1", "DummyOp1"}, {"Mul@FH*2.fH", "Mul_FHx2_fH"}, {"Conv@ff.", "Conv_ff"}};
    for (const auto &[key, name] : cases)
        EXPECT_EQ(fx::variant_test_name(::testing::TestParamInfo<std::string>(key, 0)), name);
}

TEST(OpTesterVariants, EnumeratesTheRegisteredSignaturesOfAName) {
    register_family();
    std::vector<std::string> v = fx::registered_variants("FxPlace");
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<std::string>{"FxPlace@CB", "FxPlace@FB", "FxPlace@cB", "FxPlace@f5B", "FxPlace@fB",
                                           "FxPlace@fb"}));
    EXPECT_TRUE(fx::registered_variants("FxPlac").empty()); // a name, not a prefix
    EXPECT_EQ(fx::registered_variants("Check"), std::vector<std::string>{"Check@t*2"});
}

TEST(OpTesterVariants, ACaseRunsUnderEveryVariantThatHoldsItsElements) {
    register_family();
    std::vector<std::string> ran;
    ASSERT_TRUE(fx::OpTester("FxPlace")
                    .form(fx::OpTester::Form::outputs_only)
                    .output(fx::TensorArg("fB", {1, 8, 16, 32}).quant(0.25f, 7))
                    .run_each_variant(&ran));
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"FxPlace@CB", "FxPlace@FB", "FxPlace@cB", "FxPlace@fB"}));
}

class FamilyVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(FamilyVariant, OneTestPerSignature) {
    fx::OpTester t("FxPlace");
    t.form(fx::OpTester::Form::outputs_only).output(fx::TensorArg("fB", {1, 8, 8, 32}));
    const ::testing::AssertionResult recoded = t.recode_for(GetParam());
    if (GetParam() == "FxPlace@fb" || GetParam() == "FxPlace@f5B") {
        EXPECT_FALSE(recoded); // another element type, another rank
        return;
    }
    ASSERT_TRUE(recoded);
    std::string s;
    ASSERT_TRUE(t.resolve(s));
    EXPECT_EQ(s, GetParam());
    EXPECT_TRUE(t.run());
}

// The family's file is registered here, before the parameters are enumerated.
std::vector<std::string> family_variants() {
    register_family();
    return fx::registered_variants("FxPlace");
}
INSTANTIATE_TEST_SUITE_P(Registered, FamilyVariant, ::testing::ValuesIn(family_variants()), fx::variant_test_name);

TEST(OpTesterVariants, VariadicKeysTakeTheirListsOfAnyLength) {
    // A bare t* stands for the output list and the trailing t for the input list: a case with one feature
    // output and one feature input recodes to the TCM-lettered key of its types, not to a key whose class
    // and count outputs are float.
    fx::OpTester t("MultiClassNms.fast@ff.fB.fi*2.t*.ff.fB.ff*2.t*9");
    t.form(fx::OpTester::Form::variadic)
        .output(fx::TensorArg("ff", {1, 1, 2, 4}))
        .output(fx::TensorArg("fB", {1, 1, 1, 2}).quant(1.0f, 0))
        .output(fx::TensorArg("fi", {1, 1, 1, 2}))
        .output(fx::TensorArg("fi", {1, 1, 1, 1}))
        .output(fx::TensorArg("ff", {1, 2, 1, 2}))
        .input(fx::TensorArg("ff", {1, 1, 3, 4}).data<float>(std::vector<float>(12, 0.0f)))
        .input(fx::TensorArg("fB", {1, 1, 3, 2}).quant(1.0f, 0).data<std::uint8_t>(std::vector<std::uint8_t>(6, 0)));
    for (int k = 0; k < 10; ++k)
        t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}));
    t.param(fx::TensorArg("ff", {1, 3, 1, 2}).data<float>(std::vector<float>(6, 0.0f)));
    fx::OpTester floats = t;
    EXPECT_FALSE(floats.recode_for("MultiClassNms.fast@ff.fB.ff*2.t*.ff.fB.ff*2.t*9"));
    ASSERT_TRUE(t.recode_for("MultiClassNms.fast@ff.fB.fi*2.t*.ff.FB.ff*2.t*9"));
    std::string s;
    ASSERT_TRUE(t.resolve(s));
    EXPECT_EQ(s, "MultiClassNms.fast@ff.fB.fi*2.t*.ff.FB.ff*2.t*9");
}

TEST(OpTesterVariants, OnAVectorWorkerTheOperatorIsOnTheVectorList) {
    // An operator with an entry of its own (a placeholder compiles to none, and nothing would signal).
    bool on_vector = false, on_main = true;
    EXPECT_TRUE(fx::OpTester("DecodeBbox@ff*4")
                    .output(fx::TensorArg("ff", {1, 1, 2, 4}).data<float>({-1, -1, 1, 1, 1, 1, 3, 3}))
                    .input(fx::TensorArg("ff", {1, 1, 2, 4}).data<float>(std::vector<float>(8, 0.0f)))
                    .param(fx::TensorArg("ff", {1, 1, 2, 4}).data<float>({0, 0, 2, 2, 2, 2, 2, 2}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 1, 1, 1}))
                    .tolerance(1e-3)
                    .on_vector_worker()
                    .executions(2)
                    .check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                        const auto &vec = g.run_lists.sets[GraphData::kVectorList].ops;
                        const auto &main = g.run_lists.sets[GraphData::kMainList].ops;
                        on_vector = std::find(vec.begin(), vec.end(), &op) != vec.end();
                        on_main = std::find(main.begin(), main.end(), &op) != main.end();
                        return ::testing::AssertionSuccess();
                    })
                    .run());
    EXPECT_TRUE(on_vector);
    EXPECT_FALSE(on_main);
}

TEST(OpTesterVariants, ResolutionByName) {
    register_family();
    const fx::TensorArg f("ff", {1, 1, 1, 2});
    struct Case {
        fx::OpTester tester;
        std::optional<std::string> signature; // unset: no resolution
        std::string message;                  // part of the failure
    };
    Case cases[] = {
        {fx::OpTester("Check").input(f).param(f), "Check@t*2", ""},
        {fx::OpTester("FxPlace").output(fx::TensorArg("CB", {1, 8, 8, 32})), "FxPlace@CB", ""},
        {fx::OpTester("Check").input(f).param(f).param(f), std::nullopt, "registered: Check@t*2"},
        {fx::OpTester("NoSuchOp").input(f), std::nullopt, "no registered variant of NoSuchOp takes NoSuchOp@ff"},
        {fx::OpTester("Check@ff*2").input(f).param(f), std::nullopt, "Check@ff*2 is not registered"},
    };
    for (Case &c : cases) {
        std::string s;
        const ::testing::AssertionResult r = c.tester.resolve(s);
        if (c.signature) {
            EXPECT_TRUE(r);
            EXPECT_EQ(s, *c.signature);
        } else {
            EXPECT_FALSE(r);
            EXPECT_NE(std::string(r.message()).find(c.message), std::string::npos) << r.message();
        }
    }
}

TEST(OpTesterTensor, ElementsAndTheirRealValues) {
    EXPECT_EQ(fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.5f, 10).data<std::uint8_t>({12}).describe(0), "0xc (1)");
    EXPECT_EQ(fx::TensorArg("fb", {1, 1, 1, 1}).quant(0.25f, -2).data<std::int8_t>({-6}).real(0), -1.0);
    EXPECT_EQ(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x3C00}).real(0), 1.0);
    EXPECT_EQ(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({-7}).describe(0), "-7");
    EXPECT_EQ(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({1.5f}).describe(0), "1.5");
    // Mistakes in a case are refused where they are made.
    EXPECT_THROW(fx::TensorArg("zz", {1}), std::invalid_argument);
    EXPECT_THROW(fx::TensorArg("ff", {1, 4}), std::invalid_argument);
    EXPECT_THROW(fx::TensorArg("ff", {1, 1, 1, 2}).data<double>({1.0, 2.0}), std::invalid_argument);
    EXPECT_THROW(fx::TensorArg("ff", {1, 1, 1, 2}).recode("fi"), std::invalid_argument);
    EXPECT_EQ(fx::TensorArg("ff", {1, 1, 1, 2}).recode("Ff").code(), "Ff");
}

fx::TensorArg f6(std::vector<float> v) {
    return fx::TensorArg("ff", {1, 1, 2, 3}).data(v);
}

TEST(OpTesterCompare, VerdictsAndReports) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> base{0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
    std::vector<float> last = base, small = base, neg_zero = base, nans = base;
    last[5] = 3.25f;
    small[2] = 1.5f + 1e-4f;
    neg_zero[0] = -0.0f;
    std::vector<float> pos_zero = neg_zero;
    pos_zero[0] = 0.0f;
    nans[1] = nan;
    struct Case {
        std::string what;
        fx::TensorArg found, expected;
        std::optional<double> tolerance;
        std::vector<std::string> report; // empty: the tensors match
    };
    const Case cases[] = {
        {"equal codes", f6(base), f6(base), std::nullopt, {}},
        {"the last element differs",
         f6(last),
         f6(base),
         std::nullopt,
         {"out at 5 (0,0,1,2): expected 3, found 3.25; input 0 0", "out: 1 of 6 elements differ in their codes"}},
        {"a small difference within the tolerance", f6(small), f6(base), 1e-3, {}},
        {"a small difference beyond the tolerance",
         f6(small),
         f6(base),
         1e-5,
         {"out at 2 (0,0,0,2)", "1 of 6 elements differ by more than 1e-05"}},
        {"signed zeros differ in their codes", f6(neg_zero), f6(pos_zero), std::nullopt, {"out at 0 (0,0,0,0)"}},
        {"signed zeros are equal values", f6(neg_zero), f6(pos_zero), 0.0, {}},
        {"NaN matches NaN", f6(nans), f6(nans), 0.0, {}},
        {"NaN against a number", f6(nans), f6(base), 1.0, {"out at 1 (0,0,0,1): expected 1, found nan"}},
        {"quantized values under two quantizations",
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(0.5f, 10).data<std::uint8_t>({12, 14, 16}),
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(1.0f, 0).data<std::uint8_t>({1, 2, 3}),
         0.0,
         {}},
        {"quantized codes under two quantizations",
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(0.5f, 10).data<std::uint8_t>({12, 14, 16}),
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(1.0f, 0).data<std::uint8_t>({1, 2, 3}),
         std::nullopt,
         {"out at 0 (0,0,0,0): expected 0x1 (1), found 0xc (1)", "3 of 3 elements differ"}},
        {"other dims", f6(base), fx::TensorArg("ff", {1, 1, 3, 2}).data(base), std::nullopt, {"cannot be compared"}},
    };
    const std::vector<fx::TensorArg> inputs{f6(std::vector<float>(6, 0.0f)), fx::TensorArg("fi", {1, 1, 1, 1})};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ::testing::AssertionResult r = fx::compare_tensors("out", c.found, c.expected, inputs, c.tolerance);
        EXPECT_EQ(static_cast<bool>(r), c.report.empty()) << r.message();
        for (const std::string &line : c.report)
            EXPECT_NE(std::string(r.message()).find(line), std::string::npos) << r.message();
    }
}

TEST(OpTesterCompare, ManyDifferencesAreCountedButFewListed) {
    std::vector<float> a(64, 1.0f), b(64, 2.0f);
    const ::testing::AssertionResult r = fx::compare_tensors(
        "out", fx::TensorArg("ff", {1, 1, 8, 8}).data(a), fx::TensorArg("ff", {1, 1, 8, 8}).data(b), {}, std::nullopt);
    ASSERT_FALSE(r);
    const std::string m = r.message();
    EXPECT_NE(m.find("out at 7 "), std::string::npos);
    EXPECT_EQ(m.find("out at 8 "), std::string::npos);
    EXPECT_NE(m.find("64 of 64 elements differ"), std::string::npos);
}

} // namespace

namespace {

// The storage-padding check: a shuffle of 40 channels zeroes channels 40 to 63 of its output's last depth
// block, which the check sees; over 64 channels (no depth padding, whole block rows) nothing changes.
TEST(OpTesterStoragePadding, WritesOutsideTheValidElementsAreSeen) {
    for (std::uint32_t d : {40u, 64u}) {
        SCOPED_TRACE(d);
        const std::vector<std::uint32_t> dims{1, 8, 8, d};
        std::vector<std::uint8_t> v(8 * 8 * d), want(v.size());
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = std::uint8_t(k * 7);
        for (std::size_t p = 0; p < 64; ++p)
            for (std::uint32_t c = 0; c < d; ++c)
                want[p * d + c] = v[p * d + (c % 2) * (d / 2) + c / 2];
        fx::OpTester t("ChannelShuffle.opt@cB*2.t");
        t.param(fx::TensorArg("cB", dims).quant(1, 0).data(v))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({2.0f}))
            .output(fx::TensorArg("cB", dims).quant(1, 0).data(want))
            .keep_storage_padding();
        const ::testing::AssertionResult r = t.run();
        EXPECT_EQ(bool(r), d == 64) << r.message();
        if (d == 40) {
            EXPECT_NE(std::string(r.message()).find("changed 1536 bytes of its storage padding"), std::string::npos)
                << r.message();
        }
    }
}

} // namespace
