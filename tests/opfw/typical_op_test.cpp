// The fixed-arity operator I/O base: what its records consume, what its accessors answer, how it owns and
// releases its outputs, and the input references it reads (also in segment readers).

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/op_registration.h"
#include "kxn/typical_op.h"
#include "opfw/io_base_test_util.h"

namespace {

using fx::op::CheckpointMode;
using io_test::kSentinel;
using io_test::Rig;
using io_test::what_of;

template <unsigned NO, unsigned NI> struct TestOp final : kxn::TypicalOpIoBase<NO, NI> {
    using kxn::TypicalOpIoBase<NO, NI>::TypicalOpIoBase;
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
    int prepare(kxn::OpIoPtrs const &, bool) override { return 0; }
};

using Op1x2 = TestOp<1, 2>;
using Op2x11 = TestOp<2, 11>;

// Instances chosen by run-time case tables.
struct Instance {
    unsigned no, ni;
    std::unique_ptr<Op> (*make)(kxn::Deserz &);
};
template <unsigned NO, unsigned NI> std::unique_ptr<Op> make_op(kxn::Deserz &d) {
    return std::make_unique<TestOp<NO, NI>>(d);
}
const Instance kInstances[] = {
    {1, 0, &make_op<1, 0>},   {0, 1, &make_op<0, 1>}, {1, 2, &make_op<1, 2>},
    {2, 11, &make_op<2, 11>}, {4, 9, &make_op<4, 9>}, {0, 10, &make_op<0, 10>},
};

constexpr unsigned kGraphTensors = 12;

// Inputs refer to graph tensors, rotating so that records differ; outputs are "s2" tensors (o, 50 + k).
fx::op::TypicalIoSpec io_of(const Instance &in, unsigned rot, std::uint32_t o) {
    fx::op::TypicalIoSpec io;
    io.skipped_word = 0xABCD0000 + rot; // any content: it is not interpreted
    for (unsigned i = 0; i < in.ni; ++i)
        io.inputs.push_back(1 + (i + rot) % kGraphTensors);
    for (unsigned k = 0; k < in.no; ++k)
        io.outputs.push_back(fx::op::shape_tensor({o, 50 + k}));
    return io;
}

// Two records of each instance back to back, in every checkpoint mode, with and without class index:
// each consumes exactly its words, and its I/O is where the accessors say.
TEST(TypicalOpRecord, ConsumesExactlyItsWords) {
    for (const Instance &in : kInstances) {
        for (const bool ci : {false, true}) {
            for (const CheckpointMode m : fx::op::kAllCheckpointModes) {
                SCOPED_TRACE("(" + std::to_string(in.no) + ", " + std::to_string(in.ni) + ") class index " +
                             std::to_string(ci) + " mode " + std::to_string(static_cast<unsigned>(m)));
                fx::op::StreamState st;
                st.class_index = ci;
                fx::graph::WordStream s;
                io_test::graph_tensors(s, st, kGraphTensors);
                const std::size_t prefix = s.size_words();
                const fx::op::OpHeaderSpec h1{0x0000000A00000001ull, m, 5, 6};
                const fx::op::OpHeaderSpec h2{0x0000000B00000002ull, m, 7, 8};
                fx::op::typical_op(s, st, h1, io_of(in, 0, 1));
                const std::size_t after_first = s.size_words();
                fx::op::typical_op(s, st, h2, io_of(in, 3, 2));
                const std::size_t after_second = s.size_words();
                s.word(kSentinel);

                // Counted from the format, not from the writer.
                const std::size_t expect =
                    fx::op::op_header_words(m) + (ci ? 0 : 1) + in.ni + in.no * std::size_t(io_test::shape2_words(ci));
                ASSERT_EQ(after_first - prefix, expect);

                Rig r(s, ci);
                r.read_tensors(kGraphTensors);
                ASSERT_EQ(r.words_read(), prefix);
                r.next_record(m);
                std::unique_ptr<Op> a = in.make(r.reader);
                EXPECT_EQ(r.words_read(), after_first);
                EXPECT_EQ(r.reader.op_id_lo, 1u);
                EXPECT_EQ(r.reader.op_id_hi, 0xAu);
                EXPECT_EQ(std::make_pair(r.reader.op_checkpoint_first, r.reader.op_checkpoint_second),
                          fx::op::read_checkpoints(h1));
                r.next_record(m);
                std::unique_ptr<Op> b = in.make(r.reader);
                EXPECT_EQ(r.words_read(), after_second);
                EXPECT_EQ(r.reader.op_id_lo, 2u);

                const auto &table = r.reader.tensors;
                ASSERT_EQ(table.size(), kGraphTensors + 2 * in.no);
                for (const auto &[op, rot, o] : {std::tuple{a.get(), 0u, 1u}, std::tuple{b.get(), 3u, 2u}}) {
                    EXPECT_EQ(op->num_inputs_outputs(), (std::pair<unsigned, unsigned>(in.ni, in.no)));
                    for (unsigned i = 0; i < in.ni; ++i)
                        EXPECT_EQ(op->get_input_output(i, true), table[(i + rot) % kGraphTensors]);
                    for (unsigned k = 0; k < in.no; ++k) {
                        const Tensor *t = op->get_input_output(k, false);
                        ASSERT_NE(t, nullptr);
                        EXPECT_EQ(t->dim(0), o);
                        EXPECT_EQ(t->dim(1), 50 + k);
                        // Outputs enter the tensor table in record order.
                        EXPECT_EQ(table[kGraphTensors + (o - 1) * in.no + k], t);
                    }
                    EXPECT_EQ(op->get_input_output(in.ni, true), nullptr);
                    EXPECT_EQ(op->get_input_output(in.no, false), nullptr);
                }
            }
        }
    }
}

// Cutting a record anywhere ends in the reader's over-read error, never a read past the stream (the
// sanitizer build checks the exact allocation).
TEST(TypicalOpRecord, TruncatedRecordIsAnOverRead) {
    io_test::LogCapture log;
    for (const bool ci : {false, true}) {
        fx::op::StreamState st;
        st.class_index = ci;
        fx::graph::WordStream s;
        io_test::graph_tensors(s, st, kGraphTensors);
        const std::size_t prefix = s.size_words();
        fx::op::typical_op(s, st, {1, CheckpointMode::both, 0, 1}, io_of(kInstances[3], 0, 1)); // (2, 11)
        for (std::size_t cut = prefix; cut < s.size_words(); ++cut) {
            SCOPED_TRACE("class index " + std::to_string(ci) + " cut at word " + std::to_string(cut));
            Rig r(s, ci, 4 * cut);
            r.read_tensors(kGraphTensors);
            r.next_record(CheckpointMode::both);
            EXPECT_THROW(Op2x11 op(r.reader), std::length_error);
        }
    }
}

TEST(TypicalOpRecord, BadReferencesAreRefused) {
    for (const std::uint32_t ref : {0u, kGraphTensors + 1, 0xFFFFFFFFu, 0x80000001u}) {
        SCOPED_TRACE(ref);
        fx::op::StreamState st;
        st.class_index = true;
        fx::graph::WordStream s;
        io_test::graph_tensors(s, st, kGraphTensors);
        fx::op::TypicalIoSpec io;
        io.inputs = {1, ref};
        io.outputs = {fx::op::shape_tensor({1, 1})};
        fx::op::typical_op(s, st, {}, io);
        Rig r(s, true);
        r.read_tensors(kGraphTensors);
        r.next_record(CheckpointMode::none);
        EXPECT_THROW(Op1x2 op(r.reader), std::out_of_range);
    }
    // A position inside the table whose tensor is missing cannot wait for a segment in the main reader.
    fx::op::StreamState st;
    st.class_index = true;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, 2);
    fx::op::typical_op(s, st, {}, {0, {2}, {}});
    Rig r(s, true);
    r.read_tensors(2);
    r.reader.tensors[1] = nullptr;
    r.next_record(CheckpointMode::none);
    EXPECT_EQ(what_of([&] { TestOp<0, 1> op(r.reader); }), "can't make tensor fixup");
}

