// Header walks over pickles and barrels: the weight section, per-core pickles, spill-fill sizes and the
// multi-core metadata blob, on composed engine blobs and on damaged ones.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "nyra/context/EngineBlob.h"
#include "support/api_log_capture.h"
#include "support/context_blob_writer.h"

namespace {

using support::Bytes;
using support::composeBarrel;
using support::composePickle;
using support::PickleStub;

// The 'B' entry is dumped as the shared buffer entry with rqxId 0 and memSize 3. The 'S' entry is
// the slave entry, whose three extra values 5, 6 and 7 come out as addrSpace, size and offset.
Bytes metadataBlob() {
    return support::composeMcMetadataBlob({{'B', 0, 3, {}}, {'S', 1, 2, {5, 6, 7}}});
}

// Two pickles of cores 0 and 1, then the metadata blob.
Bytes twoCoreBarrel(uint32_t shared = 2) {
    // Spill-fill sizes are in units of 256 bytes and weights in units of 64. The first pickle asks
    // for 256 bytes and has 128 bytes of weights, the second asks for 768 and has no weights. The
    // default of 2 shared units gives 512 bytes.
    return composeBarrel({{1, composePickle({.spillFillUnits = 1, .weightUnits = 2})},
                          {2, composePickle({.spillFillUnits = 3})},
                          {nyra::kMcMetadataBlobId, metadataBlob()}},
                         shared);
}

TEST(BarrelContentRecord, PickleWeightsEndThePickle) {
    // 32 stream words take 128 bytes, which is where the weights start, and 3 units of 64 bytes
    // make 192, so the pickle is 320 bytes long.
    const Bytes p = composePickle({.streamWords = 32, .weightUnits = 3});
    uint64_t offset = 0, size = 0;
    ASSERT_EQ(nyra::getBarrelContentRecord(&offset, &size, p.data(), p.size(), nullptr), 0);
    EXPECT_EQ(offset, 128u);
    EXPECT_EQ(size, 192u);
    EXPECT_EQ(offset + size, p.size());

    // The extra identity record must not disturb the search: the weights still run to the pickle's
    // last byte.
    const Bytes id = composePickle({.weightUnits = 1, .identityRecord = true});
    ASSERT_EQ(nyra::getBarrelContentRecord(&offset, &size, id.data(), id.size(), nullptr), 0);
    EXPECT_EQ(offset + size, id.size());
}

TEST(BarrelContentRecord, AnswersByKind) {
    uint64_t offset = 0, size = 0;
    const Bytes none = composePickle({});
    // The answer 0 means that weights were found, 1 a pickle that has none, and 2 data that gives
    // no pickle to look in, such as an unknown first word or a null pointer. Offset and size carry
    // a result only with 0.
    EXPECT_EQ(nyra::getBarrelContentRecord(&offset, &size, none.data(), none.size(), nullptr), 1);
    Bytes other = composePickle({.weightUnits = 1});
    support::putWord(other, 0, 0x12345678);
    EXPECT_EQ(nyra::getBarrelContentRecord(&offset, &size, other.data(), other.size(), nullptr), 2);
    EXPECT_EQ(nyra::getBarrelContentRecord(&offset, &size, nullptr, 64, nullptr), 2);

    // The barrel's weights are those of the blob its content record places first, here a pickle, from the
    // barrel's start.
    const Bytes barrel = twoCoreBarrel();
    ASSERT_EQ(nyra::getBarrelContentRecord(&offset, &size, barrel.data(), barrel.size(), nullptr), 0);
    // Word 4 of the barrel counts in units of 16 bytes, so a value of 3 would mean byte 48. The
    // weights are the last 2 * 64 = 128 bytes of that pickle, and their offset counts from the
    // barrel's start, not the pickle's.
    const uint64_t firstPickle = 16 * support::getWord(barrel, 4);
    const uint64_t firstSize = composePickle({.spillFillUnits = 1, .weightUnits = 2}).size();
    EXPECT_EQ(offset, firstPickle + firstSize - 128);
    EXPECT_EQ(size, 128u);
}

// A barrel's content is the blob at the position its content record's word 2 gives, whatever comes first.
TEST(BarrelContentRecord, ContentIsWhereTheContentRecordPoints) {
    const Bytes first = composePickle({.weightUnits = 2});
    const Bytes second = composePickle({.streamWords = 32, .weightUnits = 5});
    const Bytes pickles = composeBarrel({{1, first}, {2, second}});
    const uint32_t firstUnit = support::getWord(pickles, 4);
    // Contained blobs start on 16-byte boundaries, so the first size is rounded up to whole units:
    // 130 bytes would take (130 + 15) / 16 = 9 units, or 144 bytes.
    const uint32_t secondUnit = firstUnit + static_cast<uint32_t>((first.size() + 15) / 16);
    // The two pickle rows share one barrel and differ only in contentUnit. The metadata row
    // borrows firstUnit from that barrel, which works because both barrels hold two blobs and so
    // place the first one alike.
    struct Case {
        const char *what;
        Bytes barrel;
        uint32_t contentUnit;
        int answer;
        uint64_t offset, size; // expected when found
    } cases[] = {
        {"first pickle", pickles, firstUnit, 0, 16u * firstUnit + first.size() - 128, 128},
        {"second pickle", pickles, secondUnit, 0, 16u * secondUnit + second.size() - 320, 320},
        {"metadata blob first", composeBarrel({{nyra::kMcMetadataBlobId, metadataBlob()}, {1, first}}), firstUnit, 2, 0,
         0},
        {"past the end", pickles, static_cast<uint32_t>(pickles.size() / 16), 2, 0, 0},
        {"far past the end", pickles, 0xFFFFFFFFu, 2, 0, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Overwriting word 4 redirects the content record without moving any blob. In the last row
        // 0xFFFFFFFF units are 68719476720 bytes, which does not fit into 32 bits, so the position
        // has to be computed in 64.
        support::putWord(c.barrel, 4, c.contentUnit);
        uint64_t offset = 0, size = 0;
        ASSERT_EQ(nyra::getBarrelContentRecord(&offset, &size, c.barrel.data(), c.barrel.size(), nullptr), c.answer);
        if (c.answer != 0) continue;
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(size, c.size);
    }
}

TEST(BarrelContentRecord, BarrelWithoutContentRecordThrows) {
    Bytes barrel = twoCoreBarrel();
    // Word 2 is the content record's header. Once it no longer matches, the walk ends in an
    // exception and not in one of the answers 0 to 2, so a caller has to be ready for both.
    support::putWord(barrel, 2, 0x1111u << 16 | 9); // the content record becomes some other record
    uint64_t offset = 0, size = 0;
    EXPECT_THROW(nyra::getBarrelContentRecord(&offset, &size, barrel.data(), barrel.size(), nullptr),
                 std::runtime_error);
}

TEST(BarrelContentRecord, SharedWeightRecordsOfTheWeightSection) {
    // One section (B = 1), record table at 16-byte unit A + B = 1: id 1 in section 1, offset 2 and size 3 units.
    Bytes w(32, 0);
    support::putWord(w, 0, nyra::kConstExtentMagic);
    support::putWord(w, 1, 5); // A = 0 in the high byte; the section's base in 64-byte units
    w[8] = 1;
    support::putWord(w, 3, 1);
    // The record fills bytes 16 to 31 with four words: id, section, offset and size. Base 5 and
    // offset 2 are added before scaling, which gives byte 448, and size 3 gives 192 bytes.
    support::putWord(w, 4, 1);
    support::putWord(w, 5, 1);
    support::putWord(w, 6, 2);
    support::putWord(w, 7, 3);
    std::vector<uint64_t> offsets, sizes;
    // Id 2 has no record. It adds nothing to the results and does not make the call fail.
    ASSERT_TRUE(nyra::collectSharedWeightRecords(w.data(), w.size(), {2, 1}, &offsets, &sizes));
    EXPECT_EQ(offsets, std::vector<uint64_t>{(5 + 2) * 64});
    EXPECT_EQ(sizes, std::vector<uint64_t>{3 * 64});
    offsets.clear();
    // At 28 bytes the record's last word, its size, is missing. The call still succeeds with
    // nothing collected, whereas the wrong magic tested next makes it return false.
    ASSERT_TRUE(nyra::collectSharedWeightRecords(w.data(), 28, {1}, &offsets, &sizes));
    EXPECT_TRUE(offsets.empty()) << "a record cut short by the blob is not read";
    support::putWord(w, 0, 0);
    EXPECT_FALSE(nyra::collectSharedWeightRecords(w.data(), w.size(), {1}, &offsets, &sizes));
}

TEST(SpillFill, PerCoreSizesAndTheSharedSize) {
    const Bytes barrel = twoCoreBarrel(2);
    nyra::SpillFillSizes s;
    ASSERT_EQ(nyra::getCoreSpillFillBufferSize(barrel.data(), barrel.size(), 2, &s), 0u);
    EXPECT_EQ(s.sharedSize, 512u);
    EXPECT_EQ(s.perCoreSizes, (std::vector<uint64_t>{256, 768}));
    // The shared size counts once and not per core, so two cores need 512 + 256 + 768 = 1536
    // bytes.
    EXPECT_EQ(s.total, 512u + 256 + 768);

    nyra::SpillFillSizes zero;
    // For zero cores the list is not touched: the 9 stays in it and is left out of the total. A
    // caller that reuses the object cannot rely on the list being cleared.
    zero.perCoreSizes = {9};
    ASSERT_EQ(nyra::getCoreSpillFillBufferSize(barrel.data(), barrel.size(), 0, &zero), 0u);
    EXPECT_EQ(zero.total, 512u);
    EXPECT_EQ(zero.perCoreSizes, std::vector<uint64_t>{9});
}

TEST(SpillFill, ContainedBlobThatIsNoPickleFails) {
    support::ApiLogCapture log;
    // Cores are matched to the contained blobs by position. The second blob is the metadata blob,
    // so one core succeeds and two fail with 5007; it is not skipped, unlike a leading metadata
    // blob in findCorePickle.
    const Bytes barrel = composeBarrel({{1, composePickle({})}, {nyra::kMcMetadataBlobId, metadataBlob()}}, 1);
    nyra::SpillFillSizes one, two;
    EXPECT_EQ(nyra::getCoreSpillFillBufferSize(barrel.data(), barrel.size(), 1, &one), 0u);
    EXPECT_EQ(nyra::getCoreSpillFillBufferSize(barrel.data(), barrel.size(), 2, &two), 5007u);
    EXPECT_TRUE(log.contains(" <E> Error in reading core spill-fill buffer size\n\n"));
    nyra::SpillFillSizes three;
    EXPECT_EQ(nyra::getCoreSpillFillBufferSize(barrel.data(), barrel.size(), 3, &three), 5007u)
        << "a core beyond the contained blobs";
}

TEST(SpillFill, MissingMultiRecordThrows) {
    // nullopt leaves the record out altogether, which is not the same as a shared size of 0. The
    // barrel is also cut to 32 and then to 31 bytes, and both lengths must throw and not return
    // 5007.
    const Bytes noMulti = composeBarrel({{1, composePickle({})}}, std::nullopt);
    nyra::SpillFillSizes s;
    EXPECT_THROW(nyra::getCoreSpillFillBufferSize(noMulti.data(), 32, 1, &s), std::runtime_error);
    EXPECT_THROW(nyra::getCoreSpillFillBufferSize(noMulti.data(), 31, 1, &s), std::runtime_error);
}

TEST(SpillFill, PickleRecordLengthDecides) {
    // The units count only if the record's length is at least 12: with 11 the 3 units are ignored
    // and the size is 0, with 12 they give 3 * 256 = 768. A longer record, such as 20, is accepted
    // too.
    const struct {
        uint32_t length;
        uint32_t units;
        uint64_t expected;
    } rows[] = {{11, 3, 0}, {12, 3, 768}, {0, 3, 0}, {20, 1, 256}};
    for (const auto &r : rows) {
        const Bytes p = composePickle({.spillFillUnits = r.units, .spillFillLength = r.length, .streamWords = 40});
        nyra::SpillFillSizes s;
        // A plain pickle gives one size even though four cores are asked for, and it has no shared
        // part, so the total equals that one size.
        ASSERT_EQ(nyra::getCoreSpillFillBufferSize(p.data(), p.size(), 4, &s), 0u);
        EXPECT_EQ(s.perCoreSizes, std::vector<uint64_t>{r.expected}) << "length " << r.length;
        EXPECT_EQ(s.total, r.expected);
    }
    nyra::SpillFillSizes tiny;
    const Bytes p = composePickle({});
    ASSERT_EQ(nyra::getCoreSpillFillBufferSize(p.data(), 12, 1, &tiny), 0u);
    EXPECT_EQ(tiny.perCoreSizes, std::vector<uint64_t>{0}) << "the record lies beyond 12 bytes";
}

TEST(CorePickle, CountsFromTheFirstContainedPickle) {
    const Bytes second = composePickle({.spillFillUnits = 9});
    const Bytes barrel =
        composeBarrel({{nyra::kMcMetadataBlobId, metadataBlob()}, {1, composePickle({})}, {2, second}}, 0);
    const uint8_t *p = nullptr;
    uint64_t size = 0;
    // The index starts at 0 with the first pickle and the metadata blob in front is not counted,
    // so index 1 is the second pickle and index 2 already throws.
    nyra::findCorePickle(barrel.data(), barrel.size(), 1, &p, &size);
    ASSERT_EQ(size, second.size());
    EXPECT_EQ(std::memcmp(p, second.data(), size), 0);
    EXPECT_THROW(nyra::findCorePickle(barrel.data(), barrel.size(), 2, &p, &size), std::runtime_error);
    EXPECT_THROW(nyra::findCorePickle(barrel.data(), 31, 0, &p, &size), std::runtime_error);
}

TEST(CorePickle, ContainedBlobLeavingTheBarrelIsNeverHandedOut) {
    Bytes barrel = twoCoreBarrel();
    support::putWord(barrel, 8, 0x10000); // pair 2's size: far beyond the barrel
    const uint8_t *p = nullptr;
    uint64_t size = 0;
    EXPECT_THROW(nyra::findCorePickle(barrel.data(), barrel.size(), 1, &p, &size), std::runtime_error);
    // The damaged pair affects only its own core: core 0 is still found at the position word 4
    // gives.
    nyra::findCorePickle(barrel.data(), barrel.size(), 0, &p, &size);
    EXPECT_EQ(p, barrel.data() + 16 * support::getWord(barrel, 4));
}

TEST(McMetadata, LocateAndDump) {
    support::ApiLogCapture log;
    const Bytes barrel = twoCoreBarrel();
    uint64_t offset = 0, size = 0;
    nyra::locateMcMetadataBlob(barrel.data(), barrel.size(), &offset, &size);
    const Bytes md = metadataBlob();
    ASSERT_EQ(size, md.size());
    EXPECT_EQ(std::memcmp(barrel.data() + offset, md.data(), size), 0);
    nyra::dumpMcMetadataBlob(barrel.data() + offset, size);
    EXPECT_TRUE(log.contains(" <V> Num entries:2\n"));
    EXPECT_TRUE(log.contains(" <V> Magic start:0x4d430000\n"));
    EXPECT_TRUE(log.contains(" <V> Shared buffer entry, rqxId:0, memSize:3\n\n"));
    EXPECT_TRUE(log.contains(" <V> Slave entry, rqxId:1, mcId:2, addrSpace:5, size:6, offset:7\n"));

    log.clear();
    const Bytes p = composePickle({});
    // The function returns nothing, so a miss shows only in its outputs and the log. offset still
    // holds the position found in the barrel, so the 0 checked below proves that it was reset.
    nyra::locateMcMetadataBlob(p.data(), p.size(), &offset, &size);
    EXPECT_EQ(offset, 0u);
    EXPECT_TRUE(log.contains(" <E> Failed to locate MC metadata blob.\n"));
}

TEST(McMetadata, EntrySizesFollowTheKind) {
    support::ApiLogCapture log;
    // Entries differ in length: S carries three extra values, D and M one, Q and O none. The dump
    // must step over each kind by its own length, the unknown Q included, or the D, M and O
    // entries behind it would be misread.
    const Bytes md = support::composeMcMetadataBlob(
        {{'S', 1, 1, {1, 2, 3}}, {'Q', 2, 0, {}}, {'D', 3, 4, {9}}, {'M', 4, 5, {6}}, {'O', 5, 8, {}}});
    nyra::dumpMcMetadataBlob(md.data(), md.size());
    EXPECT_TRUE(log.contains(" <V> Unknown tag:0x51\n"));
    EXPECT_TRUE(log.contains(" <V> Doorbell entry, rqxId:3, startIdx:4, stopIdx:9\n"));
    EXPECT_TRUE(log.contains(" <V> Master entry, rqxId:4, mcId:5, portMask:6\n"));
    EXPECT_TRUE(log.contains(" <V> Op trace entry, rqxId:5, numEntries:8\n"));
    // An entry count beyond the bytes ends the dump at the last whole entry.
    Bytes cut(md.begin(), md.begin() + 30);
    cut[0] = 200;
    log.clear();
    nyra::dumpMcMetadataBlob(cut.data(), cut.size());
    EXPECT_FALSE(log.contains("Unknown tag"));
}

// Every truncation of the blobs' header region ends in an answer, never a read past the bytes given.
TEST(EngineBlobDamage, TruncatedAndCorruptedHeaders) {
    support::ApiLogCapture log;
    const Bytes blobs[] = {twoCoreBarrel(), composePickle({.spillFillUnits = 2, .weightUnits = 1})};
    for (const Bytes &full : blobs) {
        // Each position from 0 to region is used twice: the first pass cuts the blob to that many
        // bytes, the second keeps the length and inverts the byte there. At cut == region the
        // second pass changes nothing and runs the whole blob.
        const uint64_t region = std::min<uint64_t>(full.size(), 256);
        for (uint64_t cut = 0; cut <= region; ++cut) {
            for (int corrupt = 0; corrupt < 2; ++corrupt) {
                std::unique_ptr<uint8_t[]> exact(new uint8_t[full.size()]);
                std::memcpy(exact.get(), full.data(), full.size());
                uint64_t size = full.size();
                if (corrupt == 0)
                    size = cut;
                else if (cut < region)
                    exact[cut] ^= 0xFF;
                // The copy has exactly size bytes on the heap, so a read past the end leaves the
                // allocation and a memory checker can catch it. An empty blob still gets one byte.
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
                std::memcpy(bytes.get(), exact.get(), size);
                const uint8_t *b = bytes.get();
                uint64_t o = 0, s = 0;
                // std::runtime_error is an accepted answer to a damaged blob. Any other exception
                // escapes and fails the test.
                try {
                    nyra::getBarrelContentRecord(&o, &s, b, size, nullptr);
                } catch (const std::runtime_error &) {
                }
                nyra::SpillFillSizes sf;
                try {
                    nyra::getCoreSpillFillBufferSize(b, size, 2, &sf);
                } catch (const std::runtime_error &) {
                }
                try {
                    const uint8_t *p = nullptr;
                    nyra::findCorePickle(b, size, 1, &p, &s);
                    // The bound is written as a subtraction because adding a huge s to the
                    // position could wrap around. The first condition keeps the difference from
                    // being negative.
                    EXPECT_TRUE(p >= b && s <= size - static_cast<uint64_t>(p - b));
                } catch (const std::runtime_error &) {
                }
                // This call stands outside a try block: the lookup has to answer through its
                // outputs even for damaged input. A size of 0 means that nothing was found, and
                // the dump is then skipped.
                nyra::locateMcMetadataBlob(b, size, &o, &s);
                EXPECT_LE(o + s, size);
                if (s != 0) nyra::dumpMcMetadataBlob(b + o, s);
            }
        }
    }
}

} // namespace
