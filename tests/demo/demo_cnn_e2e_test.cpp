// The demo's convolutional network as a client runs it: the context binary that the demo model maker writes,
// the library loaded with dlopen and every call through the provider's interface table, at the demo's input
// side and at the larger one the whole-network benchmark runs. On each of the ten seeded inputs, and on one
// made of four of them, the network's class is the float model's and every probability lies within the stated
// tolerance of the float model's.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "demo_cnn.h"
#include "nyra/NyraInterface.h"
#include "support/api_tensor.h"
#include "support/provider_table.h"
#include "support/quant_add_graph.h"

namespace {

constexpr std::uint32_t kSeed = 2026, kInputs = 10;

// The demo's input side, and the larger one the whole-network benchmark runs.
class DemoCnn : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(DemoCnn, EachSeededInputGetsTheFloatModelsClass) {
    const std::uint32_t side = GetParam();
    std::vector<std::vector<float>> inputs;
    for (std::uint32_t k = 0; k < kInputs; ++k)
        inputs.push_back(demo::seededInput(kSeed, k, side));
    const demo::Cnn net = demo::drawCnn(kSeed, inputs, side);
    const demo::PreparedCnn prepared = demo::prepare(net);
    const std::vector<uint8_t> binary = support::contextBinaryOf(
        {{"demo_cnn", prepared.pickle, net.inputDims(), prepared.opNames, demo::Cnn::outputDims()}});

    const NyraInterface_Table_t *t = support::loadProviderTable();
    ASSERT_NE(t, nullptr);
    Nyra_BackendHandle_t backend = nullptr;
    Nyra_DeviceHandle_t device = nullptr;
    Nyra_ContextHandle_t context = nullptr;
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t->backendCreate(nullptr, nullptr, &backend), NYRA_SUCCESS);
    ASSERT_EQ(t->deviceCreate(nullptr, nullptr, &device), NYRA_SUCCESS);
    ASSERT_EQ(t->contextCreateFromBinary(backend, device, nullptr, binary.data(), binary.size(), &context, nullptr),
              NYRA_SUCCESS);
    ASSERT_EQ(t->graphRetrieve(context, "demo_cnn", &graph), NYRA_SUCCESS);

    // Beside the seeded inputs, which look alike everywhere, one whose answer depends on every part of the
    // picture: a graph that saw only some of it would not match the float model there.
    std::vector<std::vector<float>> checked = inputs;
    checked.push_back(demo::quadrantInput(kSeed, side));
    std::set<std::uint32_t> classes;
    for (std::uint32_t k = 0; k < checked.size(); ++k) {
        SCOPED_TRACE(k < kInputs ? "input " + std::to_string(k) : std::string("the quadrant input"));
        std::vector<float> in = checked[k], out(demo::Cnn::kClasses, -1.0f);
        std::vector<uint32_t> inDims = net.inputDims(), outDims = demo::Cnn::outputDims();
        Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, in);
        Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
        ASSERT_EQ(t->graphExecute(graph, &input, 1, &output, 1, nullptr, nullptr), NYRA_SUCCESS);
        const demo::FloatRun model = demo::floatModel(net, checked[k]);
        EXPECT_EQ(demo::topClass(out.data(), demo::Cnn::kClasses), demo::topClass(model.probabilities));
        double sum = 0;
        for (std::uint32_t c = 0; c < demo::Cnn::kClasses; ++c) {
            EXPECT_NEAR(out[c], model.probabilities[c], demo::kProbabilityTolerance) << "class " << c;
            sum += out[c];
        }
        EXPECT_NEAR(sum, 1.0, 0.05);
        classes.insert(demo::topClass(model.probabilities));
    }
    // The inputs tell the classes apart: a network that answered one class for everything would not show it.
    EXPECT_GE(classes.size(), 3u);
    EXPECT_EQ(t->contextFree(context, nullptr), NYRA_SUCCESS);
    EXPECT_EQ(t->deviceFree(device), NYRA_SUCCESS);
    EXPECT_EQ(t->backendFree(backend), NYRA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Sides, DemoCnn, ::testing::Values(demo::Cnn::kSide, 56u),
                         [](const ::testing::TestParamInfo<std::uint32_t> &info) {
                             return "Side" + std::to_string(info.param);
                         });

} // namespace
