// The operator base: the serialized header, the constant and shape wrappers, the meta bases, the
// predicated wrapper, and operator records restored through the registry into the arena.

#include <gtest/gtest.h>

#include <typeinfo>

#include "kxn/block_zap.h"
#include "kxn/deser_registry.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "opfw/opfw_test_util.h"

namespace {

using opfw_test::LogCapture;
using opfw_test::ReaderFixture;
using opfw_test::what_of;

// Shared by the whole file: every HeaderOnlyOp destruction counts here, including those in tests
// that ignore the number. A test that checks it must set it to zero first.
int g_destroyed = 0;

// The input/output bundle is the graph runtime's; nothing here reads it.
const kxn::OpIoPtrs &no_io() {
    // Static storage keeps the returned reference valid after the call.
    alignas(16) static const unsigned char bytes[64] = {};
    return reinterpret_cast<const kxn::OpIoPtrs &>(bytes);
}

// An operator that only reads its header and counts its destructions.
struct HeaderOnlyOp : kxn::MetaOpBase {
    explicit HeaderOnlyOp(kxn::Deserz &d) : MetaOpBase(d) {}
    HeaderOnlyOp(Graph &g, unsigned long long id) : MetaOpBase(g, id) {}
    ~HeaderOnlyOp() override { ++g_destroyed; }
    // The 42 serves as a marker: OpBase calls the compiled entry and recognises this override by
    // the value.
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 42; }
};

// An operator whose record holds a nested operator record (as predicated and dispatch wrappers do).
struct NestingOp : kxn::MetaOpBase {
    // The base is constructed before the member, so the outer header is taken from the stream
    // first and the nested header is read from the words behind it.
    explicit NestingOp(kxn::Deserz &d) : MetaOpBase(d), inner(d) {}
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
    HeaderOnlyOp inner;
};

// One flag value, the checkpoint words a record then carries, and the pair the reader must end up
// with. With 0 both words are present, with 1 neither, with 2 only the second, with 3 only the
// first. A missing first becomes 0 and a missing second becomes 1.
struct HeaderCase {
    std::uint32_t flags;
    std::vector<std::uint32_t> words; // after the id
    std::pair<std::uint32_t, std::uint32_t> checkpoints;
};
// The last row has flags 6, whose low two bits are 2, so it must behave exactly like the third
// row.
const HeaderCase kHeaderCases[] = {
    {0, {5, 6}, {5, 6}}, {1, {}, {0, 1}},      {2, {6}, {0, 6}},
    {3, {5}, {5, 1}},    {4 | 2, {6}, {0, 6}}, // only the two low flag bits select
};

TEST(OpHeader, CheckpointWordsByOpFlags) {
    for (const HeaderCase &c : kHeaderCases) {
        SCOPED_TRACE(c.flags);
        fx::graph::WordStream s;
        // The id goes in as one 64-bit value and comes back as low word 7 and high word 9. The
        // trailing 0xDEAD is there to be left alone: flags 0 must read four words and flags 1 only
        // two.
        s.u64(0x0000000900000007ull).words(c.words).word(0xDEAD);
        ReaderFixture f(s, c.flags);
        HeaderOnlyOp op(f.reader);
        EXPECT_EQ(f.words_read(), 2 + c.words.size());
        EXPECT_EQ(f.reader.op_id_lo, 7u);
        EXPECT_EQ(f.reader.op_id_hi, 9u);
        EXPECT_EQ(f.reader.op_checkpoint_first, c.checkpoints.first);
        EXPECT_EQ(f.reader.op_checkpoint_second, c.checkpoints.second);
        EXPECT_TRUE(f.graph.op_extra_info.empty()); // the reader constructor does not touch the graph
    }
}

