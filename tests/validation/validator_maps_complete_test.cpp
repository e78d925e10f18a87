// Both validator maps against the op type lists they are made of: the core stage's 152 types and the
// backend's 119, each type with a configuration its validation accepts; and the index of where each type
// lives (CoreOpTypes.inc) against its four places.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kxn/op_file_list.h"
#include "kxn/op_registration.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/lumo/translation/Translation.h"
#include "support/backend_validation_run.h"
#include "support/core_validation_run.h"
#include "support/native_op_configs.h"

namespace cv = nyra::corevalidation;
namespace nv = nyra::validation;
namespace tr = nyra::lumo::translation;
using support::BackendValidationRun;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// The core stage's op types, as its map is built.
const std::vector<std::string> kCoreNames = {"ArgbToRgb",
                                             "Argmax",
                                             "Argmin",
                                             "AxisAlignedBboxTransform",
                                             "Batchnorm",
                                             "BatchPermutation",
                                             "BatchToSpace",
                                             "BboxTransform",
                                             "BoxWithNmsLimit",
                                             "Buffer",
                                             "Cast",
                                             "ChannelShuffle",
                                             "Col2Im",
                                             "CollectRpnProposals",
                                             "CombinedNms",
                                             "Concat",
                                             "ConstantOfShape",
                                             "Conv1d",
                                             "Conv2d",
                                             "Conv3d",
                                             "Convert",
                                             "Correlation1D",
                                             "CreateSparse",
                                             "CropAndResize",
                                             "CumulativeSum",
                                             "DepthToSpace",
                                             "DepthWiseConv1d",
                                             "DepthWiseConv2d",
                                             "Dequantize",
                                             "DetectionOutput",
                                             "DistributeFpnProposals",
                                             "ElementWiseAbs",
                                             "ElementWiseAdd",
                                             "ElementWiseAnd",
                                             "ElementWiseAsin",
                                             "ElementWiseAtan",
                                             "ElementWiseBinary",
                                             "ElementWiseCeil",
                                             "ElementWiseCos",
                                             "ElementWiseDivide",
                                             "ElementWiseEqual",
                                             "ElementWiseExp",
                                             "ElementWiseFloor",
                                             "ElementWiseFloorDiv",
                                             "ElementWiseFmod",
                                             "ElementWiseGreater",
                                             "ElementWiseGreaterEqual",
                                             "ElementWiseLess",
                                             "ElementWiseLessEqual",
                                             "ElementWiseLog",
                                             "ElementWiseMaximum",
                                             "ElementWiseMinimum",
                                             "ElementWiseMod",
                                             "ElementWiseMultiply",
                                             "ElementWiseNeg",
                                             "ElementWiseNeuron",
                                             "ElementWiseNot",
                                             "ElementWiseNotEqual",
                                             "ElementWiseOr",
                                             "ElementWisePower",
                                             "ElementWiseRound",
                                             "ElementWiseRsqrt",
                                             "ElementWiseSelect",
                                             "ElementWiseSin",
                                             "ElementWiseSign",
                                             "ElementWiseSoftplus",
                                             "ElementWiseSquaredDifference",
                                             "ElementWiseSquareRoot",
                                             "ElementWiseSubtract",
                                             "ElementWiseUnary",
                                             "ElementWiseXor",
                                             "Elu",
                                             "ExpandDims",
                                             "ExtractGlimpse",
                                             "ExtractPatches",
                                             "FullyConnected",
                                             "Gather",
                                             "GatherElements",
                                             "GatherNd",
                                             "Gelu",
                                             "GenerateProposals",
                                             "GetSparseIndices",
                                             "GetSparseValues",
                                             "GridSample",
                                             "GroupNorm",
                                             "Gru",
                                             "HardSwish",
                                             "HeatMapMaxKeyPoint",
                                             "Im2Col",
                                             "If",
                                             "ImageProjectionTransform",
                                             "InstanceNorm",
                                             "IsInf",
                                             "L2Norm",
                                             "L2Pool2d",
                                             "LayerNorm",
                                             "LogSoftmax",
                                             "Lrn",
                                             "Lstm",
                                             "MaskedSoftmax",
                                             "Moments",
                                             "MultiClassNms",
                                             "NonMaxSuppression",
                                             "NonZero",
                                             "Nv12ToRgb",
                                             "Nv21ToRgb",
                                             "OneHot",
                                             "Pack",
                                             "MatMul",
                                             "Pad",
                                             "PoolAvg2d",
                                             "PoolAvg3d",
                                             "PoolMax2d",
                                             "PoolMax3d",
                                             "Prelu",
                                             "Quantize",
                                             "ReduceMax",
                                             "ReduceMean",
                                             "ReduceMin",
                                             "ReduceProd",
                                             "ReduceSum",
                                             "ReduceSumSquare",
                                             "Relu",
                                             "Relu1",
                                             "Relu6",
                                             "ReluMinMax",
                                             "Reshape",
                                             "Resize",
                                             "ResizeBilinear",
                                             "ResizeNearestNeighbor",
                                             "RmsNorm",
                                             "RoiAlign",
                                             "RoiPooling",
                                             "ScatterElements",
                                             "ScatterNd",
                                             "Shape",
                                             "Sigmoid",
                                             "Softmax",
                                             "SpaceToBatch",
                                             "SpaceToDepth",
                                             "SparseToDense",
                                             "Split",
                                             "Squeeze",
                                             "StridedSlice",
                                             "Tanh",
                                             "Tile",
                                             "TopK",
                                             "Transpose",
                                             "TransposeConv1d",
                                             "TransposeConv2d",
                                             "TransposeConv3d",
                                             "UnPack"};

