// Space-to-batch from restored graphs: every registration over the element types it holds against the
// mapping written here from its definition (flat row-major indices), the refusals with their lines, the
// requantizing flat forms, and the crouton kernels' choice by the input's pad offsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ops/space/space_to_batch.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

// Checks space-to-batch against a model that divides the image into blocks and sends each position
// inside the block to its own group of batches. Random input goes through the model to give the
// expected output, and the tester runs the operator on the same data. Since the kernels and the
// checked reference walk must agree on the result, the tests read the captured log to learn which
// one ran. Other tests pin the refusals, the requantizing of flat forms and the table that picks a
// kernel from element size, block and pads.
std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// The batch extent d[0] takes no part, so nothing here notices a batch out of range. In dims
// 2x2x3x4, element (1, 0, 2, 1) is ((1 * 2 + 0) * 3 + 2) * 4 + 1 = 33.
std::size_t at(const U4 &d, std::size_t b, std::size_t h, std::size_t w, std::size_t c) {
    return ((b * d[1] + h) * d[2] + w) * d[3] + c;
}

// Output batch (by bw + bx) B + b, pixel (oh, ow) is input pixel (b, oh bh + by, ow bw + bx).
template <typename E> std::vector<E> s2b_model(const U4 &in, const std::vector<E> &v, unsigned bh, unsigned bw) {
    // The divisions must be exact: a remainder would silently drop the last rows or columns of the
    // input, so the shapes given to the model are multiples of their blocks.
    const U4 out{in[0] * bh * bw, in[1] / bh, in[2] / bw, in[3]};
    std::vector<E> r(count(out));
    for (std::size_t ob = 0; ob < out[0]; ++ob) {
        // Splits the output batch into a block position g and an input batch b. With two input
        // batches and a 2x3 block, output batch 9 gives g = 4 and b = 1, hence by = 1 and bx = 1;
        // going back, (1 * 3 + 1) * 2 + 1 = 9.
        const std::size_t g = ob / in[0], b = ob % in[0], by = g / bw, bx = g % bw;
        for (std::size_t oh = 0; oh < out[1]; ++oh)
            for (std::size_t ow = 0; ow < out[2]; ++ow)
                for (std::size_t c = 0; c < out[3]; ++c)
                    r[at(out, ob, oh, ow, c)] = v[at(in, b, oh * bh + by, ow * bw + bx, c)];
    }
    return r;
}

// Two element kinds share the 16-bit type, so the type alone cannot tell fp16 codes from integer
// ones; base makes that difference.
template <typename E> std::vector<E> codes(std::size_t n, const std::string &base, support::Rng &rng) {
    std::vector<E> v(n);
    // For fp16 the limit 0x7bff is the largest finite value, so neither infinities nor NaNs are
    // drawn. A NaN does not compare equal to itself and would spoil a comparison by value.
    for (auto &e : v) {
        if constexpr (std::is_same_v<E, float>)
            e = float(rng.uniform(-1000, 1000));
        else
            e = E(rng.uniform(0, base == "fe" ? 0x7bff : (sizeof(E) == 1 ? 255 : 65535)));
    }
    return v;
}

TensorArg block_fi(int bh, int bw) {
    return TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({bh, bw});
}
// Never read: its contents must not matter.
TensorArg paddings() {
    return TensorArg("fi", {1, 1, 4, 2}).data<std::int32_t>({9, -9, 99, -99, 7, 7, 1000, -1});
}

