// Pad zapping from restored graphs: the zapped tensor's raw blocks against the padding positions counted
// from its geometry (rows above and below the valid region, columns left and right of it, every channel),
// with the input's padding first set to a sentinel so that every changed byte shows. The output is placed
// on the input's blocks, as the graph's preparation places it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/layouts.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

constexpr std::uint8_t kSentinel = 0xE7;

const Op *the_op(const Graph &g) {
    for (const GraphData::RunListSet &set : g.run_lists.sets)
        for (std::size_t i = 0; i < set.ops.size() && i < set.attrs.size(); ++i)
            if (set.attrs[i].id_lo == 1000) return set.ops[i];
    return nullptr;
}

// Raw access to a crouton tensor's blocks, whatever its element size.
struct Blocks {
    void **table = nullptr;
    const unsigned *padded = nullptr;
    const std::uint8_t *pads = nullptr;
    unsigned es = 0, bw = 0, count = 0;
};
Blocks blocks_of(const Tensor *t) {
    Blocks b;
    auto take = [&](auto *l) {
        if (l == nullptr) return false;
        b.table = l->storage;
        b.padded = l->shape_ptr->padded_dims;
        b.pads = l->shape_ptr->pad_offsets;
        b.es = l->element_size;
        b.bw = 8 / b.es;
        b.count = l->blocktab_len();
        return true;
    };
    auto *m = const_cast<Tensor *>(t);
    (void)(take(dynamic_cast<LayoutTensor<Ldefs::Crouton_8> *>(m)) ||
           take(dynamic_cast<LayoutTensor<Ldefs::Crouton_16> *>(m)) ||
           take(dynamic_cast<LayoutTensor<Ldefs::Crouton_32> *>(m)));
    return b;
}

// Byte of stored element (b, r, c, ch), from the layout's description: 8-bit rows hold 8 columns of 32
// bytes, 16-bit rows two pairs of interleaved columns, 32-bit rows two columns of 128 bytes.
std::uint8_t *byte_at(const Blocks &t, unsigned b, unsigned r, unsigned c, unsigned ch) {
    const unsigned P1 = t.padded[1], P2 = t.padded[2], P3 = t.padded[3];
    const std::size_t block = ((std::size_t(b) * (P1 / 8) + r / 8) * (P2 / t.bw) + c / t.bw) * (P3 / 32) + ch / 32;
    unsigned at = (r % 8) * 256;
    const unsigned cc = c % t.bw, d = ch % 32;
    at += t.es == 1 ? cc * 32 + d : t.es == 2 ? (cc / 2) * 128 + d * 4 + (cc % 2) * 2 : cc * 128 + d * 4;
    return static_cast<std::uint8_t *>(t.table[block]) + at;
}

template <typename F> void each_stored(const Blocks &t, F &&f) {
    for (unsigned b = 0; b < t.padded[0]; ++b)
        for (unsigned r = 0; r < t.padded[1]; ++r)
            for (unsigned c = 0; c < t.padded[2]; ++c)
                for (unsigned ch = 0; ch < t.padded[3]; ++ch)
                    f(b, r, c, ch);
}

struct ZapCase {
    const char *what;
    const char *signature;
    const char *code;
    U4 dims;
    unsigned ph, pw;
    std::int32_t zero_point;
    std::optional<std::uint32_t> layout; // the layout input's element (0, 0, 0, 0)
    std::optional<std::uint32_t> fill;   // none: nothing may change
};

std::vector<std::uint8_t> ramp_bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 131u + seed * 17u + (i >> 8));
    return v;
}

