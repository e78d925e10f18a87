// Truncated and corrupted context blobs: every reader on the creation road answers with one of its statuses
// and hands out nothing outside the bytes. Each damaged blob is copied into a buffer of exactly its size, so
// that a sanitizer build sees any read past its end.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "nyra/context/ContextBlob.h"
#include "support/api_log_capture.h"
#include "support/context_blob_writer.h"

namespace {

using support::Bytes;
namespace st = nyra::status;

// The graphs stay owned next to the blob composed from them; chainOffset marks where the record
// ends and the chain of sized engine and shared blobs begins.
struct Fixture {
    std::unique_ptr<support::ComposedGraph> pickle, barrel;
    Bytes blob;
    uint64_t chainOffset = 0;
};

// One plain pickle and one barrel of two core pickles plus metadata, with a dynamic input, a
// sparse output and one shared blob, so that damage can reach the branches for all of these.
Fixture makeFixture() {
    Fixture f;
    f.pickle = support::makeGraph("p", support::composePickle({.spillFillUnits = 1, .weightUnits = 1}));
    f.pickle->input({.id = 1, .name = "in", .dims = {1, 2, 3}, .dynamicFlags = {0, 0, 1}})
        .output({.id = 2, .name = "out", .dims = {6}, .sparse = true});
    f.pickle->graph.nodeNames = {{1, "a"}, {2, "b"}};
    f.barrel = support::makeGraph(
        "b", support::composeBarrel({{1, support::composePickle({.spillFillUnits = 2})},
                                     {2, support::composePickle({})},
                                     {nyra::kMcMetadataBlobId, support::composeMcMetadataBlob({{'B', 0, 1, {}}})}},
                                    3));
    f.barrel->output({.id = 3, .name = "o", .dims = {4, 4}});
    f.blob = support::composeContextBlob(
        {{f.pickle.get(), f.barrel.get()}, {support::composeSharedWeightBlob(32, true)}, 100, true});
    f.chainOffset = support::getU64(f.blob, 24);
    return f;
}

bool inside(const uint8_t *begin, uint64_t size, const uint8_t *p, uint64_t n) {
    // p is bounded before the subtraction, which therefore cannot wrap, and n is compared with
    // what is left instead of being added to p. A pointer at the very end passes with n equal to
    // 0.
    return p >= begin && p <= begin + size && n <= size - static_cast<uint64_t>(p - begin);
}

// The creation road over exactly these bytes.
void readAll(const Bytes &damaged) {
    const uint64_t size = damaged.size();
    // An empty blob still gets a one-byte buffer, and memcpy is skipped for it because data() of
    // an empty container may be null.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(exact.get(), damaged.data(), size);
    const uint8_t *b = exact.get();

    bool legacy = false;
    const nyra::Status version = nyra::checkContextBlobVersion(b, size, &legacy);
    EXPECT_TRUE(version == st::kSuccess || version == st::kSystemInvalidArgument);
    // A refused or legacy version ends the road here; the readers below are for records of the
    // current major version.
    if (version != st::kSuccess || legacy) return;
    const nyra::Status parse = nyra::parseContextBlob(b, size);
    EXPECT_TRUE(parse == st::kSuccess || parse == st::kContextCreateFromBinary);
    uint64_t graphs = 0;
    uint32_t priority = 0;
    bool flag = false;
    const nyra::Status header = nyra::readContextBlobHeaderInfo(b, size, &graphs, &priority, &flag);
    // The header reader and the parser must agree: a blob that one accepts and the other refuses
    // fails here.
    EXPECT_EQ(header == st::kSuccess, parse == st::kSuccess);
    std::vector<uint64_t> sizes, offsets;
    std::vector<bool> nearFar;
    // Runs even when the header was refused; graphs is then whatever that reader left, 0 if it
    // wrote nothing.
    const nyra::Status scan = nyra::scanSharedWeightBlobs(b, size, graphs, sizes, offsets, nearFar);
    EXPECT_TRUE(scan == st::kSuccess || scan == st::kContextCreateFromBinary || scan == st::kSystemInvalidArgument);
    // offsets[k] + sizes[k] could wrap for a damaged size word, so the size is compared with the
    // rest of the blob.
    for (size_t k = 0; k < offsets.size(); ++k)
        EXPECT_TRUE(offsets[k] <= size && sizes[k] <= size - offsets[k]);
    if (header != st::kSuccess) return;
    // A damaged count cannot make the readers allocate without bound: the record's vectors hold them.
    const uint64_t g = std::min<uint64_t>(graphs, 4);
    // If the count is above 4, the vectors no longer match it and readContextBlobInfo answers with
    // a failure.
    std::vector<nyra::LumoFeatures> req(g, nyra::LumoFeatures::makeDefault()), conf = req;
    const nyra::Status info = nyra::readContextBlobInfo(b, size, req, conf);
    EXPECT_TRUE(info == st::kSuccess || info == st::kContextCreateFromBinary);
    for (uint64_t i = 0; i < g; ++i) {
        nyra::LumoGraph graph;
        nyra::BlobGraphDescription d;
        nyra::TensorList tensors;
        const nyra::Status gs = nyra::readContextBlobGraphs(b, size, i, graph, &d, tensors);
        EXPECT_TRUE(gs == st::kSuccess || gs == st::kContextCreateFromBinary);
        for (const auto *t : graph.inputs)
            EXPECT_EQ(t->dimensions.size() >= t->description.v2.rank, true);
        // -1 asks for the whole engine blob, 0 and 1 for one core's pickle in a barrel.
        for (int64_t core : {-1, 0, 1}) {
            const uint8_t *p = nullptr;
            uint64_t n = 0;
            nyra::Status es = st::kSuccess;
            // A damaged barrel may be answered with a runtime_error instead of a status; it counts
            // as a refusal.
            try {
                es = nyra::getEngineBlobDataOffset(b, size, i, &n, &p, core);
            } catch (const std::runtime_error &) {
                continue;
            }
            EXPECT_TRUE(es == st::kSuccess || es == st::kContextCreateFromBinary);
            if (es != st::kSuccess) continue;
            // ASSERT leaves readAll at once, so the weight and spill-fill readers below are not
            // given a range outside the buffer.
            ASSERT_TRUE(inside(b, size, p, n));
            uint64_t wo = 0, ws = 0;
            try {
                const nyra::Status w = nyra::checkEngineBlobWeights(n, p, &wo, &ws, nullptr);
                EXPECT_TRUE(w == st::kSuccess || w == st::kGraphAborted);
                nyra::SpillFillSizes sf;
                const nyra::Status s = nyra::getCoreSpillFillBufferSize(p, n, 2, &sf);
                EXPECT_TRUE(s == st::kSuccess || s == st::kContextGetBinaryFailed);
            } catch (const std::runtime_error &) {
            }
        }
    }
}

TEST(ContextBlobDamage, EveryTruncation) {
    support::ApiLogCapture log;
    const Fixture f = makeFixture();
    for (uint64_t cut = 0; cut < f.blob.size(); ++cut) {
        SCOPED_TRACE(cut);
        readAll(Bytes(f.blob.begin(), f.blob.begin() + static_cast<long>(cut)));
    }
}

TEST(ContextBlobDamage, EveryByteOfHeaderRecordAndChainWords) {
    support::ApiLogCapture log;
    const Fixture f = makeFixture();
    // Header and record, then the size words and engine-blob headers of the chain.
    const uint64_t region = std::min<uint64_t>(f.blob.size(), f.chainOffset + 512);
    for (uint64_t at = 0; at < region; ++at) {
        // XOR with a nonzero mask changes the byte whatever it held: 0x00 becomes 0xFF, 0x80 and
        // 0x01 in turn.
        for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " mask " << int(mask));
            Bytes b = f.blob;
            b[at] ^= mask;
            readAll(b);
        }
    }
}

TEST(ContextBlobDamage, UndamagedBlobReadsWhole) {
    const Fixture f = makeFixture();
    readAll(f.blob);
    std::vector<uint64_t> sizes, offsets;
    std::vector<bool> nearFar;
    // Two engine blobs come first in the chain, so one entry is left as shared weights. readAll
    // alone would also accept a refusal, which this success rules out.
    EXPECT_EQ(nyra::scanSharedWeightBlobs(f.blob.data(), f.blob.size(), 2, sizes, offsets, nearFar), st::kSuccess);
    EXPECT_EQ(sizes.size(), 1u);
}

} // namespace