// Runs one name with one element type and one shape. The type E must fit base, since it sizes the
// data, while the tensors take their element code from base.
template <typename E>
::testing::AssertionResult run_mapping(const char *op, const std::string &base, const U4 &in, unsigned bh, unsigned bw,
                                       support::Rng &rng, std::vector<std::string> *ran) {
    const std::vector<E> v = codes<E>(count(in), base, rng);
    const U4 out{in[0] * bh * bw, in[1] / bh, in[2] / bw, in[3]};
    TensorArg ti(base, in), to(base, out);
    // With equal scale and offset on both sides, requantizing changes no code, so the model needs
    // only to move elements.
    if (ti.facts().quantized) ti.quant(0.25f, 3), to.quant(0.25f, 3);
    fx::OpTester t(op);
    // The .opt names take an integer block and the plain one a float block. The fractions added to
    // the floats test truncation: 2.75 must act as 2, where rounding would give 3.
    const bool opt = std::string(op).find("opt") != std::string::npos;
    t.param(ti.data(v))
        .param(opt ? block_fi(int(bh), int(bw))
                   : TensorArg("ff", {1, 1, 1, 2}).data<float>({float(bh) + 0.75f, float(bw) + 0.25f}))
        .param(paddings())
        .output(to.data(s2b_model(in, v, bh, bw)))
        .guard_buffers();
    // The signatures that ran are reported through ran, which the caller gathers to show that no
    // registration was left out.
    return t.run_each_variant(ran);
}

// Blocks of every kernel: 2x2 on odd extents and several batches, the square 16-bit blocks 4, 8, 16 and 24,
// a 12x12 block, rectangular blocks and the 1x1 copy; depths below and across 32.
TEST(SpaceToBatch, EveryRegistrationFollowsTheMapping) {
    // Both extents are multiples of the block in every row, as the model needs. Blocks such as 1x3
    // and 5x2 have unequal sides, so a swap of height and width shows; depths 33, 40 and 70 end
    // partway through a 32-channel block.
    struct Case {
        U4 in;
        unsigned bh, bw;
    } cases[] = {
        {{1, 4, 6, 32}, 2, 2},    {{2, 6, 10, 40}, 2, 2}, {{3, 3, 3, 5}, 1, 1},     {{1, 6, 9, 16}, 3, 3},
        {{1, 8, 12, 33}, 4, 4},   {{2, 16, 8, 8}, 8, 8},  {{1, 16, 32, 3}, 16, 16}, {{1, 24, 48, 2}, 24, 24},
        {{1, 12, 24, 3}, 12, 12}, {{1, 2, 6, 3}, 1, 3},   {{2, 10, 4, 70}, 5, 2},
    };
    support::Rng rng(98);
    support::LogCapture quiet(0);
    // Gathers signatures over all shapes and element types, because a single run reaches only the
    // registrations of its own type. It is compared with the registered list after the loops.
    std::vector<std::string> all;
    for (const Case &c : cases)
        for (const char *op : {"SpaceToBatch", "SpaceToBatch.opt"})
            for (const std::string base : {"fB", "fH", "fe", "ff"}) {
                if (base == "ff" && std::string(op) == "SpaceToBatch.opt") continue; // no float .opt form
                SCOPED_TRACE(std::string(op) + " " + base + " block " + std::to_string(c.bh) + "x" +
                             std::to_string(c.bw) + " dims " + std::to_string(c.in[0]) + "x" + std::to_string(c.in[1]) +
                             "x" + std::to_string(c.in[2]) + "x" + std::to_string(c.in[3]));
                std::vector<std::string> ran;
                // fH and fe both go through the 16-bit branch; base still travels along, so the
                // random codes and the tensors keep the two apart.
                if (base == "ff")
                    EXPECT_TRUE(run_mapping<float>(op, base, c.in, c.bh, c.bw, rng, &ran));
                else if (base == "fB")
                    EXPECT_TRUE(run_mapping<std::uint8_t>(op, base, c.in, c.bh, c.bw, rng, &ran));
                else
                    EXPECT_TRUE(run_mapping<std::uint16_t>(op, base, c.in, c.bh, c.bw, rng, &ran));
                all.insert(all.end(), ran.begin(), ran.end());
            }
    // Every registration of both names ran.
    for (const char *op : {"SpaceToBatch", "SpaceToBatch.opt"})
        for (const std::string &sig : fx::registered_variants(op))
            EXPECT_NE(std::find(all.begin(), all.end(), sig), all.end()) << sig << " never ran";
}