// The backend's op types, in its map's order.
const std::vector<std::string> kNativeNames = {"Argmax",
                                               "Argmin",
                                               "BatchToSpace",
                                               "Batchnorm",
                                               "Buffer",
                                               "Cast",
                                               "ChannelShuffle",
                                               "Concat",
                                               "Conv2d",
                                               "Conv3d",
                                               "Convert",
                                               "CreateSparse",
                                               "CumulativeSum",
                                               "DepthToSpace",
                                               "DepthWiseConv2d",
                                               "Dequantize",
                                               "DetectionOutput",
                                               "ElementWiseAbs",
                                               "ElementWiseAdd",
                                               "ElementWiseAnd",
                                               "ElementWiseAsin",
                                               "ElementWiseAtan",
                                               "ElementWiseBinary",
                                               "ElementWiseCeil",
                                               "ElementWiseCos",
                                               "ElementWiseDivide",
                                               "ElementWiseEqual",
                                               "ElementWiseExp",
                                               "ElementWiseFloor",
                                               "ElementWiseFloorDiv",
                                               "ElementWiseGreater",
                                               "ElementWiseGreaterEqual",
                                               "ElementWiseLess",
                                               "ElementWiseLessEqual",
                                               "ElementWiseLog",
                                               "ElementWiseMaximum",
                                               "ElementWiseMinimum",
                                               "ElementWiseMultiply",
                                               "ElementWiseNeg",
                                               "ElementWiseNeuron",
                                               "ElementWiseNot",
                                               "ElementWiseNotEqual",
                                               "ElementWiseOr",
                                               "ElementWisePower",
                                               "ElementWiseRound",
                                               "ElementWiseRsqrt",
                                               "ElementWiseSelect",
                                               "ElementWiseSign",
                                               "ElementWiseSin",
                                               "ElementWiseSquareRoot",
                                               "ElementWiseSquaredDifference",
                                               "ElementWiseSubtract",
                                               "ElementWiseUnary",
                                               "ElementWiseXor",
                                               "Elu",
                                               "ExpandDims",
                                               "ExtractGlimpse",
                                               "ExtractPatches",
                                               "FullyConnected",
                                               "Gather",
                                               "GatherElements",
                                               "GatherNd",
                                               "Gelu",
                                               "GetSparseIndices",
                                               "GetSparseValues",
                                               "GridSample",
                                               "GroupNorm",
                                               "Gru",
                                               "HardSwish",
                                               "InstanceNorm",
                                               "IsInf",
                                               "L2Norm",
                                               "LayerNorm",
                                               "LogSoftmax",
                                               "Lrn",
                                               "Lstm",
                                               "MatMul",
                                               "MultiClassNms",
                                               "NonMaxSuppression",
                                               "NonZero",
                                               "OneHot",
                                               "Pack",
                                               "Pad",
                                               "PoolAvg2d",
                                               "PoolAvg3d",
                                               "PoolMax2d",
                                               "Prelu",
                                               "Quantize",
                                               "ReduceMax",
                                               "ReduceMean",
                                               "ReduceMin",
                                               "ReduceSum",
                                               "Relu",
                                               "Relu1",
                                               "Relu6",
                                               "ReluMinMax",
                                               "Reshape",
                                               "Resize",
                                               "ResizeBilinear",
                                               "ResizeNearestNeighbor",
                                               "RmsNorm",
                                               "RoiAlign",
                                               "ScatterElements",
                                               "ScatterNd",
                                               "Sigmoid",
                                               "Softmax",
                                               "SpaceToBatch",
                                               "SpaceToDepth",
                                               "SparseToDense",
                                               "Split",
                                               "Squeeze",
                                               "StridedSlice",
                                               "Tanh",
                                               "Tile",
                                               "TopK",
                                               "Transpose",
                                               "TransposeConv2d",
                                               "TransposeConv3d",
                                               "UnPack"};

