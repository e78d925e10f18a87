// The binary-section calls on a context of this build: every refusal row of the three calls, the getters
// ending at the router's "not supported", and applications that pass every check and end at the router; then
// a router that can produce and apply sections, so that the steps behind the router run: a section produced
// from a graph reads back and applies to it, encrypted sections hand their information to the context, and a
// failed application leaves the graph as it was.

#include <cstring>

#include "nyra/context/EncryptionInfo.h"
#include "nyra/context/Serializer.h"
#include "nyra/lumo/pipeline/ContextPipeline.h"
#include "nyra/lumo/pipeline/SectionPipeline.h"
#include "pipeline/pipeline_fixture.h"
#include "support/context_blob_writer.h"
#include "support/section_writer.h"

namespace {

using namespace pipeline_test;
namespace sp = nyra::lumo::pipeline;
using support::Bytes;

// Several different refusals share one of these values, 1009 above all: it is the answer both to
// failed checks of a section and to a router that refuses the application. The tests therefore
// pair a status with a log line, which tells the checks apart.
constexpr Status kNotSupported = 1000;
constexpr Status kLoading = 1009;
constexpr Status kSsr = 1007;
constexpr Status kInvalidArgument = 5000;
constexpr Status kInvalidHandle = 5002;

// All the bytes are printable and none is zero, so the tests can turn them into a string and
// search the whole log for it. Other content would make those searches meaningless.
const Bytes kSecret = {'k', 'e', 'y', '-', 'm', 'a', 't', 'e', 'r', 'i', 'a', 'l', '-', '4', '2'};

// The descriptor borrows the vector's memory, so the vector must outlive it and must not be
// resized while it is in use. The cast is needed because the descriptor's data pointer is not
// const; where a call writes through it, the vector behind it must be a non-const one, as in the
// test that produces a section.
NyraContext_Buffer_t bufferOf(const Bytes &bytes) {
    NyraContext_Buffer_t b{};
    b.version = NYRA_CONTEXT_BUFFER_VERSION_1;
    b.v1 = {NYRA_CONTEXT_MEMTYPE_RAW, const_cast<uint8_t *>(bytes.data()), bytes.size()};
    return b;
}

// The result points at the caller's name and at the storage of dims, which is why dims is taken by
// non-const reference and a temporary is not accepted. Both must stay alive and unresized as long
// as the tensor is used. Fields not set here stay zero.
Nyra_Tensor_t tensorDef(uint32_t id, const char *name, uint32_t type, std::vector<uint32_t> &dims) {
    Nyra_Tensor_t t{};
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.id = id;
    t.v1.name = name;
    t.v1.type = static_cast<Nyra_TensorType_t>(type);
    t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v1.dataType = NYRA_DATATYPE_INT_32;
    t.v1.rank = static_cast<uint32_t>(dims.size());
    t.v1.dimensions = dims.data();
    return t;
}

// A router whose engine can produce and apply sections: payloads of a fixed pattern, answers a test sets.
class SectionRouterPort : public EngineRouterPort, public sp::SectionRouter {
public:
    // Bases are constructed in the order in which they are listed, so EngineRouterPort is complete
    // before the sp::SectionRouter constructor runs with kestrel. Keep that order when adding
    // bases.
    SectionRouterPort() : sp::SectionRouter(kestrel) {}
    bool isUpdateBinaryGenerationSupported() override { return true; }
    // Graph, type and engine graph id are ignored: with the default payload the answer is 7 for
    // each graph, so a test can predict the payload of a section without setting anything up.
    Status getGraphSectionSize(LumoGraph &, uint32_t, uint64_t, uint64_t *size) override {
        *size = payload.size();
        return 0;
    }
    Status getGraphSection(LumoGraph &, uint32_t, uint64_t, uint8_t *dest, uint64_t capacity,
                           uint64_t *written) override {
        // A destination that is too small is refused before anything is copied, and *written is
        // left alone in that case.
        if (capacity < payload.size()) return 5007;
        std::memcpy(dest, payload.data(), payload.size());
        *written = payload.size();
        return 0;
    }
    // The consolidated pair forwards to the single-graph pair, so a whole-context section carries
    // the same payload for each graph.
    Status getConsolidatedGraphSize(LumoGraph &g, uint32_t t, uint64_t e, uint64_t *size) override {
        return getGraphSectionSize(g, t, e, size);
    }
    Status getConsolidatedGraphSection(LumoGraph &g, uint32_t t, uint64_t e, uint8_t *d, uint64_t c,
                                       uint64_t *w) override {
        return getGraphSection(g, t, e, d, c, w);
    }
    // The answer differs from the 77 that the fixture stores in its graph, so a produced section
    // shows whether its hash came from the router or from the graph's cached value.
    Status getQuantParamsHash(LumoGraph &, uint64_t, uint64_t *hash) override {
        *hash = hashAnswer;
        return 0;
    }
    // The bytes are copied, since tests compare them after the buffer they came from may be gone.
    // They are recorded even when applyAnswer is a failure, and they stay until the next
    // application overwrites them.
    Status applyAdapter(nyra::lumo::object::LumoContext &, LumoGraph &, uint32_t type, uint64_t, const uint8_t *data,
                        uint64_t size, Nyra_ProfileHandle_t) override {
        applied.assign(data, data + size);
        appliedType = type;
        return applyAnswer;
    }
    // This variant receives two payloads: that of the section's first graph and the target graph's
    // own. Keeping them apart lets a test see that they were not swapped.
    Status applyFullAdapterFromSharedWeights(nyra::lumo::object::LumoContext &, LumoGraph &, uint32_t, uint64_t,
                                             const uint8_t *shared, uint64_t sharedSize, const uint8_t *data,
                                             uint64_t size, Nyra_ProfileHandle_t) override {
        sharedApplied.assign(shared, shared + sharedSize);
        applied.assign(data, data + size);
        return applyAnswer;
    }

    // Success here lets a re-finalize go on to finalizeGraph; the recorded set shows which engine
    // nodes were handed over.
    Status refinalizePrerequisites(LumoGraph &, const std::set<uint32_t> &updates, uint64_t) override {
        prerequisites = updates;
        return 0;
    }
    Status finalizeGraph(LumoGraph &, uint64_t) override { return finalizeAnswer; }
    Status rePrepare(LumoGraph &, uint64_t) override { return 0; }
    std::pair<Status, uint32_t> constTrackingRecord(const std::string &path) override {
        trackedPath = path;
        return {0, 42};
    }

