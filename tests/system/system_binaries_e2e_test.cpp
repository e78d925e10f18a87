// libNyraSystem reads what the project's own writers produce: the demo binary and the binaries that the Lumo
// backend writes for a context.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/context/Serializer.h"
#include "support/context_writer.h"
#include "support/quant_add_graph.h"
#include "system/system_provider.h"

namespace {

const NyraInterface_t *lumoProvider() {
    static const NyraInterface_t *provider = []() -> const NyraInterface_t * {
        void *lib = dlopen(NYRA_LUMO_LIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib == nullptr) return nullptr;
        auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
        const NyraInterface_t **list = nullptr;
        uint32_t count = 0;
        if (get == nullptr || get(&list, &count) != 0 || count == 0) return nullptr;
        return list[0];
    }();
    return provider;
}

// What the context-binary reader of the engine's own build unpacks from the same bytes.
std::string diffFromReader(const std::vector<uint8_t> &binary, const NyraSystemContext_BinaryInfo_t &read) {
    nyra::Serializer reader;
    if (reader.parseContextBinary(binary.data(), binary.size()) != 0) return "reader refused the binary";
    const NyraSystemContext_BinaryInfo_t *expected = nullptr;
    uint64_t size = 0;
    if (reader.getBinaryInfo(&expected, &size) != 0) return "reader has no information";
    return support::diffBinaryInfo(read, *expected);
}

const NyraSystemContext_GraphInfoV1_t &graphAt(const NyraSystemContext_BinaryInfo_t &info, uint32_t i) {
    const NyraSystemContext_GraphInfo_t *graphs = info.version == NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1
                                                      ? info.contextBinaryInfoV1.graphs
                                                      : info.contextBinaryInfoV3.graphs;
    return graphs[i].graphInfoV1;
}

TEST(SystemBinaries, DemoBinaryNamesItsGraphsAndTensors) {
    const NyraSystemInterface_t *sys = systemtest::loadSystemProvider();
    ASSERT_NE(sys, nullptr);
    const std::vector<support::NamedGraph> graphs = support::demoGraphs();
    const std::vector<uint8_t> binary = support::quantAddContextBinary(graphs);
    NyraSystemContext_Handle_t h = 0;
    ASSERT_EQ(sys->table.systemContextCreate(&h), 0u);
    const NyraSystemContext_BinaryInfo_t *info = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(sys->table.systemContextGetBinaryInfo(h, binary.data(), binary.size(), &info, &size), 0u);
    EXPECT_EQ(diffFromReader(binary, *info), "");
    ASSERT_EQ(info->version, NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3);
    ASSERT_EQ(info->contextBinaryInfoV3.numGraphs, graphs.size());
    for (uint32_t g = 0; g < graphs.size(); ++g) {
        const NyraSystemContext_GraphInfoV1_t &graph = graphAt(*info, g);
        EXPECT_STREQ(graph.graphName, graphs[g].name.c_str());
        ASSERT_EQ(graph.numGraphInputs, 1u);
        ASSERT_EQ(graph.numGraphOutputs, 1u);
        const Nyra_TensorV1_t &in = graph.graphInputs[0].v1;
        ASSERT_EQ(in.rank, graphs[g].spec.dims.size());
        for (uint32_t d = 0; d < in.rank; ++d)
            EXPECT_EQ(in.dimensions[d], graphs[g].spec.dims[d]);
    }
    EXPECT_EQ(sys->table.systemContextFree(h), 0u);
}

// A context without graphs, written by the backend with either information version, reads back whole.
TEST(SystemBinaries, BinariesOfTheBackendReadBack) {
    const NyraSystemInterface_t *sys = systemtest::loadSystemProvider();
    const NyraInterface_t *lumo = lumoProvider();
    ASSERT_NE(sys, nullptr);
    ASSERT_NE(lumo, nullptr);
    const NyraInterface_Table_t &api = lumo->table;
    NyraSystemContext_Handle_t h = 0;
    ASSERT_EQ(sys->table.systemContextCreate(&h), 0u);
    for (const char *option : {"binaryinfoversion:1", "binaryinfoversion:3"}) {
        SCOPED_TRACE(option);
        NyraBackend_Config_t platform{};
        platform.option = NYRA_BACKEND_CONFIG_OPTION_PLATFORM;
        platform.platformOption = option;
        const NyraBackend_Config_t *configs[] = {&platform, nullptr};
        Nyra_BackendHandle_t backend = nullptr;
        ASSERT_EQ(api.backendCreate(nullptr, configs, &backend), 0u);
        Nyra_ContextHandle_t context = nullptr;
        ASSERT_EQ(api.contextCreate(backend, nullptr, nullptr, &context), 0u);
        uint64_t size = 0;
        ASSERT_EQ(api.contextGetBinarySize(context, &size), 0u);
        std::vector<uint8_t> binary(size);
        uint64_t written = 0;
        ASSERT_EQ(api.contextGetBinary(context, binary.data(), size, &written), 0u);
        binary.resize(written);

        const NyraSystemContext_BinaryInfo_t *info = nullptr;
        uint64_t infoSize = 0;
        ASSERT_EQ(sys->table.systemContextGetBinaryInfo(h, binary.data(), binary.size(), &info, &infoSize), 0u);
        EXPECT_EQ(static_cast<int>(info->version), option[std::strlen(option) - 1] - '0');
        EXPECT_EQ(diffFromReader(binary, *info), "");
        const Nyra_Version_t core = info->version == NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1
                                        ? info->contextBinaryInfoV1.coreApiVersion
                                        : info->contextBinaryInfoV3.coreApiVersion;
        EXPECT_EQ(core.major, lumo->coreApiVersion.major);
        EXPECT_EQ(core.minor, lumo->coreApiVersion.minor);
        const NyraSystemContext_BinaryInfo_t *metadata = nullptr;
        ASSERT_EQ(sys->table.systemContextGetMetadata(h, binary.data(), binary.size(), &metadata), 0u);
        EXPECT_EQ(metadata, info);

        EXPECT_EQ(api.contextFree(context, nullptr), 0u);
        EXPECT_EQ(api.backendFree(backend), 0u);
    }
    EXPECT_EQ(sys->table.systemContextFree(h), 0u);
}

} // namespace
