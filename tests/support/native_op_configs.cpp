/*
 * Maps operator type names to functions that describe one small configuration of that type on an
 * OpConfigBuilder. A caller looks a name up and runs the fill on its builder. Inputs and outputs
 * carry no names, so the order of the calls is what tells them apart, while parameters go by name.
 * Extents and parameters within a function depend on each other, so changing one number means
 * recomputing the shapes that follow from it. Types with the same operands share a function or a
 * template, and further types come from the data-movement cases.
 */
#include "support/native_op_configs.h"

#include <vector>

#include "support/data_movement_cases.h"
#include "support/weight_op_configs.h"

namespace support {

namespace {

// same, lastAxis and pool take these as template arguments, so they must stay constant
// expressions. I32 and S32 are different types: the plain integer, as for indices, and the 32-bit
// fixed-point one, as for the lstm inputs of {16}.
constexpr Nyra_DataType_t F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          U16 = NYRA_DATATYPE_UFIXED_POINT_16, I32 = NYRA_DATATYPE_INT_32, U32 = NYRA_DATATYPE_UINT_32,
                          F16 = NYRA_DATATYPE_FLOAT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
                          S16 = NYRA_DATATYPE_SFIXED_POINT_16, S32 = NYRA_DATATYPE_SFIXED_POINT_32,
                          B8 = NYRA_DATATYPE_BOOL_8;
using Dims = std::vector<uint32_t>;

// Axis 3 is the input's last, of extent 4, and the output drops it: {1, 2, 3, 4} gives {1, 2, 3}.
// The output holds positions, so it is I32 whatever the input's type.
void argReduce(OpConfigBuilder &b) {
    b.input(U8, {1, 2, 3, 4});
    b.scalarU32("axis", 3);
    b.output(I32, {1, 2, 3});
}

// Ten boxes, so the first three inputs and the output share the extent 10. The 8 is 2 classes x 4
// box values, and the {10} input gives the image of each box.
void axisAlignedBboxTransform(OpConfigBuilder &b) {
    b.input(F32, {10, 4});
    b.input(F32, {10, 8});
    b.input(I32, {10});
    b.input(F32, {1, 2});
    b.output(F32, {10, 8});
}

// Six boxes with 8 = 2 classes x 4 values each. The image input has 2 rows, which is also the
// length of the I32 output.
void bboxTransform(OpConfigBuilder &b) {
    b.input(F32, {6, 5});
    b.input(F32, {6, 8});
    b.input(F32, {2, 3});
    b.output(F32, {6, 8});
    b.output(I32, {2});
    b.tensorU32("weights", {1, 1, 1, 1}, {}, F32);
}

// The 12 columns are 3 classes x 4 box values, matching the 3 score columns of the second input.
// The four outputs describe the same selected boxes, so their first extent, 7, must stay equal.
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

// The box inputs of all five levels come first and then the five score inputs, so the two loops
// cannot be merged into one.
void collectRpnProposals(OpConfigBuilder &b) {
    for (uint32_t level = 0; level < 5; ++level)
        b.input(F32, {10, 5});
    for (uint32_t level = 0; level < 5; ++level)
        b.input(F32, {10});
    // Room for all boxes of all levels: 5 x 10 = 50.
    b.output(F32, {50, 5});
}

// The extent 1 in the box input means that the 80 classes share one set of boxes. The 100 of the
// outputs equals max_total_boxes, and the U32 output has one count per batch.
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

// Six boxes cut from 2 images, the {6} input naming the image of each. The output takes 6 from the
// boxes, 7 x 9 from resize_dims and the 3 channels from the image.
void cropAndResize(OpConfigBuilder &b) {
    b.input(F32, {2, 20, 30, 3});
    b.input(F32, {6, 4});
    b.input(I32, {6});
    b.output(F32, {6, 7, 9, 3});
    b.tensorU32("resize_dims", {7, 9});
}

// The first three outputs describe the same detections, so the capacity 7 must be equal in them;
// the U32 output has one count for each of the 2 batches.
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
    // The level outputs have 1, 2, 3 and 4 rows, so no two share a shape; the five columns are
    // those of the input.
    for (uint32_t level = 1; level <= 4; ++level)
        b.output(F32, {level, 5});
}

// Three anchors at each cell of a 4 x 4 map: 3 scores and 3 x 4 = 12 box values per cell, and 3
// anchor rows. That gives 48 candidates, of which the outputs have room for 20.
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

// The grid's last extent is 2, one x and one y per sample. The output takes 5 x 6 from the grid
// and the 3 channels from the image.
void gridSample(OpConfigBuilder &b) {
    b.input(F32, {2, 8, 8, 3});
    b.input(F32, {2, 5, 6, 2});
    b.output(F32, {2, 5, 6, 3});
}

// Three boxes with 17 key points each. The first output has one score per point, the second an x
// and a y.
void heatMapMaxKeyPoint(OpConfigBuilder &b) {
    b.input(F32, {3, 8, 8, 17});
    b.input(F32, {3, 4});
    b.output(F32, {3, 17});
    b.output(F32, {3, 17, 2});
}

// The second input holds the eight coefficients of one projective transform per image.
void imageProjectionTransform(OpConfigBuilder &b) {
    b.input(U8, {1, 8, 8, 3});
    b.input(F32, {1, 8});
    b.output(U8, {1, 8, 8, 3});
}

// The two extents of 4 mean different things: box coordinates in the first input, classes in the
// second. The first three outputs share the capacity 10.
void multiClassNms(OpConfigBuilder &b) {
    b.input(U8, {2, 50, 4});
    b.input(U16, {2, 50, 4});
    b.output(F32, {2, 10, 4});
    b.output(U16, {2, 10});
    b.output(I32, {2, 10});
    b.output(U32, {2});
    b.scalarF32("iou_threshold", 0.5f);
}

// Here the classes come before the boxes in the score input, unlike in multiClassNms. At most 2
// batches x 3 classes x 10 boxes = 60 rows can be selected, so the limit of 100 does not bind. A
// row is batch, class and box index.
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

// Each spatial axis gives (4 - 2) / 1 + 1 = 3. The pad amounts are a before and after pair per
// axis, hence the shape {2, 2}.
void l2Pool2d(OpConfigBuilder &b) {
    b.input(F32, {1, 4, 4, 3});
    b.output(F32, {1, 3, 3, 3});
    b.tensorU32("filter_size", {2, 2});
    b.tensorU32("stride", {1, 1});
    b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
}

// As l2Pool2d with a depth axis added: filter and stride get three values, and the padding three
// pairs.
void poolMax3d(OpConfigBuilder &b) {
    b.input(F32, {1, 4, 4, 4, 3});
    b.output(F32, {1, 3, 3, 3, 3});
    b.tensorU32("filter_size", {2, 2, 2});
    b.tensorU32("stride", {1, 1, 1});
    b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
}

// Elementwise and activation types: every input and the output of one shape.
template <size_t Inputs, Nyra_DataType_t In, Nyra_DataType_t Out> void same(OpConfigBuilder &b) {
    for (size_t i = 0; i < Inputs; ++i)
        b.input(In, {1, 2, 3, 4});
    b.output(Out, {1, 2, 3, 4});
}
// Operation is a template argument so that each instance is a plain function that goes straight
// into the map.
template <size_t Inputs, uint32_t Operation> void withOperation(OpConfigBuilder &b) {
    same<Inputs, F32, F32>(b);
    b.scalarU32("operation", Operation);
}

void select(OpConfigBuilder &b) {
    b.input(B8, {1, 2, 3, 4});
    b.input(F32, {1, 2, 3, 4});
    b.input(F32, {1, 2, 3, 4});
    b.output(F32, {1, 2, 3, 4});
}

void reluMinMax(OpConfigBuilder &b) {
    same<1, F32, F32>(b);
    b.scalarF32("min_value", 0.0f);
    b.scalarF32("max_value", 1.0f);
}

// The slopes have the extent 4 of the input's last axis, one per channel.
void prelu(OpConfigBuilder &b) {
    b.input(F32, {1, 2, 3, 4});
    b.input(F32, {4});
    b.output(F32, {1, 2, 3, 4});
}

// The mask has one value per batch and position of the last axis, so the 8 rows share it.
void maskedSoftmax(OpConfigBuilder &b) {
    b.input(F32, {1, 1, 8, 16});
    b.input(F32, {1, 16});
    b.output(F32, {1, 1, 8, 16});
}

// Normalizations, recurrent layers, softmax and pools.
void unaryNorm(OpConfigBuilder &b, Nyra_DataType_t t) {
    // The common operands only. The extra type argument keeps this out of the map; its callers add
    // the parameters their types need.
    b.input(t, {1, 2, 2, 4});
    b.output(t, {1, 2, 2, 4});
}

void groupNorm(OpConfigBuilder &b) {
    unaryNorm(b, U8);
    b.scalarF32("epsilon", 1e-5f);
    // The group count must divide the 4 channels; 2 gives two channels per group.
    b.scalarU32("group", 2);
}

void instanceNorm(OpConfigBuilder &b) {
    b.input(U8, {1, 2, 2, 4});
    b.input(U8, {4});
    b.output(U8, {1, 2, 2, 4});
}

template <Nyra_DataType_t T> void lastAxis(OpConfigBuilder &b) {
    unaryNorm(b, T);
    b.scalarU32("axis", 3);
}

// The same axis as lastAxis names, but as a list under another parameter name, so the two cannot
// share a function.
void lastAxes(OpConfigBuilder &b) {
    unaryNorm(b, U8);
    b.tensorU32("axes", {3});
}

void lrn(OpConfigBuilder &b) {
    unaryNorm(b, U8);
    b.scalarI32("radius", 2);
}

// Batch 2, 8 input features, 16 cells and a projected output of 4. The loop indices are the input
// positions: 1 to 3 weight the input ({16, 8}), 4 to 6 the previous output ({16, 4}), and 7 to 9
// are biases. The cell state output keeps 16 columns, the other two have 4.
void lstm(OpConfigBuilder &b) {
    b.input(U8, {2, 8});
    for (int i = 1; i <= 3; ++i)
        b.input(U8, {16, 8});
    for (int i = 4; i <= 6; ++i)
        b.input(U8, {16, 4});
    for (int i = 7; i <= 9; ++i)
        b.input(S32, {16});
    b.output(U8, {2, 4});
    b.output(S16, {2, 16});
    b.output(U8, {2, 4});
}

// Five steps, batch 2, 8 features, 6 units: three input weights of {6, 8}, then three recurrent
// weights of {6, 6}. The first output holds all steps, the second one state.
void gru(OpConfigBuilder &b) {
    b.input(F16, {5, 2, 8});
    for (int k = 0; k < 3; ++k)
        b.input(F16, {6, 8});
    for (int k = 0; k < 3; ++k)
        b.input(F16, {6, 6});
    b.output(F16, {5, 2, 6});
    b.output(F16, {1, 2, 6});
}

// ThreeD adds a depth axis. Window 2 and stride 2 without padding turn each extent 4 into (4 - 2)
// / 2 + 1 = 2. Dims is spelled out because a conditional expression cannot take bare braces.
template <Nyra_DataType_t T, bool ThreeD> void pool(OpConfigBuilder &b) {
    b.input(T, ThreeD ? Dims{1, 4, 4, 4, 2} : Dims{1, 4, 4, 2});
    b.tensorU32("filter_size", ThreeD ? Dims{2, 2, 2} : Dims{2, 2});
    b.tensorU32("stride", ThreeD ? Dims{2, 2, 2} : Dims{2, 2});
    b.tensorU32("pad_amount", ThreeD ? Dims{0, 0, 0, 0, 0, 0} : Dims{0, 0, 0, 0}, ThreeD ? Dims{3, 2} : Dims{2, 2});
    b.output(T, ThreeD ? Dims{1, 2, 2, 2, 2} : Dims{1, 2, 2, 2});
}

void moments(OpConfigBuilder &b) {
    b.input(F32, {2, 3, 4});
    b.tensorU32("axes", {1}, {}, I32);
    // Without kept dims, axis 1 of extent 3 vanishes and {2, 3, 4} gives {2, 4}; with them the
    // outputs would have to be {2, 1, 4}.
    b.scalarBool("keep_dims", false);
    b.output(F32, {2, 4});
    b.output(F32, {2, 4});
}

// The region pools: 8 features of a 32x32 image, 10 regions.
void regions(OpConfigBuilder &b) {
    b.input(F32, {1, 32, 32, 8});
    b.input(F32, {10, 4});
    b.input(I32, {10});
    const float ratio[2] = {1.0f, 1.0f};
    Nyra_Tensor_t t = b.tensor(F32, {2});
    t.v1.type = NYRA_TENSOR_TYPE_STATIC;
    // The size is in bytes, 2 floats x 4 = 8, and must match the shape {2} of the tensor.
    b.tensorParam("img_size_ratio", b.withData(t, ratio, sizeof ratio));
    b.output(F32, {10, 7, 7, 8});
}

void conditional(OpConfigBuilder &b) {
    b.input(B8, {});
    Nyra_Scalar_t s{};
    s.dataType = NYRA_DATATYPE_STRING;
    // A literal lives as long as the program, so the pointer outlasts this function.
    s.stringValue = "then";
    b.scalar("then_graph", s);
}

// Shape, layout, reduction and resize types.
void expandDims(OpConfigBuilder &b) {
    b.input(U8, {3, 4});
    // The axes are positions in the output: 0 and 3 around {3, 4} give {1, 3, 4, 1}.
    b.tensorU32("axes", {0, 3});
    b.output(U8, {1, 3, 4, 1});
}

void extractGlimpse(OpConfigBuilder &b) {
    b.input(U8, {2, 32, 32, 3});
    b.input(F32, {2, 2});
    // Height 8 and width 6, which replace 32 x 32 in the output; the {2, 2} input has one offset
    // pair per batch.
    b.tensorU32("size", {8, 6}, {}, I32);
    b.output(U8, {2, 8, 6, 3});
}

void extractPatches(OpConfigBuilder &b) {
    b.input(U8, {1, 10, 10, 3});
    b.tensorU32("size", {3, 3});
    b.tensorU32("stride", {2, 2});
    b.tensorU32("rate", {1, 1});
    b.scalarU32("padding", 0);
    // Each spatial axis has (10 - 3) / 2 + 1 = 4 patches, rounding the division down, and a patch
    // is flattened to 3 x 3 x 3 = 27 values.
    b.output(U8, {1, 4, 4, 27});
}

void oneHot(OpConfigBuilder &b) {
    b.input(I32, {2, 3});
    // The depth becomes a new last axis of the output.
    b.scalarU32("depth", 5);
    b.output(U8, {2, 3, 5});
}

void pack(OpConfigBuilder &b) {
    for (int i = 0; i < 3; ++i)
        b.input(U8, {4, 5});
    // Three inputs of {4, 5} stacked on a new axis 1 give {4, 3, 5}.
    b.scalarU32("axis", 1);
    b.output(U8, {4, 3, 5});
}

void pad(OpConfigBuilder &b) {
    b.input(U8, {1, 4});
    b.scalarU32("scheme", 0);
    // One before and after pair per axis: {0, 0} keeps the 1, and {1, 2} makes 1 + 4 + 2 = 7.
    b.tensorU32("pad_amount", {0, 0, 1, 2}, {2, 2});
    b.output(U8, {1, 7});
}

// The target shape comes from the output alone; both sides hold 24 elements.
void reshape(OpConfigBuilder &b) {
    b.input(U8, {2, 3, 4});
    b.output(U8, {6, 4});
}

// The output's length is the rank of the input, not one of its extents.
void shape(OpConfigBuilder &b) {
    b.input(U8, {2, 3, 4});
    b.output(U32, {3});
}

void spaceToBatch(OpConfigBuilder &b) {
    b.input(U8, {1, 4, 4, 3});
    b.tensorU32("block_size", {2, 2});
    // Padding comes before the blocks: the height is (4 + 1 + 1) / 2 = 3, the width 4 / 2 = 2, and
    // the batch grows to 1 x 2 x 2 = 4.
    b.tensorU32("pad_amount", {1, 1, 0, 0}, {2, 2});
    b.output(U8, {4, 3, 2, 3});
}

void spaceToDepth(OpConfigBuilder &b) {
    b.input(U8, {1, 4, 6, 3});
    // Height 4 / 2 = 2, width 6 / 3 = 2, channels 3 x 2 x 3 = 18.
    b.tensorU32("block_size", {2, 3});
    b.output(U8, {1, 2, 2, 18});
}

void split(OpConfigBuilder &b) {
    b.input(U8, {4, 6});
    b.scalarU32("axis", 1);
    // One cut before column 3 makes two outputs, columns 0 to 2 and 3 to 5. Another index would
    // need another output.
    b.tensorU32("split_index", {3});
    b.output(U8, {4, 3});
    b.output(U8, {4, 3});
}

void squeeze(OpConfigBuilder &b) {
    b.input(U8, {1, 3, 1, 5});
    b.output(U8, {3, 5});
}

void stridedSlice(OpConfigBuilder &b) {
    b.input(U8, {5});
    // Begin, end and stride of the one axis. The cast keeps the bits of -2, which the I32 type
    // reads back as negative: two from the end of 5 is index 3, so elements 3 and 4 remain.
    b.tensorU32("ranges", {static_cast<uint32_t>(-2), 5, 1}, {1, 3}, I32);
    b.output(U8, {2});
}

void tile(OpConfigBuilder &b) {
    b.input(U8, {2, 3});
    b.tensorU32("multiples", {2, 1});
    b.output(U8, {4, 3});
}

void topK(OpConfigBuilder &b) {
    b.input(U8, {5, 7});
    // k replaces the last extent, 7, in both outputs; the U32 one holds the indices.
    b.scalarU32("k", 3);
    b.output(U8, {5, 3});
    b.output(U32, {5, 3});
}

void transpose(OpConfigBuilder &b) {
    b.input(U8, {2, 3, 4});
    // Output axis i takes the extent of input axis perm[i], so {2, 3, 4} gives {3, 2, 4}. This
    // permutation is its own inverse.
    b.tensorU32("perm", {1, 0, 2});
    b.output(U8, {3, 2, 4});
}

void unPack(OpConfigBuilder &b) {
    b.input(U8, {3, 4, 5});
    b.scalarU32("axis", 1);
    // One output per position of axis 1, so the count must equal its extent, 4.
    for (int i = 0; i < 4; ++i)
        b.output(U8, {3, 5});
}

// Shared by the six Reduce types. No parameter keeps the dims, so axis 1 is gone from the output.
void reduce(OpConfigBuilder &b) {
    b.input(U8, {2, 3, 4});
    b.tensorU32("axes", {1});
    b.output(U8, {2, 4});
}

void sparseToDense(OpConfigBuilder &b) {
    // The dense extents are given to the inner tensor, which sparse() then turns into a sparse
    // one.
    b.input(b.sparse(b.tensor(U8, {4, 4})));
    b.output(U8, {4, 4});
}

// No scale is given; doubling follows from the two shapes.
void resize(OpConfigBuilder &b) {
    b.input(U8, {1, 4, 4, 3});
    b.output(U8, {1, 8, 8, 3});
}

// The colour conversion, patch and constant types.
void nvToRgb(OpConfigBuilder &b) {
    // A 2 x 2 image: 4 luma bytes and one interleaved chroma pair make 6.
    b.input(U8, {1, 6});
    b.scalarI32("output_order", 0);
    b.output(U8, {1, 2, 2, 3});
}

void im2Col(OpConfigBuilder &b) {
    b.input(F32, {1, 5, 5, 3});
    b.tensorU32("kernel_size", {3, 3});
    b.tensorU32("stride", {1, 1});
    b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
    // Each patch flattens to 3 x 3 x 3 = 27 values, and (5 - 3) / 1 + 1 = 3 positions per axis
    // make 9 columns.
    b.output(F32, {1, 27, 9});
}

void constantOfShape(OpConfigBuilder &b) {
    // The input's values are the output's shape, so it has three entries and {2, 3, 4} must match
    // the output below.
    b.input(data_movement::words(b, U32, {3}, {2, 3, 4}));
    b.scalarF32("value", 1.5f);
    b.output(F32, {2, 3, 4});
}

// The one-dimensional convolutions and the correlation (no backend validator), all FLOAT_32.
void convOperands(OpConfigBuilder &b, Dims in, Dims w, Dims out) {
    b.input(F32, in);
    b.input(F32, w);
    b.output(F32, out);
}

void conv1d(OpConfigBuilder &b) {
    // The length is (10 + 1 + 1 - 3) / 2 + 1 = 5, rounding down; the filter is width 3, 4 channels
    // in, 6 out.
    convOperands(b, {1, 10, 4}, {3, 4, 6}, {1, 5, 6});
    b.scalarU32("stride", 2);
    b.tensorU32("pad_amount", {1, 1});
}

// The reverse of im2Col: 12 = 2 x 2 x 3 values per block and 2 x 2 = 4 blocks in a 4 x 4 image.
void col2Im(OpConfigBuilder &b) {
    b.input(F32, {1, 12, 4});
    b.output(F32, {1, 4, 4, 3});
    b.tensorU32("kernel_size", {2, 2});
    b.tensorU32("stride", {2, 2});
    b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
}

void correlation1D(OpConfigBuilder &b) {
    convOperands(b, {1, 4, 4, 8}, {1, 4, 4, 8}, {1, 4, 4, 9});
    // Shifts from -4 to 4 make 2 x 4 + 1 = 9 output channels.
    b.scalarU32("displacement", 4);
    b.scalarI32("shift", 0);
}

void depthWiseConv1d(OpConfigBuilder &b) {
    // The length is 8 - 3 + 1 = 6, and each of the 2 channels yields 2 outputs, which makes 4.
    convOperands(b, {1, 8, 2}, {3, 1, 4}, {1, 6, 4});
    b.scalarU32("stride", 1);
    b.tensorU32("pad_amount", {0, 0});
}

void transposeConv1d(OpConfigBuilder &b) {
    convOperands(b, {1, 5, 4}, {3, 4, 6}, {1, 10, 6});
    b.scalarU32("stride", 2);
    b.tensorU32("pad_amount", {1, 1});
    // The length is (5 - 1) x 2 + 3 - 1 - 1 + 1 = 10; without this extra element it would be 9.
    b.scalarU32("output_padding", 1);
}

// The weight-carrying types, each with a data type row its backend validator accepts.
ConfigFill weighted(WeightOp op) {
    // op is captured by value because the fill runs long after the table row's temporary is gone.
    return [op](OpConfigBuilder &b) { configure(b, op); };
}

} // namespace

