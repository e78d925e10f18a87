// Faults the saver is built to survive: a start that fails and is retried, writes that fail part way, binary
// sizes beyond what the program can declare, and handles under churn.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <set>
#include <thread>

#include "saver_child.h"

namespace {

using savertest::Client;
using savertest::fileExists;
using savertest::freadBytes;
using savertest::freshDirectory;
using savertest::handle;
using savertest::readFile;
using savertest::runSaverChild;

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A start whose data file cannot be opened closes the program file again, so the next call starts afresh.
TEST(SaverFaults, FailedStartIsRetried) {
    const std::string dir = freshDirectory("retry");
    ASSERT_EQ(mkdir((dir + "/params.bin").c_str(), 0700), 0); // a directory where the data file goes
    const auto run = runSaverChild(dir, [&](Client &c) {
        Nyra_DeviceHandle_t device = nullptr;
        c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 4000u, "first start");
        c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 4000u, "still blocked");
        c.expect(rmdir("params.bin") == 0, "clear the way");
        c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 0u, "start once the data file can be made");
    });
    EXPECT_EQ(run.failures, "");
    const std::string program = readFile(dir + "/saver_output.c");
    EXPECT_EQ(count(program, "#include <stdio.h>"), 1u) << program;
    EXPECT_EQ(count(program, "deviceCreate"), 1u) << program;
    EXPECT_NE(program.find("device_0"), std::string::npos) << program;
}

// An output directory that does not exist yet fails the start; once it is made, the next call starts there.
TEST(SaverFaults, MissingDirectoryStartsOnceMade) {
    const std::string dir = freshDirectory("outdir");
    const auto run = runSaverChild(dir, [&](Client &c) {
        NyraSaver_Config_t where{};
        where.option = NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
        where.outputDirectory = "out";
        c.expectEq(c.initialize({where}), 0u, "directory");
        Nyra_DeviceHandle_t device = nullptr;
        c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 4000u, "no directory");
        c.expect(mkdir("out", 0700) == 0, "make it");
        c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 0u, "started");
    });
    EXPECT_EQ(run.failures, "");
    EXPECT_TRUE(fileExists(dir + "/out/saver_output.c"));
    EXPECT_TRUE(fileExists(dir + "/out/params.bin"));
    EXPECT_FALSE(fileExists(dir + "/saver_output.c"));
}

// After calls refused once their binary was taken, and after a block that could not be written, the data
// file holds exactly what the program's freads read.
TEST(SaverFaults, DataFileStaysInStepWithTheProgram) {
    const std::string dir = freshDirectory("instep");
    std::vector<uint8_t> binary(1024);
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<uint8_t>(i);
    const auto run = runSaverChild(dir, [&](Client &c) {
        Nyra_ContextHandle_t context = nullptr;
        NyraContext_Config_t bad{};
        bad.option = static_cast<NyraContext_ConfigOption_t>(9);
        const NyraContext_Config_t *refused[] = {&bad, nullptr};
        c.expectEq(c.t->contextCreateFromBinary(handle(5), nullptr, nullptr, binary.data(), 64, &context, nullptr),
                   4011u, "unknown backend after the binary");
        c.expectEq(c.t->contextCreateFromBinary(nullptr, handle(5), nullptr, binary.data(), 64, &context, nullptr),
                   14000u, "unknown device");
        c.expectEq(c.t->contextCreateFromBinary(nullptr, nullptr, refused, binary.data(), 64, &context, nullptr), 5000u,
                   "refused record");
        c.expectEq(c.t->contextValidateBinary(handle(5), nullptr, nullptr, binary.data(), 64), 5002u, "validate");
        c.expectEq(c.t->contextCreateFromBinary(nullptr, nullptr, nullptr, binary.data(), 1024, &context, nullptr), 0u,
                   "recorded");
        // A file size limit a little above the program so far: the data file still takes the next binary, but
        // the program cannot take its whole block.
        std::signal(SIGXFSZ, SIG_IGN);
        struct stat st;
        c.expect(stat("saver_output.c", &st) == 0 && st.st_size > 2048 + 100, "program exists");
        const rlimit tight = {static_cast<rlim_t>(st.st_size) + 100, RLIM_INFINITY};
        c.expect(setrlimit(RLIMIT_FSIZE, &tight) == 0, "limit");
        c.expectEq(c.t->contextCreateFromBinary(nullptr, nullptr, nullptr, binary.data(), 1024, &context, nullptr),
                   5999u, "block not written");
        const rlimit open = {RLIM_INFINITY, RLIM_INFINITY};
        c.expect(setrlimit(RLIMIT_FSIZE, &open) == 0, "lift the limit");
        c.expectEq(c.t->contextCreateFromBinary(nullptr, nullptr, nullptr, binary.data() + 10, 16, &context, nullptr),
                   0u, "recorded again");
    });
    EXPECT_EQ(run.failures, "");
    const std::string program = readFile(dir + "/saver_output.c");
    const std::string data = readFile(dir + "/params.bin");
    EXPECT_EQ(data.size(), 1024u + 16u);
    EXPECT_EQ(freadBytes(program), data.size()) << program;
    EXPECT_EQ(data.substr(0, 1024), std::string(binary.begin(), binary.end()));
    EXPECT_EQ(data.substr(1024), std::string(binary.begin() + 10, binary.begin() + 26));
    // The block that failed left no part of itself behind: the program still ends with a whole footer.
    EXPECT_EQ(count(program, "contextCreateFromBinary("), 2u) << program;
    EXPECT_EQ(program.substr(program.size() - 2), "}\n");
}

