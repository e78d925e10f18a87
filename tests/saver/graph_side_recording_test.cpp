// The graph, tensor, profile and property calls through the saver's entries: the blocks they write, the
// statuses they answer, and the data file, which always holds exactly what the written statements read.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "GeneratedText.h"
#include "Saver.h"
#include "SaverEntries.h"
#include "saver_test_util.h"

namespace {

namespace sv = nyra::saver;
using saver_test::LogCapture;
using saver_test::RecordingFiles;

// A context made in the saver's registry, as its create entry would make it.
Nyra_ContextHandle_t newContext() {
    // Goes to the registry directly and so writes no block, which lets the tests expect empty
    // blocks at the start. It also means the recorded text uses a context variable that it does
    // not declare; the compile test at the end adds that declaration itself.
    return sv::handleOf(sv::Saver::instance().createContext());
}
std::string contextVariable(Nyra_ContextHandle_t c) {
    // The name is the prefix of the variables of the context's graphs and tensors. The lookup
    // result is dereferenced unchecked, so the handle must belong to a registered context.
    return sv::Saver::instance().getContext(sv::keyOf(c))->getName();
}

// The default type has one-byte elements, so the size in bytes is also the element count; pass
// another type when the two should differ, as the half-float test does. Null data with size 0
// describes a tensor that carries no bytes.
Nyra_Tensor_t rawTensor(const char *name, void *data, uint32_t size, Nyra_DataType_t type = NYRA_DATATYPE_UINT_8) {
    return saver_test::rawTensor(name, type, nullptr, 0, data, size);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------------------------
// Graph create, set config, sub-graphs

TEST(GraphRecording, CreateWritesConfigsDeclarationAndCall) {
    RecordingFiles files("graph_create");
    ASSERT_EQ(files.status(), 0u);
    const Nyra_ContextHandle_t c = newContext();
    const std::string cv = contextVariable(c);
    NyraGraph_Config_t priority{};
    priority.option = NYRA_GRAPH_CONFIG_OPTION_PRIORITY;
    priority.priority = NYRA_PRIORITY_NORMAL;
    // Config lists are arrays of pointers ended by a null pointer; there is no count, so the
    // terminator is required.
    const NyraGraph_Config_t *config[] = {&priority, nullptr};
    Nyra_GraphHandle_t g = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "mnist", config, &g), 0u);
    EXPECT_NE(g, nullptr);
    const std::string gv = cv + "_mnist";
    // blocks() leaves out the program header, so the whole recorded text can be compared. The
    // option variable and the config array are numbered by separate counters, which is why both
    // end in _0, and the priority is written as a cast number and not as its enumerator.
    EXPECT_EQ(files.blocks(), "   NyraGraph_Config_t " + gv + "_priority_0 = {NYRA_GRAPH_CONFIG_OPTION_PRIORITY, " +
                                  ".priority=(Nyra_Priority_t)100};\n\n" + "   const NyraGraph_Config_t* " + gv +
                                  "_config_0[] = {&" + gv + "_priority_0, NULL};\n" + "   Nyra_GraphHandle_t " + gv +
                                  ";\n" + "   VALIDATE(error, interface.graphCreate(" + cv + ", \"mnist\", " + gv +
                                  "_config_0, &" + gv + "));\n\n");

    // A NULL array replays as {NULL}; the config counter runs on across create and set config.
    const std::string before = files.blocks();
    ASSERT_EQ(sv::graphSetConfig(g, nullptr), 0u);
    EXPECT_EQ(files.blocks().substr(before.size()), "   const NyraGraph_Config_t* " + gv + "_config_1[] = {NULL};\n" +
                                                        "   VALIDATE(error, interface.graphSetConfig(" + gv + ", " +
                                                        gv + "_config_1));\n\n");

    // A name with a quote and a backslash is quoted in the call, an identifier in the variable.
    Nyra_GraphHandle_t q = nullptr;
    // Both special characters are dropped from the identifier, giving the suffix _abc, while the
    // literal keeps them escaped because the replayed call must pass the original name.
    ASSERT_EQ(sv::graphCreate(c, "a\"b\\c", nullptr, &q), 0u);
    EXPECT_TRUE(contains(files.blocks(), "VALIDATE(error, interface.graphCreate(" + cv + ", \"a\\\"b\\\\c\", " + cv +
                                             "_abc_config_0, &" + cv + "_abc));"));
}

// The rows run in order against shared contexts, so later rows depend on earlier ones. Once "a-b"
// is created, "a.b" is refused in the same context, since both become the identifier a_b and would
// give one variable name to two graphs. The other context accepts "a.b", because its own name is
// the prefix there.
TEST(GraphRecording, CreateChecksInTheirOrder) {
    RecordingFiles files("graph_create_checks");
    const Nyra_ContextHandle_t c = newContext();
    const Nyra_ContextHandle_t other = newContext();
    Nyra_GraphHandle_t g = reinterpret_cast<Nyra_GraphHandle_t>(0x77);
    const struct {
        Nyra_ContextHandle_t context;
        const char *name;
        Nyra_GraphHandle_t *out;
        Nyra_ErrorHandle_t status;
        const char *message;
    } cases[] = {
        {nullptr, "x", &g, 5002, "Provided context handle is NULL"},
        {sv::handleOf(0xfffffff0u), "x", &g, 6001, "No context associated with the provided handle"},
        {c, nullptr, &g, 6000, "Provided graph handle or graph name is NULL"},
        {c, "x", nullptr, 6000, "Provided graph handle or graph name is NULL"},
        {c, "a-b", &g, 0, nullptr},
        {c, "a-b", &g, 6003, "Graph with name a-b already exists within the context"},
        {c, "a.b", &g, 6003, "Graph with name a.b already exists within the context"},
        {other, "a.b", &g, 0, nullptr},
    };
    for (const auto &k : cases) {
        // A capture made for each row keeps the messages of earlier rows out of the comparison.
        LogCapture log;
        const std::string before = files.blocks();
        EXPECT_EQ(sv::graphCreate(k.context, k.name, nullptr, k.out), k.status) << (k.name ? k.name : "NULL");
        // Rows that succeed have no message and skip these checks; a refused create must log
        // exactly one line and leave the recorded text as it was.
        if (k.message != nullptr) {
            EXPECT_EQ(log.texts(), std::vector<std::string>{k.message});
            EXPECT_EQ(files.blocks(), before);
        }
    }
}

