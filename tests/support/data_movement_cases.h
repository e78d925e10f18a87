/*
 * Builds a table of operator configurations, each paired with the validation result it should
 * give, and derives from that result the log line to expect. Small factory lambdas take the one or
 * two values that vary between cases and return a closure that fills an OpConfigBuilder, so an
 * accepted case and its refused neighbours mostly differ in a single argument. Nothing is
 * configured while the table is made; a suite does that by calling a case's build on a builder of
 * its own. The core stage comes first, so a case meant for the backend stage has to satisfy every
 * core check.
 */
#ifndef TESTS_SUPPORT_DATA_MOVEMENT_CASES_H
#define TESTS_SUPPORT_DATA_MOVEMENT_CASES_H

// Configurations of the data-movement, conversion, sparse, gather and scatter operators for both stages of
// the backend's op validation: accepted by both, refused by the core stage, refused by the backend stage, or
// passed by the core stage of a type the backend has no validator for. The suites that call validateNativeOps
// directly and those that go through the interface table share them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/op_config_builder.h"

namespace support::data_movement {

enum class Outcome { kAccepted, kCoreRefuses, kBackendRefuses, kNoBackendValidator };

// One configuration with its expected result. The type is also pasted into the expected log line,
// so it must match the operator name exactly, while what is just a label telling cases of one type
// apart. The order of input and output calls inside build is the operand order of the operator.
struct NativeCase {
    const char *type;
    const char *what;
    std::function<void(OpConfigBuilder &)> build;
    Outcome outcome;
};

// The line validateNativeOps ends with for the case (the op is named "op0" of package "vosk.corvex").
inline std::string finalLine(const NativeCase &c) {
    const std::string node = std::string("op0:vosk.corvex:") + c.type;
    switch (c.outcome) {
    case Outcome::kAccepted:
        return " <V> validateNativeOps supplement op validator success.\n";
    case Outcome::kCoreRefuses:
        return " <E> validateNativeOps master op validator " + node + " failed 3110\n";
    // Covers both kBackendRefuses and kNoBackendValidator: the log ends the same way whether the
    // backend's validator refuses the operator or there is none for its type.
    default:
        return " <V> validateNativeOps " + node + " lumo op validator failed 3110\n";
    }
}

// A tensor with values attached, for cases where the core stage must see the indices themselves.
// The length is four bytes per value, so type has to be a 32-bit one, and the number of values
// should equal the product of dims; neither is checked here.
inline Nyra_Tensor_t words(OpConfigBuilder &b, Nyra_DataType_t type, std::vector<uint32_t> dims,
                           std::vector<uint32_t> values) {
    return b.withData(b.tensor(type, dims), values.data(), values.size() * 4);
}

inline std::vector<NativeCase> nativeCases() {
    using O = Outcome;
    const auto UQ8 = NYRA_DATATYPE_UFIXED_POINT_8, F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32,
               I32 = NYRA_DATATYPE_INT_32, U32 = NYRA_DATATYPE_UINT_32, B8 = NYRA_DATATYPE_BOOL_8;
    // Axis 1 of the 2x3 input is reduced away, which leaves {2}; {3} is what reducing axis 0 would
    // leave. The returned closure captures by value, here and in the factories below, because it
    // runs after nativeCases has returned and its locals are gone.
    const auto arg = [=](std::vector<uint32_t> out) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {2, 3});
            b.scalarU32("axis", 1);
            b.output(U32, out);
        };
    };
    // A 2x2 block takes four batches for each output batch: 8 / 4 = 2 batches, with 2x2 images
    // growing to 4x4. A batch of 6 is not divisible by 4.
    const auto b2s = [=](uint32_t batch) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {batch, 2, 2, 1});
            b.tensorU32("block_size", {2, 2});
            b.output(UQ8, {2, 4, 4, 1});
        };
    };
    // The second and third inputs hold one entry per channel, so scaleChannels must equal
    // channels; 8 entries against 16 channels is the refused case.
    const auto batchnorm = [=](uint32_t channels, uint32_t scaleChannels) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {1, 4, 4, channels});
            b.input(UQ8, {scaleChannels});
            b.input(UQ8, {scaleChannels});
            b.output(UQ8, {1, 4, 4, channels});
        };
    };
    // Dimension 1 holds 4 entries in the input and 12, the buffer_size, in the output. Stride 8 is
    // a multiple of those 4 and stride 6 is not. Mode 0 gets through the core stage and is refused
    // by the backend.
    const auto buffer = [=](uint32_t stride, uint32_t mode) {
        return [=](OpConfigBuilder &b) {
            b.input(F16, {1, 4, 16});
            b.scalarU32("buffer_dim", 1);
            b.scalarU32("buffer_size", 12);
            b.scalarU32("stride", stride);
            b.scalarU32("mode", mode);
            b.output(F16, {1, 12, 16});
        };
    };
    // One input, one output and no parameters, shared by the conversions and NonZero, so their
    // cases vary only in types and dimensions. For NonZero, a 3x4 input has at most 12 hits of 2
    // coordinates each, hence {12, 2}.
    const auto unary = [](Nyra_DataType_t in, std::vector<uint32_t> inDims, Nyra_DataType_t out,
                          std::vector<uint32_t> outDims) {
        return [=](OpConfigBuilder &b) {
            b.input(in, inDims);
            b.output(out, outDims);
        };
    };
    // The 6 channels split into 3 groups of 2, whereas 4 groups do not divide 6.
    const auto shuffle = [=](uint32_t groups, Nyra_DataType_t type) {
        return [=](OpConfigBuilder &b) {
            b.input(type, {1, 8, 8, 6});
            b.scalarU32("num_groups", groups);
            b.output(type, {1, 8, 8, 6});
        };
    };
    // Joined along axis 1, the widths add up to 3 + 5 = 8, and the other extent must agree, so
    // rows has to be 2.
    const auto concat = [=](uint32_t rows, Nyra_DataType_t type) {
        return [=](OpConfigBuilder &b) {
            b.input(type, {2, 3});
            b.input(type, {rows, 5});
            b.scalarU32("axis", 1);
            b.output(type, {2, 8});
        };
    };
    // Ten entries with k coordinates each, and a value row of 5 per entry. With k = 2 the
    // coordinates pick a place in the 6x7 part and the trailing 5 is the value row, matching the
    // 10 and 2 given to sparse. A k of 4 even exceeds the rank of 3.
    const auto createSparse = [=](uint32_t k, Nyra_DataType_t values) {
        return [=](OpConfigBuilder &b) {
            b.input(I32, {10, k});
            b.input(values, {10, 5});
            b.output(b.sparse(b.tensor(values, {6, 7, 5}), 10, 2));
        };
    };
    // The accepted {5, 3} has as many columns as the dense shape {4, 5, 6} has dimensions, not the
    // 2 passed to sparse; {5, 4} goes beyond that rank.
    const auto sparseIndices = [=](std::vector<uint32_t> out, Nyra_DataType_t in) {
        return [=](OpConfigBuilder &b) {
            b.input(b.sparse(b.tensor(in, {4, 5, 6}), 5, 2));
            b.output(I32, out);
        };
    };
    // The trailing extent must be the 6 left after two sparse dimensions, so {9, 5} is refused.
    // The accepted {9, 6} shows that the first extent need not equal the 5 passed to sparse.
    const auto sparseValues = [=](std::vector<uint32_t> out, Nyra_DataType_t type) {
        return [=](OpConfigBuilder &b) {
            b.input(b.sparse(b.tensor(type, {4, 5, 6}), 5, 2));
            b.output(type, out);
        };
    };
    // A 2x2 block turns 4 channels into one: depth 8 gives 2 channels on an 8x8 image, and depth 6
    // is not divisible by 4. The input type is fixed, so the integer case in the table builds its
    // own configuration.
    const auto d2s = [=](uint32_t depth, Nyra_DataType_t out) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {1, 4, 4, depth});
            b.tensorU32("block_size", {2, 2});
            b.output(out, {1, 8, 8, 2});
        };
    };
    // The input has rank 2, so axis 1 is the last valid one and 2 the first to be refused.
    const auto cumsum = [=](uint32_t axis, Nyra_DataType_t exclusive) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {3, 4});
            b.scalarU32("axis", axis);
            // The parameter exclusive is the scalar's data type, not its value: the value stays
            // zero from the initialisation.
            Nyra_Scalar_t s{};
            s.dataType = exclusive;
            b.scalar("exclusive", s);
            b.output(UQ8, {3, 4});
        };
    };
    // The indices' shape {2, 3} replaces axis 1, of size 5, giving {4, 2, 3, 6}. Index 4 is
    // therefore the largest in range and 5 the smallest outside it.
    const auto gather = [=](uint32_t last, Nyra_DataType_t out) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {4, 5, 6});
            b.input(words(b, I32, {2, 3}, {0, 1, 2, 3, 4, last}));
            b.scalarI32("axis", 1);
            b.output(out, {4, 2, 3, 6});
        };
    };
    const auto elements = [=](uint32_t value, uint32_t rank) {
        return [=](OpConfigBuilder &b) {
            // Gathered along axis 0, of size 4, by two indices.
            std::vector<uint32_t> data(rank, 1), idx(rank, 1);
            // Rank 2 gives data {4, 1} and indices {2, 1}; all other extents are 1, so two index
            // values fill the tensor at any rank. No axis parameter is set. Value 3 is the last in
            // range and 4 is refused.
            data[0] = 4;
            idx[0] = 2;
            b.input(UQ8, data);
            b.input(words(b, I32, idx, {0, value}));
            b.output(UQ8, idx);
        };
    };
    // Each index row is a tuple of coordinates into {2, 3, 4}: five tuples of 2 each select a row
    // of 4, hence {5, 4}. A tuple of 4 is longer than the rank. The indices carry no values, so
    // these cases test shapes and types only.
    const auto gatherNd = [=](std::vector<uint32_t> indices, std::vector<uint32_t> out, Nyra_DataType_t type) {
        return [=](OpConfigBuilder &b) {
            b.input(type, {2, 3, 4});
            b.input(U32, indices);
            b.output(type, out);
        };
    };
    // Indices and updates share the shape {2, 5}, and the output keeps that of the data. With rank
    // 2, axis 2 is the first out of range.
    const auto scatterElements = [=](uint32_t axis, Nyra_DataType_t idx) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {4, 5});
            b.input(idx, {2, 5});
            b.input(UQ8, {2, 5});
            b.scalarU32("axis", axis);
            b.output(UQ8, {4, 5});
        };
    };
    const auto scatterNd = [=](uint32_t second, Nyra_DataType_t type) {
        return [=](OpConfigBuilder &b) {
            b.input(type, {4, 5, 6});
            // Three coordinate pairs, (0, second), (3, 4) and (1, 0), each addressing a row of 6
            // that one row of the updates replaces. Dimension 1 has size 5, so a second of 5 is
            // just out of range.
            b.input(words(b, I32, {3, 2}, {0, second, 3, 4, 1, 0}));
            b.input(type, {3, 6});
            b.output(type, {4, 5, 6});
        };
    };
    // The output has one row per index, so the list may be shorter than the 4 input rows, as {3,
    // 1, 0} is, but it may not name a row twice.
    const auto permutation = [=](std::vector<uint32_t> indices) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {4, 3});
            b.input(words(b, U32, {static_cast<uint32_t>(indices.size())}, indices));
            b.output(F32, {static_cast<uint32_t>(indices.size()), 3});
        };
    };
    return {
        // The validators whose core stage this issue adds, then those of this issue.
        {"Argmax", "accepted", arg({2}), O::kAccepted},
        {"Argmax", "core: output dims", arg({3}), O::kCoreRefuses},
        {"Argmin", "accepted", arg({2}), O::kAccepted},
        {"Argmin", "backend: rank 5",
         [](OpConfigBuilder &b) {
             // Consistent for the core stage: axis 4 is the last of five and reducing it leaves
             // {1, 1, 1, 2}. The rank is what the backend refuses.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 1, 2, 3});
             b.scalarU32("axis", 4);
             b.output(NYRA_DATATYPE_UINT_32, {1, 1, 1, 2});
         },
         O::kBackendRefuses},
        {"BatchToSpace", "accepted", b2s(8), O::kAccepted},
        {"BatchToSpace", "core: batch 6", b2s(6), O::kCoreRefuses},
        {"Batchnorm", "accepted", batchnorm(16, 16), O::kAccepted},
        {"Batchnorm", "core: 8 scales", batchnorm(16, 8), O::kCoreRefuses},
        {"Buffer", "accepted", buffer(8, 1), O::kAccepted},
        {"Buffer", "core: stride 6", buffer(6, 1), O::kCoreRefuses},
        {"Buffer", "backend: blocking mode", buffer(8, 0), O::kBackendRefuses},
        {"Cast", "accepted", unary(UQ8, {2, 3}, I32, {2, 3}), O::kAccepted},
        {"Cast", "core: shapes", unary(UQ8, {2, 3}, I32, {3, 2}), O::kCoreRefuses},
        {"Cast", "backend: no such pair", unary(I32, {2, 3}, NYRA_DATATYPE_SFIXED_POINT_16, {2, 3}),
         O::kBackendRefuses},
        {"ChannelShuffle", "accepted", shuffle(3, UQ8), O::kAccepted},
        {"ChannelShuffle", "core: 4 groups", shuffle(4, UQ8), O::kCoreRefuses},
        {"ChannelShuffle", "backend: integers", shuffle(3, I32), O::kBackendRefuses},
        {"Concat", "accepted", concat(2, UQ8), O::kAccepted},
        {"Concat", "core: 4x5", concat(4, UQ8), O::kCoreRefuses},
        {"Concat", "backend: 8-bit integers", concat(2, NYRA_DATATYPE_UINT_8), O::kBackendRefuses},
        {"Convert", "accepted", unary(UQ8, {2, 4}, F32, {2, 4}), O::kAccepted},
        {"Convert", "core: shapes", unary(UQ8, {2, 4}, F32, {2, 5}), O::kCoreRefuses},
        {"Convert", "backend: integers", unary(I32, {2, 4}, F32, {2, 4}), O::kBackendRefuses},
        {"Dequantize", "accepted", unary(UQ8, {2, 4}, F32, {2, 4}), O::kAccepted},
        {"Dequantize", "core: a float input", unary(F32, {2, 4}, F32, {2, 4}), O::kCoreRefuses},
        {"Dequantize", "backend: a fixed output", unary(UQ8, {2, 4}, UQ8, {2, 4}), O::kBackendRefuses},
        {"Quantize", "accepted", unary(F32, {2, 4}, UQ8, {2, 4}), O::kAccepted},
        {"Quantize", "backend: a 16-bit signed output", unary(F32, {2, 4}, NYRA_DATATYPE_SFIXED_POINT_16, {2, 4}),
         O::kBackendRefuses},
        {"CreateSparse", "accepted", createSparse(2, UQ8), O::kAccepted},
        {"CreateSparse", "core: k = 4", createSparse(4, UQ8), O::kCoreRefuses},
        {"CreateSparse", "backend: float values", createSparse(2, F32), O::kBackendRefuses},
        {"GetSparseIndices", "accepted", sparseIndices({5, 3}, UQ8), O::kAccepted},
        {"GetSparseIndices", "core: [5, 4]", sparseIndices({5, 4}, UQ8), O::kCoreRefuses},
        {"GetSparseIndices", "backend: float input", sparseIndices({5, 3}, F32), O::kBackendRefuses},
        {"GetSparseValues", "accepted", sparseValues({9, 6}, UQ8), O::kAccepted},
        {"GetSparseValues", "core: [9, 5]", sparseValues({9, 5}, UQ8), O::kCoreRefuses},
        {"GetSparseValues", "backend: float", sparseValues({9, 6}, F32), O::kBackendRefuses},
        {"NonZero", "accepted", unary(B8, {3, 4}, U32, {12, 2}), O::kAccepted},
        {"NonZero", "core: [12, 3]", unary(B8, {3, 4}, U32, {12, 3}), O::kCoreRefuses},
        {"NonZero", "backend: float input", unary(F32, {3, 4}, I32, {12, 2}), O::kBackendRefuses},
        {"DepthToSpace", "accepted", d2s(8, UQ8), O::kAccepted},
        {"DepthToSpace", "core: depth 6", d2s(6, UQ8), O::kCoreRefuses},
        {"DepthToSpace", "backend: integers",
         [](OpConfigBuilder &b) {
             // The shapes of the accepted case, with integers on both sides.
             b.input(NYRA_DATATYPE_INT_32, {1, 4, 4, 8});
             b.tensorU32("block_size", {2, 2});
             b.output(NYRA_DATATYPE_INT_32, {1, 8, 8, 2});
         },
         O::kBackendRefuses},
        {"CumulativeSum", "accepted", cumsum(1, B8), O::kAccepted},
        {"CumulativeSum", "core: axis 2", cumsum(2, B8), O::kCoreRefuses},
        // The core stage bounds no rank; the backend's 8-bit row stops at 5.
        {"CumulativeSum", "backend: rank 6",
         [](OpConfigBuilder &b) {
             // The axis is in range and both shapes agree, which leaves the core stage nothing to
             // refuse.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 1, 1, 1, 4});
             b.scalarU32("axis", 0);
             b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 1, 1, 1, 4});
         },
         O::kBackendRefuses},
        {"Gather", "accepted", gather(4, UQ8), O::kAccepted},
        {"Gather", "core: index 5", gather(5, UQ8), O::kCoreRefuses},
        {"Gather", "backend: a signed output", gather(4, NYRA_DATATYPE_SFIXED_POINT_8), O::kBackendRefuses},
        {"GatherElements", "accepted", elements(3, 2), O::kAccepted},
        {"GatherElements", "core: index 4", elements(4, 2), O::kCoreRefuses},
        {"GatherElements", "backend: rank 5", elements(3, 5), O::kBackendRefuses},
        {"GatherNd", "accepted", gatherNd({5, 2}, {5, 4}, UQ8), O::kAccepted},
        {"GatherNd", "core: depth 4", gatherNd({5, 4}, {5}, UQ8), O::kCoreRefuses},
        {"GatherNd", "backend: 16-bit signed", gatherNd({5, 2}, {5, 4}, NYRA_DATATYPE_SFIXED_POINT_16),
         O::kBackendRefuses},
        {"ScatterElements", "accepted", scatterElements(0, I32), O::kAccepted},
        {"ScatterElements", "core: axis 2", scatterElements(2, I32), O::kCoreRefuses},
        {"ScatterElements", "backend: axis 1 is fine, but rank 5",
         [](OpConfigBuilder &b) {
             // The 4x5 data and 2x5 indices of the accepted case behind three leading extents of
             // 1, with no axis parameter set.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 1, 4, 5});
             b.input(NYRA_DATATYPE_INT_32, {1, 1, 1, 2, 5});
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 1, 2, 5});
             b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 1, 4, 5});
         },
         O::kBackendRefuses},
        {"ScatterNd", "accepted", scatterNd(1, UQ8), O::kAccepted},
        {"ScatterNd", "core: index 5 at dimension 1", scatterNd(5, UQ8), O::kCoreRefuses},
        {"ScatterNd", "backend: 8-bit integers", scatterNd(1, NYRA_DATATYPE_UINT_8), O::kBackendRefuses},
        // Types without a backend validator: refused after their core stage.
        {"BatchPermutation", "core passes", permutation({3, 1, 0}), O::kNoBackendValidator},
        {"BatchPermutation", "core: duplicate 2", permutation({2, 0, 2}), O::kCoreRefuses},
        {"ArgbToRgb", "core passes",
         [](OpConfigBuilder &b) {
             // Four channels go in and three come out, at the same image size.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 8, 8, 4});
             b.scalarBool("reverse_output", false);
             b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 8, 8, 3});
         },
         O::kNoBackendValidator},
        {"Nv12ToRgb", "core passes",
         [](OpConfigBuilder &b) {
             // An NV12 image of 2x2 pixels takes 4 luma bytes and 2 interleaved chroma bytes,
             // which makes the 6 of the input.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 6});
             b.scalarI32("output_order", 0);
             b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3});
         },
         O::kNoBackendValidator},
    };
}

} // namespace support::data_movement

#endif