// Outputs that the op owns (flag clear) are deleted once, last to first; outputs in the arena are not.
TEST(TypicalOpOutputs, ReleasedLastToFirstThroughTheirDeleters) {
    io_test::register_counted_codes();
    fx::op::StreamState st;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, 2);
    fx::op::typical_op(s, st, {},
                       {0, {2, 1}, {io_test::heap_tensor(10), io_test::arena_tensor(20), io_test::heap_tensor(30)}});
    Rig r(s, false);
    r.read_tensors(2);
    r.next_record(CheckpointMode::none);
    io_test::destroyed().clear();
    {
        TestOp<3, 2> op(r.reader);
        EXPECT_EQ(r.words_read(), s.size_words());
        EXPECT_FALSE(op.outputs[0].get_deleter().delete_disabled());
        EXPECT_TRUE(op.outputs[1].get_deleter().delete_disabled());
        EXPECT_FALSE(op.outputs[2].get_deleter().delete_disabled());
        EXPECT_TRUE(io_test::destroyed().empty());
    }
    EXPECT_EQ(io_test::destroyed(), (std::vector<unsigned>{30, 10}));
}

TEST(TypicalOpOutputs, FailedRecordReleasesTheOutputsReadSoFar) {
    io_test::register_counted_codes();
    fx::op::StreamState st;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, 1);
    fx::op::typical_op(s, st, {}, {0, {1}, {io_test::heap_tensor(10), {"io_test_unknown", {1}, false}}});
    Rig r(s, false);
    r.read_tensors(1);
    r.next_record(CheckpointMode::none);
    io_test::destroyed().clear();
    io_test::LogCapture log;
    EXPECT_EQ(what_of([&] { TestOp<2, 1> op(r.reader); }), "tensor deserialization failed");
    EXPECT_EQ(io_test::destroyed(), (std::vector<unsigned>{10}));
}