TEST(GraphRecording, RefusedConfigsWriteNothing) {
    {
        RecordingFiles files("graph_config_refusals");
        const Nyra_ContextHandle_t c = newContext();
        const std::string gv = contextVariable(c) + "_g";
        NyraGraph_Config_t priority{};
        priority.option = NYRA_GRAPH_CONFIG_OPTION_PRIORITY;
        // The value is outside the usual priorities on purpose: the recorder writes it as the
        // signed number -1 and does not refuse it, so the refusal below is due to the unknown
        // option alone.
        priority.priority = static_cast<Nyra_Priority_t>(-1);
        NyraGraph_Config_t five{};
        five.option = static_cast<NyraGraph_ConfigOption_t>(5);
        // The valid entry comes first, so it has been handled by the time the unknown option 5 is
        // met. The empty blocks below show that text prepared for a call is dropped as a whole
        // when a later entry is refused.
        const NyraGraph_Config_t *bad[] = {&priority, &five, nullptr};
        LogCapture log;
        Nyra_GraphHandle_t g = nullptr;
        EXPECT_EQ(sv::graphCreate(c, "g", bad, &g), 6000u);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(files.blocks(), "");
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Unknown config option provided: 5"});
        // The refused graph keeps its name; the priority name it used is gone.
        EXPECT_EQ(sv::graphCreate(c, "g", nullptr, &g), 6003u);
        ASSERT_EQ(sv::graphCreate(c, "h", nullptr, &g), 0u);
        const NyraGraph_Config_t *good[] = {&priority, nullptr};
        // Option names include the graph's variable, so the first priority of graph h is numbered
        // 0 whatever was used for graph g.
        ASSERT_EQ(sv::graphSetConfig(g, good), 0u);
        EXPECT_TRUE(contains(files.blocks(), "NyraGraph_Config_t " + contextVariable(c) +
                                                 "_h_priority_0 = {NYRA_GRAPH_CONFIG_OPTION_PRIORITY, "
                                                 ".priority=(Nyra_Priority_t)-1};"));
    }
    // A custom block: skipped with a warning without a backend id, refused with one.
    int block = 0;
    NyraGraph_Config_t custom{};
    custom.option = NYRA_GRAPH_CONFIG_OPTION_CUSTOM;
    custom.customConfig = &block;
    NyraGraph_Config_t none{};
    none.option = NYRA_GRAPH_CONFIG_OPTION_CUSTOM;
    // Two custom entries that differ only in their pointer: one has a block that cannot be written
    // as source text, the other a null pointer, which can be recorded as .customConfig=NULL.
    const NyraGraph_Config_t *config[] = {&custom, &none, nullptr};
    const struct {
        uint32_t backendId;
        Nyra_ErrorHandle_t status;
        const char *message;
    } cases[] = {
        {0, 0,
         "Custom config provided without specifying backend ID, provide a backend ID via NyraSaver_Initialize() to "
         "record custom configs."},
        {2, 6000,
         "Saver backend ID was provided and a custom config was passed to NyraBackend_Initialize(). Saver does not "
         "support custom configs."},
        {6, 6000, "Unknown or unsupported backend ID provided: 6"},
    };
    for (const auto &k : cases) {
        // The id is part of the file stem, so each row records into files of its own and is opened
        // with its own backend id.
        RecordingFiles files("graph_custom_" + std::to_string(k.backendId), k.backendId);
        const Nyra_ContextHandle_t c = newContext();
        const std::string gv = contextVariable(c) + "_g";
        LogCapture log;
        Nyra_GraphHandle_t g = nullptr;
        EXPECT_EQ(sv::graphCreate(c, "g", config, &g), k.status);
        // Asserted and not merely expected, because the next lines index the first captured entry.
        ASSERT_FALSE(LogCapture::lines().empty());
        EXPECT_EQ(LogCapture::lines()[0].text, k.message);
        // Level 2 is the warning that accompanies a skipped entry, and level 1 the error that
        // accompanies a refusal.
        EXPECT_EQ(LogCapture::lines()[0].level, k.status == 0 ? 2 : 1);
        // The accepted row starts with an empty line, left by the skipped entry. That entry takes
        // no number, so the null custom config after it is still _customConfig_0.
        if (k.status == 0)
            EXPECT_EQ(files.blocks().substr(0, 100),
                      ("\n   NyraGraph_Config_t " + gv +
                       "_customConfig_0 = {NYRA_GRAPH_CONFIG_OPTION_CUSTOM, .customConfig=NULL};\n\n   const "
                       "NyraGraph_Config_t* " +
                       gv + "_config_0[] = {&" + gv + "_customConfig_0, NULL};")
                          .substr(0, 100));
        else
            EXPECT_EQ(files.blocks(), "");
    }
}

