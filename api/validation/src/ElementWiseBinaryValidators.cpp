// ElementWiseBinary: 63 rows chosen by the three data types; inside a row the "operation" value chooses each
// tensor's rank bound and list of data types, and which values are refused outright. Rows share a handful of
// rule sets (float, 16-bit, 8-bit and integer lists, the two all-unsigned rows with scale quotients instead
// of the updateable test); the last row of each label logs the none-match line when the parameter's data type
// gives it up.

#include <cstdint>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/validation/ElementwisePrograms.h"
#include "nyra/validation/ElementwiseRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kU32 = NYRA_DATATYPE_UINT_32, kF16 = NYRA_DATATYPE_FLOAT_16,
                   kF32 = NYRA_DATATYPE_FLOAT_32, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kB8 = NYRA_DATATYPE_BOOL_8;

// The data types of the lists as bits.
enum TypeBit : uint16_t {
    bI32 = 1 << 0,
    bU32 = 1 << 1,
    bS8 = 1 << 2,
    bS16 = 1 << 3,
    bU8 = 1 << 4,
    bU16 = 1 << 5,
    bB8 = 1 << 6,
    bF32 = 1 << 7,
    bF16 = 1 << 8,
};
uint16_t bitOf(uint32_t dataType) {
    switch (dataType) {
    case kI32:
        return bI32;
    case kU32:
        return bU32;
    case kS8:
        return bS8;
    case kS16:
        return bS16;
    case kU8:
        return bU8;
    case kU16:
        return bU16;
    case kB8:
        return bB8;
    case kF32:
        return bF32;
    case kF16:
        return bF16;
    default:
        return 0;
    }
}

constexpr uint32_t kOperations = 20;
constexpr uint32_t kFmod = 5, kMod = 12;

// Per operation value: the lists of input 0, input 1 and output 0 (the fixed-point and integer rows). The
// 16-bit rows add SFIXED_POINT_16 to the lists of values 0 and 13.
struct Lists {
    uint16_t in0, in1, out0;
};
constexpr uint16_t kCompareIn = bI32 | bS8 | bS16 | bU8 | bU16;
constexpr uint16_t kCompareOut = bS8 | bU8 | bB8;
constexpr Lists kBaseLists[kOperations] = {
    {bI32 | bS8 | bU8 | bU16, bI32 | bS8 | bU8 | bU16, bI32 | bS8 | bU8 | bU16},                      // 0
    {bU8 | bB8, bU8 | bB8, bU8 | bB8},                                                                // 1
    {bI32 | bU8 | bU16, bI32 | bU8 | bU16, bI32 | bU8 | bU16},                                        // 2
    {kCompareIn, kCompareIn, bI32 | bS8 | bU8 | bB8},                                                 // 3
    {bS8 | bS16 | bU8 | bU16, bS8 | bS16 | bU8 | bU16, bS8 | bS16 | bU8 | bU16},                      // 4
    {0, 0, 0},                                                                                        // 5
    {kCompareIn, kCompareIn, kCompareOut},                                                            // 6
    {kCompareIn, kCompareIn, kCompareOut},                                                            // 7
    {kCompareIn, kCompareIn, bI32 | bS8 | bU8 | bB8},                                                 // 8
    {kCompareIn, kCompareIn, kCompareOut},                                                            // 9
    {bS8 | bU8 | bU16, bS8 | bU8 | bU16, bS8 | bU8 | bU16},                                           // 10
    {bS8 | bU8 | bU16, bS8 | bU8 | bU16, bS8 | bU8 | bU16},                                           // 11
    {0, 0, 0},                                                                                        // 12
    {bI32 | bU32 | bS8 | bU8 | bU16, bI32 | bU32 | bS8 | bU8 | bU16, bI32 | bU32 | bS8 | bU8 | bU16}, // 13
    {kCompareIn, kCompareIn, kCompareOut},                                                            // 14
    {bS8 | bU8 | bB8, bS8 | bU8 | bB8, bS8 | bU8 | bB8},                                              // 15
    {bU8 | bU16, bI32 | bF32 | bS8 | bS16 | bU8 | bU16, bU8 | bU16},                                  // 16
    {bS8 | bS16 | bU8 | bU16, bS8 | bS16 | bU8 | bU16, bS8 | bS16 | bU8 | bU16},                      // 17
    {bI32 | bS8 | bU8 | bU16, bI32 | bS8 | bU8 | bU16, bI32 | bS8 | bU8 | bU16},                      // 18
    {bU8 | bB8, bU8 | bB8, bU8 | bB8},                                                                // 19
};

