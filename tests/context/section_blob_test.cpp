// The binary-section blob: its layout as the writer sizes, serializes and places it, the version rule, the
// record reader's failure rows, and damaged or truncated blobs, which are refused without reading outside them.

#include <gtest/gtest.h>

#include <cstring>

#include "nyra/context/SectionBlob.h"
#include "support/api_log_capture.h"
#include "support/section_writer.h"

namespace {

using support::Bytes;
namespace st = nyra::status;
using nyra::LumoGraph;

const nyra::SectionApiVersion kApi{5, 36, 0};

std::unique_ptr<LumoGraph> graphNamed(const std::string &name, uint32_t word, uint64_t hash) {
    auto g = std::make_unique<LumoGraph>();
    g->name = name;
    g->sectionWord = word;
    g->quantParamsHash = hash;
    return g;
}

uint64_t recordSizeFor(const LumoGraph &g) {
    nyra::ContextBlob blob;
    EXPECT_TRUE(nyra::buildSectionRecord(blob, 1, 6, kApi, false, 1, {&g}));
    return blob.sectionRecordSize;
}

TEST(SectionBlob, OneGraphOfAThousandBytesBehindATwoHundredByteRecordTakes1232Bytes) {
    // A name whose record comes to exactly 200 bytes.
    std::unique_ptr<LumoGraph> g;
    for (size_t n = 1; n < 200 && g == nullptr; ++n) {
        auto candidate = graphNamed(std::string(n, 'g'), 0x42, 0x1234);
        if (recordSizeFor(*candidate) == 200) g = std::move(candidate);
    }
    ASSERT_NE(g, nullptr);

    nyra::ContextBlob blob;
    uint64_t total = 0;
    ASSERT_EQ(nyra::calculateSectionBlobSize(blob, 1, 6, kApi, false, 1, {g.get()}, {1000}, &total), st::kSuccess);
    EXPECT_EQ(total, 1232u);
    uint64_t r = 0;
    ASSERT_TRUE(nyra::getSectionRecordSize(blob, &r));
    EXPECT_EQ(r, 200u);

    Bytes out(total, 0xEE);
    ASSERT_EQ(nyra::serializeSectionBlob(blob, out.data(), out.size(), 1, 0, 0), st::kSuccess);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], i == 3 ? 1 : 0) << "version byte " << i;
    EXPECT_EQ(nyra::readLe64(out.data() + 16), 200u);

    // The same buffer cut by one byte has no room for the payload.
    uint64_t at = 0;
    EXPECT_EQ(nyra::placeSectionGraphBlob(out.data(), &at, 0, {1000}, 1231), st::kContextGetBinaryFailed);
    ASSERT_EQ(nyra::placeSectionGraphBlob(out.data(), &at, 0, {1000}, out.size()), st::kSuccess);
    EXPECT_EQ(at, 232u);
    EXPECT_EQ(nyra::readLe64(out.data() + 224), 1000u);

    nyra::SectionDescription d;
    nyra::parseSectionBlob(d, out.data(), out.size());
    ASSERT_EQ(d.status, st::kSuccess);
    ASSERT_EQ(d.graphs.size(), 1u);
    EXPECT_EQ(d.graphs[0].name, g->name);
    const nyra::SectionPayload p = nyra::locateSectionGraphBlob(out.data(), out.size(), 0);
    EXPECT_EQ(p.status, st::kSuccess);
    EXPECT_EQ(p.offset, 232u);
    EXPECT_EQ(p.size, 1000u);
}

TEST(SectionBlob, RoundTripKeepsHeaderEntriesAndPayloads) {
    auto a = graphNamed("first", 7, 0xAAAA0000BBBBull);
    auto b = graphNamed("second", 0xFFFFFFFFu, 3);
    const Bytes pa(17, 0x5A), pb(3, 0xA5);
    const Bytes blob = support::composeSectionBlob(
        {.graphs = {a.get(), b.get()}, .payloads = {pa, pb}, .sectionType = 2, .sectionFlag = true});
    nyra::SectionDescription d;
    nyra::parseSectionBlob(d, blob.data(), blob.size());
    ASSERT_EQ(d.status, st::kSuccess);
    EXPECT_EQ(d.backendId, 6u);
    EXPECT_EQ(d.apiVersion, kApi);
    EXPECT_EQ(d.graphCount, 2u);
    EXPECT_EQ(d.sectionFlag, 1u);
    EXPECT_EQ(d.sectionType, 2u);
    ASSERT_EQ(d.graphs.size(), 2u);
    EXPECT_EQ(d.graphs[0].name, "first");
    EXPECT_EQ(d.graphs[0].graphNumber, 7u);
    EXPECT_EQ(d.graphs[0].quantParamsHash, 0xAAAA0000BBBBull);
    EXPECT_EQ(d.graphs[1].graphNumber, 0xFFFFFFFFull) << "the 32-bit word is widened, not sign-extended";
    for (uint64_t i = 0; i < 2; ++i) {
        const nyra::SectionPayload p = nyra::locateSectionGraphBlob(blob.data(), blob.size(), i);
        ASSERT_EQ(p.status, st::kSuccess);
        const Bytes &want = i == 0 ? pa : pb;
        ASSERT_EQ(p.size, want.size());
        EXPECT_EQ(std::memcmp(blob.data() + p.offset, want.data(), want.size()), 0);
    }
    EXPECT_NE(nyra::locateSectionGraphBlob(blob.data(), blob.size(), 2).status, st::kSuccess);
}

