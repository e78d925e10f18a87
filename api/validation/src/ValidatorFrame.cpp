/*
 * Runs the table-driven validation that the operator validators share. A ValidatorTable holds rows
 * of data types, each with a program of steps; validate first checks the configuration as a whole,
 * then takes the rows in order and opens those whose types match. An opened row passes the FP16
 * test if its label asks for it, then the optional operands, then its steps, which runStep
 * dispatches to the checks here or to a function the step carries. A failing step ends the
 * validation, while an abandoned row may hand over to the next one. The SoC model is read anew at
 * each check that needs it, whereas the announcement lines are built once with the table.
 */
#include "nyra/validation/ValidatorFrame.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "log/ApiLog.h"
#include "nyra/soc/SocInfo.h"

namespace nyra::validation::frame {

namespace {

constexpr Status kOk = NYRA_SUCCESS;
// The one failure code for every refusal; the reason appears only in the log.
constexpr Status kFail = NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
// Every operand placeholder of the error lines: no name, all index bits set.
constexpr unsigned kNoIndex = 4294967295u;

// Passing a null pointer for %s is undefined in printf-style formatting, and the configuration's
// names may be null.
const char *text(const char *s) {
    return s != nullptr ? s : "(null)";
}

// The number is what the log prints beside the name; lookups go by code.
struct TypeName {
    uint32_t code;
    const char *name;
    int number;
};
constexpr TypeName kTypeNames[] = {
    {NYRA_DATATYPE_INT_32, "INT_32", 4},
    {NYRA_DATATYPE_INT_64, "INT_64", 5},
    {NYRA_DATATYPE_UINT_8, "UINT_8", 6},
    {NYRA_DATATYPE_UINT_16, "UINT_16", 7},
    {NYRA_DATATYPE_UINT_32, "UINT_32", 8},
    {NYRA_DATATYPE_FLOAT_16, "FLOAT_16", 10},
    {NYRA_DATATYPE_FLOAT_32, "FLOAT_32", 11},
    {NYRA_DATATYPE_SFIXED_POINT_8, "SFIXED_POINT_8", 12},
    {NYRA_DATATYPE_SFIXED_POINT_16, "SFIXED_POINT_16", 13},
    {NYRA_DATATYPE_SFIXED_POINT_32, "SFIXED_POINT_32", 14},
    {NYRA_DATATYPE_UFIXED_POINT_8, "UFIXED_POINT_8", 15},
    {NYRA_DATATYPE_UFIXED_POINT_16, "UFIXED_POINT_16", 16},
    {NYRA_DATATYPE_BOOL_8, "BOOL_8", 18},
};

// Only a version 2 tensor has the flags member, so it must not be read from another version. The
// checks take null as "nothing is dynamic".
const uint8_t *dynamicFlags(const Nyra_Tensor_t &t) {
    return t.version == NYRA_TENSOR_VERSION_2 ? t.v2.isDynamicDimensions : nullptr;
}

bool isUpdateable(const Nyra_Tensor_t &t) {
    // Unsigned wrap-around turns two comparisons into one: types 6 to 9 give 0 to 3 and match,
    // while 5 wraps to 4294967295 and does not.
    return static_cast<uint32_t>(t.v1.type) - 6u <= 3u;
}

// The first per-core entry of the SoC model's record; a record without one supports nothing.
const DspInfo *firstCore() {
    // Relaxed order is enough to read the number itself, but it orders no other data written by
    // the thread that set the model.
    const uint32_t model = nativeOpValidatorSocModel().load(std::memory_order_relaxed);
    const SocRecord &record = socRecordById(socInfoInstance(), static_cast<int32_t>(model));
    return record.dspInfos.empty() ? nullptr : &record.dspInfos.front();
}

bool staticDimensions(const Nyra_Tensor_t &t) {
    const uint8_t *flags = dynamicFlags(t);
    if (flags == nullptr) return true;
    // The flags array has to hold at least rank entries; a tensor of rank 0 counts as static.
    for (uint32_t i = 0; i < t.v1.rank; ++i)
        if (flags[i] != 0) return false;
    return true;
}

bool runDynamicAxes(const Nyra_Tensor_t &t, std::span<const uint32_t> fromEnd) {
    const uint8_t *flags = dynamicFlags(t);
    if (flags == nullptr) return true;
    // The positions become axis indices for this tensor's rank. With rank 4 and positions {2, 1},
    // axes 2 and 3 may be dynamic and a flag on axis 1 is refused.
    AxisSet allowed;
    addAxesFromEnd(t.v1.rank, fromEnd.data(), static_cast<uint32_t>(fromEnd.size()), allowed);
    for (uint32_t i = 0; i < t.v1.rank; ++i) {
        if (flags[i] != 0 && !allowed.has(i)) {
            apiLog(kApiLogError, " <E> Tensor has incorrect dynamic dimensions \n\n");
            return false;
        }
    }
    return true;
}

// Compares over the input's rank; an output of smaller rank has no flags there and counts as a mismatch
// rather than being read past its end.
bool runDynamicMatch(const Nyra_Tensor_t &input, const Nyra_Tensor_t *output) {
    if (output == nullptr) return true;
    const uint8_t *a = dynamicFlags(input);
    const uint8_t *b = dynamicFlags(*output);
    // If either tensor carries no flags there is nothing to compare, so a dynamic input passes
    // against an output without them.
    if (a == nullptr || b == nullptr) return true;
    // Input rank 4 with output rank 3 is a mismatch at once and the loop does not run. Extra axes
    // of a larger output are not compared.
    bool same = output->v1.rank >= input.v1.rank;
    for (uint32_t k = 0; same && k < input.v1.rank; ++k)
        same = a[k] == b[k];
    if (!same) apiLog(kApiLogError, " <E> Input and Output Tensor dynamic dimensions mismatch!\n\n");
    return same;
}

bool runSameQuantization(const Nyra_Tensor_t &t, const Nyra_Tensor_t &input0) {
    // An operand of the null type stands for one left out, so it has no quantization to compare.
    if (t.v1.type == NYRA_TENSOR_TYPE_NULL) return true;
    const uint32_t encoding = t.v1.quantizeParams.quantizationEncoding;
    if (encoding > NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) return true;
    float inScale, outScale;
    int32_t inOffset, outOffset;
    scaleOffsetWords(input0.v1.quantizeParams, inScale, inOffset);
    scaleOffsetWords(t.v1.quantizeParams, outScale, outOffset);
    if (truncToU32(inScale) != truncToU32(outScale)) {
        logValue(truncToU32(inScale), truncToU32(outScale));
        return false;
    }
    // Reached only when the scales agree, so if both differ the log shows the scale alone.
    if (inOffset != outOffset) {
        logValue(inOffset, outOffset);
        return false;
    }
    return true;
}

bool runSymmetricOffset(const Nyra_Tensor_t &t) {
    if (t.v1.type == NYRA_TENSOR_TYPE_NULL) return true;
    // Widened before the negation, because negating an unsigned 32-bit midpoint would wrap to a
    // large positive number.
    const int64_t expected = -static_cast<int64_t>(ufixedMidpoint(t.v1.dataType));
    const Nyra_QuantizeParams_t &q = t.v1.quantizeParams;
    switch (q.quantizationEncoding) {
    case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
        const Nyra_AxisScaleOffset_t &e = q.axisScaleOffsetEncoding;
        // A null array is refused even when its count is 0.
        if (e.scaleOffsets == nullptr) {
            logNullMandatory();
            return false;
        }
        for (uint32_t i = 0; i < e.numScaleOffsets; ++i) {
            if (e.scaleOffsets[i].offset != expected) {
                logValue(e.scaleOffsets[i].offset, expected);
                return false;
            }
        }
        return true;
    }
    case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
        const Nyra_BwAxisScaleOffset_t &e = q.bwAxisScaleOffsetEncoding;
        // The scales must be present although only the offsets are compared below.
        if (e.scales == nullptr) {
            logNullMandatory();
            return false;
        }
        // Offsets are optional in this encoding; leaving them out counts as all zero.
        if (e.offsets == nullptr) return true;
        for (uint32_t i = 0; i < e.numElements; ++i) {
            // Here the offset has to be 0, not the negated midpoint that the other encodings are
            // held to.
            if (e.offsets[i] != 0) {
                logValue(e.offsets[i], 0);
                return false;
            }
        }
        return true;
    }
    case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
        if (q.bwScaleOffsetEncoding.offset != expected) {
            logValue(q.bwScaleOffsetEncoding.offset, expected);
            return false;
        }
        return true;
    case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
        if (q.scaleOffsetEncoding.offset != expected) {
            logValue(q.scaleOffsetEncoding.offset, expected);
            return false;
        }
        return true;
    // Encodings not listed above are accepted without a look at their contents.
    default:
        return true;
    }
}

