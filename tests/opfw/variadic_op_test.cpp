// The variadic operator I/O base: counts from the record, what its records consume, where its arrays come
// from, how it releases its outputs, and the fixed answers of its generic I/O operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/dyn_validation.h"
#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"
#include "opfw/io_base_test_util.h"

namespace {

using fx::op::CheckpointMode;
using io_test::kSentinel;
using io_test::Rig;
using io_test::what_of;

// Constructing one reads a whole record, so the constructor is what these tests exercise. The two
// overrides only make the type concrete.
struct TestVariadic final : kxn::VariadicOpBase {
    // The base is already complete when this call runs. If the call throws, the destructor of this
    // struct does not run but that of the base does.
    explicit TestVariadic(kxn::Deserz &d) : VariadicOpBase(d) { deserialize_helper(d, 1); }
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
    int prepare(kxn::OpIoPtrs const &, bool) override { return 0; }
};

// References in a record count from 1, so 1 to 6 are valid here, and 0 and 7 are the nearest bad
// values.
constexpr unsigned kGraphTensors = 6;

// rot shifts the input references and o marks the outputs, so two records of the same shape still
// differ in content. The count word override stays unset.
fx::op::VariadicIoSpec io_of(unsigned n_in, unsigned n_out, unsigned rot, std::uint32_t o) {
    fx::op::VariadicIoSpec io;
    // With n_in = 7 and rot = 2 the references are 3, 4, 5, 6, 1, 2, 3: they wrap around the six
    // graph tensors, and one tensor may serve two inputs.
    for (unsigned i = 0; i < n_in; ++i)
        io.inputs.push_back(1 + (i + rot) % kGraphTensors);
    // The first dimension names the record and the second the position, so an output in the wrong
    // slot or from the wrong record is noticed.
    for (unsigned k = 0; k < n_out; ++k)
        io.outputs.push_back(fx::op::shape_tensor({o, 60 + k}));
    return io;
}

// Two records of each shape back to back, in every checkpoint mode, with and without class index: the
// count word is always there, and each record consumes exactly its words.
TEST(VariadicOpRecord, ConsumesExactlyItsWords) {
    // Covers no inputs, no outputs, neither, and with seven inputs more references than there are
    // graph tensors.
    const std::pair<unsigned, unsigned> shapes[] = {{1, 2}, {0, 1}, {0, 0}, {3, 0}, {7, 3}};
    for (const auto &[n_in, n_out] : shapes) {
        for (const bool ci : {false, true}) {
            for (const CheckpointMode m : fx::op::kAllCheckpointModes) {
                SCOPED_TRACE(std::to_string(n_in) + " in, " + std::to_string(n_out) + " out, class index " +
                             std::to_string(ci) + " mode " + std::to_string(static_cast<unsigned>(m)));
                fx::op::StreamState st;
                st.class_index = ci;
                fx::graph::WordStream s;
                io_test::graph_tensors(s, st, kGraphTensors);
                const std::size_t prefix = s.size_words();
                // The low half of the id, 3, and the high half, 0xC, are checked apart below, so
                // swapped halves would fail.
                const fx::op::OpHeaderSpec h1{0x0000000C00000003ull, m, 2, 3};
                fx::op::variadic_op(s, st, h1, io_of(n_in, n_out, 0, 1));
                const std::size_t after_first = s.size_words();
                fx::op::variadic_op(s, st, {4, m, 1, 1}, io_of(n_in, n_out, 2, 2));
                const std::size_t after_second = s.size_words();
                // With a word after the second record, reading one too many succeeds and shows up
                // as a wrong word count, not as an over-read error.
                s.word(kSentinel);

                // Counted from the format, not from the writer.
                ASSERT_EQ(after_first - prefix,
                          fx::op::op_header_words(m) + 1 + n_in + n_out * std::size_t(io_test::shape2_words(ci)));

                Rig r(s, ci);
                r.read_tensors(kGraphTensors);
                // No operator word is written in this stream, so the checkpoint mode must be
                // handed to the reader before each construction.
                r.next_record(m);
                TestVariadic a(r.reader);
                EXPECT_EQ(r.words_read(), after_first);
                EXPECT_EQ(r.reader.op_id_lo, 3u);
                EXPECT_EQ(r.reader.op_id_hi, 0xCu);
                // The reader's id and checkpoint fields are compared before the next record is
                // read, because they belong to the record read last.
                EXPECT_EQ(std::make_pair(r.reader.op_checkpoint_first, r.reader.op_checkpoint_second),
                          fx::op::read_checkpoints(h1));
                r.next_record(m);
                TestVariadic b(r.reader);
                EXPECT_EQ(r.words_read(), after_second);

                const auto &table = r.reader.tensors;
                // Each output is appended to the tensor table: for 7 in and 3 out, the six graph
                // tensors grow to 12 entries after two records.
                ASSERT_EQ(table.size(), kGraphTensors + 2 * n_out);
                // rot and o repeat the arguments given to io_of for each record. Both operators
                // are alive here, so reading b must not have disturbed the arrays of a.
                for (const auto &[op, rot, o] : {std::tuple{&a, 0u, 1u}, std::tuple{&b, 2u, 2u}}) {
                    EXPECT_EQ(op->n_inputs, n_in);
                    EXPECT_EQ(op->n_outputs, n_out);
                    // Without inputs or outputs the arrays stay as the constructor left them.
                    EXPECT_EQ(op->inputs == nullptr, n_in == 0);
                    EXPECT_EQ(op->outputs == nullptr, n_out == 0);
                    for (unsigned i = 0; i < n_in; ++i)
                        EXPECT_EQ(op->inputs[i], table[(i + rot) % kGraphTensors]);
                    for (unsigned k = 0; k < n_out; ++k) {
                        const Tensor *t = op->outputs[k].get();
                        ASSERT_NE(t, nullptr);
                        EXPECT_EQ(t->dim(0), o);
                        EXPECT_EQ(t->dim(1), 60 + k);
                        // The flag is set for these shape tensors, so the operator must not delete
                        // them.
                        EXPECT_TRUE(op->outputs[k].get_deleter().delete_disabled());
                        // For 3 outputs, output 1 of the second record is at 6 + 3 + 1 = 10, after
                        // the graph tensors and the outputs of the first record.
                        EXPECT_EQ(table[kGraphTensors + (o - 1) * n_out + k], t);
                    }
                }
            }
        }
    }
}

// Counts that the rest of the stream cannot hold are refused before anything is reserved for them, and a
// record cut anywhere is an over-read.
TEST(VariadicOpRecord, MalformedCountsAreOverReads) {
    io_test::LogCapture log;
    // In turn: too many inputs, too many outputs, all bits set, and a count that is too large by
    // just one.
    const std::uint32_t words[] = {
        fx::op::variadic_count_word(0xFFFF, 0), fx::op::variadic_count_word(0, 0xFFFF), 0xFFFFFFFFu,
        fx::op::variadic_count_word(5, 0), // four reference words follow
    };
    for (const std::uint32_t w : words) {
        SCOPED_TRACE(w);
        fx::op::StreamState st;
        st.class_index = true;
        fx::graph::WordStream s;
        io_test::graph_tensors(s, st, kGraphTensors);
        fx::op::VariadicIoSpec io;
        io.inputs = {1, 2, 3, 4};
        // Replaces the count that would match the list, while the four references are still
        // written after it.
        io.count_word = w;
        fx::op::variadic_op(s, st, {}, io);
        Rig r(s, true);
        r.read_tensors(kGraphTensors);
        r.next_record(CheckpointMode::none);
        // Taken after the graph tensors are read, so that a difference can only come from the
        // refused record. It must stay equal, which shows that no array slot was made in the
        // arena.
        const std::size_t records = r.graph.own_crate.record_count();
        EXPECT_EQ(what_of([&] { TestVariadic op(r.reader); }), "deserialize underflow");
        EXPECT_EQ(r.graph.own_crate.record_count(), records);
    }

    fx::op::StreamState st;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, kGraphTensors);
    const std::size_t prefix = s.size_words();
    fx::op::variadic_op(s, st, {1, CheckpointMode::both, 0, 1}, io_of(3, 2, 0, 1));
    // The first cut leaves nothing of the record and the last leaves out its final word. The full
    // length is not tried, since that record is valid.
    for (std::size_t cut = prefix; cut < s.size_words(); ++cut) {
        SCOPED_TRACE("cut at word " + std::to_string(cut));
        // The third argument is a length in bytes, hence four per word.
        Rig r(s, false, 4 * cut);
        r.read_tensors(kGraphTensors);
        r.next_record(CheckpointMode::both);
        EXPECT_THROW(TestVariadic op(r.reader), std::length_error);
    }
}

