// ElementWiseBinary: for each of its 63 rows and every operation value, the outcome its tables give (pass,
// the tensor whose data-type rule refuses, or the operation's refusal line), the rank bounds by value, the
// scale quotients of the two all-unsigned rows, the parameter's decoding and the give-up rule.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/validator_sweep.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

using namespace support::backend_lines;

// The one failing status these tests expect, whatever refuses the node: a rank, a data type, a
// scale quotient, a dynamic flag or the parameter itself.
constexpr uint64_t kFail = 3110;
// U8, S8, U16 and S16 are the fixed-point types, not plain integers. The difference matters:
// RowChoiceAndTheSupportTest shows that a plain UINT_8 first input matches no row.
constexpr uint32_t I32 = NYRA_DATATYPE_INT_32, U32 = NYRA_DATATYPE_UINT_32, F16 = NYRA_DATATYPE_FLOAT_16,
                   F32 = NYRA_DATATYPE_FLOAT_32, S8 = NYRA_DATATYPE_SFIXED_POINT_8, S16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   U8 = NYRA_DATATYPE_UFIXED_POINT_8, U16 = NYRA_DATATYPE_UFIXED_POINT_16, B8 = NYRA_DATATYPE_BOOL_8;

// The label names the group in the banner line. Rows that share a label stand together, and the
// give-up test relies on that to tell a group's last row.
struct BinaryRow {
    uint32_t in0, in1, out0;
    const char *label;
};
// The 63 rows in chain order.
const std::vector<BinaryRow> &binaryRows() {
    // Built once on first use and kept for the whole program, so the references that rowAt hands
    // out stay valid. The push order is the row number, and the outcome tables are indexed by it:
    // a row added or moved here shifts every later column.
    static const std::vector<BinaryRow> rows = [] {
        std::vector<BinaryRow> r = {
            {F16, F16, B8, "FP16"}, {F16, F16, F16, "FP16"}, {F32, F32, B8, "FP16"}, {F32, F32, F32, "FP16"}};
        // Rows 5 to 29, with the second input as the outer loop and the output as the inner one.
        // Row 18 is index 13 here: 13 / 5 = 2 picks U16 as second input and 13 % 5 = 3 picks U16
        // as output, which makes it the all-unsigned 16-bit row.
        for (uint32_t second : {U8, S8, U16, S16, I32})
            for (uint32_t o : {U8, S8, B8, U16, S16})
                r.push_back({U16, second, o, "INT16"});
        // Rows 30 to 34, the last of the INT16 label.
        for (uint32_t o : {U8, S8, B8, U16, S16})
            r.push_back({S16, S16, o, "INT16"});
        // Rows 35 to 49. The first one, row 35, is U8 in all three places, the all-unsigned 8-bit
        // row.
        for (uint32_t second : {U8, S8, U16, S16, I32})
            for (uint32_t o : {U8, S8, B8})
                r.push_back({U8, second, o, "INT8"});
        // Rows 50 to 52, the last of the INT8 label.
        for (uint32_t o : {U8, S8, B8})
            r.push_back({S8, S8, o, "INT8"});
        // Row 53, then rows 54 to 58 for U32 and 59 to 63 for I32. These eleven share one outcome
        // table with the float rows.
        r.push_back({B8, B8, B8, "OTHERS"});
        for (uint32_t o : {U8, S8, B8, U32, I32})
            r.push_back({U32, U32, o, "OTHERS"});
        for (uint32_t o : {U8, S8, B8, U32, I32})
            r.push_back({I32, I32, o, "OTHERS"});
        return r;
    }();
    return rows;
}

