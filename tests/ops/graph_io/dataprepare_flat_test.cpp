// The flat and weight copies between main memory and VTCM, restored by their type signatures and run:
// every flat variant moves the stored codes unchanged, quantization untouched, and the "_dyn" forms take
// the input's shape; sizes that do not fit are refused instead of copied.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"
#include "support/rng.h"

namespace {

// Random bytes for a tensor of these dims under code.
fx::TensorArg random_tensor(const std::string &code, std::vector<std::uint32_t> dims, support::Rng &rng) {
    fx::TensorArg t(code, std::move(dims));
    std::vector<std::uint8_t> b(t.storage_bytes());
    for (auto &x : b)
        x = static_cast<std::uint8_t>(rng());
    t.bytes(std::move(b));
    if (t.facts().quantized) t.quant(0.25f, 3);
    return t;
}

std::vector<std::uint32_t> dims_for(const fx::TensorTypeFacts &f) {
    return f.rank == 5 ? std::vector<std::uint32_t>{1, 2, 3, 5, 7} : std::vector<std::uint32_t>{2, 3, 5, 7};
}

// The keys of the family whose operands are both flat (the weight layouts have their own suite).
std::vector<std::string> flat_variants() {
    std::vector<std::string> keys;
    for (const char *prefix :
         {"flat_to_vtcm", "flat_from_vtcm", "ConvLayer.opt.weights_to_vtcm", "ConvLayer.opt.bias_to_vtcm",
          "ConvLayer.opt.activations_to_vtcm@", "ConvLayer.opt.activations_from_vtcm@", "flatfloat16_to_weights",
          "weights_to_flatfloat16"}) {
        for (const std::string &k : fx::registered_keys_with_prefix(prefix)) {
            const auto codes = fx::signature_codes(k);
            if (!codes || codes->size() != 2) continue;
            bool flat = true;
            for (const std::string &c : *codes) {
                const fx::TensorTypeFacts *f = fx::tensor_type_facts(c);
                flat = flat && f != nullptr && f->family == Ldefs::Family::Flat;
            }
            if (flat) keys.push_back(k);
        }
    }
    return keys;
}

class FlatCopyVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(FlatCopyVariant, MovesTheStoredCodesUnchanged) {
    support::Rng rng(0xDA7A, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    const fx::TensorTypeFacts &of = *fx::tensor_type_facts(codes[0]);
    fx::TensorArg in = random_tensor(codes[1], dims_for(of), rng);
    fx::TensorArg out(codes[0], in.dims());
    if (out.facts().quantized) out.quant(0.25f, 3);
    fx::OpTester t(GetParam());
    t.input(in).output(out).reference(
        [](const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) { outs[0].raw() = ins[0].raw(); });
    EXPECT_TRUE(t.run());
}

TEST_P(FlatCopyVariant, AnEmptyTensorCopiesNothing) {
    const auto codes = *fx::signature_codes(GetParam());
    const fx::TensorTypeFacts &f = *fx::tensor_type_facts(codes[1]);
    std::vector<std::uint32_t> dims = dims_for(f);
    dims[1] = 0;
    fx::TensorArg in(codes[1], dims);
    in.bytes({});
    EXPECT_TRUE(fx::OpTester(GetParam()).input(in).output(fx::TensorArg(codes[0], dims)).run());
}

// An output smaller than the input would be written past its end.
TEST_P(FlatCopyVariant, AnOutputSmallerThanTheInputIsRefused) {
    support::Rng rng(0xDA7B, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    const fx::TensorTypeFacts &f = *fx::tensor_type_facts(codes[1]);
    fx::TensorArg in = random_tensor(codes[1], dims_for(f), rng);
    std::vector<std::uint32_t> small = in.dims();
    small[0] = 1;
    small.back() -= 1;
    fx::TensorArg out(codes[0], small);
    if (out.facts().quantized) out.quant(0.25f, 3);
    // The "_dyn" forms refuse already in their validation (an input dim above the output's max).
    EXPECT_TRUE(fx::OpTester(GetParam()).input(in).output(out).expect_status(7).run());
}

INSTANTIATE_TEST_SUITE_P(Registered, FlatCopyVariant, ::testing::ValuesIn(flat_variants()), fx::variant_test_name);

TEST(FlatCopies, TheFamilyRegistersItsKeys) {
    const std::vector<std::string> v = flat_variants();
    auto has = [&](const char *k) { return std::find(v.begin(), v.end(), k) != v.end(); };
    for (const char *k :
         {"flat_to_vtcm@FB.fB.", "flat_from_vtcm@fi*2.", "flat_to_vtcm@F5e.f5e.", "flat_from_vtcm_dyn@fi*2.",
          "ConvLayer.opt.activations_from_vtcm@ff*2.", "flatfloat16_to_weights@fw.fe.", "weights_to_flatfloat16@fe.fw.",
          "ConvLayer.opt.bias_to_vtcm_dyn@Fi.fi.", "ConvLayer.opt.weights_to_vtcm@F5H.f5H."})
        EXPECT_TRUE(has(k)) << k;
    // Weight forms are registered too (run in the weight-layout suite).
    for (const char *k : {"ConvLayer.opt.weights_to_vtcm@Xwb.xwb.", "flat_from_vtcm@xpb.Xpb.", "flat_to_vtcm@Xwe.xwe.",
                          "ConvLayer.opt.weights_to_vtcm_dyn@Xsb.xsb."})
        EXPECT_EQ(fx::registered_keys_with_prefix(k).size(), 1u) << k;
}

TEST(FlatCopies, HalfFloatsToWeightsAndBackKeepTheirBits) {
    support::Rng rng(0xDA7C);
    fx::TensorArg in = random_tensor("fe", {1, 2, 4, 32}, rng);
    auto same = [](const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
        outs[0].raw() = ins[0].raw();
    };
    EXPECT_TRUE(
        fx::OpTester("flatfloat16_to_weights").input(in).output(fx::TensorArg("fw", in.dims())).reference(same).run());
    fx::TensorArg w = in;
    w.recode("fw");
    EXPECT_TRUE(
        fx::OpTester("weights_to_flatfloat16").input(w).output(fx::TensorArg("fe", in.dims())).reference(same).run());
}

} // namespace
