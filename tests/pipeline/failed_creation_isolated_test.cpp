// Creations from a binary that fail part-way through the restore of its graphs, through the interface table
// on the process-wide provider and the engine router: each answers its status, leaves the caller's handle
// null and leaves nothing behind, however often it is repeated. This suite runs alone, so that the thread
// count it compares is its own.

#include <gtest/gtest.h>

#include "nyra/NyraInterface.h"
#include "nyra/context/EngineBlob.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "nyra/lumo/provider/Provider.h"
#include "pipeline/context_pipeline_fixture.h"
#include "support/threads.h"

using namespace pipeline_test;
namespace gs = nyra::lumo::object::graph_setting;

namespace {

const NyraInterface_Table_t &table() {
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(NyraInterface_getProviders(&list, &n), 0u);
    EXPECT_EQ(n, 1u);
    return list[0]->table;
}

Bytes binaryOfGraphs(const std::vector<const support::ComposedGraph *> &graphs) {
    support::ContextBlobSpec spec;
    spec.graphs = graphs;
    return containerAround(support::composeContextBlob(spec));
}

} // namespace

TEST(FailedCreationFromBinary, LeavesNoHandleObjectOrThread) {
    const NyraInterface_Table_t &t = table();
    Nyra_BackendHandle_t backend = nullptr;
    Nyra_DeviceHandle_t device = nullptr;
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &backend), NYRA_SUCCESS);
    ASSERT_EQ(t.deviceCreate(nullptr, nullptr, &device), NYRA_SUCCESS);
    auto &provider = nyra::lumo::getSingletonProvider();

    std::unique_ptr<support::ComposedGraph> plain = support::makeGraph("plain", restorablePickle());
    // Its engine blob says barrel but holds none of a barrel's records, so its spill-fill size cannot be read.
    fx::pickle::PickleSpec barrelMagic;
    barrelMagic.header.magic = nyra::kBarrelMagic;
    const fx::graph::WordStream notABarrel = fx::pickle::pickle(barrelMagic);
    std::unique_ptr<support::ComposedGraph> posing =
        support::makeGraph("posing", Bytes(notABarrel.char_data(), notABarrel.char_data() + notABarrel.size_bytes()));
    // Asks for an address-space reservation, which this router does not make.
    std::unique_ptr<support::ComposedGraph> reserving = support::makeGraph("reserving", restorablePickle());
    reserving->graph.graphWords[0] = 4096;
    // Asks for Flarc decoding, which the device does not offer.
    std::unique_ptr<support::ComposedGraph> flarc = support::makeGraph("flarc", restorablePickle());
    flarc->graph.settings.setUint32(gs::kFlarcMarks, 1, nyra::kSettingOverride, nyra::kKeepMark);

    // A successful creation first, so that whatever the engine keeps for the process once it runs is in the
    // baseline.
    {
        const Exact binary(binaryOfGraphs({plain.get()}));
        Nyra_ContextHandle_t ctx = nullptr;
        ASSERT_EQ(t.contextCreateFromBinary(backend, device, nullptr, binary.data(), binary.size(), &ctx, nullptr),
                  NYRA_SUCCESS);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(t.contextFree(ctx, nullptr), NYRA_SUCCESS);
    }
    const unsigned baseline = support::baseline_thread_count();

    struct Case {
        const char *what;
        std::vector<const support::ComposedGraph *> graphs;
        Nyra_ErrorHandle_t expected;
    };
    const Case cases[] = {
        {"spill-fill size of a pickle read as a barrel",
         {plain.get(), posing.get()},
         NYRA_CONTEXT_ERROR_GET_BINARY_FAILED},
        {"address-space reservation", {plain.get(), reserving.get()}, NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY},
        {"flarc decoding on a device without it", {plain.get(), flarc.get()}, NYRA_COMMON_ERROR_NOT_SUPPORTED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Exact binary(binaryOfGraphs(k.graphs));
        for (int i = 0; i < 20; ++i) {
            Nyra_ContextHandle_t ctx = nullptr;
            EXPECT_EQ(t.contextCreateFromBinary(backend, device, nullptr, binary.data(), binary.size(), &ctx, nullptr),
                      k.expected);
            EXPECT_EQ(ctx, nullptr) << "call " << i;
        }
        EXPECT_EQ(provider.contexts->size(), 0u);
        EXPECT_EQ(provider.graphs->size(), 0u);
        EXPECT_TRUE(support::thread_count_settles_at(baseline))
            << support::thread_count() << " threads, " << baseline << " before";
    }

    EXPECT_EQ(t.deviceFree(device), NYRA_SUCCESS);
    EXPECT_EQ(t.backendFree(backend), NYRA_SUCCESS);
}