// The outcome tables, one string per operation value 0 to 19 and one for the values above 19, a character
// per column: p pass, 0/1/o the refusing input 0, input 1 or output 0, A F M R X the 'AND', 'FMOD', 'MOD',
// 'OR' and 'XOR' lines. Columns: the float rows 1 to 4 and rows 53 to 63.
const char *const kFloatAndIntegerTable[21] = {
    "opop000000ppoop", "AAAAp0000000000", "opop000000pooop", "popo000000pppop", "opop00000000000", "FFFFFFFFFFFFFFF",
    "popo000000pppoo", "popo000000pppoo", "popo000000pppop", "popo000000pppoo", "opop00000000000", "opop00000000000",
    "MMMMMMMMMMMMMMM", "opop0ppoppppopp", "popo000000pppoo", "RRRRp0000000000", "opop00000000000", "opop00000000000",
    "opop000000ppoop", "XXXXp0000000000", "opopppppppppppp",
};
// Rows 5 to 19.
const char *const kWideNarrowSecondTable[21] = {
    "ppoppppoppppopp", "000000000000000", "poopo11111poopo", "pppoopppoopppoo", "ppoppppoppppopp", "FFFFFFFFFFFFFFF",
    "pppoopppoopppoo", "pppoopppoopppoo", "pppoopppoopppoo", "pppoopppoopppoo", "ppopoppopoppopo", "ppopoppopoppopo",
    "MMMMMMMMMMMMMMM", "ppoppppoppppopp", "pppoopppoopppoo", "000000000000000", "poopopoopopoopo", "ppoppppoppppopp",
    "ppopoppopoppopo", "000000000000000", "ppppppppppppppp",
};
// Rows 20 to 34.
const char *const kWideSignedSecondTable[21] = {
    "ppoppppoppppopp", "000000000000000", "11111poopo00000", "pppoopppoopppoo", "ppopp11111ppopp", "FFFFFFFFFFFFFFF",
    "pppoopppoopppoo", "pppoopppoopppoo", "pppoopppoopppoo", "pppoopppoopppoo", "111111111100000", "111111111100000",
    "MMMMMMMMMMMMMMM", "ppoppppoppppopp", "pppoopppoopppoo", "000000000000000", "poopopoopo00000", "ppopp11111ppopp",
    "11111ppopo0000p", "000000000000000", "ppppppppppppppp",
};
// Rows 35 to 52.
const char *const kNarrowTable[21] = {
    "ppoppoppo111ppoppo", "pop111111111111000", "poo111poo111poo000", "pppppppppppppppppp", "ppoppoppoppo111ppo",
    "FFFFFFFFFFFFFFFFFF", "pppppppppppppppppp", "pppppppppppppppppp", "pppppppppppppppppp", "pppppppppppppppppp",
    "ppoppoppo111111ppo", "ppoppoppo111111ppo", "MMMMMMMMMMMMMMMMMM", "ppoppoppo111ppoppo", "pppppppppppppppppp",
    "pppppp111111111ppp", "poopoopoopoopoo000", "ppoppoppoppo111ppo", "ppoppoppo111ppoppo", "pop111111111111000",
    "pppppppppppppppppp",
};

// Row (1-based) and operation value (20 standing for every value above 19) to the table cell.
char outcome(size_t row, uint32_t value) {
    // Values above 19 share the last string, so any uint32_t is a valid argument. Rows must lie in
    // 1 to 63.
    const size_t v = value > 19 ? 20 : value;
    if (row <= 4) return kFloatAndIntegerTable[v][row - 1];
    if (row <= 19) return kWideNarrowSecondTable[v][row - 5];
    if (row <= 34) return kWideSignedSecondTable[v][row - 20];
    if (row <= 52) return kNarrowTable[v][row - 35];
    // Rows 53 to 63 follow the four float columns, so row 53 reads column 4 and row 63 column 14.
    return kFloatAndIntegerTable[v][row - 53 + 4];
}

// The bracketed number is part of the fixed text; only the type code varies, printed in
// hexadecimal.
std::string datatypeLine(uint32_t code) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " <V> [4294967295] has incorrect Datatype 0x%x.\n", code);
    return buf;
}
// Expects one of the cells A, F, M, R or X; any other letter would come out as 'XOR'. The ending
// depends on the row and not on the letter: rows 1 to 4 get the float wording, the others the
// integer one.
std::string operationLine(char cell, bool floatRow) {
    const char *name = cell == 'A' ? "AND" : cell == 'F' ? "FMOD" : cell == 'M' ? "MOD" : cell == 'R' ? "OR" : "XOR";
    return std::string(" <V> ElementWiseBinary operation '") + name +
           (floatRow ? "' does not support FLOAT16 or FLOAT32 datatype\n"
                     : "' does not support FIXED_POINT_8, FIXED_POINT_16 or INT_32 datatype\n");
}
// Unlike the data-type and operation lines this one is marked as an error, so the tests look for
// it in run.lines(1) while those others leave that list empty.
std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}
const std::string kRangeStart = " <E> [4294967295] has incorrect Value ";

// Rank-5 values of each tensor by the rows' rank tables (bits 0 to 19; `above` for the values above 19).
struct Rank5 {
    uint32_t in0, in1, out0;
    bool above;
};
// Builds a set with one bit per operation value, so bits({1, 4, 15}) is 0x8012. Values must be
// below 32, or the shift is undefined.
constexpr uint32_t bits(std::initializer_list<uint32_t> values) {
    uint32_t m = 0;
    for (uint32_t v : values)
        m |= 1u << v;
    return m;
}
// Only the float rows tell the tensors or operations apart finely. Row 3 differs from row 1 just
// in its output, which lacks value 3; RankEdges checks that gap directly.
Rank5 rank5Of(size_t row) {
    const uint32_t compare = bits({2, 3, 6, 7, 8, 9, 13, 14}), arithmetic = bits({0, 2, 13, 16, 18});
    if (row == 1) return {compare, compare, compare, false};
    if (row == 2 || row == 4) return {arithmetic, arithmetic, arithmetic, false};
    if (row == 3) return {compare, compare, bits({2, 6, 7, 8, 9, 13, 14}), false};
    // From row 5 on, rank 5 is allowed for 0 to 19 except 1, 4 and 15, and for the values above 19
    // too.
    const uint32_t all = 0xFFFFFu & ~bits({1, 4, 15});
    return {all, all, all, true};
}

