// ElementWiseUnary and ElementWiseNeuron: per data type and operation value the acceptance and the rank
// bound their tables give, the operations' own refusal lines, the dynamic axis of the unsigned 16-bit row,
// the parameter's decoding and, for Unary, the final test of its data type.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/validator_sweep.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

using namespace support::backend_lines;

// Drives the two ops that choose their behaviour by an "operation" parameter, building small
// configurations and checking the status, the log lines and sometimes the last line of a run.
// Tables give, for a data type, the accepted values and those with rank bound 5; expectRows walks
// them through runOp and addOperation. Separate tests cover dynamic and updateable tensors and the
// decoding of the parameter. A run object is reused across calls, and its lines are those of the
// latest validation, so they must be checked before the next one.
constexpr uint64_t kFail = 3110;
// Kept as uint32_t so that they fit the tables and the %x of datatypeLine; they are cast back to
// Nyra_DataType_t when a tensor is built.
constexpr uint32_t I32 = NYRA_DATATYPE_INT_32, F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32,
                   S8 = NYRA_DATATYPE_SFIXED_POINT_8, S16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   U8 = NYRA_DATATYPE_UFIXED_POINT_8, U16 = NYRA_DATATYPE_UFIXED_POINT_16, B8 = NYRA_DATATYPE_BOOL_8;
// Being negative, it cannot collide with a real operation value and can sit in the same
// std::set<int>.
constexpr int kNoValue = -1; // an "operation" scalar of a type that decodes to no value

// A verbose line, so it appears in lines() but not in lines(1). The text needs at most 53
// characters, with eight hex digits, and fits the buffer.
std::string datatypeLine(uint32_t code) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " <V> [4294967295] has incorrect Datatype 0x%x.\n", code);
    return buf;
}
// An error line, unlike datatypeLine, so a rank refusal does show in lines(1).
std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}
const std::string kIncorrect = " <E> Tensor has incorrect dynamic dimensions \n\n";
// Serves as a marker: whether it was logged tells if a refusal came before or after the output
// stage began.
const std::string kOutputStage = " <V> Check additional output constraints\n";

// The FLOAT_16 scalar is present under the right name but yields no value, which differs from
// leaving the parameter out.
void addOperation(OpConfigBuilder &b, int value) {
    if (value == kNoValue)
        b.scalarF32("operation", 3.0f, NYRA_DATATYPE_FLOAT_16);
    else
        b.scalarU32("operation", static_cast<uint32_t>(value));
}

// Input and output get the same type and shape, with size 2 on all axes. Rank 0 gives an empty
// dims list, and the returned status belongs to the lines that run then holds.
uint64_t runOp(BackendValidationRun &run, const char *type, uint32_t t, int value, uint32_t rank) {
    OpConfigBuilder b(type);
    const std::vector<uint32_t> dims(rank, 2);
    b.input(static_cast<Nyra_DataType_t>(t), dims);
    b.output(static_cast<Nyra_DataType_t>(t), dims);
    addOperation(b, value);
    return support::viaMap(run, b);
}

// rank5 may name values that accepted does not, because the rank is tested before the value. In
// ElementWiseUnary's S16 row, for example, value 5 is refused but still has rank bound 5.
struct RowExpect {
    uint32_t type;
    const char *label;
    std::set<int> accepted; // values 0 to the last tested one, kNoValue; values above pass as `above` says
    std::set<int> rank5;    // the others have bound 4
};

// The line that refuses `value` in the row when the table does not accept it.
using RefusalLine = std::string (*)(uint32_t type, int value);

