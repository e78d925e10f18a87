// kxn::tensor_copy_4d between tensors of one element type: every code arrives unchanged, whatever the two
// layouts (flat, every crouton layout, padded or not, dims reshaped), and nothing outside the destination's
// valid elements is written. The model is the values themselves: element i of the source, in row-major
// order of its dims, is element i of the destination in row-major order of its own dims. Integers of 32
// and 64 bits beyond 2^24, fp16 NaN payloads and every 8- and 16-bit code are among them, since a copy
// that passes through a single-precision real would change those.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxn/tile_access.h"
#include "support/float_unsafe_codes.h"
#include "support/rng.h"
#include "tile_test_util.h"

namespace {

using namespace tiles;
using Dims = std::array<unsigned, 4>;

// All eight bytes are equal, so a memset with 0xC3 and a store of any element width leave the same
// pattern. A 2-byte element reads back as 0xC3C3, which is this constant cut down by mask(2).
constexpr std::uint64_t kSentinel = 0xC3C3C3C3C3C3C3C3ull;

// Clearing v first makes the result zero-extended: on a little-endian host the s bytes land in the
// low end and the rest stay 0. Expected codes must therefore have no bits above the element width.
// s may be at most 8.
std::uint64_t load_n(const void *p, unsigned s) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, s);
    return v;
}
// Writes the low s bytes of v on a little-endian host, the counterpart of load_n. Higher bits of v
// are dropped without notice.
void store_n(void *p, unsigned s, std::uint64_t v) {
    std::memcpy(p, &v, s);
}
// Width 8 has its own branch because shifting a 64-bit value by 64 is undefined. For s = 2 the
// other branch gives (1 << 16) - 1 = 0xFFFF.
std::uint64_t mask(unsigned s) {
    return s == 8 ? ~0ull : (1ull << (8 * s)) - 1;
}

// One side of a case: a type by name, its dims, and the layout's extras (crouton pad offsets; flat
// current dims below the max dims).
struct Side {
    const char *type;
    // Element size in bytes. It must agree with the named type, because filling, storing, loading
    // and the sentinel check all step by this number.
    unsigned elem;
    bool crouton;
    Dims dims;
    Dims pads = {0, 0, 0, 0};
    // Read for flat sides only. When it is set, dims are the max dims and the element count
    // follows the current dims: max {1, 4, 6, 9} with current {1, 3, 5, 9} counts 135 elements,
    // not 216.
    std::optional<Dims> current = std::nullopt;
};