// Refusals: status, the exact line, and the output left as it was.
TEST(SpaceToBatch, RefusalsNameTheirValues) {
    // Rows that fail a later check satisfy the earlier ones, in the order block size, height,
    // width, output shape. For instance, height 6 over 4 leaves 2 while width 4 divides by 2, and
    // two batches with a 2x2 block need 2 * 4 = 8 output batches, not 4.
    struct Row {
        const char *what, *sig;
        U4 in, out;
        int bh, bw;
        std::string line;
    } rows[] = {
        {"block height 0",
         "SpaceToBatch@ff*2.t*2",
         {1, 4, 4, 3},
         {4, 2, 2, 3},
         0,
         2,
         "space_to_batch:61::ERROR:Block size must be greater than 1.\n"},
        {"block width -1",
         "SpaceToBatch.opt@fB*2.fi.t",
         {1, 4, 4, 3},
         {4, 2, 2, 3},
         2,
         -1,
         "space_to_batch:61::ERROR:Block size must be greater than 1.\n"},
        {"height 6 with block height 4",
         "SpaceToBatch@ff*2.t*2",
         {1, 6, 4, 3},
         {4, 1, 2, 3},
         4,
         2,
         "space_to_batch:64::ERROR:Input height after padded 6 must be divisible by block height 4.\n"},
        {"width 5 with block width 2",
         "SpaceToBatch.opt@fH*2.fi.t",
         {1, 4, 5, 3},
         {4, 2, 2, 3},
         2,
         2,
         "space_to_batch:67::ERROR:Input width after padded 5 must be divisible by block width 2.\n"},
        {"an output height other than H / bh",
         "SpaceToBatch@ff*2.t*2",
         {1, 4, 4, 3},
         {4, 3, 2, 3},
         2,
         2,
         "space_to_batch:68::ERROR:SpaceToBatch output 4x3x2x3 does not match input 1x4x4x3 with block 2x2\n"},
        {"an output batch other than bh bw B",
         "SpaceToBatch.opt@fB*2.fi.t",
         {2, 4, 4, 3},
         {4, 2, 2, 3},
         2,
         2,
         "space_to_batch:68::ERROR:SpaceToBatch output 4x2x2x3 does not match input 2x4x4x3 with block 2x2\n"},
        {"a crouton block of 0 takes the checked walk",
         "SpaceToBatch.opt@cB*2.fi.t",
         {1, 4, 4, 3},
         {4, 2, 2, 3},
         0,
         2,
         "space_to_batch:61::ERROR:Block size must be greater than 1.\n"},
        {"a crouton output that disagrees",
         "SpaceToBatch.opt@cH*2.fi.t",
         {1, 4, 4, 3},
         {4, 2, 3, 3},
         2,
         2,
         "space_to_batch:68::ERROR:SpaceToBatch output 4x2x3x3 does not match input 1x4x4x3 with block 2x2\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Belongs to this row alone, so the line has to come from this run.
        support::LogCapture log(2);
        const auto codes = fx::signature_codes(r.sig);
        // The codes are dereferenced right below, so a signature that gives none must end the test
        // here; the rows after it do not run then.
        ASSERT_TRUE(codes);
        // The output's code comes first in a signature and the input's second.
        const std::string oc = (*codes)[0], ic = (*codes)[1];
        TensorArg in(ic, r.in), out(oc, r.out);
        if (in.facts().quantized) in.quant(1, 0), out.quant(1, 0);
        // The input bytes are 0x11 and the output's expected bytes are 0, so elements copied
        // before the refusal would show up in the comparison made on failure.
        std::vector<std::uint8_t> v(count(r.in) * in.facts().element_bytes, 0x11);
        // A signature ending in .t*2 takes the block as a float tensor, the .fi ones as integers;
        // the operand built below has to follow it.
        const bool real_block = std::string(r.sig).find(".t*2") != std::string::npos;
        fx::OpTester t(r.sig);
        t.param(in.bytes(v))
            .param(real_block ? TensorArg("ff", {1, 1, 1, 2}).data<float>({float(r.bh), float(r.bw)})
                              : block_fi(r.bh, r.bw))
            .param(paddings())
            .output(out.bytes(std::vector<std::uint8_t>(count(r.out) * out.facts().element_bytes, 0)))
            .expect_status(-1)
            .compare_on_failure();
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains(r.line)) << log.all();
    }
}