// An output moves only into or out of an empty slot, with its deleter flag.
TEST(TypicalOpOutputs, SwapOnlyWithAnEmptySide) {
    io_test::register_counted_codes();
    fx::op::StreamState st;
    fx::graph::WordStream s;
    fx::op::typical_op(s, st, {}, {0, {}, {fx::op::shape_tensor({4, 4})}});
    Rig r(s, false);
    r.next_record(CheckpointMode::none);
    TestOp<1, 0> op(r.reader);
    const Tensor *restored = op.get_input_output(0, false);
    ASSERT_NE(restored, nullptr);

    Graph g;
    kxn::TensorPtr mine(new TensorShape<2>(nullptr, OutputDef{}, g)); // flag clear
    const Tensor *mine_raw = mine.get();
    EXPECT_EQ(op.swap_output(0, mine), 0); // both hold a tensor
    EXPECT_EQ(op.get_input_output(0, false), restored);
    EXPECT_EQ(mine.get(), mine_raw);
    EXPECT_EQ(op.swap_output(1, mine), 0); // past the outputs
    EXPECT_EQ(mine.get(), mine_raw);

    kxn::TensorPtr empty;
    EXPECT_EQ(op.swap_output(0, empty), 1); // out of the op, flag with it
    EXPECT_EQ(empty.get(), restored);
    EXPECT_TRUE(empty.get_deleter().delete_disabled());
    EXPECT_EQ(op.get_input_output(0, false), nullptr);
    EXPECT_EQ(op.swap_output(0, mine), 1); // into the empty slot
    EXPECT_EQ(mine, nullptr);
    EXPECT_EQ(op.get_input_output(0, false), mine_raw);
    EXPECT_FALSE(op.outputs[0].get_deleter().delete_disabled()); // now the op deletes it
}

