// Op package registration through the manager with a real package module (tests/fakelibs/modules/
// pkg_api_twice.cpp) that the engine loads: what is taken over, each refusal with its status, its line and its
// clean-up (observed through the package's knobs, the maps and the engine unload calls), unloading.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fakelibs/modules/pkg_api_knobs.h"
#include "nyra/NyraGraph.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/translation/OpPackageManager.h"
#include "support/level_log_capture.h"
#include "support/op_config_builder.h"
#include "support/op_tester.h"
#include "support/recording_engine.h"

namespace {

namespace tr = nyra::lumo::translation;
using nyra::Status;

std::string modulePath() {
    const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/libpkg_api_twice.so";
}

constexpr const char *kProvider = "tpkgInterfaceProvider";

std::vector<std::string> &unloads() {
    static std::vector<std::string> names;
    return names;
}

int recordingUnload(uint64_t context, const char *name) {
    unloads().push_back(name);
    return kestrel_nn_unload_op_pkg(context, name);
}

// A loader that answers success without a library, under the name it is given.
const char *g_loadedName = "tpkg";
int loaderWithoutHandle(char *name, uint32_t size, const char *, void **handle) {
    std::snprintf(name, size, "%s", g_loadedName);
    *handle = nullptr;
    return 0;
}

int failingDefaultName(char *, uint32_t) {
    return -1;
}

std::string withPath(const char *format, const std::string &path) {
    char text[1024];
    std::snprintf(text, sizeof text, format, path.c_str());
    return text;
}

class Registration : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // Held open for the whole suite, so the knobs keep their values across the engine's loads and unloads.
        library_ = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        knobs_ = static_cast<TestPackageKnobs *>(dlsym(library_, "tpkg_knobs"));
        reset_ = reinterpret_cast<TestPackageResetFn>(dlsym(library_, "tpkg_reset"));
    }

    void SetUp() override {
        ASSERT_NE(knobs_, nullptr);
        ASSERT_NE(reset_, nullptr);
        log.install();
        fresh();
    }
    void TearDown() override { finish(); }
    // A new manager and package state, for each case of a table.
    void fresh() {
        reset_();
        unloads().clear();
        log.clear();
        manager = std::make_unique<tr::OpPackageManager>();
        manager->setOpPackageManagerContext(0);
        manager->setUnloadOpPackageFunction(&recordingUnload);
    }
    // Leaves the engine without the package for the next case.
    void finish() {
        if (manager) manager->unloadOpPackages();
        tr::clearPkgTmpMaps();
    }

    Status reg(const char *provider = kProvider, char *nameOut = nullptr,
               tr::OpPackageValidateFn *validateOut = nullptr,
               tr::LoadOpPkgFn loader = &kestrel_nn_load_op_pkg_handle_out, const std::string &path = modulePath()) {
        std::memset(name, 0, sizeof name);
        return manager->registerOpPackage(path.c_str(), provider, nullptr, nameOut != nullptr ? nameOut : name,
                                          validateOut != nullptr ? validateOut : &validate,
                                          &kestrel_nn_get_default_pkg_name, loader);
    }
    bool logged(const std::string &line, int level = 0) const {
        const auto lines = log.texts(level);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Leaves an entry of another package in each map, to see whether a clean-up empties them.
    void fillMapsWithAnotherPackage() {
        getPkgParamTmpMap()["other"] = &otherOrders;
        getPkgParamAxesTmpMap()["other"] = &otherNames;
        getPkgPerChannelOpsTmpMap()["other"] = &otherNames;
    }
    bool mapsEmpty() const {
        return getPkgParamTmpMap().empty() && getPkgParamAxesTmpMap().empty() && getPkgPerChannelOpsTmpMap().empty();
    }

    static inline void *library_ = nullptr;
    static inline TestPackageKnobs *knobs_ = nullptr;
    static inline TestPackageResetFn reset_ = nullptr;
    support::LevelLogCapture log;
    std::unique_ptr<tr::OpPackageManager> manager;
    char name[256] = {};
    tr::OpPackageValidateFn validate = nullptr;
    tr::ParamOrderMap otherOrders;
    tr::PackageNameSet otherNames;
};

