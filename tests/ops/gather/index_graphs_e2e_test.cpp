// Index operators inside whole graphs, seen only through the engine library's exported kestrel_nn_*
// functions: index tuples, class indices, lookups and updates arrive as graph inputs, tables, parameter
// blocks and programmes are stored with the graph, and every output equals a model worked out here in plain
// element coordinates.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/chain_graph.h"
#include "support/gather_nd_writer.h"
#include "support/gather_param_writer.h"
#include "support/inverse_programme_writer.h"
#include "support/pickle_writer.h"
#include "support/scatter_param_writer.h"
#include "support/shuffled_weight_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
using fx::op::nd_scalar;
using Codes = std::vector<std::uint8_t>;
using Ints = std::vector<std::int32_t>;

TensorArg ints(const Dims &d, const Ints &v) {
    return TensorArg("fi", d).data<std::int32_t>(v);
}

// The engine library's error lines, through its exported log hook.
std::vector<std::string> g_lines;
void collect(int level, const char *format, va_list args) {
    if (level != 0) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    g_lines.emplace_back(line);
}

class IndexGraphs : public fx::chain::EngineTest {
protected:
    using SetLog = void (*)(void (*)(int, const char *, va_list));
    // Collects the library's error lines until the test ends.
    void capture_log() {
        set_log_ = reinterpret_cast<SetLog>(dlsym(e.lib, "SetLogCallbackFunc"));
        ASSERT_NE(set_log_, nullptr);
        g_lines.clear();
        set_log_(&collect);
    }
    void TearDown() override {
        if (set_log_ != nullptr) set_log_(nullptr);
        fx::chain::EngineTest::TearDown();
    }
    static std::size_t lines_equal(const std::string &want) {
        std::size_t n = 0;
        for (const std::string &l : g_lines)
            n += l == want;
        return n;
    }
    SetLog set_log_ = nullptr;
};

// --- gather-nd with a gather-elements branch on the same table ---

constexpr std::uint32_t kRows = 9, kCols = 6, kSets = 4;

std::vector<std::uint8_t> table_codes() {
    std::vector<std::uint8_t> t;
    for (std::uint32_t r = 0; r < kRows; ++r)
        for (std::uint32_t c = 0; c < kCols; ++c)
            t.push_back(static_cast<std::uint8_t>(16 * r + c + 3));
    return t;
}

// Per output element (r, c) of the branch: the row index of column c.
std::vector<std::int32_t> branch_rows() {
    std::vector<std::int32_t> v;
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < kCols; ++c)
            v.push_back(static_cast<std::int32_t>((5 * r + 2 * c + 1) % kRows));
    return v;
}

// ids (an Int32 graph input, or u8 codes cast to Int32 in the graph) -> GatherNd over the stored table ->
// output 0; GatherElements of the same table along its rows -> output 1.
fx::graph::WordStream table_graph(bool cast_ids) {
    const Dims ids_dims = {1, 1, kSets, 1};
    const std::vector<TensorArg> constants = {
        TensorArg("fB", {1, 1, kRows, kCols}).data(table_codes()), nd_scalar(0), nd_scalar(2),
        TensorArg("fi", {1, 1, 2, kCols}).data(branch_rows()),     nd_scalar(2),
    };
    std::vector<Node> nodes;
    Ref ids = Ref::x();
    if (cast_ids) {
        nodes.push_back({"Cast@fi.fB", TensorArg("fi", ids_dims), {Ref::x()}});
        ids = Ref::node(0);
    }
    nodes.push_back({"GatherElements.non.tcm@fB*2.fi*2",
                     TensorArg("fB", {1, 1, 2, kCols}),
                     {Ref::constant(0), Ref::constant(3), Ref::constant(4)},
                     false,
                     1,
                     {},
                     {0}});
    nodes.push_back({"GatherNd@fB*2.fi*4",
                     TensorArg("fB", {1, 1, kSets, kCols}),
                     {Ref::constant(0), ids, Ref::constant(1), Ref::constant(2), Ref::constant(2)}});
    return fx::chain::dag(std::vector<TensorArg>{TensorArg(cast_ids ? "fB" : "fi", ids_dims)}, constants, nodes, "fB");
}

std::vector<std::uint8_t> rows_of(const std::vector<std::int32_t> &ids) {
    const std::vector<std::uint8_t> t = table_codes();
    std::vector<std::uint8_t> v;
    for (std::int32_t r : ids)
        v.insert(v.end(), t.begin() + r * kCols, t.begin() + (r + 1) * kCols);
    return v;
}