    Bytes payload = {1, 2, 3, 4, 5, 6, 7};
    std::string trackedPath;
    std::set<uint32_t> prerequisites;
    // A re-finalize fails unless a test sets this to 0. Tests that only want to produce a section
    // avoid that step by giving the graph a non-zero refinalizeResult.
    Status finalizeAnswer = 1000;
    uint64_t hashAnswer = 0x5EED;
    Status applyAnswer = 0;
    Bytes applied, sharedApplied;
    uint32_t appliedType = 0;
};

// Each test starts with one context that holds one finalized graph, "net", whose values fit the
// entry {"net", 9, 77}: name, section word and hash of the quantization parameters. A test then
// changes one of these to provoke a refusal. The bundle keeps the base fixture's router, which
// refuses section work, until useSectionRouter is called.
class SectionPipeline : public PipelineTest {
public:
    void SetUp() override {
        PipelineTest::SetUp();
        // This equals the default API version that section() writes. A section with {5, 35, 0} is
        // refused as not compatible.
        context().setApiVersion(5, 36, 0);
        in = tensorDef(1, "in", NYRA_TENSOR_TYPE_APP_WRITE, dims);
        out = tensorDef(2, "out", NYRA_TENSOR_TYPE_APP_READ, dims);
        net = addGraph("net", {in}, {out});
        // The cached hash decides whether a weights-only section fits: one that carries 77 passes
        // the check, one that carries 78 is refused.
        graph(net).quantParamsHash = 77;
        graph(net).sectionWord = 9;
    }
    // A section of the given entries, each with a payload of two bytes, in a context-binary container as
    // sections travel (a version 0 section blob may also come on its own).
    Bytes section(const std::vector<support::SectionEntrySpec> &entries, uint32_t type = 1, bool flag = false,
                  std::array<uint32_t, 3> api = {5, 36, 0}, std::array<uint8_t, 3> version = {1, 0, 0}) {
        std::vector<Bytes> payloads(entries.size(), Bytes{0xAB, 0xCD});
        // With the defaults, an entry {"net", 9, 77} becomes a type 1 section for API 5.36.0 with
        // the payload AB CD.
        const Bytes blob = support::composeSectionBlobFromRecord(
            support::composeSectionRecord({.api = api, .sectionFlag = flag, .sectionType = type, .entries = entries}),
            payloads, version);
        // The major version picks the form: {0, 5, 0} comes back as the bare blob, {1, 0, 0}
        // wrapped in a container. A bare blob of version 1 is refused, so a test that wants one
        // composes it without this helper.
        return version[0] == 0 ? blob : support::composeContextBinary(blob);
    }
    // A graphKey of 0 stands for "net". The descriptor lives only for the call, and profile and
    // signal are null, so tests of those two arguments call contextApplyBinarySection directly.
    Status apply(uint32_t type, const Bytes &bytes, uint32_t graphKey = 0) {
        const NyraContext_Buffer_t b = bufferOf(bytes);
        return sp::contextApplyBinarySection(bundle, contextHandle(), handle(graphKey == 0 ? net : graphKey), type, &b,
                                             nullptr, nullptr);
    }
    // The bundle stores a plain pointer to a member of the fixture, so it stays valid to the end
    // of the test. A test that needs the refusing router again sets bundle.router back itself.
    void useSectionRouter() { bundle.router = &capable; }