// The reference announces itself on every run; a 1x1 block passes the checks.
TEST(SpaceToBatch, ReferenceWarnsAndAcceptsOneByOne) {
    support::LogCapture log(2);
    // A 1x1 block has the single position g = 0, so each output batch is the input batch of the
    // same number, and the same values serve as input and expected output.
    const std::vector<float> v = {1, 2, 3, 4, 5, 6};
    fx::OpTester t("SpaceToBatch@ff*2.t*2");
    t.param(TensorArg("ff", {2, 1, 3, 1}).data(v))
        .param(TensorArg("ff", {1, 1, 1, 2}).data<float>({1.0f, 1.0f}))
        .param(paddings())
        .output(TensorArg("ff", {2, 1, 3, 1}).data(v));
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("space_to_batch:70:WARNING:SpaceToBatch uses reference codes\n")) << log.all();
}

// The flat quantized forms requantize: input scale 0.5 offset 10 into scale 0.25 offset 0 gives code
// 2 (q - 10), which saturates at 0 below q = 10 and at 255 from q = 138.
TEST(SpaceToBatch, FlatQuantizedFormsRequantizeAndSaturate) {
    // There are 512 elements, so each byte code occurs twice and both ends of the saturation are
    // covered.
    const U4 in{1, 2, 4, 64};
    std::vector<std::uint8_t> v(count(in));
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = std::uint8_t(k % 256);
    std::vector<std::uint8_t> want = s2b_model(in, v, 2, 2);
    // The clamp works on int before the value is narrowed. Code 137 gives 254 and code 138 gives
    // 256, held at 255; narrowed first, 256 would wrap to 0. Code 9 gives -2, held at 0.
    for (auto &e : want)
        e = std::uint8_t(std::clamp(2 * (int(e) - 10), 0, 255));
    for (const char *sig : {"SpaceToBatch@fB*2.t*2", "SpaceToBatch.opt@fB*2.fi.t"}) {
        SCOPED_TRACE(sig);
        support::LogCapture quiet(0);
        const bool real_block = std::string(sig).find(".t*2") != std::string::npos;
        fx::OpTester t(sig);
        t.param(TensorArg("fB", in).quant(0.5f, 10).data(v))
            .param(real_block ? TensorArg("ff", {1, 1, 1, 2}).data<float>({2, 2}) : block_fi(2, 2))
            .param(paddings())
            .output(TensorArg("fB", {4, 1, 2, 64}).quant(0.25f, 0).data(want));
        EXPECT_TRUE(t.run());
    }
}

