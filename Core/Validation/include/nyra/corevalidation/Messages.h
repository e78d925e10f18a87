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

// Data movement, conversion, sparse tensors and indexing.
inline constexpr char kArgbLastDim[] = "Expected last input dimensions to be 4 but was %u.\n";
inline constexpr char kChannelIn1[] = "Mismatching channel dimension in[0] and in[1]: %u != %u";
inline constexpr char kChannelIn2[] = "Mismatching channel dimension in[0] and in[2]: %u != %u";
inline constexpr char kPermIndicesDim[] = "Incorrect Input[1] dimension at index 0. Expected %u <= batch (%u).\n";
inline constexpr char kPermIndexCount[] = "Invalid number of indices provided for Input[1]. Expected %u but got %u.\n";
inline constexpr char kPermDuplicate[] = "Input[1] contains duplicate index value %u at index %u.\n";
inline constexpr char kPermOutBatch[] = "Incorrect Output[0] dimension at index 0. Expected batch (%u) but got %u).\n";
inline constexpr char kPermOutDim[] = "Incorrect Output[0] dimension at index %i. Expected %u but got %u).\n";
inline constexpr char kBlockSizeDim[] = "Expected block_size to be of dimension 2, but was %u.\n";
inline constexpr char kBatchNotDivisible[] =
    "Input[0] batch %u is not divisible by block_size[0] (%u) * block_size[1] (%u)";
inline constexpr char kBufferSizeDiv[] = "buffer_size %u is not divisible by Shape(in[0])[buffer_dim] %u.\n";
inline constexpr char kStrideDiv[] = "stride %u is not divisible by Shape(in[0])[buffer_dim] %u.\n";
inline constexpr char kChannelsDiv[] = "Input[0] num_channels %u is not divisible by num_groups %u.\n";
inline constexpr char kConcatDynamic[] =
    "Inputs %u and %u has mismatching dynamic dimension with other inputs at index %u.\n";
inline constexpr char kConcatDim[] =
    "Inputs %u and %i has mismatching dimension with input[0] at index %u. %u != %u.\n";
inline constexpr char kConcatAxis[] = "Output[0] had incorrect value at axis dim %u. Expected %u but got %u.\n";
inline constexpr char kConcatOutDim[] = "Output[0] has mismatching dimension with inputs at index %u. %u != %u.\n";
inline constexpr char kDynamicInputData[] =
    "Dynamic input data was true but in[0] was not APP_WRITE or APP_READWRITE. Got 0x%x.";
inline constexpr char kDynamicOutputData[] =
    "Dynamic output data was true but out[0] was not APP_WRITE or APP_READWRITE. Got 0x%x.";
inline constexpr char kSparseVersion[] = "Sparse requires tensor version 2 or greater";
inline constexpr char kNotSparse[] = "Tensor is incorrectly not sparse\n";
inline constexpr char kSparseDimsAboveOutRank[] =
    "shape(in[0])[1] = %u is not less than or equal to rank(out[0]) = %u.\n";
inline constexpr char kSparseDimsInZero[] =
    "There must be at least one sparse dimension: shape(in[0])[1] = %u cannot be zero.\n";
inline constexpr char kSparseValuesCount[] = "shape(in[1])[0] = %u is not equal to m = %u.\n";
inline constexpr char kSparseValuesDim[] = "shape(in[1])[%u] = %u is not equal to shape(out[0])[%u] = %u.\n";
inline constexpr char kDepthNotDivisible[] =
    "Input[0] depth %u is not divisible by block_size[0] (%u) * block_size[1] (%u)";
inline constexpr char kDepthOutputDim[] = "Incorrect output dimension at index %u. Expected %u got %u.\n";
inline constexpr char kGatherIndexRange[] = "Input[1] value %u is out of range of Input[0] at dimension %u.\n";
inline constexpr char kGatherOutShape[] = "Output 0 has incorrect shape at index %u. Expected %u and got %u.\n";
inline constexpr char kElementsAxisRange[] = "Axis value %u is not in range [0, %u ]";
inline constexpr char kElementsIndexRange[] =
    "Input[1] value %u is out of range of in[0][axis]. Must be in range [0, %u].";
inline constexpr char kBatchDimsShape[] = "Input[0] shape %u and Input[1] shape %u at dimension %u are not equal.";
inline constexpr char kNdDepthAbove[] = "Invalid shape at index %u of Input[1]: %u. Expected to be <= %u";
inline constexpr char kNdDepthZero[] = "Invalid shape at index %u of Input[1]: %u. Expected to be > 0";
inline constexpr char kNdIndexRange[] =
    "Input[1] index %s is out of range of Input[0] at dimension %u that has a size of %u";
inline constexpr char kNdOutShape[] = "Output[0] has incorrect shape at index %u. Expected %u and got %u.\n";
inline constexpr char kSparseOutCountZero[] = "shape(out[0])[0] = %u cannot be zero\n";
inline constexpr char kSparseOutDimsAboveRank[] =
    "shape(out[0])[1] = %u is not less than or equal to rank(in[0]) = %u.\n";
inline constexpr char kSparseOutDimsZero[] =
    "There must be at least one sparse dimension: shape(out[0])[1] = %u cannot be zero.\n";
inline constexpr char kValuesRankZero[] = "rank(out[0]) must be greater than zero.\n";
inline constexpr char kValuesRankLimit[] = "rank(out[0]) - 1 = %u must be less than rank(in[0]).\n";
inline constexpr char kValuesDim[] = "shape(in[0])[%u] = %u is not equal to shape(out[0])[%u] = %u.\n";
inline constexpr char kKernelSize2[] = "Incorrect Kernel Size dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kDilation2[] = "Dilation expected dimension 2 but was %u.\n";
inline constexpr char kPatchBatch[] = "Output batch size %u does not match input batch size %u.\n";
inline constexpr char kPatchDim1[] = "Output dimension at index 1 is incorrect. Expected %u but got %u.\n";
inline constexpr char kPatchDim2[] = "Output dimension at index 2 is incorrect. Expected %u but got %u.\n";
inline constexpr char kNvBatch[] = "Output batch dimension %u does not match expected batch dimension %u";
inline constexpr char kNvChannels[] = "Output has invalid dimension at index %u. Expected %u but got %u";
inline constexpr char kNvTotal[] = "Incorrect total number of output dims. Expected %u but got %u.\n";
inline constexpr char kNonZeroDim1[] = "Incorrect output[0] dimension at idx 1. Expected %u but got %u.";
inline constexpr char kScatterIndexRange[] =
    "Input[1] value %d is out of range of Input[0] at dimension %u that has a size of %u";
inline constexpr char kScatterDuplicate[] = "Duplicate entry %s detected in input[1].\n";
inline constexpr char kScatterUpdates[] = "Input[2] has invalid number of updates. Expected %u but got %u.\n";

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