TEST(VariadicOpRecord, BadReferencesAreRefused) {
    // Below the first position, one past the last, and the largest word. The reference before it
    // is valid, so the second one is what gets refused.
    for (const std::uint32_t ref : {0u, kGraphTensors + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ref);
        fx::op::StreamState st;
        st.class_index = true;
        fx::graph::WordStream s;
        io_test::graph_tensors(s, st, kGraphTensors);
        fx::op::variadic_op(s, st, {}, {{1, ref}, {fx::op::shape_tensor({1, 1})}, std::nullopt});
        Rig r(s, true);
        r.read_tensors(kGraphTensors);
        r.next_record(CheckpointMode::none);
        EXPECT_THROW(TestVariadic op(r.reader), std::out_of_range);
    }
}

// The arrays come from the reader's pre-reserved area while they fit there, else from arena slots.
TEST(VariadicOpArrays, FromTheReservedAreaWhileTheyFit) {
    // The input array is the larger, so that each array is seen to be placed on its own.
    constexpr unsigned kIn = 5, kOut = 2;
    // The last case needs this: an area just large enough for the outputs must be too small for
    // the inputs, or the inputs would take it.
    static_assert(kIn * sizeof(Tensor const *) > kOut * sizeof(kxn::TensorPtr));
    constexpr std::size_t kInBytes = kIn * sizeof(Tensor const *);
    constexpr std::size_t kOutBytes = kOut * sizeof(kxn::TensorPtr);
    struct Case {
        const char *name;
        std::size_t area_bytes; // 0: no area
        bool inputs_in_area, outputs_in_area;
        // One for each array that is not in the area.
        unsigned array_records; // arena records made for the arrays
    } cases[] = {
        {"no area", 0, false, false, 2},
        {"inputs only", kInBytes, true, false, 1},
        {"both", kInBytes + kOutBytes, true, true, 0},
        {"room for the outputs only", kOutBytes, false, true, 1},
    };
    // The inputs are placed first: in the "inputs only" case the smaller output array would also
    // fit, yet the inputs get the room. In the last case the inputs do not fit, and the outputs
    // can still use the area.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::op::StreamState st;
        st.class_index = true;
        fx::graph::WordStream s;
        io_test::graph_tensors(s, st, kGraphTensors);
        fx::op::variadic_op(s, st, {}, io_of(kIn, kOut, 0, 1));
        Rig r(s, true);
        r.read_tensors(kGraphTensors);
        // Declared before the operator, so it outlives the arrays that the operator's destructor
        // still has to walk. It has room for the largest case, but the reader is told only the
        // size of the current one.
        alignas(16) unsigned char area[kInBytes + kOutBytes];
        // Set up after the graph tensors are read, so that they cannot use any of it.
        if (c.area_bytes != 0) r.reader.setup_dcrate_out(area, static_cast<unsigned>(c.area_bytes));
        const std::size_t before = r.graph.own_crate.completed_count();
        r.next_record(CheckpointMode::none);
        TestVariadic op(r.reader);
        // With no area the range is empty, so the answer is false for any pointer.
        auto in_area = [&](const void *p) { return p >= area && p < area + c.area_bytes; };
        EXPECT_EQ(in_area(op.inputs), c.inputs_in_area);
        EXPECT_EQ(in_area(op.outputs), c.outputs_in_area);
        // The output tensors themselves are arena records once the area is used up.
        EXPECT_EQ(r.graph.own_crate.completed_count() - before, c.array_records + kOut);
        EXPECT_EQ(op.outputs[1]->dim(1), 61u);
        if (c.area_bytes != 0) {
            // The reader's position must have moved by exactly the arrays placed there. An array
            // that did not fit must not have used up any bytes.
            const unsigned char *used_to = reinterpret_cast<unsigned char *>(r.reader.dcrate_out_pos);
            EXPECT_EQ(used_to - area, static_cast<std::ptrdiff_t>((c.inputs_in_area ? kInBytes : 0) +
                                                                  (c.outputs_in_area ? kOutBytes : 0)));
        }
    }
}