// The kernel choice by element size, block and the input's top and left pad offsets, as the table gives it.
TEST(SpaceToBatch, KernelChoiceTable) {
    using kxn::space_ops::s2b_kernel_for;
    using kxn::space_ops::S2bKernel;
    // The pads count together, not one by one: for bytes with a 2x2 block, top pad 3 alone leads
    // to the general kernel, but top 3 with left 5 leads back to the 2x2 one. On 16 bits the
    // square kernels serve sides 4, 8, 16 and 24, while 12x12, 4x8 or a left pad of 1 fall to the
    // general kernel.
    struct Row {
        unsigned es, bh, bw, ph, pw;
        S2bKernel k;
    } rows[] = {
        {1, 2, 2, 0, 0, S2bKernel::two_b},      {1, 2, 2, 3, 0, S2bKernel::general_b},
        {1, 2, 2, 0, 4, S2bKernel::two_b},      {1, 2, 2, 3, 5, S2bKernel::two_b},
        {1, 2, 2, 0, 2, S2bKernel::general_b},  {1, 2, 2, 8, 8, S2bKernel::two_b},
        {1, 3, 3, 0, 0, S2bKernel::general_b},  {1, 4, 4, 0, 0, S2bKernel::general_b},
        {2, 2, 2, 0, 0, S2bKernel::two_h},      {2, 2, 2, 2, 3, S2bKernel::two_h},
        {2, 2, 2, 0, 1, S2bKernel::general_h},  {2, 2, 2, 1, 0, S2bKernel::general_h},
        {2, 4, 4, 0, 0, S2bKernel::square4},    {2, 8, 8, 8, 4, S2bKernel::square8},
        {2, 16, 16, 0, 0, S2bKernel::square16}, {2, 24, 24, 0, 0, S2bKernel::square24},
        {2, 4, 4, 0, 1, S2bKernel::general_h},  {2, 12, 12, 0, 0, S2bKernel::general_h},
        {2, 4, 8, 0, 0, S2bKernel::general_h},
    };
    // Calls the selection directly, without tensors or an engine run. A mismatch prints the
    // inputs, as the rows have no names.
    for (const Row &r : rows)
        EXPECT_EQ(s2b_kernel_for(r.es, r.bh, r.bw, r.ph, r.pw), r.k)
            << r.es << " bytes, " << r.bh << "x" << r.bw << " pads " << r.ph << ", " << r.pw;
}

// Crouton inputs whose valid region starts inside a block (top pad 3: the general kernel; left pad 4: the
// 2x2 kernel; 16-bit left pad 3: the 2x2 kernel, top 2 left 1: the general one) and an output with pads
// (the checked walk) all give the mapping, silently where a kernel runs.
TEST(SpaceToBatch, CroutonPadOffsetsChooseAKernelAndKeepTheMapping) {
    // pad belongs to the input and out_pad to the output, both in the order batch, height, width,
    // depth. A batch pad on the input still leaves a kernel in charge, while a depth pad on the
    // input or pads on the output lead to the reference.
    struct Row {
        const char *code;
        U4 pad, out_pad;
        unsigned bh, bw;
        bool reference;
    } rows[] = {
        {"cB", {0, 3, 0, 0}, {0, 0, 0, 0}, 2, 2, false},   {"cB", {0, 0, 4, 0}, {0, 0, 0, 0}, 2, 2, false},
        {"cB", {0, 11, 13, 0}, {0, 0, 0, 0}, 4, 3, false}, {"cB", {1, 0, 0, 0}, {0, 0, 0, 0}, 2, 2, false},
        {"cH", {0, 0, 3, 0}, {0, 0, 0, 0}, 2, 2, false},   {"cH", {0, 2, 1, 0}, {0, 0, 0, 0}, 2, 2, false},
        {"ce", {0, 9, 6, 0}, {0, 0, 0, 0}, 4, 4, false},   {"cB", {0, 0, 0, 0}, {0, 1, 2, 0}, 2, 2, true},
        {"cH", {0, 0, 0, 5}, {0, 0, 0, 0}, 2, 2, true},
    };
    support::Rng rng(198);
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.code) + " pads " + std::to_string(r.pad[0]) + "," + std::to_string(r.pad[1]) + "," +
                     std::to_string(r.pad[2]) + "," + std::to_string(r.pad[3]));
        support::LogCapture log(2);
        // One input shape serves all rows, since 8 and 12 divide by each block used. The 4x3
        // block, for example, gives 24 batches of 2x4x40.
        const U4 in{2, 8, 12, 40}, out{2 * r.bh * r.bw, 8 / r.bh, 12 / r.bw, 40};
        TensorArg ti(r.code, in), to(r.code, out);
        if (ti.facts().quantized) ti.quant(1, 0), to.quant(1, 0);
        fx::OpTester t(std::string("SpaceToBatch.opt@") + r.code + "*2.fi.t");
        if (ti.facts().element_bytes == 1) {
            const auto v = codes<std::uint8_t>(count(in), "fB", rng);
            ti.data(v), to.data(s2b_model(in, v, r.bh, r.bw));
        } else {
            // Finite fp16 codes are also valid 16-bit integers, so one draw serves both the cH and
            // the ce rows.
            const auto v = codes<std::uint16_t>(count(in), "fe", rng);
            ti.data(v), to.data(s2b_model(in, v, r.bh, r.bw));
        }
        // The data was set from unpadded dims, and the pads are added afterwards; they move where
        // the elements lie in the crouton, not which element is expected where.
        t.param(ti.pad_before(r.pad))
            .param(block_fi(int(r.bh), int(r.bw)))
            .param(paddings())
            .output(to.pad_before(r.out_pad));
        EXPECT_TRUE(t.run());
        // Compared with the flag in both directions: a kernel row that fell back to the reference
        // would still give the right output, and only the log reveals it.
        EXPECT_EQ(log.contains("space_to_batch:70:WARNING:SpaceToBatch uses reference codes\n"), r.reference)
            << log.all();
    }
}