TEST(GraphRecording, Subgraphs) {
    RecordingFiles files("subgraphs");
    const Nyra_ContextHandle_t c = newContext();
    const std::string cv = contextVariable(c);
    Nyra_GraphHandle_t parent = nullptr, sub = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "b_1", nullptr, &parent), 0u);
    const std::string before = files.blocks();
    {
        LogCapture log;
        // The sub-graph shares one set of identifiers with the other graphs of the context: "b-1"
        // becomes b_1, the identifier its own parent already has, and is refused.
        EXPECT_EQ(sv::graphCreateSubgraph(parent, "b-1", &sub), 6003u);
        EXPECT_EQ(sub, nullptr);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Graph with name b-1 already exists within the context"});
    }
    // The preset value shows that a null name leaves the output handle untouched, unlike a refused
    // create, which hands back null.
    sub = reinterpret_cast<Nyra_GraphHandle_t>(0x55);
    EXPECT_EQ(sv::graphCreateSubgraph(parent, nullptr, &sub), 6000u);
    EXPECT_EQ(sub, reinterpret_cast<Nyra_GraphHandle_t>(0x55));
    EXPECT_EQ(sv::graphCreateSubgraph(nullptr, "s", &sub), 6001u);
    EXPECT_EQ(files.blocks(), before);
    // The variable is built from the context and the sub-graph's name without the parent's, and
    // the call takes no config list, so no array is written before it.
    ASSERT_EQ(sv::graphCreateSubgraph(parent, "s 1", &sub), 0u);
    EXPECT_EQ(files.blocks().substr(before.size()), "   Nyra_GraphHandle_t " + cv +
                                                        "_s_1;\n   VALIDATE(error, interface.graphCreateSubgraph(" +
                                                        cv + "_b_1, \"s 1\", &" + cv + "_s_1));\n\n");
    // The sub-graph is a graph of the same context.
    ASSERT_EQ(sv::graphFinalize(sub, nullptr, nullptr), 0u);
    EXPECT_TRUE(contains(files.blocks(), "VALIDATE(error, interface.graphFinalize(" + cv + "_s_1, NULL, NULL));"));
}

// ---------------------------------------------------------------------------------------------------------------
// Nodes, executions, finalize

TEST(GraphRecording, AddNodeNamesAndReferences) {
    RecordingFiles files("add_node");
    const Nyra_ContextHandle_t c = newContext();
    const std::string cv = contextVariable(c);
    Nyra_GraphHandle_t g = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "mnist", nullptr, &g), 0u);
    const std::string gv = cv + "_mnist";
    // A tensor created through the saver is referenced through its variable by the node.
    Nyra_Tensor_t input = rawTensor("in", nullptr, 0);
    // Creation replaces the id inside the client's struct. The saver recognises that id when the
    // tensor is used again, and the node then refers to the variable's id member, because the
    // number may differ when the program is replayed.
    ASSERT_EQ(sv::tensorCreateGraphTensor(g, &input), 0u);
    Nyra_Tensor_t output = rawTensor("out", nullptr, 0);
    // This id was not issued by the saver, so there is no variable to refer to and the number
    // itself is written: 0xabcdef is 11259375.
    output.v1.id = 0xabcdef;
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1 = {"conv-1/a", "pkg", "Conv2d", 0, nullptr, 1, &input, 1, &output};
    const std::string before = files.blocks();
    ASSERT_EQ(sv::graphAddNode(g, op), 0u);
    const std::string block = files.blocks().substr(before.size());
    // The node's name is sanitised like a graph's, so "conv-1/a" becomes conv_1_a, and a number
    // follows it. That prefix then names the op config and its inputs and outputs.
    const std::string v = gv + "_conv_1_a_0";
    EXPECT_TRUE(contains(block, "Nyra_TensorV1_t " + v + "_input_0_v1 = {" + gv + "_tensor_0.v1.id, \"in\""));
    EXPECT_TRUE(contains(block, "Nyra_TensorV1_t " + v + "_output_0_v1 = {11259375, \"out\""));
    // No empty line between the op config and the call.
    EXPECT_TRUE(contains(block, "Nyra_OpConfig_t " + v + " = {(Nyra_OpConfigVersion_t)1, .v1 = " + v +
                                    "_v1};\n   VALIDATE(error, interface.graphAddNode(" + gv + ", " + v + "));\n\n"));

    // A node without a name falls back to the word opConfig with its own number, which starts at 0
    // even though a named node came before.
    op.v1.name = nullptr;
    ASSERT_EQ(sv::graphAddNode(g, op), 0u);
    EXPECT_TRUE(contains(files.blocks(), "interface.graphAddNode(" + gv + ", " + gv + "_opConfig_0));"));
    const std::string after = files.blocks();
    LogCapture log;
    // The version decides which member of the config may be read, so an unknown one is refused
    // before anything is written.
    op.version = 2;
    EXPECT_EQ(sv::graphAddNode(g, op), 1000u);
    EXPECT_EQ(files.blocks(), after);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Unsupported opconfig version: 2.\n"});
}