TEST_F(Registration, APackageIsTakenOverWithItsTablesAndUnloadedAgain) {
    knobs_->orderForm = 1;
    knobs_->perChannelForm = 1;
    knobs_->axisParams = true;
    ASSERT_EQ(reg(), 0u);
    EXPECT_STREQ(name, "tpkg");
    EXPECT_NE(validate, nullptr);
    EXPECT_TRUE(
        logged(" <V> registerOpPackage: inserted op package: tpkg, interfaceProvider: tpkgInterfaceProvider\n", 4));
    EXPECT_TRUE(logged(" <V> Version of the set of operations 1.2.3\n", 4));
    // The backend's own API version draws no warning.
    EXPECT_TRUE(log.texts(2).empty());
    // The log callback set: the package's logging starts with it.
    EXPECT_EQ(knobs_->logInitCalls, 1);
    EXPECT_EQ(knobs_->logSetLevelCalls, 0);

    const auto &ops = manager->supportedOpsOf();
    EXPECT_EQ(ops.size(), 120u);
    EXPECT_EQ(ops.count({"tpkg", "AddTwice", "LUMO"}), 1u);
    const auto *order = manager->getParamOrder("tpkg", "AddTwice");
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->size(), 2u);
    EXPECT_EQ((*order)[0].name, "alpha");
    EXPECT_FALSE((*order)[0].isMandatory);
    ASSERT_NE((*order)[0].defaultParam, nullptr);
    EXPECT_EQ((*order)[0].defaultParam->scalarParam.floatValue, 0.5f);
    EXPECT_TRUE((*order)[1].isMandatory);
    EXPECT_EQ(manager->getParamOrder("vosk.corvex", "AddTwice"), nullptr);
    EXPECT_TRUE(manager->isPerChannelQuantOp("tpkg", "Conv2d"));
    EXPECT_FALSE(manager->isPerChannelQuantOp("tpkg", "conv2d"));
    EXPECT_TRUE(manager->isAxisParam("tpkg", "axis"));
    EXPECT_FALSE(manager->isAxisParam("tpkg", "beta"));
    // The package's entries left the maps as they were taken over.
    EXPECT_TRUE(mapsEmpty());

    uint32_t known = 0;
    ASSERT_EQ(kestrel_nn_query_op(0, "tpkg::AddTwice", &known), 0);
    EXPECT_EQ(known, 1u);

    fillMapsWithAnotherPackage();
    EXPECT_EQ(manager->unloadOpPackages(), 0u);
    EXPECT_EQ(unloads(), std::vector<std::string>{"tpkg"});
    EXPECT_TRUE(logged(" <V> nyraOpPackageManager: unloading OpPackages...\n", 4));
    EXPECT_EQ(manager->supportedOpsOf().size(), 119u);
    EXPECT_TRUE(manager->packages().empty());
    EXPECT_TRUE(manager->registeredNames().empty());
    EXPECT_TRUE(mapsEmpty());
    // The manager keeps what packages declared about axes and per-channel operations.
    EXPECT_TRUE(manager->isAxisParam("tpkg", "axis"));
    ASSERT_EQ(kestrel_nn_query_op(0, "tpkg::AddTwice", &known), 0);
    EXPECT_EQ(known, 0u);

    // Registered once more after the unload.
    reset_();
    EXPECT_EQ(reg(), 0u);
    EXPECT_EQ(manager->supportedOpsOf().size(), 120u);
}