// Crouton tensors of many output blocks, each kernel's case (aligned and shifted 2x2, the general kernels from an
// origin inside the first block, a square block), in an environment with vector workers, where the blocks are
// dealt over them, and without: both give the mapping, depths and extents past whole blocks included.
TEST(SpaceToBatch, CroutonFormsDealtOverWorkersKeepTheMapping) {
    // Extents divide by the block but leave output sizes that are not round, such as 33x35 in the
    // first row and 16x17 in the third, so blocks at the edges are only partly filled.
    struct Row {
        const char *code;
        U4 in, pad;
        unsigned bh, bw;
    } rows[] = {
        {"cB", {1, 66, 70, 72}, {0, 0, 0, 0}, 2, 2}, {"cB", {1, 34, 64, 40}, {0, 0, 5, 0}, 2, 2},
        {"cB", {2, 48, 51, 64}, {0, 3, 0, 0}, 3, 3}, {"cH", {1, 40, 44, 64}, {0, 0, 3, 0}, 2, 2},
        {"cH", {1, 36, 42, 33}, {0, 2, 1, 0}, 3, 3}, {"cH", {1, 64, 72, 48}, {0, 0, 0, 0}, 4, 4},
        {"ce", {2, 30, 38, 64}, {0, 0, 0, 0}, 2, 2},
    };
    support::Rng rng(298);
    // The generator runs on between the two passes, so they see different data. They are not
    // compared with each other; each is held to the model of its own input.
    for (const Row &r : rows)
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(std::string(r.code) + " block " + std::to_string(r.bh) + "x" + std::to_string(r.bw) +
                         (workers ? " on workers" : " on one thread"));
            support::LogCapture log(2);
            const U4 out{r.in[0] * r.bh * r.bw, r.in[1] / r.bh, r.in[2] / r.bw, r.in[3]};
            // The output keeps no pads, because pads there would lead to the checked walk instead
            // of the kernels that deal out blocks.
            TensorArg ti(r.code, r.in), to(r.code, out);
            if (ti.facts().quantized) ti.quant(1, 0), to.quant(1, 0);
            if (ti.facts().element_bytes == 1) {
                const auto v = codes<std::uint8_t>(count(r.in), "fB", rng);
                ti.data(v), to.data(s2b_model(r.in, v, r.bh, r.bw));
            } else {
                const auto v = codes<std::uint16_t>(count(r.in), "fe", rng);
                ti.data(v), to.data(s2b_model(r.in, v, r.bh, r.bw));
            }
            fx::OpTester t(std::string("SpaceToBatch.opt@") + r.code + "*2.fi.t");
            t.param(ti.pad_before(r.pad)).param(block_fi(int(r.bh), int(r.bw))).param(paddings()).output(to);
            // The worker setting is the only intended difference between the two passes; shape,
            // pads, block and signature stay the same.
            EXPECT_TRUE(t.on_workers(workers).run());
            // The output would match on the reference path as well, so the silent log is what
            // shows that a kernel did the work in both environments.
            EXPECT_FALSE(log.contains("uses reference codes")) << log.all();
        }
}

} // namespace