TEST(SectionBlob, VersionRule) {
    struct Case {
        std::array<uint8_t, 3> version;
        uint64_t status;
    };
    const Case cases[] = {{{1, 0, 7}, st::kSuccess},
                          {{0, 5, 0}, st::kSuccess},
                          {{1, 0, 0}, st::kSuccess},
                          {{1, 1, 0}, st::kSystemInvalidArgument},
                          {{2, 0, 0}, st::kSystemInvalidArgument}};
    auto g = graphNamed("net", 1, 2);
    for (const Case &c : cases) {
        support::ApiLogCapture log;
        const Bytes blob = support::composeSectionBlob({.graphs = {g.get()}, .payloads = {{1}}, .version = c.version});
        nyra::SectionDescription d;
        nyra::parseSectionBlob(d, blob.data(), blob.size());
        EXPECT_EQ(d.status, c.status) << int(c.version[0]) << "." << int(c.version[1]) << "." << int(c.version[2]);
        EXPECT_EQ(log.contains("This version not supported"), c.status != st::kSuccess);
        if (c.status != st::kSuccess) {
            EXPECT_TRUE(d.graphs.empty());
        }
    }
}

TEST(SectionBlob, RecordReaderFailureRows) {
    struct Case {
        const char *what;
        support::SectionRecordSpec spec;
        size_t entriesRead;
        const char *message;
    };
    const Case cases[] = {
        {"count above entries", {.graphCount = 2, .entries = {{"a", 1, 1}}}, 0, nullptr},
        {"entry without its graph", {.entries = {{"a", 1, 1}, {"", 0, 0, false}}}, 1, "Unable to access graph 1"},
        {"no header", {.header = false, .entries = {{"a", 1, 1}}}, 0, nullptr},
    };
    for (const Case &c : cases) {
        support::ApiLogCapture log;
        const Bytes blob = support::composeSectionBlobFromRecord(support::composeSectionRecord(c.spec), {{1}, {2}});
        nyra::SectionDescription d;
        nyra::parseSectionBlob(d, blob.data(), blob.size());
        EXPECT_EQ(d.status, st::kSystemOperationFailed) << c.what;
        EXPECT_TRUE(log.contains("Failed to parse the header")) << c.what;
        EXPECT_EQ(d.graphs.size(), c.entriesRead) << c.what;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.what;
        }
    }
    // The header fields of a count mismatch are still returned.
    const Bytes blob = support::composeSectionBlobFromRecord(
        support::composeSectionRecord({.graphCount = 2, .sectionType = 3, .entries = {{"a", 1, 1}}}), {});
    nyra::SectionDescription d;
    nyra::parseSectionBlob(d, blob.data(), blob.size());
    EXPECT_EQ(d.graphCount, 2u);
    EXPECT_EQ(d.sectionType, 3u);
    EXPECT_EQ(d.backendId, 6u);
}

TEST(SectionBlob, BuilderIsReusedUntilSerializedAndResetAfterwards) {
    auto a = graphNamed("a", 1, 1);
    auto b = graphNamed("a-much-longer-name", 1, 1);
    nyra::ContextBlob blob;
    uint64_t first = 0, second = 0;
    ASSERT_EQ(nyra::calculateSectionBlobSize(blob, 1, 6, kApi, false, 1, {a.get()}, {10}, &first), 0u);
    {
        support::ApiLogCapture log;
        ASSERT_EQ(nyra::calculateSectionBlobSize(blob, 1, 6, kApi, false, 1, {b.get()}, {10}, &second), 0u);
        EXPECT_TRUE(log.contains("Already finished packing flatbuffer. We will re-use"));
    }
    EXPECT_EQ(first, second) << "the second call reuses the first record";

    Bytes out(first);
    ASSERT_EQ(nyra::serializeSectionBlob(blob, out.data(), out.size(), 1, 0, 0), 0u);
    support::ApiLogCapture log;
    EXPECT_FALSE(nyra::getSectionRecordSize(blob, &second));
    EXPECT_TRUE(log.contains("Getting size not allowed before FB packing"));
    ASSERT_EQ(nyra::calculateSectionBlobSize(blob, 1, 6, kApi, false, 1, {b.get()}, {10}, &second), 0u);
    EXPECT_GT(second, first) << "after serialization a new record is built";
}