// Steps that need no operand are settled in the first switch. The rest look their operand up once,
// and the rank-within check must come before the null test because it alone refuses an absent
// operand.
bool runStep(const Step &s, const Nyra_OpConfig_t &c) {
    switch (s.check) {
    case Check::kOutputStage:
        apiLog(kApiLogVerbose, " <V> Check additional output constraints\n");
        return true;
    case Check::kQuantStage:
        apiLog(kApiLogVerbose, " <V> Check quantized parameter constraints\n");
        return true;
    case Check::kParamStage:
        apiLog(kApiLogVerbose, " <V> check parameter constraints\n");
        return true;
    case Check::kParamRule:
        return s.rule(c) == kOk;
    case Check::kCustom:
        return s.fn(c, s);
    case Check::kArchAtLeast: {
        // The architecture reads as 0 when the model's record has no core, so a minimum above 0
        // then fails.
        const uint32_t arch = socArch();
        if (arch >= s.a) return true;
        logAtLeast(arch, s.a);
        return false;
    }
    default:
        break;
    }
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (s.check == Check::kRankWithin) {
        // An absent operand counts as rank 0. With a limit of 4, ranks 1 to 4 pass while 0 and 5
        // are refused; kRankAtMost below lets rank 0 through.
        const uint32_t rank = t != nullptr ? t->v1.rank : 0;
        if (rank != 0 && rank <= s.a) return true;
        logRank(rank);
        return false;
    }
    // The other operand checks skip an operand the configuration does not hold.
    if (t == nullptr) return true;
    switch (s.check) {
    case Check::kRankAtMost:
        if (t->v1.rank <= s.a) return true;
        logRank(t->v1.rank);
        return false;
    case Check::kRankRange:
        if (t->v1.rank >= s.a && t->v1.rank <= s.b) return true;
        logRange(t->v1.rank, s.a, s.b);
        return false;
    case Check::kTensorKind:
        return tensorKindOk(*t);
    case Check::kDynamicAxes:
        return runDynamicAxes(*t, s.list);
    case Check::kDynamicMatch:
        return runDynamicMatch(*t, operandOf(c, out(0)));
    case Check::kSameQuantization:
        return runSameQuantization(*t, c.v1.inputTensors[0]);
    // Input 0 can be read without a test, since validate has already refused a configuration
    // without inputs.
    case Check::kSymmetricOffset:
        return runSymmetricOffset(*t);
    // kRowCondition steps do not arrive here, because validate handles them itself.
    default:
        return true;
    }
}

