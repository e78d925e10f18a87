#ifndef NYRA_COREVALIDATION_MESSAGES_H
#define NYRA_COREVALIDATION_MESSAGES_H

// Every line the core validation logs, byte for byte as clients and their tools match them: a missing line
// feed or a blank before one is part of the text. Client texts only ever reach these as %s arguments.

namespace nyra::corevalidation::msg {

// The check steps.
inline constexpr char kOpTypeLine[] = "Validating Op Type %s == %s.\n";
inline constexpr char kIncorrectOpType[] = "Incorrect Op Type %s. Expected %s.\n";
inline constexpr char kValidatingInputs[] = "Validating Inputs.\n";
inline constexpr char kValidatingOutputs[] = "Validating Outputs.\n";
inline constexpr char kValidatingParams[] = "Validating Params.\n";
inline constexpr char kWrongInputs[] = "Wrong number of Inputs %u.\n";
inline constexpr char kWrongOutputs[] = "Wrong number of Outputs %u.\n";
inline constexpr char kWrongParams[] = "Wrong number of Parameters %u.\n";
inline constexpr char kReceivedNull[] = "Received NULL for mandatory %s at index %u.\n";
inline constexpr char kValidatingTensor[] = "Validating %s[%d] of ID %u.\n";
inline constexpr char kTensorNullMandatory[] = "%s[%d] of ID %u was NULL but is mandatory.\n";
inline constexpr char kIncorrectDatatype[] = "%s[%u] has incorrect Datatype 0x%x.\n";
inline constexpr char kWarnDatatype[] = "%s[%u] has Datatype 0x%x.\n";
inline constexpr char kIncorrectRank[] = "%s[%u] has incorrect Rank %u.\n";
inline constexpr char kIncorrectValue[] = "%s[%u] has incorrect Value %d.\n";
inline constexpr char kDuplicateAxes[] = "Duplicate value in axes %u at indices %u and %u.\n";
inline constexpr char kValidatingParam[] = "Validating %s[%d]: %s.\n";
inline constexpr char kParamNotScalar[] = "Param %s expected to be scalar but is of type 0x%x.\n";
inline constexpr char kParamNotTensor[] = "Param %s expected to be tensor but is of type 0x%x.\n";
inline constexpr char kParamNullMandatory[] = "Param %u is null but is mandatory.\n";
inline constexpr char kFoundCount[] = "Found incorrect number of found Parameters. Found %u expected %u.\n";
inline constexpr char kSameDatatypeLine[] = "Validating tensor %u and %u have the same Datatype.\n";
inline constexpr char kMismatchDatatype[] = "Tensor %u and %u have mismatching datatypes. 0x%x != 0x%x.\n";
inline constexpr char kSameRankLine[] = "Validating tensor %u and %u have the same Rank.\n";
inline constexpr char kMismatchRank[] = "Tensor %u and %u have mismatching rank. %u != %u";
inline constexpr char kSameShapeLine[] = "Validating tensor %u and %u have the same Shape.\n";
inline constexpr char kMismatchDim[] = "Tensor %u and %u have mismatching dimension at index %u. %d != %d.\n";
inline constexpr char kSameDynamicShapeLine[] = "Validating tensor %u and %u have the same Dynamic Shape.\n";
inline constexpr char kNoDynamicDimsBlank[] = "Tensor does not have any dynamic dimensions. \n";
inline constexpr char kMismatchDynamicDim[] =
    "Tensor %u and %u have mismatching dynamic dimension at index %u. %d != %d.\n";
inline constexpr char kNoDynamicSupport[] =
    "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n";
inline constexpr char kNoDynamicDims[] = "Tensor does not have any dynamic dimensions\n";
inline constexpr char kExpectedDynamic[] =
    "Tensor expected to have a dynamic dimension at index %d but dimension is static.\n";
inline constexpr char kExpectedStatic[] =
    "Tensor is expected to have a static dimension at index %d but dimension is dynamic";

// Two- and three-input elementwise shapes.
inline constexpr char kOutRankMax[] = "Expected out[0] rank to be max(%u, %u) but was %u.\n";
inline constexpr char kDynamicIncompatible[] =
    "Dynamic dimension at index %i is not compatible between in[0] and in[1].\n";
inline constexpr char kCannotBroadcast[] =
    "Dimension at index %u cannot be broadcast between in[0] (%u) and in[1] (%u).\n";
inline constexpr char kOutIncorrectDim[] = "Out[0] has incorrect dimension at index %u. Expected %u but got %u.\n";
inline constexpr char kDenseOrSparse[] = "Inputs and outputs must be all dense or all sparse.\n";
inline constexpr char kModFloatInput[] = "Input[0] has incorrect data type 0x%x.";
inline constexpr char kBroadcast01[] =
    "Dimension at index %u cannot be broadcast between input[0] (%u) and input[1] (%u).\n";
inline constexpr char kBroadcast02[] =
    "Dimension at index %u cannot be broadcast between input[0] (%u) and input[2] (%u).\n";
inline constexpr char kBroadcast12[] =
    "Dimension at index %u cannot be broadcast between input[1] (%u) and input[2] (%u).\n";
inline constexpr char kOutputDims[] = "Output[0] has incorrect dimensions %s. Expected dimensions %s.\n";
inline constexpr char kSelectRank[] = "Expected output[0] rank to be max(%u, %u, %u) but was %u.\n";
inline constexpr char kSoftplusBeta[] = "Beta value: %f must be > 0";
inline constexpr char kLogicalInput0[] =
    "input[0] has incorrect Datatype 0x%x which is not supported by Logical Operations.\n";
inline constexpr char kLogicalInput1[] =
    "input[1] has incorrect Datatype 0x%x which is not supported by Logical Operations.\n";
inline constexpr char kLogicalOutput0[] =
    "output[0] has incorrect Datatype 0x%x which is not supported by Logical Operations.\n";
inline constexpr char kNumericalInput0[] =
    "input[0] has incorrect Datatype 0x%x which is not supported by Numerical Operations.\n";
inline constexpr char kNeuronAlpha[] =
    "Param alpha was provided when param operation was not set to ELU or HARD_SIGMOID.\n";
inline constexpr char kNeuronBeta[] =
    "Param beta was provided when param operation was not set to HARD_SIGMOID or SOFTPLUS.\n";
inline constexpr char kNeuronSoftplusBeta[] = "SOFTPLUS operation beta value: %f must be > 0.\n";
inline constexpr char kNeuronMin[] = "Param min_value was provided when param operation was not set to RELU_MIN_MAX.\n";
inline constexpr char kNeuronMax[] = "Param max_value was provided when param operation was not set to RELU_MIN_MAX.\n";
inline constexpr char kNeuronPair[] =
    "min_value and max_value must be provided when operation is set to RELU_MIN_MAX.\n";
inline constexpr char kNeuronOrder[] = "Minimum value %d is not less than or equal to Maximum value %d.\n";
inline constexpr char kNeuronThreshold[] =
    "Param threshold was provided when param operation was not set to SOFTPLUS.\n";
inline constexpr char kReluMinMaxOrder[] = "Param min_value %f must not be greater than max_value %f.\n";

// Argmax and Argmin.
inline constexpr char kArgOutputDims[] = "Incorrect output[0] dimensions. Expected %s but got %s.\n";

// Pooling and resize.
inline constexpr char kFilterSize2[] = "Incorrect Filter Size dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kStride2[] = "Incorrect Stride dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kPad2Dim0[] = "Incorrect Pad Amount dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kPad2Dim1[] = "Incorrect Pad Amount dimension at index 1. Expected 2 but got %u.\n";
inline constexpr char kOutputHeight[] = "Output height %u does not match expected output height %u.\n";
inline constexpr char kOutputWidth[] = "Output width %u does not match expected output width %u.\n";
inline constexpr char kFilterSize3[] = "Incorrect Filter Size dimension at index 0. Expected 3 but got %u.\n";
inline constexpr char kStride3[] = "Incorrect Stride dimension at index 0. Expected 3 but got %u.\n";
inline constexpr char kPad3Dim0[] = "Incorrect Pad Amount dimension at index 0. Expected 3 but got %u.\n";
inline constexpr char kPad3Dim1[] = "Incorrect Pad Amount dimension at index 1. Expected 2 but got %u.\n";
inline constexpr char kFilterExceedsPadded[] = "Filter size at output index %u exceeds padded output dimension.\n";
inline constexpr char kOutputDimension[] = "Incorrect output dimension at index %u. Expected %u but got %u.\n";
inline constexpr char kResizeBatch[] = "Incorrect batch output dimension at index 0. Expected %u but got %u";
inline constexpr char kResizeChannel[] = "Incorrect output channel dimension at index 3. Expected %u but got %u";

// Detection, region and sampling.
inline constexpr char kAabtIn0Dim1[] = "Input[0] has incorrect dimension at idx 1. Expected 4 but got %u";
inline constexpr char kAabtIn1Dim0[] = "Input[0] has incorrect dimension at idx 0. Expected %u but got %u";
inline constexpr char kAabtIn2Dim0[] = "Input[2] has incorrect dimension at idx 0. Expected %u but got %u";
inline constexpr char kAabtIn3Dim1[] = "Input[3] has incorrect dimension at idx 1. Expected 2 but got %u";
inline constexpr char kAabtWeights[] = "Weights param has incorrect dimension at idx 0. Expected 4 but got %u";
inline constexpr char kAabtOut1Dim0[] = "Output[1] has incorrect dimension at idx 0. Expected %u but got %u";
inline constexpr char kBboxIn0Dim1[] = "Input[0] incorrect dimension at index 1. Expected 5 but got %u\n";
inline constexpr char kBboxIn1Dim0[] = "Input[1] incorrect dimension at index 0. Expected %u but got %u\n";
inline constexpr char kBboxIn2Dim1[] = "In[2] has incorrect dims %u at index 1.\n";
inline constexpr char kBboxIn3Dim0[] = "Input[3] incorrect dimension at index 0. Expected %u but got %u\n";
inline constexpr char kBboxOut1Dim0[] = "Output[1] incorrect dimension at index 0. Expected %u but got %u\n";
inline constexpr char kBboxWeights[] = "Weights has incorrect dimension %u expected 4.\n";
inline constexpr char kBboxAngleBounds[] = "angleBounds has incorrect dimension %u expected 2.\n";
inline constexpr char kNmsLimitRois01[] = "Input[0] and Input[1] have mismatching num_rois %u != %u.\n";
inline constexpr char kNmsLimitClasses01[] = "Input[0] and Input[1] have mismatching num_classes %u != %u.\n";
inline constexpr char kNmsLimitRois02[] = "Input[0] and Input[2] have mismatching num_rois %u != %u.\n";
inline constexpr char kNmsLimitOut0Dim1[] = "Output[0] has incorrect dimension at index 1 %u != 4.";
inline constexpr char kNmsLimitOut01[] = "Output[0] and Output[1] have mismatching num_output_rois %u != %u.\n";
inline constexpr char kNmsLimitOut02[] = "Output[0] and Output[2] have mismatching num_output_rois %u != %u.\n";
inline constexpr char kNmsLimitOut03[] = "Output[0] and Output[3] have mismatching num_output_rois %u != %u.\n";
inline constexpr char kNmsLimitBatch34[] = "Input[3] and Output[4] have mismatching batch %u != %u.\n";
inline constexpr char kNmsLimitOut05[] = "Output[0] and Output[5] have mismatching num_output_rois %u != %u.\n";
inline constexpr char kNmsLimitClasses16[] = "Input[1] and Output[6] have mismatching num_classes %u != %u.\n";
inline constexpr char kRpnMaxBelowMin[] = "Invalid rpn_max_level. Expected rpn_max_level %u >= rpn_min_level %u.\n";
inline constexpr char kRpnIn0Dim1[] = "Incorrect input[0] dimension at index 1. Expected 5 but got %u.\n";
inline constexpr const char *kRpnRoiDim1[4] = {"Incorrect input[1] dimension at index 1. Expected 5 but got %u.\n",
                                               "Incorrect input[2] dimension at index 1. Expected 5 but got %u.\n",
                                               "Incorrect input[3] dimension at index 1. Expected 5 but got %u.\n",
                                               "Incorrect input[4] dimension at index 1. Expected 5 but got %u.\n"};
inline constexpr char kRpnRoiInputs[] =
    "Invalid number of RoI inputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n";
inline constexpr char kRpnIn5Dim0[] = "Incorrect input[5] dimension at index 0. Expected %u but got %u.\n";
inline constexpr const char *kRpnProbDim0[4] = {"Incorrect input[6] dimension at index 0. Expected %u but got %u.\n",
                                                "Incorrect input[7] dimension at index 0. Expected %u but got %u.\n",
                                                "Incorrect input[8] dimension at index 0. Expected %u but got %u.\n",
                                                "Incorrect input[9] dimension at index 0. Expected %u but got %u.\n"};
inline constexpr char kRpnProbInputs[] =
    "Invalid number of RoI probability inputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n";
inline constexpr char kRpnOut0Dim0[] = "Incorrect output[0] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kRpnOut0Dim1[] = "Incorrect output[0] dimension at index 1. Expected 5 but got %u.\n";
inline constexpr char kLeadingDim0[] = "Incorrect %s dimension at idx 0. Expected %u but got %u.\n";
inline constexpr char kLeadingDim1[] = "Incorrect %s dimension at idx 1. Expected %u but got %u.\n";
inline constexpr char kCnmsIn0Dim3[] = "Incorrect Input[0] dimension at idx 3. Expected %u but got %u.\n";
inline constexpr char kCnmsIn0Dim2[] = "Incorrect Input[0] dimension at idx 2. Expected 1 or %u but got %u.\n";
inline constexpr char kCnmsOut0Dim1[] = "Incorrect Output[0] dimension at idx 1. Expected %u but got %u.\n";
inline constexpr char kCnmsOut0Dim2[] = "Incorrect Output[0] dimension at idx 2. Expected 4 but got %u.\n";
inline constexpr char kCnmsOut1Dim1[] = "Incorrect Output[1] dimension at idx 1. Expected %u but got %u.\n";
inline constexpr char kCnmsOut2Dim1[] = "Incorrect Output[2] dimension at idx 1. Expected %u but got %u.\n";
inline constexpr char kDetBatch01[] = "Batch is not the same between in[0] and in[1]. %u != %u.\n";
inline constexpr char kDetIn1Last[] = "in[1] final dimension was %u but expected 4.\n";
inline constexpr char kDetAnchors12[] = "Num anchors is not the same between in[1] and in[2]. %u != %u.\n";
inline constexpr char kDetIn2Last[] = "in[2] final dimension was %u but expected 4.\n";
inline constexpr char kDetDeltaScaling[] = "Delta scaling factors final dimension was %u but expected 4.\n";
inline constexpr char kDetNumBoxes[] = "Num boxes %u was not expected value %u.\n";
inline constexpr char kDetBatchOut0[] = "Batch is not the same between in[0] and out[0]. %u != %u.\n";
inline constexpr char kDetBatchOut1[] = "Batch is not the same between in[0] and out[1]. %u != %u.\n";
inline constexpr char kDetMaxOut1[] = "Max num detections is not the same between out[0] and out[1]. %u != %u.\n";
inline constexpr char kDetOut1Last[] = "out[1] final dimension was %u but expected 4.\n";
inline constexpr char kDetBatchOut2[] = "Batch is not the same between in[0] and out[2]. %u != %u.\n";
inline constexpr char kDetMaxOut2[] = "Max num detections is not the same between out[0] and out[2]. %u != %u.\n";
inline constexpr char kDetBatchOut3[] = "Batch is not the same between in[0] and out[3]. %u != %u.\n";
inline constexpr char kFpnIn0Dim1[] = "Incorrect input[0] dimension at index 1. Expected 4 or 5 but got %u.\n";
inline constexpr char kFpnMaxBelowMin[] = "Invalid rpn_max_level. Expected roi_max_level %u >= roi_min_level %u.\n";
inline constexpr char kFpnOut0Dim0[] = "Incorrect output[0] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kFpnOut0Value[] =
    "Output[0] value %u at index %u is out of range. Expected to be in range [0, %u].\n";
inline constexpr const char *kFpnLevelDim1[4] = {"Incorrect Output[1] dimension at index 1. Expected %u but got %u.\n",
                                                 "Incorrect Output[2] dimension at index 1. Expected %u but got %u.\n",
                                                 "Incorrect Output[3] dimension at index 1. Expected %u but got %u.\n",
                                                 "Incorrect Output[4] dimension at index 1. Expected %u but got %u.\n"};
inline constexpr char kFpnLevelOutputs[] =
    "Invalid number of RoI FPN outputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n";
inline constexpr char kCropIn1Dim1[] = "Incorrect in[1] dimension at index 1. Expected 4 but got %u.\n";
inline constexpr char kCropBoxes12[] = "Num boxes is not the same between in[1] and in[2]. %u != %u.\n";
inline constexpr char kCropResizeDims[] = "Incorrect resize_dims dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kCropOutDim[] = "Incorrect out[0] dimension at index %u. Expected %u but got %u.\n";
inline constexpr char kGenIn1Dim[] = "Incorrect in[1] dimension at index %u. Expected %u but got %u.\n";
inline constexpr char kGenAnchors02[] = "Num anchors does not match between in[0] and in[2]. %u != %u.\n";
inline constexpr char kGenIn2Dim1[] = "Incorrect in[2] dimension at index 1. Expected 4 but got %u.\n";
inline constexpr char kGenBatch03[] = "Batch does not match between in[0] and in[3]. %u != %u.\n";
inline constexpr char kGenIn3Dim1[] = "Incorrect in[3] dimension at index 1. Expected 2 but got %u.\n";
inline constexpr char kGenBoxes01[] = "Num boxes does not match between out[0] and out[1]. %u != %u.\n";
inline constexpr char kGenOut1Dim1[] = "Incorrect out[1] dimension at index 1. Expected 4 but got %u.\n";
inline constexpr char kGenBoxes02[] = "Num boxes does not match between out[0] and out[2]. %u != %u.\n";
inline constexpr char kHeatBoxesIn1[] = "Num boxes not equal between in[0] and in[1]. %u != %u\n";
inline constexpr char kHeatIn1Dim1[] = "In[1] does not have dimension 4 at index 1. Got %u.\n";
inline constexpr char kHeatBoxesOut0[] = "Num boxes not equal between in[0] and out[0]. %u != %u\n";
inline constexpr char kHeatKeysOut0[] = "Num keypoints not equal between in[0] and out[0]. %u != %u\n";
inline constexpr char kHeatBoxesOut1[] = "Num boxes not equal between in[0] and out[1]. %u != %u\n";
inline constexpr char kHeatKeysOut1[] = "Num keypoints not equal between in[0] and out[1]. %u != %u\n";
inline constexpr char kHeatOut1Dim2[] = "Out[1] does not have dimension 2 at index 2. Got %u.\n";
inline constexpr char kGridIn1Dim0[] = "Incorrect Input[1] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGridIn1Dim3[] = "Incorrect Input[1] dimension at index 3. Expected 2 but got %u.\n";
inline constexpr char kGridIn1Dim4[] = "Incorrect Input[1] dimension at index 4. Expected 3 but got %u.\n";
inline constexpr const char *kGridOutDim[5] = {"Incorrect Output[0] dimension at index 0. Expected %u but got %u.\n",
                                               "Incorrect Output[0] dimension at index 1. Expected %u but got %u.\n",
                                               "Incorrect Output[0] dimension at index 2. Expected %u but got %u.\n",
                                               "Incorrect Output[0] dimension at index 3. Expected %u but got %u.\n",
                                               "Incorrect Output[0] dimension at index 4. Expected %u but got %u.\n"};
inline constexpr char kMcnmsIn0Last[] = "Last dimension of in[0] was %u but exepected 4.\n";
inline constexpr char kMcnmsBatch[] = "Mismatch in batch dimension. In[0] batch was %u but got %u.\n";
inline constexpr char kMcnmsBoxes[] = "Mismatch in num boxes dimension. In[0] num boxes was %u but got %u.\n";
inline constexpr char kMcnmsOut0Last[] = "Last dimension of out[0] was %u but exepected 4.\n";
inline constexpr char kMcnmsMaxOut1[] = "Max num boxes does not match between out[0] and out[1]. %u != %u.\n";
inline constexpr char kMcnmsMaxOutK[] = "Max num boxes does not match between out[0] and out[%u]. %u != %u.\n";
inline constexpr char kMcnmsPairing[] = "(M - 3) outputs value %u not equal to (m-1) inputs of value %u.\n";
inline constexpr char kNmsIn0Dim2[] = "Incorrect Input[0] dimension at idx 2. Expected 4 but got %u.\n";
inline constexpr char kNmsIn1Dim0[] = "Incorrect Input[1] dimension at idx 0. Expected %u but got %u.\n";
inline constexpr char kNmsIn1Dim2[] = "Incorrect Input[1] dimension at idx 2. Expected %u but got %u.\n";
inline constexpr char kNmsIou[] = "iou_threshold param was set to %f but is expected to be in range [0, 1].\n";
inline constexpr char kNmsOut0Dim0[] = "Incorrect output[0] dimension at idx 0. Expected %u but got %u.\n";
inline constexpr char kNmsOut0Dim1[] = "Incorrect output[0] dimension at idx 1. Expected 3 but got %u.\n";
inline constexpr char kNmsOut1Dim0[] = "Incorrect output[1] dimension at idx 0. Expected %u but got %u.\n";

// Softmax family.
inline constexpr char kAxisPresent[] = "Validating mandatory param axis present.\n";

// The entry and its well-formedness check.
inline constexpr char kValidatingOpConfig[] = "Validating Op Config %s.\n";
inline constexpr char kNotWellFormed[] = "Op config was not well formed.\n";
inline constexpr char kOpSpecificFailed[] = "Op specific validation failed.\n";
inline constexpr char kMissingName[] = "Op config missing name.\n";
inline constexpr char kMissingPackage[] = "Op config %s missing package name.\n";
inline constexpr char kMissingOpType[] = "Op config %s missing opType.\n";
inline constexpr char kInputTensorFailed[] = "Input tensor %u failed common validation.\n";
inline constexpr char kOutputTensorFailed[] = "Output tensor %u failed common validation.\n";
inline constexpr char kIncorrectlySparse[] = "Tensor is incorrectly sparse\n";
inline constexpr char kIncorrectlyDynamic[] = "Tensor incorrectly has dynamic dimensions.\n";
inline constexpr char kNullParam[] = "Null param passed at index %u.\n";
inline constexpr char kParamMissingName[] = "Param at index %u missing name.\n";
inline constexpr char kTensorParamFailed[] = "Tensor param %u failed common validation.\n";
inline constexpr char kNullBufferParam[] = "NULL buffer provided to param %s.\n";
inline constexpr char kNullDimensions[] = "Tensor of id %u has NULL dimensions.\n";
inline constexpr char kRank0Dimensions[] = "Tensor of id %u has rank 0 and must have NULL dimensions.\n";
inline constexpr char kStringDatatype[] = "Tensor of id %u has invalid datatype: NYRA_DATATYPE_STRING.\n";
inline constexpr char kSparseLayout[] = "Sparse tensors must have a hybrid COO layout.\n";
inline constexpr char kSparseZeroElements[] = "Sparse tensors cannot have zero maximum specified elements.\n";
inline constexpr char kSparseDimsAboveRank[] =
    "Number of sparse dimensions must be less than or equal to the tensor rank.\n";
inline constexpr char kSparseDimsZero[] = "Number of sparse dimensions must be greater than zero.\n";
// A count above 0 over a null array would be read element by element; it is refused before any read.
inline constexpr char kNullInputArray[] = "Null input tensors passed with count %u.\n";
inline constexpr char kNullOutputArray[] = "Null output tensors passed with count %u.\n";

} // namespace nyra::corevalidation::msg

#endif
