// The binary-section slots as a client calls them: the library loaded with dlopen, a context made from a
// context binary, its graph retrieved, and slots 59 to 61 through the interface table. This build produces no
// sections and applies none, so each call ends with the status and the log lines of the step that refuses it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "nyra/NyraContext.h"
#include "nyra/NyraInterface.h"
#include "nyra/context/Serializer.h"
#include "support/context_blob_writer.h"
#include "support/quant_add_graph.h"
#include "support/section_writer.h"

namespace {

const NyraInterface_Table_t *loadTable() {
    void *lib = dlopen(NYRA_LUMO_LIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    if (get == nullptr || get(&list, &n) != NYRA_SUCCESS || n != 1) {
        ADD_FAILURE() << "no provider";
        return nullptr;
    }
    return &list[0]->table;
}

std::mutex linesMutex;
std::vector<std::string> lines;

void clientLog(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(linesMutex);
    lines.emplace_back(text);
}

bool logged(const std::string &text) {
    std::lock_guard lock(linesMutex);
    for (const auto &l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::string allLines() {
    std::lock_guard lock(linesMutex);
    std::string s;
    for (const auto &l : lines)
        s += l;
    return s;
}

class SectionRoad : public ::testing::Test {
protected:
    void SetUp() override {
        t_ = loadTable();
        ASSERT_NE(t_, nullptr);
        ASSERT_EQ(t_->logCreate(&clientLog, NYRA_LOG_LEVEL_DEBUG, &log_), NYRA_SUCCESS);
        ASSERT_EQ(t_->backendCreate(log_, nullptr, &backend_), NYRA_SUCCESS);
        ASSERT_EQ(t_->deviceCreate(log_, nullptr, &device_), NYRA_SUCCESS);
        binary_ = support::quantAddContextBinary({{"alpha", support::QuantAddSpec{}}});
        const Nyra_ErrorHandle_t created =
            t_->contextCreateFromBinary(backend_, device_, nullptr, binary_.data(), binary_.size(), &context_, nullptr);
        ASSERT_EQ(created, NYRA_SUCCESS);
        ASSERT_EQ(t_->graphRetrieve(context_, "alpha", &graph_), NYRA_SUCCESS);
        // The section must carry the backend API version the context was made with.
        const void *blob = nullptr;
        uint64_t blobSize = 0;
        Nyra_Version_t backendApi{};
        ASSERT_EQ(
            nyra::Serializer::getContextBlob(binary_.data(), binary_.size(), &blob, &blobSize, nullptr, &backendApi),
            0u);
        api_ = {backendApi.major, backendApi.minor, backendApi.patch};
    }
    void TearDown() override {
        if (t_ == nullptr) return;
        if (context_ != nullptr) {
            EXPECT_EQ(t_->contextFree(context_, nullptr), NYRA_SUCCESS);
        }
        EXPECT_EQ(t_->deviceFree(device_), NYRA_SUCCESS);
        EXPECT_EQ(t_->backendFree(backend_), NYRA_SUCCESS);
        EXPECT_EQ(t_->logFree(log_), NYRA_SUCCESS);
    }
    support::Bytes section(uint32_t type) const {
        return support::composeContextBinary(support::composeSectionBlobFromRecord(
            support::composeSectionRecord({.api = api_, .sectionType = type, .entries = {{"alpha", 0, 0}}}),
            {{1, 2, 3}}));
    }

    const NyraInterface_Table_t *t_ = nullptr;
    Nyra_LogHandle_t log_ = nullptr;
    Nyra_BackendHandle_t backend_ = nullptr;
    Nyra_DeviceHandle_t device_ = nullptr;
    Nyra_ContextHandle_t context_ = nullptr;
    Nyra_GraphHandle_t graph_ = nullptr;
    std::vector<uint8_t> binary_;
    std::array<uint32_t, 3> api_{};
};

TEST_F(SectionRoad, EverySlotAnswersWithItsLines) {
    uint64_t size = 0;
    std::vector<uint8_t> out(4096);
    const support::Bytes whole = section(1);
    NyraContext_Buffer_t buffer{};
    buffer.version = NYRA_CONTEXT_BUFFER_VERSION_1;
    buffer.v1 = {NYRA_CONTEXT_MEMTYPE_RAW, const_cast<uint8_t *>(whole.data()), whole.size()};
    const auto profile = reinterpret_cast<Nyra_ProfileHandle_t>(uintptr_t{3});
    const auto signal = reinterpret_cast<Nyra_SignalHandle_t>(uintptr_t{3});

    struct Case {
        const char *what;
        std::function<Nyra_ErrorHandle_t()> call;
        Nyra_ErrorHandle_t status;
        std::vector<const char *> lines;
    };
    const Case cases[] = {
        {"size of a graph's section",
         [&] { return t_->contextGetBinarySectionSize(context_, graph_, 1, &size); },
         1000,
         {"NyraContext_getBinarySectionSize started with context handle",
          "Update Binary generation not supported on this platform", "Failed to get updatable serialized binary size",
          " <E> Failed to get update binary size with err 1000"}},
        {"size of an unknown section type",
         [&] { return t_->contextGetBinarySectionSize(context_, nullptr, 4, &size); },
         5000,
         {"Pipeline unknown binary section type: 4", " <E> Failed to get update binary size with err 5000"}},
        {"a section of the whole context",
         [&] {
             return t_->contextGetBinarySection(context_, nullptr, 2, out.data(), out.size(), &size, nullptr, nullptr);
         },
         1000,
         {"NyraContext_getBinarySection started with context handle",
          "Failed to get updatable serialized consolidated binary size",
          " <E> Failed to get update binary with err 1000"}},
        {"a section with a profile",
         [&] {
             return t_->contextGetBinarySection(context_, graph_, 1, out.data(), out.size(), &size, profile, nullptr);
         },
         1000,
         {"does not support signal or profile"}},
        {"a section into no memory",
         [&] { return t_->contextGetBinarySection(context_, graph_, 1, nullptr, 0, &size, nullptr, nullptr); },
         1000,
         {"NULL binary buffer size and/or pointer."}},
        {"apply a whole adapter",
         [&] { return t_->contextApplyBinarySection(context_, graph_, 1, &buffer, nullptr, nullptr); },
         1009,
         {"NyraContext_applyBinarySection started with context handle", "EncryptionFlag is 0",
          "Adapter apply grouped lora hash check passed", "Could not apply binary! Binary is misformed",
          "Adapter apply failed, err = 1009", " <E> Failed to apply binary with err 1009"}},
        {"apply with a signal",
         [&] { return t_->contextApplyBinarySection(context_, graph_, 1, &buffer, nullptr, signal); },
         1000,
         {"Currently NyraContext_applyBinarySection does not support signal"}},
        {"apply to no graph",
         [&] { return t_->contextApplyBinarySection(context_, nullptr, 1, &buffer, nullptr, nullptr); },
         1000,
         {"Whole contextHandle not supported", " <E> Failed to apply binary with err 1000"}},
    };
    for (const Case &c : cases) {
        {
            std::lock_guard lock(linesMutex);
            lines.clear();
        }
        EXPECT_EQ(c.call(), c.status) << c.what << "\n" << allLines();
        for (const char *l : c.lines)
            EXPECT_TRUE(logged(l)) << c.what << ": " << l << "\n" << allLines();
    }
    // The getters report success nowhere in this build.
    EXPECT_FALSE(logged("done successfully. context"));
}

} // namespace