TEST(VariadicOpOutputs, ReleasedLastToFirstAlsoWhenTheRecordFails) {
    // The counted tensor codes must be known before a record that names them is read. Their
    // destructors add to one shared list, which is therefore cleared before each part.
    io_test::register_counted_codes();
    fx::op::StreamState st;
    fx::graph::WordStream s;
    fx::op::variadic_op(
        s, st, {}, {{}, {io_test::heap_tensor(1), io_test::arena_tensor(2), io_test::heap_tensor(3)}, std::nullopt});
    const std::size_t first = s.size_words();
    // The third output has a type code that is not registered, so reading fails when outputs 4 and
    // 5 already exist.
    fx::op::variadic_op(s, st, {},
                        {{}, {io_test::heap_tensor(4), io_test::heap_tensor(5), {"io_test_unknown", {}}}, {}});
    Rig r(s, false);
    io_test::destroyed().clear();
    {
        r.next_record(CheckpointMode::none);
        TestVariadic op(r.reader);
        EXPECT_EQ(r.words_read(), first);
        EXPECT_TRUE(io_test::destroyed().empty());
    }
    // Tensor 2 is missing because it lies in the arena and its deleter is disabled.
    EXPECT_EQ(io_test::destroyed(), (std::vector<unsigned>{3, 1}));

    io_test::destroyed().clear();
    io_test::LogCapture log;
    r.next_record(CheckpointMode::none);
    // The operator never comes into being, yet the outputs read before the failure must still be
    // released, and in the same reverse order.
    EXPECT_EQ(what_of([&] { TestVariadic op(r.reader); }), "tensor deserialization failed");
    EXPECT_EQ(io_test::destroyed(), (std::vector<unsigned>{5, 4}));
}

