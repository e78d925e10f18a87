/*
 * Writes operator, run and yield trace records in two forms: a packed binary block in the buffers
 * of the execute flat data, and JSON text files in which most numbers are fixed-width hexadecimal
 * strings. The writers do not depend on each other and keep no state between calls. The binary
 * writer computes the full size and compares it with the buffer's limit before it stores anything.
 * The JSON writers emit the outer brackets by hand and use rapidjson for the single entries. Op
 * tracing can be switched here as well, for profile handles at the detailed level.
 */
#include "nyra/profiling/OpTraceDump.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "log/ApiLog.h"
#include "nyra/foundation/FileUtils.h"
#include "nyra/profiling/ProfileFlatData.h"

namespace nyra::nyra_profile {

namespace {

// Copied into the flat data as an eight-byte double; ticksToNs and the run trace header use
// kNsPerTick instead.
constexpr double kNsPerTickStored = 52.08333206176758;

// memcpy allows any byte offset without an alignment requirement and stores the value in host byte
// order.
void putU32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}
void putU64(uint8_t *p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// The width is a minimum: 0x1f with width 8 gives "0000001f", and a longer value is not cut. The
// buffer holds 23 characters plus the terminator, enough for the 16 digits of a 64-bit value.
std::string hex(uint64_t v, int width) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*" PRIx64, width, v);
    return text;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Closes the file on every return path. unique_ptr does not call its deleter for a null pointer,
// so fclose is not reached when opening failed.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void put(FILE *f, const rapidjson::StringBuffer &text) {
    std::fwrite(text.GetString(), 1, text.GetSize(), f);
}
void put(FILE *f, const char *text) {
    std::fputs(text, f);
}

// "key":"value" pairs of zero-padded hexadecimal strings in one object.
struct HexField {
    const char *key;
    uint64_t value;
    int width;
};
template <size_t N> void hexObject(JsonWriter &w, const HexField (&fields)[N]) {
    w.StartObject();
    for (const HexField &f : fields) {
        w.Key(f.key);
        const std::string v = hex(f.value, f.width);
        w.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
    }
    w.EndObject();
}

// Returns null after logging a failure, which the callers report as NYRA_COMMON_ERROR_SYSTEM.
// Binary mode keeps line ends the same on all platforms.
File openTrace(const std::string &path) {
    File f(openFile(path, "wb"));
    if (f == nullptr) apiLog(kApiLogError, " <E> Failed to open op trace file %s\n", path.c_str());
    return f;
}

// Op id 1 is shared with real operator runs; a zero low half of the address tells the two apart.
// In such a record the cycle and thread fields carry other values, as writeOpTraceJson shows.
bool isCalibration(const OpExecRecord &r) {
    return r.op_id == 1 && static_cast<uint32_t>(r.exec_addr) == 0;
}

} // namespace

// A float has 24 significant bits, so tick counts above 2^24 are rounded.
float ticksToNs(uint64_t ticks) {
    return static_cast<float>(ticks) * kNsPerTick;
}

