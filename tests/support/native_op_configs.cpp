#include "support/native_op_configs.h"

namespace support {

namespace {

constexpr Nyra_DataType_t F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          U16 = NYRA_DATATYPE_UFIXED_POINT_16, I32 = NYRA_DATATYPE_INT_32, U32 = NYRA_DATATYPE_UINT_32;

void argReduce(OpConfigBuilder &b) {
    b.input(U8, {1, 2, 3, 4});
    b.scalarU32("axis", 3);
    b.output(I32, {1, 2, 3});
}

void axisAlignedBboxTransform(OpConfigBuilder &b) {
    b.input(F32, {10, 4});
    b.input(F32, {10, 8});
    b.input(I32, {10});
    b.input(F32, {1, 2});
    b.output(F32, {10, 8});
}

void bboxTransform(OpConfigBuilder &b) {
    b.input(F32, {6, 5});
    b.input(F32, {6, 8});
    b.input(F32, {2, 3});
    b.output(F32, {6, 8});
    b.output(I32, {2});
    b.tensorU32("weights", {1, 1, 1, 1}, {}, F32);
}

void boxWithNmsLimit(OpConfigBuilder &b) {
    b.input(F32, {10, 12});
    b.input(F32, {10, 3});
    b.input(I32, {10});
    b.output(F32, {7, 4});
    b.output(F32, {7});
    b.output(I32, {7});
    b.output(I32, {7});
    b.scalarI32("nms_kernel_method", 1);
    b.scalarF32("nms_score_threshold", 0.1f);
    b.scalarF32("iou_threshold", 0.5f);
    b.scalarF32("sigma", 0.5f);
}

void collectRpnProposals(OpConfigBuilder &b) {
    for (uint32_t level = 0; level < 5; ++level)
        b.input(F32, {10, 5});
    for (uint32_t level = 0; level < 5; ++level)
        b.input(F32, {10});
    b.output(F32, {50, 5});
}

void combinedNms(OpConfigBuilder &b) {
    b.input(F32, {2, 100, 1, 4});
    b.input(F32, {2, 100, 80});
    b.output(F32, {2, 100, 4});
    b.output(F32, {2, 100});
    b.output(I32, {2, 100});
    b.output(U32, {2});
    b.scalarU32("max_boxes_per_class", 10);
    b.scalarU32("max_total_boxes", 100);
    b.scalarF32("iou_threshold", 0.5f);
}

void cropAndResize(OpConfigBuilder &b) {
    b.input(F32, {2, 20, 30, 3});
    b.input(F32, {6, 4});
    b.input(I32, {6});
    b.output(F32, {6, 7, 9, 3});
    b.tensorU32("resize_dims", {7, 9});
}

void detectionOutput(OpConfigBuilder &b) {
    b.input(U8, {2, 5, 3});
    b.input(U8, {2, 5, 4});
    b.input(U8, {10, 4});
    b.output(U8, {2, 7});
    b.output(F32, {2, 7, 4});
    b.output(I32, {2, 7});
    b.output(U32, {2});
    b.tensorU32("delta_scaling_factors", {1, 1, 1, 1}, {}, F32);
    b.scalarF32("confidence_threshold", 0.5f);
    b.scalarF32("iou_threshold", 0.5f);
}

void distributeFpnProposals(OpConfigBuilder &b) {
    b.input(F32, {11, 5});
    b.output(I32, {11});
    for (uint32_t level = 1; level <= 4; ++level)
        b.output(F32, {level, 5});
}

void generateProposals(OpConfigBuilder &b) {
    b.input(F32, {1, 4, 4, 3});
    b.input(F32, {1, 4, 4, 12});
    b.input(F32, {3, 4});
    b.input(F32, {1, 2});
    b.output(F32, {20});
    b.output(F32, {20, 4});
    b.output(I32, {20});
    b.tensorU32("img_size_ratio", {1, 1}, {}, F32);
    b.scalarF32("iou_threshold", 0.7f);
}

void gridSample(OpConfigBuilder &b) {
    b.input(F32, {2, 8, 8, 3});
    b.input(F32, {2, 5, 6, 2});
    b.output(F32, {2, 5, 6, 3});
}

void heatMapMaxKeyPoint(OpConfigBuilder &b) {
    b.input(F32, {3, 8, 8, 17});
    b.input(F32, {3, 4});
    b.output(F32, {3, 17});
    b.output(F32, {3, 17, 2});
}

void imageProjectionTransform(OpConfigBuilder &b) {
    b.input(U8, {1, 8, 8, 3});
    b.input(F32, {1, 8});
    b.output(U8, {1, 8, 8, 3});
}

void multiClassNms(OpConfigBuilder &b) {
    b.input(U8, {2, 50, 4});
    b.input(U16, {2, 50, 4});
    b.output(F32, {2, 10, 4});
    b.output(U16, {2, 10});
    b.output(I32, {2, 10});
    b.output(U32, {2});
    b.scalarF32("iou_threshold", 0.5f);
}

void nonMaxSuppression(OpConfigBuilder &b) {
    b.input(U8, {2, 10, 4});
    b.input(U8, {2, 3, 10});
    b.output(I32, {60, 3});
    b.scalarF32("iou_threshold", 0.5f);
    b.scalarU32("max_boxes_selected", 100);
}

void floatPair(OpConfigBuilder &b) {
    b.input(F32, {2, 3});
    b.input(F32, {2, 3});
    b.output(F32, {2, 3});
}

void integerPair(OpConfigBuilder &b) {
    b.input(I32, {2, 3});
    b.input(I32, {2, 3});
    b.output(I32, {2, 3});
}

void floatUnary(OpConfigBuilder &b) {
    b.input(F32, {4});
    b.output(F32, {4});
}

void l2Pool2d(OpConfigBuilder &b) {
    b.input(F32, {1, 4, 4, 3});
    b.output(F32, {1, 3, 3, 3});
    b.tensorU32("filter_size", {2, 2});
    b.tensorU32("stride", {1, 1});
    b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
}

void poolMax3d(OpConfigBuilder &b) {
    b.input(F32, {1, 4, 4, 4, 3});
    b.output(F32, {1, 3, 3, 3, 3});
    b.tensorU32("filter_size", {2, 2, 2});
    b.tensorU32("stride", {1, 1, 1});
    b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
}

} // namespace

const std::map<std::string, ConfigFill> &validOpConfigs() {
    static const std::map<std::string, ConfigFill> configs = {
        {"Argmax", argReduce},
        {"Argmin", argReduce},
        {"AxisAlignedBboxTransform", axisAlignedBboxTransform},
        {"BboxTransform", bboxTransform},
        {"BoxWithNmsLimit", boxWithNmsLimit},
        {"CollectRpnProposals", collectRpnProposals},
        {"CombinedNms", combinedNms},
        {"CropAndResize", cropAndResize},
        {"DetectionOutput", detectionOutput},
        {"DistributeFpnProposals", distributeFpnProposals},
        {"ElementWiseFmod", floatPair},
        {"ElementWiseMod", integerPair},
        {"ElementWiseSoftplus", floatUnary},
        {"GenerateProposals", generateProposals},
        {"GridSample", gridSample},
        {"HeatMapMaxKeyPoint", heatMapMaxKeyPoint},
        {"ImageProjectionTransform", imageProjectionTransform},
        {"L2Pool2d", l2Pool2d},
        {"MultiClassNms", multiClassNms},
        {"NonMaxSuppression", nonMaxSuppression},
        {"PoolMax3d", poolMax3d},
    };
    return configs;
}

} // namespace support