    // in and out point into this vector, so it must not be resized once SetUp has run.
    std::vector<uint32_t> dims{1, 2};
    Nyra_Tensor_t in{}, out{};
    uint32_t net = 0;
    SectionRouterPort capable;
};

// Rows with more than one bad argument fix the order of the checks. Type 0 together with a null
// context has to answer 5000 and not 5002, so the type is looked at before the handle; a profile
// together with a null context answers 1000, so the profile is looked at before the context.
TEST_F(SectionPipeline, RefusalRowsOfTheThreeCalls) {
    Bytes good = section({{"net", 9, 77}});
    NyraContext_Buffer_t buffer = bufferOf(good);
    // The three variants are copies of the descriptor and still point at the bytes of good. Each
    // differs in one field, so a refusal can be traced to that field.
    NyraContext_Buffer_t version2 = buffer;
    version2.version = static_cast<NyraContext_BufferVersion_t>(2);
    NyraContext_Buffer_t memType1 = buffer;
    memType1.v1.memType = 1;
    NyraContext_Buffer_t noData = buffer;
    noData.v1.data = nullptr;
    uint64_t size = 0;
    // No object is registered under 0x777, and the expected lines print the number in hexadecimal.
    // The values 5 below only need to be non-null, because those handles are refused for being
    // present.
    const auto unknownContext = nyra::lumo::keyHandle<Nyra_ContextHandle_t>(0x777);
    const auto unknownGraph = nyra::lumo::keyHandle<Nyra_GraphHandle_t>(0x777);
    const auto someProfile = nyra::lumo::keyHandle<Nyra_ProfileHandle_t>(5);
    const auto someSignal = nyra::lumo::keyHandle<Nyra_SignalHandle_t>(5);

    // The call is stored and not run while the table is built, so that its log lines fall into the
    // collector of its own row. The line is a part of the expected text, not the whole of it.
    struct Case {
        const char *what;
        std::function<Status()> call;
        Status status;
        const char *line;
    };
    const Case cases[] = {
        {"size: type 0", [&] { return sp::contextGetBinarySectionSize(bundle, nullptr, nullptr, 0, &size); },
         kInvalidArgument, "Failed to get binary section size due to unknown binary section type: 0"},
        {"get: type 4",
         [&] { return sp::contextGetBinarySection(bundle, nullptr, nullptr, 4, &buffer, &size, nullptr, nullptr); },
         kInvalidArgument, "Failed to get binary section due to unknown binary section type: 4"},
        {"apply: type 0", [&] { return apply(0, good); }, kInvalidArgument,
         "Failed to apply adapter due to unknown binary section type: 0"},
        {"size: null context", [&] { return sp::contextGetBinarySectionSize(bundle, nullptr, nullptr, 1, &size); },
         kInvalidHandle, "Context handle is nullptr"},
        {"size: unknown context",
         [&] { return sp::contextGetBinarySectionSize(bundle, unknownContext, nullptr, 1, &size); }, kInvalidHandle,
         "Context isn't created with NyraContext_create"},
        {"size: null size out",
         [&] { return sp::contextGetBinarySectionSize(bundle, contextHandle(), nullptr, 1, nullptr); },
         kInvalidArgument, "NULL binary buffer size pointer."},
        {"size: unknown graph",
         [&] { return sp::contextGetBinarySectionSize(bundle, contextHandle(), unknownGraph, 1, &size); },
         kInvalidHandle, "Invalid graph handle 0x777. Unable to get binary section size"},
        {"size: graph", [&] { return sp::contextGetBinarySectionSize(bundle, contextHandle(), handle(net), 1, &size); },
         kNotSupported, "Update Binary generation not supported on this platform"},
        {"size: whole context",
         [&] { return sp::contextGetBinarySectionSize(bundle, contextHandle(), nullptr, 2, &size); }, kNotSupported,
         "Failed to get updatable serialized consolidated binary size"},
        {"get: profile before the context",
         [&] { return sp::contextGetBinarySection(bundle, nullptr, nullptr, 1, &buffer, &size, nullptr, someProfile); },
         kNotSupported, "does not support signal or profile"},
        {"get: signal",
         [&] {
             return sp::contextGetBinarySection(bundle, contextHandle(), nullptr, 1, &buffer, &size, someSignal,
                                                nullptr);
         },
         kNotSupported, "does not support signal or profile"},
        {"get: null descriptor",
         [&] {
             // A missing descriptor and a missing written pointer answer 5000, while a descriptor
             // of an unsupported version or memory type answers 1000. All four log the same line,
             // so here the status is what tells them apart.
             return sp::contextGetBinarySection(bundle, contextHandle(), nullptr, 1, nullptr, &size, nullptr, nullptr);
         },
         kInvalidArgument, "NULL binary buffer size and/or pointer."},
        {"get: null written",
         [&] {
             return sp::contextGetBinarySection(bundle, contextHandle(), nullptr, 1, &buffer, nullptr, nullptr,
                                                nullptr);
         },
         kInvalidArgument, "NULL binary buffer size and/or pointer."},
        {"get: version 2",
         [&] {
             return sp::contextGetBinarySection(bundle, contextHandle(), nullptr, 1, &version2, &size, nullptr,
                                                nullptr);
         },
         kNotSupported, "NULL binary buffer size and/or pointer."},
        {"get: memory type 1",
         [&] {
             return sp::contextGetBinarySection(bundle, contextHandle(), nullptr, 1, &memType1, &size, nullptr,
                                                nullptr);
         },
         kNotSupported, "NULL binary buffer size and/or pointer."},
        {"get: graph",
         [&] {
             // All arguments are valid in this row, so it passes the checks and its refusal comes
             // from the router.
             return sp::contextGetBinarySection(bundle, contextHandle(), handle(net), 3, &buffer, &size, nullptr,
                                                nullptr);
         },
         kNotSupported, "Failed to get updatable serialized binary\n"},
        {"apply: signal after the profile",
         [&] {
             // Both optional handles are set, and the expected line is the one about the signal. A
             // profile alone is not among the refusal rows of this call.
             return sp::contextApplyBinarySection(bundle, contextHandle(), handle(net), 1, &buffer, someProfile,
                                                  someSignal);
         },
         kNotSupported, "Currently NyraContext_applyBinarySection does not support signal"},
        {"apply: null context",
         [&] { return sp::contextApplyBinarySection(bundle, nullptr, handle(net), 1, &buffer, nullptr, nullptr); },
         kInvalidHandle, "Context handle is nullptr"},
        {"apply: null graph",
         [&] { return sp::contextApplyBinarySection(bundle, contextHandle(), nullptr, 1, &buffer, nullptr, nullptr); },
         kNotSupported, "Graph handle is nullptr. Whole contextHandle not supported"},
        {"apply: unknown context",
         [&] {
             return sp::contextApplyBinarySection(bundle, unknownContext, handle(net), 1, &buffer, nullptr, nullptr);
         },
         kInvalidHandle, "Context isn't created with NyraContext_create"},
        {"apply: unknown graph",
         [&] {
             return sp::contextApplyBinarySection(bundle, contextHandle(), unknownGraph, 1, &buffer, nullptr, nullptr);
         },
         kInvalidHandle, "Invalid graph handle 0x777. Unable to apply binary section"},
        {"apply: null descriptor",
         [&] {
             // Only a null descriptor answers 5000 here. A descriptor that is present but has no
             // data, or has version 2, answers 1000 in the rows that follow.
             return sp::contextApplyBinarySection(bundle, contextHandle(), handle(net), 1, nullptr, nullptr, nullptr);
         },
         kInvalidArgument, "NULL binary buffer structure cannot be null"},
        {"apply: no data",
         [&] {
             return sp::contextApplyBinarySection(bundle, contextHandle(), handle(net), 1, &noData, nullptr, nullptr);
         },
         kNotSupported, "NULL binary buffer size and/or pointer."},
        {"apply: version 2",
         [&] {
             return sp::contextApplyBinarySection(bundle, contextHandle(), handle(net), 1, &version2, nullptr, nullptr);
         },
         kNotSupported, "NULL binary buffer size and/or pointer."},
        {"apply: ends at the router", [&] { return apply(1, good); }, kLoading, "Adapter apply failed, err = 1009"},
    };
    // Each row gets a fresh collector, so a line logged by an earlier row cannot satisfy a later
    // one. The status has to be checked first, because that expression makes the call that writes
    // the lines.
    for (const Case &c : cases) {
        LogLines log;
        EXPECT_EQ(c.call(), c.status) << c.what << "\n" << log.all();
        EXPECT_TRUE(log.contains(c.line)) << c.what << ": " << c.line << "\n" << log.all();
    }
}

// The arguments are otherwise valid, so the 1007 can only come from the mark on the context. The
// two getters are asked with and without a graph to show that the answer does not depend on it.
TEST_F(SectionPipeline, AnInvalidatedContextAnswers1007ToAllThree) {
    context().markInvalid();
    const Bytes good = section({{"net", 9, 77}});
    const NyraContext_Buffer_t b = bufferOf(good);
    uint64_t size = 0;
    LogLines log;
    EXPECT_EQ(sp::contextGetBinarySectionSize(bundle, contextHandle(), handle(net), 1, &size), kSsr);
    EXPECT_EQ(sp::contextGetBinarySection(bundle, contextHandle(), nullptr, 1, &b, &size, nullptr, nullptr), kSsr);
    EXPECT_TRUE(log.contains(" <E> context " + std::to_string(contextKey) + " is invalid"));
    EXPECT_EQ(apply(1, good), kSsr);
    // The application words its line differently from the getters, "contextHandle" where they say
    // "context", so this check cannot be met by the lines of the two calls before it.
    EXPECT_TRUE(log.contains(" <E> contextHandle " + std::to_string(contextKey) + " is invalid"));
}

// With this setting on, type 3 for a graph is refused with 5000 before the router is reached. Type
// 1 is narrowed to weights-only instead and goes on, so its 1000 is the router's answer. The
// setting belongs to the graph, so a call without a graph is not stopped by it.
TEST_F(SectionPipeline, NonUpdatableQuantizationRefusesAQuantOnlyGraphSection) {
    graph(net).settings.setBool(gs::kUpdateableParams, true, nyra::kSettingOverride, nyra::kKeepMark);
    uint64_t size = 0;
    LogLines log;
    EXPECT_EQ(sp::contextGetBinarySectionSize(bundle, contextHandle(), handle(net), 3, &size), kInvalidArgument);
    EXPECT_TRUE(log.contains("Non-Updatable Quant is enabled, but given binary section type is quant-only!"));
    // Without a graph the router is asked first.
    EXPECT_EQ(sp::contextGetBinarySectionSize(bundle, contextHandle(), nullptr, 3, &size), kNotSupported);
    EXPECT_EQ(sp::contextGetBinarySectionSize(bundle, contextHandle(), handle(net), 1, &size), kNotSupported);
    EXPECT_TRUE(log.contains("automatically change binary section type from whole adapter to weights-only"));
}

TEST_F(SectionPipeline, ApplicationChecksBeforeTheRouter) {
    // This graph is made inside the context so that its handle is registered, and it is taken out
    // of the context further down. Its row thus gets past the handle lookup and fails on
    // membership.
    const uint32_t other = addGraph("other", {in}, {out});
    struct Case {
        const char *what;
        uint32_t type;
        Bytes bytes;
        Status status;
        const char *line;
    };
    const Bytes damaged = section({{"net", 9, 77}}, 1, false, {5, 36, 0}, {1, 1, 0});
    // The number of entries changes the answer to a wrong name. A single entry is compared with
    // the graph directly and answers 1009, naming both; with several entries or none, a search
    // finds no match and answers 5002. The row with "x" before "net" shows that the match need not
    // be the first entry.
    const Case cases[] = {
        {"one entry of another name", 1, section({{"elsewhere", 9, 77}}), kLoading,
         "Wrong Graph binary used for loading. Binary graph name elsewhere Graph handle name net"},
        {"several entries, none of the name", 1, section({{"a", 1, 1}, {"b", 2, 2}}), kInvalidHandle,
         "Binary does not have adapter matching the graph handle"},
        {"no entries", 1, section({}), kInvalidHandle, "Binary does not have adapter matching the graph handle"},
        {"quant-only asked of a weights-only section", 3, section({{"net", 9, 77}}, 2), kLoading,
         "type in parameter: 3 != type in flat buffer header: 2"},
        {"whole asked of a weights-only section with another hash", 1, section({{"net", 9, 78}}, 2), kLoading,
         "Can't apply weights only adapter due to quant params blob hash mismatch!"},
        {"another API version", 1, section({{"net", 9, 77}}, 1, false, {5, 35, 0}), kLoading,
         "It is not compatible with Contextbin"},
        {"unreadable version", 1, damaged, kLoading, "Failed to read the header in the binary buffer"},
        {"graph of no context", 1, section({{"other", 9, 77}}), kInvalidArgument,
         "The graph handle is not part of context"},
        {"the entry of the graph's name reaches the router", 1, section({{"x", 1, 1}, {"net", 9, 77}}, 2), kLoading,
         "Could not apply binary! Binary is misformed"},
        {"a section blob of version 0 on its own", 1, section({{"net", 9, 77}}, 1, false, {5, 36, 0}, {0, 5, 0}),
         kLoading, "Could not apply binary! Binary is misformed"},
        {"a section blob of version 1 must come in a container", 1,
         support::composeSectionBlobFromRecord(support::composeSectionRecord({.entries = {{"net", 9, 77}}}), {{1}}),
         nyra::status::kSystemInvalidArgument, "Adapter apply failed, err = 30001"},
    };
    // Only the context's list loses the graph. The graph object stays, which is what the row
    // "graph of no context" relies on.
    context().removeGraphHandle(other);
    for (const Case &c : cases) {
        LogLines log;
        // The row is picked by its label, so the two texts must stay equal. If the label alone
        // were changed, the section for "other" would be applied to "net" and answer 1009 for the
        // wrong name instead of 5000.
        const uint32_t target = std::string(c.what) == "graph of no context" ? other : net;
        EXPECT_EQ(apply(c.type, c.bytes, target), c.status) << c.what << "\n" << log.all();
        EXPECT_TRUE(log.contains(c.line)) << c.what << "\n" << log.all();
    }
    LogLines log;
    // Whole is asked, the header says weights-only, and the hash 77 matches the cached one. The
    // type is therefore switched to 2 and the call goes on to the router, whose refusal becomes
    // the 1009. With the hash 78, as in the table, it would stop at the mismatch.
    EXPECT_EQ(apply(1, section({{"net", 9, 77}}, 2)), kLoading);
    EXPECT_TRUE(log.contains("switch to use actual section type: 2"));
    EXPECT_TRUE(log.contains("Binary section type read from flat buffer header is weights-only"));
    log.clear();
    // An unknown type in the header is no refusal of its own: 9 is taken as whole, which agrees
    // with the type asked for, and the call again ends at the router.
    EXPECT_EQ(apply(1, section({{"net", 9, 77}}, 9)), kLoading);
    EXPECT_TRUE(log.contains("Binary section type 9 read from flat buffer header is unknown, taking it as whole"));
}

TEST_F(SectionPipeline, TruncatedSectionsAreRefusedInsideTheirBytes) {
    // Exact-size copies, so that a read past the caller's bytes is caught by the sanitizer build.
    const Bytes raw = section({{"net", 9, 77}}, 1, false, {5, 36, 0}, {0, 1, 0});
    // The loop tries each proper prefix, from one byte to one byte short of the whole. It starts
    // at 1 because an empty vector may have a null data pointer, and that is a different refusal,
    // answered with 1000.
    for (size_t n = 1; n < raw.size(); ++n) {
        const Bytes cut(raw.begin(), raw.begin() + static_cast<long>(n));
        EXPECT_EQ(apply(1, cut), kLoading) << "cut to " << n;
    }
    const Bytes wrapped = section({{"net", 9, 77}});
    for (size_t n = 1; n < wrapped.size(); ++n) {
        const Bytes cut(wrapped.begin(), wrapped.begin() + static_cast<long>(n));
        // A cut may fall in the container or in the section inside it, and these can answer with
        // different statuses, so only success is excluded here. The bare blob above has no
        // container, and one status is expected throughout.
        EXPECT_NE(apply(1, cut), 0u) << "cut to " << n;
    }
}

TEST_F(SectionPipeline, AFailedApplicationLeavesTheGraphAsItWas) {
    LumoGraph &g = graph(net);
    // A memory limit hint turns on the mode in which an applied section is kept for later. Without
    // it, pendingAdapter would stay empty whatever the outcome, and the check for null below would
    // show nothing.
    context().settings.setUint64(nyra::lumo::object::context_setting::kMemoryLimitHint, 1 << 20, nyra::kSettingOverride,
                                 nyra::kKeepMark);
    LogLines log;
    EXPECT_EQ(apply(3, section({{"net", 9, 77}}, 3)), kLoading);
    // The line proves that the call got as far as announcing the block, so the zero in
    // adapterBlock is the state after the failure and not that of a call refused earlier.
    EXPECT_TRUE(log.contains("A quant only adapter is being applied, block graph execution"));
    EXPECT_EQ(g.adapterBlock.load(), 0) << "a refused quant-only adapter does not block the graph";
    EXPECT_EQ(g.pendingAdapter.data, nullptr);
    EXPECT_EQ(g.quantParamsHash, 77u);
}

// The rows build on each other and cannot be reordered. Quant-only moves the cached hash from 77
// to 500 and blocks the graph; weights-only must then carry 500 to be accepted, and it lifts the
// block; whole may bring a new hash, 600, and leaves the graph unblocked.
TEST_F(SectionPipeline, AppliedSectionsUpdateTheGraph) {
    useSectionRouter();
    LumoGraph &g = graph(net);
    struct Case {
        uint32_t type;
        uint64_t hash;
        uint8_t blocked;
        uint64_t cached;
        const char *line;
    };
    const Case cases[] = {
        {3, 500, 1, 500, "Updating cached quant params blob hash from 77 to 500"},
        {2, 500, 0, 500, "section type 2 succeeds.\n"},
        {1, 600, 0, 600, "Updating cached quant params blob hash from 500 to 600"},
    };
    for (const Case &c : cases) {
        LogLines log;
        // A failed row ends the test, since the rows after it count on the hash it should have
        // left. The type asked for equals the type in the header, so no switch of type takes
        // place.
        ASSERT_EQ(apply(c.type, section({{"net", 9, c.hash}}, c.type)), 0u) << log.all();
        EXPECT_EQ(g.adapterBlock.load(), c.blocked) << c.type;
        EXPECT_EQ(g.quantParamsHash, c.cached) << c.type;
        EXPECT_EQ(capable.applied, (Bytes{0xAB, 0xCD}));
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
    // A graph that is not the first of a shared-weights section is applied from the first one's payload too.
    const Bytes shared = support::composeContextBinary(support::composeSectionBlobFromRecord(
        support::composeSectionRecord({.sectionFlag = true, .entries = {{"base", 1, 1}, {"net", 9, 600}}}),
        {{1, 1, 1}, {2, 2}}));
    // "net" is the second entry, so its own payload is {2, 2} and the shared one is {1, 1, 1} from
    // "base". The entry carries 600, the hash cached by the last row above.
    ASSERT_EQ(apply(1, shared), 0u);
    EXPECT_EQ(capable.sharedApplied, (Bytes{1, 1, 1}));
    EXPECT_EQ(capable.applied, (Bytes{2, 2}));
    // An entry beyond the 256th is found and checked as itself.
    std::vector<support::SectionEntrySpec> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({"g" + std::to_string(i), 1, 1});
    // Index 280 does not fit in one byte: cut to eight bits it would be 24, the entry "g24" with
    // the payload {7}. The distinct payload {2, 8, 0} shows that the full index was used for the
    // name as well as for the bytes.
    many[280] = {"net", 9, 600};
    std::vector<Bytes> payloads(300, Bytes{7});
    payloads[280] = {2, 8, 0};
    ASSERT_EQ(apply(1, support::composeContextBinary(support::composeSectionBlobFromRecord(
                           support::composeSectionRecord({.entries = many}), payloads))),
              0u);
    EXPECT_EQ(capable.applied, (Bytes{2, 8, 0}));
    // In the low-memory mode the section is kept, as a copy, for the next graph switch.
    context().settings.setUint64(nyra::lumo::object::context_setting::kMemoryLimitHint, 1 << 20, nyra::kSettingOverride,
                                 nyra::kKeepMark);
    {
        // The section is weights-only with the hash 600, which still matches the cached one. It
        // lives in a block of its own so that the graph cannot depend on the caller's buffer.
        Bytes temporary = section({{"net", 9, 600}}, 2);
        ASSERT_EQ(apply(2, temporary), 0u);
        const Bytes kept = temporary;
        // Assigning the same number of bytes overwrites the storage in place. If the graph had
        // kept a pointer to the caller's buffer and not a copy, the comparison below would read
        // zeros. What is kept is the whole binary with its container, not just the payload.
        temporary.assign(temporary.size(), 0);
        ASSERT_NE(g.pendingAdapter.data, nullptr);
        EXPECT_EQ(Bytes(g.pendingAdapter.data, g.pendingAdapter.data + g.pendingAdapter.size), kept);
        EXPECT_EQ(g.pendingAdapter.sectionType, 2u);
    }
}

TEST_F(SectionPipeline, EncryptedSectionsInAContainerHandTheirInformationToTheContext) {
    useSectionRouter();
    const Bytes blob = support::composeSectionBlobFromRecord(
        support::composeSectionRecord({.entries = {{"net", 9, 77}},
                                       .encrypted = true,
                                       .segments = {{{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}}},
                                       .metadata = kSecret}),
        {{0xAB}});
    // This buffer must stay alive while the context's record is read, because the metadata pointer
    // in that record points into it.
    const Bytes binary = support::composeContextBinary(blob);
    LogLines log;
    ASSERT_EQ(apply(1, binary), 0u) << log.all();
    EXPECT_TRUE(log.contains(" <V> EncryptionFlag is 1"));
    // The argument picks one of two records: true gives the one filled from an applied section,
    // false the one that belongs to the context's own binary.
    const nyra::lumo::object::SecurityRecord &r = context().securityInfo(true);
    EXPECT_TRUE(r.encrypted);
    ASSERT_EQ(r.metadataSize, kSecret.size());
    EXPECT_EQ(std::memcmp(r.metadata, kSecret.data(), kSecret.size()), 0);
    // The two bounds show that the metadata is referred to inside the caller's buffer and not
    // copied. Whoever uses the record later depends on that buffer.
    EXPECT_GE(static_cast<const uint8_t *>(r.metadata), binary.data());
    EXPECT_LT(static_cast<const uint8_t *>(r.metadata), binary.data() + binary.size());
    // Values 0, 2 and 5 of each segment.
    EXPECT_EQ(r.segmentsA.count(1) + r.segmentsB.count(1), 2u);
    // The first values of the two segments are 1 and 8. Adding up both containers leaves open
    // which of them holds an entry and checks only how many there are.
    EXPECT_EQ(r.segmentsA.count(8) + r.segmentsB.count(8), 2u);
    const std::string secret(kSecret.begin(), kSecret.end());
    EXPECT_EQ(log.all().find(secret), std::string::npos) << "the metadata bytes are never logged";
    EXPECT_FALSE(context().securityInfo(false).encrypted) << "the binary's own record is untouched";

    // An encrypted container without segments is refused before the section is read.
    const Bytes bad = support::composeContextBinary(support::composeSectionBlobFromRecord(
        support::composeSectionRecord({.entries = {{"net", 9, 77}}, .encrypted = true, .metadata = kSecret}), {{1}}));
    log.clear();
    // The capable router is still in place and would accept the section, so the failure comes from
    // the encryption information alone.
    EXPECT_EQ(apply(1, bad), nyra::status::kContextCreateFromBinary);
    EXPECT_TRUE(log.contains("failed to parse segment info for encrypted model.!"));
    EXPECT_TRUE(log.contains("Failed to parse encryption info when creating context from binary."));
}

TEST_F(SectionPipeline, AProducedSectionReadsBackAndAppliesToItsGraph) {
    useSectionRouter();
    // A non-zero value marks the graph as already re-finalized, so asking for the size does not
    // start a re-finalize. That would fail here, as finalizeAnswer is still 1000.
    graph(net).refinalizeResult = 1;
    uint64_t size = 0;
    LogLines log;
    ASSERT_EQ(sp::contextGetBinarySectionSize(bundle, contextHandle(), handle(net), 1, &size), 0u) << log.all();
    EXPECT_TRUE(log.contains("Get serialized updatable binary - get context binary size succeeds"));
    // The buffer is five bytes larger than needed, so that the written size can be told from the
    // capacity. The first attempt below claims one byte less than needed and must be refused.
    Bytes dest(size + 5, 0xEE);
    NyraContext_Buffer_t b = bufferOf(dest);
    b.v1.dataSize = size - 1;
    uint64_t written = 0;
    EXPECT_EQ(sp::contextGetBinarySection(bundle, contextHandle(), handle(net), 1, &b, &written, nullptr, nullptr),
              nyra::status::kContextGetBinaryFailed);
    EXPECT_TRUE(log.contains("Insufficient memory allocated."));
    b.v1.dataSize = dest.size();
    ASSERT_EQ(sp::contextGetBinarySection(bundle, contextHandle(), handle(net), 1, &b, &written, nullptr, nullptr), 0u)
        << log.all();
    EXPECT_EQ(written, size);

    const void *blob = nullptr;
    uint64_t blobSize = 0;
    // What the call writes is a container, so the section blob has to be taken out of it before it
    // can be parsed.
    ASSERT_EQ(nyra::Serializer::getContextBlob(dest.data(), written, &blob, &blobSize), 0u);
    nyra::SectionDescription d;
    nyra::parseSectionBlob(d, static_cast<const uint8_t *>(blob), blobSize);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.backendId, 6u);
    EXPECT_EQ(d.apiVersion, (nyra::SectionApiVersion{5, 36, 0}));
    EXPECT_EQ(d.sectionFlag, 0u);
    ASSERT_EQ(d.graphs.size(), 1u);
    EXPECT_EQ(d.graphs[0].name, "net");
    // The number 9 is the sectionWord that SetUp gave the graph; the hash below it is not the
    // graph's cached 77.
    EXPECT_EQ(d.graphs[0].graphNumber, 9u);
    EXPECT_EQ(d.graphs[0].quantParamsHash, 0x5EEDu) << "the router's hash";
    const nyra::SectionPayload p = nyra::locateSectionGraphBlob(static_cast<const uint8_t *>(blob), blobSize, 0);
    ASSERT_EQ(p.status, 0u);
    // The offset counts from the start of the section blob, not from the start of the container in
    // dest.
    EXPECT_EQ(
        Bytes(static_cast<const uint8_t *>(blob) + p.offset, static_cast<const uint8_t *>(blob) + p.offset + p.size),
        capable.payload);

    // Only the written bytes go back in, without the five spare ones. The section is a whole one,
    // so its hash may differ from the cached 77 and the application still succeeds.
    const Bytes produced(dest.begin(), dest.begin() + static_cast<long>(written));
    ASSERT_EQ(apply(1, produced), 0u) << log.all();
    EXPECT_EQ(capable.applied, capable.payload);

    // The whole context: every graph in ascending handle order, with the section flag set.
    const uint32_t second = addGraph("second", {in}, {out});
    // The whole-context call covers this graph too, so it needs the same mark as "net"; without it
    // the call would have to re-finalize it first.
    graph(second).refinalizeResult = 1;
    uint64_t whole = 0;
    ASSERT_EQ(sp::contextGetBinarySectionSize(bundle, contextHandle(), nullptr, 2, &whole), 0u) << log.all();
    Bytes all(whole);
    NyraContext_Buffer_t wb = bufferOf(all);
    ASSERT_EQ(sp::contextGetBinarySection(bundle, contextHandle(), nullptr, 2, &wb, &written, nullptr, nullptr), 0u);
    ASSERT_EQ(nyra::Serializer::getContextBlob(all.data(), written, &blob, &blobSize), 0u);
    nyra::parseSectionBlob(d, static_cast<const uint8_t *>(blob), blobSize);
    ASSERT_EQ(d.graphs.size(), 2u);
    EXPECT_EQ(d.graphs[0].name, "net");
    EXPECT_EQ(d.graphs[1].name, "second");
    EXPECT_EQ(d.sectionFlag, 1u);
    EXPECT_EQ(d.sectionType, 2u);
    // Index 1 is the second graph. Its payload has the same length as the first one's, because the
    // router answers alike for each graph.
    EXPECT_EQ(nyra::locateSectionGraphBlob(static_cast<const uint8_t *>(blob), blobSize, 1).size,
              capable.payload.size());
}

TEST_F(SectionPipeline, SectionBinaryInformationDescribesTensorsAsUpdated) {
    LumoGraph &g = graph(net);
    std::vector<uint32_t> replacementDims{3, 3};
    Nyra_Tensor_t replacement = tensorDef(1, "in_updated", NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE, replacementDims);
    // Pending updates are keyed by tensor id. The id 1 is that of the graph's input, so this
    // description takes the input's place in the information, while the output with id 2 has no
    // update and keeps its own.
    g.pendingUpdates[1] = std::make_unique<LumoTensor>(replacement);
    // A graph with no name and no tensors serves the checks on missing parts further down.
    const uint32_t bare = addGraph("", {}, {});

    for (const bool v3 : {false, true}) {
        NyraSystemContext_BinaryInfo_t info{};
        info.version = v3 ? NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3 : NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1;
        ASSERT_EQ(v3 ? sp::addContextGraphsToBinaryInfoV3(bundle, &info, net)
                     : sp::addContextGraphsToBinaryInfo(bundle, &info, net),
                  0u);
        const auto &body = info.contextBinaryInfoV1;
        const NyraSystemContext_GraphInfo_t *graphs = v3 ? info.contextBinaryInfoV3.graphs : body.graphs;
        ASSERT_NE(graphs, nullptr);
        EXPECT_EQ(graphs[0].version,
                  v3 ? NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3 : NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1);
        const NyraSystemContext_GraphInfoV1_t &gi = graphs[0].graphInfoV1;
        EXPECT_STREQ(gi.graphName, "net");
        ASSERT_EQ(gi.numGraphInputs, 1u);
        EXPECT_STREQ(gi.graphInputs[0].v1.name, "in_updated") << "the update's description in the input's place";
        EXPECT_EQ(gi.graphInputs[0].v1.dimensions[0], 3u);
        EXPECT_STREQ(gi.graphOutputs[0].v1.name, "out");
        if (v3) {
            EXPECT_EQ(graphs[0].graphInfoV3.numUpdateableTensors, 0u);
            EXPECT_EQ(graphs[0].graphInfoV3.graphInfoBlob, nullptr);
        }
        // Each filled description is released before the next round. The pointers read from it
        // above must not be used after this call, which also sets the graph count back to 0.
        sp::releaseSectionGraphs(&info);
        EXPECT_EQ(body.numGraphs, 0u);
    }
    EXPECT_STREQ(g.name.c_str(), "net") << "names stay the graph's";

    LogLines log;
    NyraSystemContext_BinaryInfo_t info{};
    info.version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1;
    EXPECT_EQ(sp::addContextGraphsToBinaryInfo(bundle, &info, 0x777), nyra::status::kContextGetBinaryFailed);
    EXPECT_TRUE(log.contains("Context Graph not found in the registry"));
    EXPECT_EQ(sp::addContextGraphsToBinaryInfo(bundle, nullptr, net), kInvalidArgument);
    EXPECT_TRUE(log.contains("Invalide context binary info handle for adding context graphs."));
    // Missing names and outputs are logged with the graph's position in the list, here [1], but
    // they do not fail the call: both graphs are counted.
    ASSERT_EQ(sp::addGraphListToBinaryInfo({&g, &graph(bare)}, &info), 0u);
    EXPECT_EQ(info.contextBinaryInfoV1.numGraphs, 2u);
    EXPECT_EQ(info.contextBinaryInfoV1.graphs[1].graphInfoV1.numGraphOutputs, 0u);
    EXPECT_TRUE(log.contains("No graph outputs present for graph [1]"));
    EXPECT_TRUE(log.contains("No graph name present for graph [1]"));
    sp::releaseSectionGraphs(&info);
    // An empty list is a success with no graphs, not an error.
    ASSERT_EQ(sp::addGraphListToBinaryInfoV3({}, &info), 0u);
    EXPECT_EQ(info.contextBinaryInfoV3.numGraphs, 0u);
}

TEST_F(SectionPipeline, GraphUpdateOperationsEndAtTheRouter) {
    LumoGraph &g = graph(net);
    LogLines log;
    // The device may be null here because the graph has no updatable tensors and is refused before
    // a device matters.
    EXPECT_EQ(sp::reFinalizeGraph(bundle, g, context(), nullptr), kNotSupported);
    EXPECT_TRUE(log.contains("ReFinalize is not supported on graph without UPDATEABLE_ tensor types"));
    // With one updatable tensor the first check passes, and the same status 1000 now comes from
    // the router's prerequisite step. The log is cleared so that the lines of the two refusals are
    // not mixed up.
    g.updatableTensors.push_back(g.inputs[0]);
    log.clear();
    EXPECT_EQ(sp::reFinalizeGraph(bundle, g, context(), nullptr), kNotSupported);
    EXPECT_TRUE(log.contains(" <V> Updatable tensors not supported."));
    EXPECT_TRUE(log.contains("Failed to fullfill prerequisite before applying new tensor to graph"));
    EXPECT_EQ(sp::getQuantParamsHash(bundle, context(), g), kNotSupported);
    uint64_t full = 1, patch = 1;
    // Type 7 is refused as an argument before the router is asked; type 1 is valid and gets the
    // router's own refusal.
    EXPECT_EQ(sp::estimateAdapterPatchSize(bundle, context(), g, &full, &patch, 7), kInvalidArgument);
    EXPECT_EQ(sp::estimateAdapterPatchSize(bundle, context(), g, &full, &patch, 1), kNotSupported);

    // Behind a router that re-finalizes: the engine steps run, and only a whole success is recorded.
    useSectionRouter();
    std::vector<uint32_t> updDims{1, 2};
    g.pendingUpdates[1] =
        std::make_unique<LumoTensor>(tensorDef(1, "in", NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE, updDims));
    // The first number, 31, is the engine node that the re-finalize must pass on as a
    // prerequisite; the expected set below holds just that node.
    g.pendingUpdates[1]->inputDef = {31, 0, true};
    log.clear();
    // The prerequisites succeed and finalizeGraph answers 1000, which comes out as 6022. The
    // recorded set shows that the prerequisite step ran before the failing one, and
    // refinalizeResult stays 0, so a later call does not take the graph for re-finalized.
    EXPECT_EQ(sp::reFinalizeGraph(bundle, g, context(), devices.getDevice(deviceKey)), 6022u) << log.all();
    EXPECT_TRUE(log.contains("Failed to finalize the graph. Unexpected internal error."));
    EXPECT_EQ(capable.prerequisites, std::set<uint32_t>{31}) << "the engine node of the pending update";
    EXPECT_EQ(g.refinalizeResult, 0u);
    capable.finalizeAnswer = 0;
    ASSERT_EQ(sp::reFinalizeGraph(bundle, g, context(), devices.getDevice(deviceKey)), 0u) << log.all();
    EXPECT_NE(g.refinalizeResult, 0u);
    g.pendingUpdates.clear();
    // The const tracking part below reads the options recorded by the base fixture's router, so
    // that router has to be back in place.
    bundle.router = &router;

    // Tensor registration.
    struct Case {
        uint32_t type;
        uint32_t encoding;
        Status status;
        bool registered;
    };
    // Status and registration are separate results. An updatable static tensor is refused with
    // 7005 for vector and block encodings but taken with scale and offset, an updatable native one
    // is taken with a vector encoding, and the last two rows succeed without being registered.
    const Case cases[] = {
        {NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE, NYRA_QUANTIZATION_ENCODING_VECTOR, 0, true},
        {NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, NYRA_QUANTIZATION_ENCODING_VECTOR, 7005, false},
        {NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, NYRA_QUANTIZATION_ENCODING_BLOCK, 7005, false},
        {NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET, 0, true},
        {NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE, NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET, 0, false},
        {NYRA_TENSOR_TYPE_STATIC, NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET, 0, false},
    };
    for (const Case &c : cases) {
        Nyra_Tensor_t d = tensorDef(9, "u", c.type, dims);
        d.v1.quantizeParams.quantizationEncoding = static_cast<Nyra_QuantizationEncoding_t>(c.encoding);
        LumoTensor t(d);
        const size_t before = g.updatableTensors.size();
        EXPECT_EQ(sp::registerUpdatableStaticTensor(g, t, d), c.status) << c.type << "/" << c.encoding;
        EXPECT_EQ(g.updatableTensors.size(), before + (c.registered ? 1 : 0)) << c.type << "/" << c.encoding;
        // The entry is taken off again so that each row starts from the same list and none is left
        // for t, which ends with this round.
        if (c.registered) g.updatableTensors.pop_back();
    }

    // Const tracking asks for the engine option and stops at the router's 4003.
    g.engineGraphId = 7;
    // Earlier steps may have left options behind, and the comparison below is for the exact list.
    router.options.clear();
    sp::prepareConstTracking(bundle, g, 0, 0);
    EXPECT_EQ(router.options, (std::vector<std::string>{"disable_const_reduce=1"}));
    EXPECT_FALSE(g.constTracked);
    EXPECT_TRUE(g.constRecords.empty());

    // Where the router answers, the graph keeps the record; the path joins its pieces without separators.
    useSectionRouter();
    // The setting is turned on here so that the check at the end can show that the successful call
    // turned it off.
    g.settings.setBool(gs::kConstTracking, true, nyra::kSettingOverride, nyra::kKeepMark);
    sp::prepareConstTracking(bundle, g, 0, 0);
    // The path is made of a dot, the graph's name "net", its engineGraphId 7 and the fixed ending.
    // The refused call before this one left no record, so the list below holds just the router's
    // 42.
    EXPECT_EQ(capable.trackedPath, ".net7binary_section_generator.tmp");
    EXPECT_TRUE(g.constTracked);
    EXPECT_EQ(g.constRecords, std::vector<uint32_t>{42});
    EXPECT_EQ(g.constTrackingPath, ".net7binary_section_generator.tmp");
    EXPECT_TRUE(g.settings.getBool(15));
    EXPECT_FALSE(g.settings.getBool(gs::kConstTracking));
}

} // namespace

