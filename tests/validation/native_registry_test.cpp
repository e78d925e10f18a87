// The native op validator registry: the two stages of validateNativeOps, the map and its names, the
// core validation's logger as the API log set-up drives it, the SoC-model setter and concurrent validation.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nyra/corevalidation/CoreOpConfigValidator.h"
#include "support/backend_validation_run.h"

namespace nv = nyra::validation;
namespace cv = nyra::corevalidation;
using support::BackendValidationRun;
using support::LevelLine;
using support::OpConfigBuilder;

namespace {

// Drives validateNativeOps, which asks the core validator first and, once that accepts, the
// backend validator found in the registry's map. Each run captures the log, so the tests can tell
// from the lines which stage answered and not just from the status. The registry, its map, its
// core logger and the SoC model are shared by the whole process. Tests therefore set the model
// they depend on, and those that change the map or the logger put things back before they end.
constexpr uint64_t kFail = 3110;

// Argmax FLOAT_16 [1,2,3,4] over axis 3 into INT_32 [1,2,3]: valid for both stages.
void argmaxF16(OpConfigBuilder &b, std::vector<uint32_t> in = {1, 2, 3, 4}, std::vector<uint32_t> out = {1, 2, 3}) {
    b.input(NYRA_DATATYPE_FLOAT_16, in);
    // The axis is the last one, so a rank 5 input gets axis 4. An empty shape would wrap around to
    // 4294967295, so callers pass at least one dimension.
    b.scalarU32("axis", static_cast<uint32_t>(in.size() - 1));
    b.output(NYRA_DATATYPE_INT_32, out);
}

// The backend's progress lines for an accepted argmaxF16 config, in the order of its checks. They
// are compared exactly, so the spelling "datayptes" has to stay as the validator logs it.
const std::vector<std::string> kArgmaxFrame = {
    " <V> check for mandatory input\n",
    " <V> check for mandatory output\n",
    " <V> check if SocModel support FP16\n",
    " <V> Validating Op op0 with precision FP16\n",
    " <V> check non-mandatory input\n",
    " <V> check non-mandatory output\n",
    " <V> Checking input and output constraints for Argmax with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_INT_32: "
    "4>]]\n",
    " <V> Check additional output constraints\n",
    " <V> Check quantized parameter constraints\n",
    " <V> check parameter constraints\n",
};

// Takes the first list by value and appends to that copy, so kArgmaxFrame and other arguments stay
// unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ValidateNativeOps, BothStagesPassUnderTheExemptModel) {
    BackendValidationRun run;
    // The config is FLOAT_16, which the backend refuses under model 0, so the model has to be set
    // before the call.
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("Argmax");
    argmaxF16(b);
    EXPECT_EQ(run.native(b), 0u);
    const auto expected =
        concat(concat({" <V> Validating Native Op op0:vosk.corvex:Argmax\n", " <V> Validating Op Config op0.\n"},
                      kArgmaxFrame),
               {" <V> validateNativeOps supplement op validator success.\n"});
    EXPECT_EQ(run.lines(), expected);
}

// The model the registry sets refuses every FP16 row: this build's specified answer.
TEST(ValidateNativeOps, ModelZeroRefusesFp16) {
    BackendValidationRun run;
    run.setModel(0);
    OpConfigBuilder b("Argmax");
    argmaxF16(b);
    EXPECT_EQ(run.native(b), kFail);
    // The levels are compared too: the refusal itself is a level 1 line, while the closing line of
    // the failed backend stage is logged at level 4. No check after the FP16 one leaves a line.
    EXPECT_EQ(run.all(), (std::vector<LevelLine>{
                             {4, " <V> Validating Native Op op0:vosk.corvex:Argmax\n"},
                             {4, " <V> Validating Op Config op0.\n"},
                             {4, " <V> check for mandatory input\n"},
                             {4, " <V> check for mandatory output\n"},
                             {4, " <V> check if SocModel support FP16\n"},
                             {1, " <E> The SocModel doesn't support FP16\n"},
                             {4, " <V> validateNativeOps op0:vosk.corvex:Argmax lumo op validator failed 3110\n"},
                         }));
}