TEST(OpHeader, NestedOperatorKeepsTheOuterValues) {
    fx::graph::WordStream s;
    // Two complete headers of four words each. Constructing the nested operator must consume all
    // eight, yet the reader has to keep 11, 1 and 2 from the outer one, because its id words are
    // already set when the inner header is read.
    s.u64(11).words({1, 2}).u64(22).words({3, 4});
    ReaderFixture f(s, 0);
    NestingOp op(f.reader);
    EXPECT_EQ(f.words_read(), 8u);
    EXPECT_EQ(f.reader.op_id_lo, 11u);
    EXPECT_EQ(f.reader.op_checkpoint_first, 1u);
    EXPECT_EQ(f.reader.op_checkpoint_second, 2u);
    // Once the run-list reader has cleared the id words, the next operator writes them again.
    f.reader.op_id_lo = f.reader.op_id_hi = 0;
    fx::graph::WordStream s2;
    s2.u64(33).words({7, 8});
    ReaderFixture f2(s2, 0);
    f2.reader.op_id_lo = 0;
    HeaderOnlyOp next(f2.reader);
    EXPECT_EQ(f2.reader.op_id_lo, 33u);
    EXPECT_EQ(f2.reader.op_checkpoint_second, 8u);
}

// A table as an operator file writes it, with an operator the walk registers.
constexpr kxn::OpImplDef kOps[] = {kxn::op_entry<HeaderOnlyOp>("v::HeaderOnly", "OpfwHeaderOnly@")};

} // namespace

// The text must equal the op_file argument in the registry test below.
KXN_OP_FILE("test/opfw_op_test", kOps)