bool isNative(const std::string &type) {
    return std::find(kNativeNames.begin(), kNativeNames.end(), type) != kNativeNames.end();
}

uint32_t fp16Arch73() {
    const int32_t model = support::socModelWith(true, 73);
    EXPECT_GT(model, 0);
    return static_cast<uint32_t>(model);
}

const std::string kSuccess = " <V> validateNativeOps supplement op validator success.\n";
const std::string kNotFound = " <E> OpValidator not found op0.\n";

bool has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ValidatorMapLists, TheListsThemselves) {
    EXPECT_EQ(std::set<std::string>(kCoreNames.begin(), kCoreNames.end()).size(), 152u);
    EXPECT_EQ(std::set<std::string>(kNativeNames.begin(), kNativeNames.end()).size(), 119u);
    size_t coreOnly = 0;
    for (const std::string &n : kCoreNames)
        coreOnly += isNative(n) ? 0u : 1u;
    EXPECT_EQ(coreOnly, 33u);
    for (const std::string &n : kNativeNames)
        EXPECT_NE(std::find(kCoreNames.begin(), kCoreNames.end(), n), kCoreNames.end()) << n;
}

TEST(ValidatorMapLists, TheCoreMapHoldsEveryType) {
    const auto &names = cv::coreOpTypeNames();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), kCoreNames);
    cv::CoreValidatorSlot slot;
    cv::createCoreValidator(&slot);
    std::vector<std::string> keys;
    for (const auto &entry : slot->validatorMap())
        keys.push_back(entry.first);
    std::vector<std::string> expected = kCoreNames;
    std::sort(expected.begin(), expected.end(),
              [](const std::string &a, const std::string &b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(keys, expected);
    cv::destroyCoreValidator(&slot);
}

TEST(ValidatorMapLists, TheBackendMapHoldsEveryType) {
    const auto &names = nv::nativeOpTypeNames();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), kNativeNames);
    const nv::NativeOpValidatorSlot &map = nv::NativeOpValidatorRegistry::instance().validatorMap;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size(), 119u);
    for (const std::string &n : kNativeNames)
        EXPECT_NE(nv::findOpValidator(&map, n.c_str()), nullptr) << n;
}

TEST(ValidatorMapLists, EveryTypeHasAValidConfiguration) {
    std::vector<std::string> types;
    for (const auto &entry : support::validOpConfigs())
        types.push_back(entry.first);
    std::vector<std::string> expected = kCoreNames;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(types, expected);
}

// Each configuration of the table: the core stage alone accepts it; validateNativeOps then accepts a
// backend type's and refuses a core-only type's for want of a backend validator.
TEST(ValidatorMapLists, EachConfigurationThroughBothStages) {
    ASSERT_FALSE(support::validOpConfigs().empty());
    for (const auto &[type, fill] : support::validOpConfigs()) {
        SCOPED_TRACE(type);
        {
            CoreValidationRun core;
            OpConfigBuilder b(type);
            fill(b);
            EXPECT_EQ(core.validate(b), 0u);
            EXPECT_EQ(core.lines(1), std::vector<std::string>{});
        }
        BackendValidationRun run;
        run.setModel(fp16Arch73());
        OpConfigBuilder b(type);
        fill(b);
        if (isNative(type)) {
            EXPECT_EQ(run.native(b), 0u);
            EXPECT_TRUE(has(run.lines(), kSuccess));
            EXPECT_EQ(run.lines(1), std::vector<std::string>{});
        } else {
            EXPECT_EQ(run.native(b), 3110u);
            EXPECT_EQ(run.lines(1), std::vector<std::string>{kNotFound});
        }
    }
}