// Says how the "operation" parameter is put on the node. The value field serves kU32 and kTensor,
// the scalar field serves kScalar and kKind2, and kNone adds no parameter.
struct Operation {
    enum Kind { kU32, kScalar, kTensor, kKind2, kNone } kind = kU32;
    uint32_t value = 0;
    Nyra_Scalar_t scalar{};
};

// Rows count from 1 as in the tables; 0 would wrap round and index far outside the vector.
const BinaryRow &rowAt(size_t row) {
    return binaryRows()[row - 1];
}

// Builds a node for the row, with three tensors of the same shape, and returns the validation
// status; the log stays in run for the caller to examine. The defaults give rank 4, which leaves
// the data types and the operation to decide.
uint64_t runBinary(BackendValidationRun &run, size_t row, const Operation &op, uint32_t rank = 4,
                   const std::function<void(OpConfigBuilder &)> &tune = {}) {
    const BinaryRow &r = rowAt(row);
    OpConfigBuilder b("ElementWiseBinary");
    // The round brackets matter: this is rank copies of the dimension 2, where braces would give a
    // two-element list.
    const std::vector<uint32_t> dims(rank, 2);
    b.input(static_cast<Nyra_DataType_t>(r.in0), dims);
    b.input(static_cast<Nyra_DataType_t>(r.in1), dims);
    b.output(static_cast<Nyra_DataType_t>(r.out0), dims);
    switch (op.kind) {
    case Operation::kU32:
        b.scalarU32("operation", op.value);
        break;
    case Operation::kScalar:
        b.scalar("operation", op.scalar);
        break;
    case Operation::kTensor:
        b.tensorU32("operation", {op.value});
        break;
    case Operation::kKind2: {
        const size_t i = b.scalar("operation", op.scalar);
        // The parameter is first built as an ordinary scalar and then only its kind is
        // overwritten, so its scalar data stays in place under kind 2.
        b.paramAt(i).paramType = static_cast<Nyra_ParamType_t>(2);
        break;
    }
    case Operation::kNone:
        break;
    }
    // Runs after the three tensors and the parameter are in place, so a tune function can alter
    // them, and any parameter it adds comes after the row's own. The test of two "operation"
    // parameters needs that order.
    if (tune) tune(b);
    return support::viaMap(run, b);
}

Operation u32(uint32_t v) {
    return {Operation::kU32, v, {}};
}
// Stores the raw 32 bits whatever the type says, which lets a test leave the upper bits clear
// under a narrow signed type: 0xFF as INT_8 has to be sign-extended by the reader to become
// 4294967295.
Operation scalarOf(Nyra_DataType_t type, uint32_t bitsValue) {
    Operation op{Operation::kScalar, 0, {}};
    op.scalar.dataType = type;
    op.scalar.uint32Value = bitsValue;
    return op;
}
Operation floatOf(float f) {
    Operation op{Operation::kScalar, 0, {}};
    op.scalar.dataType = NYRA_DATATYPE_FLOAT_32;
    op.scalar.floatValue = f;
    return op;
}

// The expectation of a cell: status and the line that ends the run (empty for a pass).
void expectCell(BackendValidationRun &run, size_t row, char cell, uint64_t status) {
    // Call it straight after the run it judges, since it reads the log held in run.
    const BinaryRow &r = rowAt(row);
    const auto lines = run.lines();
    if (cell == 'p') {
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(run.lines(1).empty());
        // A pass must have gone through to the parameter stage, so a status of 0 from an earlier
        // exit would not satisfy this.
        EXPECT_EQ(lines.back(), " <V> check parameter constraints\n");
        return;
    }
    EXPECT_EQ(status, kFail);
    EXPECT_TRUE(run.lines(1).empty());
    // The cell picks the tensor whose type code appears in the line. On row 63 the cell 'o'
    // expects the code of I32, as all three tensors there have that type.
    const std::string last = cell == '0'   ? datatypeLine(r.in0)
                             : cell == '1' ? datatypeLine(r.in1)
                             : cell == 'o' ? datatypeLine(r.out0)
                                           : operationLine(cell, row <= 4);
    EXPECT_EQ(lines.back(), last);
    // Every refusal of these rules is verbose yet ends the run.
    EXPECT_EQ(run.all().back().level, 4);
}