enum class ListFamily : uint8_t {
    kFloat,      // the float rows
    kBase,       // the 8-bit, boolean and 32-bit integer rows
    kWide,       // the 16-bit rows
    kWideSigned, // the all-signed 16-bit row: value 18 also takes SFIXED_POINT_16
};
enum class Special : uint8_t {
    kNone,
    kAllU16, // no updateable test; dynamic last two axes for some values; quotients bounded by 8191.99
    kAllU8,  // no updateable test; quotients bounded by 63.984371
};

constexpr uint32_t valueMask(std::initializer_list<uint32_t> values) {
    uint32_t m = 0;
    for (uint32_t v : values)
        m |= 1u << v;
    return m;
}
constexpr uint32_t kAllValues = (1u << kOperations) - 1;

struct BinaryRules {
    uint32_t rank5[3]; // operation values (bits 0 to 19) with rank bound 5: input 0, input 1, output 0
    bool rank5Above19;
    bool in1RankZero; // input 1 passes with rank 0
    ListFamily lists;
    Special special;
    bool giveUpLine;
};

int positionOf(Operand o) {
    return o.output ? 2 : o.index;
}
const BinaryRules &rulesOf(const Step &s) {
    return *static_cast<const BinaryRules *>(s.data);
}

bool binaryRank(const Nyra_OpConfig_t &c, const Step &s) {
    const BinaryRules &r = rulesOf(s);
    const uint32_t value = operationValue(c);
    const int pos = positionOf(s.operand);
    const bool five = value < kOperations ? (r.rank5[pos] >> value & 1u) != 0 : r.rank5Above19;
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    const uint32_t rank = t != nullptr ? t->v1.rank : 0;
    if (rank == 0 && pos == 1 && r.in1RankZero) return true;
    if (rank != 0 && rank <= (five ? 5u : 4u)) return true;
    logRank(rank);
    return false;
}

bool binaryRefusal(const Nyra_OpConfig_t &c, const Step &s) {
    const uint32_t value = operationValue(c);
    if (rulesOf(s).lists == ListFamily::kFloat) {
        const char *name = value == 1    ? "AND"
                           : value == 5  ? "FMOD"
                           : value == 12 ? "MOD"
                           : value == 15 ? "OR"
                           : value == 19 ? "XOR"
                                         : nullptr;
        if (name == nullptr) return true;
        apiLog(kApiLogVerbose, " <V> ElementWiseBinary operation '%s' does not support FLOAT16 or FLOAT32 datatype\n",
               name);
        return false;
    }
    if (value != kFmod && value != kMod) return true;
    apiLog(kApiLogVerbose,
           " <V> ElementWiseBinary operation '%s' does not support FIXED_POINT_8, FIXED_POINT_16 or INT_32 datatype\n",
           value == kFmod ? "FMOD" : "MOD");
    return false;
}

// The list of a tensor for a value; false when no rule applies.
bool listOf(const BinaryRules &r, uint32_t value, int pos, uint16_t &list) {
    if (r.lists == ListFamily::kFloat) {
        constexpr uint32_t kBoolResult = valueMask({3, 6, 7, 8, 9, 14});
        const bool boolResult = value < kOperations && (kBoolResult >> value & 1u) != 0;
        list = pos == 2 && boolResult ? uint16_t{bB8} : static_cast<uint16_t>(bF16 | bF32);
        return true;
    }
    if (value >= kOperations) return false;
    const Lists &l = kBaseLists[value];
    list = pos == 0 ? l.in0 : pos == 1 ? l.in1 : l.out0;
    if (r.lists != ListFamily::kBase && (value == 0 || value == 13)) list |= bS16;
    if (r.lists == ListFamily::kWideSigned && value == 18) list |= bS16;
    return true;
}

bool binaryType(const Nyra_OpConfig_t &c, const Step &s) {
    uint16_t list = 0;
    if (!listOf(rulesOf(s), operationValue(c), positionOf(s.operand), list)) return true;
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr) return true;
    const uint32_t type = static_cast<uint32_t>(t->v1.dataType);
    if ((bitOf(type) & list) != 0) return true;
    apiLog(kApiLogVerbose, " <V> %s[%u] has incorrect Datatype 0x%x.\n", "", 4294967295u, type);
    return false;
}

