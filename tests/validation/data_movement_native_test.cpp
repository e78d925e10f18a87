// Both stages of the backend's op validation for the data-movement, conversion, sparse, gather and scatter
// operators: a configuration the core stage refuses never reaches the backend's validator map, and the types
// without a backend validator are refused after their core stage.

#include <gtest/gtest.h>

#include <functional>

#include "support/backend_validation_run.h"
#include "support/data_movement_cases.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;
using support::data_movement::Outcome;

namespace {

// Compares whole strings, so the expected text must carry its trailing newline. Each match adds 1,
// because the bool from the comparison converts to 0 or 1.
size_t count(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}

// Runs each shared case through both stages and works out from the log which stage decided it. The
// status alone cannot tell: a core refusal and a missing backend validator both give 3110.
TEST(DataMovementNativeValidation, BothStages) {
    for (const auto &c : support::data_movement::nativeCases()) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.what);
        BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b(c.type);
        c.build(b);
        EXPECT_EQ(run.native(b), c.outcome == Outcome::kAccepted ? 0u : 3110u);
        const auto lines = run.lines();
        // Fatal on purpose, since front() and back() on an empty vector would be undefined
        // behaviour.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), std::string(" <V> Validating Native Op op0:vosk.corvex:") + c.type + "\n");
        EXPECT_EQ(lines.back(), support::data_movement::finalLine(c));
        // The backend's map is consulted only after the core stage accepted the configuration.
        EXPECT_EQ(count(lines, " <V> Validating Op Config op0.\n"), c.outcome == Outcome::kCoreRefuses ? 0u : 1u);
        // A core refusal expects zero here as well, because the map that would report the missing
        // entry is never asked.
        EXPECT_EQ(count(lines, " <E> OpValidator not found op0.\n"),
                  c.outcome == Outcome::kNoBackendValidator ? 1u : 0u);
    }
}

