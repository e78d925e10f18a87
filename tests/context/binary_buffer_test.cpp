// The 8-byte item buffer and the tag table of the tagged context blob.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nyra/context/NyraLumoBinaryBuffer.h"
#include "nyra/foundation/BinaryBuffer.h"
#include "support/api_log_capture.h"

namespace {

using nyra::BinaryBuffer;

// The three items take 8, 8 and 24 bytes. The string is a length word of 8 followed by 9
// characters padded to 16, so the total is exactly the 40 bytes of mem. The reader must ask for
// the items in the same order and with the same lengths, since it finds each one by the rounded
// size of those before it.
TEST(BinaryBuffer, ItemsArePaddedToEightAndPaddingIsLeftAlone) {
    std::vector<uint8_t> mem(40, 0xAA);
    BinaryBuffer b(mem.data(), mem.size());
    const uint8_t three[3] = {1, 2, 3};
    ASSERT_TRUE(b.writeBytes(3, three));
    ASSERT_TRUE(b.writeU32AsU64(0x11223344));
    ASSERT_TRUE(b.writeString("abcdefghi"));
    EXPECT_EQ(b.offset(), 40u);
    EXPECT_EQ(mem[3], 0xAA) << "padding is not written";
    EXPECT_EQ(mem[8], 0x44);
    EXPECT_EQ(mem[12], 0x00) << "upper word of a widened value";
    EXPECT_EQ(mem[16], 9);

    BinaryBuffer r(mem.data(), mem.size());
    uint8_t got[3] = {};
    uint64_t wide = 0;
    std::string s;
    ASSERT_TRUE(r.readBytes(3, got));
    ASSERT_TRUE(r.readU64(&wide));
    ASSERT_TRUE(r.readString(&s));
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(wide, 0x11223344u);
    EXPECT_EQ(s, "abcdefghi");
}

TEST(BinaryBuffer, StartOffsetIsRoundedUp) {
    std::vector<uint8_t> mem(32, 0);
    BinaryBuffer b(mem.data(), mem.size(), 9);
    EXPECT_EQ(b.offset(), 16u);
}

// A buffer without memory adds up what a write would need: 5 rounds to 8, the word adds 8, and
// skip adds its 3 unrounded, giving 19. Reads fail because there is nothing to read from.
TEST(BinaryBuffer, CountingBufferSumsRoundedLengthsAndRefusesReads) {
    BinaryBuffer c(nullptr, 0);
    EXPECT_TRUE(c.writeBytes(5, nullptr));
    EXPECT_TRUE(c.writeU64(1));
    c.skip(3);
    EXPECT_EQ(c.size(), 19u);
    uint8_t x;
    EXPECT_FALSE(c.readBytes(1, &x));
    const uint8_t *p = nullptr;
    EXPECT_FALSE(c.takeBytes(1, &p));
    uint64_t size = 20;
    // Null is the normal result while counting, not a sign of failure. The size still grows by 16
    // for the magic and size words and by 24 for the 20-byte block.
    EXPECT_EQ(c.accessMagicBlock(&size, BinaryBuffer::kMagicBlockWrite, 7), nullptr);
    EXPECT_EQ(c.size(), 19u + 16 + 24);
}

TEST(BinaryBuffer, OverflowIsRefusedWithItsMessage) {
    support::ApiLogCapture log;
    std::vector<uint8_t> mem(16, 0);
    BinaryBuffer b(mem.data(), mem.size());
    uint8_t out[16];
    // 17 bytes round to 24, more than the 16 there are. The refused read leaves the cursor at 0,
    // otherwise the 9-byte read below could not succeed.
    EXPECT_FALSE(b.readBytes(17, out));
    EXPECT_TRUE(log.contains("BinaryBuffer Overflow occurred!"));
    EXPECT_TRUE(b.readBytes(9, out)) << "9 bytes occupy the whole 16";
    EXPECT_FALSE(b.readBytes(1, out));
    BinaryBuffer huge(mem.data(), mem.size());
    // Rounding this length up to a multiple of 8 would wrap to 0 and look as if it fitted.
    EXPECT_FALSE(huge.readBytes(UINT64_MAX - 3, nullptr)) << "rounding must not wrap";
    EXPECT_FALSE(huge.writeBytes(8, nullptr)) << "null source";
    // skip reports nothing itself. The failure shows at the next item, even one of zero length.
    huge.skip(UINT64_MAX);
    EXPECT_FALSE(huge.readBytes(0, nullptr)) << "a cursor skipped past the end fails the next item";
}

TEST(BinaryBuffer, ReadSizeKeepsTheLowerWordAndWarns) {
    support::ApiLogCapture log;
    // The upper word is 1 and the lower 5. The read succeeds with 5 and logs the full value in
    // hexadecimal, so a caller learns of the cut from the log and not from the result.
    uint64_t v = 0x100000005ull;
    BinaryBuffer b(&v, 8);
    uint32_t size = 0;
    EXPECT_TRUE(b.readSize(&size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(log.contains(" <W> size_t being trucated, value is probably INVALID. d=100000005"));
}

TEST(BinaryBuffer, StringLongerThanTheBufferFailsBeforeAllocating) {
    support::ApiLogCapture quiet;
    std::vector<uint8_t> mem(16, 0);
    // The length word claims almost 4 GB where 8 bytes remain. The length has to be checked before
    // the string is resized, and the caller's string keeps its old value.
    const uint64_t len = 0xFFFFFF00u;
    std::memcpy(mem.data(), &len, 8);
    BinaryBuffer b(mem.data(), mem.size());
    std::string s = "kept";
    EXPECT_FALSE(b.readString(&s));
    EXPECT_EQ(s, "kept");
}

TEST(BinaryBuffer, MagicBlockChecksMagicAndBounds) {
    support::ApiLogCapture log;
    std::vector<uint8_t> mem(48, 0);
    BinaryBuffer w(mem.data(), mem.size());
    uint64_t size = 12;
    // The block follows two 8-byte words, magic and size, so it starts at 16. Its 12 bytes take up
    // 16, which puts the cursor at 32. The size word keeps the unrounded 12, as the reader below
    // gets back.
    uint8_t *block = w.accessMagicBlock(&size, BinaryBuffer::kMagicBlockWrite, 0xBD000E01);
    ASSERT_EQ(block, mem.data() + 16);
    EXPECT_EQ(w.offset(), 32u);

    BinaryBuffer r(mem.data(), mem.size());
    uint64_t got = 0;
    EXPECT_EQ(r.accessMagicBlock(&got, 0, 0xBD000E01), mem.data() + 16);
    EXPECT_EQ(got, 12u);

    BinaryBuffer bad(mem.data(), mem.size());
    EXPECT_EQ(bad.accessMagicBlock(&got, 0, 0xBD000E02), nullptr);
    EXPECT_TRUE(log.contains(" <E> Magic check failed. Expecting bd000e02 got bd000e01"));

    // The size word lies at byte 8. A size of 40 does not fit in the 32 bytes left after the two
    // words, even though the magic matches.
    const uint64_t tooBig = 40;
    std::memcpy(mem.data() + 8, &tooBig, 8);
    BinaryBuffer past(mem.data(), mem.size());
    EXPECT_EQ(past.accessMagicBlock(&got, 0, 0xBD000E01), nullptr) << "a block past the end is never handed out";
}

TEST(NyraLumoBinaryBuffer, TagTableHoldsTheTwentyTwoTags) {
    nyra::NyraLumoBinaryBuffer b(nullptr, 0);
    const auto &t = b.tags();
    ASSERT_EQ(t.size(), 22u);
    EXPECT_LE(t.load_factor(), 1.0f);
    // In each row the header is 0xBD000000 with the tag shifted left by 8 and the version in the
    // lowest byte: tag 9 of version 4 gives 0xBD000904, and tag 32767 of version 0 gives
    // 0xBD7FFF00.
    const struct {
        uint16_t tag;
        uint8_t version;
        uint64_t header;
    } rows[] = {{1, 1, 0xBD000101},  {2, 1, 0xBD000201},  {9, 4, 0xBD000904},
                {10, 1, 0xBD000A01}, {14, 1, 0xBD000E01}, {16, 2, 0xBD001002},
                {20, 3, 0xBD001403}, {21, 1, 0xBD001501}, {32767, 0, 0xBD7FFF00}};
    for (const auto &r : rows) {
        ASSERT_EQ(t.count(r.tag), 1u) << r.tag;
        EXPECT_EQ(t.at(r.tag).version, r.version) << r.tag;
        EXPECT_EQ(t.at(r.tag).header, r.header) << r.tag;
    }
    EXPECT_EQ(t.count(22), 0u);
    EXPECT_EQ(t.count(0), 0u);
}

} // namespace

namespace {

TEST(BinaryBufferMagic, CheckAndSizePairs) {
    std::vector<uint8_t> mem(48, 0);
    BinaryBuffer w(mem.data(), mem.size());
    ASSERT_TRUE(w.writeMagicAndSize(0x100000002ull, 0xABCD));
    ASSERT_TRUE(w.writeU64(0x1234));
    BinaryBuffer r(mem.data(), mem.size());
    uint32_t size = 0;
    support::ApiLogCapture log;
    EXPECT_TRUE(r.readMagicAndSize(&size, 0xABCD));
    EXPECT_EQ(size, 2u) << "the upper half is cut, with a warning";
    EXPECT_TRUE(log.contains(" <W> size_t being trucated"));
    // A failed check still uses up its word. 0x1234 is consumed here, so the next magic is taken
    // from offset 24, which was never written and holds 0.
    EXPECT_FALSE(r.checkMagic(0x9999));
    EXPECT_TRUE(log.contains(" <E> Magic check failed. Expecting 9999 got 1234\n"));
    log.clear();
    EXPECT_FALSE(r.readMagicAndSize(&size, 0x55)) << "a read past the end counts as 0";
    EXPECT_TRUE(log.contains("Expecting 55 got 0"));
}

TEST(BinaryBufferMagic, CountingConstructorAlignmentAndOverflowProbe) {
    BinaryBuffer c(13);
    EXPECT_TRUE(c.isCounting());
    EXPECT_EQ(c.size(), 16u);
    EXPECT_EQ(BinaryBuffer::alignUp8(5), 8u);
    EXPECT_EQ(BinaryBuffer::alignUp8(16), 16u);
    EXPECT_EQ(BinaryBuffer::alignUp128(129), 256u);
    std::vector<uint8_t> mem(16, 0);
    BinaryBuffer b(mem.data(), mem.size());
    ASSERT_TRUE(b.writeU64(1));
    support::ApiLogCapture log;
    // 8 of 16 bytes are used, so 8 more fit and 9 do not. The probe leaves the cursor alone, as
    // the view below starting at byte 8 shows, but a probe that fails does log the overflow
    // message.
    EXPECT_FALSE(b.wouldOverflow(8));
    EXPECT_TRUE(b.wouldOverflow(9));
    EXPECT_TRUE(log.contains("BinaryBuffer Overflow occurred!"));
    const uint8_t *view = nullptr;
    EXPECT_TRUE(b.viewBytes(5, &view));
    EXPECT_EQ(view, mem.data() + 8);
    char dst[3] = {};
    EXPECT_EQ(BinaryBuffer::copyOut(dst, 3, "abcdef", 6), 3u);
    EXPECT_EQ(BinaryBuffer::copyOut(dst, 0, "abcdef", 6), 0u);
}

} // namespace