// A tensor made from a side, every stored element set to the sentinel.
class Made {
public:
    // Exactly one of c_ and f_ is set here, and the other methods choose their path by testing c_.
    // The graph is held by reference in the tensors' construction, so callers declare it before
    // the Made objects.
    Made(Graph &g, const Side &s) : elem_(s.elem) {
        const TileType tt{s.type, s.crouton, s.elem};
        if (s.crouton) {
            c_ = std::make_unique<CroutonTensor>(g, tt, s.dims, s.pads);
            // Filling runs over the padded dims rather than the valid ones, so the padding around
            // the data also holds the sentinel and a stray write into it can be noticed later.
            const Dims p = c_->padded();
            for (long b = 0; b < long(p[0]); ++b)
                for (long h = 0; h < long(p[1]); ++h)
                    for (long w = 0; w < long(p[2]); ++w)
                        for (long d = 0; d < long(p[3]); ++d)
                            store_n(c_->at_padded(b, h, w, d), elem_, kSentinel);
        } else {
            f_ = std::make_unique<FlatTensor>(g, tt, s.dims, s.current ? &*s.current : nullptr);
            // The whole buffer is filled, including elements that lie between the current dims and
            // the max dims.
            std::memset(f_->buf->data(), 0xC3, f_->buf->size());
        }
    }
    Tensor &t() const { return c_ ? *c_->t : *f_->t; }
    Dims dims() const { return c_ ? c_->dims() : f_->dims(); }
    std::uint64_t count() const {
        const Dims d = dims();
        return std::uint64_t(d[0]) * d[1] * d[2] * d[3];
    }
    // Maps a row-major index to an address by peeling off coordinates from the last dim to the
    // first. With dims {1, 3, 5, 7}, i = 40 gives d = 5 and leaves 5, then w = 0 and leaves 1,
    // then h = 1 and b = 0; back again, 1 * 35 + 0 * 7 + 5 = 40. No dim may be 0 here, since each
    // one is a divisor.
    void *at(std::uint64_t i) const {
        const Dims d = dims();
        long c[4];
        for (unsigned k = 4; k-- > 0;) {
            c[k] = long(i % d[k]);
            i /= d[k];
        }
        return c_ ? c_->at(c[0], c[1], c[2], c[3]) : f_->at(c[0], c[1], c[2], c[3]);
    }
    // Every stored element that is not one of the first n valid ones still holds the sentinel.
    ::testing::AssertionResult rest_untouched(std::uint64_t n) const {
        // Addresses identify the valid elements, so one check serves both layouts without having
        // to turn an address back into coordinates.
        std::vector<const unsigned char *> valid;
        for (std::uint64_t i = 0; i < n; ++i)
            valid.push_back(static_cast<const unsigned char *>(at(i)));
        // Row-major order need not be address order in a crouton, and binary_search needs a sorted
        // range.
        std::sort(valid.begin(), valid.end());
        auto is_valid = [&](const unsigned char *p) { return std::binary_search(valid.begin(), valid.end(), p); };
        std::uint64_t changed = 0;
        if (c_) {
            const Dims p = c_->padded();
            for (long b = 0; b < long(p[0]); ++b)
                for (long h = 0; h < long(p[1]); ++h)
                    for (long w = 0; w < long(p[2]); ++w)
                        for (long d = 0; d < long(p[3]); ++d) {
                            const auto *q = static_cast<const unsigned char *>(c_->at_padded(b, h, w, d));
                            // The sentinel is masked to the element width because load_n returns
                            // zero-extended values; without the mask no element narrower than 8
                            // bytes would ever match.
                            if (!is_valid(q) && load_n(q, elem_) != (kSentinel & mask(elem_))) ++changed;
                        }
            // The walk above sees only stored elements, so writes that land outside the blocks
            // have to be caught by the guard bytes. This result is reported ahead of the count of
            // changed elements.
            if (!c_->intact()) return ::testing::AssertionFailure() << "a block's guard bytes changed";
        } else {
            // Steps through the raw buffer in whole elements, so the addresses compared are
            // multiples of elem_ from its start, and a tail shorter than one element is not read.
            for (std::size_t k = 0; k + elem_ <= f_->buf->size(); k += elem_) {
                const unsigned char *q = f_->buf->data() + k;
                if (!is_valid(q) && load_n(q, elem_) != (kSentinel & mask(elem_))) ++changed;
            }
            if (!f_->intact()) return ::testing::AssertionFailure() << "the buffer's guard bytes changed";
        }
        if (changed != 0) return ::testing::AssertionFailure() << changed << " elements outside the copy changed";
        return ::testing::AssertionSuccess();
    }

private:
    unsigned elem_;
    std::unique_ptr<CroutonTensor> c_;
    std::unique_ptr<FlatTensor> f_;
};

// The codes a copy through a single-precision real would change, first, then random codes.
std::vector<std::uint64_t> values(unsigned s, std::uint64_t n, bool fp16, support::Rng &rng) {
    // Builds exactly n codes of width s: the awkward ones first, random ones up to n, then a cut
    // if the fixed list was longer. Each code fits in s bytes, so it can be compared directly with
    // what load_n returns.
    std::vector<std::uint64_t> v;
    if (s == 8) {
        // 2^24 + 1 is the first positive integer a float cannot hold, and 2^53 + 1 the first a
        // double cannot hold, so a detour through either type shows up.
        v = {(1ull << 53) + 1, std::uint64_t(std::numeric_limits<std::int64_t>::max()),
             std::uint64_t(std::numeric_limits<std::int64_t>::min()), ~0ull, (1ull << 24) + 1};
    } else if (s == 4) {
        // The cast to uint32_t stops sign extension. -1 must become 0x00000000FFFFFFFF, as load_n
        // reads it back, and not sixteen F digits.
        for (const std::int32_t x : support::float_unsafe_int32())
            v.push_back(std::uint32_t(x));
    } else if (s == 2 && fp16) {
        // The width alone cannot tell fp16 from a 16-bit integer, hence the separate flag.
        for (const std::uint16_t x : support::float_unsafe_fp16())
            v.push_back(x);
    } else if (s == 2) {
        v = {0, 0xFFFF, 0x8000, 0x7FFF, 1, 0xFFFE, 0x8001};
    } else {
        v = {0, 0xFF, 0x80, 0x7F, 1, 0xFE};
    }
    while (v.size() < n) {
        // Two draws are joined so that 8-byte elements get random upper halves too; the mask then
        // trims the result for narrower ones.
        const std::uint64_t r = (std::uint64_t(rng()) << 32) | rng();
        v.push_back(r & mask(s));
    }
    v.resize(n);
    return v;
}

