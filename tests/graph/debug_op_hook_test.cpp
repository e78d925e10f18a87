// The debug op hook of debugging runs: what it returns, the description it logs, and the two dump files it
// writes per operator output.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exec_test_util.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"

namespace {

using namespace exec_test;
namespace fs = std::filesystem;

// A temporary directory, removed with its contents.
struct TempDir {
    // mkdtemp writes the chosen suffix over the X characters in place, so the template must be a
    // writable array, not a string literal.
    TempDir() {
        char tmpl[] = "/tmp/kxn_dump_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    // Names without their directory, sorted because a directory is iterated in no particular
    // order; a data file therefore comes before its meta file.
    std::vector<std::string> files() const {
        std::vector<std::string> v;
        for (const auto &e : fs::directory_iterator(path))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty expected
    // contents also catches a missing file.
    std::string read(const std::string &name) const {
        std::ifstream f(path + "/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string path;
};

// A rank-2 float tensor: the dump reads it with four coordinates, of which it uses the first two.
struct MatrixTensor : FakeTensor {
    MatrixTensor(unsigned rows, unsigned cols) : dims{rows, cols}, data(rows * cols) {
        // Multiples of 0.25 this small are exact in a float, so dumped values can be compared for
        // equality; a 5 by 7 matrix runs from -3 to 5.5.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = 0.25f * static_cast<float>(i) - 3.0f;
    }
    unsigned rank() const override { return 2; }
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus{}; }
    std::span<const unsigned> get_dims() const override { return {dims, 2}; }
    // Row-major address from the first two coordinates: with 7 columns, {2, 3} is element 17,
    // which holds 1.25. The interface reference is filled in only when the caller passes one.
    void *element_addr(unsigned, const long *c, kxn::InterfaceRef *ir) const override {
        const kxn::IfcMethodEntry &e = kxn::ifc_entry(DType::Float32);
        if (ir != nullptr) *ir = {&e, &e};
        return const_cast<float *>(&data[static_cast<std::size_t>(c[0]) * dims[1] + static_cast<std::size_t>(c[1])]);
    }
    unsigned dims[2];
    std::vector<float> data;
};

// Copies the bytes because reading them through a cast pointer would break aliasing rules. Up to
// three leftover bytes are dropped, so the size of the raw data has to be checked separately.
std::vector<float> floats(const std::string &bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

TEST(DebugDump, DescriptionAndValuesOfOneOutput) {
    Graph g;
    OutputDef def{};
    def.rank = 4;
    def.dtype = DType::QUInt8;
    def.dims[0] = 1;
    def.dims[1] = 4;
    def.dims[2] = 4;
    def.dims[3] = 3;
    def.offset = 3;
    def.scale = 0.5f;
    std::vector<unsigned char> codes(48);
    // The highest code is 47 * 5 = 235, so none wraps and all 48 differ, which makes a misplaced
    // element visible.
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<unsigned char>(i * 5);
    ConcreteTensor<Tdefs::QuantUint8> quantized(nullptr, def, g, codes.data());
    const MatrixTensor matrix(5, 7);

    struct Case {
        const char *what;
        const Tensor *t;
        unsigned long long id;
        int index;
        const char *meta_name;
        const char *data_name;
        const char *dims_line;
        std::vector<float> values;
    } cases[] = {
        {"quantized [1,4,4,3]",
         &quantized,
         0x12,
         3,
         "meta_0000000000000012_03.py",
         "data_0000000000000012_03.raw",
         "\t'dims':[1,4,4,3],\n",
         {}},
        {"rank 2 [5,7]", &matrix, 0xABCDEF0123456789ull, 12, "meta_abcdef0123456789_12.py",
         "data_abcdef0123456789_12.raw", "\t'dims':[5,7,1,1],\n", matrix.data},
    };
    // The expected values are scale * (code - offset): code 0 gives -1.5 and code 235 gives 116.
    // They are multiples of one half, hence exact in a float.
    for (std::size_t i = 0; i < codes.size(); ++i)
        cases[0].values.push_back(0.5f * (static_cast<float>(codes[i]) - 3.0f));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so the listing below must show exactly the two files
        // of this dump.
        TempDir dir;
        kxn::dump_op_output(dir.path.c_str(), "", c.id, c.index, *c.t);
        EXPECT_EQ(dir.files(), (std::vector<std::string>{c.data_name, c.meta_name}));
        char first[128];
        // The id has 16 padded hex digits both here and in the file names, but the index is padded
        // only in the names: 3 here, 03 there.
        std::snprintf(first, sizeof first, "{\t'id':0x%016llx, 'out_idx':%d,\n", c.id, c.index);
        EXPECT_EQ(dir.read(c.meta_name), std::string(first) + c.dims_line + "}\n");
        const std::string raw = dir.read(c.data_name);
        EXPECT_EQ(raw.size(), c.values.size() * 4); // 192 and 140 bytes
        EXPECT_EQ(floats(raw), c.values);
        struct stat st {};
        ASSERT_EQ(::stat((dir.path + "/" + c.data_name).c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0600u); // the model's data is for its owner only
    }
}

TEST(DebugDump, FilesThatCannotBeOpenedAreSkipped) {
    const MatrixTensor m(2, 2);
    // No such directory: nothing happens.
    kxn::dump_op_output("/nonexistent/kxn_dump_dir", "", 1, 0, m);

    // A link planted at a dump file's name is not followed: the file it points at keeps its contents.
    TempDir dir;
    const std::string target = dir.path + "/target";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(::symlink(target.c_str(), (dir.path + "/meta_0000000000000001_00.py").c_str()), 0);
    kxn::dump_op_output(dir.path.c_str(), "", 1, 0, m);
    EXPECT_EQ(dir.read("target"), "keep");
    // The values are missing although nothing blocks their name: a description file that cannot be
    // opened ends the dump before the values are written.
    EXPECT_FALSE(fs::exists(dir.path + "/data_0000000000000001_00.raw"));

    // A link at the values file's name: the description is written, the values are not.
    ASSERT_EQ(::symlink(target.c_str(), (dir.path + "/data_0000000000000002_00.raw").c_str()), 0);
    kxn::dump_op_output(dir.path.c_str(), "", 2, 0, m);
    EXPECT_TRUE(fs::exists(dir.path + "/meta_0000000000000002_00.py"));
    EXPECT_EQ(dir.read("target"), "keep");
}

// The entry is a plain function pointer and cannot capture a result, so a test sets this variable
// before calling the hook.
int wrapped_status = 0;
int wrapped(void const *, kxn::OpGraph *, kxn::OsS) {
    return wrapped_status;
}

class DebugHook : public ExecFixture {};

// Builds the whole expected block, blank line included, for an exact search in the log. The two
// addresses are part of the text, so callers must pass the very operator and graph that ran.
std::string description(const Op *op, const Graph &g, unsigned long long id, const char *list, int gate, int done) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "debug_op_hook:167:Debugging op @ %p\nContained in graph @ %p\nID 0x%016llx: list=%s, gate=%d, "
                  "done=%d\n\n",
                  static_cast<const void *>(op), static_cast<const void *>(&g), id, list, gate, done);
    return buf;
}

TEST_F(DebugHook, EveryOperatorOfADebuggingRunIsDescribedOnce) {
    graph->options.op_debug = 1;
    RunListPart part;
    part.checkpoints = {0, 1, 1, 1};
    // Each record's done word is the gate of the next, linking operators 1, 10 and 2 across the
    // two lists. The same numbers return below as gate and done in the logged descriptions.
    part.records = {op(1, kMainList, 0, 1), op(10, kVectorList, 1, 2), op(2, kMainList, 2, 3)};
    ASSERT_EQ(load(*graph, part), "");
    for (const kxn::ExecList &l : {graph->run_lists.lists[kMainList], graph->run_lists.lists[kVectorList]})
        EXPECT_EQ(l.entries[0].func, kxn::debug_op_hook_function());
    ready(*graph);
    SafeLog log(11);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids().size(), 3u); // the wrapped entries ran
    const GraphData::RunListSet &main = graph->run_lists.sets[kMainList];
    const GraphData::RunListSet &vec = graph->run_lists.sets[kVectorList];
    EXPECT_TRUE(log.contains(description(main.ops[0], *graph, 1, "main", 0, 1)));
    EXPECT_TRUE(log.contains(description(main.ops[1], *graph, 2, "main", 2, 3)));
    EXPECT_TRUE(log.contains(description(vec.ops[0], *graph, 10, "vec", 1, 2)));
}

TEST_F(DebugHook, StatusAndDescriptionByListAndWrappedResult) {
    RunListPart part;
    part.records = {op(7, kMainList, 0, 1)};
    graph->options.op_debug = 1;
    ASSERT_EQ(load(*graph, part), "");
    // This one operator serves all the cases. It supplies id 7, gate 0 and done 1, while the list
    // name comes from the record built for each case.
    Op *o = graph->run_lists.sets[kMainList].ops[0];
    struct Case {
        const char *what;
        std::uint8_t op_debug;
        bool has_func;
        int status;
        std::uint8_t list;
        int result;
        const char *list_name; // null: nothing logged
    } cases[] = {
        {"main list", 1, true, 0, 0, 0, "main"},
        {"vector list", 1, true, 0, 1, 0, "vec"},
        {"matrix list", 1, true, 0, 2, 0, "mtx"},
        {"element-wise list", 1, true, 0, 3, 0, "<unknown>"},
        {"failing entry", 1, true, 2, 0, 2, nullptr},
        {"zero low byte counts as success", 1, true, 0x100, 1, 0, "vec"},
        {"no op_debug: the wrapped status", 0, true, 0x100, 0, 0x100, nullptr},
        {"no function", 1, false, 0, 0, 0, "main"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Changed on a graph that is already loaded: the hook goes by the option's value at the
        // time of the call.
        graph->options.op_debug = c.op_debug;
        wrapped_status = c.status;
        const GraphData::DebugHookRecord r{c.has_func ? &wrapped : nullptr, nullptr, o, c.list};
        SafeLog log(11);
        // With op_debug set, only the low byte of the status decides: 2 comes back as 2 and logs
        // nothing, while 0x100 has low byte 0 and is answered with 0. Without op_debug, 0x100 is
        // returned unchanged.
        EXPECT_EQ(kxn::debug_op_hook_function()(&r, graph.get(), 1), c.result);
        if (c.list_name != nullptr) {
            EXPECT_TRUE(log.contains(description(o, *graph, 7, c.list_name, 0, 1)));
        } else {
            // Looking for "main" is enough, since both cases that expect no log use list 0.
            EXPECT_FALSE(log.contains(description(o, *graph, 7, "main", 0, 1)));
        }
    }
    // Below level 11 the description is not logged; the hook still answers 0.
    graph->options.op_debug = 1;
    wrapped_status = 0;
    const GraphData::DebugHookRecord r{&wrapped, nullptr, o, 0};
    SafeLog quiet(10);
    EXPECT_EQ(kxn::debug_op_hook_function()(&r, graph.get(), 1), 0);
    EXPECT_FALSE(quiet.contains(description(o, *graph, 7, "main", 0, 1)));
}

TEST_F(DebugHook, OperatorsWithoutOutputsListNoneInTheDumpDirectory) {
    TempDir dir;
    graph->options.op_debug = 1;
    graph->options.op_debug_dumpdir = dir.path;
    RunListPart part;
    part.records = {op(7, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    SafeLog log(11);
    ASSERT_EQ(run(*graph), 0);
    const Op *o = graph->run_lists.sets[kMainList].ops[0];
    std::string expected = description(o, *graph, 7, "main", 0, 1);
    // The description ends in two newlines, so inserting before the last one puts the output count
    // directly under the "done=1" line and keeps the blank line at the end.
    expected.insert(expected.size() - 1, "0 outputs:\n");
    EXPECT_TRUE(log.contains(expected));
    EXPECT_TRUE(dir.files().empty());
}

} // namespace