namespace {

// Each operator key is combined with each header case. The record is composed by hand, the
// constructor, destructor and size code come from the registry entry, and the arena places the
// object, so no operator type is named at the point of construction.
TEST(OpRestore, FourCheckpointModesThroughTheRegistryIntoTheArena) {
    const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/opfw_op_test">};
    // This has to come before the lookups: the key of HeaderOnlyOp enters the registry through
    // this table.
    kxn::register_op_files(files);
    opfw_test::register_test_tensor_code();
    struct Target {
        const char *key;
        // Number of output tensors the record owns; it drives the stream contents, the expected
        // arena count and the output checks.
        unsigned tensors;
    } targets[] = {{"OpfwHeaderOnly@", 0}, {"@DummyOp1", 1}, {"@DummyOp3", 3}, {"Const", 1}};
    for (const Target &t : targets) {
        for (const HeaderCase &c : kHeaderCases) {
            SCOPED_TRACE(std::string(t.key) + " flags " + std::to_string(c.flags));
            fx::graph::WordStream s;
            // High word 1 and low word equal to the flags, so both halves of the id can be checked
            // separately; flags 6 give low 6, high 1.
            s.u64(0x100000000ull + c.flags).words(c.words);
            // A new object for each stream, because only its first record spells out the type
            // code. Carried over to the next stream, it would leave the code out there.
            opfw_test::TensorRecords tr;
            // The second dimension grows with the index, so outputs restored in the wrong order
            // are noticed: three tensors have 4, 5 and 6.
            for (unsigned i = 0; i < t.tensors; ++i)
                tr.shape2(s, 3, 4 + i);
            s.word(0xFEEDFACE); // what follows the record stays unread

            g_destroyed = 0;
            {
                // The fixture lives only in this inner scope. Its end destroys the graph and the
                // arena, which is what makes the destructor count below meaningful.
                ReaderFixture f(s, c.flags);
                const kxn::OpRegistryEntry &e = f.reader.op_registry->at(t.key);
                Op *op = static_cast<Op *>(
                    f.graph.own_crate.emplace_explicit(f.reader, e.fn.ctor, e.fn.dtor, e.fn.size_align));
                // All but the trailing word: for the header-only operator with flags 0 the stream
                // has five words and four are read.
                EXPECT_EQ(f.words_read(), s.size_words() - 1);
                EXPECT_EQ(f.graph.own_crate.completed_count(), 1u + t.tensors); // the tensors are records too
                const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(op);
                EXPECT_EQ(addr % kxn::align_from_code(e.fn.size_align), 0u);
                EXPECT_EQ(f.reader.op_id_lo, c.flags);
                EXPECT_EQ(f.reader.op_id_hi, 1u);
                EXPECT_EQ(f.reader.op_checkpoint_first, c.checkpoints.first);
                EXPECT_EQ(f.reader.op_checkpoint_second, c.checkpoints.second);
                const unsigned n_out = op->num_inputs_outputs().second;
                EXPECT_EQ(n_out, t.tensors);
                for (unsigned i = 0; i < n_out; ++i) {
                    const Tensor *out = op->get_input_output(i, false);
                    // A fatal check, since the next line dereferences the pointer.
                    ASSERT_NE(out, nullptr);
                    EXPECT_EQ(out->dim(1), 4 + i);
                }
            }
            // The graph's arena ran the registered in-place destructor.
            if (std::string_view(t.key) == "OpfwHeaderOnly@") {
                EXPECT_EQ(g_destroyed, 1);
            }
        }
    }
}

TEST(ConstWrapper, HoldsItsTensorAndRunsNothing) {
    opfw_test::register_test_tensor_code();
    fx::graph::WordStream s;
    s.u64(5);
    opfw_test::TensorRecords tr;
    tr.shape2(s, 8, 9);
    // Flags 1 take no checkpoint words, so the tensor record can follow the id directly.
    ReaderFixture f(s, 1);
    kxn::ConstWrapperOp op(f.reader);
    ASSERT_NE(op.tensor, nullptr);
    EXPECT_TRUE(op.tensor.get_deleter().delete_disabled()); // the tensor lives in the arena
    EXPECT_EQ(op.num_inputs_outputs(), (std::pair<unsigned, unsigned>(0, 1)));
    // Output index 5 still yields the single tensor although the operator reports one output;
    // asking for an input yields null.
    EXPECT_EQ(op.get_input_output(5, false), op.tensor.get());
    EXPECT_EQ(op.get_input_output(0, true), nullptr);
    const kxn::Executable::ExecType e = op.compile(f.graph);
    // The compiled form is a shared function with null data, so running it does not need the
    // operator.
    EXPECT_EQ(e.func, &kxn::Executable::no_op_function);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(op.execute(&f.graph, 0), 0);
    EXPECT_TRUE(op.is_valid());
    EXPECT_EQ(op.prepare(no_io(), false), 0);
    EXPECT_EQ(op.allocate(f.graph), 0);
    EXPECT_TRUE(op.is_const());

    // Built at run time: the graph records the id without checkpoints; the OpDef is not used.
    kxn::ConstWrapperOp made(f.graph, 0x77, static_cast<const OpDef *>(nullptr));
    EXPECT_EQ(made.tensor, nullptr);
    EXPECT_EQ(made.id(f.graph), 0x77u);
    EXPECT_EQ(f.graph.get_extra_info(&made).checkpoints, (std::pair<int, int>(-1, -1)));
    kxn::ConstWrapperOp owning(f.graph, 0x78, kxn::TensorPtr(new TensorShape<2>(nullptr, OutputDef{}, f.graph)));
    EXPECT_FALSE(owning.tensor.get_deleter().delete_disabled()); // released with the operator
}

TEST(ShapeWrapper, AcceptsOnlyShapeTensors) {
    Graph g;
    const OutputDef def{};
    kxn::ShapeWrapperOp ok(g, 1, kxn::TensorPtr(new TensorShape<4>(nullptr, def, g)));
    EXPECT_TRUE(ok.is_const());
    EXPECT_NE(ok.get_input_output(0, false), nullptr);

    // what_of returns a fixed text when nothing is thrown, so a missing exception fails here just
    // as a different message does.
    EXPECT_EQ(what_of([&] {
                  kxn::ShapeWrapperOp bad(g, 2, kxn::TensorPtr(new TensorSclrDT<DType::Float32>(nullptr, 1.0f)));
              }),
              "Bad ShapeWrapper");
    // An empty pointer ends in another exception than a wrong tensor type: typeid on a
    // dereferenced null pointer to a polymorphic type throws std::bad_typeid.
    EXPECT_THROW(kxn::ShapeWrapperOp(g, 3, kxn::TensorPtr()), std::bad_typeid);
}

TEST(OpBase, DefaultsAndIdentity) {
    Graph g;
    // The id needs more than 32 bits, so a truncated copy in the graph would show.
    HeaderOnlyOp op(g, 0x123456789ull);
    EXPECT_EQ(op.id(g), 0x123456789ull);
    EXPECT_FALSE(op.is_const());
    EXPECT_STREQ(op.true_name(), "Error");
    EXPECT_STREQ(op.true_func(), typeid(HeaderOnlyOp).name());
    EXPECT_EQ(op.get_type_extended(), typeid(HeaderOnlyOp));
    EXPECT_EQ(op.cost(g), 100000.0f);
    EXPECT_EQ(op.allocate_generic(nullptr), 255);
    EXPECT_EQ(static_cast<int>(op.get_chkpt_store_type(g)), 1);
    EXPECT_EQ(op.get_op_store_type(g), 0);
    EXPECT_EQ(op.get_op_flags(), 0u);
    EXPECT_STREQ(op.get_description(), "");
    EXPECT_EQ(op.set_input(0, nullptr), 0);
    const kxn::minObj::hashset blocks = op.input_output_blocks(true, 0);
    EXPECT_EQ(blocks.count, 0u);
    EXPECT_EQ(blocks.mask, 0xFFFFFFFFu);
    const kxn::OpPtr copy = op.clone(g, 1, Op::op_clonemode{}, nullptr);
    EXPECT_EQ(copy, nullptr);
    EXPECT_FALSE(copy.get_deleter().delete_disabled());
    EXPECT_EQ(op.steal_output(0), nullptr);

    // The default execute entry runs the operator's execute with the operator as data.
    const kxn::Executable::ExecType e = op.compile(g);
    EXPECT_EQ(e.data, &op);
    // The entry is a plain function that gets the operator as untyped data; 42 proves that it
    // reaches the derived execute.
    EXPECT_EQ(e.func(e.data, &g, 0), 42);
    EXPECT_EQ(kxn::Executable::execute_address(&op), e.func);

    // Meta defaults.
    EXPECT_FALSE(op.is_valid());
    EXPECT_EQ(op.num_inputs_outputs(), (std::pair<unsigned, unsigned>(0, 0)));
    EXPECT_EQ(op.get_input_output(0, false), nullptr);
    EXPECT_EQ(op.allocate(g), 0);
    EXPECT_EQ(op.clone_meta(g, 2), nullptr);
    EXPECT_EQ(kxn::OpHookBase().pre_allocate(no_io(), op), 100);
}

TEST(OpDeleter, DisabledNeverDestroys) {
    Graph g;
    g_destroyed = 0;
    alignas(HeaderOnlyOp) unsigned char storage[sizeof(HeaderOnlyOp)];
    { kxn::OpPtr arena_op(new (storage) HeaderOnlyOp(g, 1), kxn::DeleterWithDisable<Op>(true)); }
    EXPECT_EQ(g_destroyed, 0);
    // The disabled deleter left the object alive in the buffer, so it is ended by hand. That
    // raises the counter to 1, hence the reset before the heap case.
    reinterpret_cast<HeaderOnlyOp *>(storage)->~HeaderOnlyOp();
    g_destroyed = 0;
    { kxn::OpPtr heap_op(new HeaderOnlyOp(g, 2), kxn::DeleterWithDisable<Op>(std::default_delete<Op>())); }
    EXPECT_EQ(g_destroyed, 1);
}

// --- predicated wrapper ---

int g_runs = 0;
// Reads its result through the data pointer, so 17 comes back only if the wrapper hands on the
// inner operator's own data and not its own.
int counted_run(void const *data, kxn::OpGraph *, kxn::OsS) {
    ++g_runs;
    return *static_cast<const int *>(data);
}
struct CompiledOp : kxn::MetaOpBase {
    explicit CompiledOp(Graph &g) : MetaOpBase(g, 9) {}
    // Never expected: a -1 would mean the wrapper called execute and bypassed the compiled
    // function.
    int execute(kxn::OpGraph *, kxn::OsS) const override { return -1; }
    // The pair points into this object, which must therefore outlive every run of it.
    ExecType compile(kxn::OpGraph &) const override { return {&counted_run, &result}; }
    int result = 17;
};

TEST(PredicatedOp, RunsByThePredicateWord) {
    Graph g;
    CompiledOp inner(g);
    fx::graph::WordStream empty;
    empty.word(0);
    ReaderFixture f(empty);
    kxn::PredicatedOp *p = kxn::PredicatedOp::emplace_in_graph(f.reader);
    EXPECT_EQ(p->wrapped, nullptr);
    EXPECT_EQ(p->run.predicate, nullptr);
    EXPECT_FALSE(p->run_when_set);
    EXPECT_EQ(f.graph.own_crate.completed_count(), 1u);

    int predicate = 0;
    // A new wrapper has neither operator nor predicate, so both are set before the first compile.
    p->wrapped = &inner;
    p->run.predicate = &predicate;
    // Any nonzero word counts as set: -5 with when_set true runs the inner operator and returns
    // 17, while 3 with when_set false skips it and returns 0.
    struct Case {
        bool when_set;
        int word;
        bool runs;
    } cases[] = {{true, 0, false}, {true, 1, true}, {true, -5, true}, {false, 0, true}, {false, 3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.when_set) + " " + std::to_string(c.word));
        p->run_when_set = c.when_set;
        const kxn::Executable::ExecType e = p->compile(g);
        // The data is a member of the wrapper, so the wrapper must stay in place as long as the
        // compiled pair is used.
        EXPECT_EQ(e.data, &p->run);
        g_runs = 0;
        predicate = c.word; // read at each execution, after compile
        EXPECT_EQ(e.func(e.data, &g, 0), c.runs ? 17 : 0);
        EXPECT_EQ(g_runs, c.runs ? 1 : 0);
    }

