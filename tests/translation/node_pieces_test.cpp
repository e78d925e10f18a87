// Output definitions, constant nodes, parameters and the graph's fixed nodes against a recording engine.

#include <cmath>
#include <cstring>

#include "translation/translation_fixture.h"

namespace {

using support::RecordedNode;

TEST_F(TranslationTest, OutputDefinitionsAlignAndTakeQuantization) {
    support::OpConfigBuilder b("X");
    struct Case {
        const char *what;
        Nyra_Tensor_t tensor;
        bool left;
        std::vector<uint32_t> dims;
        uint32_t elementType;
        int32_t offset;
        float scale;
    };
    Nyra_Tensor_t zeroD = b.tensor(NYRA_DATATYPE_FLOAT_32, {});
    zeroD.v1.type = NYRA_TENSOR_TYPE_APP_WRITE;
    const Case cases[] = {
        {"rank 1 right", b.tensor(NYRA_DATATYPE_FLOAT_32, {10}), false, {1, 1, 1, 10}, 4, 0, 1.0f},
        {"rank 1 left", b.tensor(NYRA_DATATYPE_FLOAT_32, {10}), true, {10, 1, 1, 1}, 4, 0, 1.0f},
        {"rank 2 right", b.tensor(NYRA_DATATYPE_INT_8, {5, 7}), false, {1, 1, 5, 7}, 7, 0, 1.0f},
        {"rank 5", b.tensor(NYRA_DATATYPE_UINT_16, {2, 3, 4, 5, 6}), true, {2, 3, 4, 5, 6}, 2, 0, 1.0f},
        {"rank 5 right", b.tensor(NYRA_DATATYPE_UINT_16, {2, 3, 4, 5, 6}), false, {2, 3, 4, 5, 6}, 2, 0, 1.0f},
        {"0-D graph input", zeroD, false, {1, 1, 1, 1}, 4, 0, 1.0f},
        {"zero scale",
         b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {3}), 0.0f, -128),
         false,
         {1, 1, 1, 3},
         1,
         128,
         1.0f},
        {"fixed point",
         b.scaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_16, {3}), 0.25f, 9),
         false,
         {1, 1, 1, 3},
         3,
         -9,
         0.25f},
        {"float ignores its record",
         b.scaleOffset(b.tensor(NYRA_DATATYPE_FLOAT_32, {3}), 0.25f, 9),
         false,
         {1, 1, 1, 3},
         4,
         0,
         1.0f},
        {"bit-width record",
         b.bwScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {3}), 4, 0.5f, -3),
         false,
         {1, 1, 1, 3},
         7,
         3,
         0.5f},
    };
    for (const Case &c : cases) {
        log.clear();
        kestrel_nn_iodef d{};
        tr::createOutputDef(d, c.tensor, c.left);
        EXPECT_EQ(d.rank, std::max<uint32_t>(c.tensor.v1.rank, 4)) << c.what;
        EXPECT_EQ(dimsOf(d), c.dims) << c.what;
        EXPECT_EQ(d.elementtype, c.elementType) << c.what;
        EXPECT_EQ(d.zero_offset, c.offset) << c.what;
        EXPECT_EQ(d.stepsize, c.scale) << c.what;
        EXPECT_EQ(logged(" <V> Found zero scale. Filling with 1.0\n"), std::string(c.what) == "zero scale") << c.what;
        EXPECT_EQ(logged(" <V> Handling 0D input tensor\n"), std::string(c.what) == "0-D graph input") << c.what;
    }
    // The same 0-D tensor of another type has its (empty) dimensions copied: four 1s, no message.
    Nyra_Tensor_t native = b.tensor(NYRA_DATATYPE_FLOAT_32, {1});
    native.v1.rank = 0;
    log.clear();
    kestrel_nn_iodef d{};
    tr::createOutputDef(d, native, false);
    EXPECT_EQ(dimsOf(d), (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_FALSE(logged(" <V> Handling 0D input tensor\n"));
}

TEST_F(TranslationTest, EngineDataTypesAreOneTableWithTheirLines) {
    struct Case {
        uint32_t api, engine;
    };
    const Case cases[] = {
        {NYRA_DATATYPE_INT_8, 7},          {NYRA_DATATYPE_INT_16, 3},          {NYRA_DATATYPE_INT_32, 5},
        {NYRA_DATATYPE_INT_64, 9},         {NYRA_DATATYPE_UINT_8, 1},          {NYRA_DATATYPE_UINT_16, 2},
        {NYRA_DATATYPE_UINT_32, 5},        {NYRA_DATATYPE_FLOAT_16, 8},        {NYRA_DATATYPE_FLOAT_32, 4},
        {NYRA_DATATYPE_SFIXED_POINT_8, 7}, {NYRA_DATATYPE_SFIXED_POINT_16, 3}, {NYRA_DATATYPE_SFIXED_POINT_32, 6},
        {NYRA_DATATYPE_UFIXED_POINT_8, 1}, {NYRA_DATATYPE_UFIXED_POINT_16, 2}, {NYRA_DATATYPE_UFIXED_POINT_32, 6},
        {NYRA_DATATYPE_BOOL_8, 1},         {NYRA_DATATYPE_UINT_64, 0},         {NYRA_DATATYPE_FLOAT_64, 0},
        {NYRA_DATATYPE_SFIXED_POINT_4, 0}, {NYRA_DATATYPE_UNDEFINED, 0},       {0x0632, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(tr::toEngineDataType(c.api), c.engine) << std::hex << c.api;
    log.clear();
    tr::toEngineDataType(NYRA_DATATYPE_UINT_32);
    tr::toEngineDataType(NYRA_DATATYPE_UFIXED_POINT_32);
    EXPECT_EQ(log.texts(4),
              (std::vector<std::string>{" <V> nyra_uint_32 to lumo_int32\n", " <V> nyra_quint_32 to lumo_qint32\n"}));
    EXPECT_EQ(tr::checkedEngineDataType(NYRA_DATATYPE_FLOAT_32), 0u);
    EXPECT_EQ(tr::checkedEngineDataType(NYRA_DATATYPE_FLOAT_64), 7004u);
    EXPECT_TRUE(logged(" <E> tensor datatype 612 not supported\n")); // 0x0264
}

TEST_F(TranslationTest, ConstantBuildersWriteTheirScalesAndParameters) {
    support::OpConfigBuilder b("X");
    // Per-axis: the scales only.
    Nyra_Tensor_t axis =
        b.axisScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {3}), 0, {{0.5f, 10}, {0.25f, 3}, {1.0f, 0}});
    uint32_t id = 0;
    ASSERT_EQ(tr::appendAxisScaleOffsetConstNode(&engine.appendConst, 5, id, graph,
                                                 axis.v1.quantizeParams.axisScaleOffsetEncoding),
              0u);
    const RecordedNode *n = engine.byId(id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(dimsOf(n->outputs[0]), (std::vector<uint32_t>{1, 1, 1, 3}));
    EXPECT_EQ(n->outputs[0].elementtype, 4u);
    EXPECT_EQ(n->outputs[0].stepsize, 0.0f);
    EXPECT_EQ(support::valuesOf<float>(n->data), (std::vector<float>{0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(n->data.size(), 12u);

    // Blocks: floor(d / s + 0.5) per dimension.
    struct BlockCase {
        std::vector<uint32_t> dims, sizes;
        uint64_t blocks;
    };
    const BlockCase blockCases[] = {{{64, 3, 3, 33}, {64, 3, 3, 16}, 2},
                                    {{64, 3, 3, 40}, {64, 3, 3, 16}, 3},
                                    {{7}, {2}, 4},
                                    {{5}, {2}, 3},
                                    {{1}, {4}, 0}};
    for (const BlockCase &c : blockCases) {
        uint64_t blocks = 99;
        ASSERT_TRUE(tr::blockQuantBlocks(static_cast<uint32_t>(c.dims.size()), c.dims.data(), c.sizes.data(), blocks));
        EXPECT_EQ(blocks, c.blocks) << c.dims.back() << "/" << c.sizes.back();
    }
    std::vector<Nyra_ScaleOffset_t> pairs = {{0.5f, 0}, {2.0f, 0}, {4.0f, 0}};
    Nyra_Tensor_t block =
        b.blockEncoding(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {64, 3, 3, 33}), {64, 3, 3, 16}, pairs);
    uint32_t scale = 0, params = 0;
    engine.nodes.clear();
    ASSERT_EQ(tr::appendBlockQuantConstNode(&engine.appendConst, 5, scale, params, graph,
                                            block.v1.quantizeParams.blockEncoding, block.v1.dimensions, 4),
              0u);
    EXPECT_EQ(support::valuesOf<float>(engine.byId(scale)->data), (std::vector<float>{0.5f, 2.0f}));
    EXPECT_EQ(support::valuesOf<uint32_t>(engine.byId(params)->data), (std::vector<uint32_t>{64, 3, 3, 16}));
    EXPECT_EQ(engine.byId(params)->outputs[0].elementtype, 6u);
    EXPECT_EQ(engine.byId(params)->outputs[0].stepsize, 1.0f);
    // A zero block size and a block count of zero.
    uint32_t zeroSizes[4] = {64, 3, 0, 16};
    Nyra_BlockEncoding_t bad = block.v1.quantizeParams.blockEncoding;
    bad.blockSize = zeroSizes;
    log.clear();
    EXPECT_EQ(tr::appendBlockQuantConstNode(&engine.appendConst, 5, scale, params, graph, bad, block.v1.dimensions, 4),
              6000u);
    EXPECT_TRUE(logged(" <E> Invalid block size (= 0) passed\n"));
    uint32_t smallDims[1] = {1}, bigSize[1] = {4};
    bad.blockSize = bigSize;
    EXPECT_EQ(tr::appendBlockQuantConstNode(&engine.appendConst, 5, scale, params, graph, bad, smallDims, 1), 7001u);
    EXPECT_TRUE(logged(" <E> Invalid block quantization passed\n"));

    // Blockwise expansion: 4 block scales per element of the axis, stored in 16 bits.
    std::vector<Nyra_ScaleOffset_t> eight(8, {0.5f, 0});
    Nyra_Tensor_t bw = b.blockwiseExpansion(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {2, 8}), 1, eight, 4, 4, {});
    std::vector<uint16_t> blockScales(32);
    for (uint16_t i = 0; i < 32; ++i)
        blockScales[i] = static_cast<uint16_t>(1000 + i);
    Nyra_BlockwiseExpansion_t record = *bw.v1.quantizeParams.blockwiseExpansion;
    record.blockScaleStorageType = NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_16;
    record.blocksScale16 = blockScales.data();
    uint32_t blockId = 0;
    engine.nodes.clear();
    ASSERT_EQ(tr::appendBlockwiseExpansionConstNode(&engine.appendConst, 5, scale, blockId, params, graph, record,
                                                    bw.v1.dimensions, 2),
              0u);
    const RecordedNode *bs = engine.byId(blockId);
    EXPECT_EQ(bs->outputs[0].elementtype, 2u);
    EXPECT_EQ(bs->data.size(), 64u);
    EXPECT_EQ(support::valuesOf<uint16_t>(bs->data), blockScales);
    EXPECT_EQ(support::valuesOf<float>(engine.byId(scale)->data), std::vector<float>(8, 0.5f));
    EXPECT_EQ(support::valuesOf<uint32_t>(engine.byId(params)->data), (std::vector<uint32_t>{4, 4, 1}));

    // Vector: the scales, then five parameter words.
    Nyra_Tensor_t vec =
        b.vectorEncoding(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {4, 4}), 3, {11, 12, 13}, 70, 80, {1, 2, 250});
    engine.nodes.clear();
    ASSERT_EQ(tr::appendVectorQuantConstNode(&engine.appendConst, 5, scale, params, graph,
                                             *vec.v1.quantizeParams.vectorEncoding),
              0u);
    EXPECT_EQ(support::valuesOf<uint32_t>(engine.byId(scale)->data), (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_EQ(support::valuesOf<uint32_t>(engine.byId(params)->data), (std::vector<uint32_t>{70, 80, 1, 2, 250}));
    EXPECT_EQ(engine.byId(params)->outputs[0].elementtype, 6u);

    // An engine refusal reaches the caller as 1100 with the builder's line.
    engine.constAnswers[0] = -1;
    engine.nodes.clear();
    log.clear();
    EXPECT_EQ(tr::appendVectorQuantConstNode(&engine.appendConst, 5, scale, params, graph,
                                             *vec.v1.quantizeParams.vectorEncoding),
              1100u);
    EXPECT_TRUE(logged(" <E> Failed to add vector-quant scale node data\n"));
}

TEST_F(TranslationTest, DefaultAxisNodesAreCachedPerGraphAndLength) {
    tr::DefaultAxisQuantCache cache;
    tr::InputDefList inputs;
    ASSERT_EQ(tr::appendDefaultAxisQuantInput(&engine.appendConst, 5, graph, 64, inputs, &cache), 0u);
    ASSERT_EQ(tr::appendDefaultAxisQuantInput(&engine.appendConst, 5, graph, 64, inputs, &cache), 0u);
    ASSERT_EQ(engine.nodes.size(), 1u);
    EXPECT_EQ(support::valuesOf<float>(engine.nodes[0].data), std::vector<float>(64, 1.0f));
    EXPECT_EQ(inputs[0], inputs[1]);
    obj::LumoGraph other;
    other.graphHandle = 43;
    ASSERT_EQ(tr::appendDefaultAxisQuantInput(&engine.appendConst, 5, other, 64, inputs, &cache), 0u);
    EXPECT_EQ(engine.nodes.size(), 2u);
    cache.forgetGraph(42);
    tr::InputDef found{};
    EXPECT_FALSE(cache.find(42, 64, found));
    EXPECT_TRUE(cache.find(43, 64, found));
    log.clear();
    EXPECT_EQ(tr::appendDefaultAxisQuantInput(&engine.appendConst, 5, graph, 0, inputs, &cache), 7001u);
    EXPECT_TRUE(logged(" <E> Failed to construct default const axis quantization\n"));
}

TEST_F(TranslationTest, ConstantsAreBoundedByTheClientsBuffer) {
    support::OpConfigBuilder b("X");
    const float values[3] = {1, 2, 3};
    Nyra_Tensor_t t = b.withData(b.tensor(NYRA_DATATYPE_FLOAT_32, {4}), values, sizeof values);
    uint32_t id = 0;
    EXPECT_EQ(
        tr::appendConstNodeByDtype(&engine.appendConst, 5, id, graph, t, t.v1.clientBuf.data, t.v1.clientBuf.dataSize),
        7004u);
    EXPECT_TRUE(engine.nodes.empty());
    t.v1.dimensions[0] = 3;
    EXPECT_EQ(
        tr::appendConstNodeByDtype(&engine.appendConst, 5, id, graph, t, t.v1.clientBuf.data, t.v1.clientBuf.dataSize),
        0u);
    EXPECT_EQ(support::valuesOf<float>(engine.nodes.at(0).data), (std::vector<float>{1, 2, 3}));
    // A type the engine cannot hold.
    Nyra_Tensor_t d = b.withData(b.tensor(NYRA_DATATYPE_FLOAT_64, {1}), values, 8);
    EXPECT_EQ(tr::appendConstNodeByDtype(&engine.appendConst, 5, id, graph, d, d.v1.clientBuf.data, 8), 1000u);
    EXPECT_TRUE(logged(" <E> Cannot append a node with 8 data of invalid dtype\n"));
}

TEST_F(TranslationTest, ScalarParametersKeepTheirTypesWidth) {
    struct Case {
        uint32_t type;
        uint32_t value;
        std::vector<uint8_t> bytes;
        uint32_t elementType;
        uint64_t status;
    };
    const Case cases[] = {
        {NYRA_DATATYPE_INT_32, 0x12345678, {0x78, 0x56, 0x34, 0x12}, 5, 0},
        {NYRA_DATATYPE_FLOAT_32, 0x3F800000, {0, 0, 0x80, 0x3F}, 4, 0},
        {NYRA_DATATYPE_INT_16, 0x12345678, {0x78, 0x56}, 3, 0},
        {NYRA_DATATYPE_UFIXED_POINT_16, 0xABCD1234, {0x34, 0x12}, 2, 0},
        {NYRA_DATATYPE_UINT_8, 0x1FF, {0xFF}, 1, 0},
        {NYRA_DATATYPE_SFIXED_POINT_8, 0x80, {0x80}, 7, 0},
        // Booleans are 0 or 1 from the low byte, typed as expected (here UINT_32).
        {NYRA_DATATYPE_BOOL_8, 0x100, {0, 0, 0, 0}, 5, 0},
        {NYRA_DATATYPE_BOOL_8, 2, {1, 0, 0, 0}, 5, 0},
        {NYRA_DATATYPE_FLOAT_64, 0, {}, 0, 6000},
    };
    for (const Case &c : cases) {
        engine.nodes.clear();
        log.clear();
        tr::InputDef def{};
        EXPECT_EQ(
            tr::appendScalarParamConstNode(&engine.appendConst, 5, graph, NYRA_DATATYPE_UINT_32, def, c.type, c.value),
            c.status)
            << std::hex << c.type;
        if (c.status != 0) {
            EXPECT_TRUE(engine.nodes.empty());
            EXPECT_TRUE(log.texts(1).empty());
            continue;
        }
        ASSERT_EQ(engine.nodes.size(), 1u);
        EXPECT_EQ(def.id, engine.nodes[0].id);
        EXPECT_EQ(engine.nodes[0].data, c.bytes) << std::hex << c.type;
        EXPECT_EQ(engine.nodes[0].outputs[0].elementtype, c.elementType);
        EXPECT_EQ(
            logged(" <V> mismatch between scalar datatype and op definition " + std::to_string(c.type) + " vs 306\n"),
            c.type != NYRA_DATATYPE_UINT_32);
    }
}

TEST_F(TranslationTest, AxisShimBackfillsLowRankInputs) {
    for (uint32_t rank : {1u, 2u, 3u, 4u, 5u}) {
        support::OpConfigBuilder b("Argmax");
        b.input(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(rank, 2));
        engine.nodes.clear();
        log.clear();
        tr::InputDef def{30, 0};
        ASSERT_EQ(tr::applyAxisBackfillShim(&engine.fixupAxis, 5, graph, def, b.config()), 0u);
        const auto fixes = engine.of(RecordedNode::Axis);
        if (rank >= 4) {
            EXPECT_TRUE(fixes.empty());
            EXPECT_EQ(def.id, 30u);
            EXPECT_TRUE(logged(" <V> backfill axis not required\n"));
            continue;
        }
        ASSERT_EQ(fixes.size(), 1u);
        EXPECT_EQ(fixes[0]->source, 30u);
        EXPECT_EQ(fixes[0]->backfill, 4 - rank);
        EXPECT_EQ(def.id, fixes[0]->id);
    }
    support::OpConfigBuilder b("Argmax");
    b.input(NYRA_DATATYPE_FLOAT_32, {2, 2});
    tr::InputDef skipped{0, 0};
    EXPECT_EQ(tr::applyAxisBackfillShim(&engine.fixupAxis, 5, graph, skipped, b.config()), 0u);
    EXPECT_TRUE(logged(" <V> backfill axis not required for skipped param\n"));
    tr::InputDef def{30, 0};
    engine.axisAnswers[engine.of(RecordedNode::Axis).size()] = -1;
    EXPECT_EQ(tr::applyAxisBackfillShim(&engine.fixupAxis, 5, graph, def, b.config()), 1002u);
    EXPECT_TRUE(logged(" <E> Failed to fixup axis node for 30 with backfill 2\n"));
    EXPECT_EQ(tr::applyAxisBackfillShim(nullptr, 5, graph, def, b.config()), 1002u);
}

TEST_F(TranslationTest, InputDefinitionsByTensorType) {
    struct Case {
        uint32_t type;
        tr::InputDef def;
        bool warns;
    };
    const Case cases[] = {
        {NYRA_TENSOR_TYPE_APP_WRITE, {2, 3}, false}, {NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE, {2, 3}, false},
        {NYRA_TENSOR_TYPE_STATIC, {77, 0}, false},   {NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, {77, 0}, false},
        {NYRA_TENSOR_TYPE_NULL, {4, 0}, false},      {NYRA_TENSOR_TYPE_NATIVE, {0, 0}, false},
        {NYRA_TENSOR_TYPE_APP_READ, {0, 0}, false},  {NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE, {0, 0}, true}};
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(tr::initInputDef(c.type, 77, 3), c.def) << c.type;
        EXPECT_EQ(logged(" <W> Attempt to initialize kestrel input definition for UNDEFINED tensor\n"), c.warns);
    }
}

TEST_F(TranslationTest, UpdatableTensorIsMarkedOncePerGraph) {
    support::OpConfigBuilder b("X");
    Nyra_Tensor_t t = b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {4});
    t.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
    obj::LumoTensor &tensor = add(t, {50, 0});
    tr::IdList scales;
    tr::InputDef first{}, second{};
    ASSERT_EQ(tr::inputDefForTensor(&engine.appendNode, 5, graph, tensor, scales, first), 0u);
    ASSERT_EQ(tr::inputDefForTensor(&engine.appendNode, 5, graph, tensor, scales, second), 0u);
    const auto ops = engine.of(RecordedNode::Op);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]->name, "Mark_Updatable_Quant");
    EXPECT_EQ(ops[0]->inputs, (std::vector<kestrel_nn_inputdef>{{50, 0}}));
    EXPECT_EQ(first, (tr::InputDef{ops[0]->id, 0}));
    EXPECT_EQ(second, first);
    // Graph setting 15 off: the tensor's own producer.
    support::OpConfigBuilder c("X");
    Nyra_Tensor_t u = c.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {4}, 9);
    u.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
    obj::LumoTensor &plain = add(u, {51, 0});
    graph.settings.setBool(15, false, nyra::kSettingOverride, nyra::kKeepMark);
    tr::InputDef def{};
    ASSERT_EQ(tr::inputDefForTensor(&engine.appendNode, 5, graph, plain, scales, def), 0u);
    EXPECT_EQ(def, (tr::InputDef{51, 0}));
    EXPECT_EQ(engine.of(RecordedNode::Op).size(), 1u);
}