// Each value from 0 to 19, then both ends of the range above 19, which the tables treat as one
// column.
const uint32_t kValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 4294967295u};

// Sweeps 63 rows by 22 values, 1386 validations at rank 4. The model has to be set first, because
// with model 0 the float rows stop at the support test and reach no cell.
TEST(ElementWiseBinaryBackend, EveryRowAndOperationValueAsTheTablesGive) {
    // Fatal on purpose, as the loops below index both the rows and the table strings up to 63.
    ASSERT_EQ(binaryRows().size(), 63u);
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    for (size_t row = 1; row <= 63; ++row) {
        for (uint32_t v : kValues) {
            SCOPED_TRACE(testing::Message() << "row " << row << " value " << v);
            const uint64_t st = runBinary(run, row, u32(v));
            expectCell(run, row, outcome(row, v), st);
            // The banner must appear exactly once, in refused runs as well: it shows that one row
            // was chosen and that it carries the expected label.
            EXPECT_EQ(support::countOf(run.lines(), support::bannerLine(rowAt(row).label)), 1u);
        }
    }
}

// Repeats the sweep with all three tensors at rank 5, which tests the order of the rules as well
// as the rules: where a rank and a data type are both wrong, the first one met must be the one
// reported.
TEST(ElementWiseBinaryBackend, RankFiveByValue) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    for (size_t row = 1; row <= 63; ++row) {
        const Rank5 r5 = rank5Of(row);
        for (uint32_t v : kValues) {
            SCOPED_TRACE(testing::Message() << "row " << row << " value " << v);
            const char cell = outcome(row, v);
            // The values above 19 are answered before the shift, since shifting a 32-bit set by 32
            // or more is undefined.
            const auto five = [&](uint32_t set) { return v > 19 ? r5.above : (set >> v & 1u) != 0; };
            const bool fives[3] = {five(r5.in0), five(r5.in1), five(r5.out0)};
            const char refusalAt[3] = {'0', '1', 'o'};
            // Tensor by tensor: the rank, then the data-type rule (input 0's operation lines among it).
            std::string expected;
            // The string has three states: empty while nothing refuses, "cell" when the table's
            // refusal comes first, otherwise the rank line. Row 1 with value 1 expects the rank
            // line although its cell is 'A', because input 0 may not have rank 5 there. Row 25
            // with value 10 expects its cell '1': input 0 passes both tests, then input 1 has a
            // good rank but a refused type.
            for (int k = 0; k < 3 && expected.empty(); ++k) {
                if (!fives[k])
                    expected = rankLine(5);
                else if (cell == refusalAt[k] || (k == 0 && std::strchr("AFMRX", cell) != nullptr))
                    expected = "cell";
            }
            const uint64_t st = runBinary(run, row, u32(v), 5);
            if (expected == "cell" || (expected.empty() && cell != 'p')) {
                expectCell(run, row, cell, st);
            } else if (expected.empty()) {
                EXPECT_EQ(st, 0u);
            } else {
                EXPECT_EQ(st, kFail);
                // Comparing the whole list also proves that validation stopped at the first bad
                // tensor: with three tensors of rank 5, a second rank line would show here.
                EXPECT_EQ(run.lines(1), std::vector<std::string>{expected});
            }
        }
    }
}

// Each rank case but the 'AND' one uses a row and value whose cell is 'p', so the rank alone
// decides the result.
TEST(ElementWiseBinaryBackend, RankEdges) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    const auto zeroInput1 = [](OpConfigBuilder &b) { b.inputAt(1).v1.rank = 0; };
    // Row 4 lets input 1 have rank 0; row 2 does not.
    EXPECT_EQ(runBinary(run, 4, u32(0), 4, zeroInput1), 0u);
    EXPECT_EQ(runBinary(run, 2, u32(0), 4, zeroInput1), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{rankLine(0)});
    // Rank 6 with value 1: the rank line, not the 'AND' line.
    EXPECT_EQ(runBinary(run, 1, u32(1), 6), kFail);
    EXPECT_EQ(run.lines().back(), rankLine(6));
    EXPECT_EQ(support::countOf(run.lines(), operationLine('A', true)), 0u);
    // Row 3's output 0 takes rank 5 with value 6, not with value 3.
    const auto output5 = [](OpConfigBuilder &b) {
        // Static because the tensor keeps only the pointer, and the validator reads it after this
        // function has returned.
        static const uint32_t five[] = {1, 1, 1, 1, 1};
        b.outputAt(0).v1.rank = 5;
        b.outputAt(0).v1.dimensions = const_cast<uint32_t *>(five);
    };
    EXPECT_EQ(runBinary(run, 3, u32(6), 4, output5), 0u);
    EXPECT_EQ(runBinary(run, 3, u32(3), 4, output5), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{rankLine(5)});
}

