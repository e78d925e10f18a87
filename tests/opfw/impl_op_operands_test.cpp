// The typed operator wrappers learn their operands' classes when compiled: an execution that finds the same
// tensors in place runs on them typed, and one that finds an operand exchanged since (an input set, an output
// swapped in, of another class) is refused with 7 as before compile, never run on a tensor of the wrong class.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "impl_op.h"
#include "kxn/shape_tensor.h"
#include "opfw/io_base_test_util.h"

namespace {

using fx::op::CheckpointMode;
using io_test::Rig;
using S2 = TensorShape<2>;

struct Seen {
    int calls = 0;
    const Tensor *out = nullptr, *in = nullptr;
    std::string road;
};
Seen g_seen;

template <const char *Road> int record(S2 &out, const S2 &in) {
    ++g_seen.calls;
    g_seen.out = &out;
    g_seen.in = &in;
    g_seen.road = Road;
    return 0;
}
constexpr char kFlagged[] = "flagged", kGeneral[] = "general", kFast[] = "fast";
bool always(const S2 &, const S2 &) {
    return true;
}

using Flagged = kxn::ops::FlaggedImplOp<&record<kFlagged>, 4, S2, S2>;
using Chosen = kxn::ops::ChosenImplOp<&record<kGeneral>, &record<kFast>, &always, 4, S2, S2>;

// One operator of one "s2" output over graph tensor 1, restored from its record.
template <class OpT> struct OneOp {
    fx::graph::WordStream s;
    fx::op::StreamState st;
    std::unique_ptr<Rig> rig;
    std::unique_ptr<OpT> op;
    OneOp() {
        st.class_index = true;
        io_test::graph_tensors(s, st, 1);
        fx::op::typical_op(s, st, {}, {0, {1}, {fx::op::shape_tensor({3, 5})}});
        rig = std::make_unique<Rig>(s, true);
        rig->read_tensors(1);
        rig->next_record(CheckpointMode::none);
        op = std::make_unique<OpT>(rig->reader);
    }
};

struct Road {
    const char *what;
    bool compiled;      // through the compiled entry (else the operator's execute)
    const char *called; // the implementation that runs when the operands fit
};

template <class OpT> void check_roads(const std::vector<Road> &roads) {
    for (const Road &r : roads) {
        SCOPED_TRACE(r.what);
        OneOp<OpT> o;
        const Tensor *in = o.op->get_input_output(0, true), *out = o.op->get_input_output(0, false);
        // The run-list entry compile makes, called as the executor calls it, or the operator's execute.
        const kxn::Executable::ExecType e = o.op->compile(o.rig->graph);
        auto run = [&] { return r.compiled ? e.func(e.data, &o.rig->graph, 0) : o.op->execute(&o.rig->graph, 0); };

        g_seen = {};
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.in, in);
        EXPECT_EQ(g_seen.out, out);
        EXPECT_EQ(g_seen.road, r.called);

        // An input of another class set after compile.
        TensorShape<3> other_in(nullptr, OutputDef{}, o.rig->graph);
        EXPECT_EQ(o.op->set_input(0, &other_in), 1);
        g_seen = {};
        EXPECT_EQ(run(), kxn::ops::kUnsupported);
        EXPECT_EQ(g_seen.calls, 0);
        // Another tensor of the right class in its place runs on that tensor.
        S2 same_class(nullptr, OutputDef{}, o.rig->graph);
        EXPECT_EQ(o.op->set_input(0, &same_class), 1);
        g_seen = {};
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(g_seen.in, &same_class);
        EXPECT_EQ(o.op->set_input(0, in), 1);

        // An output of another class swapped in after compile.
        kxn::TensorPtr taken;
        ASSERT_EQ(o.op->swap_output(0, taken), 1);
        kxn::TensorPtr other_out(new TensorShape<3>(nullptr, OutputDef{}, o.rig->graph));
        ASSERT_EQ(o.op->swap_output(0, other_out), 1);
        g_seen = {};
        EXPECT_EQ(run(), kxn::ops::kUnsupported);
        EXPECT_EQ(g_seen.calls, 0);

        // The restored output back in place: the operator runs on its own operands again.
        kxn::TensorPtr back;
        ASSERT_EQ(o.op->swap_output(0, back), 1);
        ASSERT_EQ(o.op->swap_output(0, taken), 1);
        g_seen = {};
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(g_seen.out, out);
        EXPECT_EQ(g_seen.in, in);
    }
}

TEST(ImplOpOperands, AnOperandExchangedAfterCompileIsCheckedAgain) {
    check_roads<Flagged>({{"flagged, its execute", false, kFlagged}, {"flagged, its entry", true, kFlagged}});
    check_roads<Chosen>({{"chosen, its execute", false, kGeneral}, {"chosen, its entry", true, kFast}});
}

// An operator never compiled checks its operands on every execution and runs on them when they fit.
TEST(ImplOpOperands, AnOperatorRunBeforeCompileChecksItsOperands) {
    OneOp<Flagged> o;
    g_seen = {};
    EXPECT_EQ(o.op->execute(&o.rig->graph, 0), 0);
    EXPECT_EQ(g_seen.in, o.op->get_input_output(0, true));
    TensorShape<3> other_in(nullptr, OutputDef{}, o.rig->graph);
    EXPECT_EQ(o.op->set_input(0, &other_in), 1);
    g_seen = {};
    EXPECT_EQ(o.op->execute(&o.rig->graph, 0), kxn::ops::kUnsupported);
    EXPECT_EQ(g_seen.calls, 0);
}

} // namespace