TEST(ValidateNativeOps, WhichStageAnswers) {
    struct Case {
        const char *what;
        std::function<void(OpConfigBuilder &)> build;
        uint64_t status;
        std::vector<std::string> tail; // the last lines
    };
    // The shapes agree, so the core stage accepts and the missing backend validator decides: with
    // filter 2, stride 2 and no padding each spatial size is (8 - 2) / 2 + 1 = 4.
    const auto pool3d = [](OpConfigBuilder &b) {
        b.input(NYRA_DATATYPE_FLOAT_32, {1, 8, 8, 8, 16});
        b.tensorU32("filter_size", {2, 2, 2});
        b.tensorU32("stride", {2, 2, 2});
        b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
        b.output(NYRA_DATATYPE_FLOAT_32, {1, 4, 4, 4, 16});
    };
    // Valid for the core stage in the same way: (5 - 3) / 2 + 1 = 2 for height and width.
    const auto l2pool = [](OpConfigBuilder &b) {
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 5, 5, 3});
        b.tensorU32("filter_size", {3, 3});
        b.tensorU32("stride", {2, 2});
        b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3});
    };
    const Case cases[] = {
        {"neither validator",
         [](OpConfigBuilder &b) { argmaxF16(b); },
         4005,
         {" <E> validateNativeOps master op validator op0:vosk.corvex:NoSuchOp failed 4005\n"}},
        {"core refuses",
         [](OpConfigBuilder &b) {
             // Reducing axis 3 of {1, 2, 3, 4} should leave {1, 2, 3}, so the output {1, 2}
             // already fails in the core stage.
             argmaxF16(b, {1, 2, 3, 4}, {1, 2});
         },
         kFail,
         {" <E> validateNativeOps master op validator op0:vosk.corvex:Argmax failed 3110\n"}},
        {"PoolMax3d: core only",
         pool3d,
         kFail,
         {" <E> OpValidator not found op0.\n",
          " <V> validateNativeOps op0:vosk.corvex:PoolMax3d lumo op validator failed 3110\n"}},
        {"L2Pool2d: core only",
         l2pool,
         kFail,
         {" <E> OpValidator not found op0.\n",
          " <V> validateNativeOps op0:vosk.corvex:L2Pool2d lumo op validator failed 3110\n"}},
        {"backend refuses",
         [](OpConfigBuilder &b) {
             // The output fits the reduction, so the core accepts it; rank 5 is what the backend
             // refuses.
             argmaxF16(b, {1, 1, 2, 3, 4}, {1, 1, 2, 3});
         },
         kFail,
         {" <E> [4294967295] has incorrect Rank 5.\n",
          " <V> validateNativeOps op0:vosk.corvex:Argmax lumo op validator failed 3110\n"}},
    };
    // Paired with cases by index, so both arrays must keep the same length and order. The name
    // also goes into the expected first line.
    const char *types[] = {"NoSuchOp", "Argmax", "PoolMax3d", "L2Pool2d", "Argmax"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        BackendValidationRun run;
        // Under this model FLOAT_16 is accepted, so the Argmax cases fail for their own reason and
        // not for the type.
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b(types[i]);
        c.build(b);
        EXPECT_EQ(run.native(b), c.status);
        const auto lines = run.lines();
        // Must stop the test when it fails: front() and end() - c.tail.size() below are valid only
        // with that many lines.
        ASSERT_GE(lines.size(), c.tail.size() + 1);
        EXPECT_EQ(lines.front(), std::string(" <V> Validating Native Op op0:vosk.corvex:") + types[i] + "\n");
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail);
        // A stage-1 failure stops there.
        if (c.tail.size() == 1) {
            // A tail of one line marks a core failure: the opening line and the error, 2 in all. A
            // case that fails in the backend must therefore list at least two tail lines.
            EXPECT_EQ(lines.size(), 2u);
        }
    }
}

TEST(ValidateNativeOps, AbsentNamesAndExactTypeNames) {
    BackendValidationRun run;
    OpConfigBuilder v2("Argmax");
    argmaxF16(v2);
    // With version 2 the names are logged as absent and the core stage answers 3110, not the 4005
    // of an unknown type.
    v2.setVersion(2);
    EXPECT_EQ(run.native(v2), kFail);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               " <V> Validating Native Op (null):(null):(null)\n",
                               " <E> validateNativeOps master op validator (null):(null):(null) failed 3110\n"}));
    OpConfigBuilder lower("argmax");
    argmaxF16(lower);
    EXPECT_EQ(run.native(lower), 4005u);
    // The dispatch on its own: no lookup of an absent type name, the node's name in the line.
    OpConfigBuilder noType("Argmax");
    argmaxF16(noType);
    noType.setTypeName(nullptr);
    const Nyra_OpConfig_t &c = noType.config();
    // Drops the lines of the "argmax" call, as the next expectation compares the whole log of a
    // direct dispatch.
    run.clear();
    EXPECT_EQ(nv::validateOpConfigWithValidatorMap(&nv::NativeOpValidatorRegistry::instance().validatorMap, &c), kFail);
    EXPECT_EQ(run.lines(),
              (std::vector<std::string>{" <V> Validating Op Config op0.\n", " <E> OpValidator not found op0.\n"}));
    // A null slot pointer gives no validator instead of being dereferenced.
    EXPECT_EQ(nv::findOpValidator(nullptr, "Argmax"), nullptr);
}

