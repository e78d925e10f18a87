// Profiles on the API's main road, every call through the loaded library's interface table: the events of a
// context created from a binary, of executions at each level, and of the context's free, read back through
// the profile slots.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nyra/NyraContext.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraProfile.h"
#include "support/quant_add_graph.h"

namespace {

// Returns null after recording a failure, so the caller has to check before using the table. The
// library is opened with RTLD_NODELETE and is not closed here, which keeps the returned pointer
// into it valid for the rest of the process.
const NyraInterface_Table_t *loadTable() {
    void *lib = dlopen(NYRA_LUMO_LIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    // The tests run left to right: a missing symbol is caught before the call, and a failed call
    // before n is trusted. Exactly one provider is accepted, so list[0] below is the sole
    // candidate.
    if (get == nullptr || get(&list, &n) != NYRA_SUCCESS || n != 1) {
        ADD_FAILURE() << "no provider";
        return nullptr;
    }
    return &list[0]->table;
}

// The tensor stores raw pointers into dims and data instead of owning them, so both vectors must
// outlive it and must not be resized while it is in use.
Nyra_Tensor_t floatTensor(uint32_t id, Nyra_TensorType_t type, std::vector<uint32_t> &dims, std::vector<float> &data) {
    Nyra_Tensor_t t;
    // Zeroing the whole struct gives the fields that are not assigned below a defined value.
    std::memset(&t, 0, sizeof t);
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.id = id;
    t.v1.type = type;
    t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v1.dataType = NYRA_DATATYPE_FLOAT_32;
    t.v1.rank = static_cast<uint32_t>(dims.size());
    t.v1.dimensions = dims.data();
    t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v1.clientBuf.data = data.data();
    // The size is in bytes, not elements: six floats give 24.
    t.v1.clientBuf.dataSize = static_cast<uint32_t>(data.size() * sizeof(float));
    return t;
}

// An owned copy of one event and its sub-events, comparable after the profile has moved on to
// another call or is gone.
struct Event {
    uint32_t type;
    std::string identifier;
    uint64_t value;
    uint32_t unit;
    std::vector<Event> subs;
};

class ProfiledRoad : public ::testing::Test {
protected:
    void SetUp() override {
        t_ = loadTable();
        // A fatal assertion leaves SetUp at once and the test body is skipped, but TearDown still
        // runs. That is why TearDown checks the table first.
        ASSERT_NE(t_, nullptr);
        ASSERT_EQ(t_->backendCreate(nullptr, nullptr, &backend_), NYRA_SUCCESS);
        ASSERT_EQ(t_->deviceCreate(nullptr, nullptr, &device_), NYRA_SUCCESS);
        // Graphs that copy their input, in a binary without operator names.
        binary_ = support::contextBinaryOf({{"alpha", support::copyPickle(spec_.dims), spec_.dims},
                                            {"beta", support::copyPickle(spec_.dims), spec_.dims}});
    }
    void TearDown() override {
        if (t_ == nullptr) return;
        // Released in the reverse order of creation, the device before the backend.
        EXPECT_EQ(t_->deviceFree(device_), NYRA_SUCCESS);
        EXPECT_EQ(t_->backendFree(backend_), NYRA_SUCCESS);
    }

    // Recurses into the sub-events of each id; a count of zero returns an empty vector and ends
    // the descent.
    std::vector<Event> read(const Nyra_ProfileEventId_t *ids, uint32_t n) {
        std::vector<Event> out;
        for (uint32_t i = 0; i < n; ++i) {
            NyraProfile_EventData_t d{};
            EXPECT_EQ(t_->profileGetEventData(ids[i], &d), NYRA_SUCCESS);
            // A null identifier is turned into an empty string, because constructing a std::string
            // from a null pointer is undefined. With d zero-initialised, a failed lookup still
            // adds an entry, so positions keep matching the ids.
            Event e{d.type, d.identifier != nullptr ? d.identifier : "", d.value, d.unit, {}};
            const Nyra_ProfileEventId_t *subs = nullptr;
            uint32_t count = 0;
            EXPECT_EQ(t_->profileGetSubEvents(ids[i], &subs, &count), NYRA_SUCCESS);
            e.subs = read(subs, count);
            out.push_back(std::move(e));
        }
        return out;
    }
    // Copies what the profile holds at this moment. A later profiled call on the same handle
    // replaces those events, so read them before making it.
    std::vector<Event> events(Nyra_ProfileHandle_t profile) {
        const Nyra_ProfileEventId_t *ids = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(t_->profileGetEvents(profile, &ids, &n), NYRA_SUCCESS);
        return read(ids, n);
    }
    static std::vector<uint32_t> types(const std::vector<Event> &e) {
        std::vector<uint32_t> t;
        for (const Event &x : e)
            t.push_back(x.type);
        return t;
    }
    // Runs the graph once with fresh buffers, every input element being 0.5, and returns just the
    // status; the output values are dropped. The vectors are locals because the tensors need them
    // no longer than the call. Passing a null profile would run without recording.
    Nyra_ErrorHandle_t execute(Nyra_GraphHandle_t graph, Nyra_ProfileHandle_t profile) {
        std::vector<float> in(support::elementCount(spec_.dims), 0.5f), out(in.size());
        std::vector<uint32_t> dims = spec_.dims, outDims = spec_.dims;
        Nyra_Tensor_t input = floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, dims, in);
        Nyra_Tensor_t output = floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
        return t_->graphExecute(graph, &input, 1, &output, 1, profile, nullptr);
    }

    const NyraInterface_Table_t *t_ = nullptr;
    Nyra_BackendHandle_t backend_ = nullptr;
    Nyra_DeviceHandle_t device_ = nullptr;
    support::QuantAddSpec spec_;
    std::vector<uint8_t> binary_;
};

// The basic profile serves three calls in turn, load, execute and free, and each expected list
// holds the events of the latest call alone. The other two profiles show what their levels add to
// the same execution of alpha.
TEST_F(ProfiledRoad, LoadExecuteAndFreeEventsThroughTheSlots) {
    Nyra_ProfileHandle_t basic = nullptr, detailed = nullptr, linting = nullptr;
    ASSERT_EQ(t_->profileCreate(backend_, NYRA_PROFILE_LEVEL_BASIC, &basic), NYRA_SUCCESS);
    ASSERT_EQ(t_->profileCreate(backend_, NYRA_PROFILE_LEVEL_DETAILED, &detailed), NYRA_SUCCESS);
    ASSERT_EQ(t_->profileCreate(backend_, 7001, &linting), NYRA_SUCCESS);

    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t_->contextCreateFromBinary(backend_, device_, nullptr, binary_.data(), binary_.size(), &context, basic),
              NYRA_SUCCESS);
    const std::vector<Event> load = events(basic);
    // The binary holds two graphs, and two 1004 events are expected ahead of the event for the
    // whole load.
    EXPECT_EQ(types(load), (std::vector<uint32_t>{1004, 1004, 100}));
    EXPECT_EQ(load.back().identifier, "Nyra (load binary) time");
    EXPECT_EQ(load.back().unit, 1u);