// Both sides must have the same element width and the same number of elements, though their dims
// may differ. fp16 affects only which codes are generated.
struct Case {
    const char *what;
    Side from, to;
    bool fp16 = false;
};

// Int32 flat and crouton.
constexpr const char *kI = "Int32";
constexpr const char *kIc = "Int32Crouton";

// Each side lists type, element size, crouton flag, dims, pads and current dims, in that order.
// Reshaped cases keep the product of the dims: 9 * 2 * 32 = 576 fills one flat row of 576. In the
// Int32 "one grid with edges" case the pads differ by 8, 2 and 32 in the last three dims, so an
// element has the same position modulo those steps on both sides; the "other pads" case breaks
// that match.
const Case kCases[] = {
    {"flat to flat, same dims", {kI, 4, false, {1, 3, 5, 7}}, {kI, 4, false, {1, 3, 5, 7}}},
    {"flat to flat, reshaped", {kI, 4, false, {2, 3, 4, 5}}, {kI, 4, false, {1, 6, 20, 1}}},
    {"flat below its max dims to crouton",
     {kI, 4, false, {1, 4, 6, 9}, {0, 0, 0, 0}, Dims{1, 3, 5, 9}},
     {kIc, 4, true, {1, 3, 5, 9}, {0, 1, 1, 0}}},
    {"flat to padded crouton", {kI, 4, false, {1, 10, 5, 40}}, {kIc, 4, true, {1, 10, 5, 40}, {0, 1, 1, 3}}},
    {"padded crouton to flat", {kIc, 4, true, {2, 10, 5, 40}, {0, 3, 1, 35}}, {kI, 4, false, {2, 10, 5, 40}}},
    {"crouton to crouton, whole blocks", {kIc, 4, true, {2, 16, 4, 64}}, {kIc, 4, true, {2, 16, 4, 64}}},
    {"crouton to crouton, one grid with edges",
     {kIc, 4, true, {1, 10, 5, 40}, {0, 3, 1, 5}},
     {kIc, 4, true, {1, 10, 5, 40}, {1, 11, 3, 37}}},
    {"crouton to crouton, other pads",
     {kIc, 4, true, {1, 10, 5, 40}, {0, 3, 1, 5}},
     {kIc, 4, true, {1, 10, 5, 40}, {0, 0, 0, 0}}},
    {"crouton to crouton, reshaped", {kIc, 4, true, {1, 4, 6, 32}}, {kIc, 4, true, {1, 2, 12, 32}, {0, 1, 1, 0}}},
    {"rows of one depth, depth blocks split differently",
     {"QUint8Crouton", 1, true, {1, 3, 7, 40}, {0, 1, 1, 5}},
     {"QUint8Crouton", 1, true, {1, 7, 3, 40}, {0, 0, 2, 30}}},
    {"flat rows into reshaped 16-bit crouton rows",
     {"QuantUint16", 2, false, {1, 3, 7, 40}},
     {"QUint16Crouton", 2, true, {1, 7, 3, 40}, {0, 1, 1, 3}}},
    {"crouton rows of whole blocks", {kIc, 4, true, {1, 9, 2, 32}}, {kIc, 4, true, {1, 18, 1, 32}}},
    {"crouton rows of whole blocks, padded",
     {kIc, 4, true, {1, 9, 2, 32}, {0, 5, 0, 0}},
     {kI, 4, false, {1, 9, 2, 32}}},
    {"crouton rows of whole blocks into one flat row", {kIc, 4, true, {1, 9, 2, 32}}, {kI, 4, false, {1, 1, 1, 576}}},
    {"8-bit crouton rows to flat",
     {"QUint8Crouton", 1, true, {1, 13, 8, 32}},
     {"QuantUint8", 1, false, {1, 13, 8, 32}}},
    {"8-bit crouton rows to flat rows of 256",
     {"QUint8Crouton", 1, true, {1, 13, 8, 32}},
     {"QuantUint8", 1, false, {1, 13, 1, 256}}},
    {"8-bit crouton rows, row pad",
     {"QUint8Crouton", 1, true, {1, 13, 8, 32}, {0, 3, 0, 0}},
     {"QuantUint8", 1, false, {1, 13, 256, 1}}},
    {"8-bit crouton columns, column pad",
     {"QUint8Crouton", 1, true, {1, 5, 5, 32}, {0, 0, 3, 0}},
     {"QUint8Crouton", 1, true, {1, 5, 5, 32}}},
    {"8-bit crouton columns into flat rows",
     {"QUint8Crouton", 1, true, {1, 5, 5, 32}, {0, 0, 3, 0}},
     {"QuantUint8", 1, false, {1, 1, 5, 160}}},
    {"8-bit flat to crouton, depth pad",
     {"QuantUint8", 1, false, {2, 9, 10, 70}},
     {"QUint8Crouton", 1, true, {2, 9, 10, 70}, {0, 1, 2, 33}}},
    {"16-bit flat to crouton",
     {"QuantUint16", 2, false, {1, 9, 10, 40}},
     {"QUint16Crouton", 2, true, {1, 9, 10, 40}, {0, 1, 3, 7}}},
    {"16-bit crouton to crouton, one grid",
     {"QUint16Crouton", 2, true, {1, 9, 6, 40}, {0, 2, 1, 0}},
     {"QUint16Crouton", 2, true, {1, 9, 6, 40}, {0, 10, 5, 32}}},
    {"16-bit crouton reshaped",
     {"QUint16Crouton", 2, true, {1, 9, 6, 40}},
     {"QUint16Crouton", 2, true, {3, 3, 1, 240}}},
    {"fp16 crouton to flat",
     {"F16Crouton", 2, true, {1, 5, 7, 33}, {0, 1, 1, 1}},
     {"PlainFloat16", 2, false, {1, 5, 7, 33}},
     true},
    {"fp16 flat to crouton", {"PlainFloat16", 2, false, {1, 5, 7, 33}}, {"F16Crouton", 2, true, {1, 5, 7, 33}}, true},
    {"64-bit flat reshaped", {"Int64", 8, false, {1, 2, 3, 11}}, {"Int64", 8, false, {3, 1, 22, 1}}},
    {"wide 8-bit crouton rows",
     {"QUint8WideCrouton", 1, true, {1, 5, 32, 32}},
     {"QuantUint8", 1, false, {1, 5, 32, 32}}},
    {"wide 8-bit crouton rows into one flat row",
     {"QUint8WideCrouton", 1, true, {1, 5, 32, 32}},
     {"QuantUint8", 1, false, {1, 5, 1, 1024}}},
    {"wide 8-bit crouton, padded",
     {"QuantUint8", 1, false, {1, 5, 40, 50}},
     {"QUint8WideCrouton", 1, true, {1, 5, 40, 50}, {0, 1, 7, 3}}},
    {"wide 32-bit crouton to flat",
     {"QInt32WideCrouton", 4, true, {1, 3, 8, 32}, {0, 1, 0, 0}},
     {"QuantInt32", 4, false, {1, 3, 8, 32}}},
    {"wide 32-bit crouton to crouton",
     {"QInt32WideCrouton", 4, true, {1, 3, 9, 40}, {0, 1, 2, 3}},
     {"QInt32WideCrouton", 4, true, {1, 3, 9, 40}, {0, 3, 10, 35}}},
    {"4x1 8-bit crouton to flat",
     {"QUint8Crouton4x1", 1, true, {1, 9, 10, 40}, {0, 1, 2, 3}},
     {"QuantUint8", 1, false, {1, 9, 10, 40}}},
    {"2x2 8-bit crouton from flat",
     {"QuantUint8", 1, false, {1, 9, 10, 40}},
     {"QUint8Crouton2x2", 1, true, {1, 9, 10, 40}, {0, 1, 2, 3}}},
    {"wide 2x2 8-bit crouton to crouton",
     {"QUint8WideCrouton2x2", 1, true, {1, 3, 40, 33}},
     {"QUint8WideCrouton2x2", 1, true, {1, 3, 40, 33}, {0, 1, 1, 1}}},
};