namespace {

// Context creation reads a binary's encryption information with the same readers, from its context blob.
TEST_F(SectionPipeline, AnEncryptedContextBlobHandsItsInformationToTheContext) {
    auto g = support::makeGraph("enc", support::composePickle({}));
    // The unencrypted blob is both the source for the encrypted one and the counter-example at the
    // end of the test.
    const Bytes plain = support::composeContextBlob({{g.get()}, {}, 100, false});
    std::vector<nyra::SegmentInfo> segments(2);
    segments[0].values = {1, 2, 3, 4, 5, 6, 0, 7};
    segments[1].values = {21, 22, 23, 24, 25, 26, 0, 27};
    nyra::ContextBlob writer;
    uint64_t end = 0, shift = 0;
    ASSERT_EQ(nyra::writeEncryptionInfo(writer, segments, kSecret, &end, &shift, plain.data(), plain.size(), false),
              0u);
    // The encrypted blob is put together by hand: the first 24 header bytes are kept, the 64-bit
    // value at byte 24 is replaced by end, the encryption record follows from byte 32, and then
    // comes the tail of the plain blob.
    Bytes blob(plain.begin(), plain.begin() + 24);
    blob.resize(32);
    support::putU64(blob, 24, end);
    blob.insert(blob.end(), writer.recordBuilder.GetBufferPointer(),
                writer.recordBuilder.GetBufferPointer() + writer.recordBuilder.GetSize());
    // The value at byte 24 tells where the tail begins. For the plain blob it is read from there,
    // so the copy starts at the right place however long the header is.
    blob.insert(blob.end(), plain.begin() + static_cast<long>(support::getU64(plain, 24)), plain.end());

    LogLines log;
    // The 3 passed in is handed to the record and comes back as its value. The last argument,
    // false, selects the context's own record, so the one for sections must stay unencrypted.
    ASSERT_EQ(sp::contextReadEncryptionInfo(blob.data(), blob.size(), context(), 3, false), 0u) << log.all();
    const nyra::lumo::object::SecurityRecord &r = context().securityInfo(false);
    EXPECT_TRUE(r.encrypted);
    EXPECT_EQ(r.metadataSize, kSecret.size());
    EXPECT_EQ(r.value, 3u);
    // Two segments with two entries each give 4 over both containers.
    EXPECT_EQ(r.segmentsA.size() + r.segmentsB.size(), 4u);
    EXPECT_TRUE(log.contains(" <V> EncryptionFlag is 1"));
    EXPECT_EQ(log.all().find(std::string(kSecret.begin(), kSecret.end())), std::string::npos);
    EXPECT_FALSE(context().securityInfo(true).encrypted);
    // A plain blob reads unencrypted and hands nothing on.
    log.clear();
    EXPECT_EQ(sp::contextReadEncryptionInfo(plain.data(), plain.size(), context(), 3, false), 0u);
    EXPECT_TRUE(log.contains(" <V> EncryptionFlag is 0"));
    // r still refers to the context's record, so the unchanged count shows that reading the plain
    // blob neither added entries nor removed them.
    EXPECT_EQ(r.segmentsA.size() + r.segmentsB.size(), 4u);
}

} // namespace

