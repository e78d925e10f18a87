// An embedding lookup of a token-streaming graph, seen only through the engine library's exported
// kestrel_nn_* functions: token ids from a graph input (or from a persistent state tensor the graph fills
// from that input) select rows of an fp16 table stored with the graph, which a DMA row gather brings into
// TCM; a gather with a constant index list then picks rows of those, and the graph output holds them.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/gather_param_writer.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// Every id list must hold kTokens entries, because the input tensor's byte size is fixed from it,
// and an id is valid from 0 to kRows - 1.
constexpr std::uint32_t kRows = 12, kLen = 16, kTokens = 5;
constexpr std::uint32_t kPoolAlign = 256;
// Positions in the token list, not token ids, so each must stay below kTokens. Position 2 appears
// twice to cover a repeated index; positions 1 and 3 never reach the output.
const std::vector<std::int32_t> kPick = {4, 0, 2, 2}; // of the gathered tokens

std::uint32_t round_up(std::size_t n) {
    // Rounds up to a multiple of kPoolAlign: 20 gives 256, 256 stays 256 and 0 stays 0.
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

// Table element (r, c) holds the fp16 code 0x2000 + r * 64 + c.
std::uint16_t table_code(std::uint32_t r, std::uint32_t c) {
    // Rows lie 64 codes apart and a row has 16 columns, so no two elements share a code and a
    // wrong row or column shows up in the comparison. The largest is 0x2000 + 11 * 64 + 15 =
    // 0x22CF.
    return static_cast<std::uint16_t>(0x2000 + r * 64 + c);
}

// ids (graph input 0, Int32) -> [the ids into persistent state 0] -> row gather by DMA -> gather of kPick
// -> graph output 0.
fx::graph::WordStream embedding_graph(bool from_state) {
    fx::pickle::PickleSpec spec;
    std::vector<std::uint16_t> codes;
    for (std::uint32_t r = 0; r < kRows; ++r)
        for (std::uint32_t c = 0; c < kLen; ++c)
            codes.push_back(table_code(r, c));
    // The two shapes differ only in dimension 2, the one both gathers select along: five tokens
    // in, four picks out.
    const Dims gathered = {1, 1, kTokens, kLen}, picked = {1, 1, static_cast<std::uint32_t>(kPick.size()), kLen};
    const std::vector<fx::TensorArg> consts = {
        fx::TensorArg("fe", {1, 1, kRows, kLen}).data(codes),
        fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}),
        fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(kPick.size())}).data(kPick),
        fx::op::gather_params({gathered, 2, static_cast<std::uint32_t>(kPick.size()), 2}).tensor(),
    };
    fx::tensor::PoolSpec cpool, work;
    cpool.flags = fx::tensor::kClassConst;
    std::vector<std::uint32_t> at;
    for (const fx::TensorArg &c : consts) {
        // The offset is taken before the image is appended, and the padding afterwards keeps the
        // next one aligned: a 384-byte image at 0 puts its successor at 512. at[k] therefore
        // belongs to consts[k].
        at.push_back(static_cast<std::uint32_t>(cpool.data.size()));
        const std::vector<std::uint8_t> image = c.stored_image();
        cpool.data.insert(cpool.data.end(), image.begin(), image.end());
        cpool.data.resize(round_up(cpool.data.size()), 0);
    }
    cpool.size = static_cast<std::uint32_t>(cpool.data.size());
    const fx::TensorArg ids("fi", {1, 1, 1, kTokens}), rows("Fe", gathered), out("Fe", picked), result("fe", picked);
    // The three work tensors lie one after another without overlap: the ids take 20 bytes at 0, so
    // the gathered rows start at 256. The ids' slot is reserved even when the graph has no state,
    // which keeps the layout the same in both variants.
    const std::uint32_t ids_at = 0, rows_at = round_up(4 * kTokens), out_at = rows_at + round_up(rows.stored_bytes());
    work.size = out_at + round_up(out.stored_bytes());
    work.align = kPoolAlign;
    work.flags = fx::tensor::kClassMain;
    spec.pools.pools.push_back(cpool);
    // Read after the push, so pool numbers count from one; the graph's input and output records
    // below use 0 instead.
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(ids, 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(result, 0, 0));
    // The first value position free for a constant. The additional output record of the state
    // variant moves it from 3 to 4, and every later reference follows from it.
    std::uint32_t next = 3;
    if (from_state) {
        spec.outputs.push_back(fx::tensor_record_at(ids, 0, 0));
        spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('P', 'S'), {1, 0}));
        next = 4;
    }
    std::uint64_t id = 10;
    // Gives each constant the next value position, in the order of the calls. A call moved or
    // added shifts the positions after it, so the results are kept in variables rather than
    // written as numbers.
    auto constant = [&](fx::op::TensorSpec t) {
        spec.records.push_back(fx::pickle::const_record(id++, std::move(t)));
        return next++;
    };
    const std::uint32_t sel_input = constant(fx::op::shape_tensor({0, 0, 0, 0}));
    // Used both by the operator that writes the state and by the row gather that reads it, so the
    // two always address the same tensor; without state it equals sel_input.
    const std::uint32_t sel_ids = constant(fx::op::shape_tensor({0, 0, from_state ? 1u : 0u, 0}));
    const std::uint32_t count = constant(fx::op::shape_tensor({1, 1, 1, kTokens}));
    const std::uint32_t ids_dims = constant(fx::op::shape_tensor(ids.dims()));
    const std::uint32_t out_dims = constant(fx::op::shape_tensor(picked));
    std::vector<std::uint32_t> c;
    for (std::size_t k = 0; k < consts.size(); ++k)
        c.push_back(constant(fx::tensor_record_at(consts[k], const_pool, at[k])));
    // Counts the constants alone, so it has to be taken before the first operator is appended.
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpChain op{spec, next};
    if (from_state) {
        const std::uint32_t copied =
            op("*Input@t.s4*3.", {sel_input, sel_input, sel_input}, {fx::tensor_record_at(ids, work_pool, ids_at)});
        op("*Output@fi.s4*2.", {copied, ids_dims, sel_ids}, {});
        --next; // an operator without outputs takes no value position
    }
    // Nothing among these inputs refers to the copied ids: the gather finds them through sel_ids.
    // The state write therefore has to be appended before it, or the gather would see the ids of
    // an earlier execution.
    const std::uint32_t embedded =
        op("*InputGather2DDMA@Fe.fe.s4*2.", {c[0], sel_ids, count}, {fx::tensor_record_at(rows, work_pool, rows_at)});
    // c[1] to c[3] are the constants after the table: the axis, the pick list and the gather
    // parameters, in the order of consts.
    const std::uint32_t chosen = op("Gather.fp16.tcm.io@Fe*2.fi*3", {embedded, c[1], c[2], c[3]},
                                    {fx::tensor_record_at(out, work_pool, out_at)});
    op("*Output@Fe.s4*2.", {chosen, out_dims, sel_input}, {});
    return fx::pickle::pickle(spec);
}

