// Damaged context binaries: every byte of a small binary's headers and records changed, and the binary cut
// at every length. Each is refused with a context-binary status or, when it still reads, gives a context that
// frees; nothing stays registered, and the sanitizer build sees no read outside the binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "pipeline/context_pipeline_fixture.h"
#include "support/api_log_capture.h"

using namespace pipeline_test;

namespace {

// Statuses a damaged binary may be refused with.
const std::set<Status> kRefusals = {
    NYRA_COMMON_ERROR_NOT_SUPPORTED,       NYRA_CONTEXT_ERROR_INVALID_ARGUMENT,  NYRA_CONTEXT_ERROR_BINARY_VERSION,
    NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY, NYRA_CONTEXT_ERROR_GET_BINARY_FAILED, NYRA_CONTEXT_ERROR_INVALID_CONFIG,
    NYRA_GRAPH_ERROR_CREATE_FAILED,        nyra::status::kSystemInvalidArgument, nyra::status::kSystemOperationFailed,
    nyra::status::kSystemMalformedBinary,
};

// Where the engine blob sits in the binary: its bytes are the engine's to check, not the context reader's.
std::pair<size_t, size_t> payloadOf(const Bytes &binary, const Bytes &pickle) {
    const auto it = std::search(binary.begin(), binary.end(), pickle.begin(), pickle.end());
    const size_t at = static_cast<size_t>(it - binary.begin());
    return {at, at + pickle.size()};
}

class ContextDamageTest : public ContextPipelineTest {
protected:
    // Creates from the damaged copy; a context that comes out must free. Gives the creation's status.
    Status tryOne(const Bytes &damaged, size_t length, const std::string &what) {
        const Exact binary(damaged, length);
        Nyra_ContextHandle_t ctx = nullptr;
        const Status s = create(binary, &ctx);
        if (s == 0) {
            EXPECT_NE(ctx, nullptr) << what;
            EXPECT_EQ(free(ctx), 0u) << what;
        } else {
            EXPECT_EQ(ctx, nullptr) << what << " status " << s;
            EXPECT_TRUE(kRefusals.count(s)) << what << " status " << s;
        }
        EXPECT_EQ(contexts_->size(), 0u) << what;
        EXPECT_EQ(graphs_->size(), 0u) << what;
        EXPECT_EQ(bundle_.devices->size(), 0u) << what;
        return s;
    }

    void sweep(const Bytes &binary, const Bytes &pickle) {
        support::ApiLogCapture quiet; // the refusals log; keep them off the test output
        ASSERT_EQ(tryOne(binary, binary.size(), "intact"), 0u);
        const auto [from, to] = payloadOf(binary, pickle);
        ASSERT_LT(from, binary.size());
        for (size_t i = 0; i < binary.size(); ++i) {
            if (i >= from && i < to) continue;
            for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x01}}) {
                Bytes damaged = binary;
                damaged[i] ^= mask;
                tryOne(damaged, damaged.size(), "byte " + std::to_string(i) + " ^ " + std::to_string(mask));
                if (::testing::Test::HasFailure()) return;
            }
        }
        for (size_t n = 1; n < binary.size(); ++n) {
            const Status s = tryOne(binary, n, "cut at " + std::to_string(n));
            EXPECT_NE(s, 0u) << "a binary cut at " << n << " of " << binary.size() << " bytes was accepted";
            if (::testing::Test::HasFailure()) return;
        }
        quiet.clear();
    }
};

} // namespace

TEST_F(ContextDamageTest, ChainedBlobEveryByteAndEveryLength) {
    const Bytes pickle = restorablePickle();
    sweep(binaryOf({{"g", pickle}}), pickle);
}

TEST_F(ContextDamageTest, TaggedBlobEveryByteAndEveryLength) {
    const Bytes pickle = restorablePickle();
    auto g = support::makeGraph("t", pickle);
    sweep(containerAround(support::composeTaggedBlob({{g.get(), 3, 100, 4, {}}})), pickle);
}