bool hasSparseOperand(const Nyra_OpConfig_t &c) {
    const auto sparse = [](const Nyra_Tensor_t &t) {
        return t.version == NYRA_TENSOR_VERSION_2 && t.v2.dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE;
    };
    return std::any_of(c.v1.inputTensors, c.v1.inputTensors + c.v1.numOfInputs, sparse) ||
           std::any_of(c.v1.outputTensors, c.v1.outputTensors + c.v1.numOfOutputs, sparse);
}

// A name that differs from a key only in letter case is no key of the core map. The well-formedness check
// comes before the look-up and allows sparse operands only to the exact names of the types that take them,
// so a sparse configuration under such a name is refused before it is looked up.
TEST(ValidatorMapLists, ALetterCaseVariantIsNoType) {
    BackendValidationRun run;
    for (const std::string &type : kCoreNames) {
        std::string lower = type;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        SCOPED_TRACE(lower);
        OpConfigBuilder b(lower);
        support::validOpConfigs().at(type)(b);
        const uint64_t status = hasSparseOperand(b.config()) ? 3110u : 4005u;
        EXPECT_EQ(run.native(b), status);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{" <E> validateNativeOps master op validator op0:vosk.corvex:" +
                                                         lower + " failed " + std::to_string(status) + "\n"});
    }
}

// Validations on sixteen threads at once share the validation context and the log: their statuses do not
// depend on one another.
TEST(ValidatorMapLists, SixteenThreadsGetTheirOwnStatuses) {
    BackendValidationRun run;
    run.setModel(fp16Arch73());
    // The records are laid out once, before the threads read them.
    struct Item {
        Nyra_OpConfig_t valid, refused;
        uint64_t validStatus;
    };
    std::vector<std::unique_ptr<OpConfigBuilder>> builders;
    std::vector<Item> items;
    for (const auto &[type, fill] : support::validOpConfigs()) {
        OpConfigBuilder &valid = *builders.emplace_back(std::make_unique<OpConfigBuilder>(type));
        OpConfigBuilder &refused = *builders.emplace_back(std::make_unique<OpConfigBuilder>(type));
        fill(valid);
        fill(refused);
        refused.setVersion(2); // no counts: the core stage refuses it
        items.push_back({valid.config(), refused.config(), isNative(type) ? 0u : 3110u});
    }
    std::atomic<size_t> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < items.size(); ++i) {
                    const Item &item = items[(i + static_cast<size_t>(t)) % items.size()];
                    if (nv::validateNativeOps(item.valid) != item.validStatus) ++wrong;
                    if (nv::validateNativeOps(item.refused) != 3110u) ++wrong;
                }
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0u);
}

// --- The index: each row of CoreOpTypes.inc against the four places it names ---

enum class TranslatorKind { Row, Special, Empty, none };

// The backend column's names: validateX for a backend type, none (no validator) for a core-only one.
namespace backend_column {
using namespace nyra::validation;
constexpr OpValidatorFn none = nullptr;
} // namespace backend_column

struct IndexRow {
    std::string type, family;
    cv::CoreOpValidator core;
    nv::OpValidatorFn backend;
    TranslatorKind translator;
    std::string engineFamily, engineOp;
};

