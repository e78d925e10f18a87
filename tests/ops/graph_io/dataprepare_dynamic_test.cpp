// Data preparation of weight layouts and of tensors below their max dims, restored by their type signatures
// and run: weight tensors reach their twin element for element, whatever the weight layout; every "_dyn"
// form, in a graph with dynamic shapes, gives its output the input's valid dims and the state they mean,
// and moves the valid elements (or none, for an empty dim).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/dma.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;

fx::TensorArg random_tensor(const std::string &code, Dims dims, support::Rng &rng) {
    fx::TensorArg t(code, std::move(dims));
    std::vector<std::uint8_t> b(t.storage_bytes());
    for (auto &x : b)
        x = static_cast<std::uint8_t>(rng());
    t.bytes(std::move(b));
    if (t.facts().quantized) t.quant(0.5f, 3);
    return t;
}

fx::TensorArg like(const std::string &code, const fx::TensorArg &in) {
    fx::TensorArg t(code, in.dims());
    if (t.facts().quantized) t.quant(in.scale(), in.offset());
    return t;
}

void same_codes(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    outs[0].raw() = ins[0].raw();
}

const char *const kPrefixes[] = {"flat_to_vtcm", "flat_from_vtcm", "ConvLayer.opt.weights_to_vtcm",
                                 "ConvLayer.opt.bias_to_vtcm", "ConvLayer.opt.activations_"};

// Two-operand keys of the family whose operands satisfy pick.
template <typename Pick> std::vector<std::string> keys_where(Pick pick) {
    std::vector<std::string> keys;
    for (const char *prefix : kPrefixes)
        for (const std::string &k : fx::registered_keys_with_prefix(prefix)) {
            const auto codes = fx::signature_codes(k);
            if (!codes || codes->size() != 2) continue;
            const fx::TensorTypeFacts *o = fx::tensor_type_facts((*codes)[0]), *i = fx::tensor_type_facts((*codes)[1]);
            if (o != nullptr && i != nullptr && pick(k, *o, *i) && std::find(keys.begin(), keys.end(), k) == keys.end())
                keys.push_back(k);
        }
    return keys;
}

std::vector<std::string> weight_variants() {
    return keys_where([](const std::string &, const fx::TensorTypeFacts &o, const fx::TensorTypeFacts &i) {
        return o.weights() && i.weights();
    });
}

std::vector<std::string> dynamic_variants() {
    return keys_where([](const std::string &k, const fx::TensorTypeFacts &o, const fx::TensorTypeFacts &i) {
        return k.find("_dyn@") != std::string::npos && o.rank == 4 && i.rank == 4;
    });
}

// The transfers started on the graph's DMA manager: weight and bias keys other than the 5-D copies, and
// four weight keys of the plain copy names.
bool is_dma(const std::string &key) {
    const auto codes = *fx::signature_codes(key);
    if (key.rfind("ConvLayer.opt.weights_to_vtcm", 0) == 0 || key.rfind("ConvLayer.opt.bias_to_vtcm", 0) == 0)
        return fx::tensor_type_facts(codes[1])->rank == 4;
    for (const char *k :
         {"flat_to_vtcm@Xwb.xwb.", "flat_to_vtcm@Xpb.xpb.", "flat_from_vtcm@xsb.Xsb.", "flat_from_vtcm@xpb.Xpb."})
        if (key == k) return true;
    return false;
}

// Dims whose weight groups are whole, and dims that leave a part of every group unused.
const Dims kWeightShapes[] = {{1, 1, 32, 32}, {3, 3, 64, 32}, {1, 2, 40, 32}, {2, 1, 4, 3}};

class WeightCopyVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(WeightCopyVariant, EveryElementReachesTheTwin) {
    support::Rng rng(0x3E16, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    for (const Dims &dims : kWeightShapes) {
        const fx::TensorArg in = random_tensor(codes[1], dims, rng);
        EXPECT_TRUE(fx::OpTester(GetParam()).param(in).output(like(codes[0], in)).reference(same_codes).run())
            << "dims " << dims[0] << "x" << dims[1] << "x" << dims[2] << "x" << dims[3];
    }
}

// Element (0, 0, 0, 0) away from the storage's start: the synchronous copy moves the whole storage, the
// transfer from that element would reach past the input's end and is refused.
TEST_P(WeightCopyVariant, APaddedWeightTensor) {
    support::Rng rng(0x3E17, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    fx::TensorArg in = random_tensor(codes[1], {1, 1, 32, 32}, rng);
    in.pad_before({0, 1, 0, 0});
    fx::TensorArg out = like(codes[0], in);
    out.pad_before({0, 1, 0, 0});
    fx::OpTester t(GetParam());
    t.param(in).output(out);
    if (is_dma(GetParam()))
        EXPECT_TRUE(t.expect_status(7).run());
    else
        EXPECT_TRUE(t.reference(same_codes).run());
}

INSTANTIATE_TEST_SUITE_P(Registered, WeightCopyVariant, ::testing::ValuesIn(weight_variants()), fx::variant_test_name);

TEST(WeightCopies, EveryWeightLayoutOfTheFamilyIsCovered) {
    const std::vector<std::string> v = weight_variants();
    for (const char *k : {"ConvLayer.opt.weights_to_vtcm@Xwb.xwb.", "ConvLayer.opt.weights_to_vtcm@Xpb.xpb.",
                          "ConvLayer.opt.weights_to_vtcm@Xsb.xsb.", "ConvLayer.opt.weights_to_vtcm@Xwe.xwe.",
                          "ConvLayer.opt.weights_to_vtcm@Xpe.xpe.", "ConvLayer.opt.weights_to_vtcm_dyn@Xsb.xsb.",
                          "flat_to_vtcm@Xwb.xwb.", "flat_to_vtcm@Xpe.xpe.", "flat_from_vtcm@xsb.Xsb.",
                          "flat_from_vtcm@xpb.Xpb.", "flat_from_vtcm@xwe.Xwe."})
        EXPECT_NE(std::find(v.begin(), v.end(), k), v.end()) << k;
}

// The input's valid dims for a tensor of these max dims: one below its max, or an empty one.
Dims partial_of(const Dims &max) {
    return {max[0], max[1] - 1, max[2], max[3] - 1};
}
Dims empty_of(const Dims &max) {
    return {max[0], 0, max[2], max[3]};
}

Dims max_dims_for(const fx::TensorTypeFacts &in) {
    if (in.weights()) return {1, 2, 32, 32};
    return {2, 9, 10, 40};
}

// The output's dynamic state and, for the transfers on the graph's manager, how many were started into the
// output's storage.
fx::OpTester::GraphCheck state_is(int state, std::optional<std::uint32_t> transfers) {
    return [=](Graph &g, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (out == nullptr) return ::testing::AssertionFailure() << "no output";
        if (static_cast<int>(out->get_dynamic_state()) != state)
            return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
        const auto *begin = static_cast<const unsigned char *>(const_cast<Tensor *>(out)->raw_data());
        std::uint32_t into = 0;
        for (std::uint32_t id = 0; id < g.dma.next_id; ++id) {
            const auto *dst =
                reinterpret_cast<const unsigned char *>(g.dma.slot(kxn::DMA_Manager::slot_of(id))->head.dst);
            into += dst >= begin && dst < begin + out->total_storage_bytes() ? 1 : 0;
        }
        if (transfers && into != *transfers)
            return ::testing::AssertionFailure() << into << " transfers started into the output";
        return ::testing::AssertionSuccess();
    };
}

class DynamicVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(DynamicVariant, TheOutputTakesTheValidDimsAndElements) {
    support::Rng rng(0xD711, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    const Dims max = max_dims_for(*fx::tensor_type_facts(codes[1]));
    const Dims valid = partial_of(max);
    const fx::TensorArg in = random_tensor(codes[1], max, rng);
    fx::OpTester t(GetParam());
    t.dynamic_shapes().param(in, valid).output(like(codes[0], in), valid).reference(same_codes);
    EXPECT_TRUE(t.check_graph(state_is(1, std::nullopt)).run());
}

TEST_P(DynamicVariant, AtTheMaxDimsTheStateIsFull) {
    support::Rng rng(0xD712, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    const fx::TensorArg in = random_tensor(codes[1], max_dims_for(*fx::tensor_type_facts(codes[1])), rng);
    fx::OpTester t(GetParam());
    t.dynamic_shapes().param(in).output(like(codes[0], in)).reference(same_codes);
    EXPECT_TRUE(t.check_graph(state_is(0, is_dma(GetParam()) ? std::optional<std::uint32_t>(1) : std::nullopt)).run());
}

TEST_P(DynamicVariant, AnEmptyDimMovesNothing) {
    support::Rng rng(0xD713, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    const Dims max = max_dims_for(*fx::tensor_type_facts(codes[1]));
    const fx::TensorArg in = random_tensor(codes[1], max, rng);
    fx::OpTester t(GetParam());
    t.dynamic_shapes().param(in, empty_of(max)).output(like(codes[0], in), empty_of(max));
    EXPECT_TRUE(t.check_graph(state_is(2, is_dma(GetParam()) ? std::optional<std::uint32_t>(0) : std::nullopt)).run());
}

// A static output keeps its dims and state and takes the whole copy.
TEST_P(DynamicVariant, AStaticOutputIsCopiedWhole) {
    support::Rng rng(0xD714, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    const fx::TensorArg in = random_tensor(codes[1], max_dims_for(*fx::tensor_type_facts(codes[1])), rng);
    EXPECT_TRUE(fx::OpTester(GetParam())
                    .param(in)
                    .output(like(codes[0], in))
                    .reference(same_codes)
                    .check_graph(state_is(0, std::nullopt))
                    .run());
}

INSTANTIATE_TEST_SUITE_P(Registered, DynamicVariant, ::testing::ValuesIn(dynamic_variants()), fx::variant_test_name);

TEST(DynamicForms, EveryDynamicKeyOfTheFamilyRuns) {
    const std::vector<std::string> v = dynamic_variants();
    for (const std::string &k : fx::registered_keys_with_prefix("")) {
        if (k.find("_dyn@") == std::string::npos) continue;
        for (const char *prefix : kPrefixes) {
            if (k.rfind(prefix, 0) == 0) {
                EXPECT_NE(std::find(v.begin(), v.end(), k), v.end()) << k;
            }
        }
    }
    EXPECT_FALSE(v.empty());
}

} // namespace
