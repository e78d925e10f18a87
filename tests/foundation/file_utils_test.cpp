// Paths, files, the loader wrappers and the bounded string copies.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "nyra/foundation/FileUtils.h"

namespace {

using namespace nyra;

// Checks the path, file, loader and bounded-string helpers against the real system: files in the
// test's temporary directory and the C library libc.so.6, so the loader test needs a platform that
// has it. Within the file and loader tests the order counts, since each step works on what earlier
// ones created, renamed or opened. Output arguments are often filled with junk first, to show that
// a helper overwrites them.
TEST(Paths, SplitAndJoin) {
    struct Case {
        const char *path;
        const char *base, *ext, *dir;
    };
    // The extension is what follows the last dot of the final component. So "name.tar.gz" splits
    // into "name.tar" and "gz", while the dot in "dir.d/file" belongs to the directory and gives
    // no extension.
    const Case cases[] = {
        {"dir/sub/name.tar.gz", "name.tar", "gz", "dir/sub"},
        {".profile", "", "profile", ""},
        {"plain", "plain", "", ""},
        {"/abs/x.so", "x", "so", "/abs"},
        {"dir.d/file", "file", "", "dir.d"},
    };
    for (const auto &c : cases) {
        // The stale fields show that splitPath sets all three parts, including those the path
        // lacks.
        SplitPath p{"stale", "stale", "stale"};
        EXPECT_TRUE(splitPath(c.path, &p));
        EXPECT_EQ(p.baseName, c.base) << c.path;
        EXPECT_EQ(p.extension, c.ext) << c.path;
        EXPECT_EQ(p.directory, c.dir) << c.path;
        // Joining must give back the exact path, so no slash or dot may be added for a missing
        // part.
        EXPECT_EQ(joinPath(p), c.path) << c.path;
        EXPECT_EQ(hasExtension(c.path), std::strlen(c.ext) != 0) << c.path;
    }
    EXPECT_EQ(joinPath(SplitPath{"only", "", ""}), "only");
    EXPECT_EQ(directoryOf("a/b/c"), "a/b");
    EXPECT_EQ(fileNameOf("a/b/c"), "c");
    // Without a slash both functions return the whole text.
    EXPECT_EQ(directoryOf("c"), "c");
    EXPECT_EQ(fileNameOf("c"), "c");
}

TEST(Files, CreateRenameSizeRemove) {
    const std::string dir = testing::TempDir();
    const std::string a = dir + "/fu_a.bin", b = dir + "/fu_b.bin";
    // Leftovers of an earlier run go first; the result is ignored because the files usually do not
    // exist.
    std::remove(a.c_str());
    std::remove(b.c_str());
    FILE *f = openFile(a, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    // Closing flushes the five bytes that the size check below counts.
    std::fclose(f);
    EXPECT_TRUE(fileExists(a));
    EXPECT_TRUE(isDirectory(dir));
    EXPECT_FALSE(isDirectory(a));
    int fd = openDescriptor(a, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char c = 0;
    // Reading one byte moves the position to 1. From position 0, a size function that merely
    // rewound to the start would go unnoticed.
    EXPECT_EQ(readDescriptor(fd, &c, 1), 1);
    EXPECT_EQ(descriptorFileSize(fd), 5);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1) << "the position is restored";
    ::close(fd);
    EXPECT_EQ(descriptorFileSize(-1), -1);
    EXPECT_TRUE(renameFile(a, b, true));
    EXPECT_FALSE(fileExists(a));
    EXPECT_TRUE(removeFile(b));
    EXPECT_FALSE(removeFile(b));
    EXPECT_EQ(openFile(dir + "/missing/x", "rb"), nullptr);
    EXPECT_FALSE(currentDirectory().empty());
    EXPECT_FALSE(errorText(2).empty());
}

TEST(Loader, FlagsDefaultHandleAndAddresses) {
    // kLibraryNoOpen makes the call answer null even for a library that the next line opens.
    EXPECT_EQ(openLibrary("libc.so.6", kLibraryNoOpen | kLibraryNow), nullptr);
    void *libc = openLibrary("libc.so.6", kLibraryNow | kLibraryLocal);
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(dynamicSymbol(libc, "strlen"), nullptr);
    EXPECT_NE(dynamicSymbol(kDefaultLibraryHandle, "strlen"), nullptr);
    // libc's own fopen, not a sanitizer's interceptor of the same name.
    const void *fn = dynamicSymbol(libc, "fopen");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(closeLibrary(nullptr), 0);
    EXPECT_EQ(openLibrary("/no/such/lib.so", kLibraryNow), nullptr);
    // Asked straight after a failed open, so that there is an error to describe.
    EXPECT_NE(loaderErrorText(), nullptr);
    EXPECT_EQ(symbolAddressOf(nullptr), 0u);
    EXPECT_NE(symbolAddressOf(fn), 0u);
    std::string path = "stale";
    // 0 means failure here, and the output is cleared rather than left stale.
    EXPECT_EQ(libraryPathOf(nullptr, &path), 0);
    EXPECT_TRUE(path.empty());
    EXPECT_NE(libraryPathOf(fn, &path), 0);
    EXPECT_NE(path.find("libc"), std::string::npos);
    // Closed last, because the lookups above use fn, an address inside this library.
    EXPECT_EQ(closeLibrary(libc), 0);
}

TEST(BoundedStrings, CopyAndAppend) {
    char buf[8];
    // The result is the full source length, not what was stored: 6 for a capacity of 4, which
    // holds "abc" and the terminator. A result at or above the capacity therefore means the text
    // was cut.
    EXPECT_EQ(boundedStrcpy(buf, "abcdef", 4), 6u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(boundedStrcpy(buf, "ab", 8), 2u);
    EXPECT_STREQ(buf, "ab");
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(boundedStrcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'z') << "capacity 0 writes nothing";

    char cat[8] = "ab";
    // Capacity counts the whole buffer, including the text already there. The result is the length
    // wanted, 2 + 6 = 8, while 5 bytes hold "abcd" and its terminator.
    EXPECT_EQ(boundedStrcat(cat, "cdefgh", 5), 8u);
    EXPECT_STREQ(cat, "abcd");
    char full[4] = {'x', 'y', 'z', 'w'};
    // The existing length counts as the capacity when no terminator is found, so the result is 4 +
    // 2 = 6 and nothing is written.
    EXPECT_EQ(boundedStrcat(full, "ab", 4), 6u) << "no terminator within capacity";
    EXPECT_EQ(std::memcmp(full, "xyzw", 4), 0);
    char empty[4] = "";
    EXPECT_EQ(boundedStrcat(empty, "ab", 4), 2u);
    EXPECT_STREQ(empty, "ab");
}

} // namespace
