// The context blob inside a caller's context binary: the recording backend API's version, and the refusal of
// binaries from a newer build and of empty blobs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nyra/context/ContextBinaryBlob.h"
#include "support/api_log_capture.h"
#include "support/context_writer.h"

namespace {

using nyra::Status;

// A version-3 binary recorded by backend API major.minor, around the blob.
support::Bytes binaryOf(uint32_t major, uint32_t minor, const support::Bytes &blob) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 3);
    // The major.minor under test goes into the version-3 member of the information, matching the 3
    // passed to fillSampleBinaryInfo; the blob bytes themselves do not depend on it.
    info->contextBinaryInfoV3.backendApiVersion = {major, minor, 0};
    return support::composeContainer(support::ContainerLayout{}, *info, blob);
}

TEST(ContextBinaryBlob, NewerBinariesAndEmptyBlobsAreRefused) {
    const support::Bytes blob = support::sampleBlob(64);
    struct Case {
        uint32_t major, minor;
        Status expected;
    };
    // The highest accepted version is 5.36. The major number decides first, so 2.99 passes
    // although 99 is above 36, while 5.37 and 6.0 get status 5000.
    const Case cases[] = {{5, 36, 0}, {5, 0, 0}, {2, 99, 0}, {5, 37, 5000}, {6, 0, 5000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const support::Bytes binary = binaryOf(c.major, c.minor, blob);
        // One capture per case, so a message logged for an earlier version cannot satisfy this
        // one.
        support::ApiLogCapture log;
        const nyra::ContextBlobResult r = nyra::getContextBlob(binary.data(), binary.size());
        EXPECT_EQ(r.status, c.expected);
        // The recorded version comes back with a refusal as well, not just with a blob.
        EXPECT_EQ(r.version.major, c.major);
        EXPECT_EQ(r.version.minor, c.minor);
        if (c.expected == 0) {
            ASSERT_EQ(r.size, blob.size());
            EXPECT_EQ(
                support::Bytes(static_cast<const uint8_t *>(r.blob), static_cast<const uint8_t *>(r.blob) + r.size),
                blob);
        } else {
            EXPECT_EQ(r.blob, nullptr);
            EXPECT_TRUE(log.contains(" <E> Using newer context binary on old SDK\n"));
        }
    }

    support::ApiLogCapture log;
    // Recorded by an accepted version, so the refusal with 5005 comes from the empty blob and not
    // from the version rule.
    const support::Bytes empty = binaryOf(5, 36, {});
    EXPECT_EQ(nyra::getContextBlob(empty.data(), empty.size()).status, 5005u);
    EXPECT_TRUE(log.contains(" <E> Serializer getContextBlob gets context blob size is 0.\n"));
    const support::Bytes garbage(64, 0x11);
    EXPECT_NE(nyra::getContextBlob(garbage.data(), garbage.size()).status, 0u);
    EXPECT_TRUE(log.contains(" <E> Serializer failed to get context blob.\n"));

    EXPECT_TRUE(nyra::isNewerContextBinary({5, 37, 0}));
    EXPECT_TRUE(nyra::isNewerContextBinary({6, 0, 0}));
    // The patch number does not count: 5.36.99 is not newer than 5.36.
    EXPECT_FALSE(nyra::isNewerContextBinary({5, 36, 99}));
}

} // namespace
