// The supported-operations query through the interface table lists the default package's operations.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "support/provider_table.h"

namespace {

// Discards every message; it exists because logCreate is handed a callback, and it never reads the
// va_list.
void clientLog(const char *, NyraLog_Level_t, uint64_t, va_list) {}

// Takes table, log and backend in that order, each step needing the one before.
class ApiGraphBuild : public ::testing::Test {
protected:
    void SetUp() override {
        t_ = support::loadProviderTable();
        ASSERT_NE(t_, nullptr);
        ASSERT_EQ(t_->logCreate(&clientLog, NYRA_LOG_LEVEL_DEBUG, &log_), NYRA_SUCCESS);
        ASSERT_EQ(t_->backendCreate(log_, nullptr, &backend_), NYRA_SUCCESS);
    }
    void TearDown() override {
        // TearDown runs even after a failed assertion in SetUp, so a null table must not be
        // dereferenced.
        if (t_ == nullptr) return;
        // The backend was created with the log handle, so it is freed before the log.
        EXPECT_EQ(t_->backendFree(backend_), NYRA_SUCCESS);
        EXPECT_EQ(t_->logFree(log_), NYRA_SUCCESS);
    }
    const NyraInterface_Table_t *t_ = nullptr;
    Nyra_LogHandle_t log_ = nullptr;
    Nyra_BackendHandle_t backend_ = nullptr;
};

TEST_F(ApiGraphBuild, SupportedOperationsListTheDefaultPackage) {
    uint32_t n = 0;
    const NyraBackend_OperationName_t *ops = nullptr;
    ASSERT_EQ(t_->backendGetSupportedOperations(backend_, &n, &ops), NYRA_SUCCESS);
    // This must hold before the list is indexed: with n at 0, `ops[n - 1]` would wrap around.
    ASSERT_EQ(n, 119u);
    // Each record's three texts in the router's order: package, operation, backend.
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_STREQ(ops[i].name, "vosk.corvex");
        EXPECT_STREQ(ops[i].typeName, "LUMO");
        if (i > 0) {
            // Strictly less, so the operation names are sorted by strcmp and none occurs twice.
            EXPECT_LT(std::strcmp(ops[i - 1].packageName, ops[i].packageName), 0);
        }
    }
    EXPECT_STREQ(ops[0].packageName, "Argmax");
    EXPECT_STREQ(ops[n - 1].packageName, "UnPack");
}

} // namespace
