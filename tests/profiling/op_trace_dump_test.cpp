// The op-trace switch, the op-trace section of the execute profiling buffer, the op-trace and run-trace
// JSON files (exact text, and valid JSON when parsed back), and the flat execute record's events.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "nyra/profiling/OpTraceDump.h"
#include "nyra/profiling/ProfileFlatData.h"
#include "profile_tree.h"
#include "support/api_log_capture.h"

namespace {

using namespace proftest;

// Binary mode keeps the bytes as written, which the exact text comparisons need. A file that
// cannot be opened reads as an empty string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns a fresh directory for the length of a test. Declare it before anything that uses its files,
// since the directory and its contents go when it leaves scope.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
        std::string t = ::testing::TempDir() + "nyra_prof_XXXXXX";
        path = ::mkdtemp(t.data()) != nullptr ? t : "";
        // ASSERT macros return from the function and cannot be used in a constructor, so a failure
        // here is recorded and the test runs on.
        EXPECT_FALSE(path.empty());
    }
    ~TempDir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// The arguments follow the values that the JSON shows as id, cb, ce, tid, fa and ta. The two
// packet words are fixed at 0x11 and 0x22; they show up in the flat op record, not in the JSON
// text.
OpExecRecord op(uint64_t id, uint32_t start, uint32_t end, uint32_t tid, uintptr_t fa, uint32_t ta) {
    OpExecRecord r{};
    r.start_cycles = start;
    r.end_cycles = end;
    r.thread_tag = tid;
    r.exec_addr = fa;
    r.attr_word = ta;
    r.op_id = id;
    r.start_pkts = 0x11;
    r.end_pkts = 0x22;
    return r;
}

TEST(OptraceConfiguration, OnlyDetailedProfilesTakeIt) {
    ScopedProfile detailed(kLevelDetailed), linting(kLevelLinting);
    support::ApiLogCapture log;
    EXPECT_EQ(configureOptraceProfiling(detailed.handle, true), 0u);
    bool flag = false;
    ASSERT_TRUE(profileOpTraceOf(detailed.handle, &flag));
    EXPECT_TRUE(flag);
    // A refused level leaves the profile's switch untouched. The flag variable still holds true
    // from the detailed profile, so reading false below shows that it was really fetched.
    EXPECT_EQ(configureOptraceProfiling(linting.handle, true), 1004u);
    EXPECT_TRUE(log.contains(" <E> Attempted to configure optrace profiling with an incompatible profile level\n"));
    ASSERT_TRUE(profileOpTraceOf(linting.handle, &flag));
    EXPECT_FALSE(flag);
    // An unknown handle is reported with 12000, apart from the 1004 for a known handle at the
    // wrong level.
    EXPECT_EQ(configureOptraceProfiling(0x7777000, true), 12000u);
    EXPECT_TRUE(log.contains(" <E> Failed to initialize profile handle\n"));
}