TEST(TensorCopy, EqualTypesKeepEveryCodeAcrossLayouts) {
    // One generator with a fixed seed serves the whole table, so runs repeat, but adding or moving
    // a case changes the random codes of those after it.
    support::Rng rng(0x1205);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Graph g;
        Made from(g, c.from), to(g, c.to);
        // This has to stop the test rather than just record a failure: the loops below use the
        // source's count to index both tensors.
        ASSERT_EQ(from.count(), to.count());
        const std::uint64_t n = from.count();
        const std::vector<std::uint64_t> v = values(c.from.elem, n, c.fp16, rng);
        for (std::uint64_t i = 0; i < n; ++i)
            store_n(from.at(i), c.from.elem, v[i]);
        // The destination comes first.
        kxn::tensor_copy_4d(to.t(), from.t());
        std::uint64_t wrong = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t got = load_n(to.at(i), c.to.elem);
            // The counter advances only on a mismatch, because && skips it otherwise. The first
            // five mismatches are printed, and the total is checked after the loop.
            if (got != v[i] && wrong++ < 5) ADD_FAILURE() << "element " << i << ": " << got << ", want " << v[i];
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(to.rest_untouched(n));
        // The source is left as it was.
        for (std::uint64_t i = 0; i < n; ++i)
            ASSERT_EQ(load_n(from.at(i), c.from.elem), v[i]) << i;
    }
}