TEST(GraphRecording, ExecutionsNumberTheirTensors) {
    RecordingFiles files("execute");
    const Nyra_ContextHandle_t c = newContext();
    Nyra_GraphHandle_t g = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "mnist", nullptr, &g), 0u);
    const std::string gv = contextVariable(c) + "_mnist";
    uint8_t in[4] = {1, 2, 3, 4}, out[2] = {9, 8};
    const Nyra_Tensor_t inputs[] = {rawTensor("in", in, 4)};
    Nyra_Tensor_t outputs[] = {rawTensor("out", out, 2)};
    std::string before = files.blocks();
    ASSERT_EQ(sv::graphExecute(g, inputs, 1, outputs, 1, nullptr, nullptr), 0u);
    std::string block = files.blocks().substr(before.size());
    EXPECT_TRUE(contains(block, "   Nyra_Tensor_t " + gv + "_inputTensors_0[] = {" + gv + "_inputTensor_0_0};\n" +
                                    "   Nyra_Tensor_t " + gv + "_outputTensors_0[] = {" + gv + "_outputTensor_0_0};\n" +
                                    "   VALIDATE(error, interface.graphExecute(" + gv + ", " + gv +
                                    "_inputTensors_0, 1, " + gv + "_outputTensors_0, 1, NULL, NULL));\n\n"))
        << block;
    // Inputs then outputs, each as it was at the call.
    EXPECT_EQ(files.data(), std::string("\x01\x02\x03\x04\x09\x08", 6));

    // A profile the saver never issued is passed as NULL; the second execution counts on.
    before = files.blocks();
    // Null arrays are accepted as long as their counts are 0, and they still give empty tensor
    // arrays, so the call has the same shape as other executions.
    ASSERT_EQ(sv::graphExecute(g, nullptr, 0, nullptr, 0, sv::handleOf(0xfffffff0u), nullptr), 0u);
    EXPECT_EQ(files.blocks().substr(before.size()),
              "   Nyra_Tensor_t " + gv + "_inputTensors_1[] = {};\n   Nyra_Tensor_t " + gv +
                  "_outputTensors_1[] = {};\n   VALIDATE(error, interface.graphExecute(" + gv + ", " + gv +
                  "_inputTensors_1, 0, " + gv + "_outputTensors_1, 0, NULL, NULL));\n\n");

    // With a profile of the saver, its variable.
    Nyra_ProfileHandle_t p = nullptr;
    ASSERT_EQ(sv::profileCreate(nullptr, 1, &p), 0u);
    // Profile names do not derive from the graph or context here, so the test asks the registry
    // for the variable instead of building it.
    const std::string pv = sv::Saver::instance().getProfile(sv::keyOf(p))->variableName;
    ASSERT_EQ(sv::graphFinalize(g, p, nullptr), 0u);
    EXPECT_TRUE(contains(files.blocks(), "VALIDATE(error, interface.graphFinalize(" + gv + ", " + pv + ", NULL));"));
    // This is the graph's third execution, so its tensors carry the number 2; in _inputTensor_2_0
    // the first number is the execution and the second the position in the array.
    ASSERT_EQ(sv::graphExecute(g, inputs, 1, outputs, 1, p, nullptr), 0u);
    EXPECT_TRUE(contains(files.blocks(), gv + "_inputTensor_2_0"));
    EXPECT_TRUE(contains(files.blocks(), "_outputTensors_2, 1, " + pv + ", NULL));"));
    // The recording's main invariant: the bytes in the data file equal the sum of what the written
    // freads consume. The replayed program reads one file from front to back, so a surplus byte
    // would shift the data of the blocks after it.
    EXPECT_EQ(files.dataLength(), saver_test::freadBytes(files.blocks()));
}

// A refused execution adds nothing to either file: the data file keeps exactly what the freads read.
TEST(GraphRecording, RefusedExecutionLeavesBothFiles) {
    RecordingFiles files("execute_refused");
    const Nyra_ContextHandle_t c = newContext();
    Nyra_GraphHandle_t g = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "g", nullptr, &g), 0u);
    const std::string gv = contextVariable(c) + "_g";
    uint8_t a[3] = {1, 2, 3}, b[5] = {};
    // The first tensor is recordable and the second is not, so the refusal comes when the first
    // one's three bytes could already have been taken. The data length of 0 below proves that they
    // do not remain.
    Nyra_Tensor_t inputs[] = {rawTensor("a", a, 3), rawTensor("b", b, 5)};
    inputs[1].v1.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;
    const std::string before = files.blocks();
    EXPECT_EQ(sv::graphExecute(g, inputs, 2, nullptr, 0, nullptr, nullptr), 6004u);
    // A count without its array is refused before anything is read.
    EXPECT_EQ(sv::graphExecute(g, nullptr, 2, nullptr, 0, nullptr, nullptr), 6004u);
    // The inputs are fine this time; the output count of 3 without an array is enough to refuse
    // the execution.
    EXPECT_EQ(sv::graphExecute(g, inputs, 1, nullptr, 3, nullptr, nullptr), 6004u);
    EXPECT_EQ(files.blocks(), before);
    EXPECT_EQ(files.dataLength(), 0u);
    inputs[1].v1.memType = NYRA_TENSORMEMTYPE_RAW;
    // The same two tensors pass once the memory type is raw, and they are numbered 0, so the three
    // refused calls used up no execution number. The data file then holds 3 + 5 = 8 bytes.
    ASSERT_EQ(sv::graphExecute(g, inputs, 2, nullptr, 0, nullptr, nullptr), 0u);
    EXPECT_TRUE(
        contains(files.blocks(), gv + "_inputTensors_0[] = {" + gv + "_inputTensor_0_0, " + gv + "_inputTensor_0_1};"));
    EXPECT_EQ(files.dataLength(), 8u);
    EXPECT_EQ(files.dataLength(), saver_test::freadBytes(files.blocks()));
}

// While it lives, no file of the process grows past the size (a write that would fails instead of raising
// the signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        struct sigaction ignore {};
        // The signal must be ignored before the limit is lowered, because its default action ends
        // the process. Once ignored, an oversized write fails with an error that the recorder can
        // handle.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &signal_);
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Starting from the saved limits keeps the hard limit unchanged. Only the soft one is
        // lowered, and an unprivileged process may raise that again up to the hard limit, which
        // the destructor needs.
        rlimit small = saved_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undone in reverse order: the limit is lifted first, while the signal is still ignored, and
    // the old signal action returns after that.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        sigaction(SIGXFSZ, &signal_, nullptr);
    }
    // A copy would restore the process-wide settings a second time, possibly while another object
    // still relies on them.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    struct sigaction signal_ {};
};

