// The 8-bit table lookups restored by their type signatures: every registration against the table's
// meaning (a sigmoid, placed at the permuted bytes by a writer of the table order), crouton inputs with
// top padding and shallow depths, unequal dims and a bad origin, table merges, and tables or outputs too
// small for the walk.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

// The table order: byte k serves code (k & 0x80) | (k & 1) << 6 | (k >> 1) & 0x3F.
std::vector<std::uint8_t> permuted(const std::vector<std::uint8_t> &natural) {
    std::vector<std::uint8_t> t(256);
    for (unsigned k = 0; k < 256; ++k)
        t[k] = natural[(k & 0x80u) | (k & 1u) << 6 | ((k >> 1) & 0x3Fu)];
    return t;
}

// A sigmoid from input quantization (s, z) to output scale 1/256, zero point 0.
std::vector<std::uint8_t> sigmoid_natural(double s, int z) {
    std::vector<std::uint8_t> n(256);
    for (int c = 0; c < 256; ++c) {
        const double y = 1.0 / (1.0 + std::exp(-s * (c - z)));
        n[c] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(y * 256), 0.0, 255.0));
    }
    return n;
}

fx::TensorArg table_arg(const std::vector<std::uint8_t> &bytes) {
    return fx::TensorArg("fB", {1, 1, 1, std::uint32_t(bytes.size())}).data(bytes);
}

fx::TensorArg random_codes(const std::string &code, const Dims &d, support::Rng &rng) {
    std::vector<std::uint8_t> v(count(d));
    for (auto &x : v)
        x = static_cast<std::uint8_t>(rng());
    return fx::TensorArg(code, d).data(v).quant(0.05f, 128);
}

fx::OpTester::Reference through(const std::vector<std::uint8_t> &natural) {
    return [natural](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        for (std::size_t i = 0; i < in[0].elements(); ++i)
            out[0].set<std::uint8_t>(i, natural[in[0].get<std::uint8_t>(i)]);
    };
}

// Every lookup registration over shapes that end mid-block, the shallow ones of exactly one block row,
// and crouton inputs with top padding (the kernel's continuation into the next block row) and with a
// left padding shared with the output.
TEST(TableLookup, EveryRegistrationMatchesTheTable) {
    support::Rng rng(0x7AB, support::Rng::test_name_salt());
    const auto natural = sigmoid_natural(0.05, 128);
    const auto table = permuted(natural);
    std::vector<std::string> sigs;
    for (const char *name : {"TableLookup", "TableLookup_dyn", "TableLookup_aligned", "TableLookup_ref"})
        for (const std::string &s : fx::registered_variants(name))
            sigs.push_back(s);
    ASSERT_EQ(sigs.size(), 8u);
    std::vector<Dims> shapes = {{1, 5, 13, 40}, {2, 9, 7, 33}, {1, 16, 3, 64}};
    for (std::uint32_t d = 1; d <= 4; ++d)
        shapes.push_back({1, 8, 8, d});
    for (const std::string &sig : sigs) {
        const std::string code = fx::signature_codes(sig)->at(0);
        const bool crouton = code[0] == 'c' || code[0] == 'C';
        for (const Dims &d : shapes)
            for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 0, 0}, Dims{0, 7, 2, 0}, Dims{0, 11, 1, 0}}) {
                if (!crouton && pads[1] != 0) continue;
                fx::TensorArg in = random_codes(code, d, rng);
                fx::TensorArg out = fx::TensorArg(code, d).quant(1.0f / 256, 0);
                if (crouton) {
                    in.pad_before(pads);
                    out.pad_before({0, 0, pads[2], 0});
                }
                EXPECT_TRUE(
                    fx::OpTester(sig).param(in).param(table_arg(table)).output(out).reference(through(natural)).run())
                    << sig << " " << d[1] << "x" << d[2] << "x" << d[3] << " top " << pads[1] << " left " << pads[2];
            }
    }
}