// A binary longer than a static array's 32-bit length is refused before a byte of it is read.
TEST(SaverFaults, BinaryBeyondFourGiBIsRefused) {
    const std::string dir = freshDirectory("huge");
    const auto run = runSaverChild(dir, [](Client &c) {
        const uint8_t small[16] = {};
        Nyra_ContextHandle_t context = handle(3);
        c.expectEq(
            c.t->contextCreateFromBinary(nullptr, nullptr, nullptr, small, (uint64_t{1} << 32) + 16, &context, nullptr),
            5005u, "from binary");
        c.expect(context == handle(3), "no handle");
        c.expectEq(c.t->contextValidateBinary(nullptr, nullptr, nullptr, small, (uint64_t{1} << 32) + 16), 5999u,
                   "validate");
    });
    EXPECT_EQ(run.failures, "");
    EXPECT_EQ(readFile(dir + "/params.bin").size(), 0u);
    EXPECT_EQ(freadBytes(readFile(dir + "/saver_output.c")), 0u);
}

// Ten thousand contexts made and freed in turn: no new handle is ever one that a live context holds.
TEST(SaverFaults, HandleChurnNeverReusesALiveHandle) {
    const std::string dir = freshDirectory("churn");
    const auto run = runSaverChild(dir, [](Client &c) {
        std::set<void *> live;
        std::vector<void *> order;
        bool reused = false, zero = false;
        for (int i = 0; i < 10000; ++i) {
            Nyra_ContextHandle_t context = nullptr;
            if (c.t->contextCreate(nullptr, nullptr, nullptr, &context) != 0) {
                c.expect(false, "contextCreate " + std::to_string(i));
                break;
            }
            zero |= context == nullptr;
            reused |= !live.insert(context).second;
            order.push_back(context);
            // Free an older one now and then, so that freed and live handles mix.
            if (i % 3 == 2) {
                void *victim = order[static_cast<size_t>(i) / 2];
                if (live.erase(victim) == 1) c.expectEq(c.t->contextFree(victim, nullptr), 0u, "free");
            }
        }
        c.expect(!zero, "a context got handle 0");
        c.expect(!reused, "a live handle was issued again");
        // Every live context still answers as itself.
        for (void *h : live)
            if (c.t->contextSetConfig(h, nullptr) != 0) {
                c.expect(false, "a live handle no longer answers");
                break;
            }
    });
    EXPECT_EQ(run.failures, "");
}

// Two clients recording at once: each call's naming and writes are serialised, so the program still compiles
// and its data file holds what its freads read, in their order.
TEST(SaverFaults, ConcurrentClientsGetAWellFormedProgram) {
    const std::string dir = freshDirectory("threads");
    const auto run = runSaverChild(dir, [](Client &c) {
        const auto client = [&c](uint8_t mark, bool *ok) {
            std::vector<uint8_t> binary(16u + mark, mark);
            for (int i = 0; i < 200 && *ok; ++i) {
                Nyra_ContextHandle_t context = nullptr;
                Nyra_DeviceHandle_t device = nullptr;
                *ok = c.t->deviceCreate(nullptr, nullptr, &device) == 0 &&
                      c.t->contextCreateFromBinary(nullptr, device, nullptr, binary.data(), binary.size(), &context,
                                                   nullptr) == 0 &&
                      c.t->contextFree(context, nullptr) == 0;
            }
        };
        bool first = true, second = true;
        std::thread a(client, 1, &first), b(client, 2, &second);
        a.join();
        b.join();
        c.expect(first && second, "every call recorded");
    });
    EXPECT_EQ(run.failures, "");
    const std::string program = readFile(dir + "/saver_output.c");
    EXPECT_EQ(readFile(dir + "/params.bin").size(), freadBytes(program));
    EXPECT_EQ(count(program, "interface.contextCreateFromBinary("), 400u);
    std::string messages;
    EXPECT_EQ(saver_test::compileProgram(dir + "/saver_output.c", "", messages), 0) << messages;
}

} // namespace
