// Depth tiled three times from restored graphs: the Part's small cases by value, counts around a whole
// vector, and an output too small for three copies refused with nothing written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

TEST(TileDepthThrice, EveryElementThreeTimes) {
    // The rows drawn at random hold 64, 65, 66 and 0 elements, so the wanted outputs hold 192,
    // 195, 198 and 0.
    struct Row {
        U4 in;
        std::vector<std::uint16_t> codes; // empty: drawn at random
    } rows[] = {{{1, 2, 2, 1}, {1, 2, 3, 4}}, {{1, 1, 1, 2}, {7, 9}}, {{1, 1, 1, 64}, {}},
                {{1, 1, 5, 13}, {}},          {{2, 3, 1, 11}, {}},    {{0, 1, 1, 4}, {}}};
    // One generator serves all rows in order, so adding or resizing a drawn row changes the codes
    // of the rows after it.
    support::Rng rng(203);
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.in[0] * r.in[1] * r.in[2] * r.in[3]) + " elements");
        std::vector<std::uint16_t> v = r.codes;
        // The row with a zero batch also comes here; it resizes to nothing and runs with empty
        // data.
        if (v.empty()) {
            v.resize(std::size_t(r.in[0]) * r.in[1] * r.in[2] * r.in[3]);
            for (auto &e : v)
                e = std::uint16_t(rng.uniform(0, 65535));
        }
        std::vector<std::uint16_t> want;
        // Copies of an element are adjacent: {7, 9} gives 7, 7, 7, 9, 9, 9, not 7, 9, 7, 9, 7, 9.
        for (std::uint16_t e : v)
            want.insert(want.end(), {e, e, e});
        if (r.codes == std::vector<std::uint16_t>{1, 2, 3, 4}) {
            EXPECT_EQ(want, (std::vector<std::uint16_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
        }
        fx::OpTester t("Tile_depth_thrice");
        // The two quantizations differ on purpose: the wanted codes equal the input's, so a
        // requantizing copy would fail.
        t.param(TensorArg("fH", r.in).quant(0.5f, 3).data(v))
            .output(TensorArg("fH", {r.in[0], r.in[1], r.in[2], 3 * r.in[3]}).quant(2.0f, 9).data(want))
            .guard_buffers();
        EXPECT_TRUE(t.run_each_variant());
    }
}

TEST(TileDepthThrice, AnOutputTooSmallIsRefused) {
    support::LogCapture log(2);
    fx::OpTester t("Tile_depth_thrice@fH*2");
    // Three copies of 8 elements need 24 places and 2 x 11 gives 22; input fives would show
    // against the expected zeros.
    t.param(TensorArg("fH", {1, 1, 2, 4}).quant(1, 0).data(std::vector<std::uint16_t>(8, 5)))
        .output(TensorArg("fH", {1, 1, 2, 11}).quant(1, 0).data(std::vector<std::uint16_t>(22, 0)))
        .expect_status(7)
        .compare_on_failure();
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("tile:40::ERROR:Tile_depth_thrice output of 22 elements cannot hold 3 x 8\n"))
        << log.all();
}

} // namespace