// A row opens when the configuration holds every operand it names and each has the row's data type, and the
// op's own condition holds.
bool opens(const Row &r, const Nyra_OpConfig_t &c) {
    // The counts are compared first so that the indexing below stays in range. Row::outputs starts
    // at output 1, hence the + 1: a row listing one further output needs two outputs in the
    // configuration.
    if (r.inputs.size() > c.v1.numOfInputs || r.outputs.size() + 1 > c.v1.numOfOutputs) return false;
    for (size_t i = 0; i < r.inputs.size(); ++i)
        if (static_cast<uint32_t>(c.v1.inputTensors[i].v1.dataType) != r.inputs[i]) return false;
    if (static_cast<uint32_t>(c.v1.outputTensors[0].v1.dataType) != r.output0) return false;
    for (size_t i = 0; i < r.outputs.size(); ++i)
        if (static_cast<uint32_t>(c.v1.outputTensors[i + 1].v1.dataType) != r.outputs[i]) return false;
    // The row's own condition runs last, when the operands it names are known to be present and of
    // the right type.
    return r.match == nullptr || r.match(c);
}

bool mismatches(const Nyra_OpConfig_t &c, Operand o, uint32_t type) {
    const Nyra_Tensor_t *t = operandOf(c, o);
    // An optional operand that is absent or of the null type never counts as a mismatch; only a
    // present one with another data type does.
    return t != nullptr && t->v1.type != NYRA_TENSOR_TYPE_NULL && static_cast<uint32_t>(t->v1.dataType) != type;
}