// Every row of the validators that had no core stage before, on a configuration the core stage accepts: both
// stages pass (on a SoC model of architecture 73 with FP16, which every row can run on).
TEST(DataMovementNativeValidation, EveryRowOfTheEarlierValidatorsPassesBothStages) {
    using Build = std::function<void(OpConfigBuilder &)>;
    constexpr auto i32 = NYRA_DATATYPE_INT_32, i64 = NYRA_DATATYPE_INT_64, u8 = NYRA_DATATYPE_UINT_8,
                   u32 = NYRA_DATATYPE_UINT_32, f16 = NYRA_DATATYPE_FLOAT_16, f32 = NYRA_DATATYPE_FLOAT_32,
                   sq8 = NYRA_DATATYPE_SFIXED_POINT_8, sq16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   sq32 = NYRA_DATATYPE_SFIXED_POINT_32, uq8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   uq16 = NYRA_DATATYPE_UFIXED_POINT_16, b8 = NYRA_DATATYPE_BOOL_8;
    std::vector<std::pair<const char *, Build>> rows;
    // Adds one row per type pair under the given operator name. The stored closure copies make, in
    // and out, because it is called long after this lambda's parameters are gone.
    const auto pairs = [&](const char *type, std::vector<std::pair<Nyra_DataType_t, Nyra_DataType_t>> list,
                           std::function<void(OpConfigBuilder &, Nyra_DataType_t, Nyra_DataType_t)> make) {
        for (const auto &[in, out] : list)
            rows.emplace_back(type, [=](OpConfigBuilder &b) { make(b, in, out); });
    };
    // Reduces axis 1 of a [2,3] input, which leaves [2]: the reduced axis is dropped, not kept
    // with length 1.
    const auto argReduce = [](OpConfigBuilder &b, Nyra_DataType_t in, Nyra_DataType_t out) {
        b.input(in, {2, 3});
        b.scalarU32("axis", 1);
        b.output(out, {2});
    };
    std::vector<std::pair<Nyra_DataType_t, Nyra_DataType_t>> argmin = {
        {sq8, u32}, {sq8, i32}, {uq8, u32}, {uq8, i32}, {uq16, u32}, {uq16, i32}, {f16, i32}, {f32, i32}};
    pairs("Argmin", argmin, argReduce);
    // Argmin's 8 rows are already stored and pairs took the list by value, so extending it here
    // changes Argmax alone, which gets 8 + 4 = 12 rows.
    argmin.insert(argmin.end(), {{i32, u32}, {i32, i32}, {u32, u32}, {u32, i32}});
    pairs("Argmax", argmin, argReduce);
    std::vector<std::pair<Nyra_DataType_t, Nyra_DataType_t>> cast;
    // Appends one pair per output type to the shared cast list, so the ten calls below build a
    // single table.
    const auto castFrom = [&](Nyra_DataType_t in, std::initializer_list<Nyra_DataType_t> outs) {
        for (auto o : outs)
            cast.emplace_back(in, o);
    };
    castFrom(i32, {i32, i64, u8, u32, f16, f32, sq8, uq8, uq16, b8});
    castFrom(i64, {i32, u32});
    castFrom(u8, {i32, u8, u32, f32, sq8, uq8, b8});
    castFrom(u32, {i32, i64, u8, u32, f32, sq8, uq8, uq16, b8});
    castFrom(f16, {i32, f16, f32});
    castFrom(f32, {f16, i32, u8, u32, f32, sq8, uq8, uq16, b8});
    castFrom(sq8, {i32, u8, u32, f32, sq8, uq8, b8});
    castFrom(uq8, {i32, u8, u32, f32, sq8, uq8, b8});
    castFrom(uq16, {u8, sq8, uq8, uq16, b8});
    castFrom(b8, {i32, u8, u32, f16, f32, sq8, uq8, b8});
    // The ten calls add 10 + 2 + 7 + 9 + 3 + 9 + 7 + 7 + 5 + 8 pairs. A type added or dropped
    // above must change this number and the total further down.
    ASSERT_EQ(cast.size(), 67u);
    pairs("Cast", cast, [](OpConfigBuilder &b, Nyra_DataType_t in, Nyra_DataType_t out) {
        b.input(in, {2, 3});
        b.output(out, {2, 3});
    });
    // Pairs each type with itself, for operators whose output keeps the input's type. Their
    // builders ignore the second type argument.
    const auto same = [](std::initializer_list<Nyra_DataType_t> types) {
        std::vector<std::pair<Nyra_DataType_t, Nyra_DataType_t>> out;
        for (auto t : types)
            out.emplace_back(t, t);
        return out;
    };
    // A block of 2 by 2 takes the batch from 8 to 8 / 4 = 2 and doubles height and width from 2 to
    // 4.
    pairs("BatchToSpace", same({uq16, f32, sq8, uq8, f16}), [](OpConfigBuilder &b, Nyra_DataType_t t, Nyra_DataType_t) {
        b.input(t, {8, 2, 2, 1});
        b.tensorU32("block_size", {2, 2});
        b.output(t, {2, 4, 4, 1});
    });
    // The 6 channels split evenly into 3 groups of 2, and the shape stays as it was.
    pairs("ChannelShuffle", same({f16, f32, sq8, uq8, uq16}),
          [](OpConfigBuilder &b, Nyra_DataType_t t, Nyra_DataType_t) {
              b.input(t, {1, 8, 8, 6});
              b.scalarU32("num_groups", 3);
              b.output(t, {1, 8, 8, 6});
          });
    // No axis is passed. The shapes join on dimension 1, where 3 + 5 = 8.
    pairs("Concat", same({f16, f32, i32, u32, sq8, sq16, uq8, uq16, b8}),
          [](OpConfigBuilder &b, Nyra_DataType_t t, Nyra_DataType_t) {
              b.input(t, {2, 3});
              b.input(t, {2, 5});
              b.output(t, {2, 8});
          });
    pairs("Buffer", same({f16}), [](OpConfigBuilder &b, Nyra_DataType_t t, Nyra_DataType_t) {
        b.input(t, {1, 4, 16});
        b.scalarU32("buffer_dim", 1);
        b.scalarU32("buffer_size", 12);
        b.scalarU32("stride", 8);
        b.scalarU32("mode", 2);
        b.output(t, {1, 12, 16});
    });
    // Batchnorm mixes types across its three inputs, which the in and out pairs used above cannot
    // express.
    struct Norm {
        Nyra_DataType_t in0, in1, in2, out;
    };
    for (const Norm &n : {Norm{f16, f16, f16, f16}, Norm{f32, f32, f32, f32}, Norm{uq16, uq8, uq8, uq16},
                          Norm{uq16, uq8, sq32, uq16}, Norm{uq16, uq16, uq8, uq16}, Norm{uq16, uq16, sq32, uq16},
                          Norm{uq16, sq16, uq8, uq16}, Norm{uq16, sq16, sq32, uq16}, Norm{uq8, uq8, uq8, uq8},
                          Norm{uq8, uq8, sq32, uq8}, Norm{sq8, sq8, sq8, sq8}}) {
        // Copying by [=] copies the Norm itself even though n is a reference, so the row stays
        // valid after the loop's temporary list is destroyed.
        rows.emplace_back("Batchnorm", [=](OpConfigBuilder &b) {
            b.input(n.in0, {1, 4, 4, 16});
            b.input(n.in1, {16});
            b.input(n.in2, {16});
            b.output(n.out, {1, 4, 4, 16});
        });
    }
    // One term per operator in the order added, 118 in all. It catches a list that was shortened
    // by accident, which the loop below would pass without notice.
    ASSERT_EQ(rows.size(), 8u + 12u + 67u + 5u + 5u + 9u + 1u + 11u);
    // The lookup result is signed, so it is checked to be positive before the cast; a negative
    // value would otherwise become a huge model number.
    const int32_t model = support::socModelWith(true, 73);
    ASSERT_GT(model, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Many rows share an operator name, so the index is needed to find the failing one.
        SCOPED_TRACE(testing::Message() << rows[i].first << " row " << i);
        BackendValidationRun run;
        run.setModel(static_cast<uint32_t>(model));
        OpConfigBuilder b(rows[i].first);
        rows[i].second(b);
        EXPECT_EQ(run.native(b), 0u);
        // Checked beside the status because this text comes from the backend's supplement stage: a
        // zero status with another last line would mean the run ended elsewhere.
        EXPECT_EQ(run.lines().back(), " <V> validateNativeOps supplement op validator success.\n");
    }
}

} // namespace