// Runs the case in place and checks every stored byte of the tensor afterwards.
void run_zap(const ZapCase &c, unsigned executions = 1) {
    SCOPED_TRACE(c.what);
    TensorArg in(c.code, c.dims);
    in.pad_before({0, c.ph, c.pw, 0});
    in.bytes(ramp_bytes(in.storage_bytes(), c.ph * 7 + c.pw));
    in.quant(0.25f, c.zero_point);
    TensorArg out = in;
    std::vector<std::uint8_t> before;
    fx::OpTester t(c.signature);
    t.param(in);
    if (c.layout) {
        // A layout tensor whose first valid element sits at padding offsets of its own.
        TensorArg lay(c.code, {1, 2, 2, 2});
        lay.pad_before({0, 1, 1, 0});
        std::vector<std::uint8_t> b(lay.storage_bytes(), 0x11);
        std::memcpy(b.data(), &*c.layout, lay.facts().element_bytes);
        lay.bytes(b);
        t.param(lay);
    }
    t.output(out).executions(executions);
    t.before_execution([&](Graph &g) {
        const Op *op = the_op(g);
        ASSERT_NE(op, nullptr);
        const Blocks src = blocks_of(op->get_input_output(0, true));
        Blocks dst = blocks_of(op->get_input_output(0, false));
        ASSERT_NE(src.table, nullptr);
        // The output on the input's blocks; every byte outside the valid region the sentinel.
        auto *o = const_cast<Tensor *>(op->get_input_output(0, false));
        if (auto *l = dynamic_cast<LayoutTensor<Ldefs::Crouton_8> *>(o)) l->storage = src.table;
        if (auto *l = dynamic_cast<LayoutTensor<Ldefs::Crouton_16> *>(o)) l->storage = src.table;
        if (auto *l = dynamic_cast<LayoutTensor<Ldefs::Crouton_32> *>(o)) l->storage = src.table;
        (void)dst;
        each_stored(src, [&](unsigned b, unsigned r, unsigned col, unsigned ch) {
            const bool valid = b < c.dims[0] && r >= c.ph && r < c.ph + c.dims[1] && col >= c.pw &&
                               col < c.pw + c.dims[2] && ch < c.dims[3];
            if (!valid) std::memset(byte_at(src, b, r, col, ch), kSentinel, src.es);
        });
        before.clear();
        each_stored(src, [&](unsigned b, unsigned r, unsigned col, unsigned ch) {
            const std::uint8_t *p = byte_at(src, b, r, col, ch);
            before.insert(before.end(), p, p + src.es);
        });
    });
    t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Blocks z = blocks_of(op.get_input_output(0, true));
        std::size_t k = 0;
        ::testing::AssertionResult r = ::testing::AssertionSuccess();
        each_stored(z, [&](unsigned b, unsigned row, unsigned col, unsigned ch) {
            const bool pad =
                b < c.dims[0] && (row < c.ph || row >= c.ph + c.dims[1] || col < c.pw || col >= c.pw + c.dims[2]);
            const std::uint8_t *p = byte_at(z, b, row, col, ch);
            for (unsigned e = 0; e < z.es; ++e, ++k) {
                const std::uint8_t want = pad && c.fill ? static_cast<std::uint8_t>(*c.fill >> (8 * e)) : before[k];
                if (p[e] != want && r)
                    r = ::testing::AssertionFailure()
                        << "batch " << b << " row " << row << " column " << col << " channel " << ch << " byte " << e
                        << ": " << int(p[e]) << ", want " << int(want) << (pad ? " (padding)" : "");
            }
        });
        return r;
    });
    EXPECT_TRUE(t.run());
}

TEST(PadZap, WritesTheFillIntoExactlyThePaddingPositions) {
    const ZapCase cases[] = {
        {"rows 5..7 and columns 6, 7 with zero point 128",
         "Padzap_inplace@cB*2",
         "cB",
         {1, 5, 6, 32},
         0,
         0,
         128,
         std::nullopt,
         128u},
        {"top and bottom in one block row", "Padzap_inplace@cB*2", "cB", {1, 6, 8, 32}, 1, 0, 77, std::nullopt, 77u},
        {"whole-block extents: nothing written",
         "Padzap_inplace@cB*2",
         "cB",
         {1, 8, 16, 32},
         0,
         0,
         9,
         std::nullopt,
         std::nullopt},
        {"deep, two batches, pads on all sides",
         "Padzap.tcm_inplace@CB*2",
         "CB",
         {2, 13, 19, 40},
         3,
         5,
         200,
         std::nullopt,
         200u},
        {"fp16 max pooling: -inf",
         "MaxPool_fp16_ZapPad_inplace@ce*2",
         "ce",
         {1, 5, 3, 32},
         1,
         1,
         0,
         std::nullopt,
         0xFC00u},
        {"u8 max pooling: 0", "MaxPool_ZapPad_inplace@cB*2", "cB", {1, 5, 6, 32}, 2, 1, 99, std::nullopt, 0u},
        {"u16 max pooling: 0", "MaxPool_ZapPad.tcm_inplace@CH*2", "CH", {1, 9, 5, 32}, 0, 2, 99, std::nullopt, 0u},
        {"16-bit pw = 1: column 0 only",
         "Padzap_inplace@cH*2",
         "cH",
         {1, 8, 3, 32},
         0,
         1,
         0x1234,
         std::nullopt,
         0x1234u},
        {"16-bit zero point on every side",
         "Padzap_inplace@cH*2",
         "cH",
         {1, 11, 6, 64},
         2,
         3,
         0xBEEF,
         std::nullopt,
         0xBEEFu},
        {"32-bit zero point", "Padzap_inplace@cs*2", "cs", {1, 10, 3, 32}, 6, 1, -5, std::nullopt, 0xFFFFFFFBu},
        {"fp16 zap: +0", "Padzap.tcm_inplace@Ce*2", "Ce", {1, 7, 7, 32}, 1, 1, 0, std::nullopt, 0u},
        {"layout 0x7f whatever the zero point",
         "Padzap_inplace@cB*2.ycB",
         "cB",
         {1, 5, 6, 32},
         1,
         1,
         128,
         0x7Fu,
         0x7Fu},
        {"16-bit layout value", "Padzap.tcm_inplace@CH*2.ycH", "CH", {1, 5, 6, 32}, 1, 1, 3, 0xA55Au, 0xA55Au},
        {"fp16 data, 16-bit layout value", "Padzap_inplace@ce*2.ycH", "ce", {1, 3, 2, 32}, 4, 1, 0, 0x3C00u, 0x3C00u},
        {"32-bit layout value", "Padzap_inplace@ci*2.ycI", "ci", {1, 4, 1, 32}, 1, 0, 0, 0x80000001u, 0x80000001u},
        {"free: no change", "Padzap_free@cB*2", "cB", {1, 5, 6, 32}, 1, 1, 128, std::nullopt, std::nullopt},
        {"free max pooling: no change",
         "MaxPool_fp16_ZapPad_free@ce*2",
         "ce",
         {1, 5, 3, 32},
         1,
         1,
         0,
         std::nullopt,
         std::nullopt},
    };
    for (const ZapCase &c : cases)
        run_zap(c);
}