TEST(OpTraceJson, ExactTextAndValidJson) {
    TempDir dir;
    const std::string path = dir.path + "/optrace.json";
    const std::vector<OpExecRecord> ops = {
        op(1, 0x1, 0x2, 0x64, 0, 0),                  // calibration: op id 1, fa 0
        op(0x1234, 0x100, 0x1f0, 256, 0xabcdef12, 7), // an operator
    };
    support::ApiLogCapture log;
    ASSERT_EQ(writeOpTraceJson(path, false, 256, 0x4000, 0x5000, ops), 0u);
    const std::string text = readFile(path);
    // Numbers are written as zero-padded hex strings, 8 digits for 32-bit values and 16 for 64-bit
    // ones. The calibration entry packs start and end into one value, 1 in the high half and 2 in
    // the low half, and its thread tag 0x64 appears as us. The comma is written before an entry,
    // not after it, so the last one needs no special case.
    EXPECT_EQ(text, "{\n\"faddr\":\"00004000\",\n\"saddr\":\"00005000\",\n\"mtid\":\"00000100\",\n\"ops\":[\n"
                    "{\"tc\":true,\"cyc\":\"0000000100000002\",\"us\":\"00000064\"}\n"
                    ", {\"cb\":\"00000100\",\"ce\":\"000001f0\",\"tid\":\"00000100\",\"fa\":\"abcdef12\","
                    "\"id\":\"0000000000001234\",\"ta\":\"00000007\"}\n"
                    "]\n}\n");
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.HasParseError());
    ASSERT_TRUE(doc["ops"].IsArray());
    EXPECT_EQ(doc["ops"].Size(), 2u);
    EXPECT_TRUE(doc["ops"][0]["tc"].GetBool());
    EXPECT_STREQ(doc["ops"][1]["id"].GetString(), "0000000000001234");
    EXPECT_TRUE(log.contains(" <V> Got # of entries: 2 and address of kestrel_nn_get_trace_info=0x00004000"));

    // Omitting addresses: faddr, saddr, fa and ta read 0, in the file and in the log.
    log.clear();
    // The same path is written again. Parsing would fail on leftover text after the closing brace,
    // so this also shows that the file is replaced and not appended to.
    ASSERT_EQ(writeOpTraceJson(path, true, 256, 0x4000, 0x5000, ops), 0u);
    doc.Parse(readFile(path).c_str());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_STREQ(doc["faddr"].GetString(), "00000000");
    EXPECT_STREQ(doc["saddr"].GetString(), "00000000");
    EXPECT_STREQ(doc["ops"][1]["fa"].GetString(), "00000000");
    EXPECT_STREQ(doc["ops"][1]["ta"].GetString(), "00000000");
    EXPECT_FALSE(log.contains("00004000"));

    // With no operators the array is opened and closed with nothing between, and the result still
    // parses.
    ASSERT_EQ(writeOpTraceJson(path, false, 1, 2, 3, {}), 0u);
    EXPECT_EQ(readFile(path),
              "{\n\"faddr\":\"00000002\",\n\"saddr\":\"00000003\",\n\"mtid\":\"00000001\",\n\"ops\":[\n]\n}\n");
    doc.Parse(readFile(path).c_str());
    EXPECT_FALSE(doc.HasParseError());

    // The parent directory does not exist and is not created, so opening fails with 1003.
    EXPECT_EQ(writeOpTraceJson(dir.path + "/missing/optrace.json", false, 1, 2, 3, {}), 1003u);
    EXPECT_TRUE(log.contains(" <E> Failed to open op trace file " + dir.path + "/missing/optrace.json\n"));
}

TEST(RunTraceJson, ExactTextAndValidJson) {
    TempDir dir;
    const std::string path = dir.path + "/runtrace.json";
    RunTraceRecord run{};
    // Consecutive values tie each array index to its JSON key: ticks[0] = 0x10 must appear as b
    // and ticks[7] = 0x17 as ee, so two swapped keys would change the text.
    for (int i = 0; i < 8; ++i) {
        run.ticks[i] = 0x10 + i;
        run.cycles[i] = 0x100 + i;
    }
    run.numYields = 1;
    run.numRun = 2;
    run.numReschds = 3;
    YieldTraceRecord y{};
    // The five stamps of a yield map in order to b, sync, vs, va and vr, with ticks from 0xa0 and
    // cycles from 0xb0.
    for (int i = 0; i < 5; ++i) {
        y.ticks[i] = 0xa0 + i;
        y.cycles[i] = 0xb0 + i;
    }
    ASSERT_EQ(writeRunTraceJson(path, {run, run}, {y}), 0u);
    const std::string text = readFile(path);
    const std::string runText =
        "{\"tik\":{\"b\":\"0000000000000010\",\"e\":\"0000000000000011\",\"vab\":\"0000000000000012\","
        "\"vae\":\"0000000000000013\",\"rpob\":\"0000000000000014\",\"rpoe\":\"0000000000000015\","
        "\"eb\":\"0000000000000016\",\"ee\":\"0000000000000017\"},"
        "\"cyc\":{\"b\":\"0000000000000100\",\"e\":\"0000000000000101\",\"vab\":\"0000000000000102\","
        "\"vae\":\"0000000000000103\",\"rpob\":\"0000000000000104\",\"rpoe\":\"0000000000000105\","
        "\"eb\":\"0000000000000106\",\"ee\":\"0000000000000107\"},"
        "\"num_yields\":1,\n\"num_run\":2,\n\"num_reschds\":3}\n";
    const std::string yieldText =
        "{\"tik\":{\"b\":\"00000000000000a0\",\"sync\":\"00000000000000a1\",\"vs\":\"00000000000000a2\","
        "\"va\":\"00000000000000a3\",\"vr\":\"00000000000000a4\"},"
        "\"cyc\":{\"b\":\"00000000000000b0\",\"sync\":\"00000000000000b1\",\"vs\":\"00000000000000b2\","
        "\"va\":\"00000000000000b3\",\"vr\":\"00000000000000b4\"}}\n";
    // Counts are plain decimal numbers, unlike the hex stamps. Both runs are written in full,
    // separated by a comma and a blank.
    EXPECT_EQ(text, "{\n\"ns_per_tick\":52.083332,\n\"execs\":[\n" + runText + ", " + runText + "],\n\"yields\":[\n" +
                        yieldText + "]\n}\n");
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_NEAR(doc["ns_per_tick"].GetDouble(), 52.083332, 1e-9);
    EXPECT_EQ(doc["execs"].Size(), 2u);
    EXPECT_EQ(doc["execs"][1]["num_reschds"].GetInt(), 3);
    EXPECT_STREQ(doc["yields"][0]["cyc"]["vr"].GetString(), "00000000000000b4");

    ASSERT_EQ(writeRunTraceJson(path, {}, {}), 0u);
    doc.Parse(readFile(path).c_str());
    EXPECT_FALSE(doc.HasParseError());
    // 192 ticks of about 52.083332 ns make 9999.99974 ns, hence a tolerance in place of an exact
    // match.
    EXPECT_NEAR(ticksToNs(192), 10000.0, 0.01);
}

