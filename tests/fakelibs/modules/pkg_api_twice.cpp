// Op package "tpkg", built as a loadable module: one operator, AddTwice (out = a + 2 b over float tensors),
// for the engine, and an interface provider of version 1.4.0 for the backend, whose answers and tables the
// knobs (pkg_api_knobs.h) choose.

#include <deque>
#include <memory>
#include <string>
#include <typeinfo>

#include "fakelibs/modules/pkg_api_knobs.h"
#include "float_binary_op.h"
#include "kxn/op_package.h"
#include "kxn/simple_op.h"
#include "kxn/tensor.h"
#include "nyra/NyraGraph.h"
#include "nyra/lumo/translation/OpPackageInterface.h"

// Serves two loaders from one module: op_pkg_init hands the engine the AddTwice definition, and
// tpkgInterfaceProvider fills a table of function pointers for the backend. The provider and the
// slots behind it take their scripted answers from the exported tpkg_knobs and count calls there,
// so a test sets the knobs before the call that reads them. A query also rebuilds the parameter
// tables and enters their addresses in maps shared with the backend's side. Those maps, and the
// descriptions handed out, point at objects with static storage here, so they hold only while the
// module stays loaded.
#define PKG_EXPORT extern "C" __attribute__((visibility("default")))

namespace tr = nyra::lumo::translation;

extern "C" {
// Static storage starts this zeroed, which means version 0.0.0; tpkg_reset has to run before the
// provider answers 1.4.0.
__attribute__((visibility("default"))) TestPackageKnobs tpkg_knobs;
}

namespace {

struct AddTwiceFn {
    float operator()(float a, float b) const { return a + 2.0f * b; }
};
using AddTwice = FloatBinaryOp<AddTwiceFn>;

// The arguments go unused because the operator has no state: it meets its tensors only in execute.
std::unique_ptr<kxn::SimpleOpBase> make_add_twice(unsigned, unsigned, Tensor const *const *, OutputDef const *const *,
                                                  ::Graph &) {
    return std::make_unique<AddTwice>();
}

// AddTwice has no fields to restore, so a new object is built and the engine's wrapper does the
// rest with the place and the stream.
void *restore_add_twice(void *place, kxn::Deserz &d) {
    return kxn::deserialize_simple_op_wrapper(place, d, std::make_unique<AddTwice>());
}

// The engine's map receives the address of this list, so it must outlive op_pkg_init.
kxn::PkgOpList g_defs;

// --- the backend's side ---

const char *const kOperations[] = {"AddTwice"};
// Indexed directly by the apiForm knob, so the order is fixed and the knob must stay within 0 to
// 3. Entry 2 only fills the gap: queryPackageInfo answers null for that form.
const tr::PackageApiVersion kApiVersions[] = {{2, 27, 0, 5, 36, 0}, {2, 28, 0, 5, 36, 0}, {}, {2, 20, 0, 5, 30, 0}};
const tr::VersionTriple kOpSetVersion{1, 2, 3};
// One description per query, each kept: a package registered under several names keeps its own.
std::deque<tr::PackageInfo> g_infos;
// A deque keeps references to its elements valid when it grows at the end, so the c_str() pointers
// in earlier descriptions stay good. A vector could move the strings.
std::deque<std::string> g_names;

Nyra_Param_t g_alphaDefault{};
tr::ParamOrderMap g_orders;
tr::PackageNameSet g_perChannel, g_axes;

const char *packageName() {
    return tpkg_knobs.name != nullptr ? tpkg_knobs.name : "tpkg";
}

// Runs on each query, so the tables follow the knobs of that moment. A form of 0 only skips the
// entry: one made under the same name by an earlier query stays in the shared map.
void declareTables() {
    const std::string name = packageName();
    g_alphaDefault.paramType = NYRA_PARAMTYPE_SCALAR;
    g_alphaDefault.name = "alpha";
    g_alphaDefault.scalarParam.dataType = NYRA_DATATYPE_FLOAT_32;
    g_alphaDefault.scalarParam.floatValue = 0.5f;
    const std::vector<tr::ParamOrderEntry> order{{"alpha", false, &g_alphaDefault}, {"beta", true, nullptr}};
    g_orders.clear();
    if (tpkg_knobs.orderForm == 1) g_orders[name + "::AddTwice"] = order;
    if (tpkg_knobs.orderForm == 2) g_orders["other::AddTwice"] = order;
    // Form 3 matches neither assignment above, so the map registered here is empty. Form 2
    // registers under this package's name a map whose only key is "other::AddTwice".
    if (tpkg_knobs.orderForm != 0) getPkgParamTmpMap()[name] = &g_orders;
    g_perChannel.clear();
    if (tpkg_knobs.perChannelForm == 1) g_perChannel = {name + "::Conv2d"};
    if (tpkg_knobs.perChannelForm == 2) g_perChannel = {name + "::AddTwice", "v::Conv2d"};
    if (tpkg_knobs.perChannelForm == 3) g_perChannel = {"other::Conv2d"};
    if (tpkg_knobs.perChannelForm != 0) getPkgPerChannelOpsTmpMap()[name] = &g_perChannel;
    g_axes = {"axis"};
    if (tpkg_knobs.axisParams) getPkgParamAxesTmpMap()[name] = &g_axes;
}

// The call is counted before it can be refused. A failing initStatus leaves initialized false, so
// a later call can still succeed; once it has, the already-initialized answer takes precedence
// over initStatus.
uint64_t initialize(const void *) {
    ++tpkg_knobs.initCalls;
    if (tpkg_knobs.initialized) return NYRA_OP_PACKAGE_ERROR_LIBRARY_ALREADY_INITIALIZED;
    if (tpkg_knobs.initStatus != 0) return tpkg_knobs.initStatus;
    tpkg_knobs.initialized = true;
    return 0;
}

// The flag is dropped whatever status is answered, so initialize can succeed again even after a
// failing terminate.
uint64_t terminate() {
    ++tpkg_knobs.terminateCalls;
    tpkg_knobs.initialized = false;
    return tpkg_knobs.terminateStatus;
}

uint64_t queryPackageInfo(const tr::PackageInfo **info) {
    ++tpkg_knobs.queryCalls;
    declareTables();
    tr::PackageInfo &described = g_infos.emplace_back();
    // The name is copied, so changing the knob later leaves earlier descriptions as they were.
    const std::string &name = g_names.emplace_back(tpkg_knobs.infoForm == 3 ? "" : packageName());
    described.packageName = tpkg_knobs.infoForm == 2 ? nullptr : name.c_str();
    described.operationNames = kOperations;
    described.numOperations = 1;
    described.apiVersion = tpkg_knobs.apiForm == 2 ? nullptr : &kApiVersions[tpkg_knobs.apiForm];
    described.opSetVersion = &kOpSetVersion;
    *info = tpkg_knobs.infoForm == 1 ? nullptr : &described;
    // A failing status comes back only after the tables are entered and *info is written.
    return tpkg_knobs.queryStatus;
}

uint64_t validateOpConfig(Nyra_OpConfig_t) {
    return 0;
}

uint64_t logInitialize(NyraLog_Callback_t, uint32_t) {
    ++tpkg_knobs.logInitCalls;
    return tpkg_knobs.logStatus;
}

uint64_t logSetLevel(uint32_t) {
    ++tpkg_knobs.logSetLevelCalls;
    return tpkg_knobs.logStatus;
}

uint64_t logTerminate() {
    // The old count is the index: the first call reads answer 0, the fourth answer 3, and the
    // fifth falls through to logStatus.
    const int call = tpkg_knobs.logTerminateCalls++;
    return call < 4 ? tpkg_knobs.logTerminateAnswers[call] : tpkg_knobs.logStatus;
}

} // namespace

