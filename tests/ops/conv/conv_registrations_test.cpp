// The convolution source's registrations as one table: its 136 records, the repeated TCM conversion
// included, against what the engine registered at start-up. Every record names a registered signature, the
// files of the family hold exactly these records (the repeated one twice), and the repeated registration
// changed nothing. That each record restores and runs is shown by its operator's own suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "kxn/op_registration.h"
#include "support/op_tester.h"

namespace {

// One row of the expected table: a name as the operator files store it, with its "v::" prefix, and
// the full signature, which starts with that name without the prefix. The table is the shared
// expectation. One test looks its signatures up in the registry, a second counts its pairs against
// the records in the operator files, and the third checks how the registry treats the pair that
// the table holds twice.
struct Record {
    // Both point at string literals, so a row owns nothing and the table can be constexpr. Compare
    // them by content through std::string, as the tests do, because equal literals need not share
    // an address.
    const char *name, *signature;
};

// Row order carries no meaning, since the tests search the table or count it into a map.
// Repetition does: a pair written twice is expected twice in the files, so a row that looks
// redundant, such as the second packed.tcm row with Xpb.FH, must stay. A new signature needs its
// own row here even when its name is already listed, or the comparison with the files fails.
constexpr Record kRecords[] = {
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CB*2.Xwb.Fi.t"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CB*2.Xpb.Fi.t"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CB*2.Xsb.Fi.t"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CB*2.Xwb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CB*2.Xpb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CB*2.Xsb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xwb.Fi.t"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xpb.Fi.t"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xsb.Fi.t"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xwb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xpb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xsb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Fb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xpb.Fi.t.fi.CH"},
    {"v::ConvLayer_s1.opt", "ConvLayer_s1.opt@CH*2.Xsb.Fi.t.fi.CH"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CB*2.Xwb.Fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CB*2.Xpb.Fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CB*2.Xwb.Fi.t"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CB*2.Xpb.Fi.t"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CB*2.Xwb.Fi.t.fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CB*2.Xpb.Fi.t.fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CH*2.Xwb.Fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CH*2.Xpb.Fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CH*2.Xwb.Fi.t"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CH*2.Xpb.Fi.t"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CH*2.Xwb.Fi.t.fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CH*2.Xpb.Fi.t.fi"},
    {"v::ConvLayer_s2.opt", "ConvLayer_s2.opt@CH*2.Fb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CB*2.Xpb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CB*2.Xwb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CB*2.Xsb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CH*2.Xpb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CH*2.Xsb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CH*2.Fb.Fi.t.fi"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CB*2.Xpb.Fi.t"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CH*2.Xpb.Fi.t.fi.CH"},
    {"v::ConvLayer_s1.opt_dyn", "ConvLayer_s1.opt_dyn@CH*2.Xsb.Fi.t.fi.CH"},
    {"v::ConvLayer_s2.opt_dyn", "ConvLayer_s2.opt_dyn@CB*2.Xpb.Fi.t.fi"},
    {"v::ConvLayer_s2.opt_dyn", "ConvLayer_s2.opt_dyn@CB*2.Xwb.Fi.t.fi"},
    {"v::ConvLayer.opt.conv_scale_from_weights", "ConvLayer.opt.conv_scale_from_weights@ff.fB"},
    {"v::ConvLayer.opt.conv_scale_from_weights", "ConvLayer.opt.conv_scale_from_weights@ff.FB"},
    {"v::ConvLayer.opt.conv_scale_from_weights", "ConvLayer.opt.conv_scale_from_weights@ff.fH"},
    {"v::ConvLayer.opt.conv_scale_from_weights", "ConvLayer.opt.conv_scale_from_weights@ff.FH"},
    {"v::ConvLayer.opt.convert_weights_to_signed", "ConvLayer.opt.convert_weights_to_signed@xwb.fB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed", "ConvLayer.opt.convert_weights_to_signed@xwb.fH.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed",
     "ConvLayer.opt.convert_weights_to_signed.packed@xpb.fB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed",
     "ConvLayer.opt.convert_weights_to_signed.packed@xpb.FB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed",
     "ConvLayer.opt.convert_weights_to_signed.packed@xpb.FH.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed",
     "ConvLayer.opt.convert_weights_to_signed.packed@Xpb.FH.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed",
     "ConvLayer.opt.convert_weights_to_signed.packed@xpb.fH.t.fs.t"},
    {"v::ConvLayer.convert_weights_to_signed.packed", "ConvLayer.convert_weights_to_signed.packed@xpb.fB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed.tcm",
     "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.fB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed.tcm",
     "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed.tcm",
     "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FH.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed.tcm",
     "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FH.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.shuffled",
     "ConvLayer.opt.convert_weights_to_signed.shuffled@xsb.fB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.shuffled",
     "ConvLayer.opt.convert_weights_to_signed.shuffled@xsb.FB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.shuffled",
     "ConvLayer.opt.convert_weights_to_signed.shuffled@Xsb.FB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.packed.tcm_dyn",
     "ConvLayer.opt.convert_weights_to_signed.packed.tcm_dyn@Xpb.FB.t.fs.t"},
    {"v::ConvLayer.opt.convert_weights_to_signed.shuffled_dyn",
     "ConvLayer.opt.convert_weights_to_signed.shuffled_dyn@Xsb.FB.t.fs.t"},
    {"v::ConvLayer.opt.combine_scales", "ConvLayer.opt.combine_scales@ff*3.t"},
    {"v::ConvLayer.opt.combine_scales_updateable", "ConvLayer.opt.combine_scales_updateable@fs.ff*2.t"},
    {"v::invscale_to_qi32", "invscale_to_qi32@fs.ff"},
    {"v::ConvLayer.opt.scale_convert", "ConvLayer.opt.scale_convert@fi.ff.t"},
    {"v::ConvLayer.opt.scale_convert", "ConvLayer.opt.scale_convert@fi.ff.t*2.ni"},
    {"v::ConvLayer.opt.scale_convert_updateable", "ConvLayer.opt.scale_convert_updateable@fs.ff.t"},
    {"v::ConvLayer.opt.scale_convert_updateable", "ConvLayer.opt.scale_convert_updateable@fs.ff.t*2.ni"},
    {"v::ConvLayer.opt.scale_convert_v73", "ConvLayer.opt.scale_convert_v73@fi.ff.t"},
    {"v::ConvLayer.opt.convert_bias", "ConvLayer.opt.convert_bias@fs.t.ff*2.t.ni"},
    {"v::ConvLayer.opt.convert_bias_updateable", "ConvLayer.opt.convert_bias_updateable@fs.t.ff*2.t.ni"},
    {"v::ConvLayer.v73.opt.convert_bias", "ConvLayer.v73.opt.convert_bias@fs.t.ff.ni"},
    {"v::ConvLayer.v73.opt.convert_bias", "ConvLayer.v73.opt.convert_bias@fs.t.ff.fi"},
    {"v::ConvLayer.opt.convert_bias.simple", "ConvLayer.opt.convert_bias.simple@fs.s4.ff*2.t.ni"},
    {"v::ConvLayer.opt.convert_bias.simple", "ConvLayer.opt.convert_bias.simple@Fs.s4.Ff*2.t.ni"},
    {"v::ConvLayer.opt.adjust_bias", "ConvLayer.opt.adjust_bias@fs*2.ni"},
    {"v::ConvLayer.opt.bias_scale_shuff", "ConvLayer.opt.bias_scale_shuff@fi*2.fs"},
    {"v::ConvLayer.opt.bias_scale_shuff", "ConvLayer.opt.bias_scale_shuff@fi*3"},
    {"v::ConvLayer.opt.bias_scale_shuff", "ConvLayer.opt.bias_scale_shuff@fi*2.fs.t"},
    {"v::ConvLayer.opt.bias_scale_shuff", "ConvLayer.opt.bias_scale_shuff@fi*3.t"},
    {"v::ConvLayer.opt.bias_scale_shuff", "ConvLayer.opt.bias_scale_shuff@Fi.fi.Fs.t"},
    {"v::ConvLayer.opt.bias_scale_shuff.a16w16", "ConvLayer.opt.bias_scale_shuff.a16w16@fi*2.fs"},
    {"v::ConvLayer.opt.bias_scale_shuff.a16w16", "ConvLayer.opt.bias_scale_shuff.a16w16@fi*3"},
    {"v::ConvLayer.opt.bias_scale_shuff_dyn", "ConvLayer.opt.bias_scale_shuff_dyn@Fi.fi.Fs.t"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.xwb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@Fs.Xwb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.xpb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.Xpb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.xsb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.xwb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@Fs.Xwb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.xpb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.Xpb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@fs.xsb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@Fs.Xpb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@Fs.Xsb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@Fs.Xpb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update", "ConvLayer.opt.bias_weight_update@Fs.Xsb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@fs.xwb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@Fs.Xwb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@fs.xpb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@Fs.Xpb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@fs.xsb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@Fs.Xsb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@fs.xwb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@Fs.Xwb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@fs.xpb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@Fs.Xpb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@fs.xsb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_updateable", "ConvLayer.opt.bias_weight_update_updateable@Fs.Xsb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_dyn", "ConvLayer.opt.bias_weight_update_dyn@Fs.Xpb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_dyn", "ConvLayer.opt.bias_weight_update_dyn@Fs.Xpb.fi.ni.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_dyn", "ConvLayer.opt.bias_weight_update_dyn@Fs.Xsb.ni*2.t.fs"},
    {"v::ConvLayer.opt.bias_weight_update_dyn", "ConvLayer.opt.bias_weight_update_dyn@Fs.Xsb.fi.ni.t.fs"},
    {"v::ConvLayer_SpaceToDepth_stride2.tcm", "ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4"},
    {"v::ConvLayer_SpaceToDepth_stride2.tcm", "ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4.t"},
    {"v::ConvLayer_SpaceToDepth_stride2.tcm", "ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4"},
    {"v::ConvLayer_SpaceToDepth_stride2.tcm", "ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4.t"},
    {"v::ConvLayer_SpaceToDepth_stride2.tcm_dyn", "ConvLayer_SpaceToDepth_stride2.tcm_dyn@CB*2.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col", "ConvLayer.opt.inconv_im2col@cB.fB.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col", "ConvLayer.opt.inconv_im2col@CB.FB.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col", "ConvLayer.opt.inconv_im2col@cH.fH.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col.tcm", "ConvLayer.opt.inconv_im2col.tcm@CB.FB.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col.tcm", "ConvLayer.opt.inconv_im2col.tcm@CH.FH.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col.tcmout", "ConvLayer.opt.inconv_im2col.tcmout@CB.fB.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col.tcmout", "ConvLayer.opt.inconv_im2col.tcmout@CH.fH.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col.tcm_dyn", "ConvLayer.opt.inconv_im2col.tcm_dyn@CB.FB.s4.t"},
    {"v::ConvLayer.opt.weights_for_im2col", "ConvLayer.opt.weights_for_im2col@fB*2"},
    {"v::ConvLayer.opt.weights_for_im2col", "ConvLayer.opt.weights_for_im2col@fH*2"},
    // The fp16 forms under the same names.
    {"v::ConvLayer_SpaceToDepth_stride2.tcm", "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4"},
    {"v::ConvLayer_SpaceToDepth_stride2.tcm", "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col", "ConvLayer.opt.inconv_im2col@ce.fe.s4.t"},
    {"v::ConvLayer.opt.inconv_im2col.tcm", "ConvLayer.opt.inconv_im2col.tcm@Ce.Fe.s4.t"},
    {"v::ConvLayer.opt.weights_for_im2col", "ConvLayer.opt.weights_for_im2col@fe*2"},
    {"v::ConvLayer.opt.conv3x3s4_s2d", "ConvLayer.opt.conv3x3s4_s2d@cB*2"},
    {"v::ConvLayer.opt.conv3x3s4_s2d", "ConvLayer.opt.conv3x3s4_s2d@cH*2"},
    {"v::ConvLayer.opt.conv3x3s4_s2d", "ConvLayer.opt.conv3x3s4_s2d@ce*2"},
    {"v::ConvLayer.opt.conv3x3s4_s2d.tcm", "ConvLayer.opt.conv3x3s4_s2d.tcm@CB*2"},
    {"v::ConvLayer.opt.conv3x3s4_s2d.tcm", "ConvLayer.opt.conv3x3s4_s2d.tcm@CH*2"},
    {"v::ConvLayer.opt.conv3x3s4_s2d.tcm", "ConvLayer.opt.conv3x3s4_s2d.tcm@Ce*2"},
    {"v::ConvLayer.opt.conv3x3s4_weights", "ConvLayer.opt.conv3x3s4_weights@fB*2"},
    {"v::ConvLayer.opt.conv3x3s4_weights", "ConvLayer.opt.conv3x3s4_weights@fe*2"},
};
// Dropping or adding a row by accident stops the build here. This matters most for a name with a
// single row, such as invscale_to_qi32: without that row the name would no longer be listed, the
// file scan would skip its record, and the two maps would still agree. An intended change to the
// table must move this number and the total checked after the file scan together.
static_assert(std::size(kRecords) == 141, "the convolution source registers 141 records");

// The family's operator files, as the build lists them.
const kxn::op_file_record *family_files[] = {
    kxn::op_file<"conv/conv_opt">(),
    kxn::op_file<"conv_prep/conv_weights">(),
    kxn::op_file<"conv_prep/conv_biasscale">(),
    kxn::op_file<"conv_prep/conv_rearrange">(),
};

// This goes from the table to the registry only. It shows that nothing listed is missing, but not
// that the registry lacks extra signatures, and a pair listed twice is simply looked up twice.
// Multiplicity and extra records are left to the test over the files.
TEST(ConvRegistrations, EveryRecordIsRegistered) {
    // The check in this loop is non-fatal, so one run reports every missing signature instead of
    // stopping at the first.
    for (const Record &r : kRecords) {
        // The registry is asked by the name without its "v::" prefix, and substr(3) drops exactly
        // those three characters: "v::invscale_to_qi32" becomes "invscale_to_qi32". A row whose
        // name lacked the prefix would lose its first three letters and be looked up under the
        // wrong name.
        const std::vector<std::string> v = fx::registered_variants(std::string(r.name).substr(3));
        // The match is on the whole signature, operator name included, so a variant of the same
        // name with other operand codes does not satisfy it. An empty list fails too, because find
        // then returns end().
        EXPECT_NE(std::find(v.begin(), v.end(), r.signature), v.end()) << r.signature;
    }
}

// The records of the family's files whose names the table holds are the table's, as many times each.
TEST(ConvRegistrations, TheFilesHoldTheTable) {
    // Keys are pairs of std::string so that the maps order and match by text; pairs of const char
    // * would compare addresses, and equal names from the table and from the files would not meet.
    // The value is the number of occurrences, which a set would lose.
    std::map<std::pair<std::string, std::string>, int> want, got;
    // A missing key starts at 0, so the first occurrence makes it 1. The packed.tcm pair with
    // Xpb.FH comes up twice and ends at 2, which the files then have to match.
    for (const Record &r : kRecords)
        ++want[{r.name, r.signature}];
    // Counts run on across all the family's files, so a record may move from one of them to
    // another without failing the test. Only its total number of occurrences matters.
    for (const kxn::op_file_record *f : family_files) {
        // This has to be the fatal form: it leaves the test before the loop below dereferences a
        // null record.
        ASSERT_NE(f, nullptr);
        for (std::uint32_t k = 0; k < f->count; ++k) {
            // One 32-bit word holds two offsets, the name's in the low 16 bits and the signature's
            // in the high 16. For example, 0x00120034 means the name at byte 0x34 of the names and
            // the signature at byte 0x12 of the signatures.
            const std::uint32_t at = f->entries[k].name_sig_offsets;
            // Each offset leads to a NUL-terminated string inside a shared block of text, and
            // building the std::string copies up to that terminator. The name keeps its "v::"
            // prefix here, so it compares directly with the table's name, unlike in the registry
            // lookup.
            const std::string name = f->names + (at & 0xFFFFu), sig = f->signatures + (at >> 16);
            // The filter looks at the name alone, not at the signature. An unexpected signature
            // under a listed name is therefore counted and fails the comparison, while operators
            // in these files whose names the table does not hold are left out. Testing the pair
            // instead would hide such extra signatures.
            const bool listed =
                std::any_of(std::begin(kRecords), std::end(kRecords), [&](const Record &r) { return name == r.name; });
            if (listed) ++got[{name, sig}];
        }
    }
    // Equality covers three faults at once: a pair only in the table, a pair only in the files,
    // and a pair present in both but a different number of times.
    EXPECT_EQ(got, want);
    // The sum adds up occurrences, not distinct keys, so a pair counted twice adds 2; got.size()
    // would come out lower than the number of records.
    int total = 0;
    for (const auto &[key, n] : got)
        total += n;
    // When the maps agree, this follows from the table's size. When they differ, it still runs,
    // since the comparison above is non-fatal, and shows whether records were gained or lost
    // overall or only changed.
    EXPECT_EQ(total, 141);
}

// The TCM conversion registered twice under one signature: the registry holds it once.
TEST(ConvRegistrations, TheRepeatedRecordChangesNothing) {
    // As in the lookup over the whole table, the name is given without "v::".
    const std::vector<std::string> v = fx::registered_variants("ConvLayer.opt.convert_weights_to_signed.packed.tcm");
    // The table and the files hold this pair twice, yet the registry must list the signature
    // exactly once: 0 would mean it was lost, 2 that the repeat was added as a second variant.
    EXPECT_EQ(std::count(v.begin(), v.end(), "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FH.t.fs.t"), 1);
    // The table has four rows under this name, with the codes fB, FB, FH and FH again, which makes
    // three distinct signatures. Another signature registered under this name changes this number
    // as well as the table.
    EXPECT_EQ(v.size(), 3u);
}

} // namespace
