// Segmented graphs whose records carry prefix flags: explicit preload points, slice counts and predicates.
// The same pickle restores and runs on the calling thread (raw arena, the header announcing no arena
// size), by segment workers and in the debug order. In a segmented restore the preload regions the
// segments leave chain into one another across segments with and without preload points and cover every
// operator, and the workers and the debug order lay them out alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "graph/segment_fixture.h"
#include "host/crm.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_registry.h"
#include "kxn/slice_dispatch.h"
#include "kxn/status.h"
#include "support/log_capture.h"
#include "support/segment_specs.h"

namespace {

constexpr std::uint32_t kGraphId = 311;
constexpr std::uint32_t kConstPool = 3;
constexpr std::uint32_t kSegments = 9;

using fx::segments::check_record;

fx::op::TensorSpec flat(bool define, std::uint32_t offset) {
    return fx::segments::flat_tensor(kConstPool, offset, define);
}

// Segment 0 restores tensors 1 and 2 (equal constants) and the shared interface and shape. Every later
// segment checks tensor 1 against 2 twice, the first check behind a preload point except in the segments
// named by `bare` (their stretch belongs to the region below them); in some segments the check is
// sliced in two, in others predicated on a word of the main pool (set: runs, clear: skipped). With
// `differs` the constant 2 differs from 1, so that every executed check fails.
fx::segments::SegmentedSpec flagged_spec(bool differs = false) {
    fx::segments::SegmentedSpec s;
    fx::pickle::PickleSpec &p = s.base;
    p.header.values[5] = 0; // no arena size: the segment table announces it
    fx::tensor::PoolSpec main;
    main.flags = fx::tensor::kClassMain;
    main.size = 256;
    fx::tensor::PoolSpec consts = fx::segments::const_pool(256, 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        consts.data[i] = static_cast<std::uint8_t>(1 + i);
        consts.data[64 + i] = static_cast<std::uint8_t>(differs ? 9 : 1 + i);
    }
    p.pools.pools.push_back(main);
    p.pools.pools.push_back(consts);
    fx::segments::check_classes(p, {"fB"});

    fx::segments::SegmentSpec first;
    first.records = {fx::pickle::const_record(10, flat(true, 0)), fx::pickle::const_record(11, flat(false, 64))};
    first.shared_objects = 2;
    s.segments.push_back(first);
    for (std::uint32_t k = 1; k < kSegments; ++k) {
        fx::segments::SegmentSpec seg;
        fx::pickle::OpRecord a = check_record(200 + k, 1, 2), b = check_record(300 + k, 1, 2);
        a.op.preload = k != 3 && k != 6 && k != 7;
        if (k % 3 == 1) a.op.ext = {fx::runlist::slice_count(2)};
        // Word 0 of the main pool is 0: a check run when the predicate word is clear.
        if (k % 3 == 2) b.op.ext = {fx::runlist::predicate(0, false)};
        if (k == 8) b.op.ext = {fx::runlist::slice_count(3), fx::runlist::predicate(0, false)};
        seg.records = {a, b};
        s.segments.push_back(seg);
    }
    return s;
}

struct Region {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool operator==(const Region &) const = default;
};

class SegmentPreload : public segment_test::SegmentGraphTest {
public:
    SegmentPreload() : SegmentGraphTest(kGraphId) {}

    // The debug order's trace of the segments stays out of the output.
    void restore(const fx::graph::WordStream &s, const std::string &mode) {
        testing::internal::CaptureStdout();
        SegmentGraphTest::restore(s, mode);
        testing::internal::GetCapturedStdout();
    }