// The all-unsigned 16-bit row: dynamic sizes on the last two axes for these values, static ones otherwise.
bool binaryDims(const Nyra_OpConfig_t &c, const Step &s) {
    static constexpr uint32_t kLastTwo[] = {2, 1};
    constexpr uint32_t kDynamicValues = valueMask({0, 2, 13, 16, 18});
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr) return true;
    const uint32_t value = operationValue(c);
    if (value < kOperations && (kDynamicValues >> value & 1u) != 0) return dynamicAxesOk(*t, kLastTwo);
    return staticDimensionsOk(*t);
}

float scaleOf(const Nyra_Tensor_t *t) {
    float scale = 0.0f;
    int32_t offset = 0;
    if (t != nullptr) scaleOffsetWords(t->v1.quantizeParams, scale, offset);
    return scale;
}

// The quotient within 0 and the bound (both included) in the precision the rule names; a NaN is outside.
bool quotientOk(float q, double bound) {
    if (q >= 0.0f && static_cast<double>(q) <= bound) return true;
    logRange(saturatedInt(static_cast<double>(q)), 0, saturatedInt(bound));
    return false;
}

// Only an updateable input 0 (types 6 to 9) brings the test.
bool binaryScales(const Nyra_OpConfig_t &c, const Step &s) {
    if (static_cast<uint32_t>(c.v1.inputTensors[0].v1.type) - 6u > 3u) return true;
    const double bound = rulesOf(s).special == Special::kAllU16 ? 8191.99 : 63.984371;
    const float s0 = scaleOf(operandOf(c, in(0))), s1 = scaleOf(operandOf(c, in(1))),
                s2 = scaleOf(operandOf(c, out(0)));
    const uint32_t value = operationValue(c);
    if (value == 0 || value == 18) return quotientOk(s0 / s2, bound) && quotientOk(s1 / s2, bound);
    if (value == 13) {
        const float p = (s0 * s1) / s2;
        if (p >= 0.0f && p <= 1.0f) return true;
        logRange(saturatedInt(static_cast<double>(p)), 0, 1);
        return false;
    }
    return true;
}

constexpr Step binaryStep(StepFn fn, Operand o, const BinaryRules *r) {
    return custom(fn, o, 0, 0, {}, r);
}

constexpr Program binaryProgram(const BinaryRules *r) {
    Program p;
    const bool updateable = r->special == Special::kNone;
    const auto dims = [&](Operand o) {
        return r->special == Special::kAllU16 ? binaryStep(&binaryDims, o, r)
               : updateable                   ? tensorKind(o)
                                              : staticOnly(o);
    };
    p.add(binaryStep(&binaryRank, in(0), r));
    p.add(binaryStep(&binaryRefusal, in(0), r));
    p.add(binaryStep(&binaryType, in(0), r));
    p.add(dims(in(0)));
    p.add(binaryStep(&binaryRank, in(1), r));
    p.add(binaryStep(&binaryType, in(1), r));
    p.add(dims(in(1)));
    p.add(binaryStep(&binaryRank, out(0), r));
    p.add(binaryStep(&binaryType, out(0), r));
    if (r->special != Special::kNone) p.add(binaryStep(&binaryScales, {}, r));
    if (r->special == Special::kAllU16) p.add(dims(out(0)));
    p.add(kOutputStage);
    if (r->special != Special::kAllU16) p.add(dims(out(0)));
    p.add(kQuantStage);
    p.add(kParamStage);
    p.add(paramType("operation", kU32, kParamMandatory | (r->giveUpLine ? uint32_t{kParamGiveUpLine} : 0u)));
    return p;
}

constexpr uint32_t kCompareRank5 = valueMask({2, 3, 6, 7, 8, 9, 13, 14});
constexpr uint32_t kArithmeticRank5 = valueMask({0, 2, 13, 16, 18});
constexpr uint32_t kFixedRank5 = kAllValues & ~valueMask({1, 4, 15});

constexpr BinaryRules kFloatCompare{
    {kCompareRank5, kCompareRank5, kCompareRank5}, false, false, ListFamily::kFloat, Special::kNone, false};
constexpr BinaryRules kHalfArithmetic{
    {kArithmeticRank5, kArithmeticRank5, kArithmeticRank5}, false, false, ListFamily::kFloat, Special::kNone, false};
