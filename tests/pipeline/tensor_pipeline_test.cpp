#include <gtest/gtest.h>

#include <vector>

#include "nyra/NyraError.h"
#include "nyra/lumo/pipeline/TensorPipeline.h"
#include "provider/provider_fixture.h"
#include "support/api_log_capture.h"

using namespace provider_test;
using namespace nyra::lumo;
using object::LumoGraph;

namespace {

// A backend, its device and a context of that device holding graphs built through the API.
struct TensorFixture {
    TensorFixture() : b(tp.bundle()) {
        Nyra_BackendHandle_t backend = nullptr;
        EXPECT_EQ(createBackend(b, 0, nullptr, &backend), 0u);
        Nyra_DeviceHandle_t dev = nullptr;
        EXPECT_EQ(pipeline::deviceCreate(b, 0, nullptr, &dev), 0u);
        device = handleKey(dev);
        object::LumoContext *c = b.contexts->add(&context).context;
        c->setBackendHandle(handleKey(backend));
        c->setDeviceHandle(device);
    }

    uint32_t graph(const std::string &name = "g") {
        const auto made = b.graphs->createGraph(0x100, name, 0);
        made.graph->contextHandle = context;
        made.graph->graphHandle = made.handle;
        return made.handle;
    }
    LumoGraph &graphOf(uint32_t h) { return *b.graphs->find(h); }
    void setArch(uint32_t arch) {
        b.devices->getDevice(device)->settings.setUint32(nyra::device_setting::kArch, arch, nyra::kSettingOverride,
                                                         nyra::kKeepMark);
    }

    TestProvider tp;
    Bundle &b;
    uint32_t device = 0;
    uint32_t context = 0;
};

struct Desc {
    explicit Desc(const char *name, Nyra_TensorType_t type, std::vector<uint32_t> d = {1, 4}) : dims(std::move(d)) {
        t.version = NYRA_TENSOR_VERSION_2;
        t.v2.name = name;
        t.v2.type = type;
        t.v2.dataType = NYRA_DATATYPE_UFIXED_POINT_8;
        t.v2.rank = static_cast<uint32_t>(dims.size());
        t.v2.dimensions = dims.data();
        t.v2.memType = NYRA_TENSORMEMTYPE_RAW;
        t.v2.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
        t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
        t.v2.quantizeParams.scaleOffsetEncoding = {0.5f, 3};
        t.v2.sparseParams.type = NYRA_SPARSE_LAYOUT_UNDEFINED;
        if (type == NYRA_TENSOR_TYPE_STATIC || type == NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)
            t.v2.clientBuf = {data, sizeof data};
    }
    std::vector<uint32_t> dims;
    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t vectorScales[2] = {1, 2};
    Nyra_VectorEncoding_t vector{0, 0, 2, vectorScales, 0, 1, 2, 3, 4, 5};
    Nyra_Tensor_t t{};
};

} // namespace

TEST(TensorPipeline, IdsAreProcessWideAndTheNameIsKeptByTheGraph) {
    TensorFixture f;
    const uint32_t g1 = f.graph("a"), g2 = f.graph("b");
    Desc in("in", NYRA_TENSOR_TYPE_APP_WRITE), out("out", NYRA_TENSOR_TYPE_APP_READ);
    ASSERT_EQ(pipeline::tensorCreateGraphTensor(f.b, g1, &in.t), 0u);
    ASSERT_EQ(pipeline::tensorCreateGraphTensor(f.b, g2, &out.t), 0u);
    EXPECT_EQ(out.t.v1.id, in.t.v1.id + 1) << "consecutive ids across graphs";

    LumoGraph &g = f.graphOf(g1);
    const object::LumoTensor &t = *g.tensors.at(in.t.v1.id);
    EXPECT_EQ(t.v2().name, g.idNames.at(in.t.v1.id).c_str());
    EXPECT_EQ(g.inputIds, (std::vector<uint32_t>{in.t.v1.id}));
    EXPECT_EQ(g.flarcInputs, "0,");
    EXPECT_TRUE(t.inputDef.assigned);
    EXPECT_EQ(f.graphOf(g2).outputIds.size(), 1u);

    Desc again("in", NYRA_TENSOR_TYPE_APP_WRITE);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g1, &again.t), NYRA_TENSOR_ERROR_ALREADY_EXISTS);
}