// The generic I/O questions see no I/O on a variadic operator.
TEST(VariadicOpIo, FixedAnswers) {
    fx::op::StreamState st;
    st.class_index = true;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, kGraphTensors);
    // Five inputs and one output are really present, so the zeros and nulls below are not those of
    // an empty operator.
    fx::op::variadic_op(s, st, {}, io_of(5, 1, 0, 1));
    Rig r(s, true);
    r.read_tensors(kGraphTensors);
    r.next_record(CheckpointMode::none);
    TestVariadic op(r.reader);
    ASSERT_EQ(op.n_inputs, 5u);
    // Kept to show that the refused calls below leave the arrays unchanged.
    const Tensor *in0 = op.inputs[0];
    const Tensor *out0 = op.outputs[0].get();

    EXPECT_EQ(op.num_inputs_outputs(), (std::pair<unsigned, unsigned>(0, 0)));
    EXPECT_EQ(op.get_input_output(0, true), nullptr);
    EXPECT_EQ(op.get_input_output(0, false), nullptr);
    EXPECT_EQ(op.allocate(r.graph), 255);
    EXPECT_EQ(op.assign_input_pointers(io_test::no_io()), 255);
    EXPECT_FALSE(op.is_valid());
    // 0 means nothing was stored, even though index 0 is within the inputs.
    EXPECT_EQ(op.set_input(0, out0), 0);
    EXPECT_EQ(op.inputs[0], in0);
    kxn::TensorPtr empty;
    // The fixed-arity base would move its output into an empty pointer. Here the call is refused
    // and the operator keeps it.
    EXPECT_EQ(op.swap_output(0, empty), 0);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(op.outputs[0].get(), out0);
    // The output pointer is null although the count is 1, so the call must do nothing with it.
    op.output_allocate_fixed(io_test::no_io(), 1, nullptr);
    EXPECT_EQ(op.outputs[0].get(), out0);
    EXPECT_EQ(op.get_op_flags(), 0u);
    EXPECT_STREQ(op.get_description(), "");
}

// A variadic operator under the dynamic-shape wrapper: the validation and then the implementation receive
// the output, the fixed input and the view of the trailing inputs, each as execute passed them; the
// validation's state decides whether the implementation runs.
struct Seen {
    std::vector<std::vector<const Tensor *>> validate, impl;
    int state = 0;
};
// The two functions below are template arguments and have no object to write to, so they share
// this static record.
Seen &seen() {
    static Seen s;
    return s;
}
// Collects addresses rather than contents, so a comparison shows that the very same tensors were
// passed, in order.
std::vector<const Tensor *> listed(const Tensor &first, kxn::vector_view<Tensor const *const> rest) {
    std::vector<const Tensor *> v{&first};
    for (Tensor const *t : rest)
        v.push_back(t);
    return v;
}
int dyn_validate(Tensor &, const Tensor &first, kxn::vector_view<Tensor const *const> rest) {
    seen().validate.push_back(listed(first, rest));
    return seen().state;
}
// 41 is a marker: execute returning it shows that the status of the implementation was passed on.
int dyn_impl(Tensor &, const Tensor &first, kxn::vector_view<Tensor const *const> rest) {
    seen().impl.push_back(listed(first, rest));
    return 41;
}
using DynVariadic = kxn::VariadicOp<&kxn::dyn_validation_general<&dyn_impl, &dyn_validate>::template wrapper_impl<
                                        Tensor &, const Tensor &, const kxn::vector_view<Tensor const *const> &>,
                                    Tensor, Tensor, Tensor>;