std::vector<std::uint8_t> branch_of() {
    const std::vector<std::uint8_t> t = table_codes();
    const std::vector<std::int32_t> rows = branch_rows();
    std::vector<std::uint8_t> v;
    for (std::size_t p = 0; p < rows.size(); ++p)
        v.push_back(t[static_cast<std::size_t>(rows[p]) * kCols + p % kCols]);
    return v;
}

TEST_F(IndexGraphs, GatherNdRowsAndAGatherElementsBranchOverExecutions) {
    capture_log();
    const std::vector<std::vector<std::int32_t>> runs = {{4, 0, 8, 8}, {1, 9, 2, 3}, {7, 6, 5, 0}};
    for (bool cast_ids : {false, true}) {
        SCOPED_TRACE(cast_ids ? "u8 ids cast to Int32" : "Int32 ids");
        const std::uint32_t graph = restore(table_graph(cast_ids));
        ASSERT_NE(graph, 0u) << ::testing::PrintToString(g_lines);
        for (const std::vector<std::int32_t> &ids : runs) {
            SCOPED_TRACE(::testing::PrintToString(ids));
            std::vector<std::int32_t> in32 = ids;
            std::vector<std::uint8_t> in8(ids.begin(), ids.end());
            std::vector<std::uint8_t> rows(kSets * kCols, 0xEE), branch(2 * kCols, 0xEE);
            kestrel_nn_tensordef ti =
                cast_ids ? fx::tensordef({1, 1, kSets, 1}, in8) : fx::tensordef({1, 1, kSets, 1}, in32);
            kestrel_nn_tensordef to[2] = {fx::tensordef({1, 1, kSets, kCols}, rows),
                                          fx::tensordef({1, 1, 2, kCols}, branch)};
            g_lines.clear();
            const int status = e.execute(env, graph, &ti, 1, to, 2);
            if (ids[1] == 9) {
                // Row 9 lies past the table: the execution fails naming the set and the table's shape.
                EXPECT_EQ(status, 10);
                EXPECT_EQ(lines_equal("gather_nd:260::ERROR:Index set at b: 0, h: 0, w: 1 access data out-of-bound "
                                      "of input! Try to access [0, 0, 9, 0] with in_shape: [1, 1, 9, 6]\n"),
                          1u);
                continue;
            }
            EXPECT_EQ(status, 0);
            EXPECT_EQ(rows, rows_of(ids));
            EXPECT_EQ(branch, branch_of());
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
}

// --- non-zero ---

// The coordinates (h, w of a [1, 1, H, W] input) of every code other than the zero point, row-major, the
// last repeated to n entries; -1 everywhere when there is none. Laid out [n][2].
Ints nonzero_model(std::uint32_t h, std::uint32_t w, const Codes &c, std::uint8_t zero, std::uint32_t n) {
    Ints e;
    for (std::uint32_t i = 0; i < h * w && e.size() < 2 * n; ++i)
        if (c[i] != zero) e.insert(e.end(), {static_cast<std::int32_t>(i / w), static_cast<std::int32_t>(i % w)});
    if (e.empty()) return Ints(2 * n, -1);
    while (e.size() < 2 * n)
        e.insert(e.end(), {e[e.size() - 2], e[e.size() - 1]});
    return e;
}

TEST_F(IndexGraphs, NonZeroCoordinatesOfAGraphInput) {
    struct Case {
        const char *what;
        std::uint32_t h, w, n;
        Codes codes;
    };
    Codes many(24 * 40, 9);
    for (std::size_t i = 0; i < many.size(); ++i)
        if (i % 7 == 3 || i % 11 == 0) many[i] = static_cast<std::uint8_t>(i % 200);
    const Case cases[] = {
        {"the worked example", 2, 3, 6, {5, 7, 5, 5, 5, 9}},
        {"all zero", 2, 3, 6, Codes(6, 5)},
        {"more non-zeros than entries", 24, 40, 100, many},
        {"fewer non-zeros than entries", 24, 40, 300, many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint8_t zero = c.codes == many ? 9 : 5;
        const Dims in_dims = {1, 1, c.h, c.w}, out_dims = {1, 1, c.n, 2};
        const std::uint32_t graph =
            restore(fx::chain::dag(std::vector<TensorArg>{TensorArg("FB", in_dims).quant(0.5f, zero)}, {},
                                   {{"NonZero@Fi.FB", TensorArg("Fi", out_dims), {Ref::x()}}}, "Fi"));
        ASSERT_NE(graph, 0u);
        Codes in = c.codes;
        Ints out(2 * c.n, 0x5A5A);
        kestrel_nn_tensordef ti = fx::tensordef(in_dims, in), to = fx::tensordef(out_dims, out);
        EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(out, nonzero_model(c.h, c.w, c.codes, zero, c.n));
        EXPECT_EQ(e.del(env, graph), 0);
    }
}

// --- one-hot, packed to bytes ---

// Class index i at (h, w) of [1, 1, H, W] puts on at class coordinate i, inserted at position 3 (axis 4)
// or 2 (axis 3) of the output; every other element, and every index outside 0..depth-1, off.
Codes onehot_model(std::uint32_t h, std::uint32_t w, const Ints &idx, std::uint32_t depth, int axis, std::uint8_t on,
                   std::uint8_t off) {
    Codes v(std::size_t{h} * w * depth, off);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::int32_t c = idx[y * w + x];
            if (c < 0 || c >= static_cast<std::int32_t>(depth)) continue;
            const std::size_t at = axis == 4 ? (std::size_t{y} * w + x) * depth + static_cast<std::size_t>(c)
                                             : (std::size_t{y} * depth + static_cast<std::size_t>(c)) * w + x;
            v[at] = on;
        }
    return v;
}

TEST_F(IndexGraphs, OneHotOfIndexInputPackedToBytes) {
    const std::uint32_t h = 3, w = 7, depth = 6;
    const Dims idx_dims = {1, 1, h, w};
    for (const int axis : {4, 3}) {
        SCOPED_TRACE(axis);
        const Dims od = axis == 4 ? Dims{1, h, w, depth} : Dims{1, h, depth, w};
        const std::vector<TensorArg> constants = {nd_scalar(depth), nd_scalar(axis),
                                                  TensorArg("fB", {1, 1, 1, 1}).bytes({200}),
                                                  TensorArg("fB", {1, 1, 1, 1}).bytes({7})};
        const std::vector<Node> nodes = {
            {"Onehot.opt@FH.fi*3.fB*2",
             TensorArg("FH", od),
             {Ref::x(), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3)}},
            {"Onehot.opt.pack@FB.FH", TensorArg("FB", od), {Ref::node(0)}},
        };
        const std::uint32_t graph =
            restore(fx::chain::dag(std::vector<TensorArg>{TensorArg("fi", idx_dims)}, constants, nodes, "FB"));
        ASSERT_NE(graph, 0u);
        for (const std::uint32_t salt : {0u, 5u}) {
            Ints idx(h * w);
            for (std::uint32_t i = 0; i < h * w; ++i)
                idx[i] = static_cast<std::int32_t>((i * 5 + salt) % (depth + 3)) - 1; // -1 .. depth + 1
            Codes out(h * w * depth, 0xEE);
            kestrel_nn_tensordef ti = fx::tensordef(idx_dims, idx), to = fx::tensordef(od, out);
            EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
            EXPECT_EQ(out, onehot_model(h, w, idx, depth, axis, 200, 7)) << salt;
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
}

// --- sorted-key lookup with two graph outputs ---

TEST_F(IndexGraphs, LookupRowsAndHitsAsTwoOutputs) {
    const Ints keys = {-20, 1, 4, 9, 300, 16777216};
    const std::uint32_t m = static_cast<std::uint32_t>(keys.size()), len = 5, n = 8;
    Codes values(m * len);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>(i * 13 + 2);
    const std::vector<TensorArg> constants = {ints({1, 1, 1, m}, keys), TensorArg("fB", {m, 1, 1, len}).bytes(values)};
    Node lookup{"Hashtable_lookup@fB*2.fi*2.fB",
                TensorArg("fB", {1, 1, n, len}),
                {Ref::x(), Ref::constant(0), Ref::constant(1)}};
    lookup.more_outs = {TensorArg("fB", {1, 1, 1, n}).quant(1.0f / 255.0f, 0)};
    lookup.graph_outs = {1};
    const std::uint32_t graph =
        restore(fx::chain::dag(std::vector<TensorArg>{TensorArg("fi", {1, 1, 1, n})}, constants, {lookup}, "fB"));
    ASSERT_NE(graph, 0u);
    // Keys compare through single precision: 16777217 finds 16777216.
    for (const Ints &lookups : {Ints{4, 5, 1, -20, 301, 9, 16777217, 0}, Ints{300, 300, 2, 3, 10, -21, 1, 4}}) {
        SCOPED_TRACE(::testing::PrintToString(lookups));
        Codes want_rows, want_hits;
        for (const std::int32_t l : lookups) {
            int row = -1;
            for (std::uint32_t k = 0; k < m; ++k)
                if (static_cast<float>(keys[k]) == static_cast<float>(l)) row = static_cast<int>(k);
            for (std::uint32_t c = 0; c < len; ++c)
                want_rows.push_back(row < 0 ? 0 : values[static_cast<std::size_t>(row) * len + c]);
            want_hits.push_back(row < 0 ? 0 : 255);
        }
        Ints in = lookups;
        Codes rows(n * len, 0xEE), hits(n, 0xEE);
        kestrel_nn_tensordef ti = fx::tensordef({1, 1, 1, n}, in);
        kestrel_nn_tensordef to[2] = {fx::tensordef({1, 1, n, len}, rows), fx::tensordef({1, 1, 1, n}, hits)};
        EXPECT_EQ(e.execute(env, graph, &ti, 1, to, 2), 0);
        EXPECT_EQ(rows, want_rows);
        EXPECT_EQ(hits, want_hits);
    }
    EXPECT_EQ(e.del(env, graph), 0);
}

// --- scatter-nd into a copy of the data, then rows assembled by a run-encoded programme ---

constexpr std::uint32_t kDataRows = 6, kRowBytes = 8, kTuples = 3;

// Output rows: data 0-1, update 2, updates 0-1, data 5 (a data run takes the data row of its own position).
fx::op::InverseProgramme assembly() {
    return fx::op::InverseProgramme().data_rows(2).update_row(2).update_run(0, 2).data_rows(1);
}

TEST_F(IndexGraphs, ScatterNdThenInverseScatter) {
    const Dims data_dims = {1, 1, kDataRows, kRowBytes}, idx_dims = {1, 1, kTuples, 1},
               upd_dims = {1, 1, kTuples, kRowBytes};
    const fx::op::ScatterNdSpec block{data_dims, 1, 1, {}, {0, 1, 1, kTuples}, 1};
    const std::vector<TensorArg> constants = {
        fx::op::scatternd_params(block), assembly().tensor(),
        TensorArg("ff", {1, 1, 1, 1}).data<float>({static_cast<float>(kRowBytes)})};
    const std::vector<Node> nodes = {
        {"ScatterNd@fB*2.fi.fB.fi",
         TensorArg("fB", data_dims),
         {Ref::input(0), Ref::input(1), Ref::input(2), Ref::constant(0)}},
        {"ScatterInverse@fB*2.fi.fB.t",
         TensorArg("fB", data_dims),
         {Ref::node(0), Ref::constant(1), Ref::input(2), Ref::constant(2)}},
    };
    const std::uint32_t graph = restore(fx::chain::dag(
        std::vector<TensorArg>{TensorArg("fB", data_dims), TensorArg("fi", idx_dims), TensorArg("fB", upd_dims)},
        constants, nodes));
    ASSERT_NE(graph, 0u);
    // Tuples naming one row twice keep the later; a row outside 0..5 writes nothing.
    for (const Ints &tuples : {Ints{5, 0, 3}, Ints{1, 6, 1}, Ints{-1, 4, 5}}) {
        SCOPED_TRACE(::testing::PrintToString(tuples));
        Codes data(kDataRows * kRowBytes), upd(kTuples * kRowBytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 3 + tuples[0] + 2);
        for (std::size_t i = 0; i < upd.size(); ++i)
            upd[i] = static_cast<std::uint8_t>(200 - i * 5);
        Codes scattered = data;
        for (std::uint32_t t = 0; t < kTuples; ++t)
            if (tuples[t] >= 0 && tuples[t] < static_cast<std::int32_t>(kDataRows))
                std::copy(upd.begin() + t * kRowBytes, upd.begin() + (t + 1) * kRowBytes,
                          scattered.begin() + tuples[t] * static_cast<std::int32_t>(kRowBytes));
        const auto row = [](const Codes &c, std::uint32_t r) {
            return Codes(c.begin() + r * kRowBytes, c.begin() + (r + 1) * kRowBytes);
        };
        Codes want;
        for (const Codes &r :
             {row(scattered, 0), row(scattered, 1), row(upd, 2), row(upd, 0), row(upd, 1), row(scattered, 5)})
            want.insert(want.end(), r.begin(), r.end());
        Ints idx = tuples;
        Codes out(data.size(), 0xEE);
        kestrel_nn_tensordef ti[3] = {fx::tensordef(data_dims, data), fx::tensordef(idx_dims, idx),
                                      fx::tensordef(upd_dims, upd)};
        kestrel_nn_tensordef to = fx::tensordef(data_dims, out);
        EXPECT_EQ(e.execute(env, graph, ti, 3, &to, 1), 0);
        EXPECT_EQ(out, want);
    }
    EXPECT_EQ(e.del(env, graph), 0);
}

// --- a key cache in persistent state, merged with new positions on every execution ---

constexpr std::uint32_t kKeyChannels = 64, kPositions = 256, kNew = 32, kAlign = 256;

std::uint32_t aligned(std::size_t n) {
    return static_cast<std::uint32_t>((n + kAlign - 1) / kAlign * kAlign);
}

// Graph input 0: the new keys (the shuffled bytes of a 64 x 32 weight); input 1: their position (float).
// The new keys are loaded whole; the cache's first `position` columns come from persistent state 0 (or from
// the tensor cache_selector names); the key scatter merges them; the result goes to the state and to output 0.
fx::graph::WordStream key_cache_graph(const fx::TensorArg &cache_selector) {
    using fx::tensor_record_at;
    fx::pickle::PickleSpec spec;
    const std::uint32_t cache_bytes = kKeyChannels * kPositions, new_bytes = kKeyChannels * kNew;
    const TensorArg raw_cache("fB", {1, 1, 1, cache_bytes}), raw_new("fB", {1, 1, 1, new_bytes}),
        pos("ff", {1, 1, 1, 1}), fresh("Xsb", {1, 1, kKeyChannels, kNew}),
        cache("Xsb", {1, 1, kKeyChannels, kPositions});
    const std::vector<TensorArg> consts = {
        TensorArg("ff", {1, 1, 1, 2}).data<float>({0.0f, static_cast<float>(kPositions)}),
        TensorArg("ff", {1, 1, 1, 2}).data<float>({0.0f, static_cast<float>(kNew)}),
        TensorArg("ff", {1, 1, 1, 1}).data<float>({static_cast<float>(kNew)}),
    };
    const fx::chain::ConstPool cpool = fx::chain::const_pool(consts, kAlign);
    fx::tensor::PoolSpec work;
    const std::uint32_t pos_at = 0, fresh_at = aligned(4), loaded_at = fresh_at + aligned(new_bytes),
                        merged_at = loaded_at + aligned(cache_bytes);
    work.size = merged_at + aligned(cache_bytes);
    work.align = kAlign;
    work.flags = fx::tensor::kClassMain;
    spec.pools.pools.push_back(cpool.pool);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.inputs = {tensor_record_at(raw_new, 0, 0), tensor_record_at(pos, 0, 0)};
    spec.outputs = {tensor_record_at(raw_cache, 0, 0), tensor_record_at(raw_cache, 0, 0)};
    spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('P', 'S'), {1, 0}));
    std::uint32_t next = 5; // inputs at 1 and 2, the output and the state at 3 and 4
    std::uint64_t id = 10;
    auto constant = [&](fx::op::TensorSpec t) {
        spec.records.push_back(fx::pickle::const_record(id++, std::move(t)));
        return next++;
    };
    const std::uint32_t zero = constant(fx::op::shape_tensor({0, 0, 0, 0}));
    const std::uint32_t one = constant(fx::op::shape_tensor({1, 1, 1, 1}));
    const std::uint32_t sel_in1 = constant(fx::op::shape_tensor({0, 0, 0, 1}));
    const std::uint32_t sel_state = constant(fx::op::shape_tensor({0, 0, 1, 0}));
    const std::uint32_t sel_cache = constant(fx::op::shape_tensor(cache_selector.dims()));
    const std::uint32_t new_dims = constant(fx::op::shape_tensor(raw_new.dims()));
    const std::uint32_t cache_dims = constant(fx::op::shape_tensor(raw_cache.dims()));
    const std::uint32_t full = constant(fx::op::shape_tensor(cache.dims()));
    std::vector<std::uint32_t> c;
    for (std::size_t k = 0; k < consts.size(); ++k)
        c.push_back(constant(tensor_record_at(consts[k], const_pool, cpool.at[k])));
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t position =
        op("*Input@ff.s4*3.", {sel_in1, zero, zero}, {tensor_record_at(pos, work_pool, pos_at)});
    // Position kNew over the window 0..kNew: the whole update in one transfer.
    const std::uint32_t update =
        op("*InputSliceForKVcache_K@Xsb.s4*5.t*2.", {zero, one, zero, one, new_dims, c[2], c[1]},
           {tensor_record_at(fresh, work_pool, fresh_at)});
    const std::uint32_t loaded =
        op("*InputSliceForKVcache_K@Xsb.s4*5.t*2.", {zero, one, sel_cache, one, cache_dims, position, c[0]},
           {tensor_record_at(cache, work_pool, loaded_at)});
    const std::uint32_t merged = op("ScatterConvWeight_K@Xsb*2.t.Xsb.t", {loaded, position, update, c[0]},
                                    {tensor_record_at(cache, work_pool, merged_at)});
    op("*OutputSlice@Xsb.s4*3.", {merged, full, zero, sel_state}, {});
    --next; // an operator without outputs takes no value position
    op("*OutputSlice@Xsb.s4*3.", {merged, full, zero, zero}, {});
    return fx::pickle::pickle(spec);
}

// Dense (channel, position) bytes of the new keys of an execution.
std::vector<std::uint8_t> new_keys(unsigned salt) {
    std::vector<std::uint8_t> d(std::size_t{kKeyChannels} * kNew);
    for (std::size_t k = 0; k < d.size(); ++k)
        d[k] = static_cast<std::uint8_t>(k * 7 / 5 + 40 * salt + 1);
    return d;
}

TEST_F(IndexGraphs, KeyCacheInPersistentStateOverExecutions) {
    const std::uint32_t graph = restore(key_cache_graph(fx::op::gather_selector(true, 0)));
    ASSERT_NE(graph, 0u);
    // The model: columns before the position kept, the new keys at it, every later column zero.
    std::vector<std::uint8_t> model(std::size_t{kKeyChannels} * kPositions, 0);
    const float positions[] = {64, 96, 128, 64};
    for (unsigned run = 0; run < 4; ++run) {
        SCOPED_TRACE(positions[run]);
        const std::vector<std::uint8_t> keys = new_keys(run);
        const auto p = static_cast<std::uint32_t>(positions[run]);
        for (std::uint32_t i = 0; i < kKeyChannels; ++i)
            for (std::uint32_t o = p; o < kPositions; ++o)
                model[std::size_t{i} * kPositions + o] = o < p + kNew ? keys[std::size_t{i} * kNew + (o - p)] : 0;
        std::vector<std::uint8_t> in = fx::op::shuffled_weights(keys, kKeyChannels, kNew);
        std::vector<float> pos = {positions[run]};
        std::vector<std::uint8_t> out(std::size_t{kKeyChannels} * kPositions, 0xEE);
        kestrel_nn_tensordef ti[2] = {fx::tensordef({1, 1, 1, static_cast<std::uint32_t>(in.size())}, in),
                                      fx::tensordef({1, 1, 1, 1}, pos)};
        kestrel_nn_tensordef to = fx::tensordef({1, 1, 1, static_cast<std::uint32_t>(out.size())}, out);
        EXPECT_EQ(e.execute(env, graph, ti, 2, &to, 1), 0);
        EXPECT_EQ(out, fx::op::shuffled_weights(model, kKeyChannels, kPositions));
    }
    EXPECT_EQ(e.del(env, graph), 0);
}

// A cache selector naming a graph input the graph does not have fails the execution with 255.
TEST_F(IndexGraphs, KeyCacheFromNoTensorFails) {
    const std::uint32_t graph = restore(key_cache_graph(fx::op::gather_selector(false, 5)));
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> in = fx::op::shuffled_weights(new_keys(0), kKeyChannels, kNew);
    std::vector<float> pos = {64};
    std::vector<std::uint8_t> out(std::size_t{kKeyChannels} * kPositions, 0xEE);
    kestrel_nn_tensordef ti[2] = {fx::tensordef({1, 1, 1, static_cast<std::uint32_t>(in.size())}, in),
                                  fx::tensordef({1, 1, 1, 1}, pos)};
    kestrel_nn_tensordef to = fx::tensordef({1, 1, 1, static_cast<std::uint32_t>(out.size())}, out);
    capture_log();
    // The engine answers an execution's status as a signed byte: 255 reads -1.
    EXPECT_EQ(static_cast<std::uint8_t>(e.execute(env, graph, ti, 2, &to, 1)), 255u);
    EXPECT_EQ(lines_equal("graph:2458::ERROR:do_execute_inner() failed: 255\n"), 1u);
    EXPECT_EQ(e.del(env, graph), 0);
}

} // namespace