TEST(TensorPipeline, RefusalsBeforeAnIdIsTaken) {
    support::ApiLogCapture log;
    TensorFixture f;
    const uint32_t g = f.graph();
    const uint32_t before = *f.b.tensorCounter;
    Desc rank7("r", NYRA_TENSOR_TYPE_APP_WRITE, {1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &rank7.t), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    EXPECT_TRUE(log.contains(" <E> Invalid tensor rank(7)\n"));

    Desc readWrite("rw", NYRA_TENSOR_TYPE_APP_READWRITE);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &readWrite.t), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    Desc format("f", NYRA_TENSOR_TYPE_APP_WRITE);
    format.t.v2.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLARC_NV12;
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &format.t), NYRA_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM);
    Desc sparse("s", NYRA_TENSOR_TYPE_APP_WRITE);
    sparse.t.v2.dataFormat = NYRA_TENSOR_DATA_FORMAT_SPARSE;
    sparse.t.v2.sparseParams.type = NYRA_SPARSE_LAYOUT_HYBRID_COO;
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &sparse.t), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    EXPECT_TRUE(log.contains(" <E> Sparse tensor cannot have tensor type 0\n"));
    Desc staticNoData("sn", NYRA_TENSOR_TYPE_STATIC);
    staticNoData.t.v2.clientBuf = {nullptr, 0};
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &staticNoData.t), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    Desc inputWithData("id", NYRA_TENSOR_TYPE_APP_WRITE);
    inputWithData.t.v2.clientBuf = {inputWithData.data, 4};
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &inputWithData.t), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    Desc noName("x", NYRA_TENSOR_TYPE_APP_WRITE);
    noName.t.v2.name = nullptr;
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &noName.t), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    // Block quantization divides by each block size.
    uint32_t zeroBlocks[2] = {1, 0};
    Desc block("b", NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE);
    block.t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCK;
    block.t.v2.quantizeParams.blockEncoding = {zeroBlocks, nullptr};
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &block.t), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    EXPECT_EQ(*f.b.tensorCounter, before);

    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, 0, &rank7.t), NYRA_TENSOR_ERROR_INVALID_HANDLE);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, nullptr), NYRA_TENSOR_ERROR_INVALID_HANDLE);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, 77, &rank7.t), NYRA_TENSOR_ERROR_INVALID_HANDLE);
    f.graphOf(g).markInvalid();
    Desc late("late", NYRA_TENSOR_TYPE_APP_WRITE);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &late.t), NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION);
    EXPECT_EQ(pipeline::tensorCreateContextTensorUnsupported(f.b, 1, &late.t), NYRA_COMMON_ERROR_NOT_SUPPORTED);
}

TEST(TensorPipeline, QuantizationConstantsByEncodingAndArchitecture) {
    support::ApiLogCapture log;
    TensorFixture f;
    const uint32_t g = f.graph();
    f.setArch(73);
    Desc vec("v", NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE);
    vec.t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_VECTOR;
    vec.t.v2.quantizeParams.vectorEncoding = &vec.vector;
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &vec.t), NYRA_GRAPH_ERROR_INVALID_OP_CONFIG);
    EXPECT_TRUE(log.contains(" <E> Op does not support NYRA_QUANTIZATION_ENCODING_VECTOR encoding for dsp arch v73\n"));
    EXPECT_EQ(f.graphOf(g).tensors.count(vec.t.v1.id), 1u) << "the tensor stays in the graph";
    Desc vecAgain("v", NYRA_TENSOR_TYPE_NATIVE);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &vecAgain.t), NYRA_TENSOR_ERROR_ALREADY_EXISTS);

    // An updateable static tensor with vector encoding is refused, removed, and its name is free again.
    Desc us("us", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
    us.t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_VECTOR;
    us.t.v2.quantizeParams.vectorEncoding = &us.vector;
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &us.t), NYRA_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM);
    EXPECT_EQ(f.graphOf(g).tensors.count(us.t.v1.id), 0u);
    Desc usRetry("us", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &usRetry.t), 0u);

    uint32_t blocks[2] = {1, 2};
    Nyra_ScaleOffset_t pairs[2] = {{1.0f, 0}, {1.0f, 0}};
    Desc block("blk", NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE);
    block.t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCK;
    block.t.v2.quantizeParams.blockEncoding = {blocks, pairs};
    ASSERT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &block.t), 0u);
    const object::LumoTensor &bt = *f.graphOf(g).tensors.at(block.t.v1.id);
    EXPECT_NE(bt.settings.getUint32(object::tensor_setting::kFirstConstNode), 0u);
    EXPECT_NE(bt.settings.getUint32(object::tensor_setting::kLastConstNode), 0u);

    f.setArch(68);
    Desc old("old", NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE);
    old.t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCK;
    old.t.v2.quantizeParams.blockEncoding = {blocks, pairs};
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &old.t), NYRA_GRAPH_ERROR_INVALID_OP_CONFIG);

    f.graphOf(g).settings.setBool(object::graph_setting::kFinalized, true, nyra::kSettingOverride, nyra::kKeepMark);
    Desc afterFinalize("af", NYRA_TENSOR_TYPE_APP_WRITE);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &afterFinalize.t), NYRA_GRAPH_ERROR_GRAPH_FINALIZED);
    Desc retry("af", NYRA_TENSOR_TYPE_NATIVE);
    f.graphOf(g).settings.setBool(object::graph_setting::kFinalized, false, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &retry.t), 0u) << "a refused name can be used again";
}

