/*
 * Holds the text of the validation's log lines as printf-style format strings and contains no
 * logic of its own. A check picks a constant and supplies arguments that must match its
 * conversions in number, order and width, because the text and the values meet only when the line
 * is formatted. The constants are inline constexpr, so the translation units that include the
 * header share one object per constant. General step lines come first, then groups by operation
 * family, then the lines of the entry itself. Texts that look alike can differ in capitals,
 * punctuation, argument order or ending, so merging two of them can change the logged bytes.
 */
#ifndef NYRA_COREVALIDATION_MESSAGES_H
#define NYRA_COREVALIDATION_MESSAGES_H

// Every line the core validation logs, byte for byte as clients and their tools match them: a missing line
// feed or a blank before one is part of the text. Client texts only ever reach these as %s arguments.

namespace nyra::corevalidation::msg {

// The check steps.
inline constexpr char kOpTypeLine[] = "Validating Op Type %s == %s.\n";
// The type that was found comes first and the expected one second. Both are %s, so swapping them
// still compiles and logs a misleading line, and neither pointer may be null.
inline constexpr char kIncorrectOpType[] = "Incorrect Op Type %s. Expected %s.\n";
inline constexpr char kValidatingInputs[] = "Validating Inputs.\n";
inline constexpr char kValidatingOutputs[] = "Validating Outputs.\n";
inline constexpr char kValidatingParams[] = "Validating Params.\n";
// Carries just the count that was found. The accepted range is not part of the text, unlike
// kFoundCount, which prints both the found and the expected number.
inline constexpr char kWrongInputs[] = "Wrong number of Inputs %u.\n";
inline constexpr char kWrongOutputs[] = "Wrong number of Outputs %u.\n";
inline constexpr char kWrongParams[] = "Wrong number of Parameters %u.\n";
// The %s names the kind of item and the %u gives its position, so the wording is not tied to one
// kind of argument.
inline constexpr char kReceivedNull[] = "Received NULL for mandatory %s at index %u.\n";
// The index is a signed %d while the ID is an unsigned %u. A size_t index has to be narrowed to
// int before the call, since %d reads an int. With "in", 2 and 17 the line reads "Validating in[2]
// of ID 17."
inline constexpr char kValidatingTensor[] = "Validating %s[%d] of ID %u.\n";
inline constexpr char kTensorNullMandatory[] = "%s[%d] of ID %u was NULL but is mandatory.\n";
// The code is printed in lower-case hex without zero padding: 1046 appears as 0x416, not 0x0416. A
// tool that looks for a datatype must search for the short form.
inline constexpr char kIncorrectDatatype[] = "%s[%u] has incorrect Datatype 0x%x.\n";
// Takes the same arguments as kIncorrectDatatype but leaves out "incorrect", which is how a reader
// of the log tells the two lines apart.
inline constexpr char kWarnDatatype[] = "%s[%u] has Datatype 0x%x.\n";
inline constexpr char kIncorrectRank[] = "%s[%u] has incorrect Rank %u.\n";
// The value goes through %d, so -1 reads as -1, while an unsigned value above 2147483647 would
// show up as a negative number.
inline constexpr char kIncorrectValue[] = "%s[%u] has incorrect Value %d.\n";
// Names the tensor and the index but prints no size, because the needed size does not fit the
// 32-bit conversions used elsewhere. 65536 * 65536 is 4294967296, which would be cut to 0 in 32
// bits.
inline constexpr char kSizeOutOfRange[] = "%s[%u] needs a size that no 32-bit dimension holds.\n";
// The repeated value comes first, then the two positions that hold it. For axes {1, 3, 1} the
// value is 1 and the positions are 0 and 2.
inline constexpr char kDuplicateAxes[] = "Duplicate value in axes %u at indices %u and %u.\n";
inline constexpr char kValidatingParam[] = "Validating %s[%d]: %s.\n";
// The hex number is the kind of the parameter, not the datatype of its content. This line and
// kParamNotTensor cover the two opposite mix-ups of scalar and tensor.
inline constexpr char kParamNotScalar[] = "Param %s expected to be scalar but is of type 0x%x.\n";
inline constexpr char kParamNotTensor[] = "Param %s expected to be tensor but is of type 0x%x.\n";
// Identifies the parameter by position, since a null parameter has no name that could be read and
// printed.
inline constexpr char kParamNullMandatory[] = "Param %u is null but is mandatory.\n";
inline constexpr char kFoundCount[] = "Found incorrect number of found Parameters. Found %u expected %u.\n";
inline constexpr char kSameDatatypeLine[] = "Validating tensor %u and %u have the same Datatype.\n";
// The two positions come first, then the two codes in the same order, so the first hex value
// belongs to the first tensor named.
inline constexpr char kMismatchDatatype[] = "Tensor %u and %u have mismatching datatypes. 0x%x != 0x%x.\n";
inline constexpr char kSameRankLine[] = "Validating tensor %u and %u have the same Rank.\n";
// Has neither a full stop nor a line feed at the end, unlike the datatype and dimension lines
// around it. A tool that splits the log at line feeds may see the next text joined to this one.
inline constexpr char kMismatchRank[] = "Tensor %u and %u have mismatching rank. %u != %u";
inline constexpr char kSameShapeLine[] = "Validating tensor %u and %u have the same Shape.\n";
// Five arguments: two tensor positions, the dimension index, then the two sizes. The sizes are
// printed signed here, while the broadcast lines print them unsigned.
inline constexpr char kMismatchDim[] = "Tensor %u and %u have mismatching dimension at index %u. %d != %d.\n";
inline constexpr char kSameDynamicShapeLine[] = "Validating tensor %u and %u have the same Dynamic Shape.\n";
// Differs from kNoDynamicDims by a full stop and by the blank before the line feed. An exact match
// on one does not find the other, so a check must keep using the one it has.
inline constexpr char kNoDynamicDimsBlank[] = "Tensor does not have any dynamic dimensions. \n";
inline constexpr char kMismatchDynamicDim[] =
    "Tensor %u and %u have mismatching dynamic dimension at index %u. %d != %d.\n";
// Tells a tensor structure that is too old to express dynamic dimensions from one that could but
// marks none; the latter case has the kNoDynamicDims texts.
inline constexpr char kNoDynamicSupport[] =
    "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n";
inline constexpr char kNoDynamicDims[] = "Tensor does not have any dynamic dimensions\n";
// The index is signed in this line and in kExpectedStatic. The two are opposite demands on a
// dimension, and they also end differently: this one has a full stop and a line feed, the other
// has neither.
inline constexpr char kExpectedDynamic[] =
    "Tensor expected to have a dynamic dimension at index %d but dimension is static.\n";
inline constexpr char kExpectedStatic[] =
    "Tensor is expected to have a static dimension at index %d but dimension is dynamic";

// Two- and three-input elementwise shapes.
inline constexpr char kOutRankMax[] = "Expected out[0] rank to be max(%u, %u) but was %u.\n";
// In printf formatting %i prints the same as %d, so the index is a signed int here, while
// kCannotBroadcast takes an unsigned one.
inline constexpr char kDynamicIncompatible[] =
    "Dynamic dimension at index %i is not compatible between in[0] and in[1].\n";
// Two sizes are broadcastable when they are equal or one of them is 1: 3 with 1 gives 3, whereas 3
// with 2 leads to this line. The size from in[0] is printed before the one from in[1].
inline constexpr char kCannotBroadcast[] =
    "Dimension at index %u cannot be broadcast between in[0] (%u) and in[1] (%u).\n";
// Expected comes before actual. For inputs {4, 1} and {1, 5} the broadcast shape is {4, 5}, so an
// output of {4, 1} yields index 1, expected 5, got 1.
inline constexpr char kOutIncorrectDim[] = "Out[0] has incorrect dimension at index %u. Expected %u but got %u.\n";
// Takes no arguments: the mismatch belongs to the set of tensors as a whole, so no single one is
// named.
inline constexpr char kDenseOrSparse[] = "Inputs and outputs must be all dense or all sparse.\n";
inline constexpr char kModFloatInput[] = "Input[0] has incorrect data type 0x%x.";
// Three-input operations need a line for each of the three pairs. Sizes 1, 3 and 2 pass for inputs
// 0 and 1 and for inputs 0 and 2, yet fail for inputs 1 and 2, so comparing against input 0 alone
// would not be enough.
inline constexpr char kBroadcast01[] =
    "Dimension at index %u cannot be broadcast between input[0] (%u) and input[1] (%u).\n";
inline constexpr char kBroadcast02[] =
    "Dimension at index %u cannot be broadcast between input[0] (%u) and input[2] (%u).\n";
inline constexpr char kBroadcast12[] =
    "Dimension at index %u cannot be broadcast between input[1] (%u) and input[2] (%u).\n";
// Both shapes arrive as finished text, so the caller renders them first and keeps the strings
// alive until the line has been formatted. The actual shape comes first, the reverse of
// kArgOutputDims.
inline constexpr char kOutputDims[] = "Output[0] has incorrect dimensions %s. Expected dimensions %s.\n";
// Three input ranks, then the actual output rank. Ranks 1, 4 and 2 ask for an output of rank 4;
// the maximum itself is not printed and the reader has to take it from the list.
inline constexpr char kSelectRank[] = "Expected output[0] rank to be max(%u, %u, %u) but was %u.\n";
// The bound is strict, so a beta of 0 is refused. %f shows six decimals, which means that a tiny
// negative value such as -0.0000001 prints as -0.000000.
inline constexpr char kSoftplusBeta[] = "Beta value: %f must be > 0";
// The tensor is fixed inside the text, so the datatype is the sole argument. The two inputs and
// the output have a line each, and picking the wrong constant would blame the wrong tensor.
inline constexpr char kLogicalInput0[] =
    "input[0] has incorrect Datatype 0x%x which is not supported by Logical Operations.\n";
inline constexpr char kLogicalInput1[] =
    "input[1] has incorrect Datatype 0x%x which is not supported by Logical Operations.\n";
inline constexpr char kLogicalOutput0[] =
    "output[0] has incorrect Datatype 0x%x which is not supported by Logical Operations.\n";
inline constexpr char kNumericalInput0[] =
    "input[0] has incorrect Datatype 0x%x which is not supported by Numerical Operations.\n";
// By this text and kNeuronBeta, alpha belongs to ELU and HARD_SIGMOID, and beta to HARD_SIGMOID
// and SOFTPLUS. HARD_SIGMOID is therefore the operation that takes both.
inline constexpr char kNeuronAlpha[] =
    "Param alpha was provided when param operation was not set to ELU or HARD_SIGMOID.\n";
inline constexpr char kNeuronBeta[] =
    "Param beta was provided when param operation was not set to HARD_SIGMOID or SOFTPLUS.\n";
inline constexpr char kNeuronSoftplusBeta[] = "SOFTPLUS operation beta value: %f must be > 0.\n";
inline constexpr char kNeuronMin[] = "Param min_value was provided when param operation was not set to RELU_MIN_MAX.\n";
inline constexpr char kNeuronMax[] = "Param max_value was provided when param operation was not set to RELU_MIN_MAX.\n";
// Covers the operation that needs both bounds when one or both are absent. kNeuronMin and
// kNeuronMax cover the opposite case, a bound given to an operation that has no use for it.
inline constexpr char kNeuronPair[] =
    "min_value and max_value must be provided when operation is set to RELU_MIN_MAX.\n";
// Equal bounds are in order. Both conversions are %d, so a floating-point bound has to be
// converted to int before the call and loses its fraction: 0.5 prints as 0. kReluMinMaxOrder
// prints its bounds with %f.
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
// The first number is the count of indices and may be smaller than the batch: 3 indices for a
// batch of 4 are within the rule, 5 are not.
inline constexpr char kPermIndicesDim[] = "Incorrect Input[1] dimension at index 0. Expected %u <= batch (%u).\n";
inline constexpr char kPermIndexCount[] = "Invalid number of indices provided for Input[1]. Expected %u but got %u.\n";
// Together with the bound in kPermIndicesDim this describes a partial permutation: not every batch
// entry has to be listed, but none may be listed twice. The value is printed before its position.
inline constexpr char kPermDuplicate[] = "Input[1] contains duplicate index value %u at index %u.\n";
inline constexpr char kPermOutBatch[] = "Incorrect Output[0] dimension at index 0. Expected batch (%u) but got %u).\n";
inline constexpr char kPermOutDim[] = "Incorrect Output[0] dimension at index %i. Expected %u but got %u).\n";
inline constexpr char kBlockSizeDim[] = "Expected block_size to be of dimension 2, but was %u.\n";
// Prints the batch and the two block factors but not their product. With a block of {2, 3} the
// batch must be a multiple of 6: 12 passes and gives 2, while 10 does not divide.
inline constexpr char kBatchNotDivisible[] =
    "Input[0] batch %u is not divisible by block_size[0] (%u) * block_size[1] (%u)";
// The second number is the size of the input along buffer_dim. With 4 frames per input a buffer of
// 16 divides evenly and one of 18 does not. kStrideDiv applies the same divisor to the stride.
inline constexpr char kBufferSizeDiv[] = "buffer_size %u is not divisible by Shape(in[0])[buffer_dim] %u.\n";
inline constexpr char kStrideDiv[] = "stride %u is not divisible by Shape(in[0])[buffer_dim] %u.\n";
inline constexpr char kChannelsDiv[] = "Input[0] num_channels %u is not divisible by num_groups %u.\n";
inline constexpr char kConcatDynamic[] =
    "Inputs %u and %u has mismatching dynamic dimension with other inputs at index %u.\n";
// The second input position is %i while the other numbers are %u, so the argument types must
// follow that mix. Off the concatenation axis the sizes have to agree: {2, 3} and {2, 5} can be
// joined along axis 1, {2, 3} and {4, 3} cannot.
inline constexpr char kConcatDim[] =
    "Inputs %u and %i has mismatching dimension with input[0] at index %u. %u != %u.\n";
// The expected value is the sum of the inputs' sizes along the axis: 3 and 5 give 8. The axis is
// printed first, then expected, then actual.
inline constexpr char kConcatAxis[] = "Output[0] had incorrect value at axis dim %u. Expected %u but got %u.\n";
inline constexpr char kConcatOutDim[] = "Output[0] has mismatching dimension with inputs at index %u. %u != %u.\n";
// The hex value is the tensor's type, which has to be one that the application writes. This line
// and its output counterpart end without a line feed.
inline constexpr char kDynamicInputData[] =
    "Dynamic input data was true but in[0] was not APP_WRITE or APP_READWRITE. Got 0x%x.";
inline constexpr char kDynamicOutputData[] =
    "Dynamic output data was true but out[0] was not APP_WRITE or APP_READWRITE. Got 0x%x.";
inline constexpr char kSparseVersion[] = "Sparse requires tensor version 2 or greater";
// Holds the same bytes as kIncorrectlyNotSparse further down. They are two separate constants, so
// a change to one does not reach the other.
inline constexpr char kNotSparse[] = "Tensor is incorrectly not sparse\n";
// Equality is allowed, which makes the tensor sparse in all its dimensions. With 2 sparse
// dimensions and an output of rank 3, one dense dimension remains.
inline constexpr char kSparseDimsAboveOutRank[] =
    "shape(in[0])[1] = %u is not less than or equal to rank(out[0]) = %u.\n";
inline constexpr char kSparseDimsInZero[] =
    "There must be at least one sparse dimension: shape(in[0])[1] = %u cannot be zero.\n";
inline constexpr char kSparseValuesCount[] = "shape(in[1])[0] = %u is not equal to m = %u.\n";
// Four arguments: an index and size of the values tensor, then an index and size of the output.
// For output {4, 5, 6} with 2 sparse dimensions the values are {m, 6}, so index 1 of the values is
// compared with index 2 of the output.
inline constexpr char kSparseValuesDim[] = "shape(in[1])[%u] = %u is not equal to shape(out[0])[%u] = %u.\n";
inline constexpr char kDepthNotDivisible[] =
    "Input[0] depth %u is not divisible by block_size[0] (%u) * block_size[1] (%u)";
inline constexpr char kDepthOutputDim[] = "Incorrect output dimension at index %u. Expected %u got %u.\n";
// The index value is printed unsigned, so a negative index such as -1 would read as 4294967295 in
// the log.
inline constexpr char kGatherIndexRange[] = "Input[1] value %u is out of range of Input[0] at dimension %u.\n";
inline constexpr char kGatherOutShape[] = "Output 0 has incorrect shape at index %u. Expected %u and got %u.\n";
// The range is closed on both sides, so the last argument must be the highest legal axis and not
// the rank: for rank 4 it is 3.
inline constexpr char kElementsAxisRange[] = "Axis value %u is not in range [0, %u ]";
// The upper bound is inclusive here too. An axis of size 5 needs 4 as the last argument.
inline constexpr char kElementsIndexRange[] =
    "Input[1] value %u is out of range of in[0][axis]. Must be in range [0, %u].";
inline constexpr char kBatchDimsShape[] = "Input[0] shape %u and Input[1] shape %u at dimension %u are not equal.";
// Upper end of the allowed index depth, inclusive. kNdDepthZero covers the lower end, where 0 is
// refused because an index of no elements selects no dimension.
inline constexpr char kNdDepthAbove[] = "Invalid shape at index %u of Input[1]: %u. Expected to be <= %u";
inline constexpr char kNdDepthZero[] = "Invalid shape at index %u of Input[1]: %u. Expected to be > 0";
// The index is passed as text, so the caller decides how a negative value looks and must keep the
// string alive during the call.
inline constexpr char kNdIndexRange[] =
    "Input[1] index %s is out of range of Input[0] at dimension %u that has a size of %u";
inline constexpr char kNdOutShape[] = "Output[0] has incorrect shape at index %u. Expected %u and got %u.\n";
// This line and the two after it mirror the checks on a sparse input, with the limits now applied
// to the index tensor that the operation produces.
inline constexpr char kSparseOutCountZero[] = "shape(out[0])[0] = %u cannot be zero\n";
inline constexpr char kSparseOutDimsAboveRank[] =
    "shape(out[0])[1] = %u is not less than or equal to rank(in[0]) = %u.\n";
inline constexpr char kSparseOutDimsZero[] =
    "There must be at least one sparse dimension: shape(out[0])[1] = %u cannot be zero.\n";
inline constexpr char kValuesRankZero[] = "rank(out[0]) must be greater than zero.\n";
// Prints rank - 1 as an unsigned number. For rank 0 that would wrap to 4294967295, which is why
// rank 0 has its own line, kValuesRankZero, and has to be ruled out first.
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
// Prints the index signed, so a negative one stays readable, in contrast to the unsigned index in
// kGatherIndexRange.
inline constexpr char kScatterIndexRange[] =
    "Input[1] value %d is out of range of Input[0] at dimension %u that has a size of %u";
// The duplicate is passed as text, which lets an entry made of several coordinates be shown as one
// item.
inline constexpr char kScatterDuplicate[] = "Duplicate entry %s detected in input[1].\n";
inline constexpr char kScatterUpdates[] = "Input[2] has invalid number of updates. Expected %u but got %u.\n";

// Pooling and resize.
inline constexpr char kFilterSize2[] = "Incorrect Filter Size dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kStride2[] = "Incorrect Stride dimension at index 0. Expected 2 but got %u.\n";
// For two spatial dimensions the pad amount has the shape {2, 2}: a row per dimension holding the
// amount before and after. In 3-D it becomes {3, 2}, so kPad3Dim0 expects 3 while kPad3Dim1 still
// expects 2.
inline constexpr char kPad2Dim0[] = "Incorrect Pad Amount dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kPad2Dim1[] = "Incorrect Pad Amount dimension at index 1. Expected 2 but got %u.\n";
// The actual height comes first and the expected one second, the reverse of kOutputDimension. Both
// are %u, so the compiler cannot point out a swap.
inline constexpr char kOutputHeight[] = "Output height %u does not match expected output height %u.\n";
inline constexpr char kOutputWidth[] = "Output width %u does not match expected output width %u.\n";
inline constexpr char kFilterSize3[] = "Incorrect Filter Size dimension at index 0. Expected 3 but got %u.\n";
inline constexpr char kStride3[] = "Incorrect Stride dimension at index 0. Expected 3 but got %u.\n";
inline constexpr char kPad3Dim0[] = "Incorrect Pad Amount dimension at index 0. Expected 3 but got %u.\n";
inline constexpr char kPad3Dim1[] = "Incorrect Pad Amount dimension at index 1. Expected 2 but got %u.\n";
// A filter larger than the padded input has no meaningful output size. In unsigned arithmetic 2 -
// 3 is 4294967295, so this case gets its own line and names just the output index instead of an
// expected size.
inline constexpr char kFilterExceedsPadded[] = "Filter size at output index %u exceeds padded output dimension.\n";
inline constexpr char kOutputDimension[] = "Incorrect output dimension at index %u. Expected %u but got %u.\n";
// Fixes the batch at index 0, as kResizeChannel fixes the channel at index 3. kResizeChannelAt
// takes the channel index as an argument, for shapes where the channel sits elsewhere.
inline constexpr char kResizeBatch[] = "Incorrect batch output dimension at index 0. Expected %u but got %u";
inline constexpr char kResizeChannel[] = "Incorrect output channel dimension at index 3. Expected %u but got %u";

// Shape, layout and reduction operators.
inline constexpr char kExpandDimsNoAxes[] = "At least one of either axis (scalar) or axes (tensor) must be specified.";
// Expected precedes actual. The wording "Output[0]" sets it apart from kOut0Dimension, which says
// "out[0]" and puts the words in another order.
inline constexpr char kOutput0Dimension[] = "Output[0] has incorrect dimension at index %u. Expected %u but got %u.\n";
inline constexpr char kGlimpseBatch[] = "Batch mismatch between in[0] and in[1]. %u != %u.\n";
inline constexpr char kOut0Dimension[] = "Incorrect out[0] dimension at index %u. Expected %u but got %u.\n";
inline constexpr char kPatchSize2[] = "Size param has incorrect dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kPatchStride2[] = "Stride param has incorrect dimension at index 0. Expected 2 but got %u.\n";
inline constexpr char kPatchRate2[] = "Rate param has incorrect dimension at index 0. Expected 2 but got %u.\n";
// One-hot encoding inserts a dimension of the chosen depth: indices {2, 3} with depth 5 on the
// last axis need the output {2, 3, 5}.
inline constexpr char kOneHotDimension[] = "Invalid output dimension at idx %u. Expected %u but got %u.\n";
// This line and kPadOutput give the actual value before the expected one. kPadAmountDim1 takes the
// actual value alone, since its expected 2 is part of the text.
inline constexpr char kPadAmountDim0[] = "Pad amount has incorrect dimensions at index 0. Got %u but expected %u.\n";
inline constexpr char kPadAmountDim1[] = "Pad amount has incorrect dimensions at index 1. Got %u but expected 2.\n";
inline constexpr char kPadOutput[] = "Output[0] has incorrect dimensions at index %u. Got %u but expected %u.\n";
// The limit is the first number and the count of axes the second. There cannot be more distinct
// axes than the input has dimensions. The text ends in a blank instead of a line feed.
inline constexpr char kReduceAxesDim[] =
    "Incorrect axes dimension at index 0. Expected dimension to be <= %u but got %u. ";
// Applies where a reduced dimension is kept with size 1. Reducing {2, 3, 4} over axis 1 gives {2,
// 1, 4} when dimensions are kept and {2, 4} when they are dropped; kReduceDim carries an expected
// size for the rest.
inline constexpr char kReduceDimOne[] = "Out[0] has incorrect dim at index %u. Got %u but expected 1.\n";
inline constexpr char kReduceDim[] = "Out[0] has incorrect dim at index %u. Got %u but expected %u.\n";
inline constexpr char kReshapeNeedsShape[] = "Dynamically shaped output requires presence of in[1]\n";
// in[1] supplies one element per output dimension, so an output of rank 3 needs exactly 3 elements
// there.
inline constexpr char kReshapeShapeLength[] = "out[0] rank %u must match number of elements in in[1] %u.\n";
// Reshaping keeps the number of elements: {2, 6} to {3, 4} is 12 on both sides, while {2, 6} to
// {3, 5} would be reported as 12 against 15.
inline constexpr char kReshapeElements[] = "Number of input elements %u does not match number of output elements %u.\n";
inline constexpr char kResizeNearestMode[] =
    "Param nearest_mode was provided when interpolation_mode is not set to Nearest";
inline constexpr char kResizeCubicCoeff[] =
    "Param cubic_coeff was provided when interpolation_mode is not set to Cubic";
inline constexpr char kResizeChannelAt[] = "Incorrect output channel dimension at index %u. Expected %u but got %u";
inline constexpr char kShapeOutput[] = "Incorrect output shape at idx 0. Expected %u but got %u";
// Divisibility concerns the height after padding: a height of 5 padded by 1 and 2 is 8, which a
// block height of 4 divides. kHeightBlock is worded for a height without padding.
inline constexpr char kPaddedHeight[] = "Padded height %u is not divisible by block_height %u.\n";
inline constexpr char kPaddedWidth[] = "Padded width %u is not divisible by block_width %u.\n";
inline constexpr char kHeightBlock[] = "Height %u is not divisible by block_height %u.\n";
inline constexpr char kWidthBlock[] = "Width %u is not divisible by block_width %u.\n";
inline constexpr char kSpaceOutput[] = "Output dimension at index %u is incorrect. Expected %u but got %u.\n";
inline constexpr char kSplitIndices[] = "Number of split indices %u exceeds dimensions along in[0] at axis %u.\n";
// One split point already makes two pieces, so a split with a single output is not accepted.
inline constexpr char kSplitOutputs[] = "Number of outputs needs to be >= 2.\n";
inline constexpr char kSplitOutputDim[] = "Output %u has incorrect dimension at index %u. Expected %u but got %u.\n";
// Prints the axis, then the sum over the outputs, then the input's size. Outputs of 2, 3 and 4 add
// up to 9 and do not match an input of 10.
inline constexpr char kSplitTotal[] =
    "Total dimensions along axis %u in outputs, %u, does not match dimensions in input %u.\n";
// A dimension can be squeezed out if its size is 1, since removing a larger one would lose
// elements. The expected 1 is in the text, so the arguments are the index and the actual size.
inline constexpr char kSqueezeInputDim[] = "Input[0] has incorrect dimension at index %u. Expected 1 but got %u.\n";
// The rank drops by the number of squeezed axes: {1, 3, 1, 4} with axis 0 becomes {3, 1, 4}, so
// rank 3 is expected although another dimension of size 1 remains.
inline constexpr char kSqueezeRank[] = "Incorrect rank for Output[0]. Expected %u but got %u.";
inline constexpr char kSqueezeDim[] = "Incorrect dimension for Output[0] at idx %u. Expected %u but got %u.";
inline constexpr char kUnPackOutputDim[] = "Output %u has incorrect dimensions at index %u. Expected %u but got %u.\n";
// The limit comes first, then the count of clear bits below the highest set bit. The mask 1010 in
// binary has its highest bit at position 3 and clear bits at 2 and 0, so the count is 2.
inline constexpr char kNewAxesMask[] =
    "Invalid new_axes_mask. Expected <= %u number of unset bits before the most significant bit but got %u.\n";
inline constexpr char kRangesDim0[] = "Ranges has invalid dimension at index 0. Expected %u but got %u.\n";
// A row of ranges holds begin, end and stride in that order; kSliceNegativeDynamic accordingly
// names the stride as ranges[%u][2].
inline constexpr char kRangesDim1[] = "Ranges has invalid dimension at index 1. Expected %u but got %u.\n";
inline constexpr char kShrinkBegin[] = "Begin value %i is out of the range of shrinked dimension %u at index %u.\n";
inline constexpr char kBeginRange[] = "Incorrect begin range value %i at index %u.\n";
inline constexpr char kEndRange[] = "Incorrect end range value %i at index %u.\n";
// A zero stride never moves from begin to end and would be a divisor of zero when the slice length
// is worked out, so it has to be caught before any length is computed.
inline constexpr char kStrideZero[] = "Stride is zero at index %u.\n";
// Covers three values that are legal one by one but not together: begin 5, end 2 and stride 1
// moves away from its end, whereas stride -1 would reach it.
inline constexpr char kSliceInvalid[] = "Begin %i, End %i, and Stride %i values are invalid at index %u.\n";
// The row index comes first, then the stride. The stride is printed unsigned, so -1 appears as
// 4294967295.
inline constexpr char kSliceNegativeDynamic[] =
    "Negative strides at ranges[%u][2] (%u) is not supported for dynamic dimensions.\n";
// There must be one multiple per input dimension. Tiling {2, 3} by {1, 4} gives {2, 12}, and
// kTileOutput reports a size that departs from such a product.
inline constexpr char kTileMultiples[] =
    "Number of elements for parameter multiples %u does not match rank(in[0]) %u.\n";
inline constexpr char kTileOutput[] = "Incorrect Output[0] dimension at index %u. Expected %u but got %u.\n";
inline constexpr char kTopKOutput[] = "Incorrect output dimension at index %u. Expected %u and got %u.\n";
inline constexpr char kPermLength[] = "Permute dimensions are not equal to input rank. %u != %u.\n";
// With a length equal to the rank and values in range, the absence of repeats is what makes the
// list a permutation. {0, 2, 2} repeats 2 and leaves axis 1 out.
inline constexpr char kPermRepeated[] = "Perm has repeated value %u at index %u.\n";
inline constexpr char kIncorrectlyNotSparse[] = "Tensor is incorrectly not sparse\n";

// Convolutions (plain, depthwise and transposed), Col2Im, correlation, fully connected layers and MatMul.
inline constexpr char kStrideDim2[] = "Stride expected dimension 2 but was %u.\n";
inline constexpr char kStrideDim3[] = "Stride expected dimension 3 but was %u.\n";
inline constexpr char kDilationDim2[] = "Dilation expected dimension 2 but was %u.\n";
inline constexpr char kDilationDim3[] = "Dilation expected dimension 3 but was %u.\n";
inline constexpr char kPadAmountDim[] = "Incorrect Pad Amount dimension at index %u. Expected 2 but got %u.\n";
// Uses the output index rather than a size, because no valid output length exists when the filter
// does not fit in the padded extent.
inline constexpr char kInvalidFilterLength[] =
    "Invalid filter length at output index %u, filter is larger than padded output.\n";
inline constexpr char kConvBiasChannelOut[] = "Channel out is different between in[2] and in[1]. %u != %u.\n";
// The group count has to divide both channel counts, hence the sibling line for channel out. With
// 8 in and 12 out, 4 groups work; 3 groups would fail on the 8.
inline constexpr char kChannelInGroups[] = "Channel in %u is not divisible by groups %u.\n";
inline constexpr char kChannelOutGroups[] = "Channel out %u is not divisible by groups %u.\n";
// In a grouped convolution a filter sees just its own group's share of the input: 32 channels in 4
// groups need a filter dimension of 8. The 2-D filter keeps that dimension at index 2 and the 3-D
// filter at index 3.
inline constexpr char kFiltersIndex2[] =
    "Filters in[1] dimension %u at index 2 not equal to channel_in %u / groups %u.\n";
inline constexpr char kFiltersIndex3[] =
    "Filters in[1] dimension %u at index 3 not equal to channel_in %u / groups %u.\n";
// Conv1d's own wording for its filter's channel dimension, in the form of its 2-D and 3-D siblings.
inline constexpr char kFiltersIndex1[] =
    "Filters in[1] dimension %u at index 1 not equal to channel_in %u / groups %u.\n";
// Has the same bytes as kPatchBatch. The next two lines differ from the patch ones in that they
// blame the input's dimensions, not the output's.
inline constexpr char kCol2ImBatch[] = "Output batch size %u does not match input batch size %u.\n";
inline constexpr char kCol2ImDim1[] = "Input dimension at index 1 is incorrect. Expected %u but got %u.\n";
inline constexpr char kCol2ImDim2[] = "Input dimension at index 2 is incorrect. Expected %u but got %u.\n";
inline constexpr char kDwFilterDim1[] = "Incorrect input[1] dimension at index 1. Expected 1 but got %u.\n";
// %% prints a single percent sign and takes no argument. With 10 and 4 the line ends in "10 % 4 !=
// 0." The result must be whole, as 8 over 4 gives a depth multiplier of 2.
inline constexpr char kDw1dMultiple[] = "Channel_out is not a multiple of channel_in. %u %% %u != 0.\n";
inline constexpr char kDw1dBias[] = "Channel_out is different between in[2] and in[1]. %u != %u.\n";
inline constexpr char kDwFilterDim2[] = "Filter dimensions are not 1 at index 2. Got %u.\n";
inline constexpr char kDw2dMultiple[] = "Channel out is not a multiple of channel in. %u %% %u != 0.\n";
// The %u inside the brackets is the shift itself, and the reader does the arithmetic: a shift of 3
// covers -3 to 3, which needs a depth of 7.
inline constexpr char kCorrelationDepth[] = "Incorrect output depth. Expected (2 * %u + 1) but got %u.\n";
// The total is the number of elements of in[0] and n the weights' input width. 24 elements with n
// = 6 form a batch of 4; 25 cannot be arranged that way.
inline constexpr char kFcReshape[] =
    "In[0] was not reshapable to [batch, n]. Expected total activation dims %u to be a multiple of n %u.\n";
inline constexpr char kFcN[] = "Mistmatch in n between in[0] and in[1]. %u != %u.\n";
inline constexpr char kFcBias[] = "Mismatch in dimension of biases in[2] %u and weights outer dimension in[1] %u.\n";
inline constexpr char kFcBatch[] = "Mismatch in batch between inputs and outputs. %u != %u.\n";
inline constexpr char kFcKeepDim[] = "Batch dimensions at index %u unequal between in[0] and out[0]: %u != %u.\n";
inline constexpr char kFcKeepBatches[] =
    "Total # of batches unequal between in[0] before after being reshaped to [batch, n]: # of batches provided %u != "
    "# of batches after reshape $u\n.";
// A blank follows the line feed, so it ends up at the start of whatever is logged next.
inline constexpr char kFcUnits[] = "Out[0] dimension at index %u was not equal to outer weights dim. %u != %u.\n ";
// Concerns the leading dimensions alone; the last two are the matrices. {5, 1, 2, 3} times {4, 3,
// 6} broadcasts its batch part to {5, 4}.
inline constexpr char kMatMulBroadcast[] =
    "Batch dimension at index %u cannot be broadcast between in[0] (%u) and in[1] (%u).";
// The inner sizes must be equal and are not broadcast: 2x3 times 3x6 works because both inner
// sizes are 3.
inline constexpr char kMatMulInner[] = "Inner dimension does not match between in[0] and in[1]. %u != %u.\n";
inline constexpr char kMatMulOutRank[] = "Out[0] rank does not match the rank of the largest input. %u != %u.";
inline constexpr char kMatMulOutBatch[] =
    "Output batch dimension at index %d do not match the expected batch dimensions %u.";
inline constexpr char kMatMulOuter[] = "Out[0] outer dimension not as expected. %u != %u.\n";
inline constexpr char kMatMulBias[] = "Incorrect input[2] dimension at idx 0. Expected %u but got %u";
inline constexpr char kMatMulInnerOut[] = "Out[0] inner dimension not as expected. %u != %u.\n";
// Differs from kTcChannelIn just in "Channel_in" against "Channel in". A tool that matches one
// spelling does not match the other.
inline constexpr char kTc1dChannelIn[] = "Channel_in is different between in[0] and in[1]. %u != %u.\n";
inline constexpr char kTcChannelIn[] = "Channel in is different between in[0] and in[1]. %u != %u.\n";
inline constexpr char kOutPadDim2[] = "Output padding expected dimension 2 but was %u.\n";
inline constexpr char kOutPadDim3[] = "Output padding expected dimension 3 but was %u.\n";
// A transposed convolution divides channel_out by the groups where kFiltersIndex3 divides
// channel_in, because the filter's channel roles are exchanged.
inline constexpr char kTc3dFilters[] =
    "Filters in[1] dimension %u at index 3 not equal to channel_out %u / groups %u.\n";
inline constexpr char kTc1dBias[] = "in[2] dimension %u at index 0 is not equal to channel_out %u";
// Accepts a bias of length 1 besides one value per output channel, whereas kTc1dBias asks for the
// full length.
inline constexpr char kTc3dBias[] = "in[2] dimension %u at index 0 is not equal to channel_out %u or 1";
// Padding is taken away from a transposed convolution's output. If the extent before padding is 2
// and the pads add up to 3, the unsigned difference would wrap, so the case is reported by index
// without a size.
inline constexpr char kTcPadSize[] = "Pad size at output index %u exceeds padded output dimension.\n";
inline constexpr char kTc1dOutputDim[] = "Incorrect output[0] dimension at index %u. Expected %u but got %u.\n";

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
// In this group the two digits at the end of a name are the positions of the tensors compared.
// kNmsLimitBatch34 pairs Input[3] with Output[4], and kNmsLimitClasses16 pairs Input[1] with
// Output[6].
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
// Equal levels are accepted, so a single level is a legal range. The maximum is printed before the
// minimum.
inline constexpr char kRpnMaxBelowMin[] = "Invalid rpn_max_level. Expected rpn_max_level %u >= rpn_min_level %u.\n";
inline constexpr char kRpnIn0Dim1[] = "Incorrect input[0] dimension at index 1. Expected 5 but got %u.\n";
// Entry k belongs to input[k + 1], so the subscript is the input position minus 1 and must stay
// within 0 to 3. The array has no bounds check of its own.
inline constexpr const char *kRpnRoiDim1[4] = {"Incorrect input[1] dimension at index 1. Expected 5 but got %u.\n",
                                               "Incorrect input[2] dimension at index 1. Expected 5 but got %u.\n",
                                               "Incorrect input[3] dimension at index 1. Expected 5 but got %u.\n",
                                               "Incorrect input[4] dimension at index 1. Expected 5 but got %u.\n"};
inline constexpr char kRpnRoiInputs[] =
    "Invalid number of RoI inputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n";
inline constexpr char kRpnIn5Dim0[] = "Incorrect input[5] dimension at index 0. Expected %u but got %u.\n";
// Entry k belongs to input[k + 6] here. Input 7 is therefore entry 1, and using the input position
// directly would run past the four entries.
inline constexpr const char *kRpnProbDim0[4] = {"Incorrect input[6] dimension at index 0. Expected %u but got %u.\n",
                                                "Incorrect input[7] dimension at index 0. Expected %u but got %u.\n",
                                                "Incorrect input[8] dimension at index 0. Expected %u but got %u.\n",
                                                "Incorrect input[9] dimension at index 0. Expected %u but got %u.\n"};
inline constexpr char kRpnProbInputs[] =
    "Invalid number of RoI probability inputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n";
inline constexpr char kRpnOut0Dim0[] = "Incorrect output[0] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kRpnOut0Dim1[] = "Incorrect output[0] dimension at index 1. Expected 5 but got %u.\n";
// Takes the tensor's name as %s, so one text can serve several tensors; the dimension index is
// fixed, with kLeadingDim1 for the next one.
inline constexpr char kLeadingDim0[] = "Incorrect %s dimension at idx 0. Expected %u but got %u.\n";
inline constexpr char kLeadingDim1[] = "Incorrect %s dimension at idx 1. Expected %u but got %u.\n";
inline constexpr char kCnmsIn0Dim3[] = "Incorrect Input[0] dimension at idx 3. Expected %u but got %u.\n";
// Either of two sizes is accepted: 1, written in the text, or the number passed as the first
// argument. A size of 1 means that one set of boxes is shared.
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
// The reference here is out[0] and not an input: the maximum number of detections is an output
// size, so the other outputs are compared with the first.
inline constexpr char kDetMaxOut1[] = "Max num detections is not the same between out[0] and out[1]. %u != %u.\n";
inline constexpr char kDetOut1Last[] = "out[1] final dimension was %u but expected 4.\n";
inline constexpr char kDetBatchOut2[] = "Batch is not the same between in[0] and out[2]. %u != %u.\n";
inline constexpr char kDetMaxOut2[] = "Max num detections is not the same between out[0] and out[2]. %u != %u.\n";
inline constexpr char kDetBatchOut3[] = "Batch is not the same between in[0] and out[3]. %u != %u.\n";
inline constexpr char kFpnIn0Dim1[] = "Incorrect input[0] dimension at index 1. Expected 4 or 5 but got %u.\n";
inline constexpr char kFpnMaxBelowMin[] = "Invalid rpn_max_level. Expected roi_max_level %u >= roi_min_level %u.\n";
inline constexpr char kFpnOut0Dim0[] = "Incorrect output[0] dimension at index 0. Expected %u but got %u.\n";
// The value precedes its index, and the last argument is the inclusive upper bound: for 10 regions
// it is 9.
inline constexpr char kFpnOut0Value[] =
    "Output[0] value %u at index %u is out of range. Expected to be in range [0, %u].\n";
// Entry k belongs to Output[k + 1], as Output[0] has texts of its own. Valid subscripts are 0 to
// 3.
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
// A grid point needs one coordinate per spatial axis: 2 at index 3 for a rank-4 grid, and 3 at
// index 4 for a rank-5 grid in kGridIn1Dim4.
inline constexpr char kGridIn1Dim3[] = "Incorrect Input[1] dimension at index 3. Expected 2 but got %u.\n";
inline constexpr char kGridIn1Dim4[] = "Incorrect Input[1] dimension at index 4. Expected 3 but got %u.\n";
// The subscript equals the dimension index, with no offset, unlike the tables indexed by tensor.
// Five entries cover ranks up to 5.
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
// The output position is an argument and stands between the text and the two sizes, so this form
// takes three numbers where kMcnmsMaxOut1 takes two.
inline constexpr char kMcnmsMaxOutK[] = "Max num boxes does not match between out[0] and out[%u]. %u != %u.\n";
// Both numbers are printed after the subtraction. Three inputs leave 2 after the first one, so 5
// outputs are needed for 2 to remain after the first three.
inline constexpr char kMcnmsPairing[] = "(M - 3) outputs value %u not equal to (m-1) inputs of value %u.\n";
inline constexpr char kNmsIn0Dim2[] = "Incorrect Input[0] dimension at idx 2. Expected 4 but got %u.\n";
inline constexpr char kNmsIn1Dim0[] = "Incorrect Input[1] dimension at idx 0. Expected %u but got %u.\n";
inline constexpr char kNmsIn1Dim2[] = "Incorrect Input[1] dimension at idx 2. Expected %u but got %u.\n";
// Both ends of the range are legal, so 0 and 1 themselves pass.
inline constexpr char kNmsIou[] = "iou_threshold param was set to %f but is expected to be in range [0, 1].\n";
inline constexpr char kNmsOut0Dim0[] = "Incorrect output[0] dimension at idx 0. Expected %u but got %u.\n";
inline constexpr char kNmsOut0Dim1[] = "Incorrect output[0] dimension at idx 1. Expected 3 but got %u.\n";
inline constexpr char kNmsOut1Dim0[] = "Incorrect output[1] dimension at idx 0. Expected %u but got %u.\n";

// Softmax family.
inline constexpr char kAxisPresent[] = "Validating mandatory param axis present.\n";

// MaskedSoftmax.
inline constexpr char kCompressedWidth[] =
    "Input[0] has incorrect dims for Compressed mode. width (%u) != channel (%u).";
inline constexpr char kMaskDim0[] = "Incorrect input[1] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kMaskDim1[] = "Incorrect input[1] dimension at index 1. Expected %u but got %u.\n";
// The sequence lengths packed into one row may fill it exactly: 3, 4 and 3 fit into Y = 10, while
// 3, 4 and 4 add up to 11 and do not.
inline constexpr char kSequenceSum[] = "Invalid sum of sequences in batch %u. %u is not <= Y(%u)\n";

// Normalization, recurrent, conditional and region-of-interest operations.
inline constexpr char kGroupNormGamma[] = "Input[1] (Gamma) has incorrect shape. Expected %u but got %u.\n";
inline constexpr char kGroupNormBeta[] = "Input[2] (Beta) has incorrect shape. Expected %u but got %u.\n";
// The channel count comes first, then its index, then the groups. 32 channels split into 8 groups
// of 4; 30 channels do not divide by 8.
inline constexpr char kGroupNormGroups[] = "Input[0] channel dimension %u at idx %u is not divisible by groups %u.\n";
inline constexpr char kInstanceNormChannel1[] = "Channel does not match between in[0] and in[1].\n";
inline constexpr char kInstanceNormChannel2[] = "Channel does not match between in[0] and in[2].\n";
// The index counts gamma's own dimensions, while the axis counts the input's. For input {2, 8, 16}
// normalized over axes {1, 2}, gamma is {8, 16}, and its index 0 is compared with axis 1.
inline constexpr char kLayerNormGamma[] =
    "Gamma parameter shape %u at index %u does not match input shape %u at axis %u";
inline constexpr char kLayerNormBeta[] = "Beta parameter shape %u at index %u does not match input shape %u at axis %u";
// Has the same bytes as kExpandDimsNoAxes but is a constant of its own, so an edit to one leaves
// the other as it was.
inline constexpr char kL2NormNoAxis[] = "At least one of either axis (scalar) or axes (tensor) must be specified.";
inline constexpr char kEpsilonNegative[] = "Epsilon has negative value %d.\n";
inline constexpr char kLrnWithinChannel[] = "In[0] does not have rank 4 for within channel LRN. Rank was %u.\n";
inline constexpr char kRmsGammaDynamic[] = "Gamma shape is not dynamic or compatible with broadcasting at idx %u.\n";
inline constexpr char kRmsGammaStatic[] = "Gamma incorrectly has dynamic dimensions at idx %u.\n";
// The second number is the input's size. A gamma dimension fits if it equals that size or is 1 and
// broadcasts: against 16, both 16 and 1 pass and 4 does not.
inline constexpr char kRmsGammaShape[] = "Gamma shape does not match or is compatible with input shape. %u != %u.\n";
inline constexpr char kRmsBetaDynamic[] = "Beta shape is not dynamic or compatible with broadcasting at idx %u.\n";
inline constexpr char kRmsBetaStatic[] = "Beta incorrectly has dynamic dimensions at idx %u.\n";
inline constexpr char kRmsBetaShape[] = "Beta shape does not match or is compatible with input shape. %u != %u.\n";
inline constexpr char kRoiRegionWidth[] = "In[1] was %u at dimension 1, expected 4.\n";
inline constexpr char kRoiBatchIndices[] = "Num Rois is different between in[1] and in[2]. %u != %u.\n";
inline constexpr char kRoiImageRatio[] = "Image size ratio had dimension %u but expected 2.\n";
inline constexpr char kRoiFeatures[] = "Num features differs between out[0] and in[0]. %u != %u.\n";
inline constexpr char kRoiOutputRegions[] = "Num Rois is different between inputs and out[0]. %u != %u.\n";
inline constexpr char kIfMissingParam[] = "Missing mandatory parameter: %s";
// The recurrent GRU lines name tensor and dimension in the text and print expected before actual.
// Lines whose expected size is written as 1, such as kGruIn13Dim0, take the actual size alone.
inline constexpr char kGruIn1Dim1[] = "Incorrect input[1] dimension at index 1. Expected %u but got %u.\n";
inline constexpr char kGruIn4Dim0[] = "Incorrect input[4] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruIn4Dim1[] = "Incorrect input[4] dimension at index 1. Expected %u but got %u.\n";
inline constexpr char kGruIn7Dim0[] = "Incorrect input[7] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruIn8Dim0[] = "Incorrect input[8] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruIn9Dim0[] = "Incorrect input[9] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruIn10Dim0[] = "Incorrect input[10] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruIn11Dim0[] = "Incorrect input[11] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruIn12Dim0[] = "Incorrect input[12] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruIn13Dim0[] = "Incorrect input[13] dimension at index 0. Expected 1 but got %u.\n";
inline constexpr char kGruIn13Dim1[] = "Incorrect input[13] dimension at index 1. Expected %u but got %u.\n";
inline constexpr char kGruIn13Dim2[] = "Incorrect input[13] dimension at index 2. Expected %u but got %u.\n";
inline constexpr char kGruOut0Dim0[] = "Incorrect output[0] dimension at index 0. Expected %u but got %u.\n";
inline constexpr char kGruOut0Dim1[] = "Incorrect output[0] dimension at index 1. Expected %u but got %u.\n";
inline constexpr char kGruOut0Dim2[] = "Incorrect output[0] dimension at index 2. Expected %u but got %u.\n";
inline constexpr char kGruOut1Dim0[] = "Incorrect output[1] dimension at index 0. Expected 1 but got %u.\n";
inline constexpr char kGruOut1Dim1[] = "Incorrect output[1] dimension at index 1. Expected %u but got %u.\n";
inline constexpr char kGruOut1Dim2[] = "Incorrect output[1] dimension at index 2. Expected %u but got %u.\n";
// The LSTM lines that name a size print the actual dimension first and the wanted size in
// brackets, the reverse of the GRU lines. Both arguments are unsigned, so copying a call from one
// family to the other swaps them unnoticed.
inline constexpr char kLstmIn1Dim1[] = "Input[1] has incorrect dimension at index 1. %u != input_size (%u).\n";
inline constexpr char kLstmIn4Dim0[] = "Input[4] has incorrect dimension at index 0. %u != num_units (%u).\n";
inline constexpr char kLstmIn7Dim0[] = "Input[7] has incorrect dimension at index 0. %u != num_units (%u).\n";
inline constexpr char kLstmIn10Dim0[] = "Input[10] has incorrect dimension at index 0. %u != batch_size (%u).\n";
inline constexpr char kLstmIn10Dim1[] = "Input[10] has incorrect dimension at index 1. %u != output_size (%u).\n";
inline constexpr char kLstmIn11Dim0[] = "Input[11] has incorrect dimension at index 0. %u != batch_size (%u).\n";
inline constexpr char kLstmIn11Dim1[] = "Input[11] has incorrect dimension at index 1. %u != num_units (%u).\n";
inline constexpr char kLstmIn22Dim0[] = "Input[22] has incorrect dimension at index 0. %u != output_size (%u).\n";
inline constexpr char kLstmIn22Dim1[] = "Input[22] has incorrect dimension at index 1. %u != num_units (%u).\n";
inline constexpr char kLstmIn23Dim0[] = "Input[23] has incorrect dimension at index 0. %u != output_size (%u).\n";
// Index 2 exists just for a three-dimensional output. For a two-dimensional one the output size is
// at index 1, which kLstmOut0Dim1 covers.
inline constexpr char kLstmOut0Dim2[] = "Output[0] has incorrect dimension at index 2. %u != output_size (%u).\n";
inline constexpr char kLstmOut0Dim0[] = "Output[0] has incorrect dimension at index 0. %u != batch_size (%u).\n";
inline constexpr char kLstmOut0Dim1[] = "Output[0] has incorrect dimension at index 1. %u != output_size (%u).\n";
inline constexpr char kLstmOut1Dim0[] = "Output[1] has incorrect dimension at index 0. %u != batch_size (%u).\n";
inline constexpr char kLstmOut1Dim1[] = "Output[1] has incorrect dimension at index 1. %u != num_units (%u).\n";
inline constexpr char kLstmOut2Dim0[] = "Output[2] has incorrect dimension at index 0. %u != batch_size (%u).\n";
inline constexpr char kLstmOut2Dim1[] = "Output[2] has incorrect dimension at index 1. %u != output_size (%u).\n";
// Compares the leading dimensions of in[0] and out[0] directly instead of with a named size, and
// prints the input's value first.
inline constexpr char kLstmInOut0Dim0[] = "Dimension at index 0 is not the same between in[0] and out[0]. %u != %u.\n";
inline constexpr char kLstmInOut0Dim1[] = "Dimension at index 1 is not the same between in[0] and out[0]. %u != %u.\n";

// The entry and its well-formedness check.
inline constexpr char kValidatingOpConfig[] = "Validating Op Config %s.\n";
// Marks a failure in the first stage, the general form of the configuration. kOpSpecificFailed
// marks one in the second, the validator of the type, so the log shows which stage refused it.
inline constexpr char kNotWellFormed[] = "Op config was not well formed.\n";
inline constexpr char kOpSpecificFailed[] = "Op specific validation failed.\n";
// Takes no argument because the name itself is absent. The two lines after it print the name
// through %s, so the name has to be checked before they can be used.
inline constexpr char kMissingName[] = "Op config missing name.\n";
inline constexpr char kMissingPackage[] = "Op config %s missing package name.\n";
inline constexpr char kMissingOpType[] = "Op config %s missing opType.\n";
inline constexpr char kInputTensorFailed[] = "Input tensor %u failed common validation.\n";
inline constexpr char kOutputTensorFailed[] = "Output tensor %u failed common validation.\n";
// The opposite of kNotSparse: a sparse tensor turned up where a dense one is required.
inline constexpr char kIncorrectlySparse[] = "Tensor is incorrectly sparse\n";
inline constexpr char kIncorrectlyDynamic[] = "Tensor incorrectly has dynamic dimensions.\n";
inline constexpr char kNullParam[] = "Null param passed at index %u.\n";
// Uses the index because there is no name to show. kNullBufferParam prints the name instead and so
// relies on this check having passed.
inline constexpr char kParamMissingName[] = "Param at index %u missing name.\n";
inline constexpr char kTensorParamFailed[] = "Tensor param %u failed common validation.\n";
inline constexpr char kNullBufferParam[] = "NULL buffer provided to param %s.\n";
// Rank and dimensions pointer must agree both ways: a rank above 0 needs the array, and rank 0
// must come with a null pointer, which kRank0Dimensions reports.
inline constexpr char kNullDimensions[] = "Tensor of id %u has NULL dimensions.\n";
inline constexpr char kRank0Dimensions[] = "Tensor of id %u has rank 0 and must have NULL dimensions.\n";
inline constexpr char kStringDatatype[] = "Tensor of id %u has invalid datatype: NYRA_DATATYPE_STRING.\n";
inline constexpr char kSparseLayout[] = "Sparse tensors must have a hybrid COO layout.\n";
inline constexpr char kSparseZeroElements[] = "Sparse tensors cannot have zero maximum specified elements.\n";
// Together with kSparseDimsZero this keeps the number of sparse dimensions between 1 and the rank;
// for rank 3 the legal values are 1, 2 and 3.
inline constexpr char kSparseDimsAboveRank[] =
    "Number of sparse dimensions must be less than or equal to the tensor rank.\n";
inline constexpr char kSparseDimsZero[] = "Number of sparse dimensions must be greater than zero.\n";
// A count above 0 over a null array would be read element by element; it is refused before any read.
inline constexpr char kNullInputArray[] = "Null input tensors passed with count %u.\n";
// A separate text from the input one, so the log shows which of the two arrays was null. The count
// is the one passed along with the array.
inline constexpr char kNullOutputArray[] = "Null output tensors passed with count %u.\n";

} // namespace nyra::corevalidation::msg

#endif
