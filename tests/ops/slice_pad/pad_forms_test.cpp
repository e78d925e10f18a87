// The generic constant pad in whole rows against its element-by-element form on the same flat tensors:
// every output byte the same, whatever the element types, quantizations, shapes and amounts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "ops/slice_pad/pad_generic.h"
#include "support/rng.h"

namespace {

using kxn::ops::PadForm;

// A flat rank-4 tensor of the named type over storage of its own.
struct Flat {
    Flat(Graph &g, const char *type, const unsigned (&dims)[4], float scale, int offset, unsigned char fill) {
        for (const auto &t : kxn::tensor_type_table())
            if (std::string(t.name) == type) desc = &t;
        if (desc == nullptr) throw std::invalid_argument(type);
        OutputDef def{};
        def.rank = 4;
        def.dtype = desc->dtype;
        def.scale = scale;
        def.offset = offset;
        for (unsigned k = 0; k < 4; ++k)
            def.dims[k] = dims[k];
        t = desc->make(nullptr, def, g);
        bytes.assign(std::size_t(dims[0]) * dims[1] * dims[2] * dims[3] * desc->element_size + 1, fill);
        t->set_raw_data_despite_danger(bytes.data());
    }
    const kxn::TensorTypeDesc *desc = nullptr;
    std::unique_ptr<Tensor> t;
    std::vector<std::uint8_t> bytes; // one byte past the elements, to catch a write beyond them
};

struct Pair {
    const char *in, *out;
};
// The pairs the row form takes (one-byte codes either way, floats) and some it leaves to the element form.
constexpr Pair kPairs[] = {
    {"QuantUint8", "QuantUint8"},     {"QuantInt8", "QuantInt8"},       {"QuantUint8", "QuantInt8"},
    {"QuantInt8", "QuantUint8"},      {"QuantUint8_TCM", "QuantInt8"},  {"QuantInt8", "QuantInt8_TCM"},
    {"PlainFloat", "PlainFloat"},     {"PlainFloat_TCM", "PlainFloat"}, {"QuantUint16", "QuantUint16"},
    {"PlainFloat16", "PlainFloat16"}, {"QuantInt32", "QuantInt32"},     {"Int32", "Int32"},
    {"QuantUint8", "PlainFloat"},     {"PlainFloat", "QuantUint8"},
};

TEST(PadForms, RowsWriteTheElementFormsBytes) {
    support::Rng rng(0x3a7du, support::Rng::test_name_salt());
    for (const Pair &p : kPairs)
        for (int rep = 0; rep < 24; ++rep) {
            Graph g;
            unsigned id[4], od[4];
            std::int32_t amounts[8];
            for (unsigned k = 0; k < 4; ++k) {
                id[k] = rng.uniform<unsigned>(1, k < 2 ? 3 : 11);
                // Each side of each axis padded or not, independently.
                for (unsigned s = 0; s < 2; ++s)
                    amounts[2 * k + s] = rng.uniform<int>(0, 1) != 0 ? rng.uniform<int>(1, 4) : 0;
                od[k] = id[k] + unsigned(amounts[2 * k] + amounts[2 * k + 1]);
            }
            if (rep == 0)
                for (auto &a : amounts)
                    a = 0;
            if (rep == 0)
                for (unsigned k = 0; k < 4; ++k)
                    od[k] = id[k];
            const float in_scale = float(rng.log_uniform(-6, 2)), out_scale = float(rng.log_uniform(-6, 2));
            const int in_off = rng.uniform<int>(-20, 140), out_off = rng.uniform<int>(-20, 140);
            const float value = rng.uniform_real(-3.0f, 3.0f);
            SCOPED_TRACE(std::string(p.in) + " -> " + p.out + " in " + std::to_string(id[0]) + "x" +
                         std::to_string(id[1]) + "x" + std::to_string(id[2]) + "x" + std::to_string(id[3]) + " rep " +
                         std::to_string(rep));
            Flat in(g, p.in, id, in_scale, in_off, 0);
            for (auto &b : in.bytes)
                b = rng.uniform<std::uint8_t>(0, 255);
            Flat table(g, "Int32", {1, 1, 4, 2}, 1.0f, 0, 0);
            std::memcpy(table.bytes.data(), amounts, sizeof amounts);
            Flat rows(g, p.out, od, out_scale, out_off, 0xAA), elements(g, p.out, od, out_scale, out_off, 0x55);
            ASSERT_EQ(kxn::ops::pad_generic(*elements.t, *in.t, *table.t, value, PadForm::elements), 0);
            const std::size_t n = rows.bytes.size() - 1;
            // Then again over its own result with single bytes changed at the start, in the middle and at the
            // last byte: the row form must restore each of them.
            for (const bool again : {false, true}) {
                SCOPED_TRACE(again ? "again over a result changed in three bytes" : "first call");
                if (again)
                    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1})
                        rows.bytes[at] ^= 0x01;
                ASSERT_EQ(kxn::ops::pad_generic(*rows.t, *in.t, *table.t, value, PadForm::fastest), 0);
                EXPECT_EQ(rows.bytes.back(), 0xAA) << "a write past the output";
                std::size_t first = n;
                for (std::size_t i = 0; i < n && first == n; ++i)
                    if (rows.bytes[i] != elements.bytes[i]) first = i;
                EXPECT_EQ(first, n) << "first differing byte " << first << ": rows " << int(rows.bytes[first])
                                    << ", elements " << int(elements.bytes[first]);
            }
        }
}