TEST_F(Registration, EachRefusalGivesItsStatusItsLineAndItsCleanUp) {
    const std::string path = modulePath();
    const std::string longName(256, 'n');
    struct Case {
        const char *what;
        std::function<Status(Registration &)> run;
        Status status;
        std::string line;
        bool term, clear, maps, unload;
    };
    const auto knob = [](std::function<void(TestPackageKnobs &)> set) {
        return [set](Registration &t) {
            set(*knobs_);
            return t.reg();
        };
    };
    const char *kFailed = " <E> op package registration failed. shared object %s ";
    const auto failed = [&](const char *rest) { return withPath((std::string(kFailed) + rest).c_str(), path); };
    const Case cases[] = {
        {"no unload function",
         [](Registration &t) {
             t.manager = std::make_unique<tr::OpPackageManager>();
             return t.reg();
         },
         4007,
         " <E> registerOpPackage: cannot register OpPackage, kestrel unload OpPackage function pointer is not set "
         "yet!\n",
         false, false, false, false},
        {"engine load failed",
         [](Registration &t) {
             return t.reg(kProvider, nullptr, nullptr, &kestrel_nn_load_op_pkg_handle_out, "/nonexistent/x.so");
         },
         4005, " <E> registerOpPackage: failed to load OpPackage in KesNN\n", false, false, false, false},
        {"no library handle", [](Registration &t) { return t.reg(kProvider, nullptr, nullptr, &loaderWithoutHandle); },
         4005, failed("failed to open\n"), false, false, false, false},
        {"provider not exported", [](Registration &t) { return t.reg("noSuchProvider"); }, 4006,
         failed("got interface provider as nullptr\n"), false, true, false, true},
        {"provider failed", knob([](TestPackageKnobs &k) { k.providerStatus = 9; }), 4007,
         failed("failed to load interface provider\n"), false, true, false, true},
        {"version 1.4.1", knob([](TestPackageKnobs &k) { k.version[2] = 1; }), 4008,
         failed("has unsupported NYRA op package API version\n"), false, true, false, true},
        {"validator output null",
         [](Registration &t) {
             char out[256] = {};
             return t.manager->registerOpPackage(modulePath().c_str(), kProvider, nullptr, out, nullptr,
                                                 &kestrel_nn_get_default_pkg_name, &kestrel_nn_load_op_pkg_handle_out);
         },
         4004, " <E> registerOpPackage: validateOpConfigfPtr is nullptr!\n", false, false, false, false},
        {"no terminate slot", knob([](TestPackageKnobs &k) { k.missingSlot = 2; }), 4007,
         failed("has incomplete interface provider\n"), false, true, false, true},
        {"initialize failed", knob([](TestPackageKnobs &k) { k.initStatus = 5; }), 4007,
         failed("failed to initialize\n"), false, true, true, true},
        {"query failed", knob([](TestPackageKnobs &k) { k.queryStatus = 1; }), 4007,
         failed("failed to query package info\n"), true, true, true, true},
        {"no description", knob([](TestPackageKnobs &k) { k.infoForm = 1; }), 4007,
         failed("failed to query package info\n"), true, true, true, true},
        {"empty name", knob([](TestPackageKnobs &k) { k.infoForm = 3; }), 4007,
         failed("failed to query package info\n"), true, true, true, true},
        {"newer API", knob([](TestPackageKnobs &k) { k.apiForm = 1; }), 4008,
         failed("has newer API version than current SDK\n"), false, true, true, true},
        {"name output null",
         [](Registration &t) {
             tr::OpPackageValidateFn v = nullptr;
             return t.manager->registerOpPackage(modulePath().c_str(), kProvider, nullptr, nullptr, &v,
                                                 &kestrel_nn_get_default_pkg_name, &kestrel_nn_load_op_pkg_handle_out);
         },
         4004, " <E> registerOpPackage: output argument packageName is nullptr!\n", true, true, true, true},
        {"name of 256 characters", knob([&](TestPackageKnobs &k) { k.name = longName.c_str(); }), 4007,
         " <E> registerOpPackage: package name length 257 exceeds maximum length 256\n", true, true, true, true},
        {"order under another package's key", knob([](TestPackageKnobs &k) { k.orderForm = 2; }), 4007,
         failed("provided conflicting op parameter orders\n"), true, true, true, true},
        {"per-channel op of the engine's package", knob([](TestPackageKnobs &k) { k.perChannelForm = 2; }), 4007,
         failed("is not allowed to list per-channel quantized LUMO core opsorders\n"), true, true, true, true},
        {"per-channel op of another package", knob([](TestPackageKnobs &k) { k.perChannelForm = 3; }), 4007,
         failed("is not allowed to list per-channel quantized LUMO core opsorders\n"), true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fillMapsWithAnotherPackage();
        EXPECT_EQ(c.run(*this), c.status);
        EXPECT_TRUE(logged(c.line, 1)) << ::testing::PrintToString(log.texts(1));
        EXPECT_EQ(knobs_->terminateCalls, c.term ? 1 : 0);
        for (int calls : knobs_->clearCalls)
            EXPECT_EQ(calls, c.clear ? 1 : 0);
        EXPECT_EQ(mapsEmpty(), c.maps);
        EXPECT_EQ(unloads(), c.unload ? std::vector<std::string>{"tpkg"} : std::vector<std::string>{});
        // Nothing of the package is kept.
        EXPECT_TRUE(manager->packages().empty());
        EXPECT_EQ(manager->supportedOpsOf().size(), 119u);
        finish();
    }
}

TEST_F(Registration, NamesOfAnotherPackageAreRefusedAsDuplicates) {
    const std::string path = modulePath();
    for (const char *taken : {"vosk.corvex", "v"}) {
        SCOPED_TRACE(taken);
        fresh();
        knobs_->name = taken;
        EXPECT_EQ(reg(), 4009u);
        EXPECT_TRUE(logged(" <E> op package registration failed. shared object " + path + " uses the package name " +
                               taken + " of another op package\n",
                           1));
        // Undone as a failed query is.
        EXPECT_EQ(knobs_->terminateCalls, 1);
        EXPECT_EQ(unloads(), std::vector<std::string>{"tpkg"});
        EXPECT_EQ(manager->supportedOpsOf().count({taken, "AddTwice", "LUMO"}), 0u);
        finish();
    }
    // The same library once more, from a package that does not know it was initialised: the registered package
    // keeps its state, its tables and its library.
    fresh();
    knobs_->orderForm = 1;
    ASSERT_EQ(reg(), 0u);
    knobs_->initialized = false;
    EXPECT_EQ(reg(), 4009u);
    EXPECT_EQ(knobs_->terminateCalls, 0);
    EXPECT_EQ(knobs_->clearCalls[2], 0);
    EXPECT_TRUE(unloads().empty());
    EXPECT_EQ(manager->packages().size(), 1u);
    EXPECT_NE(manager->getParamOrder("tpkg", "AddTwice"), nullptr);
    // A wrong provider name for the library already registered does not unload it either.
    EXPECT_EQ(reg("noSuchProvider"), 4006u);
    EXPECT_TRUE(unloads().empty());
    uint32_t known = 0;
    ASSERT_EQ(kestrel_nn_query_op(0, "tpkg::AddTwice", &known), 0);
    EXPECT_EQ(known, 1u);
}

TEST_F(Registration, APackageAlreadyInitialisedIsAnsweredWithoutAName) {
    ASSERT_EQ(reg(), 0u);
    validate = nullptr;
    EXPECT_EQ(reg(), 0u);
    EXPECT_TRUE(logged(" <W> op package " + modulePath() + " has already been registered\n", 2));
    EXPECT_EQ(name[0], '\0');
    EXPECT_NE(validate, nullptr);
    EXPECT_EQ(manager->packages().size(), 1u);
    EXPECT_EQ(manager->supportedOpsOf().size(), 120u);
}

TEST_F(Registration, NameLengthsUpTo255AreAcceptedAndOthersWarnOnlyOnTheirApiVersion) {
    const std::string longest(255, 'n');
    knobs_->name = longest.c_str();
    knobs_->apiForm = 3;
    ASSERT_EQ(reg(), 0u);
    EXPECT_EQ(std::string(name), longest);
    EXPECT_TRUE(logged(" <W> op package registration API version check failed. shared object " + modulePath() +
                           " may have incompatible NYRA API and/or NYRA LUMO API\n",
                       2));
    EXPECT_EQ(manager->supportedOpsOf().count({longest, "AddTwice", "LUMO"}), 1u);
}

TEST_F(Registration, FailedRegistrationsAreUnloadedWithNothingRegistered) {
    // Without any registration an unload does nothing, unload function or not.
    tr::OpPackageManager bare;
    EXPECT_EQ(bare.unloadOpPackages(), 0u);
    EXPECT_TRUE(log.texts().empty());

    knobs_->initStatus = 5;
    EXPECT_EQ(reg(), 4007u);
    EXPECT_EQ(reg("noSuchProvider"), 4006u);
    unloads().clear();
    EXPECT_EQ(manager->unloadOpPackages(), 0u);
    EXPECT_EQ(unloads(), std::vector<std::string>{"tpkg"});
    EXPECT_TRUE(manager->registeredNames().empty());

    // Every name a load reported is unloaded once, in byte order, whatever the order of the loads.
    knobs_->initStatus = 0;
    for (const char *loaded : {"zeta", "Zeta", "alpha"}) {
        g_loadedName = loaded;
        EXPECT_EQ(reg(kProvider, nullptr, nullptr, &loaderWithoutHandle), 4005u);
    }
    g_loadedName = "tpkg";
    ASSERT_EQ(reg(), 0u);
    unloads().clear();
    EXPECT_EQ(manager->unloadOpPackages(), 0u);
    EXPECT_EQ(unloads(), (std::vector<std::string>{"Zeta", "alpha", "tpkg", "zeta"}));
    EXPECT_EQ(manager->supportedOpsOf().size(), 119u);
}

TEST_F(Registration, TheEngineKeepsAPackageThatARestoredGraphStillHolds) {
    ASSERT_EQ(reg(), 0u);
    uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    const auto floats = [] { return fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 2, 3, 4}); };
    fx::OpTester add("AddTwice@ff*3");
    add.input(floats()).param(floats()).output(floats());
    const fx::graph::ExactBuffer buf(add.stream());
    uint32_t graph = 0;
    ASSERT_EQ(
        kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const uint8_t *>(buf.data()), buf.length(), nullptr, 0),
        0);

    // The backend's unload at termination reaches the engine, which refuses while the graph runs the package.
    EXPECT_EQ(manager->unloadOpPackages(), 0u);
    EXPECT_EQ(unloads(), std::vector<std::string>{"tpkg"});
    EXPECT_TRUE(logged(" <E> nyraOpPackageManager: failed to unload OpPackage tpkg in kesNN, err = -1\n", 1));
    uint32_t known = 0;
    ASSERT_EQ(kestrel_nn_query_op(0, "tpkg::AddTwice", &known), 0);
    EXPECT_EQ(known, 1u);

    EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    EXPECT_EQ(kestrel_nn_unload_op_pkg(0, "tpkg"), 0);
    ASSERT_EQ(kestrel_nn_query_op(0, "tpkg::AddTwice", &known), 0);
    EXPECT_EQ(known, 0u);
    kestrel_nn_close(env);
}

