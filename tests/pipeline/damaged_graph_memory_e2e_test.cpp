// A client hands the interface table a context binary whose second graph, a few hundred bytes long, declares a
// weight pool of 1 GiB that its stream does not hold: the creation is refused without backing the pool.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "support/context_blob_writer.h"
#include "support/fuzz_seeds.h"
#include "support/pickle_writer.h"
#include "support/provider_table.h"
#include "support/resident_memory.h"

namespace {

using support::Bytes;

std::vector<std::string> clientLines;

void clientLog(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    clientLines.emplace_back(text);
}

bool logged(const std::string &text) {
    for (const std::string &l : clientLines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

Bytes bytes_of(const fx::graph::WordStream &s) {
    return Bytes(s.char_data(), s.char_data() + s.size_bytes());
}

Bytes binary_of(const Bytes &second_graph) {
    const std::unique_ptr<support::ComposedGraph> first =
        support::makeGraph("first", bytes_of(fx::pickle::pickle(fx::pickle::PickleSpec{})));
    const std::unique_ptr<support::ComposedGraph> second = support::makeGraph("second", second_graph);
    support::ContextBlobSpec spec;
    spec.graphs = {first.get(), second.get()};
    return support::composeContextBinary(support::composeContextBlob(spec));
}

TEST(DamagedGraphMemory, AWeightPoolBeyondTheGraphIsRefusedWithoutBackingIt) {
    constexpr std::uint32_t kDeclared = 1u << 30;
    constexpr std::uint64_t kAllowedGrowth = std::uint64_t(64) << 20;
    const NyraInterface_Table_t *t = support::loadProviderTable();
    ASSERT_NE(t, nullptr);
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t->logCreate(&clientLog, NYRA_LOG_LEVEL_ERROR, &log), NYRA_SUCCESS);
    Nyra_BackendHandle_t backend = nullptr;
    Nyra_DeviceHandle_t device = nullptr;
    ASSERT_EQ(t->backendCreate(log, nullptr, &backend), NYRA_SUCCESS);
    ASSERT_EQ(t->deviceCreate(log, nullptr, &device), NYRA_SUCCESS);
    // A context of two intact graphs first, so that what the environments take is not counted below.
    {
        const Bytes intact = binary_of(bytes_of(fx::pickle::pickle(fx::pickle::PickleSpec{})));
        Nyra_ContextHandle_t context = nullptr;
        ASSERT_EQ(t->contextCreateFromBinary(backend, device, nullptr, intact.data(), intact.size(), &context, nullptr),
                  NYRA_SUCCESS);
        ASSERT_EQ(t->contextFree(context, nullptr), NYRA_SUCCESS);
    }
    struct Case {
        const char *what;
        bool appended;
        const char *line;
    };
    const Case cases[] = {
        {"the length word of its data claims the pool", false, "deserializer:439::ERROR:over-read of serialized data"},
        {"the extent of the appended constants claims the pool", true,
         "runtime_alloc:460::ERROR:copy of 1073741824 bytes failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clientLines.clear();
        const Bytes pickle = bytes_of(fx::fuzz::weight_pool_beyond_the_stream(kDeclared, c.appended));
        ASSERT_LT(pickle.size(), 1024u);
        const Bytes binary = binary_of(pickle);
        Nyra_ContextHandle_t context = nullptr;
        Nyra_ErrorHandle_t status = NYRA_SUCCESS;
        const std::optional<std::uint64_t> growth = support::resident_growth_during([&] {
            status =
                t->contextCreateFromBinary(backend, device, nullptr, binary.data(), binary.size(), &context, nullptr);
        });
        if (!growth) GTEST_SKIP() << "the peak resident size cannot be restarted on this kernel";
        EXPECT_EQ(status, NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
        EXPECT_EQ(context, nullptr);
        EXPECT_TRUE(logged(c.line));
        EXPECT_LT(*growth, kAllowedGrowth) << "resident memory grew by " << (*growth >> 20) << " MiB";
        if (context != nullptr) t->contextFree(context, nullptr);
    }
    EXPECT_EQ(t->deviceFree(device), NYRA_SUCCESS);
    EXPECT_EQ(t->backendFree(backend), NYRA_SUCCESS);
    EXPECT_EQ(t->logFree(log), NYRA_SUCCESS);
}

} // namespace