// Every zapping registration over one geometry: its class runs and fills as its row says.
TEST(PadZap, EveryRegistrationRuns) {
    unsigned ran = 0;
    for (const std::string &sig : fx::registered_keys_with_prefix("")) {
        const bool zap = sig.rfind("Padzap", 0) == 0 || sig.rfind("MaxPool_ZapPad", 0) == 0 ||
                         sig.rfind("MaxPool_fp16_ZapPad", 0) == 0;
        if (!zap || sig.find("_dyn") != std::string::npos || sig.rfind("Padzap@", 0) == 0) continue;
        const auto codes = fx::signature_codes(sig);
        ASSERT_TRUE(codes) << sig;
        const std::string code = (*codes)[0];
        const unsigned es = fx::tensor_type_facts(code)->element_bytes;
        std::optional<std::uint32_t> layout, fill;
        const std::int32_t zp = es == 4 ? 1234567 : es == 2 ? 4321 : 57;
        const bool has_zp = code != "ce" && code != "Ce" && code != "ci" && code != "Ci";
        if (codes->size() == 3)
            layout = fill = 0x5AA5C33Cu & (es == 4 ? ~0u : es == 2 ? 0xFFFFu : 0xFFu);
        else if (sig.find("_free") != std::string::npos)
            fill = std::nullopt;
        else if (sig.rfind("MaxPool_fp16", 0) == 0)
            fill = 0xFC00u;
        else if (sig.rfind("MaxPool", 0) == 0)
            fill = 0u;
        else
            fill = has_zp ? std::uint32_t(zp) & (es == 4 ? ~0u : es == 2 ? 0xFFFFu : 0xFFu) : 0u;
        const ZapCase c{sig.c_str(), sig.c_str(), code.c_str(), {1, 6, 5, 32}, 1, 1, zp, layout, fill};
        run_zap(c);
        ++ran;
    }
    EXPECT_GT(ran, 0u);
}