// No model is set, as none of the rows used here is a float row.
TEST(ElementWiseBinaryBackend, TensorKindsOfTheOrdinaryRows) {
    BackendValidationRun run;
    const auto kindOf = [](size_t which, Nyra_TensorType_t kind) {
        // The returned function captures by copy, because which and kind are gone by the time
        // runBinary calls it.
        return [=](OpConfigBuilder &b) { (which < 2 ? b.inputAt(which) : b.outputAt(0)).v1.type = kind; };
    };
    for (size_t which = 0; which < 3; ++which) {
        EXPECT_EQ(runBinary(run, 63, u32(0), 4, kindOf(which, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE)), 0u);
        EXPECT_EQ(runBinary(run, 63, u32(0), 4, kindOf(which, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)), kFail);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{kUpdateable});
        // The all-unsigned rows take updateable tensors.
        EXPECT_EQ(runBinary(run, 35, u32(3), 4, kindOf(which, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)), 0u);
        EXPECT_EQ(runBinary(run, 18, u32(4), 4, kindOf(which, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)), 0u);
    }
    EXPECT_EQ(runBinary(run, 63, u32(0), 4, kindOf(2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)), kFail);
    // The line before the last shows where the refusal arose: the inputs were accepted and the
    // output stage had begun.
    EXPECT_EQ(run.lines()[run.lines().size() - 2], " <V> Check additional output constraints\n");
    // Row 36 differs from row 35 only in its signed output, and that is enough for its updateable
    // input 0 to be refused.
    EXPECT_EQ(runBinary(run, 36, u32(3), 4, kindOf(0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kUpdateable});
}

// The two all-unsigned rows: quotients of the scales when input 0 is updateable.
struct ScaleCase {
    const char *what;
    size_t row;
    uint32_t value;
    Nyra_TensorType_t in0Kind;
    // The scales of input 0, input 1 and output 0. Value 0 tests s0 / s2, value 18 with s1 at the
    // limit fails on s1 / s2, and value 13 tests s0 * s1 / s2.
    float s0, s1, s2;
    uint64_t status;
    std::vector<std::string> errors;
};
// Both numbers are whole in the log, although the test itself uses fractions. That is why
// 8191.98974609375 passes under a text saying "< 8191", and why a product quotient of 1.25 is
// reported as 1, expected below 1.
std::string range(int64_t v, int64_t hi) {
    return kRangeStart + std::to_string(v) + ", expected > 0 & < " + std::to_string(hi) + ".\n";
}

