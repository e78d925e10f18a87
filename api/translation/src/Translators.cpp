// The translators of the default package: one row of parameter descriptors per op type, run by one
// routine; the types whose parameters need more than a row (GroupNorm, ElementWiseNeuron, L2Norm, Pad,
// OneHot) are hand-written. Operations of other packages follow the order their package declared.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "log/ApiLog.h"
#include "nyra/lumo/translation/Translation.h"

namespace nyra::lumo::translation {

namespace {

// Expected element types in the rows below. Defaults are stored as raw 32-bit words, so a kF32
// default is written as the bit pattern of the float: 0x3F800000 is 1.0.
constexpr uint32_t kU32 = NYRA_DATATYPE_UINT_32;
constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32;
constexpr uint32_t kF32 = NYRA_DATATYPE_FLOAT_32;
constexpr uint32_t kB8 = NYRA_DATATYPE_BOOL_8;

// Each entry gives the name, where the value comes from, its type, the number of default values
// and the values, an optional log text, and whether the axis shim applies. The entries run in
// order and each appends to the same list, so their order fixes the position of the parameters in
// the engine node.
constexpr ParamRow kArgmax[] = {
    {"axis", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axis", true},
    {"keep_dims", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kArgmin[] = {
    {"axis", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axis", true},
    {"keep_dims", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
// Absent crops become four zeros, packed as one array constant and not as four separate inputs.
constexpr ParamRow kBatchToSpace[] = {
    {"block_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param block_size", false},
    {"crops", ParamKind::Optional, kU32, 4, {0, 0, 0, 0}, "adding array param crops", false},
};
constexpr ParamRow kBuffer[] = {
    {"buffer_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param buffer_size", false},
    {"buffer_dim", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param buffer_dim", false},
    {"stride", ParamKind::Optional, kU32, 1, {1}, nullptr, false},
    {"mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"buffer_padding", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
// The axis falls back to the last dimension of the first input, 3 for rank 4. For a rank 3 input
// the default is 2, and the shim then adjusts it with a backfill of 1.
constexpr ParamRow kChannelShuffle[] = {
    {"num_groups", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param num_groups", false},
    {"axis", ParamKind::InputRankMinusOne, kU32, 0, {}, "set axis param", true},
};
// The fallback for axis is the number of entries already in the parameter list when this entry
// runs, not a value taken from the op.
constexpr ParamRow kConcat[] = {
    {"axis", ParamKind::ParamListSize, kU32, 0, {}, "adding hard-coded param axis", true},
};
// An absent dilation becomes a two-value array, while group and the flag become single values.
constexpr ParamRow kConv2d[] = {
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"group", ParamKind::Optional, kU32, 1, {1}, nullptr, false},
    {"dilation", ParamKind::Optional, kU32, 2, {1, 1}, "adding array param dilation", false},
    {"reuse_sparse_indices", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
// Same layout as the two-dimensional case, with one more dilation value for the extra spatial
// dimension.
constexpr ParamRow kConv3d[] = {
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"group", ParamKind::Optional, kU32, 1, {1}, nullptr, false},
    {"dilation", ParamKind::Optional, kU32, 3, {1, 1, 1}, "adding array param dilation", false},
    {"reuse_sparse_indicies", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kConvert[] = {
    {"dynamic_input_data", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"dynamic_output_data", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kCumulativeSum[] = {
    {"axis", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axis", true},
    {"exclusive", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"reverse", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kDepthToSpace[] = {
    {"block_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param block_size", false},
    {"mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kDepthWiseConv2d[] = {
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"dilation", ParamKind::Optional, kU32, 2, {1, 1}, "adding array param dilation", false},
};
// The three mandatory thresholds and scales come first. Among the defaults, 0x3F800000 is 1.0 for
// nms_eta, and 0xFFFFFFFF read as a signed integer is -1 for detection_limit.
constexpr ParamRow kDetectionOutput[] = {
    {"delta_scaling_factors", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param delta_scaling_factors", false},
    {"confidence_threshold", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param confidence_threshold", false},
    {"iou_threshold", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param iou_threshold", false},
    {"nms_type", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"background_class_idx", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"use_bg_in_nms", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"output_background", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
    {"share_location", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
    {"nms_eta", ParamKind::Optional, kF32, 1, {0x3F800000}, nullptr, false},
    {"detection_limit", ParamKind::Optional, kI32, 1, {0xFFFFFFFF}, nullptr, false},
};
constexpr ParamRow kElementWiseBinary[] = {
    {"operation", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kElementWiseUnary[] = {
    {"operation", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kElu[] = {
    {"alpha", ParamKind::Optional, kF32, 1, {0x3F800000}, nullptr, false},
};
// Both names yield an input whether or not the op carries them: axis falls back to 0 and axes to a
// single -1. Each goes through the shim on its own.
constexpr ParamRow kExpandDims[] = {
    {"axis", ParamKind::Optional, kU32, 1, {0}, nullptr, true},
    {"axes", ParamKind::Optional, kI32, 1, {0xFFFFFFFF}, "set string type axes param", true},
};
constexpr ParamRow kExtractGlimpse[] = {
    {"size", ParamKind::Mandatory, kI32, 0, {}, "adding mandatory param size", false},
    {"centered", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
    {"normalized", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
    {"noise", ParamKind::Optional, kI32, 1, {0}, nullptr, false},
};
constexpr ParamRow kExtractPatches[] = {
    {"size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param size", false},
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"rate", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param rate", false},
    {"padding", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kFullyConnected[] = {
    {"keep_dims", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
// The axis is expected as a signed integer here. For a mandatory entry the type converts no
// number; it serves to compare with a scalar's own type, and a tensor parameter is passed on as it
// is.
constexpr ParamRow kGather[] = {
    {"axis", ParamKind::Mandatory, kI32, 0, {}, "adding mandatory param axis", true},
};
constexpr ParamRow kGatherElements[] = {
    {"axis", ParamKind::Optional, kU32, 1, {0}, nullptr, true},
};
// The two ranks let the engine node know the real ranks of inputs 0 and 1. An op that carries a
// parameter of that name overrides the computed value, as these kinds go through the optional
// lookup.
constexpr ParamRow kGatherNd[] = {
    {"batch_dims", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"input_rank", ParamKind::Input0Rank, kU32, 0, {}, "adding LUMO custom param input_rank", false},
    {"indices_rank", ParamKind::Input1Rank, kU32, 0, {}, "adding LUMO custom param indices_rank", false},
};
constexpr ParamRow kGridSample[] = {
    {"align_corners", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"padding_mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
// The default of time_major is 1, unlike most boolean defaults in these rows.
constexpr ParamRow kGru[] = {
    {"direction", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"linear_before_reset", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"time_major", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
};
// The epsilon default 0x2B8CBCCC is 1e-12, the same word as kEpsilon12 further down.
constexpr ParamRow kInstanceNorm[] = {
    {"epsilon", ParamKind::Optional, kF32, 1, {0x2B8CBCCC}, "adding scalar param epsilon", false},
    {"mode", ParamKind::Optional, kU32, 1, {0}, "adding scalar param mode", false},
    {"region", ParamKind::Optional, kU32, 1, {0}, "adding scalar param region", false},
};
constexpr ParamRow kIsInf[] = {
    {"detect_negative", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
    {"detect_positive", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
};
// Epsilon stands before the mandatory axes, so a call that fails on missing axes has already
// appended the epsilon constant. Its default 0x3A83126F is 0.001.
constexpr ParamRow kLayerNorm[] = {
    {"epsilon", ParamKind::Optional, kF32, 1, {0x3A83126F}, nullptr, false},
    {"axes", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axes", true},
};
constexpr ParamRow kLogSoftmax[] = {
    {"axis", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axis", true},
    {"beta", ParamKind::Optional, kF32, 1, {0x3F800000}, nullptr, false},
};
// The defaults are 1.0 for alpha and bias and 0.5 for beta; radius has none and must be given.
constexpr ParamRow kLrn[] = {
    {"alpha", ParamKind::Optional, kF32, 1, {0x3F800000}, nullptr, false},
    {"beta", ParamKind::Optional, kF32, 1, {0x3F000000}, nullptr, false},
    {"bias", ParamKind::Optional, kF32, 1, {0x3F800000}, nullptr, false},
    {"radius", ParamKind::Mandatory, kI32, 0, {}, "adding mandatory param radius", false},
    {"region", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
// All ten are optional, so an op without parameters still yields ten constants. A float default of
// 0 needs no special pattern, because a zero word is also 0.0.
constexpr ParamRow kLstm[] = {
    {"direction", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"cell_clip_threshold", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"output_clip_threshold", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"time_major", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
    {"input_gate_qscale", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"forget_gate_qscale", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"cell_gate_qscale", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"output_gate_qscale", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"hidden_state_offset", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"hidden_state_qscale", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
};
constexpr ParamRow kMatMul[] = {
    {"transpose_in0", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"transpose_in1", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kMultiClassNms[] = {
    {"iou_threshold", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param iou_threshold", false},
    {"score_threshold", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"soft_nms_sigma", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
};
constexpr ParamRow kNonMaxSuppression[] = {
    {"iou_threshold", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param iou_threshold", false},
    {"score_threshold", ParamKind::Optional, kF32, 1, {0}, nullptr, false},
    {"max_boxes_selected", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kPack[] = {
    {"axis", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axis", true},
};
constexpr ParamRow kPoolAvg2d[] = {
    {"filter_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param filter_size", false},
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"count_pad_for_edges", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"rounding_mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kPoolAvg3d[] = {
    {"filter_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param filter_size", false},
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"count_pad_for_edges", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"rounding_mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kPoolMax2d[] = {
    {"filter_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param filter_size", false},
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"rounding_mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kReduceMax[] = {
    {"axes", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axes", true},
    {"keep_dims", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kReduceMean[] = {
    {"axes", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axes", true},
    {"keep_dims", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kReduceMin[] = {
    {"axes", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axes", true},
    {"keep_dims", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kReduceSum[] = {
    {"axes", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axes", true},
    {"keep_dims", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kReluMinMax[] = {
    {"min_value", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param min_value", false},
    {"max_value", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param max_value", false},
};
// The word 0xBF400000 is -0.75 as a float.
constexpr ParamRow kResize[] = {
    {"exclude_outside", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"transformation_mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"interpolation_mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"nearest_mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"cubic_coeff", ParamKind::Optional, kF32, 1, {0xBF400000}, nullptr, false},
};
constexpr ParamRow kResizeBilinear[] = {
    {"align_corners", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"half_pixel_centers", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"antialias", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kResizeNearestNeighbor[] = {
    {"align_corners", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"half_pixel_centers", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
// Epsilon defaults to 0x358637BD, which is 1e-6, and is again appended before axes.
constexpr ParamRow kRmsNorm[] = {
    {"epsilon", ParamKind::Optional, kF32, 1, {0x358637BD}, nullptr, false},
    {"axes", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axes", true},
};
// The sample counts default to -1, written as an unsigned word because the default array holds
// uint32_t.
constexpr ParamRow kRoiAlign[] = {
    {"img_size_ratio", ParamKind::Mandatory, kF32, 0, {}, "adding mandatory param img_size_ratio", false},
    {"num_samples_y", ParamKind::Optional, kI32, 1, {0xFFFFFFFF}, nullptr, false},
    {"num_samples_x", ParamKind::Optional, kI32, 1, {0xFFFFFFFF}, nullptr, false},
    {"aligned", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
    {"allow_invalid_roi", ParamKind::Optional, kB8, 1, {0}, nullptr, false},
};
constexpr ParamRow kScatterElements[] = {
    {"axis", ParamKind::Optional, kU32, 1, {0}, nullptr, true},
    {"reduction", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kScatterNd[] = {
    {"reduction", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"input_real_rank", ParamKind::Input0Rank, kU32, 0, {}, "adding LUMO custom param input_real_rank", false},
};
// The log text calls axis mandatory, but its kind makes it optional: a missing axis becomes the
// last dimension of the first input, so rank 2 gives 1 before the shim.
constexpr ParamRow kSoftmax[] = {
    {"beta", ParamKind::Optional, kF32, 1, {0x3F800000}, "adding scalar param beta", false},
    {"axis", ParamKind::InputRankMinusOne, kU32, 0, {}, "adding mandatory param axis", true},
};
constexpr ParamRow kSpaceToBatch[] = {
    {"block_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param block_size", false},
    {"pad_amount", ParamKind::Optional, kU32, 4, {0, 0, 0, 0}, "adding array param pad_amount", false},
};
constexpr ParamRow kSpaceToDepth[] = {
    {"block_size", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param block_size", false},
    {"mode", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kSplit[] = {
    {"axis", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axis", true},
    {"split_index", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param split_index", false},
};
// With no axes in the op, a single -1 is appended and shimmed like a given value.
constexpr ParamRow kSqueeze[] = {
    {"axes", ParamKind::Optional, kI32, 1, {0xFFFFFFFF}, "set string type axes param", true},
};
// The masks default to 0 one by one, so an op that gives ranges alone still yields five inputs.
constexpr ParamRow kStridedSlice[] = {
    {"ranges", ParamKind::Mandatory, kI32, 0, {}, "adding mandatory param ranges", false},
    {"begin_mask", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"end_mask", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"shrink_axes", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
    {"new_axes_mask", ParamKind::Optional, kU32, 1, {0}, nullptr, false},
};
constexpr ParamRow kTile[] = {
    {"multiples", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param multiples", false},
};
constexpr ParamRow kTopK[] = {
    {"k", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param k", false},
    {"largest", ParamKind::Optional, kB8, 1, {1}, nullptr, false},
};
// The permutation goes through the same shim as an axis, so for inputs below rank 4 the engine
// node reads the adjusted constant.
constexpr ParamRow kTranspose[] = {
    {"perm", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param perm", true},
};
constexpr ParamRow kTransposeConv2d[] = {
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"group", ParamKind::Optional, kU32, 1, {1}, nullptr, false},
};
// Here dilation stands before group, whereas kConv3d has group first. The order is part of what
// the engine node receives, so the rows must not be aligned with each other.
constexpr ParamRow kTransposeConv3d[] = {
    {"stride", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param stride", false},
    {"pad_amount", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param pad_amount", false},
    {"dilation", ParamKind::Optional, kU32, 3, {1, 1, 1}, "adding array param dilation", false},
    {"group", ParamKind::Optional, kU32, 1, {1}, nullptr, false},
};
constexpr ParamRow kUnPack[] = {
    {"axis", ParamKind::Mandatory, kU32, 0, {}, "adding mandatory param axis", true},
};

// Derives the element width from the low byte of the type code: 0x16 gives two bytes and 0x32
// gives four, and the rest count as one. lookupOptional depends on it to pack default values.
uint32_t elementBytes(uint32_t dataType) {
    switch (dataType & 0xFF) {
    case 0x16:
        return 2;
    case 0x32:
        return 4;
    default:
        return 1;
    }
}

// Gives 0 when the op has fewer inputs, so a rank can be asked for without checking the count
// first.
uint32_t inputRank(const Nyra_OpConfig_t &op, uint32_t index) {
    return inputCountOf(op) > index ? op.v1.inputTensors[index].v1.rank : 0;
}

void logBegin(const char *type) {
    apiLog(kApiLogVerbose, " <V> AppendInputParams_%s begin\n", type);
}
void logComplete(const char *type) {
    apiLog(kApiLogVerbose, " <V> AppendInputParams_%s complete\n", type);
}

// Appends a looked-up parameter, shimmed when its row says so.
Status appendLooked(const char *type, const char *name, bool shim, InputDef def, TranslatorArgs &a) {
    // Id 0 marks a parameter that was neither given nor defaulted. It is left out of the list
    // without an error, and the parameters after it move up one place.
    if (def.id == 0) return NYRA_SUCCESS;
    a.params.push_back(def);
    if (!shim) return NYRA_SUCCESS;
    apiLog(kApiLogVerbose, " <V> Op %s shim added for param %s\n", type, name);
    // The shim gets the list entry itself, because it writes the id of the adjusted node into it;
    // with def passed instead, the list would keep the old node.
    return applyAxisBackfillShim(a.fixupAxis, a.env, a.graph, a.params.back(), a.op);
}

// Looks up without touching the parameter list, which is left to appendLooked. The two null
// arguments mean that default-package operations record neither scale nodes nor lengths.
Status lookupMandatory(const char *name, uint32_t dataType, TranslatorArgs &a, InputDef &def) {
    def = {0, 0};
    return appendMandatoryParamInput(a.appendConst, a.env, a.op, name, std::strlen(name), a.graph, dataType, def,
                                     nullptr, nullptr);
}

// An optional parameter whose default is `count` values narrowed to the type's width.
Status lookupOptional(const char *name, uint32_t dataType, const uint32_t *values, uint32_t count, TranslatorArgs &a,
                      InputDef &def) {
    // Room for four values of four bytes, which is the largest default a row can hold.
    uint8_t bytes[16] = {};
    const uint32_t width = elementBytes(dataType);
    // Copies the low bytes of each word, which relies on a little-endian host. Two 32-bit ones
    // fill eight bytes, while a boolean 1 takes a single byte.
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(bytes + i * width, &values[i], width);
    // Has to be reset here, since the call below leaves def alone when it adds nothing.
    def = {0, 0};
    return appendOptionalParamInput(a.appendConst, a.env, a.op, name, std::strlen(name), a.graph, bytes, count,
                                    dataType, def, nullptr, nullptr);
}

// Runs one entry of a row: finds the value or computes its default, then appends the result
// through appendLooked. A failure returns before anything is added to the list for this entry.
Status runParam(const char *type, const ParamRow &p, TranslatorArgs &a) {
    if (p.line != nullptr) apiLog(kApiLogVerbose, " <V> Op %s %s\n", type, p.line);
    InputDef def{0, 0};
    Status st = NYRA_SUCCESS;
    if (p.kind == ParamKind::Mandatory) {
        st = lookupMandatory(p.name, p.dataType, a, def);
    } else {
        // A copy of the row's defaults, because the rows are constants shared by all ops and the
        // computed kinds replace the first value.
        uint32_t values[4] = {p.value[0], p.value[1], p.value[2], p.value[3]};
        uint32_t count = p.count;
        // The four computed kinds supply a single value taken from the op or the list. Plain
        // optional entries fall to the default label and keep the values and count of their row.
        switch (p.kind) {
        case ParamKind::InputRankMinusOne:
            values[0] = inputRank(a.op, 0) - 1, count = 1;
            break;
        case ParamKind::ParamListSize:
            // Read before this parameter is appended, so it does not count itself: with two
            // entries in the list the value is 2.
            values[0] = static_cast<uint32_t>(a.params.size()), count = 1;
            break;
        case ParamKind::Input0Rank:
            values[0] = inputRank(a.op, 0), count = 1;
            break;
        case ParamKind::Input1Rank:
            values[0] = inputRank(a.op, 1), count = 1;
            break;
        default:
            break;
        }
        st = lookupOptional(p.name, p.dataType, values, count, a, def);
    }
    if (st != NYRA_SUCCESS) return st;
    return appendLooked(type, p.name, p.shim, def, a);
}

// The function behind each default-package translator. It stops at the first failing parameter;
// what was appended until then stays in the list, so the caller must discard the whole translation
// on an error.
Status runRow(const TranslatorRow *row, TranslatorArgs &a) {
    // A hand-written translator replaces the loop entirely and writes its own begin and complete
    // lines.
    if (row->special != nullptr) return row->special(*row, a);
    logBegin(row->type);
    for (uint8_t i = 0; i < row->paramCount; ++i)
        if (Status st = runParam(row->type, row->params[i], a); st != NYRA_SUCCESS) return st;
    // Passed through "%s" so that a percent sign in the text would not be taken as a format.
    if (row->warning != nullptr) apiLog(kApiLogWarning, "%s", row->warning);
    logComplete(row->type);
    return NYRA_SUCCESS;
}

// Bit patterns of the float defaults used by the hand-written translators, since optionalOne takes
// its value as a word. In order they are 1.0, 0.5, 0.2, -1.0 and 1e-12.
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kFloatHalf = 0x3F000000u;
constexpr uint32_t kFloatPointTwo = 0x3E4CCCCDu;
constexpr uint32_t kFloatMinusOne = 0xBF800000u;
constexpr uint32_t kEpsilon12 = 0x2B8CBCCCu;

// Reinterprets the bits for the log lines; memcpy does this without breaking the aliasing rules.
float asFloat(uint32_t word) {
    float f = 0;
    std::memcpy(&f, &word, 4);
    return f;
}

// Single-value form of an optional entry for the hand-written translators. As a default is always
// supplied, a parameter missing from the op still takes its place in the list.
Status optionalOne(const char *type, const char *name, uint32_t dataType, uint32_t value, bool shim,
                   TranslatorArgs &a) {
    InputDef def{};
    if (Status st = lookupOptional(name, dataType, &value, 1, a, def); st != NYRA_SUCCESS) return st;
    return appendLooked(type, name, shim, def, a);
}

// Fails when the op lacks the parameter, so the translators below return at once and append
// nothing after it.
Status mandatoryOne(const char *type, const char *name, uint32_t dataType, bool shim, TranslatorArgs &a) {
    InputDef def{};
    if (Status st = lookupMandatory(name, dataType, a, def); st != NYRA_SUCCESS) return st;
    return appendLooked(type, name, shim, def, a);
}

// A plain row cannot express this type because the defaults of alpha and beta depend on which
// operation the op asks for. The list order is operation, alpha, beta, min_value, max_value,
// threshold.
Status elementWiseNeuron(const TranslatorRow &row, TranslatorArgs &a) {
    const char *type = row.type;
    logBegin(type);
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron adding mandatory scalar param operation\n");
    if (Status st = mandatoryOne(type, "operation", kU32, false, a); st != NYRA_SUCCESS) return st;
    // The defaults follow the operation, read as the first parameter's value word whatever its name.
    const auto operation = [&a]() -> uint32_t {
        return paramCountOf(a.op) != 0 ? a.op.v1.params[0].scalarParam.uint32Value : 0;
    };
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron checking optional scalar param alpha based on operation value\n");
    uint32_t op = operation();
    // Operation 0 gives 1.0, operation 2 gives 0.2 and the rest give 0. This is just the fallback;
    // an alpha carried by the op is used instead.
    const uint32_t alpha = op == 0 ? kFloatOne : op == 2 ? kFloatPointTwo : 0;
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron: operation %d, adding param alpha %f\n", static_cast<int>(op),
           static_cast<double>(asFloat(alpha)));
    if (Status st = optionalOne(type, "alpha", kF32, alpha, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron checking optional scalar param beta based on operation value\n");
    op = operation();
    // Operation 2 is the one that sets both: alpha 0.2 and beta 0.5. Operation 7 gives beta 1.0
    // with alpha 0.
    const uint32_t beta = op == 7 ? kFloatOne : op == 2 ? kFloatHalf : 0;
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron: operation %d, adding param beta %f\n", static_cast<int>(op),
           static_cast<double>(asFloat(beta)));
    if (Status st = optionalOne(type, "beta", kF32, beta, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron adding scalar param min_value = None\n");
    // Although the log line says None, a constant of 0.0 is appended, so the parameters after it
    // keep their positions.
    if (Status st = optionalOne(type, "min_value", kF32, 0, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron adding scalar param max_value = None\n");
    if (Status st = optionalOne(type, "max_value", kF32, 0, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op ElementWiseNeuron adding scalar param threshold = -1.0\n");
    if (Status st = optionalOne(type, "threshold", kF32, kFloatMinusOne, false, a); st != NYRA_SUCCESS) return st;
    logComplete(type);
    return NYRA_SUCCESS;
}

// Takes the axes under one of two names, then epsilon. Either way one shimmed axis input comes
// first, so the engine node sees the same layout for both spellings.
Status l2Norm(const TranslatorRow &row, TranslatorArgs &a) {
    const char *type = row.type;
    logBegin(type);
    apiLog(kApiLogVerbose, " <V> Op L2Norm adding param axes\n");
    InputDef def{};
    // A failed lookup is not returned as an error here. The list is unchanged at that point, as
    // lookupMandatory does not append to it, and the other name can take the first position.
    if (lookupMandatory("axes", kU32, a, def) == NYRA_SUCCESS) {
        if (Status st = appendLooked(type, "axes", true, def, a); st != NYRA_SUCCESS) return st;
    } else {
        // Axes absent or not convertible: the older name, with its default.
        apiLog(kApiLogVerbose, " <V> Fail to find param axes\n");
        apiLog(kApiLogVerbose, " <V> Op L2Norm adding mandatory param axis\n");
        if (Status st = optionalOne(type, "axis", kU32, 0, true, a); st != NYRA_SUCCESS) return st;
    }
    apiLog(kApiLogVerbose, " <V> Op L2Norm adding scalar param epsilon\n");
    if (Status st = optionalOne(type, "epsilon", kF32, kEpsilon12, false, a); st != NYRA_SUCCESS) return st;
    logComplete(type);
    return NYRA_SUCCESS;
}

// Written by hand because the default pad value depends on the quantization of the input. The
// order is scheme, pad_amount, pad_constant_value.
Status pad(const TranslatorRow &row, TranslatorArgs &a) {
    const char *type = row.type;
    logBegin(type);
    apiLog(kApiLogVerbose, " <V> Op Pad adding scalar param scheme\n");
    if (Status st = optionalOne(type, "scheme", kU32, 0, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op Pad adding mandatory param pad_amount\n");
    if (Status st = mandatoryOne(type, "pad_amount", kU32, false, a); st != NYRA_SUCCESS) return st;
    // Remains 0 for an op without inputs and for inputs that are not fixed point, and a zero word
    // is also 0.0 as a float.
    uint32_t value = 0;
    if (inputCountOf(a.op) != 0) {
        const Nyra_TensorV1_t &in = a.op.v1.inputTensors[0].v1;
        // An input offset of -128 gives 128. The negation is done on unsigned numbers, because
        // negating the smallest signed value would overflow.
        if (isFixedPointDataType(static_cast<uint32_t>(in.dataType))) {
            apiLog(kApiLogVerbose, " <V> Op Pad adding scalar param pad_constant_value\n");
            // The zero point's code as an integer word: the engine reads it as the quantized pad value.
            const int32_t negated =
                static_cast<int32_t>(0u - static_cast<uint32_t>(in.quantizeParams.scaleOffsetEncoding.offset));
            apiLog(kApiLogVerbose, " <V> Set pad_constant_value value to input's offset: %d\n", negated);
            value = static_cast<uint32_t>(negated);
        }
    }
    // The word is stored unconverted in a constant typed as float: 128 goes in as the bits
    // 0x00000080, not as the pattern of 128.0.
    if (Status st = optionalOne(type, "pad_constant_value", kF32, value, false, a); st != NYRA_SUCCESS) return st;
    logComplete(type);
    return NYRA_SUCCESS;
}

// The fallbacks for on_value and off_value follow the type of the first output, which a row cannot
// state. Depth and the shimmed axis come before them and must be given.
Status oneHot(const TranslatorRow &row, TranslatorArgs &a) {
    const char *type = row.type;
    logBegin(type);
    apiLog(kApiLogVerbose, " <V> Op OneHot adding mandatory param depth\n");
    if (Status st = mandatoryOne(type, "depth", kU32, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op OneHot adding mandatory param axis\n");
    if (Status st = mandatoryOne(type, "axis", kU32, true, a); st != NYRA_SUCCESS) return st;
    const uint32_t outType = outputCountOf(a.op) != 0 ? static_cast<uint32_t>(a.op.v1.outputTensors[0].v1.dataType) : 0;
    if (!isFixedPointDataType(outType)) {
        // For outputs that are not fixed point, the pair falls back to the floats 1.0 and 0.0.
        if (Status st = optionalOne(type, "on_value", kF32, kFloatOne, false, a); st != NYRA_SUCCESS) return st;
        if (Status st = optionalOne(type, "off_value", kF32, 0, false, a); st != NYRA_SUCCESS) return st;
        logComplete(type);
        return NYRA_SUCCESS;
    }
    const bool typed = outType == NYRA_DATATYPE_SFIXED_POINT_8 || outType == NYRA_DATATYPE_UFIXED_POINT_8 ||
                       outType == NYRA_DATATYPE_UFIXED_POINT_16;
    apiLog(kApiLogVerbose, " <V> Op OneHot adding param on_value\n");
    if (!typed) {
        apiLog(kApiLogError, " <E> OneHot failed to append param on_value\n");
        apiLog(kApiLogVerbose, " <V> Op OneHot adding param off_value\n");
        apiLog(kApiLogError, " <E> OneHot failed to append param off_value\n");
        logComplete(type);
        return NYRA_SUCCESS;
    }
    // For a fixed-point output, the fallbacks are the integers 1 and 0 in the output's own type,
    // narrowed to its width by lookupOptional.
    if (Status st = optionalOne(type, "on_value", outType, 1, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op OneHot adding param off_value\n");
    if (Status st = optionalOne(type, "off_value", outType, 0, false, a); st != NYRA_SUCCESS) return st;
    logComplete(type);
    return NYRA_SUCCESS;
}

// Settles the optional gamma and beta inputs first, then appends the two mandatory parameters.
// Inputs the op keeps stay in its input array, and the others go to optionalInputs, with beta
// after gamma in each case.
Status groupNorm(const TranslatorRow &row, TranslatorArgs &a) {
    const char *type = row.type;
    apiLog(kApiLogVerbose, " <V> Handling Optional Input Tensor begins\n");
    Nyra_OpConfig_t &op = a.op;
    const uint32_t count =
        op.version == NYRA_OPCONFIG_VERSION_1 && op.v1.inputTensors != nullptr ? op.v1.numOfInputs : 0;
    const Nyra_TensorV1_t *in0 = count != 0 ? &op.v1.inputTensors[0].v1 : nullptr;
    // With a count of 1 or 3 there is a first input, so in0 is not null when the later tests read
    // it. A count of 2 is refused: a missing beta must be marked by a null tensor.
    if ((count != 1 && count != 3) || in0->rank == 0 || in0->dimensions == nullptr) {
        apiLog(kApiLogError, " <E> Invalid input tensors for GroupNorm\n");
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    // The last dimension of the first input sets the length of both defaults: an input of {1, 8,
    // 8, 32} gets 32 values each.
    const uint32_t channels = in0->dimensions[in0->rank - 1];
    // Gamma (1) and beta (0) keep their positions: a real beta after a missing gamma follows gamma's default.
    uint32_t kept = 1;
    // The gap flag is set once a default has been made, and from then on the remaining inputs go
    // to optionalInputs. The changed flag says that the input array no longer matches what is
    // kept.
    bool gap = false, changed = false;
    for (uint32_t index = 1; index <= 2; ++index) {
        const bool given = count > index;
        const Nyra_Tensor_t *t = given ? &op.v1.inputTensors[index] : nullptr;
        const bool present = given && t->v1.type != NYRA_TENSOR_TYPE_NULL;
        // A null placeholder leaves the graph's tensor table and forces a new input array, whereas
        // an input that was not passed at all needs neither.
        if (given && !present) {
            a.graph.tensors.erase(t->v1.id);
            changed = true;
        }
        // As long as nothing is missing, inputs stay where they are. When both are real, kept
        // reaches 3 and the op is not altered.
        if (present && !gap) {
            ++kept;
            continue;
        }
        if (present) {
            // This is the real beta behind a defaulted gamma. It leaves the input array, so it
            // must have a producer by now, through which it is added to the optional inputs.
            const auto it = a.graph.tensors.find(t->v1.id);
            if (it == a.graph.tensors.end() || !it->second->inputDef.assigned) {
                apiLog(kApiLogError, " <E> Invalid input tensors for GroupNorm\n");
                return NYRA_GRAPH_ERROR_INVALID_TENSOR;
            }
            a.optionalInputs.push_back(registeredInputDef(*it->second));
            changed = true;
            continue;
        }
        gap = true;
        // Gamma is filled with 1 and beta with 0, both as 32-bit floats because kF32 is passed as
        // the type.
        InputDef def{};
        if (Status st = appendDefaultOptionalTensor(a.appendConst, a.env, &channels, def, a.graph, true,
                                                    index == 1 ? 1 : 0, kF32);
            st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to create default optional tensor\n");
            return st;
        }
        a.optionalInputs.push_back(def);
    }
    // Null gamma with a real beta: gamma's default and beta's producer go to optionalInputs, and
    // one input is kept. Real gamma with a null beta: two inputs are kept. With a single input
    // nothing is rebuilt, though both defaults were appended.
    if (changed) {
        a.replacement.assign(op.v1.inputTensors, op.v1.inputTensors + kept);
        // The op now points into a.replacement, so that vector must stay unchanged for as long as
        // the op is used.
        op.v1.inputTensors = a.replacement.data();
        op.v1.numOfInputs = kept;
    }
    apiLog(kApiLogVerbose, " <V> AppendInputParams_GroupNorm begins\n");
    apiLog(kApiLogVerbose, " <V> Op GroupNorm adding mandatory param epsilon\n");
    if (Status st = mandatoryOne(type, "epsilon", kF32, false, a); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op GroupNorm adding mandatory param group\n");
    if (Status st = mandatoryOne(type, "group", kU32, false, a); st != NYRA_SUCCESS) return st;
    logComplete(type);
    return NYRA_SUCCESS;
}

// Builds a table entry from the type name alone: Elu becomes the text "Elu", the array kElu and
// its size. The array must be named after the op type exactly, and the count has to fit in eight
// bits.
#define KXN_ROW(T)                                                                                                     \
    { #T, k##T, static_cast < uint8_t>(std::size(k##T)), nullptr, nullptr }
// An entry without parameters still makes the type known; without it, appendInputParamsMap would
// find no translator for such an op.
#define KXN_EMPTY(T)                                                                                                   \
    { #T, nullptr, 0, nullptr, nullptr }
// The function given here takes over from the row loop, so the entry needs no parameter array.
#define KXN_SPECIAL(T, fn)                                                                                             \
    { #T, nullptr, 0, fn, nullptr }

// Logged by runRow after the parameters of both transposed convolutions have been appended,
// whether or not the op carries such a parameter.
constexpr const char *kOutputPaddingWarning = " <W> Output padding param cannot be set explicitly. Skipping param\n";

// Grouped for reading and not in search order; SortedRows puts a copy in order, so a new type can
// be added anywhere.
constexpr TranslatorRow kRows[] = {
    KXN_ROW(Argmax),
    KXN_ROW(Argmin),
    KXN_ROW(BatchToSpace),
    KXN_ROW(Buffer),
    KXN_ROW(ChannelShuffle),
    KXN_ROW(Concat),
    KXN_ROW(Conv2d),
    KXN_ROW(Conv3d),
    KXN_ROW(Convert),
    KXN_ROW(CumulativeSum),
    KXN_ROW(DepthToSpace),
    KXN_ROW(DepthWiseConv2d),
    KXN_ROW(DetectionOutput),
    KXN_ROW(ElementWiseBinary),
    KXN_ROW(ElementWiseUnary),
    KXN_ROW(Elu),
    KXN_ROW(ExpandDims),
    KXN_ROW(ExtractGlimpse),
    KXN_ROW(ExtractPatches),
    KXN_ROW(FullyConnected),
    KXN_ROW(Gather),
    KXN_ROW(GatherElements),
    KXN_ROW(GatherNd),
    KXN_ROW(GridSample),
    KXN_ROW(Gru),
    KXN_ROW(InstanceNorm),
    KXN_ROW(IsInf),
    KXN_ROW(LayerNorm),
    KXN_ROW(LogSoftmax),
    KXN_ROW(Lrn),
    KXN_ROW(Lstm),
    KXN_ROW(MatMul),
    KXN_ROW(MultiClassNms),
    KXN_ROW(NonMaxSuppression),
    KXN_ROW(Pack),
    KXN_ROW(PoolAvg2d),
    KXN_ROW(PoolAvg3d),
    KXN_ROW(PoolMax2d),
    KXN_ROW(ReduceMax),
    KXN_ROW(ReduceMean),
    KXN_ROW(ReduceMin),
    KXN_ROW(ReduceSum),
    KXN_ROW(ReluMinMax),
    KXN_ROW(Resize),
    KXN_ROW(ResizeBilinear),
    KXN_ROW(ResizeNearestNeighbor),
    KXN_ROW(RmsNorm),
    KXN_ROW(RoiAlign),
    KXN_ROW(ScatterElements),
    KXN_ROW(ScatterNd),
    KXN_ROW(Softmax),
    KXN_ROW(SpaceToBatch),
    KXN_ROW(SpaceToDepth),
    KXN_ROW(Split),
    KXN_ROW(Squeeze),
    KXN_ROW(StridedSlice),
    KXN_ROW(Tile),
    KXN_ROW(TopK),
    KXN_ROW(Transpose),
    {"TransposeConv2d", kTransposeConv2d, static_cast<uint8_t>(std::size(kTransposeConv2d)), nullptr,
     kOutputPaddingWarning},
    {"TransposeConv3d", kTransposeConv3d, static_cast<uint8_t>(std::size(kTransposeConv3d)), nullptr,
     kOutputPaddingWarning},
    KXN_ROW(UnPack),
    KXN_SPECIAL(ElementWiseNeuron, elementWiseNeuron),
    KXN_SPECIAL(GroupNorm, groupNorm),
    KXN_SPECIAL(L2Norm, l2Norm),
    KXN_SPECIAL(OneHot, oneHot),
    KXN_SPECIAL(Pad, pad),
    // Types whose parameters the engine operator does not take: begin and complete lines only.
    KXN_EMPTY(ElementWiseAbs),
    KXN_EMPTY(ElementWiseAdd),
    KXN_EMPTY(ElementWiseAnd),
    KXN_EMPTY(ElementWiseAsin),
    KXN_EMPTY(ElementWiseAtan),
    KXN_EMPTY(ElementWiseCeil),
    KXN_EMPTY(ElementWiseCos),
    KXN_EMPTY(ElementWiseDivide),
    KXN_EMPTY(ElementWiseEqual),
    KXN_EMPTY(ElementWiseExp),
    KXN_EMPTY(ElementWiseFloor),
    KXN_EMPTY(ElementWiseFloorDiv),
    KXN_EMPTY(ElementWiseGreater),
    KXN_EMPTY(ElementWiseGreaterEqual),
    KXN_EMPTY(ElementWiseLess),
    KXN_EMPTY(ElementWiseLessEqual),
    KXN_EMPTY(ElementWiseLog),
    KXN_EMPTY(ElementWiseMaximum),
    KXN_EMPTY(ElementWiseMinimum),
    KXN_EMPTY(ElementWiseMultiply),
    KXN_EMPTY(ElementWiseNeg),
    KXN_EMPTY(ElementWiseNot),
    KXN_EMPTY(ElementWiseNotEqual),
    KXN_EMPTY(ElementWiseOr),
    KXN_EMPTY(ElementWisePower),
    KXN_EMPTY(ElementWiseRound),
    KXN_EMPTY(ElementWiseRsqrt),
    KXN_EMPTY(ElementWiseSelect),
    KXN_EMPTY(ElementWiseSign),
    KXN_EMPTY(ElementWiseSin),
    KXN_EMPTY(ElementWiseSquareRoot),
    KXN_EMPTY(ElementWiseSquaredDifference),
    KXN_EMPTY(ElementWiseSubtract),
    KXN_EMPTY(ElementWiseXor),
    KXN_EMPTY(Batchnorm),
    KXN_EMPTY(Cast),
    KXN_EMPTY(CreateSparse),
    KXN_EMPTY(Dequantize),
    KXN_EMPTY(Gelu),
    KXN_EMPTY(GetSparseIndices),
    KXN_EMPTY(GetSparseValues),
    KXN_EMPTY(HardSwish),
    KXN_EMPTY(NonZero),
    KXN_EMPTY(Prelu),
    KXN_EMPTY(Quantize),
    KXN_EMPTY(Relu),
    KXN_EMPTY(Relu1),
    KXN_EMPTY(Relu6),
    KXN_EMPTY(Reshape),
    KXN_EMPTY(Sigmoid),
    KXN_EMPTY(SparseToDense),
    KXN_EMPTY(Tanh),
};
// Adding or removing a type fails to build until this number is changed as well, which catches an
// entry lost by accident.
static_assert(std::size(kRows) == 119, "the default package has 119 op types");

#undef KXN_ROW
#undef KXN_EMPTY
#undef KXN_SPECIAL

// A sorted copy of kRows for the binary search in appendInputParamsMap. The pointers inside the
// rows still refer to the constant arrays above.
struct SortedRows {
    std::array<TranslatorRow, std::size(kRows)> rows;
    SortedRows() {
        std::copy(std::begin(kRows), std::end(kRows), rows.begin());
        // Must use the same strcmp order as the lookup. With a different order the binary search
        // would miss types that are in the table.
        std::sort(rows.begin(), rows.end(),
                  [](const TranslatorRow &x, const TranslatorRow &y) { return std::strcmp(x.type, y.type) < 0; });
    }
};

// Sorted once, on the first call. The array is not changed or moved afterwards, so pointers to its
// rows stay valid while the program runs.
const SortedRows &sortedRows() {
    static const SortedRows rows;
    return rows;
}

} // namespace

// Hands out the sorted array with its length. The caller borrows the rows and must not free them.
const TranslatorRow *translatorRows(size_t &count) {
    count = sortedRows().rows.size();
    return sortedRows().rows.data();
}

// Pairs the function that appends the parameters with the row it needs. An unknown type of the
// default package gives an empty Translator, which the caller has to check before calling through
// it.
Translator appendInputParamsMap(const Nyra_OpConfig_t &op) {
    // Operations of other packages share one function and need no row, so null is passed and that
    // function ignores the argument.
    if (std::strcmp(packageOf(op), kDefaultPackage) != 0) return {&appendInputParamsByOrder, nullptr};
    const auto &rows = sortedRows().rows;
    const char *type = typeOf(op);
    const auto it = std::lower_bound(rows.begin(), rows.end(), type,
                                     [](const TranslatorRow &r, const char *t) { return std::strcmp(r.type, t) < 0; });
    // The search returns the first row not below the name, which may be a different type or the
    // end, so equality is tested separately.
    if (it == rows.end() || std::strcmp(it->type, type) != 0) return {};
    return {&runRow, &*it};
}

// Appends the parameters of an op from another package, in the order that package declared or,
// without a declaration, in the order the op lists them. On success each appended parameter has
// one entry in params, paramScaleIds and paramLengths.
Status appendInputParamsByOrder(const TranslatorRow *, TranslatorArgs &a) {
    if (a.manager == nullptr) {
        apiLog(kApiLogError, " <E> Invalid OpPackage manager, cannot append input params\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    const char *package = packageOf(a.op), *type = typeOf(a.op);
    // Works on the last entry of the parameter list, so it must run directly after the parameter
    // was pushed. Which names count as axes is asked of the package manager and not read from a
    // row.
    const auto shim = [&](const char *paramName) -> Status {
        if (!a.manager->isAxisParam(package, paramName)) return NYRA_SUCCESS;
        apiLog(kApiLogVerbose, " <V> Op %s::%s shim added for param %s\n", package, nameOf(a.op), paramName);
        return applyAxisBackfillShim(a.fixupAxis, a.env, a.graph, a.params.back(), a.op);
    };
    const std::vector<ParamOrderEntry> *order = a.manager->getParamOrder(package, type);
    if (order == nullptr) {
        // Nothing is declared, so no parameter can be found missing and no default is applied;
        // what the op carries is passed on as it stands.
        for (uint32_t i = 0; i < paramCountOf(a.op); ++i) {
            const Nyra_Param_t &param = a.op.v1.params[i];
            // The entry is created first and filled through the reference. This holds because
            // nothing else is pushed to a.params until the shim has run on it.
            InputDef &def = a.params.emplace_back(InputDef{0, 0});
            if (Status st = appendParamInput(a.appendConst, a.env, a.graph, param, kF32, def, &a.paramScaleIds);
                st != NYRA_SUCCESS)
                return st;
            if (Status st = shim(textOr(param.name)); st != NYRA_SUCCESS) return st;
            if (Status st = recordParamLength(param, &a.paramLengths); st != NYRA_SUCCESS) return st;
        }
        return NYRA_SUCCESS;
    }
    // A separate pass over the mandatory names, so that a missing one is reported before the loop
    // below adds constant nodes to the engine graph.
    for (const ParamOrderEntry &entry : *order) {
        if (entry.isMandatory && findParam(a.op, entry.name.data(), entry.name.size()) == nullptr) {
            apiLog(kApiLogError, " <E> Op %s:%s parameter %s not found\n", package, type, entry.name.c_str());
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
    }
    for (const ParamOrderEntry &entry : *order) {
        InputDef def{0, 0};
        Status st = appendMandatoryParamInput(a.appendConst, a.env, a.op, entry.name.data(), entry.name.size(), a.graph,
                                              kF32, def, &a.paramScaleIds, &a.paramLengths);
        // An absent name comes back with this status, and the default declared for the entry takes
        // its place. Other errors end the translation further down.
        if (st == NYRA_GRAPH_ERROR_INVALID_ARGUMENT) {
            // An optional parameter with neither a value nor a default is skipped, so the later
            // ones move up a place in all three lists.
            if (entry.defaultParam == nullptr) continue;
            // The attempt above may have written to def before it failed, so it is cleared before
            // the default is tried.
            def = {0, 0};
            st = appendDefaultParamInput(a.appendConst, a.env, a.graph, *entry.defaultParam, kF32, def,
                                         &a.paramScaleIds);
            if (st != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Op %s:%s fails to be created using default param %s\n", package, type,
                       entry.name.c_str());
                return st;
            }
            // appendDefaultParamInput records the scale node but not the length, so the length is
            // added here to keep both lists the same size.
            if (st = recordParamLength(*entry.defaultParam, &a.paramLengths); st != NYRA_SUCCESS) return st;
        } else if (st != NYRA_SUCCESS) {
            return st;
        }
        // Pushed before the shim runs, because the shim replaces the node id in the last entry of
        // the list.
        a.params.push_back(def);
        if (st = shim(entry.name.c_str()); st != NYRA_SUCCESS) return st;
    }
    return NYRA_SUCCESS;
}

} // namespace nyra::lumo::translation