// A block whose model write fails leaves the data file as long as the freads that did reach the program.
TEST(GraphRecording, FailedModelWriteCutsTheDataFileBack) {
    RecordingFiles files("model_write_fails");
    const Nyra_ContextHandle_t c = newContext();
    Nyra_GraphHandle_t g = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "g", nullptr, &g), 0u);
    // Half floats are widened to float arrays in the program, so their six bytes do not fill whole
    // elements; this makes the data length differ from the tensor size and tests the padding as
    // well.
    uint16_t halves[3] = {1, 2, 3};
    const Nyra_Tensor_t inputs[] = {rawTensor("h", halves, 6, NYRA_DATATYPE_FLOAT_16)};
    ASSERT_EQ(sv::graphExecute(g, inputs, 1, nullptr, 0, nullptr, nullptr), 0u);
    const std::string written = files.blocks();
    EXPECT_EQ(files.dataLength(), 8u); // three halves, padded to two whole 4-byte elements
    EXPECT_TRUE(contains(written, "static float " + contextVariable(c) + "_g_inputTensor_0_0_data[2];"));

    // Files may grow by a few bytes only: the data of the next block fits, its text does not.
    Nyra_ErrorHandle_t status = 0;
    {
        // The limit applies to both files but is derived from the model file, the longer one. The
        // data file only grows from 8 to 16 bytes and fits, whereas the block's text needs far
        // more than the 16 bytes left. The scope is kept to one call because the limit covers the
        // whole process.
        FileSizeLimit limit(RecordingFiles::read(files.modelPath()).size() + 16);
        status = sv::graphExecute(g, inputs, 1, nullptr, 0, nullptr, nullptr);
    }
    EXPECT_EQ(status, 5999u);
    EXPECT_EQ(files.blocks(), written);
    // The bytes added for the failed block have been cut off again: the data length is back to
    // what the first execution's fread consumes.
    EXPECT_EQ(files.dataLength(), saver_test::freadBytes(files.blocks()));
    // The failed execution still used up its number.
    ASSERT_EQ(sv::graphExecute(g, inputs, 1, nullptr, 0, nullptr, nullptr), 0u);
    // Number 0 was written, 1 was lost with the failed write, and this one is 2. A gap in the
    // names does no harm, while reusing a number could declare a variable twice. Executions
    // refused for their arguments differ, as they take no number.
    EXPECT_TRUE(contains(files.blocks(), "_g_inputTensors_2[]"));
    EXPECT_EQ(files.dataLength(), saver_test::freadBytes(files.blocks()));
}

// A graph whose create block was not written is declared by the first retrieve that is.
TEST(GraphRecording, UnwrittenCreateLeavesTheDeclarationToTheRetrieve) {
    RecordingFiles files("create_unwritten");
    const Nyra_ContextHandle_t c = newContext();
    const std::string gv = contextVariable(c) + "_lost";
    Nyra_GraphHandle_t g = nullptr;
    Nyra_ErrorHandle_t status = 0;
    {
        // Eight more bytes cannot hold even the declaration, so the create block fails to be
        // written although the arguments were valid.
        FileSizeLimit limit(RecordingFiles::read(files.modelPath()).size() + 8);
        status = sv::graphCreate(c, "lost", nullptr, &g);
    }
    EXPECT_EQ(status, 5999u);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(files.blocks(), "");
    // The graph stayed in the registry although the client got a null handle, so its name can
    // still be retrieved. The declaration has to come with this block, since the program would
    // otherwise use a variable it had not declared.
    ASSERT_EQ(sv::graphRetrieve(c, "lost", &g), 0u);
    EXPECT_TRUE(
        contains(files.blocks(), "   Nyra_GraphHandle_t " + gv + ";\n   VALIDATE(error, interface.graphRetrieve("));
}

// ---------------------------------------------------------------------------------------------------------------
// Tensor creation

TEST(TensorRecording, CreatedTensorsAndTheirIds) {
    RecordingFiles files("tensor_create");
    const Nyra_ContextHandle_t c = newContext();
    const Nyra_ContextHandle_t d = newContext();
    const std::string cv = contextVariable(c), dv = contextVariable(d);
    uint8_t bytes[2] = {5, 6};
    Nyra_Tensor_t t = rawTensor("same", bytes, 2);
    // A recognisable id chosen by the client, to tell apart the value written to the program and
    // the one handed back.
    t.v1.id = 42;
    std::string before = files.blocks();
    ASSERT_EQ(sv::tensorCreateContextTensor(c, &t), 0u);
    const uint32_t first = t.v1.id;
    EXPECT_NE(first, 42u);
    std::string block = files.blocks().substr(before.size());
    // The recorded initialiser carries the id the client gave.
    EXPECT_TRUE(contains(block, "Nyra_TensorV1_t " + cv + "_tensor_0_v1 = {42, \"same\""));
    EXPECT_TRUE(contains(block, "   VALIDATE(error, interface.tensorCreateContextTensor(" + cv + ", &" + cv +
                                    "_tensor_0));\n\n"));
    // Ids continue over contexts; a name used twice in one context is accepted with a fresh id.
    Nyra_Tensor_t u = rawTensor("same", nullptr, 0);
    ASSERT_EQ(sv::tensorCreateContextTensor(d, &u), 0u);
    // Two counters are at work: ids run on across contexts, so this one is first + 1, while
    // variable numbers start again in each context, so the name ends in _tensor_0.
    EXPECT_EQ(u.v1.id, first + 1);
    EXPECT_TRUE(contains(files.blocks(), dv + "_tensor_0"));
    Nyra_Tensor_t w = rawTensor("same", nullptr, 0);
    ASSERT_EQ(sv::tensorCreateContextTensor(c, &w), 0u);
    EXPECT_EQ(w.v1.id, first + 2);
    EXPECT_TRUE(contains(files.blocks(), cv + "_tensor_1"));
    // A tensor without a name is registered all the same.
    Nyra_Tensor_t anonymous = rawTensor(nullptr, nullptr, 0);
    // The null name is not treated as an error or as a duplicate; the tensor takes the next id and
    // uses up the variable number 2.
    ASSERT_EQ(sv::tensorCreateContextTensor(c, &anonymous), 0u);
    EXPECT_EQ(anonymous.v1.id, first + 3);

    // A refused recording assigns no id, and its name stays used.
    Nyra_Tensor_t bad = rawTensor("bad", nullptr, 0);
    bad.v1.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;
    bad.v1.id = 7;
    before = files.blocks();
    EXPECT_EQ(sv::tensorCreateContextTensor(c, &bad), 6004u);
    // The id is assigned only after the block has been recorded, so a refusal leaves the client's
    // struct as it was.
    EXPECT_EQ(bad.v1.id, 7u);
    EXPECT_EQ(files.blocks(), before);
    Nyra_Tensor_t next = rawTensor("next", nullptr, 0);
    ASSERT_EQ(sv::tensorCreateContextTensor(c, &next), 0u);
    // The context's names so far are 0 for the first tensor, 1 for the repeated name, 2 for the
    // one without a name and 3 for the refused one, so this is number 4.
    EXPECT_TRUE(contains(files.blocks(), cv + "_tensor_4"));

    // Graph tensors count apart from their context's.
    Nyra_GraphHandle_t g = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "net", nullptr, &g), 0u);
    Nyra_Tensor_t gt = rawTensor("gt", nullptr, 0);
    // The graph's variable is the prefix here, so its first tensor is number 0 although the
    // context has already used five.
    ASSERT_EQ(sv::tensorCreateGraphTensor(g, &gt), 0u);
    EXPECT_TRUE(contains(files.blocks(), "VALIDATE(error, interface.tensorCreateGraphTensor(" + cv + "_net, &" + cv +
                                             "_net_tensor_0));"));
    EXPECT_EQ(files.dataLength(), saver_test::freadBytes(files.blocks()));
}