namespace {

// The same call is repeated while one obstacle after another is removed, so each refusal shows the
// next check: finalized, tensor updates finalized, device known, re-finalize possible. The capable
// router is in place, so none of the refusals is due to a router that cannot produce sections.
TEST_F(SectionPipeline, GraphSectionsNeedAFinalizedGraphOfTheContext) {
    useSectionRouter();
    LumoGraph &g = graph(net);
    uint64_t size = 0;
    // The lambda builds its arguments anew on each call, so it sees the changes made to the graph
    // and the context in between.
    auto sizeOf = [&] { return sp::contextGetBinarySectionSize(bundle, contextHandle(), handle(net), 1, &size); };
    LogLines log;
    g.settings.setBool(gs::kFinalized, false, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(sizeOf(), 5003u);
    EXPECT_TRUE(log.contains(" <E> Graph net is not finalized"));
    g.settings.setBool(gs::kFinalized, true, nyra::kSettingOverride, nyra::kKeepMark);
    std::vector<uint32_t> d{1, 2};
    g.pendingUpdates[1] = std::make_unique<LumoTensor>(tensorDef(1, "in", NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE, d));
    g.settings.setUint32(gs::kTensorUpdates, 2, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(sizeOf(), 5003u) << "tensor updates not yet finalized";
    // With the pending update gone, the graph counts as having no open updates, even though
    // kTensorUpdates keeps its value 2.
    g.pendingUpdates.clear();
    // Without updates or an earlier re-finalize the graph is re-finalized first, which needs the device.
    context().setDeviceHandle(0x999);
    log.clear();
    EXPECT_EQ(sizeOf(), kInvalidHandle);
    EXPECT_TRUE(log.contains("Context has missing device information"));
    // The real device is put back, so the next refusal can come from the re-finalize itself. That
    // one stops because nothing was added to the graph's updatableTensors.
    context().setDeviceHandle(deviceKey);
    EXPECT_EQ(sizeOf(), kNotSupported) << "a graph without updatable tensors cannot be re-finalized";
    EXPECT_TRUE(log.contains("Could not prepare context before serialisation"));
    context().removeGraphHandle(net);
    // Membership is checked ahead of the re-finalize: the graph still cannot be re-finalized, yet
    // the answer is now 5000 and no longer 1000.
    EXPECT_EQ(sizeOf(), kInvalidArgument);
    EXPECT_TRUE(log.contains("The graphId is not part of context."));
}

} // namespace