    Nyra_GraphHandle_t alpha = nullptr;
    ASSERT_EQ(t_->graphRetrieve(context, "alpha", &alpha), NYRA_SUCCESS);

    ASSERT_EQ(execute(alpha, basic), NYRA_SUCCESS);
    EXPECT_EQ(types(events(basic)), (std::vector<uint32_t>{8001, 3004, 400}));

    ASSERT_EQ(execute(alpha, detailed), NYRA_SUCCESS);
    const std::vector<Event> det = events(detailed);
    // Fatal on purpose: the checks below index into det[4] and would read past the end of a
    // shorter list.
    ASSERT_EQ(types(det), (std::vector<uint32_t>{8001, 3009, 3010, 3011, 3003, 3004, 400}));
    // Without operator names the node events are the engine's operators alone, in op id order.
    ASSERT_EQ(det[4].subs.size(), 2u);
    EXPECT_EQ(det[4].subs[0].identifier, "OpId_100 (cycles)");
    EXPECT_EQ(det[4].subs[1].identifier, "OpId_101 (cycles)");
    // The parent event carries the sum of its nodes: with nodes of 30 and 12 cycles it must read
    // 42.
    EXPECT_EQ(det[4].value, det[4].subs[0].value + det[4].subs[1].value);

    ASSERT_EQ(execute(alpha, linting), NYRA_SUCCESS);
    const std::vector<Event> lint = events(linting);
    // Same sequence as at the detailed level except at index 4, where 6001 takes the place of
    // 3003.
    ASSERT_EQ(types(lint), (std::vector<uint32_t>{8001, 3009, 3010, 3011, 6001, 3004, 400}));
    for (const Event &node : lint[4].subs) {
        // Only a lower bound, since a node may have further sub-events; four are needed for the
        // indices 0 and 3 used below.
        ASSERT_GE(node.subs.size(), 4u) << node.identifier;
        EXPECT_EQ(node.subs[0].type, 5001u);
        EXPECT_EQ(node.subs[3].type, 5004u);
    }