TEST(TensorRecording, EntryChecks) {
    RecordingFiles files("tensor_checks");
    Nyra_Tensor_t t = rawTensor("t", nullptr, 0);
    // The tensor pointer is checked before the handle: with both null, the message is about the
    // tensor. A null context answers 6001 and an unknown one 5002 here, the other way round from
    // graph creation, so callers cannot carry the meaning of a status from one entry to another.
    const struct {
        bool graph;
        void *handle;
        Nyra_Tensor_t *tensor;
        Nyra_ErrorHandle_t status;
        const char *message;
    } cases[] = {
        {false, newContext(), nullptr, 7004, "Provided tensor ptr is NULL"},
        {true, nullptr, nullptr, 7004, "Provided tensor ptr is NULL"},
        {false, nullptr, &t, 6001, "Provided context handle is NULL"},
        {false, sv::handleOf(0xfffffff0u), &t, 5002, "No context associated with the provided handle"},
        {true, nullptr, &t, 6001, "Provided graph handle is NULL"},
        {true, sv::handleOf(0xfffffff0u), &t, 6001, "No graph associated with the provided handle"},
    };
    for (const auto &k : cases) {
        LogCapture log;
        const Nyra_ErrorHandle_t status = k.graph ? sv::tensorCreateGraphTensor(k.handle, k.tensor)
                                                  : sv::tensorCreateContextTensor(k.handle, k.tensor);
        EXPECT_EQ(status, k.status) << k.message;
        EXPECT_EQ(log.texts(), std::vector<std::string>{k.message});
    }
    EXPECT_EQ(files.blocks(), "");
}

// ---------------------------------------------------------------------------------------------------------------
// Profiles and the property query