// The map is built on the first call and lives until the program ends, so the reference may be
// kept. It is const, so look names up with find() or at().
const std::map<std::string, ConfigFill> &validOpConfigs() {
    static const std::map<std::string, ConfigFill> configs = [] {
        std::map<std::string, ConfigFill> m = {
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
            {"ElementWiseAbs", same<1, F32, F32>},
            {"ElementWiseAtan", same<1, F32, F32>},
            {"ElementWiseAsin", same<1, U8, U8>},
            {"ElementWiseCeil", same<1, F32, F32>},
            {"ElementWiseCos", same<1, F32, F32>},
            {"ElementWiseExp", same<1, F32, F32>},
            {"ElementWiseFloor", same<1, F32, F32>},
            {"ElementWiseLog", same<1, F32, F32>},
            {"ElementWiseNeg", same<1, F32, F32>},
            {"ElementWiseRound", same<1, F32, F32>},
            {"ElementWiseRsqrt", same<1, F32, F32>},
            {"ElementWiseSign", same<1, F32, F32>},
            {"ElementWiseSin", same<1, F32, F32>},
            {"ElementWiseSquareRoot", same<1, F32, F32>},
            {"ElementWiseNot", same<1, B8, B8>},
            {"ElementWiseAdd", same<2, F32, F32>},
            {"ElementWiseAnd", same<2, B8, B8>},
            {"ElementWiseOr", same<2, B8, B8>},
            {"ElementWiseXor", same<2, B8, B8>},
            {"ElementWiseDivide", same<2, F32, F32>},
            {"ElementWiseFloorDiv", same<2, F32, F32>},
            {"ElementWiseMaximum", same<2, F32, F32>},
            {"ElementWiseMinimum", same<2, F32, F32>},
            {"ElementWiseMultiply", same<2, F32, F32>},
            {"ElementWiseSquaredDifference", same<2, F32, F32>},
            {"ElementWiseSubtract", same<2, F32, F32>},
            {"ElementWisePower", same<2, F32, F32>},
            {"ElementWiseEqual", same<2, F32, B8>},
            {"ElementWiseNotEqual", same<2, F32, B8>},
            {"ElementWiseGreater", same<2, F32, B8>},
            {"ElementWiseGreaterEqual", same<2, F32, B8>},
            {"ElementWiseLess", same<2, F32, B8>},
            {"ElementWiseLessEqual", same<2, F32, B8>},
            {"ElementWiseBinary", withOperation<2, 0>},
            {"ElementWiseUnary", withOperation<1, 0>},
            {"ElementWiseNeuron", withOperation<1, 4>},
            {"ElementWiseSelect", select},
            {"Elu", same<1, F32, F32>},
            {"Gelu", same<1, F32, F32>},
            {"HardSwish", same<1, F32, F32>},
            {"IsInf", same<1, F32, B8>},
            {"Relu", same<1, F32, F32>},
            {"Relu1", same<1, F32, F32>},
            {"Relu6", same<1, F32, F32>},
            {"ReluMinMax", reluMinMax},
            {"Prelu", prelu},
            {"Sigmoid", same<1, F32, F32>},
            {"Tanh", same<1, F32, F32>},
            {"MaskedSoftmax", maskedSoftmax},
            {"GroupNorm", groupNorm},
            {"InstanceNorm", instanceNorm},
            {"L2Norm", lastAxis<U8>},
            {"LayerNorm", lastAxes},
            {"RmsNorm", lastAxes},
            {"Lrn", lrn},
            {"Lstm", lstm},
            {"Gru", gru},
            {"Softmax", lastAxis<S8>},
            {"LogSoftmax", lastAxis<U8>},
            {"PoolAvg2d", pool<U8, false>},
            {"PoolAvg3d", pool<U8, true>},
            {"PoolMax2d", pool<S16, false>},
            {"Moments", moments},
            {"RoiAlign", regions},
            {"RoiPooling", regions},
            {"If", conditional},
            {"ExpandDims", expandDims},
            {"ExtractGlimpse", extractGlimpse},
            {"ExtractPatches", extractPatches},
            {"OneHot", oneHot},
            {"Pack", pack},
            {"Pad", pad},
            {"Reshape", reshape},
            {"Shape", shape},
            {"SpaceToBatch", spaceToBatch},
            {"SpaceToDepth", spaceToDepth},
            {"Split", split},
            {"Squeeze", squeeze},
            {"StridedSlice", stridedSlice},
            {"Tile", tile},
            {"TopK", topK},
            {"Transpose", transpose},
            {"UnPack", unPack},
            {"ReduceMax", reduce},
            {"ReduceMean", reduce},
            {"ReduceMin", reduce},
            {"ReduceProd", reduce},
            {"ReduceSum", reduce},
            {"ReduceSumSquare", reduce},
            {"SparseToDense", sparseToDense},
            {"Resize", resize},
            {"ResizeBilinear", resize},
            {"ResizeNearestNeighbor", resize},
            {"Nv21ToRgb", nvToRgb},
            {"Im2Col", im2Col},
            {"ConstantOfShape", constantOfShape},
            {"Conv1d", conv1d},
            {"Col2Im", col2Im},
            {"Correlation1D", correlation1D},
            {"DepthWiseConv1d", depthWiseConv1d},
            {"TransposeConv1d", transposeConv1d},
            {"Conv2d", weighted({"Conv2d", F16, F16, F16, F16, false})},
            {"Conv3d", weighted({"Conv3d", U8, U8, U8, S32, false})},
            {"DepthWiseConv2d", weighted({"DepthWiseConv2d", U16, S8, U16, S32, false})},
            {"FullyConnected", weighted({"FullyConnected", U16, U8, U16, S32, false})},
            {"MatMul", weighted({"MatMul", U8, U8, U8, U8, false})},
            {"TransposeConv2d", weighted({"TransposeConv2d", F16, F16, F16, F16, false})},
            {"TransposeConv3d", weighted({"TransposeConv3d", U16, S8, U16, S32, false})},
        };
        // The data-movement, conversion, sparse, gather and scatter types: the first configuration each
        // passes its core stage with (and the backend's, where it has a validator).
        for (const data_movement::NativeCase &c : data_movement::nativeCases())
            if (c.outcome == data_movement::Outcome::kAccepted ||
                c.outcome == data_movement::Outcome::kNoBackendValidator)
                m.emplace(c.type, c.build);
        // emplace leaves an existing entry alone, so the rows written above win over a
        // data-movement case of the same type.
        return m;
    }();
    return configs;
}

} // namespace support