// Runs each row and value at its rank bound, then one above it, then at rank 0. The label is the
// precision expected in the banner line, and finalTypeTest is true for the op that checks the
// parameter's data type at the end.
void expectRows(const char *op, const std::vector<RowExpect> &rows, int lastValue, RefusalLine refusal,
                bool finalTypeTest) {
    BackendValidationRun run;
    // The float rows need a model that lets FP16 through; the other rows are run under the same
    // one.
    run.setModel(nv::kSocModelFp16Exempt);
    for (const RowExpect &r : rows) {
        // Starts at kNoValue, which is -1, so the undecodable parameter is covered along with 0 to
        // lastValue inclusive.
        for (int v = kNoValue; v <= lastValue; ++v) {
            SCOPED_TRACE(testing::Message() << op << " 0x" << std::hex << r.type << std::dec << " value " << v);
            const bool ok = r.accepted.count(v) != 0;
            const uint32_t bound = r.rank5.count(v) != 0 ? 5 : 4;
            // Unary tests the parameter's data type last: a value that is no UINT_32 passes every tensor
            // test and is then given up.
            const bool givenUp = ok && v == kNoValue && finalTypeTest;
            // Running exactly at the bound shows that the bound itself is allowed; a refusal here
            // is due to the value or to the parameter's type, not to the rank.
            EXPECT_EQ(runOp(run, op, r.type, v, bound), ok && !givenUp ? 0u : kFail);
            if (givenUp) {
                // This stage line proves that the tensor tests were passed before the parameter
                // was given up.
                EXPECT_EQ(support::countOf(run.lines(), " <V> check parameter constraints\n"), 1u);
                continue;
            }
            // Holds for refused values too, since their refusal lines are verbose ones.
            EXPECT_TRUE(run.lines(1).empty());
            EXPECT_EQ(support::countOf(run.lines(), support::bannerLine(r.label)), 1u);
            if (!ok) {
                EXPECT_EQ(run.lines().back(), refusal(r.type, v));
            }
            // Fails for accepted and refused values alike, and with the rank line as the sole
            // error, so the rank is judged first. For Unary's U16 row and value 5 the bound is 5,
            // and rank 6 gives "incorrect Rank 6".
            EXPECT_EQ(runOp(run, op, r.type, v, bound + 1), kFail);
            EXPECT_EQ(run.lines(1), std::vector<std::string>{rankLine(bound + 1)});
            // There is no lower rank bound: at rank 0 the value alone decides.
            EXPECT_EQ(runOp(run, op, r.type, v, 0), ok ? 0u : kFail);
        }
    }
}

// Both ends are included. range(0, 18, {1, 9, 10}) gives 0, 2 to 8 and 11 to 18.
std::set<int> range(int from, int to, std::set<int> except = {}) {
    std::set<int> s;
    for (int v = from; v <= to; ++v)
        if (except.count(v) == 0) s.insert(v);
    return s;
}
// Takes the set by value, so the caller's set is left as it was; a value already present is simply
// kept once.
std::set<int> with(std::set<int> s, std::initializer_list<int> more) {
    s.insert(more.begin(), more.end());
    return s;
}

// BOOL_8 shares the texts of the float rows. So value 1 gives the ASIN line for F16, F32 and B8
// but the plain data-type line for S16, while value 10 has a text of its own in both groups.
std::string unaryRefusal(uint32_t type, int value) {
    const bool floatRow = type == F16 || type == F32 || type == B8;
    if (value == 1 && floatRow)
        return " <V> ElementWiseUnary operation 'ASIN' does not support FLOAT16 or FLOAT32 datatype\n";
    if (value == 10)
        return floatRow
                   ? " <V> ElementWiseUnary operation 'Reciprocal' does not support FLOAT16 or FLOAT32 datatype\n"
                   : " <V> ElementWiseUnary operation 'Reciprocal' does not support FIXED_POINT_8 or FIXED_POINT_16 "
                     "datatype\n";
    return datatypeLine(type);
}

TEST(ElementWiseUnaryBackend, ValuesRanksAndRefusals) {
    const int last = 18; // values 16 to 18 stand for those above 15
    // Read a row as type, label, accepted values, values with bound 5. S16 accepts 12 and 16 to
    // 18; B8 accepts 9 alone, so it refuses even the values above 15.
    expectRows("ElementWiseUnary",
               {
                   {F16, "FP16", with(range(0, last, {1, 9, 10}), {kNoValue}), {0, 12, 15, kNoValue}},
                   {F32, "FP16", with(range(0, last, {1, 9, 10}), {kNoValue}), {0, 12, 15, kNoValue}},
                   {U16, "INT16", with(range(0, last, {1, 9, 10}), {kNoValue}), {0, 5, 12, kNoValue}},
                   {S16, "INT16", with(range(16, last), {12}), {0, 5, kNoValue}},
                   {U8, "INT8", with(range(0, last, {10}), {kNoValue}), {0, 5, 12, kNoValue}},
                   {S8, "INT8", with(range(16, last), {0, 7, 12, kNoValue}), {0, 5, 12, kNoValue}},
                   {B8, "OTHERS", {9}, {0, kNoValue}},
               },
               last, &unaryRefusal, true);
}

// The value is unused, but the parameter has to stay for the function to match RefusalLine.
std::string neuronRefusal(uint32_t type, int) {
    return datatypeLine(type);
}