constexpr BinaryRules kFloatCompareNarrowOut{{kCompareRank5, kCompareRank5, kCompareRank5 & ~valueMask({3})},
                                             false,
                                             false,
                                             ListFamily::kFloat,
                                             Special::kNone,
                                             false};
constexpr BinaryRules kFloatArithmetic{
    {kArithmeticRank5, kArithmeticRank5, kArithmeticRank5}, false, true, ListFamily::kFloat, Special::kNone, true};
constexpr BinaryRules fixedRules(ListFamily lists, Special special, bool giveUpLine) {
    return {{kFixedRank5, kFixedRank5, kFixedRank5}, true, false, lists, special, giveUpLine};
}
constexpr BinaryRules kWide = fixedRules(ListFamily::kWide, Special::kNone, false);
constexpr BinaryRules kWideAllU16 = fixedRules(ListFamily::kWide, Special::kAllU16, false);
constexpr BinaryRules kWideLast = fixedRules(ListFamily::kWideSigned, Special::kNone, true);
constexpr BinaryRules kNarrow = fixedRules(ListFamily::kBase, Special::kNone, false);
constexpr BinaryRules kNarrowAllU8 = fixedRules(ListFamily::kBase, Special::kAllU8, false);
constexpr BinaryRules kNarrowLast = fixedRules(ListFamily::kBase, Special::kNone, true);

constexpr Program kFloatCompareProgram = binaryProgram(&kFloatCompare);
constexpr Program kHalfArithmeticProgram = binaryProgram(&kHalfArithmetic);
constexpr Program kFloatCompareNarrowOutProgram = binaryProgram(&kFloatCompareNarrowOut);
constexpr Program kFloatArithmeticProgram = binaryProgram(&kFloatArithmetic);
constexpr Program kWideProgram = binaryProgram(&kWide);
constexpr Program kWideAllU16Program = binaryProgram(&kWideAllU16);
constexpr Program kWideLastProgram = binaryProgram(&kWideLast);
constexpr Program kNarrowProgram = binaryProgram(&kNarrow);
constexpr Program kNarrowAllU8Program = binaryProgram(&kNarrowAllU8);
constexpr Program kNarrowLastProgram = binaryProgram(&kNarrowLast);

std::vector<Row> binaryRows() {
    std::vector<Row> rows;
    const auto add = [&](uint32_t a, uint32_t b, uint32_t o, Label label, const Program &p) {
        rows.push_back({{a, b}, o, label, p.span()});
    };
    add(kF16, kF16, kB8, Label::kFp16, kFloatCompareProgram);
    add(kF16, kF16, kF16, Label::kFp16, kHalfArithmeticProgram);
    add(kF32, kF32, kB8, Label::kFp16, kFloatCompareNarrowOutProgram);
    add(kF32, kF32, kF32, Label::kFp16, kFloatArithmeticProgram);
    const uint32_t wideOutputs[] = {kU8, kS8, kB8, kU16, kS16};
    for (uint32_t second : {kU8, kS8, kU16, kS16, kI32})
        for (uint32_t o : wideOutputs)
            add(kU16, second, o, Label::kInt16, second == kU16 && o == kU16 ? kWideAllU16Program : kWideProgram);
    for (uint32_t o : wideOutputs)
        add(kS16, kS16, o, Label::kInt16, o == kS16 ? kWideLastProgram : kWideProgram);
    const uint32_t narrowOutputs[] = {kU8, kS8, kB8};
    for (uint32_t second : {kU8, kS8, kU16, kS16, kI32})
        for (uint32_t o : narrowOutputs)
            add(kU8, second, o, Label::kInt8, second == kU8 && o == kU8 ? kNarrowAllU8Program : kNarrowProgram);
    for (uint32_t o : narrowOutputs)
        add(kS8, kS8, o, Label::kInt8, o == kB8 ? kNarrowLastProgram : kNarrowProgram);
    add(kB8, kB8, kB8, Label::kOthers, kNarrowProgram);
    for (uint32_t o : {kU8, kS8, kB8, kU32, kI32})
        add(kU32, kU32, o, Label::kOthers, kNarrowProgram);
    for (uint32_t o : {kU8, kS8, kB8, kU32})
        add(kI32, kI32, o, Label::kOthers, kNarrowProgram);
    add(kI32, kI32, kI32, Label::kOthers, kNarrowLastProgram);
    return rows;
}

} // namespace

Status validateElementWiseBinary(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ElementWiseBinary", false, binaryRows());
    return table.validate(config);
}

} // namespace nyra::validation