// Which names the map holds is checked against the type list in validator_maps_complete_test.cpp.
TEST(ValidatorMap, NamesInByteOrderAndAnUnknownNameIsNotFound) {
    const auto &all = nv::nativeOpTypeNames();
    // The comparison goes through strcmp because the elements are C strings; the default order
    // would compare their addresses.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const char *a, const char *b) {
        return std::strcmp(a, b) < 0;
    })) << "the map's order is byte order";
    const nv::NativeOpValidatorSlot &map = nv::NativeOpValidatorRegistry::instance().validatorMap;
    // Stops here on a null map, since the next line dereferences it.
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size(), all.size());
    // Core-only types and names that differ from a key only in letter case have no backend validator.
    for (const char *name : {"Shape", "MaskedSoftmax", "argmax", "Argmax "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nv::findOpValidator(&map, name), nullptr);
        BackendValidationRun run;
        OpConfigBuilder b(name);
        // No tensors are added: the lookup by name fails before they could matter.
        const Nyra_OpConfig_t &c = b.config();
        EXPECT_EQ(nv::validateOpConfigWithValidatorMap(&map, &c), kFail);
        EXPECT_EQ(run.lines(1), (std::vector<std::string>{" <E> OpValidator not found op0.\n"}));
    }
}

TEST(ValidatorMap, BuildingTheMapSetsTheSocModel) {
    BackendValidationRun run;
    // A value other than 5 beforehand, so that reading 5 later proves that creating the map wrote
    // it.
    run.setModel(77);
    // A local slot leaves the registry's map alone, but the SoC model it writes is the shared one.
    nv::NativeOpValidatorSlot slot = std::make_unique<nv::NativeOpValidatorMap>();
    nv::createNativeOpValidatorMap(&slot, &nv::buildNativeOpValidatorMap, 5);
    EXPECT_EQ(nv::nativeOpValidatorSocModel().load(), 5u);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(nv::findOpValidator(&slot, "Cast"), &nv::validateCast);
    EXPECT_EQ(nv::findOpValidator(&slot, "Conv2d"), &nv::validateConv2d);
}

TEST(NativeOpValidatorLog, CreateTwiceSetLevelAndFree) {
    BackendValidationRun run; // the API lines and the core logger's lines share one capture
    nv::NativeOpValidatorRegistry &registry = nv::NativeOpValidatorRegistry::instance();
    // Freeing is allowed at any point: with no logger it still returns 0, as it does when repeated
    // below.
    EXPECT_EQ(nv::nativeOpValidatorLogFree(), 0u) << "free without create";
    EXPECT_EQ(nv::nativeOpValidatorLogCreate(support::LevelLogCapture::callback(), 4), 0u);
    const uint32_t handle = registry.coreValidator->logHandle();
    EXPECT_NE(handle, 0u);
    // A second create makes no logger; it applies its level (2: the core's progress lines go).
    EXPECT_EQ(nv::nativeOpValidatorLogCreate(support::LevelLogCapture::callback(), 2), 0u);
    EXPECT_EQ(registry.coreValidator->logHandle(), handle) << "one logger";
    // The core validator refuses level 9; the registry drops that answer.
    EXPECT_EQ(cv::coreValidatorLogSetLevel(&registry.coreValidator, 9), 11003u);
    EXPECT_EQ(nv::nativeOpValidatorLogSetLevel(9), 0u);

    // The core lines reach the logger once, at its level.
    OpConfigBuilder b("Argmax");
    argmaxF16(b, {1, 2, 3, 4}, {1, 2});
    EXPECT_EQ(run.native(b), kFail);
    // API lines start with " <", as in " <E>" or " <V>", and core lines do not. rfind with
    // position 0 tests only the start of the text, so this counts the level 1 lines of the core
    // logger.
    const auto coreErrors = [&run] {
        size_t n = 0;
        for (const auto &l : run.all())
            n += l.level == 1 && l.text.rfind(" <", 0) != 0;
        return n;
    };
    EXPECT_GT(coreErrors(), 0u);
    // No level 4 line from the core may appear, so level 2 is still in force after the refused 9.
    for (const auto &l : run.all())
        EXPECT_FALSE(l.level == 4 && l.text.rfind(" <", 0) != 0) << l.text;
    // Each native call starts with an empty capture, so equal counts mean that the second call
    // logged as much as the first and that nothing was doubled.
    const size_t once = coreErrors();
    EXPECT_EQ(run.native(b), kFail);
    EXPECT_EQ(coreErrors(), once);

    EXPECT_EQ(nv::nativeOpValidatorLogFree(), 0u);
    EXPECT_EQ(nv::nativeOpValidatorLogFree(), 0u) << "a second free";
    // Validation goes on without the core logger: the status is the same and only the core's lines
    // are gone.
    EXPECT_EQ(run.native(b), kFail);
    EXPECT_EQ(coreErrors(), 0u) << "no core lines once the logger is freed";
}