// An execute flat record with room for n op slots and an op-trace buffer of the given capacity.
std::vector<uint64_t> executeRecord(uint32_t slots, uint32_t capacity, bool trace = true) {
    // The size is the fixed part, 16 bytes per op slot, the trace header and the trace capacity in
    // bytes.
    const uint32_t size = kExecuteOpRecordsOffset + 16 * slots + kOpTraceHeaderSize + capacity;
    // Storage in 64-bit words gives the record 8-byte alignment. The byte count is rounded up and
    // one spare word added: 65 bytes would take 9 + 1 = 10 words.
    std::vector<uint64_t> block((size + 7) / 8 + 1);
    // EXPECT is needed because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(initExecuteFlatData(block.data(), size, slots, trace, capacity), 0u);
    return block;
}

TEST(OptraceFlatData, SectionLayoutAndSizeLimit) {
    // A name whose length is already a multiple of 8 still gets 8 more zero bytes.
    const std::string name = "graph_08"; // 8 characters: 16 bytes with its padding
    // The id has bits above 32 so that the split into a high word 7 and a low word 5 can be
    // checked.
    const std::vector<OpExecRecord> ops = {op(0x700000005, 1, 2, 3, 4, 5)};
    RunTraceRecord run{};
    run.numYields = 2;
    run.ticks[0] = 0x99;
    std::vector<YieldTraceRecord> yields(1); // fewer than the run says: only those supplied are copied
    yields[0].cycles[4] = 0x77;
    // 16 for the name, 32 per op record, 80 per yield and 296 fixed bytes make 424. The fixed part
    // is the 104 bytes before the op records plus the 192 bytes of the run block.
    const uint64_t s = 16 + 32 * 1 + 80 * 1 + 296;
    const uint32_t words[3] = {0xa, 0xb, 0xc};

    auto exact = executeRecord(4, static_cast<uint32_t>(s));
    ASSERT_EQ(writeOptraceFlatData(exact.data(), ops, yields, {run}, words, 0x1234, name), 0u);
    uint32_t *header = nullptr;
    uint8_t *buffer = nullptr;
    ASSERT_EQ(getOptraceBuffers(exact.data(), &header, &buffer), 0u);
    EXPECT_EQ(header[0], 0xau);
    EXPECT_EQ(header[2], 0xcu);
    EXPECT_EQ(header[4], s);
    EXPECT_EQ(header[5], 1u);
    // The readers copy the bytes out, which works at an offset of any alignment and does not break
    // the aliasing rules.
    const auto u64at = [&](size_t off) {
        uint64_t v;
        std::memcpy(&v, buffer + off, 8);
        return v;
    };
    const auto u32at = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, buffer + off, 4);
        return v;
    };
    EXPECT_EQ(u32at(4), 0x10000u);
    EXPECT_EQ(u64at(16), s);
    EXPECT_EQ(u64at(24), 7u);
    // The block that starts at 40 is 112 bytes long, and 40 + 112 = 152 is where the run block
    // begins.
    EXPECT_EQ(u64at(40), 16u + 32 + 64);
    EXPECT_EQ(u64at(56), 0xau);
    EXPECT_EQ(u64at(72), 0x1234u);
    EXPECT_EQ(u64at(88), 1u);
    EXPECT_EQ(u64at(96), 8u);
    // The op record: start, end, tid, fa, id high, id low, the two further words.
    const uint32_t expectedOp[8] = {1, 2, 3, 4, 7, 5, 0x11, 0x22};
    EXPECT_EQ(std::memcmp(buffer + 104, expectedOp, sizeof expectedOp), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + 136), 8), name);
    EXPECT_EQ(std::vector<uint8_t>(buffer + 144, buffer + 152), std::vector<uint8_t>(8, 0));
    // The op records start at 104, followed by 32 bytes of op record and 16 of name, so the run
    // block lies at 152. Its first word is its own length with the yield, 192 + 80, which ends at
    // 424, the total size.
    const size_t runBlock = 104 + 32 + 16;
    EXPECT_EQ(u64at(runBlock), 192u + 80);
    EXPECT_EQ(u64at(runBlock + 16), 0x1234u);
    double ns;
    std::memcpy(&ns, buffer + runBlock + 40, 8);
    // The expected value is the single-precision tick length widened to double, so an exact
    // comparison holds; 52.083332 itself would not match.
    EXPECT_EQ(ns, 52.08333206176758);
    EXPECT_EQ(u64at(runBlock + 56), 0x99u);
    // One yield was copied although numYields says 2.
    EXPECT_EQ(u32at(runBlock + 184), 1u);
    // The yield follows the 192 bytes of the run block. Its five ticks take 40 bytes, so cycles[4]
    // is at 40 + 4 * 8 = 72.
    EXPECT_EQ(u64at(runBlock + 192 + 72), 0x77u);

    // One byte too few is refused, and the used size stays 0, so a reader finds an empty section
    // and not a cut one.
    auto small = executeRecord(4, static_cast<uint32_t>(s - 1));
    support::ApiLogCapture log;
    EXPECT_EQ(writeOptraceFlatData(small.data(), ops, yields, {run}, words, 0x1234, name), 1002u);
    EXPECT_TRUE(log.contains(" <E> Number of OpTrace events exceeds the limit of the profiling buffer.\n"));
    ASSERT_EQ(getOptraceBuffers(small.data(), &header, &buffer), 0u);
    EXPECT_EQ(header[4], 0u);

    // An empty name takes 8 bytes.
    auto unnamed = executeRecord(1, 8 + 296);
    // With no operators, yields or runs, the 296 fixed bytes are still taken, so 304 is an exact
    // fit.
    EXPECT_EQ(writeOptraceFlatData(unnamed.data(), {}, {}, {}, words, 0, ""), 0u);
}