    LogCapture log;
    // Only the compiled entry runs the inner operator; a direct call logs an error and answers
    // 255.
    EXPECT_EQ(p->execute(&g, 0), 255);
    EXPECT_TRUE(log.contains("op_predication:39::ERROR:should never be called\n"));
}

TEST(PredicatedOp, PlacedInTheReadersAreaWhenItHasRoom) {
    fx::graph::WordStream empty;
    empty.word(0);
    ReaderFixture f(empty);
    // Room for one wrapper plus 8 bytes, too little for a second. The alignment lets the first one
    // start at the very beginning of the area.
    alignas(16) unsigned char area[sizeof(kxn::PredicatedOp) + 8];
    f.reader.setup_dcrate_out(area, sizeof(area));
    kxn::PredicatedOp *p = kxn::PredicatedOp::emplace_in_graph(f.reader);
    EXPECT_EQ(static_cast<void *>(p), static_cast<void *>(area));
    EXPECT_EQ(f.graph.own_crate.record_count(), 0u);
    // The area is used up: the next one goes to the arena.
    kxn::PredicatedOp *q = kxn::PredicatedOp::emplace_in_graph(f.reader);
    EXPECT_NE(static_cast<void *>(q), static_cast<void *>(area + sizeof(kxn::PredicatedOp)));
    EXPECT_EQ(f.graph.own_crate.completed_count(), 1u);
    // The arena has no record of this object, so nothing else would destroy it; the second wrapper
    // belongs to the arena.
    p->~PredicatedOp();
}

} // namespace