// The first present non-mandatory operand of the given side whose data type is not the row's: how it abandons
// the row; null when none does.
const Abandon *firstMismatch(const Row &r, const Nyra_OpConfig_t &c, bool outputs) {
    // The single optional operand is an input and is judged before the list, so its way of
    // abandoning wins if both mismatch. The pointer returned leads into the row and is valid as
    // long as the table.
    if (!outputs && r.optionalIndex != kNoOptional &&
        mismatches(c, in(static_cast<uint8_t>(r.optionalIndex)), r.optionalType))
        return &r.onMismatch;
    for (const Optional &o : r.optionals)
        if (o.operand.output == outputs && mismatches(c, o.operand, o.type)) return &o.onMismatch;
    return nullptr;
}

// Every position the row names, by index: its mandatory types, then the optional ones in their places.
std::vector<uint32_t> positions(const Row &r, bool outputs) {
    std::vector<std::pair<uint32_t, uint32_t>> named;
    if (outputs) {
        named.emplace_back(0, r.output0);
        for (size_t i = 0; i < r.outputs.size(); ++i)
            named.emplace_back(static_cast<uint32_t>(i + 1), r.outputs[i]);
    } else {
        for (size_t i = 0; i < r.inputs.size(); ++i)
            named.emplace_back(static_cast<uint32_t>(i), r.inputs[i]);
        if (r.optionalIndex != kNoOptional) named.emplace_back(r.optionalIndex, r.optionalType);
    }
    for (const Optional &o : r.optionals)
        if (o.operand.output == outputs) named.emplace_back(o.operand.index, o.type);
    // Optional operands may be listed in any order, so the sort puts them in their places:
    // mandatory 0 and 1 with optionals 3 and 2 print as 0, 1, 2, 3. A gap is not shown.
    std::stable_sort(named.begin(), named.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::vector<uint32_t> types;
    types.reserve(named.size());
    for (const auto &n : named)
        types.push_back(n.second);
    return types;
}

void appendItems(std::string &line, const std::vector<uint32_t> &types) {
    for (size_t i = 0; i < types.size(); ++i) {
        if (i != 0) line += ", ";
        // Each type gets brackets of its own inside the outer pair, so a lone UFIXED_POINT_8 reads
        // [[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]].
        line += "[" + dataTypeItem(types[i]) + "]";
    }
}

std::string announcementOf(const char *typeName, const Row &r) {
    std::string line = " <V> Checking input and output constraints for ";
    line += typeName;
    line += " with input datayptes = [";
    appendItems(line, positions(r, false));
    line += "] and output datayptes = [";
    appendItems(line, positions(r, true));
    line += "]\n";
    return line;
}

// How an abandoned row ends the validation; true when selection goes on.
bool abandonGoesOn(Abandon a) {
    // Any value other than these two ends the validation without a log line.
    if (a == Abandon::kNextRow) return true;
    if (a == Abandon::kNoCombination) apiLog(kApiLogError, " <E> None of the combinations match the provided case\n");
    return false;
}

} // namespace

// Gives a pointer into the configuration, not a copy, and null when the index is not below the
// operand count.
const Nyra_Tensor_t *operandOf(const Nyra_OpConfig_t &c, Operand o) {
    if (o.output) return o.index < c.v1.numOfOutputs ? &c.v1.outputTensors[o.index] : nullptr;
    return o.index < c.v1.numOfInputs ? &c.v1.inputTensors[o.index] : nullptr;
}