TEST(TypicalOpIo, SetInputWithinTheInputsOnly) {
    fx::op::StreamState st;
    st.class_index = true;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, 1);
    fx::op::typical_op(s, st, {}, {0, {}, {fx::op::shape_tensor({1, 1})}});     // (1, 0)
    fx::op::typical_op(s, st, {}, {0, {1}, {}});                                // (0, 1)
    fx::op::typical_op(s, st, {}, {0, {1, 1}, {fx::op::shape_tensor({1, 1})}}); // (1, 2)
    Rig r(s, true);
    r.read_tensors(1);
    const Tensor *t = r.reader.tensors[0];
    r.next_record(CheckpointMode::none);
    TestOp<1, 0> o10(r.reader);
    r.next_record(CheckpointMode::none);
    TestOp<0, 1> o01(r.reader);
    r.next_record(CheckpointMode::none);
    TestOp<1, 2> o12(r.reader);
    EXPECT_EQ(r.words_read(), s.size_words());

    EXPECT_EQ(what_of([&] { o10.set_input(0, t); }), "array<T, 0>::at");
    EXPECT_EQ(what_of([&] { o01.set_input(1, t); }), "array::at");
    EXPECT_EQ(what_of([&] { o12.set_input(2, nullptr); }), "array::at");
    EXPECT_EQ(o12.get_input_output(1, true), t); // nothing stored by the refused call
    EXPECT_THROW(o12.set_input(0xFFFFFFFF, t), std::out_of_range);
    EXPECT_EQ(o12.set_input(1, o10.get_input_output(0, false)), 1);
    EXPECT_EQ(o12.get_input_output(1, true), o10.get_input_output(0, false));
    EXPECT_EQ(o12.get_input_output(0, true), t);
}

// A serializer that records what it was handed.
struct RecordingSerializer : kxn::SerOpsInterface {
    void serialize_io(const Op *op_, unsigned ni, Tensor const *const *in, unsigned no, kxn::TensorPtr const *out,
                      int kind_) override {
        op = op_;
        n_in = ni;
        inputs = in;
        n_out = no;
        outputs = out;
        kind = kind_;
    }
    void serialize_outputs(unsigned, Tensor const *const *) override {}
    kxn::Serializer &get_writer() override { throw std::logic_error("no writer"); }

    const Op *op = nullptr;
    unsigned n_in = 99, n_out = 99;
    Tensor const *const *inputs = nullptr;
    kxn::TensorPtr const *outputs = nullptr;
    int kind = -1;
};

TEST(TypicalOpIo, FixedAnswers) {
    fx::op::StreamState st;
    st.class_index = true;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, 2);
    fx::op::typical_op(s, st, {}, {0, {1, 2}, {}});                                                           // (0, 2)
    fx::op::typical_op(s, st, {}, {0, {2, 1}, {fx::op::shape_tensor({1, 1}), fx::op::shape_tensor({2, 2})}}); // (2, 2)
    Rig r(s, true);
    r.read_tensors(2);
    r.next_record(CheckpointMode::none);
    TestOp<0, 2> sink(r.reader);
    r.next_record(CheckpointMode::none);
    TestOp<2, 2> op(r.reader);

    EXPECT_EQ(sink.allocate(r.graph), 0); // nothing to allocate
    kxn::TensorPtr none;
    EXPECT_EQ(sink.swap_output(0, none), 0);
    EXPECT_EQ(op.allocate(r.graph), 255); // building outputs is not available
    EXPECT_TRUE(op.is_valid());
    EXPECT_TRUE(op.check_szal_base());
    EXPECT_STREQ(op.get_description(), "");
    EXPECT_EQ(op.get_op_flags(), 0u);

    RecordingSerializer rec;
    op.serialize(rec);
    EXPECT_EQ(rec.op, &op);
    EXPECT_EQ(rec.n_in, 2u);
    EXPECT_EQ(rec.inputs, op.inputs.data());
    EXPECT_EQ(rec.n_out, 2u);
    EXPECT_EQ(rec.outputs, op.outputs.data());
    EXPECT_EQ(rec.kind, 0);

    const kxn::OpIoPtrs &io = io_test::no_io();
    kxn::TensorPtr outs[1];
    EXPECT_EQ(kxn::TypicalOpUtil::do_allocate(r.graph, 1, outs), 255);
    EXPECT_EQ(kxn::TypicalOpUtil::assign_input_pointers(io, 2, op.inputs.data()), 255);
    EXPECT_EQ(kxn::TypicalOpUtil::output_create(io, 1, outs, nullptr), 255);
    EXPECT_EQ(kxn::TypicalOpUtil::output_allocate(io, 1, outs, nullptr), 255);
    EXPECT_EQ(kxn::TypicalOpUtil::output_scratch_create(r.graph, 1, outs, nullptr, nullptr), 255);
    EXPECT_EQ(kxn::TypicalOpUtil::output_allocate_with_scratch(io, 1, 1, outs, nullptr, nullptr), 255);
    EXPECT_EQ(outs[0], nullptr);
    EXPECT_EQ(op.inputs[0], r.reader.tensors[1]); // untouched
}

