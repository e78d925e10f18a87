// A provider whose every slot forwards to the first provider of another backend library and notes each call:
// its slot and status, and for an execution the bytes of every output it produced. A replayed program linked
// against it thus leaves the sequence of calls it made beside the backend's answers.
//
// NYRA_FORWARD_LIB names the backend library to load; NYRA_FORWARD_LOG the file the lines are appended to
// ("<slot> <status>", then "out <index> <hex bytes>" per output of an execution).

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "nyra/NyraInterface.h"

namespace {

static_assert(sizeof(NyraInterface_Table_t) == NYRA_INTERFACE_SLOT_COUNT * sizeof(void *));

struct Target {
    const NyraInterface_t *provider = nullptr;
    void *const *slots = nullptr;
};

const Target &target() {
    static const Target t = [] {
        Target out;
        const char *path = std::getenv("NYRA_FORWARD_LIB");
        void *lib = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (lib == nullptr) return out;
        auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
        const NyraInterface_t **list = nullptr;
        uint32_t count = 0;
        if (get == nullptr || get(&list, &count) != 0 || count == 0) return out;
        out.provider = list[0];
        out.slots = reinterpret_cast<void *const *>(&list[0]->table);
        return out;
    }();
    return t;
}

void note(int slot, Nyra_ErrorHandle_t status, const Nyra_Tensor_t *outputs, uint32_t numOutputs) {
    const char *path = std::getenv("NYRA_FORWARD_LOG");
    FILE *log = path != nullptr ? std::fopen(path, "a") : nullptr;
    if (log == nullptr) return;
    std::fprintf(log, "%d %llu\n", slot, static_cast<unsigned long long>(status));
    for (uint32_t i = 0; outputs != nullptr && i < numOutputs; ++i) {
        const Nyra_ClientBuffer_t &buf = outputs[i].v1.clientBuf;
        std::fprintf(log, "out %u ", i);
        const unsigned char *bytes = static_cast<const unsigned char *>(buf.data);
        for (uint32_t b = 0; bytes != nullptr && outputs[i].v1.memType == NYRA_TENSORMEMTYPE_RAW && b < buf.dataSize;
             ++b)
            std::fprintf(log, "%02x", bytes[b]);
        std::fprintf(log, "\n");
    }
    std::fclose(log);
}

template <int Slot, typename F> struct Forward;
template <int Slot, typename... A> struct Forward<Slot, Nyra_ErrorHandle_t (*)(A...)> {
    static Nyra_ErrorHandle_t call(A... args) {
        using Fn = Nyra_ErrorHandle_t (*)(A...);
        const Target &t = target();
        Fn fn = t.slots != nullptr ? reinterpret_cast<Fn>(t.slots[Slot]) : nullptr;
        const Nyra_ErrorHandle_t status =
            fn != nullptr ? fn(args...) : static_cast<Nyra_ErrorHandle_t>(NYRA_COMMON_ERROR_NOT_SUPPORTED);
        if constexpr (Slot == 21) {
            const auto all = std::forward_as_tuple(args...);
            note(Slot, status, std::get<3>(all), std::get<4>(all));
        } else {
            note(Slot, status, nullptr, 0);
        }
        return status;
    }
};

NyraInterface_t makeProvider() {
    NyraInterface_t p{};
    const Target &t = target();
    if (t.provider != nullptr) {
        p.backendId = t.provider->backendId;
        p.providerName = t.provider->providerName;
        p.coreApiVersion = t.provider->coreApiVersion;
        p.backendApiVersion = t.provider->backendApiVersion;
    }
    // Every member in the table's order.
#define NYRA_FORWARD_FILL(slot, member) p.table.member = &Forward<slot, decltype(p.table.member)>::call
    NYRA_FORWARD_FILL(0, propertyHasCapability);
    NYRA_FORWARD_FILL(1, backendCreate);
    NYRA_FORWARD_FILL(2, backendSetConfig);
    NYRA_FORWARD_FILL(3, backendGetApiVersion);
    NYRA_FORWARD_FILL(4, backendGetBuildId);
    NYRA_FORWARD_FILL(5, backendRegisterOpPackage);
    NYRA_FORWARD_FILL(6, backendGetSupportedOperations);
    NYRA_FORWARD_FILL(7, backendValidateOpConfig);
    NYRA_FORWARD_FILL(8, backendFree);
    NYRA_FORWARD_FILL(9, contextCreate);
    NYRA_FORWARD_FILL(10, contextSetConfig);
    NYRA_FORWARD_FILL(11, contextGetBinarySize);
    NYRA_FORWARD_FILL(12, contextGetBinary);
    NYRA_FORWARD_FILL(13, contextCreateFromBinary);
    NYRA_FORWARD_FILL(14, contextFree);
    NYRA_FORWARD_FILL(15, graphCreate);
    NYRA_FORWARD_FILL(16, graphCreateSubgraph);
    NYRA_FORWARD_FILL(17, graphSetConfig);
    NYRA_FORWARD_FILL(18, graphAddNode);
    NYRA_FORWARD_FILL(19, graphFinalize);
    NYRA_FORWARD_FILL(20, graphRetrieve);
    NYRA_FORWARD_FILL(21, graphExecute);
    NYRA_FORWARD_FILL(22, graphExecuteAsync);
    NYRA_FORWARD_FILL(23, tensorCreateContextTensor);
    NYRA_FORWARD_FILL(24, tensorCreateGraphTensor);
    NYRA_FORWARD_FILL(25, logCreate);
    NYRA_FORWARD_FILL(26, logSetLogLevel);
    NYRA_FORWARD_FILL(27, logFree);
    NYRA_FORWARD_FILL(28, profileCreate);
    NYRA_FORWARD_FILL(29, profileSetConfig);
    NYRA_FORWARD_FILL(30, profileGetEvents);
    NYRA_FORWARD_FILL(31, profileGetSubEvents);
    NYRA_FORWARD_FILL(32, profileGetEventData);
    NYRA_FORWARD_FILL(33, profileGetExtendedEventData);
    NYRA_FORWARD_FILL(34, profileFree);
    NYRA_FORWARD_FILL(35, memRegister);
    NYRA_FORWARD_FILL(36, memDeRegister);
    NYRA_FORWARD_FILL(37, deviceGetPlatformInfo);
    NYRA_FORWARD_FILL(38, deviceFreePlatformInfo);
    NYRA_FORWARD_FILL(39, deviceGetInfrastructure);
    NYRA_FORWARD_FILL(40, deviceCreate);
    NYRA_FORWARD_FILL(41, deviceSetConfig);
    NYRA_FORWARD_FILL(42, deviceGetInfo);
    NYRA_FORWARD_FILL(43, deviceFree);
    NYRA_FORWARD_FILL(44, signalCreate);
    NYRA_FORWARD_FILL(45, signalSetConfig);
    NYRA_FORWARD_FILL(46, signalTrigger);
    NYRA_FORWARD_FILL(47, signalFree);
    NYRA_FORWARD_FILL(48, errorGetMessage);
    NYRA_FORWARD_FILL(49, errorGetVerboseMessage);
    NYRA_FORWARD_FILL(50, errorReservedA);
    NYRA_FORWARD_FILL(51, graphPrepareExecutionEnvironment);
    NYRA_FORWARD_FILL(52, graphReleaseExecutionEnvironment);
    NYRA_FORWARD_FILL(53, graphGetProperty);
    NYRA_FORWARD_FILL(54, contextValidateBinary);
    NYRA_FORWARD_FILL(55, contextCreateFromBinaryWithSignal);
    NYRA_FORWARD_FILL(56, contextCreateFromBinaryListAsync);
    NYRA_FORWARD_FILL(57, tensorUpdateGraphTensors);
    NYRA_FORWARD_FILL(58, tensorUpdateContextTensors);
    NYRA_FORWARD_FILL(59, contextGetBinarySectionSize);
    NYRA_FORWARD_FILL(60, contextGetBinarySection);
    NYRA_FORWARD_FILL(61, contextApplyBinarySection);
    NYRA_FORWARD_FILL(62, backendReservedA);
    NYRA_FORWARD_FILL(63, contextGetProperty);
    NYRA_FORWARD_FILL(64, contextReservedA);
    NYRA_FORWARD_FILL(65, contextReservedB);
    NYRA_FORWARD_FILL(66, contextFinalize);
    NYRA_FORWARD_FILL(67, globalConfigSet);
#undef NYRA_FORWARD_FILL
    return p;
}

} // namespace

extern "C" __attribute__((visibility("default"))) Nyra_ErrorHandle_t
NyraInterface_getProviders(const NyraInterface_t ***providerList, uint32_t *numProviders) {
    static const NyraInterface_t provider = makeProvider();
    static const NyraInterface_t *list[] = {&provider};
    if (providerList == nullptr || numProviders == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    *providerList = list;
    *numProviders = 1;
    return 0;
}