uint32_t socArch() {
    const DspInfo *core = firstCore();
    return core != nullptr ? core->arch : 0;
}

bool fp16Supported() {
    // The exempt model is accepted before its record is looked up, so what the record says about
    // FP16 does not matter for it.
    if (nativeOpValidatorSocModel().load(std::memory_order_relaxed) == kSocModelFp16Exempt) return true;
    const DspInfo *core = firstCore();
    return core != nullptr && core->fp16Supported();
}

// The first two 32-bit words of the encoding as a scale and an offset; the encodings that hold addresses
// there read 0 and 0, so no address reaches a comparison.
void scaleOffsetWords(const Nyra_QuantizeParams_t &q, float &scale, int32_t &offset) {
    // Set before the switch so that the early return leaves 0 and 0 rather than unset values.
    scale = 0.0f;
    offset = 0;
    switch (q.quantizationEncoding) {
    case NYRA_QUANTIZATION_ENCODING_BLOCK:
    case NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION:
    case NYRA_QUANTIZATION_ENCODING_VECTOR:
        return;
    default:
        break;
    }
    // Copying the raw bytes reads the words whichever encoding is active, without going through a
    // union member that was not the one written.
    unsigned char words[8];
    std::memcpy(words, &q.scaleOffsetEncoding, sizeof words);
    std::memcpy(&scale, words, 4);
    std::memcpy(&offset, words + 4, 4);
}

bool updateableOk(const Nyra_Tensor_t &t) {
    if (!isUpdateable(t)) return true;
    apiLog(kApiLogError, " <E> Tensor is updateable but LUMO doesn't support the op being so\n\n");
    return false;
}

bool tensorKindOk(const Nyra_Tensor_t &t) {
    // The order decides the log: a tensor that is both updateable and dynamic gets only the
    // updateable line.
    return updateableOk(t) && staticDimensionsOk(t);
}

bool staticDimensionsOk(const Nyra_Tensor_t &t) {
    if (staticDimensions(t)) return true;
    apiLog(kApiLogError, " <E> Tensor can only have static dimensions\n\n");
    return false;
}

// One half of tensorKindOk, for programs that judge the dynamic axes separately; like the other
// operand checks it passes an absent operand.
bool updateableOnlyCheck(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    return t == nullptr || updateableOk(*t);
}

// The other half of tensorKindOk: an updateable tensor passes here as long as its dimensions are
// static.
bool staticOnlyCheck(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    return t == nullptr || staticDimensionsOk(*t);
}

bool rankExactlyCheck(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || t->v1.rank == s.a) return true;
    logRank(t->v1.rank);
    return false;
}

const char *labelText(Label label) {
    switch (label) {
    case Label::kInt8:
        return "INT8";
    case Label::kInt16:
        return "INT16";
    case Label::kFp16:
        return "FP16";
    case Label::kOthers:
        break;
    }
    // Also reached by a value outside the enumeration, so the result is never null.
    return "OTHERS";
}

std::string dataTypeItem(uint32_t dataType) {
    for (const TypeName &t : kTypeNames)
        if (t.code == dataType)
            return "<NyraDatatype.NYRA_DATATYPE_" + std::string(t.name) + ": " + std::to_string(t.number) + ">";
    // A data type without an entry yields an empty item, which the announcement shows as [].
    return {};
}

void logNullMandatory() {
    apiLog(kApiLogError, " <E> Received NULL for mandatory %s at index %u.\n", "", kNoIndex);
}

// The 64-bit parameters hold unsigned 32-bit words as well as negative offsets, so callers can
// pass either without a cast.
void logValue(int64_t value, int64_t expected) {
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Value %d, expected equal to %d.\n", "", kNoIndex, printInt(value),
           printInt(expected));
}

void logRank(uint32_t rank) {
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Rank %u.\n", "", kNoIndex, rank);
}

void logRange(int64_t value, int64_t low, int64_t high) {
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Value %d, expected > %d & < %d.\n", "", kNoIndex, printInt(value),
           printInt(low), printInt(high));
}