// Through a registration table, as the run-list reader builds operators: in place in the arena, and
// destroyed there by the registered destroy thunk.
constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<TestOp<1, 2>>("v::TypicalTest", "OpfwTypicalTest@s2.s2*2"),
};

} // namespace

KXN_OP_FILE("test/opfw_typical_op_test", kOps)

namespace {

TEST(TypicalOpRegistry, RestoredInPlaceAndDestroyedWithTheArena) {
    io_test::register_counted_codes();
    const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/opfw_typical_op_test">};
    kxn::register_op_files(files);
    fx::op::StreamState st;
    fx::graph::WordStream s;
    io_test::graph_tensors(s, st, 2);
    // Operator word (new type: key follows), then the record; the nibble's low bits select the header.
    fx::op::op_word(s, st, "OpfwTypicalTest@s2.s2*2", 0x4 | static_cast<std::uint32_t>(CheckpointMode::both));
    fx::op::typical_op(s, st, {9, CheckpointMode::both, 3, 4}, {0, {2, 1}, {io_test::arena_tensor(40)}});
    s.word(kSentinel);
    io_test::destroyed().clear();
    {
        Rig r(s, false);
        r.read_tensors(2);
        const std::uint32_t w = r.reader.next_word();
        r.next_record(static_cast<CheckpointMode>(w >> 28 & 3));
        const unsigned long idx = kxn::deserialize_op_idx_slow(r.reader, w & 0x0FFFFFFF);
        const kxn::OpRegistryEntry &e = *r.reader.op_types.at(idx);
        EXPECT_EQ(e.fn.size_align, kxn::size_align_code_of<Op1x2>());
        const std::size_t before = r.graph.own_crate.completed_count();
        Op *op = static_cast<Op *>(r.graph.own_crate.emplace_explicit(r.reader, e.fn.ctor, e.fn.dtor, e.fn.size_align));
        EXPECT_EQ(r.words_read(), s.size_words() - 1);
        EXPECT_EQ(r.reader.op_checkpoint_first, 3u);
        EXPECT_EQ(r.reader.op_checkpoint_second, 4u);
        EXPECT_EQ(r.graph.own_crate.completed_count(), before + 2); // the op and its arena output
        EXPECT_EQ(op->get_input_output(0, true), r.reader.tensors[1]);
        EXPECT_EQ(op->get_input_output(0, false)->dim(0), 40u);
    }
    // The arena ran the op's destructor, which left the arena output alone.
    EXPECT_TRUE(io_test::destroyed().empty());
}

// --- input references ---

// A segment reader whose tensors from position `base` on belong to its own segment.
struct SegmentRig {
    SegmentRig(const fx::graph::WordStream &s, std::uint32_t base, std::size_t table_size)
        : buf(s), owner(buf.data(), buf.length(), &graph), seg(&owner, buf.data(), buf.length(), &graph) {
        owner.tensors.assign(table_size, nullptr);
        seg.fixups_enabled = true;
        seg.fixup_state = &state;
        seg.tensor_counter_start = base;
        seg.next_tensor_index = base;
    }
    std::uint32_t code(const Tensor *slot) const {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(slot));
    }