TEST(PadZap, TheDynamicInPlaceFormPublishesDimsAndChangesNoByte) {
    TensorArg in("CB", {1, 4, 6, 32});
    in.pad_before({0, 1, 1, 0});
    in.bytes(ramp_bytes(in.storage_bytes(), 3));
    TensorArg lay("CB", {1, 1, 1, 32});
    lay.bytes(std::vector<std::uint8_t>(lay.storage_bytes(), 0x7F));
    TensorArg out("CB", {1, 4, 6, 32});
    out.pad_before({0, 1, 1, 0});
    const auto valid = in.valid_view({1, 3, 6, 32});
    std::vector<std::uint8_t> before;
    fx::OpTester t("Padzap.tcm_dyn_inplace@CB*2.ycB");
    t.dynamic_shapes()
        .param(in, {1, 3, 6, 32})
        .param(lay)
        .output(out, {1, 3, 6, 32})
        .before_execution([&](Graph &g) {
            const Blocks b = blocks_of(the_op(g)->get_input_output(0, true));
            for (unsigned i = 0; i < b.count; ++i)
                before.insert(before.end(), static_cast<std::uint8_t *>(b.table[i]),
                              static_cast<std::uint8_t *>(b.table[i]) + 2048);
        })
        .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
            const Tensor *o = op.get_input_output(0, false);
            if (static_cast<int>(o->get_dynamic_state()) != 1)
                return ::testing::AssertionFailure() << "state " << static_cast<int>(o->get_dynamic_state());
            if (o->dim(1) != 3 || o->dim(2) != 6) return ::testing::AssertionFailure() << "dims not published";
            const Blocks b = blocks_of(op.get_input_output(0, true));
            for (unsigned i = 0; i < b.count; ++i)
                if (std::memcmp(b.table[i], before.data() + std::size_t(i) * 2048, 2048) != 0)
                    return ::testing::AssertionFailure() << "block " << i << " changed";
            if (op.get_op_flags() != 4) return ::testing::AssertionFailure() << "flags " << op.get_op_flags();
            return ::testing::AssertionSuccess();
        });
    (void)valid;
    EXPECT_TRUE(t.run());
}

TEST(PadZap, FlagWordsByClass) {
    struct Row {
        const char *signature, *code;
        unsigned flags;
    };
    const Row rows[] = {
        {"Padzap_inplace@cB*2.ycB", "cB", 0x100004},
        {"Padzap_inplace@cB*2", "cB", 4},
        {"MaxPool_ZapPad_inplace@cB*2", "cB", 4},
        {"Padzap_free@cB*2", "cB", 0},
    };
    for (const Row &r : rows) {
        TensorArg in(r.code, {1, 8, 8, 32});
        in.bytes(std::vector<std::uint8_t>(in.storage_bytes(), 1));
        fx::OpTester t(r.signature);
        t.param(in);
        if (std::string(r.signature).find(".ycB") != std::string::npos) t.param(in);
        t.output(TensorArg(r.code, {1, 8, 8, 32})).check_graph([&](Graph &, const Op &op) {
            return op.get_op_flags() == r.flags
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << r.signature << " flags " << op.get_op_flags();
        });
        EXPECT_TRUE(t.run()) << r.signature;
    }
}

// The reference forms copy the valid region (requantized) and announce themselves on every execution.
TEST(PadZap, ReferenceFormsCopyTheValidRegionAndWarnEachExecution) {
    const U4 d{1, 3, 5, 7};
    std::vector<float> x(3 * 5 * 7);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(i) * 0.5f - 9.0f;
    support::LogCapture log(1);
    EXPECT_TRUE(fx::OpTester("Padzap@t*3")
                    .input(TensorArg("ff", d).data(x))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({0}))
                    .output(TensorArg("ff", d).data(x))
                    .executions(3)
                    .run());
    unsigned warnings = 0;
    for (const auto &l : log.lines())
        warnings += l == "pad:1915:WARNING:PadZap using reference ...\n";
    EXPECT_EQ(warnings, 3u);
    // Codes requantized: (code - 10) * 0.5 in, code = real / 0.25 + 3 out.
    std::vector<std::uint8_t> q(x.size()), want(x.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = static_cast<std::uint8_t>(10 + i % 50);
        want[i] = static_cast<std::uint8_t>(3 + 2 * (int(q[i]) - 10));
    }
    EXPECT_TRUE(fx::OpTester("Padzap@t*2")
                    .input(TensorArg("fB", d).quant(0.5f, 10).data(q))
                    .output(TensorArg("fB", d).quant(0.25f, 3).data(want))
                    .run());
    EXPECT_TRUE(fx::OpTester("Padzap.tcm_dyn@CB*2.t")
                    .param(TensorArg("CB", d).quant(0.5f, 10).data(q))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({0}))
                    .output(TensorArg("CB", d).quant(0.25f, 3).data(want))
                    .run());
}

// A geometry the routine cannot zap (pads beyond one block) is refused, not zapped in the wrong blocks.
TEST(PadZap, RefusesPaddingOffsetsOfABlockOrMore) {
    TensorArg in("cB", {1, 4, 4, 32});
    in.pad_before({0, 9, 0, 0});
    in.bytes(std::vector<std::uint8_t>(in.storage_bytes(), 1));
    TensorArg out = in;
    EXPECT_TRUE(fx::OpTester("Padzap_inplace@cB*2").param(in).output(out).expect_status(7).run());
}

} // namespace