TEST(ExecuteFlatData, EventsOfADetailedRecordOfTheMatrixBackend) {
    auto block = executeRecord(4, 64);
    void *record = block.data();
    // The record lives in the vector, so its handle is adopted into the registry here and taken
    // out with removeProfileHandle at the end, not freed as a created profile would be.
    ASSERT_EQ(adoptProfileHandle(flatDataHandle(record), kLevelDetailed), 0u);
    auto *bytes = static_cast<uint8_t *>(record);
    const auto put64 = [&](size_t off, uint64_t v) { std::memcpy(bytes + off, &v, 8); };
    const auto put32 = [&](size_t off, uint32_t v) { std::memcpy(bytes + off, &v, 4); };
    ASSERT_EQ(setExecuteFlatDataHandle(record, 1), 0u);
    put32(16, 4);   // op records present
    put32(20, 1);   // matrix backend
    put64(48, 999); // critical path
    put64(80, 1);   // one yield
    put64(88, 5);   // its release time
    // op records: input, output, then 9 and 4 out of order of the names
    const uint64_t recs[4][2] = {{2, 20}, {3, 30}, {4, 40}, {9, 90}};
    // An op slot is two 64-bit words, the op id and then its cycles.
    for (int i = 0; i < 4; ++i) {
        put64(kExecuteOpRecordsOffset + 16 * i, recs[i][0]);
        put64(kExecuteOpRecordsOffset + 16 * i + 8, recs[i][1]);
    }
    uint32_t *header = nullptr;
    uint8_t *buffer = nullptr;
    ASSERT_EQ(getOptraceBuffers(record, &header, &buffer), 0u);
    header[4] = 1000; // a used size past the capacity copies no more than the capacity
    RecorderHolder holder = nullptr;
    ASSERT_EQ(attachExecuteProfileRecorder(&holder, flatDataHandle(record)), 0u);
    const OpNames names{{4, "conv"}, {6, "pool"}};
    ASSERT_EQ(recordExecuteFlatData(record, &holder, &names, -1), 0u);
    const auto top = profileTree(flatDataHandle(record));
    EXPECT_EQ(typesOf(top), (std::vector<uint32_t>{3002, 3009, 3010, 3011, 3003, 3004, 3012, 600}));
    EXPECT_EQ(namesOf(top[1].subs),
              (std::vector<std::string>{"Yield 0 release time(cycles)", "Yield 0 wait time(cycles)",
                                        "Yield 0 restore time(cycles)"}));
    EXPECT_EQ(top[1].subs[0].value, 5u);
    // The summary takes the critical path from the record, 999, and not the sum of the operators,
    // which would be 20 + 30 + 40 + 90 = 180.
    EXPECT_EQ(top[4].value, 999u);
    // The same merge as for operator objects: pool has a name but no record, op 9 a record but no
    // name.
    EXPECT_EQ(namesOf(top[4].subs),
              (std::vector<std::string>{"Input OpId_2 (cycles)", "conv:OpId_4 (cycles)", "pool:OpId_6 (cycles)",
                                        "OpId_9 (cycles)", "Output OpId_3 (cycles)"}));
    ProfileEvent *blob = nullptr;
    ASSERT_EQ(getProfileEventData(top[7].id, &blob), 0u);
    // The header claims 1000 used bytes, and the copy is cut to the capacity of 64.
    EXPECT_EQ(blob->blobSize, 64u);
    deleteExecuteProfileRecorder(&holder);

    support::ApiLogCapture log;
    put32(20, 5);
    ASSERT_EQ(attachExecuteProfileRecorder(&holder, flatDataHandle(record)), 0u);
    EXPECT_EQ(recordExecuteFlatData(record, &holder, &names, -1), 1004u);
    EXPECT_TRUE(log.contains(" <E> unknown accelerator backend\n"));
    // The word at offset 4 is the record's type. The backend word is still 5, so the new message
    // shows that the type is checked before the backend.
    put32(4, 18);
    EXPECT_EQ(recordExecuteFlatData(record, &holder, &names, -1), 1004u);
    EXPECT_TRUE(log.contains(" <E> Invalid profile flat data type 18\n"));
    EXPECT_EQ(recordExecuteFlatData(nullptr, &holder, &names, -1), 12000u);
    EXPECT_TRUE(log.contains(" <E> Invalid profile flat data or profile pointer\n"));
    deleteExecuteProfileRecorder(&holder);
    EXPECT_EQ(removeProfileHandle(flatDataHandle(record)), 0u);
}