PKG_EXPORT void tpkg_reset() {
    // Clears the counters and the initialized flag too, but not the tables or the descriptions
    // already handed out.
    tpkg_knobs = {};
    tpkg_knobs.version[0] = 1;
    tpkg_knobs.version[1] = 4;
}

PKG_EXPORT int op_pkg_init(kxn::OpPkgInitInfo *info) {
    // Without this, a second init of the same loaded module would list AddTwice twice.
    g_defs.clear();
    g_defs.push_back(std::make_unique<kxn::PackageOpStorageBase>("tpkg::AddTwice", "AddTwice@ff*3", &make_add_twice,
                                                                 &typeid(AddTwice), nullptr, &restore_add_twice,
                                                                 kxn::cost_function_t{}, 0x40ul));
    kxn::get_pkg_op_tmp_map()["tpkg"] = &g_defs;
    info->package_name = "tpkg";
    return 0;
}

PKG_EXPORT uint64_t tpkgInterfaceProvider(tr::OpPackageInterface *out) {
    // On failure the caller's struct is left untouched.
    if (tpkg_knobs.providerStatus != 0) return tpkg_knobs.providerStatus;
    out->versionMajor = tpkg_knobs.version[0];
    out->versionMinor = tpkg_knobs.version[1];
    out->versionPatch = tpkg_knobs.version[2];
    out->initialize = tpkg_knobs.missingSlot == 1 ? nullptr : &initialize;
    out->terminate = tpkg_knobs.missingSlot == 2 ? nullptr : &terminate;
    out->queryPackageInfo = tpkg_knobs.missingSlot == 3 ? nullptr : &queryPackageInfo;
    out->validateOpConfig = tpkg_knobs.nullValidator ? nullptr : &validateOpConfig;
    out->logInitialize = &logInitialize;
    out->logSetLevel = &logSetLevel;
    out->logTerminate = &logTerminate;
    return 0;
}

// This and the four functions below only count their calls, each at its own index of clearCalls;
// they empty none of the tables.
PKG_EXPORT void clearPackageOpsStorageVecFunc() {
    ++tpkg_knobs.clearCalls[0];
}
PKG_EXPORT void clearPackageOptStorageVecFunc() {
    ++tpkg_knobs.clearCalls[1];
}
PKG_EXPORT void clearPackageParamOrderStorageMapFunc() {
    ++tpkg_knobs.clearCalls[2];
}
PKG_EXPORT void clearPackageParamAxesSetFunc() {
    ++tpkg_knobs.clearCalls[3];
}
PKG_EXPORT void clearPackagePerChannelQuantizedOpsSetFunc() {
    ++tpkg_knobs.clearCalls[4];
}