TEST(ElementWiseNeuronBackend, ValuesRanksAndRefusals) {
    const int last = 10; // 9 and 10 stand for those above 8
    // The last argument is false because Neuron does not test the parameter's type at the end:
    // kNoValue passes in the rows that list it. I32 accepts 5, 9 and 10, and refuses kNoValue with
    // the data-type line.
    expectRows("ElementWiseNeuron",
               {
                   {S8, "INT8", with(range(0, last, {2}), {kNoValue}), {2, 4, 5, 6}},
                   {U8, "INT8", with(range(0, last), {kNoValue}), {2, 4, 5, 6}},
                   {S16, "INT16", with(range(9, last), {0, 1, 4, 6, 7, 8, kNoValue}), {2, 4, 5, 6}},
                   {U16, "INT16", with(range(0, last), {kNoValue}), {2, 4, 5, 6}},
                   {I32, "OTHERS", with(range(9, last), {5}), {4, 5, 6}},
                   {F16, "FP16", with(range(0, last), {kNoValue}), {4, 6}},
                   {F32, "FP16", with(range(0, last), {kNoValue}), {4, 6}},
               },
               last, &neuronRefusal, false);
}

// One tensor, chosen by onOutput, carries the flags and the kind, while the other stays native and
// static. Empty flags mean that no dynamic dimensions are attached.
struct DynCase {
    const char *op;
    uint32_t type;
    int value;
    bool onOutput;
    std::vector<uint32_t> dims;
    std::vector<uint8_t> flags;
    Nyra_TensorType_t kind;
    uint64_t status;
    std::vector<std::string> errors;
};

TEST(ElementWiseOperationBackend, TensorStatesByRowAndValue) {
    const std::vector<uint32_t> r4 = {1, 2, 3, 4};
    const Nyra_TensorType_t native = NYRA_TENSOR_TYPE_NATIVE, upd = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
    // In the U16 row a flag is allowed for Unary's value 15 and Neuron's value 6, and of the axes
    // tried at rank 4 only axis 2 passes. Other values of the row refuse any of the flags tried
    // with kStatic instead of kIncorrect.
    const DynCase cases[] = {
        {"ElementWiseUnary", U16, 15, false, r4, {0, 0, 1, 0}, native, 0, {}},
        {"ElementWiseUnary", U16, 15, true, r4, {0, 0, 1, 0}, native, 0, {}},
        {"ElementWiseUnary", U16, 15, false, r4, {0, 0, 0, 1}, native, kFail, {kIncorrect}},
        {"ElementWiseUnary", U16, 15, false, r4, {1, 0, 0, 0}, native, kFail, {kIncorrect}},
        {"ElementWiseUnary", U16, 15, false, {4}, {1}, native, kFail, {kIncorrect}},
        {"ElementWiseUnary", U16, 5, false, r4, {0, 0, 1, 0}, native, kFail, {kStatic}},
        {"ElementWiseUnary", U16, 0, false, r4, {}, upd, 0, {}},
        {"ElementWiseUnary", U8, 0, false, r4, {}, upd, 0, {}},
        {"ElementWiseUnary", U8, 0, true, r4, {0, 1, 0, 0}, native, kFail, {kStatic}},
        {"ElementWiseUnary", S8, 0, false, r4, {}, upd, kFail, {kUpdateable}},
        {"ElementWiseUnary", B8, 9, true, r4, {}, upd, kFail, {kUpdateable}},
        {"ElementWiseNeuron", U16, 6, false, r4, {0, 0, 1, 0}, native, 0, {}},
        {"ElementWiseNeuron", U16, 6, true, r4, {0, 0, 1, 0}, native, 0, {}},
        {"ElementWiseNeuron", U16, 6, false, r4, {0, 0, 0, 1}, native, kFail, {kIncorrect}},
        {"ElementWiseNeuron", U16, 6, true, {4}, {1}, native, kFail, {kIncorrect}},
        {"ElementWiseNeuron", U16, 4, false, r4, {0, 0, 1, 0}, native, kFail, {kStatic}},
        {"ElementWiseNeuron", U16, 4, true, r4, {}, upd, 0, {}},
        {"ElementWiseNeuron", S16, 4, false, r4, {}, upd, kFail, {kUpdateable}},
        {"ElementWiseNeuron", F32, 4, true, r4, {}, upd, kFail, {kUpdateable}},
    };
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    for (const DynCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " 0x" << std::hex << c.type << std::dec << " " << c.value);
        OpConfigBuilder b(c.op);
        Nyra_Tensor_t t = b.tensor(static_cast<Nyra_DataType_t>(c.type), c.dims);
        if (!c.flags.empty()) t = b.dynamic(t, c.flags);
        // Set last, on the tensor that is really passed, because the dynamic call above replaces
        // t.
        t.v1.type = c.kind;
        b.input(c.onOutput ? b.tensor(static_cast<Nyra_DataType_t>(c.type), c.dims) : t);
        b.output(c.onOutput ? t : b.tensor(static_cast<Nyra_DataType_t>(c.type), c.dims));
        addOperation(b, c.value);
        EXPECT_EQ(support::viaMap(run, b), c.status);
        // Compares the whole list, so an accepted case must log no error and a refused one exactly
        // the error named.
        EXPECT_EQ(run.lines(1), c.errors);
        // The rows with the dynamic rule test output 0's state before the output stage line, the others
        // after it.
        if (c.status != 0 && c.onOutput) {
            // The std::string makes this compare text; two const char pointers would compare
            // addresses. A refused U16 output expects no stage line, a refused U8 output of Unary
            // expects one.
            const bool stageLast = c.type == U16 || (c.op == std::string("ElementWiseUnary") && c.type == S16);
            EXPECT_EQ(support::countOf(run.lines(), kOutputStage), stageLast ? 0u : 1u);
        }
    }
}