TEST(InitAndDeinitFlatData, PerGraphTimesAndUnprofiledRecords) {
    std::vector<uint64_t> block(8);
    void *record = block.data();
    ASSERT_EQ(initDeinitFlatData(record, 64, 9), 0u);
    auto *bytes = static_cast<uint8_t *>(record);
    const auto put64 = [&](size_t off, uint64_t v) { std::memcpy(bytes + off, &v, 8); };
    const auto put32 = [&](size_t off, uint32_t v) { std::memcpy(bytes + off, &v, 4); };
    RecorderHolder holder = nullptr;
    // The attach call may clear the pointer it is given, so it gets a copy and record stays
    // usable.
    void *holderRecord = record;
    // Without profile data the caller's record pointer is cleared.
    EXPECT_EQ(attachDeinitFlatData(&holderRecord, &holder), 0u);
    EXPECT_EQ(holderRecord, nullptr);

    ASSERT_EQ(adoptProfileHandle(flatDataHandle(record), 1), 0u);
    // The record's size is 48 bytes: 24 of header, one time at 24, and two graph times at 32 and
    // 40. The graph count at offset 20 must agree with that.
    put32(0, 48);
    put32(8, 1);
    put32(20, 2);
    put64(24, 100);
    put64(32, 7);
    put64(40, 8);
    // The first attach set the copy to null, so it has to be restored before attaching again.
    holderRecord = record;
    ASSERT_EQ(attachDeinitFlatData(&holderRecord, &holder), 0u);
    ASSERT_EQ(recordDeinitFlatData(record, &holder, -1), 0u);
    const auto top = profileTree(flatDataHandle(record));
    // One 4002 event for the overall time is followed by a 4003 event per graph, in graph order.
    EXPECT_EQ(typesOf(top), (std::vector<uint32_t>{4002, 4003, 4003}));
    EXPECT_EQ(top[2].value, 8u);
    // A graph count past the record's size is refused.
    put32(20, 40);
    EXPECT_EQ(recordDeinitFlatData(record, &holder, -1), 1004u);
    EXPECT_EQ(recordLoadFlatData(record, &holder, -1), 1004u);
    deleteDeinitProfileRecorder(&holder);
    EXPECT_EQ(removeProfileHandle(flatDataHandle(record)), 0u);
}

} // namespace