// The cases probe both sides of each limit and the special floats. A quotient of 0 or -0.0 passes
// despite the "> 0" in the text, -1 fails, infinity is logged as 2147483647, and NaN is refused
// and logged as 0.
TEST(ElementWiseBinaryBackend, ScaleQuotients) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Nyra_TensorType_t u6 = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
    // As a float this is about 63.9843712, slightly more than the decimal written, and it is
    // refused. The neighbouring case gives 127.96872 / 2, about 63.98436, and passes.
    const float near63 = static_cast<float>(63.984371);
    const ScaleCase cases[] = {
        {"16-bit, all scales 1", 18, 0, u6, 1.0f, 1.0f, 1.0f, 0, {}},
        {"16-bit, 8191.98974609375", 18, 0, u6, 8191.98974609375f, 1.0f, 1.0f, 0, {}},
        {"16-bit, 8191.99 rounds above the bound", 18, 0, u6, 8191.99f, 1.0f, 1.0f, kFail, {range(8191, 8191)}},
        {"16-bit, 8192", 18, 0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ, 8192.0f, 1.0f, 1.0f, kFail, {range(8192, 8191)}},
        {"16-bit, value 18, the second quotient", 18, 18, u6, 1.0f, 8192.0f, 1.0f, kFail, {range(8192, 8191)}},
        {"16-bit, value 13, product quotient 1", 18, 13, u6, 0.5f, 0.5f, 0.25f, 0, {}},
        {"16-bit, value 13, product quotient 1.25", 18, 13, u6, 0.5f, 0.5f, 0.2f, kFail, {range(1, 1)}},
        {"16-bit, value 13, 1000", 18, 13, u6, 1.0f, 1.0f, 0.001f, kFail, {range(999, 1)}},
        {"16-bit, output scale 0", 18, 0, u6, 1.0f, 1.0f, 0.0f, kFail, {range(2147483647, 8191)}},
        {"16-bit, all scales 0 give NaN", 18, 0, u6, 0.0f, 0.0f, 0.0f, kFail, {range(0, 8191)}},
        {"16-bit, a NaN scale", 18, 0, u6, nan, 1.0f, 1.0f, kFail, {range(0, 8191)}},
        {"16-bit, input scale 0", 18, 0, u6, 0.0f, 1.0f, 1.0f, 0, {}},
        {"16-bit, input scale -0.0", 18, 0, u6, -0.0f, 1.0f, 1.0f, 0, {}},
        {"16-bit, a negative input scale", 18, 0, u6, -1.0f, 1.0f, 1.0f, kFail, {range(-1, 8191)}},
        {"16-bit, type 10 brings no test",
         18,
         0,
         NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE,
         8192.0f,
         1.0f,
         1.0f,
         0,
         {}},
        {"16-bit, type 3 brings no test", 18, 0, NYRA_TENSOR_TYPE_NATIVE, 8192.0f, 1.0f, 1.0f, 0, {}},
        {"16-bit, value 2 has no test", 18, 2, u6, 8192.0f, 1.0f, 1.0f, 0, {}},
        {"16-bit, value 20 has no test", 18, 20, u6, 8192.0f, 1.0f, 1.0f, 0, {}},
        {"8-bit, 64", 35, 0, u6, 64.0f, 1.0f, 1.0f, kFail, {range(64, 63)}},
        {"8-bit, 127.96872 over 2", 35, 0, u6, 127.96872f, 1.0f, 2.0f, 0, {}},
        {"8-bit, the float nearest the bound", 35, 0, u6, near63, 1.0f, 1.0f, kFail, {range(63, 63)}},
        {"8-bit, value 18, the second quotient", 35, 18, u6, 1.0f, 64.0f, 1.0f, kFail, {range(64, 63)}},
        {"8-bit, value 13, 0.5 by 2", 35, 13, u6, 0.5f, 2.0f, 1.0f, 0, {}},
        {"8-bit, value 13, 2 by 1", 35, 13, u6, 2.0f, 1.0f, 1.0f, kFail, {range(2, 1)}},
        {"8-bit, value 13, output scale 0", 35, 13, u6, 1.0f, 1.0f, 0.0f, kFail, {range(2147483647, 1)}},
        {"8-bit, value 3 has no test", 35, 3, u6, 100.0f, 1.0f, 1.0f, 0, {}},
    };
    BackendValidationRun run;
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.what);
        const BinaryRow &r = rowAt(c.row);
        OpConfigBuilder b("ElementWiseBinary");
        Nyra_Tensor_t in0 = b.scaleOffset(b.tensor(static_cast<Nyra_DataType_t>(r.in0), {2, 2}), c.s0, 0);
        in0.v1.type = c.in0Kind;
        b.input(in0);
        b.input(b.scaleOffset(b.tensor(static_cast<Nyra_DataType_t>(r.in1), {2, 2}), c.s1, 0));
        // A flag on axis 0 of output 0 would be refused by its dimension test: the quotient comes first.
        Nyra_Tensor_t o = b.scaleOffset(b.tensor(static_cast<Nyra_DataType_t>(r.out0), {2, 2}), c.s2, 0);
        // Only the refused cases carry the flag. A passing case has to get through the output
        // tests too, so its output is left static.
        b.output(c.status == 0 ? o : b.dynamic(o, {1, 0}));
        b.scalarU32("operation", c.value);
        EXPECT_EQ(support::viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
        if (c.status != 0) {
            EXPECT_EQ(support::countOf(run.lines(), " <V> Check additional output constraints\n"), 0u);
        }
    }
}