TEST_F(TranslationTest, UpdatableTensorWithoutProducerIsRefused) {
    support::OpConfigBuilder b("X");
    Nyra_Tensor_t t = b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {4});
    t.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
    obj::LumoTensor &tensor = add(t, {}, false);
    tr::IdList scales;
    tr::InputDef def{};
    EXPECT_EQ(tr::inputDefForTensor(&engine.appendNode, 5, graph, tensor, scales, def), 6004u);
    EXPECT_TRUE(engine.nodes.empty());
}

TEST_F(TranslationTest, FailedMarkerFallsBackToTheProducer) {
    support::OpConfigBuilder b("X");
    Nyra_Tensor_t t = b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {4});
    t.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
    obj::LumoTensor &tensor = add(t, {50, 0});
    engine.opAnswers[0] = -1;
    tr::IdList scales;
    tr::InputDef def{};
    EXPECT_EQ(tr::inputDefForTensor(&engine.appendNode, 5, graph, tensor, scales, def), 0u);
    EXPECT_EQ(def, (tr::InputDef{50, 0}));
    EXPECT_TRUE(logged(" <E> Failed to create quant marker node\n"));
}

TEST_F(TranslationTest, GraphFixedNodesComeInOrder) {
    support::OpConfigBuilder b("X");
    Nyra_Tensor_t in = b.tensor(NYRA_DATATYPE_FLOAT_32, {2, 3});
    in.v1.type = NYRA_TENSOR_TYPE_APP_WRITE;
    Nyra_Tensor_t out = b.tensor(NYRA_DATATYPE_FLOAT_32, {6});
    out.v1.type = NYRA_TENSOR_TYPE_APP_READ;
    graph.inputs.push_back(&add(in, {2, 0}));
    graph.outputs.push_back(&add(out, {20, 0}));
    ASSERT_EQ(tr::constructGraphIONodes(graph, 5, &engine.appendNode, &engine.appendConst), 0u);
    ASSERT_EQ(engine.nodes.size(), 3u);
    EXPECT_EQ(engine.nodes[0].id, 2u);
    EXPECT_EQ(engine.nodes[0].name, "Input");
    EXPECT_EQ(dimsOf(engine.nodes[0].outputs.at(0)), (std::vector<uint32_t>{1, 1, 2, 3}));
    const RecordedNode &null = engine.nodes[1];
    EXPECT_EQ(null.id, 4u);
    EXPECT_TRUE(null.nullData);
    EXPECT_EQ(null.outputs[0].rank, 4u);
    EXPECT_EQ(dimsOf(null.outputs[0]), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(null.outputs[0].elementtype, 1u);
    EXPECT_EQ(null.outputs[0].zero_offset, 0);
    EXPECT_EQ(null.outputs[0].stepsize, 1.0f);
    EXPECT_EQ(engine.nodes[2].id, 3u);
    EXPECT_EQ(engine.nodes[2].inputs, (std::vector<kestrel_nn_inputdef>{{20, 0}}));

    // No inputs: no node 2; an output without producer: 6020.
    engine.nodes.clear();
    graph.inputs.clear();
    graph.outputs[0]->inputDef.assigned = false;
    log.clear();
    EXPECT_EQ(tr::constructGraphIONodes(graph, 5, &engine.appendNode, &engine.appendConst), 6020u);
    EXPECT_EQ(engine.nodes.size(), 1u);
    EXPECT_TRUE(logged(" <E> Failed to construct output node\n"));
    engine.nodes.clear();
    engine.opAnswers[0] = -1;
    graph.outputs.clear();
    graph.inputs.push_back(&add(in, {2, 0}));
    EXPECT_EQ(tr::constructGraphIONodes(graph, 5, &engine.appendNode, &engine.appendConst), 1002u);
    EXPECT_TRUE(logged(" <E> Failed to construct input node\n"));
}

} // namespace