TEST(ProfileRecording, CreateAndConfigure) {
    RecordingFiles files("profile_config");
    Nyra_ProfileHandle_t p = nullptr;
    // A null backend is allowed and is recorded as NULL; only a handle that is given but not
    // registered is refused, as tested below.
    ASSERT_EQ(sv::profileCreate(nullptr, 1, &p), 0u);
    const std::string pv = sv::Saver::instance().getProfile(sv::keyOf(p))->variableName;
    EXPECT_EQ(files.blocks(), "   Nyra_ProfileHandle_t " + pv + ";\n   VALIDATE(error, interface.profileCreate(NULL, " +
                                  "(NyraProfile_Level_t)1, &" + pv + "));\n\n");
    {
        LogCapture log;
        // The preset value proves that a refused create clears the output handle, so a client
        // cannot go on with an old one.
        Nyra_ProfileHandle_t q = reinterpret_cast<Nyra_ProfileHandle_t>(0x9);
        const std::string before = files.blocks();
        EXPECT_EQ(sv::profileCreate(sv::handleOf(12345), 2, &q), 4011u);
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(files.blocks(), before);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"No backend associated with the provided handle"});
        EXPECT_EQ(sv::profileCreate(nullptr, 2, nullptr), 1004u);
    }

    NyraProfile_Config_t maxEvents{};
    maxEvents.option = NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS;
    maxEvents.numMaxEvents = 100;
    const NyraProfile_Config_t *one[] = {&maxEvents, nullptr};
    const NyraProfile_Config_t *empty[] = {nullptr};
    std::string before = files.blocks();
    // Three forms of the argument in a row: a list with one entry, a null array and a list with
    // only its terminator. The null array is recorded as a plain NULL and takes no number, so the
    // empty list is _config_1. Graph configs differ, as a null array there becomes an array
    // holding NULL.
    ASSERT_EQ(sv::profileSetConfig(p, one), 0u);
    ASSERT_EQ(sv::profileSetConfig(p, nullptr), 0u);
    ASSERT_EQ(sv::profileSetConfig(p, empty), 0u);
    EXPECT_EQ(files.blocks().substr(before.size()),
              "   NyraProfile_Config_t " + pv + "_maxEvents_0 = {NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS, " +
                  ".numMaxEvents=100ULL};\n\n   const NyraProfile_Config_t* " + pv + "_config_0[] = {&" + pv +
                  "_maxEvents_0, NULL};\n   VALIDATE(error, interface.profileSetConfig(" + pv + ", " + pv +
                  "_config_0));\n\n" + "   VALIDATE(error, interface.profileSetConfig(" + pv + ", NULL));\n\n" +
                  "   const NyraProfile_Config_t* " + pv + "_config_1[] = {NULL};\n" +
                  "   VALIDATE(error, interface.profileSetConfig(" + pv + ", " + pv + "_config_1));\n\n");

    // A refused record refuses the call and uses up the names it took.
    NyraProfile_Config_t seven{};
    seven.option = 7;
    // The known option comes first and takes the name _maxEvents_1 before option 7 is refused. The
    // next accepted call therefore continues with _maxEvents_2.
    const NyraProfile_Config_t *bad[] = {&maxEvents, &seven, nullptr};
    before = files.blocks();
    {
        LogCapture log;
        EXPECT_EQ(sv::profileSetConfig(p, bad), 1004u);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Unknown config option provided: 7"});
    }
    EXPECT_EQ(files.blocks(), before);
    // The largest 64-bit value checks that the number is written unsigned and with its ULL suffix,
    // without which the compiler would have to pick a type for it.
    maxEvents.numMaxEvents = 18446744073709551615ull;
    ASSERT_EQ(sv::profileSetConfig(p, one), 0u);
    EXPECT_TRUE(contains(files.blocks(), pv + "_maxEvents_2 = {NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS, "
                                              ".numMaxEvents=18446744073709551615ULL};"));

    // Custom blocks without a backend id are skipped with a warning, leaving their empty line.
    int block = 0;
    NyraProfile_Config_t custom{};
    custom.option = NYRA_PROFILE_CONFIG_OPTION_CUSTOM;
    custom.customConfig = &block;
    maxEvents.numMaxEvents = 5;
    // The unrecordable entry stands before a recordable one, to show that skipping goes on with
    // the rest of the list.
    const NyraProfile_Config_t *mixed[] = {&custom, &maxEvents, nullptr};
    before = files.blocks();
    {
        LogCapture log;
        ASSERT_EQ(sv::profileSetConfig(p, mixed), 0u);
        ASSERT_EQ(LogCapture::lines().size(), 1u);
        EXPECT_EQ(LogCapture::lines()[0].level, 2);
    }
    const std::string skipped = std::string("\n   NyraProfile_Config_t ") + pv + "_maxEv";
    EXPECT_EQ(files.blocks().substr(before.size(), skipped.size()), skipped);
    // The array lists only the entry that was recorded. Its number is 3 because the one-entry
    // list, the empty list and the large value took 0 to 2; the refused call took an option number
    // but no array number.
    EXPECT_TRUE(contains(files.blocks(), "_config_3[] = {&" + pv + "_maxEvents_3, NULL};"));

    // Free records the call and removes the profile; the next profile gets a new variable.
    before = files.blocks();
    ASSERT_EQ(sv::profileFree(p), 0u);
    EXPECT_EQ(files.blocks().substr(before.size()), "   VALIDATE(error, interface.profileFree(" + pv + "));\n\n");
    {
        LogCapture log;
        // The first free removed the registry entry, so the same handle now counts as unknown and
        // gets the same status as a null one.
        EXPECT_EQ(sv::profileFree(p), 12000u);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"No profile associated with the provided handle."});
        EXPECT_EQ(sv::profileFree(nullptr), 12000u);
        EXPECT_EQ(sv::profileSetConfig(p, nullptr), 12000u);
    }
    Nyra_ProfileHandle_t again = nullptr;
    ASSERT_EQ(sv::profileCreate(nullptr, 1, &again), 0u);
    // A freed profile's variable stays declared in the generated main, so giving its name to a new
    // profile would declare it twice and the program would not compile.
    EXPECT_NE(sv::Saver::instance().getProfile(sv::keyOf(again))->variableName, pv);
}

TEST(ProfileRecording, CustomBlocksWithABackendId) {
    int block = 0;
    NyraProfile_Config_t custom{};
    custom.option = NYRA_PROFILE_CONFIG_OPTION_CUSTOM;
    custom.customConfig = &block;
    const NyraProfile_Config_t *config[] = {&custom, nullptr};
    // With a backend id set, a custom block is refused and not skipped. The two ids differ only in
    // the message, and the status is 1004 for both.
    const struct {
        uint32_t id;
        const char *message;
    } cases[] = {
        {2, "Saver backend ID was provided and a custom config was passed to NyraBackend_Initialize(). Saver does "
            "not support custom configs."},
        {6, "Custom profile config parsing not supported for backend ID 6"},
    };
    for (const auto &k : cases) {
        RecordingFiles files("profile_custom_" + std::to_string(k.id), k.id);
        Nyra_ProfileHandle_t p = nullptr;
        // The profile is created before the capture starts and before the text is saved, so both
        // comparisons concern the config call alone.
        ASSERT_EQ(sv::profileCreate(nullptr, 1, &p), 0u);
        const std::string before = files.blocks();
        LogCapture log;
        EXPECT_EQ(sv::profileSetConfig(p, config), 1004u);
        EXPECT_EQ(log.texts(), std::vector<std::string>{k.message});
        EXPECT_EQ(files.blocks(), before);
    }
}