void logAtLeast(int64_t value, int64_t least) {
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Value %d, expected >= %d.\n", "", kNoIndex, printInt(value),
           printInt(least));
}

// The table keeps the type name as a pointer, so the text must outlive it, as a string literal
// does.
ValidatorTable::ValidatorTable(const char *typeName, bool takesNoParams, std::vector<Row> rows)
    : typeName_(typeName), takesNoParams_(takesNoParams), rows_(std::move(rows)) {
    announcements_.reserve(rows_.size());
    // Announcements share their index with the rows, so each row needs exactly one, given or
    // generated; validate looks them up by that index.
    for (const Row &r : rows_)
        announcements_.push_back(r.announcement.empty() ? announcementOf(typeName_, r) : r.announcement);
}

Status ValidatorTable::validate(const Nyra_OpConfig_t *config) const {
    if (config == nullptr || config->version != NYRA_OPCONFIG_VERSION_1) {
        apiLog(kApiLogVerbose, " <V> check for mandatory input\n");
        logNullMandatory();
        return kFail;
    }
    const Nyra_OpConfig_t &c = *config;
    // Comes before the tensor checks, so an unwanted parameter is reported even when the inputs
    // are missing too.
    if (takesNoParams_ && c.v1.numOfParams != 0) {
        apiLog(kApiLogError, " <E> %s doesn`t support any parameters, found %u parameters\n", text(c.v1.typeName),
               c.v1.numOfParams);
        return kFail;
    }
    apiLog(kApiLogVerbose, " <V> check for mandatory input\n");
    // A count without an array is refused here because opens reads the tensors without a null
    // test.
    if (c.v1.numOfInputs == 0 || c.v1.inputTensors == nullptr) {
        logNullMandatory();
        return kFail;
    }
    apiLog(kApiLogVerbose, " <V> check for mandatory output\n");
    if (c.v1.numOfOutputs == 0 || c.v1.outputTensors == nullptr) {
        logNullMandatory();
        return kFail;
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row &r = rows_[i];
        // Skipping a row logs nothing. Rows are tried in table order, so where two rows name the
        // same types the earlier one is judged first.
        if (!opens(r, c)) continue;
        if (r.label == Label::kFp16) {
            apiLog(kApiLogVerbose, " <V> check if SocModel support FP16\n");
            // Ends the whole validation rather than the row: later rows are not tried on an SoC
            // without FP16.
            if (!fp16Supported()) {
                apiLog(kApiLogError, " <E> The SocModel doesn't support FP16\n");
                return kFail;
            }
        }
        apiLog(kApiLogVerbose, " <V> Validating Op %s with precision %s\n", text(c.v1.name), labelText(r.label));
        apiLog(kApiLogVerbose, " <V> check non-mandatory input\n");
        // Inputs are judged before outputs, and both before the announcement, so a row abandoned
        // here logs no announcement.
        if (const Abandon *a = firstMismatch(r, c, false)) {
            if (abandonGoesOn(*a)) continue;
            return kFail;
        }
        apiLog(kApiLogVerbose, " <V> check non-mandatory output\n");
        if (const Abandon *a = firstMismatch(r, c, true)) {
            if (abandonGoesOn(*a)) continue;
            return kFail;
        }
        apiLog(kApiLogVerbose, "%s", announcements_[i].c_str());
        bool abandoned = false;
        for (const Step &s : r.program) {
            // Only this kind of step can hand over to a later row; a failure of another kind ends
            // the validation below. Its b word says how the row is abandoned.
            if (s.check == Check::kRowCondition) {
                if (s.fn(c, s)) continue;
                if (!abandonGoesOn(static_cast<Abandon>(s.b))) return kFail;
                abandoned = true;
                break;
            }
            if (!runStep(s, c)) return kFail;
        }
        // The first row to complete its program decides the result, and a row with an empty
        // program accepts at once.
        if (!abandoned) return kOk;
    }
    // Reached when no row opened or when each opened row passed on; this exit adds no log line of
    // its own.
    return kFail;
}

} // namespace nyra::validation::frame