// Resolves the handle first, then insists on the detailed level. An unreadable level and a
// different level give the same error, and the trace setting is not touched in either case.
Status configureOptraceProfiling(ProfileHandle handle, bool enable) {
    ProfileHandle found = 0;
    if (const Status st = findProfileHandle(&found, handle); st != status::kSuccess) {
        apiLog(kApiLogError, " <E> Failed to initialize profile handle\n");
        return st;
    }
    uint32_t level = 0;
    if (!profileLevelOf(found, &level) || level != kLevelDetailed) {
        apiLog(kApiLogError, " <E> Attempted to configure optrace profiling with an incompatible profile level\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    return setProfileOpTrace(&found, enable);
}

// Lays out 104 header bytes, 32 per operator, the padded graph name, a 192-byte run block and 80
// per yield. Only the last run is stored, so the yields passed in must belong to it.
Status writeOptraceFlatData(void *executeFlatData, const std::vector<OpExecRecord> &ops,
                            const std::vector<YieldTraceRecord> &lastRunYields, const std::vector<RunTraceRecord> &runs,
                            const uint32_t (&callerWords)[3], uint64_t callerValue, const std::string &graphName) {
    uint32_t *header = nullptr;
    uint8_t *buffer = nullptr;
    if (const Status st = getOptraceBuffers(executeFlatData, &header, &buffer); st != status::kSuccess) return st;
    const RunTraceRecord lastRun = runs.empty() ? RunTraceRecord{} : runs.back();
    // The run's yield count bounds the copy, and so do the records supplied.
    const uint64_t y = std::min<uint64_t>(lastRun.numYields, lastRunYields.size());
    const uint64_t n = ops.size();
    const uint64_t l = graphName.size();
    // Rounds the name up to a multiple of eight with at least one zero byte behind it: length 5
    // takes 8 bytes, length 8 takes 16.
    const uint64_t p = (l & ~uint64_t{7}) + 8;
    // The 296 is the 104-byte header plus the 192-byte run block. Two operators, one yield and a
    // five-letter name need 8 + 64 + 80 + 296 = 448 bytes.
    const uint64_t s = p + 32 * n + 80 * y + 296;
    // header[3] holds the buffer's limit in bytes. It is read here and not overwritten below, and
    // a trace that is too large leaves the header and buffer unchanged.
    if (s > header[3]) {
        apiLog(kApiLogError, " <E> Number of OpTrace events exceeds the limit of the profiling buffer.\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    header[0] = callerWords[0];
    header[1] = callerWords[1];
    header[2] = callerWords[2];
    header[4] = static_cast<uint32_t>(s);
    header[5] = static_cast<uint32_t>(n);

    uint8_t *b = buffer;
    // Fields not set below stay zero.
    std::memset(b, 0, 104);
    putU32(b + 0, 0);
    putU32(b + 4, 0x10000);
    putU64(b + 16, s);
    putU64(b + 24, 7);
    putU64(b + 32, 1);
    // Distance from this field to the run block. In the example above it is 8 + 64 + 64 = 136, and
    // 40 + 136 = 176 is where the block starts, after 104 + 64 + 8 bytes.
    putU64(b + 40, p + 32 * n + 64);
    putU64(b + 56, callerWords[0]);
    putU64(b + 72, callerValue);
    putU64(b + 88, n);
    putU64(b + 96, l);
    uint8_t *o = b + 104;
    for (const OpExecRecord &r : ops) {
        // The op id is stored with its high word first, so 0x200000005 becomes the words 2 and 5.
        const uint32_t words[8] = {r.start_cycles,
                                   r.end_cycles,
                                   r.thread_tag,
                                   static_cast<uint32_t>(r.exec_addr),
                                   static_cast<uint32_t>(r.op_id >> 32),
                                   static_cast<uint32_t>(r.op_id),
                                   r.start_pkts,
                                   r.end_pkts};
        std::memcpy(o, words, sizeof words);
        o += 32;
    }
    // Clearing the whole padded area first provides the terminator and the padding.
    std::memset(o, 0, p);
    std::memcpy(o, graphName.data(), l);
    o += p;
    std::memset(o, 0, 192);
    putU64(o + 0, 192 + 80 * y);
    putU64(o + 16, callerValue);
    putU64(o + 32, l);
    std::memcpy(o + 40, &kNsPerTickStored, sizeof kNsPerTickStored);
    putU64(o + 48, 1);
    std::memcpy(o + 56, lastRun.ticks, sizeof lastRun.ticks);
    std::memcpy(o + 120, lastRun.cycles, sizeof lastRun.cycles);
    putU32(o + 184, static_cast<uint32_t>(y));
    // Relies on YieldTraceRecord being exactly 80 bytes, five tick and five cycle values of eight
    // bytes. With no yields, data() may be null, which memcpy must not be given.
    if (y != 0) std::memcpy(o + 192, lastRunYields.data(), 80 * y);
    return status::kSuccess;
}

// Writes one entry per line, with calibration records in a shape of their own marked by "tc". When
// addresses are omitted, their keys remain and hold zeros, so the layout is the same either way.
Status writeOpTraceJson(const std::string &path, bool omitAddresses, uint32_t mainThreadId, uintptr_t traceFunction,
                        uintptr_t referenceText, const std::vector<OpExecRecord> &ops) {
    File f = openTrace(path);
    if (f == nullptr) return NYRA_COMMON_ERROR_SYSTEM;
    // The addresses stay out of the log too when the caller asks to omit them.
    const auto faddr = static_cast<uint32_t>(omitAddresses ? 0 : traceFunction);
    const auto saddr = static_cast<uint32_t>(omitAddresses ? 0 : referenceText);
    apiLog(kApiLogVerbose,
           " <V> Got # of entries: %d and address of kestrel_nn_get_trace_info=0x%08x and address of reference "
           "string=0x%08x\n\n",
           static_cast<int>(ops.size()), faddr, saddr);
    const auto quoted = [](uint64_t v, int width) {
        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        const std::string text = hex(v, width);
        w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
        return std::string(sb.GetString(), sb.GetSize());
    };
    const std::string head = "{\n\"faddr\":" + quoted(faddr, 8) + ",\n\"saddr\":" + quoted(saddr, 8) +
                             ",\n\"mtid\":" + quoted(mainThreadId, 8) + ",\n\"ops\":[\n";
    put(f.get(), head.c_str());
    bool first = true;
    for (const OpExecRecord &r : ops) {
        // The separator goes before each entry except the first, since JSON allows no trailing
        // comma.
        if (!first) put(f.get(), ", ");
        first = false;
        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        if (isCalibration(r)) {
            w.StartObject();
            w.Key("tc");
            w.Bool(true);
            w.Key("cyc");
            // The two 32-bit cycle fields form one 64-bit count here, with the start as the high
            // half: 1 and 0x10 give "0000000100000010".
            const std::string cyc = hex((uint64_t{r.start_cycles} << 32) | r.end_cycles, 16);
            w.String(cyc.c_str(), static_cast<rapidjson::SizeType>(cyc.size()));
            w.Key("us");
            const std::string us = hex(r.thread_tag, 8);
            w.String(us.c_str(), static_cast<rapidjson::SizeType>(us.size()));
            w.EndObject();
        } else {
            const HexField fields[] = {
                {"cb", r.start_cycles, 8}, {"ce", r.end_cycles, 8},
                {"tid", r.thread_tag, 8},  {"fa", omitAddresses ? 0 : static_cast<uint32_t>(r.exec_addr), 8},
                {"id", r.op_id, 16},       {"ta", omitAddresses ? 0u : r.attr_word, 8}};
            hexObject(w, fields);
        }
        put(f.get(), sb);
        put(f.get(), "\n");
    }
    put(f.get(), "]\n}\n");
    return status::kSuccess;
}

// Writes all runs into "execs", then all yields into one flat "yields" list, both in the order
// given.
Status writeRunTraceJson(const std::string &path, const std::vector<RunTraceRecord> &runs,
                         const std::vector<YieldTraceRecord> &yields) {
    File f = openTrace(path);
    if (f == nullptr) return NYRA_COMMON_ERROR_SYSTEM;
    apiLog(kApiLogVerbose, " <V> Got Runtrace with # entries: 0x%08zu and 0x%08zu yields\n", runs.size(),
           yields.size());
    char head[64];
    std::snprintf(head, sizeof head, "{\n\"ns_per_tick\":%f,\n\"execs\":[\n", static_cast<double>(kNsPerTick));
    put(f.get(), head);
    // Each value is paired with the name at the same index, so the name lists below must match the
    // order and length of the arrays in the records.
    const auto group = [](const char *key, const uint64_t *v, const char *const *names, size_t count) {
        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        // One key-value pair of the enclosing object: written as an object and unwrapped.
        w.StartObject();
        w.Key(key);
        w.StartObject();
        for (size_t i = 0; i < count; ++i) {
            w.Key(names[i]);
            const std::string text = hex(v[i], 16);
            w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
        }
        w.EndObject();
        w.EndObject();
        // Drops the first and last character, so {"tik":{...}} becomes "tik":{...} and can be
        // joined with other pairs.
        return std::string(sb.GetString() + 1, sb.GetSize() - 2);
    };
    static const char *const kRunNames[] = {"b", "e", "vab", "vae", "rpob", "rpoe", "eb", "ee"};
    static const char *const kYieldNames[] = {"b", "sync", "vs", "va", "vr"};
    bool first = true;
    for (const RunTraceRecord &r : runs) {
        if (!first) put(f.get(), ", ");
        first = false;
        char counts[128];
        // This text also closes the run's object, which is why no brace is added when the pieces
        // are joined; the yields below add their own.
        std::snprintf(counts, sizeof counts, "\"num_yields\":%zu,\n\"num_run\":%zu,\n\"num_reschds\":%zu}\n",
                      static_cast<size_t>(r.numYields), static_cast<size_t>(r.numRun),
                      static_cast<size_t>(r.numReschds));
        const std::string text =
            "{" + group("tik", r.ticks, kRunNames, 8) + "," + group("cyc", r.cycles, kRunNames, 8) + "," + counts;
        put(f.get(), text.c_str());
    }
    put(f.get(), "],\n\"yields\":[\n");
    first = true;
    for (const YieldTraceRecord &y : yields) {
        if (!first) put(f.get(), ", ");
        first = false;
        const std::string text =
            "{" + group("tik", y.ticks, kYieldNames, 5) + "," + group("cyc", y.cycles, kYieldNames, 5) + "}\n";
        put(f.get(), text.c_str());
    }
    put(f.get(), "]\n}\n");
    return status::kSuccess;
}

} // namespace nyra::nyra_profile
