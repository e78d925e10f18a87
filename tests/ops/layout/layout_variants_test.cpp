// Every registration of the format conversions, the flattens and the reshapes, run through the operator
// tester: each keeps the row-major order of the elements, so the output's codes, read in row-major order of
// its own dims, are the input's. Inputs cross block boundaries in every dim; crouton inputs of the re-basing
// forms start inside their first block. Also: no key of the tree is registered twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kxn/op_file_list.h"
#include "kxn/op_registration.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U = std::vector<std::uint32_t>;

const char *const kPrefixes[] = {"ForceFormat_Flat",
                                 "ForceFormat_Flat_c2f",
                                 "ForceFormat_Crouton",
                                 "ForceFormat_Crouton_f2c",
                                 "ForceFormat_Flat_dyn",
                                 "ForceFormat_Crouton_dyn",
                                 "Flatten",
                                 "Flatten5D",
                                 "UnFlatten5D",
                                 "Reshape",
                                 "Reshape_crt2flat_bypass",
                                 "Reshape_B2W",
                                 "Reshape_B2W.tcm",
                                 "Reshape.hw",
                                 "Reshape.hw_dyn",
                                 "Reshape_dyn",
                                 "Reshape_dyn_free"};

std::vector<std::string> all_keys() {
    std::vector<std::string> keys;
    for (const char *p : kPrefixes)
        for (const std::string &k : fx::registered_variants(p))
            keys.push_back(k);
    return keys;
}

// Random codes; fp16 kept finite and Int32 within a float's exact integers, since some forms pass values
// through a float on the way.
TensorArg random_tensor(const std::string &code, const U &dims, support::Rng &rng) {
    TensorArg t(code, dims);
    std::vector<std::uint8_t> b(t.storage_bytes());
    for (auto &x : b)
        x = static_cast<std::uint8_t>(rng());
    if (t.facts().dtype == DType::Float16)
        for (std::size_t i = 1; i < b.size(); i += 2)
            b[i] &= 0x3F;
    if (t.facts().element_bytes == 4)
        for (std::size_t i = 3; i < b.size(); i += 4)
            b[i] = 0;
    t.bytes(std::move(b));
    if (t.facts().quantized) t.quant(0.5f, 7);
    return t;
}

TensorArg like(const std::string &code, const U &dims, const TensorArg &in) {
    TensorArg t(code, dims);
    if (t.facts().quantized) t.quant(in.scale(), in.offset());
    return t;
}

void same_codes(const std::vector<TensorArg> &ins, std::vector<TensorArg> &outs) {
    outs[0].raw() = ins[0].raw();
}

// The dims of a case for a key: input and output dims and the input's padding offsets.
struct Shapes {
    U in, out, pads;
};
Shapes shapes_for(const std::string &key, const std::vector<std::string> &codes) {
    const std::string name = key.substr(0, key.find('@'));
    const bool in5 = codes[1].find('5') != std::string::npos, out5 = codes[0].find('5') != std::string::npos;
    if (name == "Reshape_crt2flat_bypass") return {{2, 13, 8, 32}, {2, 13, 8, 32}, {}};
    if (name.rfind("Reshape_B2W", 0) == 0) return {{6, 1, 1, 40}, {2, 1, 3, 40}, {}};
    if (name.rfind("Reshape.hw", 0) == 0) return {{1, 1, 64, 32}, {1, 8, 8, 32}, {}};
    if (name == "ForceFormat_Crouton" && codes[1][0] != 'f' && codes[1][0] != 'F')
        return {{2, 9, 10, 40}, {2, 9, 10, 40}, {0, 3, 5, 0}};
    if (in5) return {{1, 2, 9, 10, 4}, {2, 9, 10, 4}, {}};
    if (out5) return {{2, 9, 10, 40}, {1, 2, 9, 10, 40}, {}};
    if (name.rfind("Reshape", 0) == 0) return {{2, 9, 10, 40}, {2, 90, 1, 40}, {}};
    return {{2, 9, 10, 40}, {2, 9, 10, 40}, {}};
}

class LayoutVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(LayoutVariant, KeepsTheRowMajorOrderOfTheCodes) {
    support::Rng rng(0x1A70, support::Rng::test_name_salt());
    const std::string &key = GetParam();
    std::vector<std::string> codes = *fx::signature_codes(key);
    if (key == "UnFlatten5D@f5f.t") {
        EXPECT_TRUE(fx::OpTester(key)
                        .param(random_tensor("f5f", {1, 1, 2, 3, 4}, rng))
                        .param(TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({1, 2, 3, 4}))
                        .output(TensorArg("f5f", {1, 1, 2, 3, 4}))
                        .executions(2)
                        .expect_status(-1)
                        .run());
        return;
    }
    // The generic forms take any tensor: a crouton input and a flat vector.
    if (key == "Flatten@t*2") codes = {"fH", "cH"};
    if (key == "Flatten5D@t*2") codes = {"fB", "f5B"};
    Shapes s = shapes_for(key, codes);
    if (key == "Flatten@t*2" || key == "Flatten5D@t*2") {
        std::uint32_t n = 1;
        for (std::uint32_t v : s.in)
            n *= v;
        s.out = {1, 1, 1, n};
    }
    TensorArg in = random_tensor(codes[1], s.in, rng);
    if (!s.pads.empty()) in.pad_before(s.pads);
    fx::OpTester t(key);
    t.param(in).output(like(codes[0], s.out, in)).reference(same_codes);
    EXPECT_TRUE(t.run());
}

INSTANTIATE_TEST_SUITE_P(Registered, LayoutVariant, ::testing::ValuesIn(all_keys()), fx::variant_test_name);

TEST(LayoutRegistrations, NoKeyOfTheTreeIsRegisteredTwice) {
    // Every file's table, as the start-up walk reads them: a key that two files list would be refused by the
    // registry for all but the first of its owners. (A table may list one key twice for one class, which
    // the build checks and the registry keeps once.)
    std::multiset<std::string> seen;
    for (const kxn::OpFileRecordGetter get : kxn::op_file_record_getters()) {
        const kxn::op_file_record *f = get();
        std::set<std::string> own;
        for (std::uint32_t i = 0; i < f->count; ++i) {
            const std::uint32_t at = f->entries[i].name_sig_offsets >> 16;
            ASSERT_LT(at, f->signatures_length);
            const std::string_view rest(f->signatures + at, f->signatures_length - at);
            own.insert(std::string(rest.substr(0, rest.find('\0'))));
        }
        seen.insert(own.begin(), own.end());
    }
    for (const std::string &k : std::set<std::string>(seen.begin(), seen.end()))
        EXPECT_EQ(seen.count(k), 1u) << k;
    // The convolution's flat-to-crouton moves have one owner, which keys them with the graph's '.'.
    for (const char *k : {"ConvLayer.opt.activations_to_vtcm@CB.fB", "ConvLayer.opt.activations_to_vtcm@CH.fH",
                          "ConvLayer.opt.activations_to_vtcm@Ce.fe"}) {
        EXPECT_EQ(seen.count(k), 0u) << k;
        EXPECT_EQ(seen.count(std::string(k) + "."), 1u) << k;
    }
    // The in-place dynamic reshapes are keys of their own beside the copy form's.
    for (const char *k : {"Reshape_dyn_free@FB*2", "Reshape_dyn_free@fB*2", "Reshape_dyn@FB*2", "Reshape_dyn@fB*2"})
        EXPECT_EQ(seen.count(k), 1u) << k;
}

} // namespace