    Graph graph;
    fx::graph::ExactBuffer buf;
    kxn::Deserializer owner;
    kxn::Deserz seg;
    kxn::runlist_fixup_state state;
};

TEST(TensorRefs, SegmentReaderMakesFixupsForEarlierSegments) {
    Graph g;
    TensorShape<2> known(nullptr, OutputDef{}, g);
    fx::graph::WordStream s;
    s.words({2, 4, 3, 6});
    SegmentRig r(s, 5, 8);
    r.owner.tensors[1] = &known;
    Tensor const *slots[4] = {};
    r.seg.deserialize_tensor_refs(r.owner.tensors, slots, 3);
    EXPECT_EQ(slots[0], &known);
    // First fixup: base - index in bits 12-30, link bits 0, the chain end as a plain link 0.
    EXPECT_EQ(r.code(slots[1]), 1u << 12);
    // Next: linked to the previous one by its distance in words (one pointer slot).
    EXPECT_EQ(r.code(slots[2]), (2u << 12) | (sizeof(void *) / 4));
    EXPECT_EQ(r.state.buffered, 1u);
    EXPECT_EQ(r.state.buffer[0], 0u);
    EXPECT_EQ(r.seg.last_fixup_location, &slots[2]);
    // A tensor of the reader's own segment that is not there yet is a forward reference.
    EXPECT_EQ(what_of([&] { r.seg.deserialize_tensor_refs(r.owner.tensors, slots + 3, 1); }),
              "can't make tensor fixup");
}

TEST(TensorRefs, FarBackReferenceTakesTheExtendedForm) {
    fx::graph::WordStream s;
    s.words({1, 2});
    SegmentRig r(s, 600000, 2);
    Tensor const *slots[2] = {};
    r.seg.deserialize_tensor_refs(r.owner.tensors, slots, 2);
    // Index, then control word 0x80000000 | link; the code holds the control word's position.
    EXPECT_EQ(r.state.buffered, 4u);
    EXPECT_EQ(r.state.buffer[0], 1u);
    EXPECT_EQ(r.state.buffer[1], 0x80000000u);
    EXPECT_EQ(r.code(slots[0]), 1u << 12);
    EXPECT_EQ(r.state.buffer[2], 2u);
    EXPECT_EQ(r.state.buffer[3], 0x80000000u | (sizeof(void *) / 4));
    EXPECT_EQ(r.code(slots[1]), 3u << 12);
}

TEST(TensorRefs, MainReaderRefusesWhatIsNotThere) {
    io_test::LogCapture log;
    fx::graph::WordStream s;
    s.words({1, 0, 3});
    Graph g;
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer d(buf.data(), buf.length(), &g);
    TensorShape<2> t(nullptr, OutputDef{}, g);
    d.tensors = {&t, nullptr};
    Tensor const *slots[1] = {};
    d.deserialize_tensor_refs(d.tensors, slots, 1);
    EXPECT_EQ(slots[0], &t);
    EXPECT_EQ(what_of([&] { d.deserialize_tensor_refs(d.tensors, slots, 1); }), "vector"); // 0
    EXPECT_EQ(what_of([&] { d.deserialize_tensor_refs(d.tensors, slots, 1); }), "vector"); // past the table
    EXPECT_EQ(what_of([&] { d.deserialize_tensor_refs(d.tensors, slots, 1); }), "deserialize underflow");
}

} // namespace