// Unequal dims are refused with the error line; an output with top padding or another left padding takes
// the tile walk with the warning, and the same codes.
TEST(TableLookup, AlignedDimsAndOrigin) {
    support::Rng rng(0x7AC, support::Rng::test_name_salt());
    const auto natural = sigmoid_natural(0.1, 100);
    const auto table = permuted(natural);
    {
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester("TableLookup_aligned@cB*2.fB")
                        .param(random_codes("cB", {1, 5, 8, 32}, rng))
                        .param(table_arg(table))
                        .output(fx::TensorArg("cB", {1, 4, 8, 32}))
                        .expect_status(-1)
                        .run());
        EXPECT_TRUE(log.contains("tablegen:204::ERROR:Oops: bad dims for table lookup\n")) << log.all();
    }
    for (const Dims &out_pads : {Dims{0, 1, 0, 0}, Dims{0, 0, 3, 0}}) {
        fx::TensorArg in = random_codes("cB", {1, 6, 9, 40}, rng);
        fx::TensorArg out = fx::TensorArg("cB", {1, 6, 9, 40}).quant(1.0f / 256, 0);
        out.pad_before(out_pads);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester("TableLookup_aligned@cB*2.fB")
                        .param(in)
                        .param(table_arg(table))
                        .output(out)
                        .reference(through(natural))
                        .run());
        EXPECT_TRUE(log.contains("tablegen:213:WARNING:Oops: bad origin in tablelookup, bailing to tile impl...\n"))
            << log.all();
    }
}

// Merged tables apply the first input first: T2 after T1, and the identity on either side gives the other.
TEST(TableLookup, MergeComposes) {
    support::Rng rng(0x7AD, support::Rng::test_name_salt());
    std::vector<std::uint8_t> id(256), t1(256), t2(256);
    for (unsigned c = 0; c < 256; ++c) {
        id[c] = static_cast<std::uint8_t>(c);
        t1[c] = static_cast<std::uint8_t>(rng());
        t2[c] = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint8_t> both(256);
    for (unsigned c = 0; c < 256; ++c)
        both[c] = t2[t1[c]];
    struct Row {
        const std::vector<std::uint8_t> *a, *b, *want;
    };
    for (const Row &r : {Row{&t1, &id, &t1}, Row{&id, &t1, &t1}, Row{&t1, &t2, &both}})
        EXPECT_TRUE(fx::OpTester("Merge_TableGen@fB*3")
                        .param(table_arg(permuted(*r.a)))
                        .param(table_arg(permuted(*r.b)))
                        .output(table_arg(permuted(*r.want)))
                        .run());
}

// A table of fewer than 256 bytes, or an output that holds fewer codes than the input, is refused with an
// error line instead of being read or written past its end.
TEST(TableLookup, ShortTablesAndOutputsAreRefused) {
    support::Rng rng(0x7AE, support::Rng::test_name_salt());
    const std::vector<std::uint8_t> short_table(255, 7);
    for (const char *sig :
         {"TableLookup@fB*3", "TableLookup_ref@fB*3", "TableLookup_aligned@cB*2.fB", "TableLookup_dyn@fB*3"}) {
        const std::string code = fx::signature_codes(sig)->at(0);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(random_codes(code, {1, 2, 8, 32}, rng))
                        .param(table_arg(short_table))
                        .output(fx::TensorArg(code, {1, 2, 8, 32}))
                        .expect_status(2)
                        .run())
            << sig;
        EXPECT_NE(log.all().find("lookup table holds 255 bytes of 256"), std::string::npos) << sig << log.all();
    }
    EXPECT_TRUE(fx::OpTester("TableLookup@fB*3")
                    .param(random_codes("fB", {1, 2, 8, 32}, rng))
                    .param(table_arg(permuted(sigmoid_natural(0.1, 0))))
                    .output(fx::TensorArg("fB", {1, 2, 8, 16}))
                    .expect_status(2)
                    .run());
    EXPECT_TRUE(fx::OpTester("Merge_TableGen@fB*3")
                    .param(table_arg(short_table))
                    .param(table_arg(std::vector<std::uint8_t>(256, 1)))
                    .output(fx::TensorArg("fB", {1, 1, 1, 256}))
                    .expect_status(2)
                    .run());
}

// The dynamic form runs over the input's valid codes and leaves an empty input's output alone.
TEST(TableLookup, DynamicStates) {
    support::Rng rng(0x7AF, support::Rng::test_name_salt());
    const auto natural = sigmoid_natural(0.07, 90);
    const Dims max = {1, 6, 7, 40};
    fx::TensorArg in = random_codes("fB", max, rng);
    EXPECT_TRUE(fx::OpTester("TableLookup_dyn@fB*3")
                    .dynamic_shapes()
                    .param(in, {1, 3, 5, 40})
                    .param(table_arg(permuted(natural)))
                    .output(fx::TensorArg("fB", max).quant(1.0f / 256, 0), {1, 3, 5, 40})
                    .reference(through(natural))
                    .run());
    EXPECT_TRUE(fx::OpTester("TableLookup_dyn@fB*3")
                    .dynamic_shapes()
                    .param(in, {1, 0, 7, 40})
                    .param(table_arg(permuted(natural)))
                    .output(fx::TensorArg("fB", max), {1, 0, 7, 40})
                    .run());
}

} // namespace