TEST(ElementWiseOperationBackend, ParameterDecodingAndTheFinalTest) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    // A FLOAT_32 5.7 is 5: Neuron's INT_32 row passes, with rank 5.
    {
        OpConfigBuilder b("ElementWiseNeuron");
        b.input(NYRA_DATATYPE_INT_32, {1, 1, 1, 1, 2});
        b.output(NYRA_DATATYPE_INT_32, {1, 1, 1, 1, 2});
        // Truncation is what makes this pass: rounding would give 6, which the INT_32 row refuses.
        b.scalarF32("operation", 5.7f);
        EXPECT_EQ(support::viaMap(run, b), 0u);
    }
    // Neuron takes any parameters beside "operation", wherever it stands; without one it refuses.
    {
        OpConfigBuilder b("ElementWiseNeuron");
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {2});
        b.scalarF32("alpha", 1.0f);
        // The builder is validated twice, first with "alpha" alone and then with "operation" added
        // behind it, so the second pass shows that position does not matter.
        EXPECT_EQ(support::viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{kNull});
        b.scalarU32("operation", 2);
        EXPECT_EQ(support::viaMap(run, b), 0u);
    }
    // Unary's final test of the parameter's data type: silent in three rows, the none-match line in four.
    for (auto [type, line] : {std::pair<uint32_t, bool>{F16, false},
                              {F32, true},
                              {U16, false},
                              {S16, true},
                              {U8, false},
                              {S8, true},
                              {B8, true}}) {
        SCOPED_TRACE(type);
        OpConfigBuilder b("ElementWiseUnary");
        b.input(static_cast<Nyra_DataType_t>(type), {2});
        b.output(static_cast<Nyra_DataType_t>(type), {2});
        // The value is one the row accepts, 9 for BOOL_8 and 12 for the others, so the INT_32 type
        // of the scalar is the sole ground for refusal.
        b.scalarI32("operation", type == B8 ? 9 : 12);
        EXPECT_EQ(support::viaMap(run, b), kFail);
        // An empty expected list means that the refusal leaves no error line at all.
        EXPECT_EQ(run.lines(1), line ? std::vector<std::string>{kNoCombination} : std::vector<std::string>{});
        EXPECT_EQ(support::countOf(run.lines(), " <V> check parameter constraints\n"), 1u);
    }
    // Without "operation" Unary refuses at its final test.
    OpConfigBuilder b("ElementWiseUnary");
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {2});
    EXPECT_EQ(support::viaMap(run, b), kFail);
    // The same error as Neuron's for the missing parameter, though Unary reaches it after its
    // tensor tests.
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kNull});
    // A differing output type matches no row, silently.
    OpConfigBuilder d("ElementWiseNeuron");
    d.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
    d.output(NYRA_DATATYPE_SFIXED_POINT_8, {2});
    d.scalarU32("operation", 0);
    EXPECT_EQ(support::viaMap(run, d), kFail);
    // With no error logged, the status is the only sign of the refusal.
    EXPECT_TRUE(run.lines(1).empty());
}

} // namespace