TEST(TensorPipeline, UpdatesOfUpdateableStaticTensors) {
    support::ApiLogCapture log;
    TensorFixture f;
    const uint32_t g = f.graph();
    Desc base("w", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
    ASSERT_EQ(pipeline::tensorCreateGraphTensor(f.b, g, &base.t), 0u);
    Desc update("w", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
    const Nyra_Tensor_t *list[] = {&update.t};
    EXPECT_EQ(pipeline::tensorUpdateGraphTensors(f.b, g, list, 1), NYRA_GRAPH_ERROR_GRAPH_NOT_FINALIZED);

    LumoGraph &graph = f.graphOf(g);
    graph.settings.setBool(object::graph_setting::kFinalized, true, nyra::kSettingOverride, nyra::kKeepMark);
    Desc unknown("nope", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
    const Nyra_Tensor_t *unknownList[] = {&unknown.t};
    EXPECT_EQ(pipeline::tensorUpdateGraphTensors(f.b, g, unknownList, 1), NYRA_TENSOR_ERROR_INCOMPATIBLE_TENSOR_UPDATE);
    Desc shape("w", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, {1, 5});
    const Nyra_Tensor_t *shapeList[] = {&shape.t};
    EXPECT_EQ(pipeline::tensorUpdateGraphTensors(f.b, g, shapeList, 1), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    Desc encoding("w", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
    encoding.t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    const Nyra_Tensor_t *encodingList[] = {&encoding.t};
    EXPECT_EQ(pipeline::tensorUpdateGraphTensors(f.b, g, encodingList, 1), NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM);

    update.t.v2.quantizeParams.scaleOffsetEncoding = {0.25f, 7};
    ASSERT_EQ(pipeline::tensorUpdateGraphTensors(f.b, g, list, 1), 0u);
    EXPECT_EQ(graph.settings.getUint32(object::graph_setting::kTensorUpdates), 2u);
    Desc second("w", NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
    second.t.v2.quantizeParams.scaleOffsetEncoding = {4.0f, 1};
    const Nyra_Tensor_t *secondList[] = {&second.t};
    ASSERT_EQ(pipeline::tensorUpdateGraphTensors(f.b, g, secondList, 1), 0u);

    std::multimap<uint32_t, pipeline::UpdatableTensorEntry> entries;
    EXPECT_TRUE(pipeline::collectUpdatableTensors(graph, entries));
    ASSERT_EQ(entries.size(), 1u);
    const auto &[defId, e] = *entries.begin();
    EXPECT_EQ(defId, graph.tensors.at(base.t.v1.id)->inputDef.producerId);
    EXPECT_EQ(e.scale, 0.25f) << "the first pending update is kept";
    EXPECT_EQ(e.value, -7);
    EXPECT_EQ(e.data, update.data);
    EXPECT_EQ(e.size, 4u);
}