// The cases fit a rule by distance from the end: flags on the last two axes pass, earlier ones are
// refused. So axis 0 passes at rank 1 but not at rank 3, where axis 1 does. Value 4 is stricter
// and refuses the flags on the last two axes as well, with a different line.
TEST(ElementWiseBinaryBackend, DynamicAxesOfTheAllUnsigned16BitRow) {
    const std::string kIncorrect = " <E> Tensor has incorrect dynamic dimensions \n\n";
    struct Case {
        uint32_t value;
        size_t which;
        std::vector<uint32_t> dims;
        std::vector<uint8_t> flags;
        uint64_t status;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {0, 0, {1, 2, 3, 4}, {0, 0, 1, 1}, 0, {}},
        {0, 1, {1, 2, 3, 4}, {0, 0, 1, 1}, 0, {}},
        {0, 2, {1, 2, 3, 4}, {0, 0, 1, 1}, 0, {}},
        {16, 0, {1, 2, 3, 4}, {1, 0, 0, 0}, kFail, {kIncorrect}},
        {18, 2, {1, 2, 3, 4}, {0, 1, 0, 0}, kFail, {kIncorrect}},
        {2, 0, {4}, {1}, 0, {}},
        {13, 0, {2, 3, 4}, {1, 0, 0}, kFail, {kIncorrect}},
        {13, 0, {2, 3, 4}, {0, 1, 0}, 0, {}},
        {4, 0, {1, 2, 3, 4}, {0, 0, 1, 1}, kFail, {kStatic}},
        {4, 2, {1, 2, 3, 4}, {0, 0, 0, 1}, kFail, {kStatic}},
    };
    BackendValidationRun run;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.which);
        OpConfigBuilder b("ElementWiseBinary");
        for (size_t k = 0; k < 3; ++k) {
            // Only the tensor under test gets the case's shape and flags; the other two stay
            // static at rank 4, so the result can be put down to that one tensor.
            const std::vector<uint32_t> dims = k == c.which ? c.dims : std::vector<uint32_t>{1, 2, 3, 4};
            Nyra_Tensor_t t = b.tensor(NYRA_DATATYPE_UFIXED_POINT_16, dims);
            if (k == c.which) t = b.dynamic(t, c.flags);
            // The casts to void give both branches one type and drop the results of the calls.
            k < 2 ? void(b.input(t)) : void(b.output(t));
        }
        b.scalarU32("operation", c.value);
        EXPECT_EQ(support::viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
    }
    // Another row refuses any flag, as a version-1 tensor with flags passes.
    OpConfigBuilder b("ElementWiseBinary");
    // This is row 5, unsigned 16-bit with unsigned 8-bit. The flag sits on the last axis, which
    // the all-unsigned row would accept with the same value 0.
    b.input(b.dynamic(b.tensor(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 3, 4}), {0, 0, 0, 1}));
    Nyra_Tensor_t second = b.dynamic(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 3, 4}), {0, 0, 0, 1});
    second.version = NYRA_TENSOR_VERSION_1;
    b.input(second);
    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 3, 4});
    b.scalarU32("operation", 0);
    EXPECT_EQ(support::viaMap(run, b), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kStatic});
}

// The operation is decoded early to choose the rules, but its form is judged only at the end. The
// cases therefore pick rows whose outcome reveals which value was read, even where the parameter
// is refused later.
TEST(ElementWiseBinaryBackend, DecodingTheOperation) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    Operation int8Ff = scalarOf(NYRA_DATATYPE_INT_8, 0xFF);
    // An INT_8 0xFF is 4294967295: no list applies, rank 5 passes, then the data type gives the row up.
    EXPECT_EQ(runBinary(run, 13, int8Ff, 5), kFail);
    EXPECT_EQ(run.lines().back(), " <V> check parameter constraints\n");
    EXPECT_TRUE(run.lines(1).empty());
    // A FLOAT_32 3.7 acts as 3; 5.7 as 5 ('FMOD'); 12.2 as 12 ('MOD').
    EXPECT_EQ(runBinary(run, 1, floatOf(3.7f)), kFail);
    EXPECT_EQ(run.lines().back(), " <V> check parameter constraints\n");
    EXPECT_EQ(runBinary(run, 5, floatOf(5.7f)), kFail);
    EXPECT_EQ(run.lines().back(), operationLine('F', false));
    EXPECT_EQ(runBinary(run, 5, floatOf(12.2f)), kFail);
    EXPECT_EQ(run.lines().back(), operationLine('M', false));
    // An INT_16 0xFFFE is 4294967294.
    EXPECT_EQ(runBinary(run, 8, scalarOf(NYRA_DATATYPE_INT_16, 0xFFFE), 5), kFail);
    EXPECT_EQ(run.lines().back(), " <V> check parameter constraints\n");
    // A tensor parameter counts as 0 by its kind and is accepted for its UINT_32 data.
    EXPECT_EQ(runBinary(run, 63, {Operation::kTensor, 7, {}}), 0u);
    EXPECT_EQ(runBinary(run, 1, {Operation::kTensor, 7, {}}), kFail);
    EXPECT_EQ(run.lines().back(), datatypeLine(B8));
    // A parameter of kind 2 by its scalar, accepted at the end.
    Operation kind2 = scalarOf(NYRA_DATATYPE_INT_32, 7);
    kind2.kind = Operation::kKind2;
    // The mirror of the tensor case: here row 1 passes and row 63 refuses, so the 7 in the scalar
    // was used.
    EXPECT_EQ(runBinary(run, 1, kind2), 0u);
    EXPECT_EQ(runBinary(run, 63, kind2), kFail);
    EXPECT_EQ(run.lines().back(), datatypeLine(I32));
    // The first of two "operation" parameters counts.
    EXPECT_EQ(runBinary(run, 5, u32(5), 4, [](OpConfigBuilder &b) { b.scalarU32("operation", 3); }), kFail);
    EXPECT_EQ(run.lines().back(), operationLine('F', false));
    EXPECT_EQ(runBinary(run, 5, u32(3), 4, [](OpConfigBuilder &b) { b.scalarU32("operation", 5); }), 0u);
    // Another name before it does not hide it.
    EXPECT_EQ(runBinary(run, 5, {Operation::kNone, 0, {}}, 4,
                        [](OpConfigBuilder &b) {
                            // Reading this parameter by position instead of by name would give 5
                            // and the 'FMOD' line.
                            b.scalarU32("other", 5);
                            b.scalarU32("operation", 3);
                        }),
              0u);
    // A count of 0 with the parameter in the array: absent, refused at the end.
    EXPECT_EQ(runBinary(run, 63, u32(0), 4, [](OpConfigBuilder &b) { b.nullParamArray(0); }), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kNull});
    EXPECT_EQ(runBinary(run, 63, {Operation::kNone, 0, {}}), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kNull});
}