// The row form keeps the code tables of the quantizations it met for the calls after: calls that differ from
// the one before in a single parameter (either side's scale or offset, the fill value, the input's type), in
// turn and again, each write the element form's bytes.
TEST(PadForms, KeptTablesFollowEachCallsQuantization) {
    struct Call {
        const char *in;
        float in_scale;
        int in_off;
        float out_scale;
        int out_off;
        float value;
    };
    const Call base{"QuantInt8", 0.02f, 0, 0.02f, 0, 0.0f};
    std::vector<Call> calls{base};
    for (int k = 0; k < 6; ++k) {
        Call c = base;
        if (k == 0) c.in_scale = std::nextafter(c.in_scale, 1.0f) * 1.5f;
        if (k == 1) c.in_off = 3;
        if (k == 2) c.out_scale = 0.03f;
        if (k == 3) c.out_off = -5;
        if (k == 4) c.value = 0.5f;
        if (k == 5) c.in = "QuantUint8";
        calls.push_back(c);
        calls.push_back(base);
    }
    const unsigned id[4] = {1, 1, 4, 64}, od[4] = {1, 1, 5, 64};
    const std::int32_t amounts[8] = {0, 0, 0, 0, 0, 1, 0, 0};
    support::Rng rng(0x3a7eu, support::Rng::test_name_salt());
    for (int round = 0; round < 2; ++round)
        for (std::size_t n = 0; n < calls.size(); ++n) {
            const Call &c = calls[n];
            SCOPED_TRACE("call " + std::to_string(n) + " round " + std::to_string(round));
            Graph g;
            Flat in(g, c.in, id, c.in_scale, c.in_off, 0);
            for (auto &b : in.bytes)
                b = rng.uniform<std::uint8_t>(0, 255);
            Flat table(g, "Int32", {1, 1, 4, 2}, 1.0f, 0, 0);
            std::memcpy(table.bytes.data(), amounts, sizeof amounts);
            Flat rows(g, "QuantInt8", od, c.out_scale, c.out_off, 0xAA),
                elements(g, "QuantInt8", od, c.out_scale, c.out_off, 0x55);
            ASSERT_EQ(kxn::ops::pad_generic(*rows.t, *in.t, *table.t, c.value, PadForm::fastest), 0);
            ASSERT_EQ(kxn::ops::pad_generic(*elements.t, *in.t, *table.t, c.value, PadForm::elements), 0);
            EXPECT_TRUE(std::equal(rows.bytes.begin(), rows.bytes.end() - 1, elements.bytes.begin()));
        }
}

} // namespace
