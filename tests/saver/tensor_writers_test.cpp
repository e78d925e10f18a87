// The writers of quantize parameters, tensors and op configs, against golden text written from their
// definitions; every golden block also compiles inside a generated program.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "OpConfigWriter.h"
#include "QuantizeParamsWriter.h"
#include "TensorWriter.h"
#include "saver_test_util.h"

namespace {

namespace sv = nyra::saver;
using saver_test::LogCapture;

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Every line of a writer's block carries the recorder's three-space indent; empty lines carry none.
std::vector<std::string> indented(std::vector<std::string> lines) {
    for (std::string &l : lines)
        if (!l.empty()) l = "   " + l;
    return lines;
}

Nyra_QuantizeParams_t undefinedQuant() {
    Nyra_QuantizeParams_t q{};
    q.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    return q;
}

const char *kUndefinedQuant = "Nyra_QuantizeParams_t N_quantizeParams = {(Nyra_Definition_t)2147483647, "
                              "(Nyra_QuantizationEncoding_t)2147483647, .scaleOffsetEncoding = {0.0, 0}};";

Nyra_Tensor_t tensorV1(uint32_t id, const char *name, Nyra_DataType_t type, uint32_t *dims, uint32_t rank, void *data,
                       uint32_t size) {
    Nyra_Tensor_t t = saver_test::rawTensor(name, type, dims, rank, data, size);
    t.v1.id = id;
    return t;
}

// ---------------------------------------------------------------------------------------------------------------
// Quantize parameters

TEST(QuantizeParamsWriter, EveryWrittenEncoding) {
    Nyra_ScaleOffset_t pairs[] = {{1.0f / 255.0f, 3}, {0.1f, -2}};
    float scales[] = {0.5f, 1e9f};
    int32_t offsets[] = {-1, 2};
    struct Case {
        const char *what;
        Nyra_QuantizeParams_t q;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases;
    {
        Nyra_QuantizeParams_t q{};
        q.encodingDefinition = NYRA_DEFINITION_DEFINED;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
        q.scaleOffsetEncoding = {0.5f, -128};
        cases.push_back({"scale-offset",
                         q,
                         {"Nyra_QuantizeParams_t V = {(Nyra_Definition_t)1, (Nyra_QuantizationEncoding_t)0, "
                          ".scaleOffsetEncoding = {0.5, -128}};"}});
    }
    {
        Nyra_QuantizeParams_t q{};
        q.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
        q.scaleOffsetEncoding = {7.0f, 9}; // not looked at
        cases.push_back({"undefined",
                         q,
                         {"Nyra_QuantizeParams_t V = {(Nyra_Definition_t)2147483647, "
                          "(Nyra_QuantizationEncoding_t)2147483647, .scaleOffsetEncoding = {0.0, 0}};"}});
    }
    {
        Nyra_QuantizeParams_t q{};
        q.encodingDefinition = NYRA_DEFINITION_IMPL_GENERATED;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
        q.bwScaleOffsetEncoding = {8, 0.25f, 7};
        cases.push_back({"bw-scale-offset",
                         q,
                         {"Nyra_QuantizeParams_t V = {(Nyra_Definition_t)0, (Nyra_QuantizationEncoding_t)2, "
                          ".bwScaleOffsetEncoding = {8, 0.25, 7}};"}});
    }
    {
        Nyra_QuantizeParams_t q{};
        q.encodingDefinition = NYRA_DEFINITION_DEFINED;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
        q.axisScaleOffsetEncoding = {3, 2, pairs};
        cases.push_back({"axis-scale-offset",
                         q,
                         {"Nyra_ScaleOffset_t V_scaleOffsets[] = {{0.00392156886, 3}, {0.100000001, -2}};",
                          "Nyra_AxisScaleOffset_t V_axisScaleOffset = {3, 2, V_scaleOffsets};",
                          "Nyra_QuantizeParams_t V = {(Nyra_Definition_t)1, (Nyra_QuantizationEncoding_t)1, "
                          ".axisScaleOffsetEncoding = V_axisScaleOffset};"}});
        q.axisScaleOffsetEncoding = {-1, 0, pairs};
        cases.push_back({"axis-scale-offset without pairs",
                         q,
                         {"Nyra_ScaleOffset_t V_scaleOffsets[] = {};",
                          "Nyra_AxisScaleOffset_t V_axisScaleOffset = {-1, 0, V_scaleOffsets};",
                          "Nyra_QuantizeParams_t V = {(Nyra_Definition_t)1, (Nyra_QuantizationEncoding_t)1, "
                          ".axisScaleOffsetEncoding = V_axisScaleOffset};"}});
        // An absent array with a count is replayed as given rather than read.
        q.axisScaleOffsetEncoding = {0, 2, nullptr};
        cases.push_back({"axis-scale-offset with an absent array",
                         q,
                         {"Nyra_AxisScaleOffset_t V_axisScaleOffset = {0, 2, NULL};",
                          "Nyra_QuantizeParams_t V = {(Nyra_Definition_t)1, (Nyra_QuantizationEncoding_t)1, "
                          ".axisScaleOffsetEncoding = V_axisScaleOffset};"}});
    }
    {
        Nyra_QuantizeParams_t q{};
        q.encodingDefinition = NYRA_DEFINITION_DEFINED;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
        q.bwAxisScaleOffsetEncoding = {4, 0, 2, scales, offsets};
        cases.push_back(
            {"bw-axis-scale-offset",
             q,
             {"float V_bwAxisScaleOffset_scales[] = {0.5, 1e+09};", "int32_t V_bwAxisScaleOffset_offsets[] = {-1, 2};",
              "Nyra_BwAxisScaleOffset_t V_bwAxisScaleOffset = {4, 0, 2, V_bwAxisScaleOffset_scales, "
              "V_bwAxisScaleOffset_offsets};",
              "Nyra_QuantizeParams_t V = {(Nyra_Definition_t)1, (Nyra_QuantizationEncoding_t)3, "
              ".bwAxisScaleOffsetEncoding = V_bwAxisScaleOffset};"}});
        q.bwAxisScaleOffsetEncoding = {8, 1, 2, nullptr, offsets};
        cases.push_back({"bw-axis-scale-offset with absent scales",
                         q,
                         {"int32_t V_bwAxisScaleOffset_offsets[] = {-1, 2};",
                          "Nyra_BwAxisScaleOffset_t V_bwAxisScaleOffset = {8, 1, 2, NULL, "
                          "V_bwAxisScaleOffset_offsets};",
                          "Nyra_QuantizeParams_t V = {(Nyra_Definition_t)1, (Nyra_QuantizationEncoding_t)3, "
                          ".bwAxisScaleOffsetEncoding = V_bwAxisScaleOffset};"}});
    }
    std::string program;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sv::StatementBuffer b(3);
        ASSERT_EQ(sv::writeQuantizeParams(c.q, "V", b), 0u);
        const std::string text = b.takeText(false);
        EXPECT_EQ(linesOf(text), indented(c.lines));
        program += "   {\n" + text + "   }\n";
    }
    std::string messages;
    EXPECT_EQ(saver_test::compileProgramText(sv::programHeader("params.bin") + program + sv::programFooter(),
                                             "quantize_blocks", messages),
              0)
        << messages;
}

TEST(QuantizeParamsWriter, OtherEncodingsAreRefusedAndWriteNothing) {
    for (uint32_t encoding : {4u, 5u, 6u, 7u, 0x7ffffffeu}) {
        LogCapture log;
        Nyra_QuantizeParams_t q{};
        q.quantizationEncoding = static_cast<Nyra_QuantizationEncoding_t>(encoding);
        sv::StatementBuffer b(3);
        EXPECT_EQ(sv::writeQuantizeParams(q, "V", b), 1000u) << encoding;
        EXPECT_EQ(b.takeText(false), "");
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Unsupported quantization encoding: " +
                                                        std::to_string(static_cast<int32_t>(encoding)) + ".\n"});
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Tensors

struct WrittenTensor {
    Nyra_ErrorHandle_t status;
    std::vector<std::string> lines;
    std::vector<sv::PendingPayload> payloads;
};

WrittenTensor write(const Nyra_Tensor_t &t, const sv::TensorNameFinder *finder = nullptr) {
    sv::StatementBuffer buffer(3);
    WrittenTensor out;
    out.status = sv::writeTensor(t, "N", buffer, out.payloads, "fp", finder);
    out.lines = linesOf(buffer.takeText(false));
    return out;
}

TEST(TensorWriter, VersionOneWithData) {
    uint32_t dims[] = {1, 2};
    uint16_t halves[4] = {0x3c00, 0x4000, 0xbc00, 0x7bff};
    const Nyra_Tensor_t t = tensorV1(7, "in", NYRA_DATATYPE_FLOAT_16, dims, 2, halves, 8);
    const WrittenTensor w = write(t);
    ASSERT_EQ(w.status, 0u);
    EXPECT_EQ(w.lines, indented({
                           "uint32_t N_dims[] = {1, 2};",
                           kUndefinedQuant,
                           "static float N_data[2];",
                           "fread(N_data, 4, 2, fp);",
                           "Nyra_ClientBuffer_t N_clientBuf = {(void*)N_data, 8};",
                           "Nyra_TensorV1_t N_v1 = {7, \"in\", (Nyra_TensorType_t)0, 0, (Nyra_DataType_t)534, "
                           "N_quantizeParams, 2, N_dims, (Nyra_TensorMemType_t)0, N_clientBuf};",
                           "Nyra_Tensor_t N = {(Nyra_TensorVersion_t)1, .v1 = N_v1};",
                       }));
    ASSERT_EQ(w.payloads.size(), 1u);
    EXPECT_EQ(w.payloads[0].data, halves);
    EXPECT_EQ(w.payloads[0].bytes, 8u);
    EXPECT_EQ(w.payloads[0].elementSize, 4u);
}

// The generated array holds at least the recorded size, so the replayed backend never reads past it.
TEST(TensorWriter, ArraysCoverTheRecordedSize) {
    uint8_t bytes[16] = {};
    const struct {
        Nyra_DataType_t type;
        uint32_t size;
        const char *array;
        const char *read;
        uint32_t elementSize;
    } cases[] = {
        {NYRA_DATATYPE_FLOAT_16, 6, "static float N_data[2];", "fread(N_data, 4, 2, fp);", 4},
        {NYRA_DATATYPE_INT_32, 5, "static int32_t N_data[2];", "fread(N_data, 4, 2, fp);", 4},
        {NYRA_DATATYPE_FLOAT_64, 9, "static double N_data[2];", "fread(N_data, 8, 2, fp);", 8},
        {NYRA_DATATYPE_UINT_16, 4, "static uint16_t N_data[2];", "fread(N_data, 2, 2, fp);", 2},
        {NYRA_DATATYPE_BOOL_8, 3, "static uint8_t N_data[3];", "fread(N_data, 1, 3, fp);", 1},
        {NYRA_DATATYPE_UINT_64, 0, "static uint64_t N_data[0];", "fread(N_data, 8, 0, fp);", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " of " << c.size << " bytes");
        const WrittenTensor w = write(tensorV1(1, "t", c.type, nullptr, 0, bytes, c.size));
        ASSERT_EQ(w.status, 0u);
        ASSERT_GE(w.lines.size(), 4u);
        EXPECT_EQ(w.lines[1], std::string("   ") + c.array);
        EXPECT_EQ(w.lines[2], std::string("   ") + c.read);
        EXPECT_EQ(w.lines[3], "   Nyra_ClientBuffer_t N_clientBuf = {(void*)N_data, " + std::to_string(c.size) + "};");
        ASSERT_EQ(w.payloads.size(), 1u);
        EXPECT_EQ(w.payloads[0].bytes, c.size);
        EXPECT_EQ(w.payloads[0].elementSize, c.elementSize);
    }
}

TEST(TensorWriter, FourBitDataIsReadAsBytes) {
    uint8_t bytes[10] = {};
    for (Nyra_DataType_t type : {NYRA_DATATYPE_UFIXED_POINT_4, NYRA_DATATYPE_SFIXED_POINT_4}) {
        const WrittenTensor w = write(tensorV1(1, "t", type, nullptr, 0, bytes, 10));
        ASSERT_EQ(w.status, 0u);
        ASSERT_GE(w.lines.size(), 4u);
        EXPECT_EQ(w.lines[1], "   // Reading 4-bit fixed point tensor data into a byte array since there is not a "
                              "native 4-bit datatype.");
        EXPECT_EQ(w.lines[2], "   static uint8_t N_data[10];");
        EXPECT_EQ(w.lines[3], "   fread(N_data, 1, 10, fp);");
    }
}

TEST(TensorWriter, AbsentPartsAndNames) {
    uint32_t dims[] = {4};
    // No data pointer: an empty buffer whatever size the record holds, and nothing for the data file.
    Nyra_Tensor_t t = tensorV1(0, nullptr, NYRA_DATATYPE_UINT_8, nullptr, 1, nullptr, 12);
    WrittenTensor w = write(t);
    ASSERT_EQ(w.status, 0u);
    EXPECT_EQ(w.lines, indented({kUndefinedQuant, "Nyra_ClientBuffer_t N_clientBuf = {NULL, 0};",
                                 "Nyra_TensorV1_t N_v1 = {0, NULL, (Nyra_TensorType_t)0, 0, (Nyra_DataType_t)264, "
                                 "N_quantizeParams, 1, NULL, (Nyra_TensorMemType_t)0, N_clientBuf};",
                                 "Nyra_Tensor_t N = {(Nyra_TensorVersion_t)1, .v1 = N_v1};"}));
    EXPECT_TRUE(w.payloads.empty());

    // Rank 0 with a dimension pointer declares the empty array.
    t = tensorV1(0, "a\"b\\c", NYRA_DATATYPE_UINT_8, dims, 0, nullptr, 0);
    w = write(t);
    ASSERT_EQ(w.status, 0u);
    EXPECT_EQ(w.lines[0], "   uint32_t N_dims[] = {};");
    EXPECT_NE(w.lines[3].find("{0, \"a\\\"b\\\\c\", "), std::string::npos) << w.lines[3];

    // The data type matters only for data: a code outside the table stands as a number without data.
    t = tensorV1(0, "x", static_cast<Nyra_DataType_t>(0x0099), nullptr, 0, nullptr, 0);
    w = write(t);
    ASSERT_EQ(w.status, 0u);
    EXPECT_NE(w.lines[2].find("(Nyra_DataType_t)153"), std::string::npos);
    uint8_t byte = 0;
    t.v1.clientBuf = {&byte, 1};
    LogCapture log;
    w = write(t);
    EXPECT_EQ(w.status, 7999u);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Invalid Nyra_DataType_t provided: 153"});
}

TEST(TensorWriter, VersionTwo) {
    uint32_t dims[] = {2, 3};
    uint8_t flags[] = {1, 0};
    float data[6] = {};
    Nyra_Tensor_t t{};
    t.version = NYRA_TENSOR_VERSION_2;
    t.v2.id = 9;
    t.v2.name = "dyn";
    t.v2.type = NYRA_TENSOR_TYPE_UNDEFINED;
    t.v2.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v2.dataType = NYRA_DATATYPE_FLOAT_32;
    t.v2.quantizeParams = undefinedQuant();
    t.v2.rank = 2;
    t.v2.dimensions = dims;
    t.v2.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v2.clientBuf = {data, 24};
    t.v2.isDynamicDimensions = flags;
    t.v2.sparseParams.type = NYRA_SPARSE_LAYOUT_HYBRID_COO;
    t.v2.sparseParams.hybridCoo = {4, 2};
    t.v2.reservedFlag = 1;
    const WrittenTensor w = write(t);
    ASSERT_EQ(w.status, 0u);
    EXPECT_EQ(w.lines, indented({
                           "uint32_t N_dims[] = {2, 3};",
                           kUndefinedQuant,
                           "static float N_data[6];",
                           "fread(N_data, 4, 6, fp);",
                           "Nyra_ClientBuffer_t N_clientBuf = {(void*)N_data, 24};",
                           "uint8_t N_isDynamicDimensions[] = {1, 0};",
                           "Nyra_TensorV2_t N_v2 = {9, \"dyn\", (Nyra_TensorType_t)2147483647, 0, "
                           "(Nyra_DataType_t)562, N_quantizeParams, 2, N_dims, (Nyra_TensorMemType_t)0, "
                           "N_clientBuf, N_isDynamicDimensions, {(Nyra_SparseLayoutType_t)0,{4,2}}, 1};",
                           "Nyra_Tensor_t N = {(Nyra_TensorVersion_t)2, .v2 = N_v2};",
                       }));
}

TEST(TensorWriter, Refusals) {
    uint32_t dims[] = {2};
    uint8_t bytes[2] = {};
    for (Nyra_TensorMemType_t mem :
         {NYRA_TENSORMEMTYPE_MEMHANDLE, NYRA_TENSORMEMTYPE_RETRIEVE_RAW, NYRA_TENSORMEMTYPE_UNDEFINED}) {
        LogCapture log;
        Nyra_Tensor_t t = tensorV1(1, "m", NYRA_DATATYPE_UINT_8, dims, 1, nullptr, 0);
        t.v1.memType = mem;
        t.v1.memHandle = reinterpret_cast<Nyra_MemHandle_t>(0x1234);
        const WrittenTensor w = write(t);
        EXPECT_EQ(w.status, 6004u);
        // Dimensions and quantize parameters are already composed; the caller drops them.
        EXPECT_EQ(w.lines, indented({"uint32_t N_dims[] = {2};", kUndefinedQuant}));
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Failed to parse Nyra_Tensor_t, MemHandle is not supported."});
    }
    {
        LogCapture log;
        Nyra_Tensor_t t = tensorV1(1, "v", NYRA_DATATYPE_UINT_8, nullptr, 0, bytes, 2);
        t.version = static_cast<Nyra_TensorVersion_t>(7);
        const WrittenTensor w = write(t);
        EXPECT_EQ(w.status, 1000u);
        EXPECT_EQ(log.texts(),
                  (std::vector<std::string>{"Unsupported tensor version 7.\n", "Unsupported tensor version: 7.\n"}));
    }
    {
        Nyra_Tensor_t t = tensorV1(1, "q", NYRA_DATATYPE_UINT_8, nullptr, 0, bytes, 2);
        t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCK;
        const WrittenTensor w = write(t);
        EXPECT_EQ(w.status, 1000u);
        EXPECT_TRUE(w.payloads.empty());
    }
}

TEST(TensorWriter, CreatedTensorsAreReferencedThroughTheirVariables) {
    const std::string created = "context_0_tensor_0";
    const sv::TensorNameFinder finder = [&](uint32_t id) -> const std::string * {
        return id == 5 ? &created : nullptr;
    };
    const struct {
        Nyra_TensorVersion_t version;
        uint32_t id;
        const char *idText;
    } cases[] = {
        {NYRA_TENSOR_VERSION_1, 5, "context_0_tensor_0.v1.id"},
        {NYRA_TENSOR_VERSION_2, 5, "context_0_tensor_0.v2.id"},
        {NYRA_TENSOR_VERSION_1, 6, "6"},
        {NYRA_TENSOR_VERSION_1, 0, "0"},
    };
    for (const auto &c : cases) {
        Nyra_Tensor_t t = tensorV1(c.id, "r", NYRA_DATATYPE_UINT_8, nullptr, 0, nullptr, 0);
        t.version = c.version;
        const WrittenTensor w = write(t, &finder);
        ASSERT_EQ(w.status, 0u);
        EXPECT_EQ(w.lines[2].find(std::string("= {") + c.idText + ", "), w.lines[2].find("= {")) << w.lines[2];
    }
    // Without a finder the id stands as a number.
    const WrittenTensor w = write(tensorV1(5, "r", NYRA_DATATYPE_UINT_8, nullptr, 0, nullptr, 0));
    EXPECT_NE(w.lines[2].find("= {5, "), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------------
// Op configs and parameters

Nyra_Param_t scalarParam(const char *name, Nyra_DataType_t type, uint32_t bits) {
    Nyra_Param_t p{};
    p.paramType = NYRA_PARAMTYPE_SCALAR;
    p.name = name;
    p.scalarParam.dataType = type;
    p.scalarParam.uint32Value = bits;
    return p;
}

TEST(OpConfigWriter, TheConvolutionExample) {
    Nyra_Param_t params[] = {scalarParam("axis", NYRA_DATATYPE_INT_32, 3)};
    Nyra_Tensor_t inputs[] = {tensorV1(1, "x", NYRA_DATATYPE_UINT_8, nullptr, 0, nullptr, 0)};
    Nyra_Tensor_t outputs[] = {tensorV1(2, "y", NYRA_DATATYPE_UINT_8, nullptr, 0, nullptr, 0)};
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1 = {"conv1", "nyra.aisw", "Conv2d", 1, params, 1, inputs, 1, outputs};
    sv::StatementBuffer buffer(3);
    sv::PayloadList payloads;
    ASSERT_EQ(sv::writeOpConfig(op, "conv1_0", buffer, payloads, nullptr), 0u);
    const std::string text = buffer.takeText(false);
    const auto lines = linesOf(text);
    auto tensorLines = [](const char *name, uint32_t id, const char *client) {
        const std::string n = name;
        return std::vector<std::string>{
            "Nyra_QuantizeParams_t " + n +
                "_quantizeParams = {(Nyra_Definition_t)2147483647, (Nyra_QuantizationEncoding_t)2147483647, "
                ".scaleOffsetEncoding = {0.0, 0}};",
            "Nyra_ClientBuffer_t " + n + "_clientBuf = {NULL, 0};",
            "Nyra_TensorV1_t " + n + "_v1 = {" + std::to_string(id) + ", \"" + client +
                "\", (Nyra_TensorType_t)0, 0, (Nyra_DataType_t)264, " + n + "_quantizeParams, 0, NULL, " +
                "(Nyra_TensorMemType_t)0, " + n + "_clientBuf};",
            "Nyra_Tensor_t " + n + " = {(Nyra_TensorVersion_t)1, .v1 = " + n + "_v1};"};
    };
    std::vector<std::string> expected = {
        "Nyra_Scalar_t conv1_0_param_0_scalar = {(Nyra_DataType_t)50, .int32Value = 3};",
        "Nyra_Param_t conv1_0_param_0 = {(Nyra_ParamType_t)0, \"axis\", .scalarParam = conv1_0_param_0_scalar};", "",
        "Nyra_Param_t conv1_0_params[] = {conv1_0_param_0};"};
    for (const std::string &l : tensorLines("conv1_0_input_0", 1, "x"))
        expected.push_back(l);
    expected.insert(expected.end(), {"", "Nyra_Tensor_t conv1_0_inputs[] = {conv1_0_input_0};"});
    for (const std::string &l : tensorLines("conv1_0_output_0", 2, "y"))
        expected.push_back(l);
    expected.insert(expected.end(),
                    {"", "Nyra_Tensor_t conv1_0_outputs[] = {conv1_0_output_0};",
                     "Nyra_OpConfigV1_t conv1_0_v1 = {\"conv1\", \"nyra.aisw\", \"Conv2d\", 1, conv1_0_params, 1, "
                     "conv1_0_inputs, 1, conv1_0_outputs};",
                     "Nyra_OpConfig_t conv1_0 = {(Nyra_OpConfigVersion_t)1, .v1 = conv1_0_v1};"});
    EXPECT_EQ(lines, indented(expected));
    std::string messages;
    EXPECT_EQ(saver_test::compileProgramText(sv::programHeader("params.bin") + text + sv::programFooter(),
                                             "op_config_block", messages),
              0)
        << messages;
}

TEST(OpConfigWriter, ArraysAndNames) {
    Nyra_Param_t params[11];
    for (Nyra_Param_t &p : params)
        p = scalarParam("p", NYRA_DATATYPE_UINT_8, 1);
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;

    // An absent parameter array is declared NULL and its count still recorded.
    op.v1 = {nullptr, nullptr, nullptr, 3, nullptr, 0, nullptr, 2, nullptr};
    sv::StatementBuffer buffer(3);
    sv::PayloadList payloads;
    ASSERT_EQ(sv::writeOpConfig(op, "V", buffer, payloads, nullptr), 0u);
    EXPECT_EQ(linesOf(buffer.takeText(false)),
              indented({"Nyra_Param_t* V_params = NULL;", "Nyra_Tensor_t* V_inputs = NULL;",
                        "Nyra_Tensor_t* V_outputs = NULL;",
                        "Nyra_OpConfigV1_t V_v1 = {NULL, NULL, NULL, 3, V_params, 0, V_inputs, 2, V_outputs};",
                        "Nyra_OpConfig_t V = {(Nyra_OpConfigVersion_t)1, .v1 = V_v1};"}));

    // A present array of none declares the empty array; the eleventh parameter is V_param_10.
    op.v1.params = params;
    op.v1.numOfParams = 0;
    ASSERT_EQ(sv::writeOpConfig(op, "V", buffer, payloads, nullptr), 0u);
    EXPECT_EQ(linesOf(buffer.takeText(false))[0], "   Nyra_Param_t V_params[] = {};");
    op.v1.numOfParams = 11;
    ASSERT_EQ(sv::writeOpConfig(op, "V", buffer, payloads, nullptr), 0u);
    const auto lines = linesOf(buffer.takeText(false));
    EXPECT_EQ(lines[31],
              "   Nyra_Param_t V_param_10 = {(Nyra_ParamType_t)0, \"p\", .scalarParam = V_param_10_scalar};");

    // Version 2: the NULL declarations are composed, then the refusal; the caller drops them.
    LogCapture log;
    op.version = 2;
    EXPECT_EQ(sv::writeOpConfig(op, "V", buffer, payloads, nullptr), 1000u);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Unsupported opconfig version: 2.\n"});
}

TEST(OpConfigWriter, ScalarValues) {
    const float tenth = 0.1f;
    uint32_t tenthBits;
    std::memcpy(&tenthBits, &tenth, 4);
    const struct {
        Nyra_DataType_t type;
        uint32_t bits;
        const char *member;
    } cases[] = {
        {NYRA_DATATYPE_INT_8, 0xff, ".int8Value = -1"},
        {NYRA_DATATYPE_UINT_8, 0xff, ".uint8Value = 255"},
        {NYRA_DATATYPE_INT_16, 0x8000, ".int16Value = -32768"},
        {NYRA_DATATYPE_UINT_16, 0xffff, ".uint16Value = 65535"},
        {NYRA_DATATYPE_INT_32, 0xffffffff, ".int32Value = -1"},
        {NYRA_DATATYPE_UINT_32, 0xffffffff, ".uint32Value = 4294967295"},
        {NYRA_DATATYPE_FLOAT_32, tenthBits, ".floatValue = 0.100000001"},
        {NYRA_DATATYPE_FLOAT_16, 0x3f800000, ".floatValue = 1"},
        {NYRA_DATATYPE_BOOL_8, 1, ".bool8Value = 1"},
    };
    std::string program;
    for (const auto &c : cases) {
        sv::StatementBuffer buffer(3);
        sv::PayloadList payloads;
        ASSERT_EQ(sv::writeParam(scalarParam("s", c.type, c.bits), "P", buffer, payloads, nullptr), 0u);
        const std::string text = buffer.takeText(false);
        EXPECT_EQ(linesOf(text)[0], "   Nyra_Scalar_t P_scalar = {(Nyra_DataType_t)" +
                                        std::to_string(static_cast<int>(c.type)) + ", " + c.member + "};");
        program += "   {\n" + text + "   }\n";
    }
    for (const char *value : {"say \"x\" \\", static_cast<const char *>(nullptr)}) {
        Nyra_Param_t p = scalarParam(nullptr, NYRA_DATATYPE_STRING, 0);
        p.scalarParam.stringValue = value;
        sv::StatementBuffer buffer(3);
        sv::PayloadList payloads;
        ASSERT_EQ(sv::writeParam(p, "P", buffer, payloads, nullptr), 0u);
        const std::string text = buffer.takeText(false);
        EXPECT_EQ(linesOf(text),
                  indented({std::string("Nyra_Scalar_t P_scalar = {(Nyra_DataType_t)1544, .stringValue = ") +
                                (value ? "\"say \\\"x\\\" \\\\\"" : "NULL") + "};",
                            "Nyra_Param_t P = {(Nyra_ParamType_t)0, NULL, .scalarParam = P_scalar};"}));
        program += "   {\n" + text + "   }\n";
    }
    std::string messages;
    EXPECT_EQ(saver_test::compileProgramText(sv::programHeader("params.bin") + program + sv::programFooter(),
                                             "scalar_blocks", messages),
              0)
        << messages;
}

TEST(OpConfigWriter, RefusedParametersFailTheWholeConfig) {
    for (uint32_t type : {100u, 0x0064u, 0x0308u, 0x0432u, 0x0264u, 0x0708u}) {
        LogCapture log;
        sv::StatementBuffer buffer(3);
        sv::PayloadList payloads;
        EXPECT_EQ(
            sv::writeParam(scalarParam("s", static_cast<Nyra_DataType_t>(type), 0), "P", buffer, payloads, nullptr),
            4004u);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Invalid Nyra_DataType_t provided: " + std::to_string(type)});
    }
    {
        LogCapture log;
        Nyra_Param_t p = scalarParam("s", NYRA_DATATYPE_UINT_8, 0);
        p.paramType = static_cast<Nyra_ParamType_t>(2);
        sv::StatementBuffer buffer(3);
        sv::PayloadList payloads;
        EXPECT_EQ(sv::writeParam(p, "P", buffer, payloads, nullptr), 4004u);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Invalid Nyra_ParamType_t provided: 2\n"});
    }
    // A tensor that cannot be rendered, as a parameter, an input or an output, fails the op config.
    Nyra_Tensor_t bad = tensorV1(1, "m", NYRA_DATATYPE_UINT_8, nullptr, 0, nullptr, 0);
    bad.v1.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;
    Nyra_Param_t tensorParam{};
    tensorParam.paramType = NYRA_PARAMTYPE_TENSOR;
    tensorParam.name = "w";
    tensorParam.tensorParam = bad;
    for (int where = 0; where < 3; ++where) {
        Nyra_OpConfig_t op{};
        op.version = NYRA_OPCONFIG_VERSION_1;
        op.v1 = {"op", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        if (where == 0) op.v1.numOfParams = 1, op.v1.params = &tensorParam;
        if (where == 1) op.v1.numOfInputs = 1, op.v1.inputTensors = &bad;
        if (where == 2) op.v1.numOfOutputs = 1, op.v1.outputTensors = &bad;
        sv::StatementBuffer buffer(3);
        sv::PayloadList payloads;
        EXPECT_EQ(sv::writeOpConfig(op, "V", buffer, payloads, nullptr), 6004u) << where;
    }
}

} // namespace
