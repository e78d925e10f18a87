// The kernel-choice tables of the convolution family, as data: each row of names is one weight form on one
// path, its columns the filter shapes.

#include "conv_kernel_choice.h"

#include "kxn/op_registration.h"

namespace kxn::conv {

namespace {

// Maps one convolution to the name of the kernel it calls, using nothing but the fields of
// KernelChoiceArgs, so equal arguments give equal names. choose_kernel splits on stride, then
// passes control to one of four selectors by stride and activation width. A selector combines
// sparsity, operator class and the weight bits of the flag word to find a row, and the filter
// shape picks the column. The setup has to run first, because the top pad phase and the kernel
// flags come from the block it fills.
constexpr std::uint32_t kFour = 0x10, kSixteenWeights = 0x40;
// Bits 14 to 16 are compared as one field that must hold bit 15 alone: 0x9F00 masks to 0x8000 and
// passes, 0xC000 keeps bit 14 and fails. ConvSetup and weight_letter_of make the same test, so the
// three have to change together.
constexpr bool two_bit(std::uint32_t f) {
    return (f & 0x1C000u) == 0x8000u;
}

// Stride-1 16-bit shapes: 1x1, general (fw <= 4), 5x5, NxN.
enum Shape1 : unsigned { k1x1, kGeneral, k5x5, kNxN };
using Row4 = std::string_view[4];

// Columns follow the order of Shape1, whose values index the row; a swapped pair still compiles
// and calls the wrong kernel. Spelling matters as well: kernel_index looks the name up and answers
// teml_kernel_count when it is not found.
constexpr Row4 kSparseHnh = {"teml_v73_convhnh1x1_stride1_sparsity", "teml_v73_convhnh_stride1_sparsity",
                             "teml_v73_convhnh_5x5_stride1_sparsity", "teml_v73_convhnh_NxN_stride1_sparsity"};
constexpr Row4 kSparseHhh = {"teml_v73_convhhh1x1_stride1_sparsity", "teml_v73_convhhh_stride1_sparsity",
                             "teml_v73_convhhh_5x5_stride1_sparsity", "teml_v73_convhhh_NxN_stride1_sparsity"};
constexpr Row4 kSparseHbh = {"teml_v73_convhbh1x1_stride1_sparsity", "teml_v73_convhbh_stride1_sparsity",
                             "teml_v73_convhbh_5x5_stride1_sparsity", "teml_v73_convhbh_NxN_stride1_sparsity"};
constexpr Row4 kOldHnh = {"teml_convhnh1x1_stride1", "teml_convhnh_stride1", "teml_convhnh_5x5_stride1",
                          "teml_convhnh_NxN_stride1"};
constexpr Row4 kOldHbh = {"teml_convhbh1x1_stride1", "teml_convhbh_stride1", "teml_convhbh_5x5_stride1",
                          "teml_convhbh_NxN_stride1"};
// The 2-bit row has no sparse or earlier-generation counterpart, so stride1_16bit asks two_bit
// only after both of those cases have returned.
constexpr Row4 kV73Hch = {"teml_v73_convhch1x1_stride1", "teml_v73_convhch_stride1", "teml_v73_convhch_5x5_stride1",
                          "teml_v73_convhch_NxN_stride1"};
constexpr Row4 kV73Hnh = {"teml_v73_convhnh1x1_stride1", "teml_v73_convhnh_stride1", "teml_v73_convhnh_5x5_stride1",
                          "teml_v73_convhnh_NxN_stride1"};
constexpr Row4 kV73Hhh = {"teml_v73_convhhh1x1_stride1", "teml_v73_convhhh_stride1", "teml_v73_convhhh_5x5_stride1",
                          "teml_v73_convhhh_NxN_stride1"};
constexpr Row4 kV73Hbh = {"teml_v73_convhbh1x1_stride1", "teml_v73_convhbh_stride1", "teml_v73_convhbh_5x5_stride1",
                          "teml_v73_convhbh_NxN_stride1"};

// Stride-2 shapes: 1xN (fh = 1), Nx1 (fw = 1), general.
enum Shape2 : unsigned { k1xN, kNx1, kGeneral2 };
using Row3 = std::string_view[3];

// Columns follow Shape2. The 8-bit rows cover bbb only; the 4-bit name exists for the general
// shape alone and is spelled out in stride2_8bit.
constexpr Row3 kS2SparseBbb = {"teml_v73_convbbb1xN_stride2_sparsity", "teml_v73_convbbbNx1_stride2_sparsity",
                               "teml_v73_convbbb_stride2_sparsity"};
constexpr Row3 kS2OldBbb = {"teml_convbbb1xN_stride2", "teml_convbbbNx1_stride2", "teml_convbbb_stride2"};
constexpr Row3 kS2V73Bbb = {"teml_v73_convbbb1xN_stride2", "teml_v73_convbbbNx1_stride2", "teml_v73_convbbb_stride2"};
constexpr Row3 kS2SparseHbh = {"teml_v73_convhbh1xN_stride2_sparsity", "teml_v73_convhbhNx1_stride2_sparsity",
                               "teml_v73_convhbh_stride2_sparsity"};
constexpr Row3 kS2SparseHnh = {"teml_v73_convhnh1xN_stride2_sparsity", "teml_v73_convhnhNx1_stride2_sparsity",
                               "teml_v73_convhnh_stride2_sparsity"};
constexpr Row3 kS2SparseHhh = {"teml_v73_convhhh1xN_stride2_sparsity", "teml_v73_convhhhNx1_stride2_sparsity",
                               "teml_v73_convhhh_stride2_sparsity"};
constexpr Row3 kS2OldHbh = {"teml_convhbh1xN_stride2", "teml_convhbhNx1_stride2", "teml_convhbh_stride2"};
constexpr Row3 kS2OldHnh = {"teml_convhnh1xN_stride2", "teml_convhnhNx1_stride2", "teml_convhnh_stride2"};
constexpr Row3 kS2V73Hch = {"teml_v73_convhch1xN_stride2", "teml_v73_convhchNx1_stride2", "teml_v73_convhch_stride2"};
constexpr Row3 kS2V73Hnh = {"teml_v73_convhnh1xN_stride2", "teml_v73_convhnhNx1_stride2", "teml_v73_convhnh_stride2"};
constexpr Row3 kS2V73Hhh = {"teml_v73_convhhh1xN_stride2", "teml_v73_convhhhNx1_stride2", "teml_v73_convhhh_stride2"};
constexpr Row3 kS2V73Hbh = {"teml_v73_convhbh1xN_stride2", "teml_v73_convhbhNx1_stride2", "teml_v73_convhbh_stride2"};

std::string_view stride1_8bit(const KernelChoiceArgs &a, bool one) {
    const bool four = (a.flags & kFour) != 0;
    if (a.sparse) {
        if (four) return one ? "teml_v73_convbnb1x1_stride1_sparsity" : "teml_v73_convbnb_stride1_sparsity";
        return one ? "teml_v73_convbbb1x1_stride1_sparsity" : "teml_v73_convbbb_stride1_sparsity";
    }
    if (a.kind == ConvImplKind::quant) return one ? "teml_convbbb1x1_stride1" : "teml_convbbb_stride1";
    if (four) return one ? "teml_v73_convbnb1x1_stride1" : "teml_v73_convbnb_stride1";
    if (!one) return "teml_v73_convbbb_stride1";
    // The cast tests bit 31 of the kernel flags. The stride-1 setup moves bit 1 of the flag word
    // there in the word it hands the parameter setter: 2 << 30 is 0x80000000, negative as a signed
    // value.
    return static_cast<std::int32_t>(a.kernel_flags) < 0 ? "teml_v73_dwconvbbb1x1_stride1"
                                                         : "teml_v73_convbbb1x1_stride1";
}

std::string_view stride1_16bit(const KernelChoiceArgs &a, bool one) {
    // Past 1x1 the filter height plays no part. Width 3 is general and width 7 is NxN, while width
    // 5 depends on the top padding: a padding of 2 gives phase 6 and picks 5x5, a padding of 8
    // gives phase 0 and picks NxN.
    const unsigned shape = one ? k1x1 : a.fw <= 4 ? kGeneral : (a.fw == 5 && a.top_pad_phase != 0) ? k5x5 : kNxN;
    const std::uint32_t f = a.flags;
    if (a.sparse) {
        if ((f & kFour) != 0) return kSparseHnh[shape];
        if ((f & kSixteenWeights) != 0) return kSparseHhh[shape];
        return kSparseHbh[shape];
    }
    if (a.kind == ConvImplKind::quant) return (f & kFour) != 0 ? kOldHnh[shape] : kOldHbh[shape];
    if (two_bit(f)) return kV73Hch[shape];
    // A 1x1 with format bit 5 goes to the v73 hnh 1x1 kernel too: the later generation's entry is a stub that
    // writes nothing, while the convolution would answer 0.
    if ((f & kFour) != 0) return kV73Hnh[shape];
    if ((f & kSixteenWeights) != 0) return kV73Hhh[shape];
    return kV73Hbh[shape];
}

std::string_view stride2_8bit(const KernelChoiceArgs &a, unsigned shape) {
    // The stride2 class has no flag tensor, so its flag bits are not consulted. 1xN and Nx1
    // filters keep their bbb names even when the 4-bit flag is set.
    const bool four_general = shape == kGeneral2 && a.kind != ConvImplKind::stride2 && (a.flags & kFour) != 0;
    if (a.sparse) return four_general ? "teml_v73_convbnb_stride2_sparsity" : kS2SparseBbb[shape];
    if (a.kind != ConvImplKind::stride2_v73) return kS2OldBbb[shape];
    return four_general ? "teml_v73_convbnb_stride2" : kS2V73Bbb[shape];
}

std::string_view stride2_16bit(const KernelChoiceArgs &a, unsigned shape) {
    const std::uint32_t f = a.flags;
    const bool plain = a.kind == ConvImplKind::stride2;
    if (a.sparse) {
        if (!plain && (f & kFour) != 0) return kS2SparseHnh[shape];
        if (!plain && (f & kSixteenWeights) != 0) return kS2SparseHhh[shape];
        return kS2SparseHbh[shape];
    }
    // && binds tighter than ?:, so the whole conjunction selects the row. Both stride2 and
    // stride2_v68 end here, and only the latter can reach the hnh row.
    if (a.kind != ConvImplKind::stride2_v73) return !plain && (f & kFour) != 0 ? kS2OldHnh[shape] : kS2OldHbh[shape];
    if (two_bit(f)) return kS2V73Hch[shape];
    if ((f & kFour) != 0) return kS2V73Hnh[shape];
    if ((f & kSixteenWeights) != 0) return kS2V73Hhh[shape];
    return kS2V73Hbh[shape];
}

} // namespace

// The view refers to a string literal, so it stays valid for the life of the program; quant_lp
// gets an empty one.
std::string_view choose_kernel(const KernelChoiceArgs &a) {
    if (a.kind == ConvImplKind::quant_lp) return {};
    if (is_stride2(a.kind)) {
        // Height is tested first, so a 1x1 filter at stride 2 counts as 1xN.
        const unsigned shape = a.fh == 1 ? k1xN : a.fw == 1 ? kNx1 : kGeneral2;
        return a.sixteen_bit ? stride2_16bit(a, shape) : stride2_8bit(a, shape);
    }
    // Both dims must be 1 here; a 1x3 filter takes the general path at stride 1.
    const bool one = a.fh == 1 && a.fw == 1;
    return a.sixteen_bit ? stride1_16bit(a, one) : stride1_8bit(a, one);
}

} // namespace kxn::conv

// Only the file's name is passed, with no operator table; the operators that use these choices are
// listed in kConvOps in conv_opt.cpp.
KXN_OP_FILE_EMPTY("conv/conv_kernel_choice")