TEST(ProfileRecording, QueriesLeaveTheClientsOutputs) {
    RecordingFiles files("profile_queries");
    Nyra_ProfileHandle_t p = nullptr;
    ASSERT_EQ(sv::profileCreate(nullptr, 2, &p), 0u);
    const std::string pv = sv::Saver::instance().getProfile(sv::keyOf(p))->variableName;
    // A made-up address that is only compared and not read through; with the preset count and
    // event value it shows later whether a query wrote to its outputs.
    const Nyra_ProfileEventId_t *ids = reinterpret_cast<const Nyra_ProfileEventId_t *>(0x10);
    uint32_t count = 77;
    NyraProfile_EventData_t data{};
    data.value = 5;
    NyraProfile_ExtendedEventData_t extended{};
    std::string before = files.blocks();
    // These queries answer 4950 and still write their blocks, because the recorded program is to
    // make the call even though the saver has no events to return. Null outputs are recorded as
    // NULL, without variables.
    EXPECT_EQ(sv::profileGetEvents(p, nullptr, nullptr), 4950u);
    EXPECT_EQ(sv::profileGetEvents(p, &ids, &count), 4950u);
    EXPECT_EQ(sv::profileGetSubEvents(18446744073709551615ull, &ids, &count), 4950u);
    // With a null output there is nothing to declare, so neither the comment nor a variable is
    // written; the next call, which has an output, gets both.
    EXPECT_EQ(sv::profileGetEventData(3, nullptr), 4950u);
    EXPECT_EQ(sv::profileGetEventData(3, &data), 4950u);
    EXPECT_EQ(sv::profileGetExtendedEventData(4, &extended), 4950u);
    EXPECT_EQ(sv::propertyHasCapability(12), 4950u);
    EXPECT_EQ(ids, reinterpret_cast<const Nyra_ProfileEventId_t *>(0x10));
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(data.value, 5u);
    const std::string comment =
        "   // The event data will not be used in any way, any usage must be inserted manually if desired.\n";
    const std::string blocks = files.blocks().substr(before.size());
    // The plain prefixes count over the whole file; find their numbers from the first declaration.
    const size_t at = blocks.find("profileEventIds_");
    ASSERT_NE(at, std::string::npos);
    // The prefix profileEventIds_ is 16 characters long, so the digits run from there to the
    // semicolon: in "profileEventIds_4;" this gives "4". Reading the number from the text keeps
    // the test independent of what other tests recorded before.
    const std::string n = blocks.substr(at + 16, blocks.find(';', at) - at - 16);
    // The text before the first declaration is exactly the block of the query with null outputs.
    EXPECT_EQ(blocks.substr(0, blocks.find("   const NyraProfile_EventId_t*")),
              "   VALIDATE(error, interface.profileGetEvents(" + pv + ", NULL, NULL));\n\n");
    EXPECT_TRUE(contains(blocks, "   const NyraProfile_EventId_t* profileEventIds_" + n + ";\n   uint32_t numEvents_"));
    EXPECT_TRUE(contains(blocks, "VALIDATE(error, interface.profileGetSubEvents((NyraProfile_EventId_t)"
                                 "18446744073709551615, &subEventIds_"));
    EXPECT_TRUE(contains(blocks, "   VALIDATE(error, interface.profileGetEventData((NyraProfile_EventId_t)3, NULL));\n"
                                 "\n" +
                                     comment + "   NyraProfile_EventData_t eventData_"));
    EXPECT_TRUE(contains(blocks, comment + "   NyraProfile_ExtendedEventData_t extendedEventData_"));
    EXPECT_TRUE(contains(blocks, "   VALIDATE(error, interface.propertyHasCapability((NyraProperty_Key_t)12));\n\n"));
}

// Everything these calls write compiles with the program's header and footer.
TEST(GraphSideRecording, RecordedFileCompiles) {
    RecordingFiles files("compiles");
    const Nyra_ContextHandle_t c = newContext();
    Nyra_GraphHandle_t g = nullptr, same = nullptr;
    ASSERT_EQ(sv::graphCreate(c, "net", nullptr, &g), 0u);
    // A graph whose variable is an identifier the first graph's tensors would take.
    ASSERT_EQ(sv::graphCreate(c, "net_tensor_0", nullptr, &same), 0u);
    uint8_t bytes[3] = {};
    float scales[2] = {0.5f, 0.25f};
    int32_t offsets[2] = {0, -1};
    Nyra_Tensor_t t = rawTensor("w", bytes, 3);
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
    // The count of 2 covers both arrays, so scales and offsets need two elements each, and they
    // must outlive the recording calls below because the struct holds only pointers to them.
    t.v1.quantizeParams.bwAxisScaleOffsetEncoding = {8, 0, 2, scales, offsets};
    ASSERT_EQ(sv::tensorCreateGraphTensor(g, &t), 0u);
    // The same struct is registered a second time and gets a new id in place of the first. The
    // copy made for the parameter below is taken after this, so it carries the later id.
    ASSERT_EQ(sv::tensorCreateGraphTensor(same, &t), 0u);
    Nyra_Param_t param{};
    param.paramType = NYRA_PARAMTYPE_TENSOR;
    param.name = "weights";
    param.tensorParam = t;
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    // One tensor parameter and one input refer to the same tensor, and a count of 0 with a null
    // array stands for no outputs, so the compiled text also covers an empty output list.
    op.v1 = {"fc", "pkg", "FullyConnected", 1, &param, 1, &t, 0, nullptr};
    ASSERT_EQ(sv::graphAddNode(g, op), 0u);
    ASSERT_EQ(sv::graphAddNode(same, op), 0u);
    ASSERT_EQ(sv::graphFinalize(g, nullptr, nullptr), 0u);
    Nyra_Tensor_t outputs[] = {rawTensor("y", bytes, 3)};
    ASSERT_EQ(sv::graphExecute(g, &t, 1, outputs, 1, nullptr, nullptr), 0u);
    Nyra_ProfileHandle_t p = nullptr;
    ASSERT_EQ(sv::profileCreate(nullptr, 1, &p), 0u);
    const Nyra_ProfileEventId_t *ids = nullptr;
    uint32_t n = 0;
    NyraProfile_EventData_t data{};
    ASSERT_EQ(sv::profileGetEvents(p, &ids, &n), 4950u);
    ASSERT_EQ(sv::profileGetEventData(1, &data), 4950u);
    ASSERT_EQ(sv::profileFree(p), 0u);
    ASSERT_EQ(sv::propertyHasCapability(1), 4950u);
    // The context was registered without a recorded create call, so its variable is declared here,
    // between the header and the blocks, where the first graph call already needs it. Without this
    // line the program would not compile.
    const std::string program = sv::programHeader("compiles.bin") + "   Nyra_ContextHandle_t " + contextVariable(c) +
                                " = NULL;\n" + files.blocks() + sv::programFooter();
    std::string messages;
    EXPECT_EQ(saver_test::compileProgramText(program, "graph_side_program", messages), 0) << messages << program;
    EXPECT_EQ(files.dataLength(), saver_test::freadBytes(files.blocks()));
}

} // namespace
