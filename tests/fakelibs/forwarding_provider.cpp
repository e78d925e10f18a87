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

#define NYRA_FORWARD_SLOTS(X)                                                                                          \
    X(0, propertyHasCapability)                                                                                        \
    X(1, backendCreate)                                                                                                \
    X(2, backendSetConfig)                                                                                             \
    X(3, backendGetApiVersion)                                                                                         \
    X(4, backendGetBuildId) X(5, backendRegisterOpPackage) X(6, backendGetSupportedOperations) X(                      \
        7, backendValidateOpConfig) X(8, backendFree) X(9, contextCreate) X(10, contextSetConfig)                      \
        X(11, contextGetBinarySize) X(12, contextGetBinary) X(13, contextCreateFromBinary) X(14, contextFree) X(       \
            15, graphCreate) X(16, graphCreateSubgraph) X(17, graphSetConfig) X(18, graphAddNode) X(19, graphFinalize) \
            X(20, graphRetrieve) X(21, graphExecute) X(22, graphExecuteAsync) X(23, tensorCreateContextTensor) X(      \
                24, tensorCreateGraphTensor) X(25, logCreate) X(26, logSetLogLevel) X(27, logFree)                     \
                X(28, profileCreate) X(29, profileSetConfig) X(30, profileGetEvents) X(31, profileGetSubEvents) X(     \
                    32, profileGetEventData) X(33, profileGetExtendedEventData) X(34, profileFree) X(35, memRegister)  \
                    X(36, memDeRegister) X(37, deviceGetPlatformInfo) X(38, deviceFreePlatformInfo)                    \
                        X(39, deviceGetInfrastructure) X(40, deviceCreate) X(41, deviceSetConfig) X(42, deviceGetInfo) \
                            X(43, deviceFree) X(44, signalCreate) X(45, signalSetConfig) X(46, signalTrigger)          \
                                X(47, signalFree) X(48, errorGetMessage) X(49, errorGetVerboseMessage)                 \
                                    X(50, errorReservedA) X(51, graphPrepareExecutionEnvironment) X(                   \
                                        52, graphReleaseExecutionEnvironment) X(53, graphGetProperty)                  \
                                        X(54, contextValidateBinary) X(55, contextCreateFromBinaryWithSignal) X(       \
                                            56, contextCreateFromBinaryListAsync) X(57, tensorUpdateGraphTensors)      \
                                            X(58, tensorUpdateContextTensors) X(59, contextGetBinarySectionSize)       \
                                                X(60, contextGetBinarySection) X(61, contextApplyBinarySection)        \
                                                    X(62, backendReservedA) X(63, contextGetProperty)                  \
                                                        X(64, contextReservedA) X(65, contextReservedB)                \
                                                            X(66, contextFinalize) X(67, globalConfigSet)

NyraInterface_t makeProvider() {
    NyraInterface_t p{};
    const Target &t = target();
    if (t.provider != nullptr) {
        p.backendId = t.provider->backendId;
        p.providerName = t.provider->providerName;
        p.coreApiVersion = t.provider->coreApiVersion;
        p.backendApiVersion = t.provider->backendApiVersion;
    }
#define NYRA_FORWARD_FILL(slot, member) p.table.member = &Forward<slot, decltype(p.table.member)>::call;
    NYRA_FORWARD_SLOTS(NYRA_FORWARD_FILL)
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