TEST_F(Registration, LogFanOutsReachRegisteredPackages) {
    EXPECT_EQ(manager->opPackageLogInitialize(support::LevelLogCapture::callback(), 3), 0u);
    EXPECT_EQ(manager->opPackageLogTerminate(), 0u);
    EXPECT_EQ(knobs_->logInitCalls, 0);
    ASSERT_EQ(reg(), 0u);
    EXPECT_EQ(manager->opPackageLogSetLevel(3), 0u);
    EXPECT_EQ(knobs_->logSetLevelCalls, 1);
    knobs_->logStatus = 7;
    EXPECT_EQ(manager->opPackageLogInitialize(support::LevelLogCapture::callback(), 3), 7u);
    EXPECT_TRUE(logged(" <E> op package tpkg log initialization failed.\n", 1));
    EXPECT_EQ(manager->opPackageLogSetLevel(2), 7u);
    EXPECT_TRUE(logged(" <E> op package tpkg log level setting failed.\n", 1));
    knobs_->logTerminateAnswers[0] = 9;
    EXPECT_EQ(manager->opPackageLogTerminate(), 9u);
    EXPECT_TRUE(logged(" <E> op package tpkg log termination failed.\n", 1));

    // Three packages (one library under three names) answering failure, failure, success: two lines, and
    // the last package's status.
    knobs_->logStatus = 0;
    for (const char *name : {"tpkg2", "tpkg3"}) {
        knobs_->initialized = false;
        knobs_->name = name;
        ASSERT_EQ(reg(), 0u);
    }
    knobs_->logTerminateCalls = 0;
    knobs_->logTerminateAnswers[0] = 5;
    knobs_->logTerminateAnswers[1] = 6;
    knobs_->logTerminateAnswers[2] = 0;
    log.clear();
    EXPECT_EQ(manager->opPackageLogTerminate(), 0u);
    EXPECT_EQ(log.texts(1), (std::vector<std::string>{" <E> op package tpkg log termination failed.\n",
                                                      " <E> op package tpkg2 log termination failed.\n"}));
    EXPECT_EQ(knobs_->logTerminateCalls, 3);
}

