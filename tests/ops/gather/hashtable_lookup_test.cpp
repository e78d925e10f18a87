// Hash-table lookup: each lookup's row of the value table where its key is found (keys compared through
// single precision), a zero row where it is not, and the code of 1.0 or 0.0 in the hits output.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

TensorArg row_ints(const std::vector<std::int32_t> &v) {
    return TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data<std::int32_t>(v);
}

struct Case {
    const char *what;
    std::vector<std::int32_t> keys, lookups;
    std::vector<int> rows; // per lookup: the value row, -1 absent
};

// Keys (1, 4, 9) with lookups inside, between, below and above them; no keys; the float round trip that
// makes 16777217 find 16777216; a duplicated key found where the search first meets it.
const Case kCases[] = {
    {"found and absent", {1, 4, 9}, {4, 5, 1}, {1, -1, 0}},
    {"below and above every key", {1, 4, 9}, {0, 10, 9, -7}, {-1, -1, 2, -1}},
    {"no keys", {}, {1, 2}, {-1, -1}},
    {"through single precision", {3, 16777216}, {16777217}, {1}},
    {"a duplicated key", {2, 5, 5, 5, 8}, {5}, {2}},
};

TEST(HashtableLookup, RowsAndHitsOfEveryValueType) {
    for (const Case &c : kCases)
        for (const char *t : {"ff", "fi", "fB"}) {
            SCOPED_TRACE(std::string(c.what) + " " + t);
            const std::uint32_t m = static_cast<std::uint32_t>(c.keys.size()), l = 3;
            const unsigned es = std::string(t) == "fB" ? 1 : 4;
            std::vector<std::uint8_t> values(std::size_t{m == 0 ? 1 : m} * l * es);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<std::uint8_t>(i * 11 + 3);
            std::vector<std::uint8_t> out, hits;
            for (const int r : c.rows) {
                for (std::size_t b = 0; b < l * es; ++b)
                    out.push_back(r < 0 ? 0 : values[r * l * es + b]);
                hits.push_back(r < 0 ? 0 : 255);
            }
            const std::uint32_t n = static_cast<std::uint32_t>(c.lookups.size());
            TensorArg h("fB", {1, 1, 1, n});
            h.quant(1.0f / 255.0f, 0).bytes(hits);
            EXPECT_TRUE(OpTester("Hashtable_lookup")
                            .param(row_ints(c.lookups))
                            .param(TensorArg("fi", {1, 1, 1, m}).data<std::int32_t>(c.keys))
                            .param(TensorArg(t, {m == 0 ? 1u : m, 1, 1, l}).bytes(values))
                            .output(TensorArg(t, {1, 1, n, l}).bytes(out))
                            .output(h)
                            .run());
        }
}

// Hits at scale 1 are codes 1 and 0; no lookups write nothing and succeed.
TEST(HashtableLookup, HitsEncodingAndNoLookups) {
    TensorArg h("fB", {1, 1, 1, 2});
    h.quant(1.0f, 0).bytes({1, 0});
    EXPECT_TRUE(OpTester("Hashtable_lookup@fi.fB.fi*3")
                    .param(row_ints({4, 3}))
                    .param(row_ints({1, 4}))
                    .param(TensorArg("fi", {2, 1, 1, 1}).data<std::int32_t>({10, 40}))
                    .output(TensorArg("fi", {1, 1, 2, 1}).data<std::int32_t>({40, 0}))
                    .output(h)
                    .run());
    EXPECT_TRUE(OpTester("Hashtable_lookup@fi.fB.fi*3")
                    .param(TensorArg("fi", {1, 1, 1, 0}))
                    .param(row_ints({1, 4}))
                    .param(TensorArg("fi", {2, 1, 1, 1}).data<std::int32_t>({10, 40}))
                    .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                    .output(TensorArg("fB", {1, 1, 1, 1}).bytes({0}))
                    .run());
}

} // namespace