    // Op trace only on the detailed profile.
    NyraProfile_Config_t optrace{};
    optrace.option = NYRA_PROFILE_CONFIG_OPTION_ENABLE_OPTRACE;
    // The configuration list is an array of pointers ended by a null entry, so no count is passed.
    const NyraProfile_Config_t *list[] = {&optrace, nullptr};
    EXPECT_EQ(t_->profileSetConfig(detailed, list), NYRA_SUCCESS);
    // Here 1004 is the status that refuses the option, not the event type of the same number in
    // the load list above.
    EXPECT_EQ(t_->profileSetConfig(linting, list), 1004u);

    // The extended record of a non-object event carries the extended word and the value.
    const Nyra_ProfileEventId_t *ids = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(t_->profileGetEvents(detailed, &ids, &n), NYRA_SUCCESS);
    NyraProfile_ExtendedEventData_t ext{};
    ASSERT_EQ(t_->profileGetExtendedEventData(ids[0], &ext), NYRA_SUCCESS);
    EXPECT_EQ(ext.version, 1u);
    EXPECT_EQ(ext.type, 8001u);
    EXPECT_EQ(ext.timestamp, 356u);
    EXPECT_STREQ(ext.identifier, "Number of Vexa threads used");

    // The free writes its own events into the profile it is given, replacing those of the last
    // basic execution.
    ASSERT_EQ(t_->contextFree(context, basic), NYRA_SUCCESS);
    const std::vector<Event> deinit = events(basic);
    EXPECT_EQ(types(deinit), (std::vector<uint32_t>{4003, 4003, 500}));

    // The id is copied out first, because the array behind ids was obtained from the profile that
    // is about to be freed.
    const Nyra_ProfileEventId_t firstId = ids[0];
    EXPECT_EQ(t_->profileFree(detailed), NYRA_SUCCESS);
    NyraProfile_EventData_t d{};
    EXPECT_NE(t_->profileGetEventData(firstId, &d), NYRA_SUCCESS) << "the events go with their profile";
    // Freeing the same handle again must be answered with this status.
    EXPECT_EQ(t_->profileFree(detailed), 12000u);
    EXPECT_EQ(t_->profileFree(basic), NYRA_SUCCESS);
    EXPECT_EQ(t_->profileFree(linting), NYRA_SUCCESS);
}

// Runs a graph of five operators whose names are stored in the binary, and checks that they reach
// the node events. The null profile at creation means that the load is not recorded, so the
// profile holds execution events alone.
TEST_F(ProfiledRoad, RestoredOperatorNamesNameTheDetailedEvents) {
    // Input, quantize, add, dequantize, output: more operators than a graph without names has room for.
    const std::map<uint32_t, std::string> names{
        {100, "in"}, {101, "quantize"}, {102, "add"}, {103, "dequantize"}, {104, "out"}};
    const std::vector<uint8_t> binary =
        support::contextBinaryOf({{"named", support::quantAddPickle(spec_), spec_.dims, names}});
    Nyra_ProfileHandle_t detailed = nullptr;
    ASSERT_EQ(t_->profileCreate(backend_, NYRA_PROFILE_LEVEL_DETAILED, &detailed), NYRA_SUCCESS);
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t_->contextCreateFromBinary(backend_, device_, nullptr, binary.data(), binary.size(), &context, nullptr),
              NYRA_SUCCESS);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t_->graphRetrieve(context, "named", &graph), NYRA_SUCCESS);

    ASSERT_EQ(execute(graph, detailed), NYRA_SUCCESS);
    const std::vector<Event> det = events(detailed);
    // Names leave the top-level sequence as it was for the graph without names; they show in the
    // sub-events of index 4.
    ASSERT_EQ(types(det), (std::vector<uint32_t>{8001, 3009, 3010, 3011, 3003, 3004, 400}));
    // One named event per operator, between the events a named map always adds for the graph's input and output.
    std::vector<std::string> nodes;
    for (const Event &node : det[4].subs)
        nodes.push_back(node.identifier);
    // Compares order as well as content: five operators plus the two outer events make seven
    // entries.
    EXPECT_EQ(nodes,
              (std::vector<std::string>{"Input OpId_2 (cycles)", "in:OpId_100 (cycles)", "quantize:OpId_101 (cycles)",
                                        "add:OpId_102 (cycles)", "dequantize:OpId_103 (cycles)",
                                        "out:OpId_104 (cycles)", "Output OpId_3 (cycles)"}));

    ASSERT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);
    EXPECT_EQ(t_->profileFree(detailed), NYRA_SUCCESS);
}