TEST(NativeOpValidatorLog, SetterLogsAndStores) {
    BackendValidationRun run;
    nv::setNativeOpValidatorSocModel(42);
    EXPECT_EQ(nv::nativeOpValidatorSocModel().load(), 42u);
    EXPECT_EQ(run.all(), (std::vector<LevelLine>{{4, " <V> Set opvalidator socModel 42\n"}}));
}

// Has the signature of a map entry so that it can stand in for a real validator; the config is not
// used.
nv::Status throwsOutOfMemory(const Nyra_OpConfig_t *) {
    throw std::bad_alloc();
}
nv::Status throwsOther(const Nyra_OpConfig_t *) {
    throw std::runtime_error("x");
}

// A validator that throws: nothing crosses the entry, whatever it throws.
TEST(ValidateNativeOps, NoExceptionLeavesTheEntry) {
    BackendValidationRun run;
    // A reference to the process-wide map, so the replacements below are seen by validateNativeOps
    // itself.
    nv::NativeOpValidatorMap &map = *nv::NativeOpValidatorRegistry::instance().validatorMap;
    OpConfigBuilder b("Tanh");
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 4});
    b.output(NYRA_DATATYPE_FLOAT_32, {1, 4});
    // Running out of memory has a status of its own, 1002; the other exception becomes the general
    // 3110.
    const std::pair<nv::OpValidatorFn, uint64_t> cases[] = {{throwsOutOfMemory, 1002}, {throwsOther, kFail}};
    // Saved before the first replacement. The [] operator would insert an empty entry for a
    // missing key, so the name must be one the map holds.
    const nv::OpValidatorFn built = map["Tanh"];
    for (const auto &[fn, status] : cases) {
        map["Tanh"] = fn;
        EXPECT_EQ(run.native(b), status);
    }
    // Later tests use the same map. The check in the loop is an EXPECT, so a wrong status does not
    // return early and skip this line.
    map["Tanh"] = built;
}

TEST(ValidateNativeOps, SixteenThreadsAtOnce) {
    BackendValidationRun run;
    // Set once before the threads start, since the model is shared by all of them.
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder accepted("Argmax"), backendRefuses("Argmax"), unknown("NoSuchOp"), cast("Cast");
    argmaxF16(accepted);
    argmaxF16(backendRefuses, {1, 1, 2, 3, 4}, {1, 1, 2, 3});
    argmaxF16(unknown);
    cast.input(NYRA_DATATYPE_UINT_8, {2});
    cast.output(NYRA_DATATYPE_SFIXED_POINT_8, {2});
    // Entry k of configs belongs to entry k of statuses. The Cast config is kept apart because it
    // takes the direct dispatch path.
    const Nyra_OpConfig_t configs[] = {accepted.config(), backendRefuses.config(), unknown.config()};
    const uint64_t statuses[] = {0, kFail, 4005};
    const Nyra_OpConfig_t &castConfig = cast.config();
    // Atomic, as sixteen threads may add to it at the same moment.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Neighbouring threads start at different configs, so accepted, refused and
                // unknown ones overlap: thread 3 takes 3, 0, 1, 2 in turn. Index 3 means Cast and
                // must not reach the arrays, which have three entries.
                const int k = (t + i) % 4;
                const uint64_t st = k < 3 ? nv::validateNativeOps(configs[k])
                                          : nv::validateOpConfigWithValidatorMap(
                                                &nv::NativeOpValidatorRegistry::instance().validatorMap, &castConfig);
                if (st != (k < 3 ? statuses[k] : 0u)) ++wrong;
            }
        });
    }
    // The threads hold references to locals of this test, so they must end before wrong is read
    // and the function returns.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