// --- the checks of a package's tables, against a registered package that declared an order ---

Nyra_Param_t scalarOf(uint32_t dataType, uint32_t bits) {
    Nyra_Param_t p{};
    p.paramType = NYRA_PARAMTYPE_SCALAR;
    p.scalarParam.dataType = static_cast<Nyra_DataType_t>(dataType);
    p.scalarParam.uint32Value = bits;
    return p;
}

TEST_F(Registration, ParameterOrdersAreComparedWithTheRegisteredOnes) {
    knobs_->orderForm = 1;
    ASSERT_EQ(reg(), 0u);
    const auto get = &kestrel_nn_get_default_pkg_name;
    // The registered order: alpha (optional, float 0.5), beta (mandatory).
    const Nyra_Param_t half = scalarOf(NYRA_DATATYPE_FLOAT_32, 0x3f000000),
                       quarter = scalarOf(NYRA_DATATYPE_FLOAT_32, 0x3e800000),
                       halfAsInt = scalarOf(NYRA_DATATYPE_UINT_32, 0x3f000000),
                       ones = scalarOf(NYRA_DATATYPE_UINT_32, ~0u), plusZero = scalarOf(NYRA_DATATYPE_FLOAT_32, 0),
                       minusZero = scalarOf(NYRA_DATATYPE_FLOAT_32, 0x80000000);
    Nyra_Param_t tensorDefault{};
    tensorDefault.paramType = NYRA_PARAMTYPE_TENSOR;
    const auto order = [](const Nyra_Param_t *alpha, bool alphaMandatory = false, const Nyra_Param_t *beta = nullptr) {
        return std::vector<tr::ParamOrderEntry>{{"alpha", alphaMandatory, alpha}, {"beta", true, beta}};
    };
    struct Case {
        const char *what;
        std::string package;
        tr::ParamOrderMap orders;
        bool valid;
    };
    const Case cases[] = {
        {"the same order", "tpkg", {{"tpkg::AddTwice", order(&half)}}, true},
        {"a mandatory entry's default is not compared", "tpkg", {{"tpkg::AddTwice", order(&half, false, &ones)}}, true},
        {"another default", "tpkg", {{"tpkg::AddTwice", order(&quarter)}}, false},
        {"the same bits as another type", "tpkg", {{"tpkg::AddTwice", order(&halfAsInt)}}, false},
        {"no default", "tpkg", {{"tpkg::AddTwice", order(nullptr)}}, false},
        {"mandatory instead of optional", "tpkg", {{"tpkg::AddTwice", order(&half, true)}}, false},
        {"another name", "tpkg", {{"tpkg::AddTwice", {{"gamma", false, &half}, {"beta", true, nullptr}}}}, false},
        {"a shorter order", "tpkg", {{"tpkg::AddTwice", {{"alpha", false, &half}}}}, false},
        {"an op nobody declared", "tpkg", {{"tpkg::Other", order(&quarter)}}, true},
        {"the key of another package", "other", {{"tpkg::AddTwice", order(&half)}}, false},
        {"the engine's package", "v", {{"v::AddTwice", order(&half)}}, false},
        {"no entries", "v", {}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(manager->checkParamOrderValidity(c.package, &c.orders, get), c.valid) << c.what;
    EXPECT_FALSE(manager->checkParamOrderValidity("tpkg", nullptr, get));

    // Defaults compared as floats: equal all-ones words are a NaN and differ, +0 and -0 agree.
    const tr::ParamOrderMap onesOrder{{"p::Op", order(&ones)}}, plusOrder{{"p::Op", order(&plusZero)}},
        minusOrder{{"p::Op", order(&minusZero)}}, tensorOrder{{"p::Op", order(&tensorDefault)}};
    // A second manager holds a package whose "p::Op" declares each in turn.
    struct Pair {
        const tr::ParamOrderMap *declared, *offered;
        bool valid;
    };
    const Pair pairs[] = {
        {&onesOrder, &onesOrder, false}, {&plusOrder, &minusOrder, true}, {&tensorOrder, &tensorOrder, false}};
    for (const Pair &p : pairs) {
        tr::OpPackageManager m;
        m.setUnloadOpPackageFunction(&recordingUnload);
        reset_();
        knobs_->name = "p";
        getPkgParamTmpMap()["p"] = const_cast<tr::ParamOrderMap *>(p.declared);
        char out[256] = {};
        tr::OpPackageValidateFn v = nullptr;
        ASSERT_EQ(m.registerOpPackage(modulePath().c_str(), kProvider, nullptr, out, &v, get,
                                      &kestrel_nn_load_op_pkg_handle_out),
                  0u);
        EXPECT_EQ(m.checkParamOrderValidity("p", p.offered, get), p.valid);
        m.unloadOpPackages();
    }
}

TEST_F(Registration, TheEngineDefaultNameGatesTheTableChecks) {
    const tr::ParamOrderMap orders{{"tpkg::AddTwice", {{"alpha", true, nullptr}}}};
    const tr::PackageNameSet names{"tpkg::AddTwice"}, axes{"axis"};
    EXPECT_FALSE(manager->checkParamOrderValidity("tpkg", &orders, nullptr));
    EXPECT_TRUE(logged(" <E> nyraOpPackageManager: failed to get default op package name when check param order "
                       "validity since kestrel function pointer is nullptr!\n",
                       1));
    EXPECT_FALSE(manager->checkParamOrderValidity("tpkg", &orders, &failingDefaultName));
    EXPECT_TRUE(logged(" <E> nyraOpPackageManager: failed to get default op package name, err = -1\n", 1));
    EXPECT_EQ(manager->insertPerChannelQuantOps("tpkg", &names, nullptr), 0);
    EXPECT_FALSE(manager->isPerChannelQuantOp("tpkg", "AddTwice"));
    EXPECT_EQ(manager->insertPerChannelQuantOps("tpkg", &names, &failingDefaultName), -1);
    EXPECT_EQ(manager->insertPerChannelQuantOps("tpkg", nullptr, &failingDefaultName), 0);
    manager->insertAxisParams("tpkg", &axes, nullptr);
    manager->insertAxisParams("tpkg", &axes, &failingDefaultName);
    manager->insertAxisParams("v", &axes, &kestrel_nn_get_default_pkg_name);
    EXPECT_FALSE(manager->isAxisParam("tpkg", "axis"));
    EXPECT_FALSE(manager->isAxisParam("v", "axis"));
    manager->insertAxisParams("tpkg", &axes, &kestrel_nn_get_default_pkg_name);
    EXPECT_TRUE(manager->isAxisParam("tpkg", "axis"));
}

} // namespace

namespace {

// What a registered package declared drives the translation of its operations.
TEST_F(Registration, ARegisteredOrderDrivesTheTranslationOfThePackagesOperations) {
    knobs_->orderForm = 1;
    ASSERT_EQ(reg(), 0u);
    support::RecordingEngine engine;
    nyra::lumo::object::LumoGraph graph;
    graph.engineGraphHandle = 7;
    support::OpConfigBuilder b("AddTwice", "op0", "tpkg");
    const size_t a = b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 3});
    const size_t c = b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 3});
    const size_t out = b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 3});
    b.scalarF32("beta", 3.0f);
    uint32_t index = 0;
    for (const Nyra_Tensor_t &t : {b.inputAt(a), b.inputAt(c), b.outputAt(out)}) {
        auto tensor = std::make_unique<nyra::lumo::object::LumoTensor>(t);
        tensor->initSettings(false);
        if (t.v1.id != b.outputAt(out).v1.id) tensor->inputDef = {2, index++, true};
        graph.tensors[t.v1.id] = std::move(tensor);
    }
    const tr::NodeRequest request{&engine.functions(), 5, &graph, manager.get(), 73, false};
    uint32_t node = 0;
    ASSERT_EQ(tr::appendTypicalOpNode(request, b.config(), &node), 0u);
    const support::RecordedNode &n = engine.lastOp();
    EXPECT_EQ(n.name, "tpkg::AddTwice");
    // The two inputs, then alpha (absent: the declared default 0.5) and beta, in the declared order.
    ASSERT_EQ(n.inputs.size(), 4u);
    EXPECT_EQ(support::valuesOf<float>(engine.byId(n.inputs[2].id)->data), std::vector<float>{0.5f});
    EXPECT_EQ(support::valuesOf<float>(engine.byId(n.inputs[3].id)->data), std::vector<float>{3.0f});
}

} // namespace