TEST_F(ProfiledRoad, RestoredGraphWithoutNamesProfilesEveryOperator) {
    // Input, quantize, add, multiply, subtract, dequantize, output: more operators than the capacity that names
    // would size (three for none), so a bound taken from the empty name map fails the execute with 6006.
    support::QuantAddSpec spec = spec_;
    // The two extra steps bring the five basic operators to seven. The first keeps its default
    // operation, the second is switched to subtraction.
    spec.further.resize(2);
    spec.further[1].op = support::FurtherStep::Op::Sub;
    const std::vector<uint8_t> binary = support::quantAddContextBinary({{"unnamed", spec}});
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t_->contextCreateFromBinary(backend_, device_, nullptr, binary.data(), binary.size(), &context, nullptr),
              NYRA_SUCCESS);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t_->graphRetrieve(context, "unnamed", &graph), NYRA_SUCCESS);
    // One context and one graph handle serve both levels, while each round has its own profile, so
    // nothing carries over between them.
    for (const uint32_t level : {NYRA_PROFILE_LEVEL_DETAILED, 7001u}) {
        // Adds the level to failure messages, which would otherwise not tell the two rounds apart.
        SCOPED_TRACE(level);
        Nyra_ProfileHandle_t profile = nullptr;
        ASSERT_EQ(t_->profileCreate(backend_, level, &profile), NYRA_SUCCESS);
        ASSERT_EQ(execute(graph, profile), NYRA_SUCCESS);
        const std::vector<Event> e = events(profile);
        // This seven counts the top-level events; the seven on the next line counts operators. The
        // two numbers are equal by coincidence and can change separately.
        ASSERT_EQ(e.size(), 7u);
        ASSERT_EQ(e[4].subs.size(), 7u);
        // Searching backwards from position 0 is a test for a prefix: "OpId_100 (cycles)" gives 0,
        // whereas "add:OpId_102 (cycles)" gives npos and fails.
        for (const Event &node : e[4].subs)
            EXPECT_EQ(node.identifier.rfind("OpId_", 0), 0u) << node.identifier;
        EXPECT_EQ(t_->profileFree(profile), NYRA_SUCCESS);
    }
    ASSERT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);
}

TEST_F(ProfiledRoad, DeferredCreationRecordsOnlyItsLoadTime) {
    Nyra_ProfileHandle_t basic = nullptr;
    ASSERT_EQ(t_->profileCreate(backend_, NYRA_PROFILE_LEVEL_BASIC, &basic), NYRA_SUCCESS);
    // Events of an earlier call, which the creation must clear.
    Nyra_ContextHandle_t earlier = nullptr;
    ASSERT_EQ(t_->contextCreateFromBinary(backend_, device_, nullptr, binary_.data(), binary_.size(), &earlier, basic),
              NYRA_SUCCESS);
    // Without this check an empty profile would let the test pass without showing that anything
    // was cleared.
    ASSERT_FALSE(events(basic).empty());

    NyraContext_Config_t defer{};
    defer.option = NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT;
    defer.deferGraphInit = 1;
    const NyraContext_Config_t *list[] = {&defer, nullptr};
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t_->contextCreateFromBinary(backend_, device_, list, binary_.data(), binary_.size(), &context, basic),
              NYRA_SUCCESS);
    const std::vector<Event> load = events(basic);
    // Had the earlier events stayed, the list would start with theirs. Had the graphs been
    // initialised during creation, 1004 events would come before the 100.
    ASSERT_EQ(types(load), (std::vector<uint32_t>{100}));
    EXPECT_EQ(load[0].identifier, "Nyra (load binary) time");
    EXPECT_EQ(load[0].unit, 1u);

    // Both contexts are freed with a null profile, so the frees record nothing in basic.
    EXPECT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);
    EXPECT_EQ(t_->contextFree(earlier, nullptr), NYRA_SUCCESS);
    EXPECT_EQ(t_->profileFree(basic), NYRA_SUCCESS);
}

} // namespace