TEST(SectionBlob, SerializeFailureRows) {
    auto g = graphNamed("net", 1, 1);
    {
        nyra::ContextBlob blob;
        support::ApiLogCapture log;
        EXPECT_EQ(nyra::serializeSectionBlob(blob, nullptr, 100, 1, 0, 0), st::kSystemInvalidArgument);
        EXPECT_TRUE(log.contains("Invalid buffer for serialisation"));
        Bytes out(100);
        EXPECT_EQ(nyra::serializeSectionBlob(blob, out.data(), out.size(), 1, 0, 0), st::kContextGetBinaryFailed);
        EXPECT_TRUE(log.contains("Can only serialize a finished flatbuffer into updatable blob"));
    }
    nyra::ContextBlob blob;
    uint64_t total = 0;
    ASSERT_EQ(nyra::calculateSectionBlobSize(blob, 1, 6, kApi, false, 1, {g.get()}, {0}, &total), 0u);
    Bytes out(blob.sectionRecordSize + 23, 0xEE);
    support::ApiLogCapture log;
    EXPECT_EQ(nyra::serializeSectionBlob(blob, out.data(), out.size(), 1, 0, 0), st::kContextGetBinaryFailed);
    EXPECT_TRUE(log.contains("Insufficient memory in buffer."));
    EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << "nothing is written";

    EXPECT_EQ(nyra::writeSectionBlobVersion(nullptr, nullptr, nullptr, nullptr), st::kSystemInvalidArgument);
    EXPECT_TRUE(log.contains("Cannot write context blob version."));
    uint8_t major, minor, patch;
    EXPECT_EQ(nyra::readSectionBlobVersion(nullptr, 16, &major, &minor, &patch), st::kSystemInvalidArgument);
    EXPECT_EQ(nyra::readSectionBlobVersion(out.data(), 11, &major, &minor, &patch), st::kSystemInvalidArgument);
    EXPECT_TRUE(log.contains("Cannot read context blob version."));
    nyra::SectionDescription d;
    nyra::parseSectionBlob(d, nullptr, 0);
    EXPECT_EQ(d.status, st::kSystemInvalidArgument);
}

TEST(SectionBlob, PlacementRefusesAnIndexWithoutASize) {
    auto g = graphNamed("net", 1, 1);
    Bytes blob = support::composeSectionBlob({.graphs = {g.get()}, .payloads = {{1, 2}}});
    uint64_t at = 0;
    EXPECT_EQ(nyra::placeSectionGraphBlob(blob.data(), &at, 1, {2}, blob.size()), st::kContextGetBinaryFailed);
    // A size word that claims more than the buffer holds places nothing.
    nyra::writeLe64(blob.data() + 16, blob.size());
    EXPECT_EQ(nyra::placeSectionGraphBlob(blob.data(), &at, 0, {2}, blob.size()), st::kContextGetBinaryFailed);
}

// Every truncation and every damaged header byte of a two-graph section is either refused or read inside the
// blob (the sanitizer build checks the latter); damage to the size words is always refused.
TEST(SectionBlob, DamagedOrTruncatedSectionsAreRefusedInsideTheirBytes) {
    auto a = graphNamed("first", 1, 1);
    auto b = graphNamed("second", 2, 2);
    const Bytes good = support::composeSectionBlob({.graphs = {a.get(), b.get()}, .payloads = {{1, 2, 3}, {4}}});
    const uint64_t r = nyra::readLe64(good.data() + 16);
    const uint64_t secondSizeWord = 24 + r + 8 + 3;
    support::ApiLogCapture log;

    auto readsWhole = [](const Bytes &blob) {
        nyra::SectionDescription d;
        nyra::parseSectionBlob(d, blob.data(), blob.size());
        if (d.status != 0 || d.graphs.size() != 2) return false;
        for (uint64_t i = 0; i < 2; ++i)
            if (nyra::locateSectionGraphBlob(blob.data(), blob.size(), i).status != 0) return false;
        return true;
    };
    ASSERT_TRUE(readsWhole(good));

    for (size_t n = 0; n < good.size(); ++n) {
        // An exact-size heap copy, so that a read past the end is caught.
        const Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(readsWhole(cut)) << "truncated to " << n;
    }
    for (size_t i = 0; i < 24 + r + 8; ++i) {
        for (uint8_t v : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
            Bytes bad = good;
            if (bad[i] == v) continue;
            bad[i] = v;
            const bool whole = readsWhole(bad);
            const bool sizeWord = (i >= 16 && i < 24) || (i >= 24 + r && i < 24 + r + 8);
            // Bytes of the version header other than major and minor are not part of the version rule.
            if (sizeWord) {
                EXPECT_FALSE(whole) << "size word byte " << i << " = " << int(v);
            }
            if (i == 3 || i == 7) {
                EXPECT_FALSE(whole) << "version byte " << i;
            }
        }
    }
    Bytes bad = good;
    nyra::writeLe64(bad.data() + secondSizeWord, 2);
    EXPECT_FALSE(readsWhole(bad)) << "a payload that runs past the end";
    nyra::writeLe64(bad.data() + secondSizeWord, UINT64_MAX - 3);
    EXPECT_FALSE(readsWhole(bad)) << "a payload size that wraps";
}

} // namespace