const std::vector<IndexRow> kIndex = {
#define NYRA_CORE_OP(X, family, backend, translator, engineFamily, engineOp)                                           \
    {#X, #family, &cv::coreValidate##X, backend_column::backend, TranslatorKind::translator, #engineFamily, #engineOp},
#include "nyra/corevalidation/CoreOpTypes.inc"
#undef NYRA_CORE_OP
};

// Each engine operator (its name without "v::" and without a ".form" suffix) with the families whose operator files
// register it, read from the tables the start-up walk registers: the family of a file is the first folder of its path.
std::map<std::string, std::set<std::string>> engineFamiliesByOperator() {
    std::map<std::string, std::set<std::string>> families;
    for (const kxn::OpFileRecordGetter get : kxn::op_file_record_getters()) {
        const kxn::op_file_record *f = get();
        const std::string_view path(f->short_path, f->short_path_length);
        const std::string family(path.substr(0, path.find('/')));
        for (std::uint32_t i = 0; i < f->count; ++i) {
            const std::uint32_t at = f->entries[i].name_sig_offsets & 0xFFFFu;
            EXPECT_LT(at, f->names_length) << path;
            if (at >= f->names_length) continue;
            const std::string_view rest(f->names + at, f->names_length - at);
            std::string_view name = rest.substr(0, rest.find('\0'));
            if (name.substr(0, 3) == "v::") name.remove_prefix(3);
            // "X.variant" names a form or a step of operator X.
            name = name.substr(0, name.find('.'));
            families[std::string(name)].insert(family);
        }
    }
    return families;
}

TEST(ValidatorIndex, RowsAreTheCoreMapsTypesWithTheirValidators) {
    ASSERT_EQ(kIndex.size(), kCoreNames.size());
    cv::CoreValidatorSlot slot;
    cv::createCoreValidator(&slot);
    const cv::CoreOpValidatorMap &map = slot->validatorMap();
    for (size_t i = 0; i < kIndex.size(); ++i) {
        const IndexRow &row = kIndex[i];
        SCOPED_TRACE(row.type);
        EXPECT_EQ(row.type, kCoreNames[i]);
        EXPECT_FALSE(row.family.empty());
        const auto it = map.find(row.type);
        ASSERT_NE(it, map.end());
        EXPECT_EQ(it->second, row.core);
    }
    cv::destroyCoreValidator(&slot);
}

TEST(ValidatorIndex, BackendColumnIsTheBackendMap) {
    const nv::NativeOpValidatorSlot &map = nv::NativeOpValidatorRegistry::instance().validatorMap;
    ASSERT_NE(map, nullptr);
    size_t named = 0;
    for (const IndexRow &row : kIndex) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(nv::findOpValidator(&map, row.type.c_str()), row.backend);
        named += row.backend != nullptr ? 1u : 0u;
    }
    // No backend type is missing from the index: every key of the map is a row that names its validator.
    EXPECT_EQ(named, map->size());
}

TEST(ValidatorIndex, TranslatorColumnIsTheTranslatorRows) {
    size_t count = 0;
    const tr::TranslatorRow *rows = tr::translatorRows(count);
    ASSERT_NE(rows, nullptr);
    std::map<std::string, TranslatorKind> present;
    for (size_t i = 0; i < count; ++i) {
        const tr::TranslatorRow &r = rows[i];
        const TranslatorKind kind = r.special != nullptr ? TranslatorKind::Special
                                    : r.paramCount != 0  ? TranslatorKind::Row
                                                         : TranslatorKind::Empty;
        EXPECT_TRUE(present.emplace(r.type, kind).second) << r.type;
        if (kind == TranslatorKind::Row) {
            EXPECT_NE(r.params, nullptr) << r.type;
        }
    }
    size_t named = 0;
    for (const IndexRow &row : kIndex) {
        SCOPED_TRACE(row.type);
        const auto it = present.find(row.type);
        if (row.translator == TranslatorKind::none) {
            EXPECT_EQ(it, present.end());
            continue;
        }
        ++named;
        ASSERT_NE(it, present.end());
        EXPECT_EQ(static_cast<int>(it->second), static_cast<int>(row.translator));
    }
    EXPECT_EQ(named, count);
}

// The engine column is read against where the operators register today: a file moved to another family
// changes the family that registers its operators, and the row must follow.
TEST(ValidatorIndex, EngineColumnNamesAnOperatorOfThatFamily) {
    const auto families = engineFamiliesByOperator();
    ASSERT_FALSE(families.empty());
    for (const IndexRow &row : kIndex) {
        SCOPED_TRACE(row.type);
        if (row.engineFamily == "none" || row.engineOp == "none") {
            EXPECT_EQ(row.engineFamily, row.engineOp);
            continue;
        }
        const auto it = families.find(row.engineOp);
        if (it == families.end()) {
            ADD_FAILURE() << "no engine operator " << row.engineOp;
            continue;
        }
        EXPECT_EQ(it->second.count(row.engineFamily), 1u)
            << row.engineOp << " is registered in " << ::testing::PrintToString(it->second);
    }
}

} // namespace