// The first n elements only: the rest of the destination keeps what it held (rows of another depth, rows
// of the same depth, and the same dims).
TEST(TensorCopy, APrefixCopiesOnlyItsElements) {
    support::Rng rng(77);
    const Side from{kI, 4, false, {1, 3, 5, 7}};
    for (const Side &to :
         {Side{kIc, 4, true, {1, 7, 5, 3}, {0, 2, 1, 1}}, Side{kIc, 4, true, {1, 5, 3, 7}, {0, 1, 0, 30}},
          Side{kIc, 4, true, {1, 3, 5, 7}, {0, 1, 1, 1}}}) {
        Graph g;
        Made a(g, from), b(g, to);
        const std::vector<std::uint64_t> v = values(4, a.count(), false, rng);
        for (std::uint64_t i = 0; i < a.count(); ++i)
            store_n(a.at(i), 4, v[i]);
        // 61 is chosen to end inside a row on both sides: 8 source rows of 7 hold 56 elements and
        // 5 more follow, while a destination of depth 3 takes 20 full rows and 1 element.
        kxn::tensor_copy_4d_first(b.t(), a.t(), 61);
        for (std::uint64_t i = 0; i < 61; ++i)
            ASSERT_EQ(load_n(b.at(i), 4), v[i]) << i;
        // Elements 61 to 104 are valid positions in the destination, yet count as outside here, so
        // they must still hold the sentinel just like the padding.
        EXPECT_TRUE(b.rest_untouched(61));
    }
}

// Between element types, and between quantizations of one type, values still go through both
// interfaces: an int32 becomes the nearest float, a code is requantized.
TEST(TensorCopy, OtherTypesAndQuantizationsConvert) {
    Graph g;
    FlatTensor ints(g, {"Int32", false, 4}, {1, 1, 1, 3});
    FlatTensor floats(g, {"PlainFloat", false, 4}, {1, 1, 1, 3});
    // 16777217 is 2^24 + 1 and becomes 16777216.0f, and 123456789 becomes 123456792.0f, while -7
    // is exact. A copy of the raw bits would give quite different floats.
    const std::int32_t in[3] = {16777217, -7, 123456789};
    for (unsigned i = 0; i < 3; ++i)
        store(ints.at(0, 0, 0, i), 4, std::uint32_t(in[i]));
    kxn::tensor_copy_4d(*floats.t, *ints.t);
    for (unsigned i = 0; i < 3; ++i) {
        float f;
        std::memcpy(&f, floats.at(0, 0, 0, i), 4);
        EXPECT_EQ(f, static_cast<float>(in[i])) << i;
    }

    // QuantUint8 scale 1 offset 0 into scale 2 offset 10: 7 is 13.5 there, rounded to even 14.
    CroutonTensor q1(g, {"QUint8Crouton", true, 1}, {1, 1, 1, 2}, {0, 0, 0, 0}, 1.0f, 0);
    // Both tensors have the same type name and differ only in scale and offset, so a raw copy
    // chosen by type alone would leave 7 and 200 unchanged and fail below.
    CroutonTensor q2(g, {"QUint8Crouton", true, 1}, {1, 1, 1, 2}, {0, 0, 0, 0}, 2.0f, 10);
    store(q1.at(0, 0, 0, 0), 1, 7);
    store(q1.at(0, 0, 0, 1), 1, 200);
    kxn::tensor_copy_4d(*q2.t, *q1.t);
    EXPECT_EQ(load(q2.at(0, 0, 0, 0), 1), 14u);
    // 200 at scale 1 is 200 / 2 + 10 = 110, with no rounding involved.
    EXPECT_EQ(load(q2.at(0, 0, 0, 1), 1), 110u);
}

} // namespace