// An INT_32 scalar with an acceptable value passes the row's tensor rules and then fails on its
// own type. The row is given up with an error line only if it ends its label's group; elsewhere
// the run fails with no error line.
TEST(ElementWiseBinaryBackend, GivingUpLogsOnlyAtTheLastRowOfALabel) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    for (size_t row = 1; row <= 63; ++row) {
        SCOPED_TRACE(row);
        // A value that the row passes, as an INT_32 scalar.
        uint32_t v = 0;
        // Stops for every row: rows 1 and 3 pass value 3, rows 2 and 4 pass value 0, and the
        // others pass at the latest at 20. Row 53, for example, refuses 0 and stops at 1.
        while (outcome(row, v) != 'p')
            ++v;
        EXPECT_EQ(runBinary(run, row, scalarOf(NYRA_DATATYPE_INT_32, v)), kFail);
        // The ends of FP16, INT16, INT8 and OTHERS in that order; they must follow any change to
        // the row list.
        const bool last = row == 4 || row == 34 || row == 52 || row == 63;
        EXPECT_EQ(run.lines(1), last ? std::vector<std::string>{kNoCombination} : std::vector<std::string>{});
    }
}

TEST(ElementWiseBinaryBackend, RowChoiceAndTheSupportTest) {
    BackendValidationRun run;
    // No row: only the two mandatory lines after the map's line.
    for (auto [a, b2, o] :
         {std::tuple<uint32_t, uint32_t, uint32_t>{F16, F32, F32}, {NYRA_DATATYPE_UINT_8, U8, U8}, {U16, U16, F32}}) {
        // The three cases miss in different ways: mixed float inputs, a plain integer type where
        // the rows want fixed-point, and a good input pair with an output that no row offers.
        // Comparing the full log shows that no banner was printed.
        OpConfigBuilder b("ElementWiseBinary");
        b.input(static_cast<Nyra_DataType_t>(a), {2});
        b.input(static_cast<Nyra_DataType_t>(b2), {2});
        b.output(static_cast<Nyra_DataType_t>(o), {2});
        b.scalarU32("operation", 0);
        EXPECT_EQ(support::viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(),
                  (std::vector<std::string>{" <V> Validating Op Config op0.\n", " <V> check for mandatory input\n",
                                            " <V> check for mandatory output\n"}));
    }
    // A single input matches no row.
    OpConfigBuilder one("ElementWiseBinary");
    one.input(NYRA_DATATYPE_INT_32, {2});
    one.output(NYRA_DATATYPE_INT_32, {2});
    one.scalarU32("operation", 0);
    EXPECT_EQ(support::viaMap(run, one), kFail);
    EXPECT_TRUE(run.lines(1).empty());
    // With the model at 0 the float rows stop at the support test.
    run.setModel(0);
    for (size_t row = 1; row <= 4; ++row) {
        EXPECT_EQ(runBinary(run, row, u32(0)), kFail);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{kFp16Refused});
        // The support test comes before the banner, so a float row refused here leaves no banner
        // line behind.
        EXPECT_EQ(support::countOf(run.lines(), support::bannerLine("FP16")), 0u);
    }
    // Row 11 is an integer row and passes with the model still at 0, so the support test concerns
    // the float rows alone.
    EXPECT_EQ(runBinary(run, 11, u32(0)), 0u);
    // On an fp16 model of architecture 73 the float rows go on.
    const int32_t fp16 = support::socModelWith(true, 73);
    // Has to stop the test if no such model was found, as the cast below would turn a negative
    // result into a large model number.
    ASSERT_GT(fp16, 0);
    run.setModel(static_cast<uint32_t>(fp16));
    EXPECT_EQ(runBinary(run, 2, u32(0)), 0u);
}

} // namespace