class EmbeddingGraph : public fx::chain::EngineTest {
protected:
    // Runs the restored graph on each list of ids; the statuses and the outputs.
    void run_all(const fx::graph::WordStream &stream, const std::vector<std::vector<std::int32_t>> &runs,
                 std::vector<int> &status, std::vector<std::vector<std::uint16_t>> &outputs) {
        // One restored graph serves all the runs, so state left by one execution is present in the
        // next. A failed assertion here leaves only this helper, which is why callers check the
        // number of statuses.
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        for (const std::vector<std::int32_t> &ids : runs) {
            std::vector<std::int32_t> in = ids;
            // 0xFFFF is no table code, so an element the engine leaves unwritten cannot pass for a
            // gathered one.
            std::vector<std::uint16_t> z(kPick.size() * kLen, 0xFFFF);
            kestrel_nn_tensordef ti = fx::tensordef({1, 1, 1, kTokens}, in.data(), 4 * kTokens);
            kestrel_nn_tensordef to = fx::tensordef({1, 1, static_cast<std::uint32_t>(kPick.size()), kLen}, z.data(),
                                                    static_cast<std::uint32_t>(2 * z.size()));
            // A failing status is recorded, not asserted, and its output is kept too, so status[r]
            // and outputs[r] both belong to runs[r].
            status.push_back(e.execute(env, graph, &ti, 1, &to, 1));
            outputs.push_back(z);
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
};

// The engine library's error lines, through its exported log hook.
std::vector<std::string> g_lines;
void collect(int level, const char *format, va_list args) {
    // Keeps level 0 only; lines of other levels would just fill the list.
    if (level != 0) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    g_lines.emplace_back(line);
}

std::vector<std::uint16_t> expected_rows(const std::vector<std::int32_t> &ids) {
    std::vector<std::uint16_t> v;
    // Applies both gathers at once: ids {3, 11, 0, 7, 5} with picks {4, 0, 2, 2} give rows 5, 3,
    // 0, 0, the first element being 0x2140. The ids must be valid rows, since table_code would
    // also compute a code for a row the table lacks.
    for (std::int32_t p : kPick)
        for (std::uint32_t c = 0; c < kLen; ++c)
            v.push_back(table_code(static_cast<std::uint32_t>(ids[static_cast<std::size_t>(p)]), c));
    return v;
}

TEST_F(EmbeddingGraph, RowsOfTheIdsOverSeveralExecutions) {
    // The lists cover the first and last rows, repeats and descending order. Each differs from the
    // one before, so ids left over from the previous execution would give wrong rows.
    const std::vector<std::vector<std::int32_t>> runs = {
        {3, 11, 0, 7, 5}, {0, 0, 1, 1, 2}, {11, 10, 9, 8, 7}, {6, 6, 6, 6, 6}};
    for (bool from_state : {false, true}) {
        SCOPED_TRACE(from_state ? "ids in persistent state" : "ids in a graph input");
        std::vector<int> status;
        std::vector<std::vector<std::uint16_t>> out;
        run_all(embedding_graph(from_state), runs, status, out);
        ASSERT_EQ(status.size(), runs.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(status[r], 0) << "execution " << r;
            EXPECT_EQ(out[r], expected_rows(runs[r])) << "execution " << r;
        }
    }
}

// An id equal to the row count fails the execution that meets it, naming the last row; the next one runs.
TEST_F(EmbeddingGraph, IdPastTheTableFailsTheExecution) {
    for (bool from_state : {false, true}) {
        SCOPED_TRACE(from_state ? "ids in persistent state" : "ids in a graph input");
        using SetLog = void (*)(void (*)(int, const char *, va_list));
        // Looked up through the library's own handle, so that the hook is set in the engine
        // instance that runs the graph.
        const auto set_log = reinterpret_cast<SetLog>(dlsym(e.lib, "SetLogCallbackFunc"));
        ASSERT_NE(set_log, nullptr);
        g_lines.clear();
        set_log(&collect);
        std::vector<int> status;
        std::vector<std::vector<std::uint16_t>> out;
        // The bad id stands between valid ones, and the second list is valid throughout, to show
        // that the failure does not stick to the graph or its state.
        run_all(embedding_graph(from_state), {{1, 2, kRows, 3, 4}, {1, 2, 3, 4, 5}}, status, out);
        ASSERT_EQ(status.size(), 2u);
        EXPECT_EQ(status[0], 10);
        set_log(nullptr);
        // 12 is kRows and 11 is kRows - 1, so this text has to change with the table. The whole
        // line is compared, newline included, and is expected once although kPick selects the bad
        // id's position twice: the row gather reports it before any picking.
        const std::string want =
            "fp16_gather:189::ERROR:bad input in InputGather2DDMA; weight sel = 12; range is 0...11\n";
        EXPECT_EQ(std::count(g_lines.begin(), g_lines.end(), want), 1);
        EXPECT_EQ(status[1], 0);
        EXPECT_EQ(out[1], expected_rows({1, 2, 3, 4, 5}));
    }
}

} // namespace