    // Per list, the kinds of entry in order: 'p' preload, 's' slice dispatch, 'q' predicated, 'o' other.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const GraphData::RunListSet &set : graph->run_lists.sets) {
            std::string k;
            for (const Op *op : set.ops)
                k += dynamic_cast<const kxn::ChunkPreloadOp *>(op)    ? 'p'
                     : dynamic_cast<const kxn::SliceDispatchOp *>(op) ? 's'
                     : dynamic_cast<const kxn::PredicatedOp *>(op)    ? 'q'
                                                                      : 'o';
            out.push_back(k);
        }
        return out;
    }

    // The graph's region, then each preload operator's, in main-list order.
    std::vector<Region> regions() const {
        std::vector<Region> r;
        const kxn::L2Preload &g = graph->run_lists.l2_preload;
        r.push_back({g.address, g.address + std::uintptr_t(g.rows) * 512});
        for (const Op *op : graph->run_lists.sets[GraphData::kMainList].ops)
            if (const auto *p = dynamic_cast<const kxn::ChunkPreloadOp *>(op))
                r.push_back({p->address, p->address + std::uintptr_t(p->lines) * 512});
        return r;
    }
};

TEST_F(SegmentPreload, FlaggedRecordsRestoreAndRunInEveryPath) {
    for (bool differs : {false, true}) {
        SCOPED_TRACE(differs);
        const fx::graph::WordStream s = fx::segments::segmented_pickle(flagged_spec(differs));
        restore(s, "");
        ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
        const std::vector<std::string> single = kinds();
        // Per segment: preload point, sliced or predicated check (the predicate wins in segment 8).
        EXPECT_EQ(single[0], "oo"
                             "psso"
                             "poq"
                             "oo"
                             "psso"
                             "poq"
                             "oo"
                             "sso"
                             "poq");
        const int single_result = graph->execute(*env);
        EXPECT_EQ(single_result != 0, differs);
        for (const char *mode : {"3", "-3", "12"}) {
            SCOPED_TRACE(mode);
            support::LogCapture log(2);
            restore(s, mode);
            ASSERT_EQ(graph->state, kxn::kGraphStatePrepared) << log.all();
            EXPECT_EQ(kinds(), single);
            EXPECT_EQ(graph->execute(*env), single_result);
        }
    }
}

TEST_F(SegmentPreload, RegionsChainThroughTheSegmentsAndCoverEveryOperator) {
    const fx::graph::WordStream s = fx::segments::segmented_pickle(flagged_spec());
    std::vector<std::vector<Region>> relative;
    // The arena lands elsewhere in the heap from one restore to the next (here pushed around by blocks of
    // odd sizes held meanwhile): the regions must not depend on where.
    std::vector<std::unique_ptr<char[]>> shift;
    for (const char *mode : {"3", "-4", "3", "-4", "3", "-4"}) {
        SCOPED_TRACE(mode);
        shift.push_back(std::make_unique<char[]>(16 + 48 * shift.size()));
        restore(s, mode);
        ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
        const std::vector<Region> r = regions();
        ASSERT_EQ(r.size(), 6u);
        for (std::size_t i = 0; i < r.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_LT(r[i].start, r[i].end);
            // Each region starts where the one before it ends (its last line may reach a little further).
            if (i > 0) {
                EXPECT_GT(r[i].start, r[i - 1].start);
                EXPECT_LE(r[i].start, r[i - 1].end);
                EXPECT_GT(r[i].start + 512, r[i - 1].end);
            }
        }
        for (const GraphData::RunListSet &set : graph->run_lists.sets)
            for (const Op *op : set.ops) {
                const auto a = reinterpret_cast<std::uintptr_t>(op);
                EXPECT_GE(a, r.front().start);
                EXPECT_LT(a, r.back().end);
            }
        // Workers and the single-thread debug order place every record at the same place of the segments'
        // block and give it the same region.
        const auto base = reinterpret_cast<std::uintptr_t>(reader->segments[0].fixup.out_pos);
        std::vector<Region> rel;
        for (const Region &x : r)
            rel.push_back({x.start - base, x.end - base});
        relative.push_back(rel);
    }
    for (std::size_t i = 1; i < relative.size(); ++i)
        EXPECT_EQ(relative[i], relative[0]) << i;
}

} // namespace
