// The status a graph answers for each of its states. The expected values are written out: they are what
// clients see, so renumbering a named state or status must not move them.

#include <gtest/gtest.h>

#include <cstdint>

#include "kxn/graph.h"

namespace {

TEST(GraphStatus, EachStateAnswersItsStatus) {
    struct Case {
        std::uint32_t state;
        int status;
    };
    const Case cases[] = {
        {0, -1}, {1, 0},  {2, 0},  {3, 0},    {4, -1},  {5, -1},           {6, 97},
        {7, 96}, {8, 24}, {9, 95}, {10, 102}, {11, -1}, {0x80000000u, -1}, {0xFFFFFFFFu, -1},
    };
    Graph g;
    EXPECT_EQ(g.state, 1u); // a new graph is created, not prepared
    for (const Case &c : cases) {
        g.state = c.state;
        EXPECT_EQ(g.get_status(), c.status) << "state " << c.state;
    }
}

} // namespace