// The references are 2, 3, 4 and 5: the first is the fixed input and the other three form the
// trailing view.
TEST(VariadicOpDynamic, WrapperPassesTheTrailingViewToBothSteps) {
    fx::op::StreamState st;
    st.class_index = true;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, kGraphTensors);
    fx::op::variadic_op(s, st, {}, io_of(4, 1, 1, 1));
    Rig r(s, true);
    r.read_tensors(kGraphTensors);
    r.next_record(CheckpointMode::none);
    const DynVariadic op(r.reader);
    ASSERT_EQ(op.n_inputs, 4u);
    const std::vector<const Tensor *> inputs(op.inputs, op.inputs + 4);
    // States 0, 1 and 4 run the implementation, 5 answers 103, 2 answers 0 without it.
    const std::pair<int, int> rows[] = {{0, 41}, {1, 41}, {4, 41}, {5, 103}, {2, 0}};
    for (const auto &[state, status] : rows) {
        // The reset also clears the state, so the state has to be set after it.
        seen() = Seen{};
        seen().state = state;
        EXPECT_EQ(op.execute(nullptr, kxn::OsS{}), status) << "state " << state;
        ASSERT_EQ(seen().validate.size(), 1u) << "state " << state;
        EXPECT_EQ(seen().validate[0], inputs) << "state " << state;
        const bool runs = state == 0 || state == 1 || state == 4;
        // Stops the test on a wrong count, because the next check indexes the first entry.
        ASSERT_EQ(seen().impl.size(), runs ? 1u : 0u) << "state " << state;
        if (runs) {
            EXPECT_EQ(seen().impl[0], inputs) << "state " << state;
        }
    }
}

// Through a registration table, in place in the arena, destroyed there by the registered thunk.
constexpr kxn::OpImplDef kOps[] = {kxn::op_entry<TestVariadic>("v::VariadicTest", "OpfwVariadicTest@s2.s2*")};

} // namespace

// Stands at global scope, so the unnamed namespace is closed before it and opened again after it.
// The string must equal the one given to op_file below.
KXN_OP_FILE("test/opfw_variadic_op_test", kOps)

namespace {

TEST(VariadicOpRegistry, RestoredInPlaceAndDestroyedWithTheArena) {
    io_test::register_counted_codes();
    const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/opfw_variadic_op_test">};
    kxn::register_op_files(files);
    fx::op::StreamState st;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, 2);
    // Three inputs over two graph tensors, with tensor 2 used twice. The output is on the heap, so
    // the operator owns it.
    fx::op::variadic_op(s, st, {5, CheckpointMode::signal, 0, 9}, {{2, 1, 2}, {io_test::heap_tensor(70)}, {}});
    s.word(kSentinel);
    io_test::destroyed().clear();
    {
        // The rig holds the graph and its arena, so the end of this block is what destroys the
        // operator.
        Rig r(s, false);
        r.read_tensors(2);
        r.next_record(CheckpointMode::signal);
        // The entry is looked up by name, as the stream has no operator word to lead to it.
        const kxn::OpRegistryEntry &e = r.reader.op_registry->at("OpfwVariadicTest@s2.s2*");
        // The cast is valid because the entry was registered for this type. The pointer must not
        // be deleted here, since the arena destroys the object through the registered thunk.
        auto *op = static_cast<TestVariadic *>(
            r.graph.own_crate.emplace_explicit(r.reader, e.fn.ctor, e.fn.dtor, e.fn.size_align));
        // All words but the sentinel are used.
        EXPECT_EQ(r.words_read(), s.size_words() - 1);
        EXPECT_EQ(r.reader.op_checkpoint_second, 9u);
        EXPECT_EQ(op->n_inputs, 3u);
        EXPECT_EQ(op->inputs[2], r.reader.tensors[1]);
        EXPECT_TRUE(io_test::destroyed().empty());
    }
    // Clearing the arena destroyed the op, which deleted the output it owned.
    EXPECT_EQ(io_test::destroyed(), (std::vector<unsigned>{70}));
}

} // namespace
