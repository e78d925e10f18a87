/*
 * Holds the checks shared by operators with two inputs: logical, comparison, arithmetic and plain
 * broadcast. Four public functions each run one step table on a config. For broadcasting,
 * broadcastInputs works out the result shape and leaves it in run.expected, with the dynamic
 * positions in run.expectedFlags, and broadcastOutput then holds the output against both. The
 * arithmetic table runs the whole broadcast check as a nested routine before it compares the input
 * types.
 */
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr CountSet kTwo = counts({2});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

constexpr Step kLogical[] = {
    section(kSectionInput),
    count(kTwo),
    tensor(in(0)),
    warnType(in(0), kBool),
    present(in(1)),
    warnType(in(1), kBool),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    warnType(out(0), kBool),
    outRankMax(),
};

// The inputs must share a type with each other, while the output type is held against bool and not
// against theirs.
constexpr Step kComparison[] = {
    section(kSectionInput),  count(kTwo),  tensor(in(0)),           present(in(1)), sameType(in(0), in(1)),
    section(kSectionParam),  noParams(),   section(kSectionOutput), count(kOne),    tensor(out(0)),
    warnType(out(0), kBool), outRankMax(),
};

// The two compute steps must keep this order, since the second reads the shape that the first
// leaves in the run.
constexpr Step kBroadcast[] = {
    section(kSectionInput),
    count(kTwo),
    tensor(in(0)),
    present(in(1)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(broadcastInputs),
    compute(broadcastOutput),
};

// The broadcast rule first, then both inputs of one data type.
constexpr Step kArithmetic[] = {
    routine(validateBroadcastBinaryCommon),
    section(kSectionInput),
    tensor(in(0)),
    present(in(1)),
    sameType(in(0), in(1)),
};

// The shape and flags of a tensor aligned to the right to n dimensions; flags only where it has any.
void aligned(const Nyra_Tensor_t &t, uint32_t n, std::vector<uint32_t> &dims, std::vector<uint8_t> &flags) {
    const uint32_t r = body(t).rank;
    const bool dynamic = hasAnyDynamicDimension(t);
    // Sizes [3, 4] aligned to n = 4 become [1, 1, 3, 4]. n must not be below the rank, because the
    // unsigned n - r would wrap; broadcastInputs passes the larger of the two ranks.
    dims.assign(n - r, 1u);
    flags.assign(n - r, 0);
    for (uint32_t i = 0; i < r; ++i) {
        dims.push_back(dimensionAt(t, i));
        flags.push_back(dynamic ? t.v2.isDynamicDimensions[i] : 0);
    }
}

} // namespace

bool broadcastInputs(Run &run) {
    const Nyra_Tensor_t *a = run.tensor(in(0));
    const Nyra_Tensor_t *b = run.tensor(in(1));
    if (a == nullptr || b == nullptr) return failMissing();
    const uint32_t ra = body(*a).rank, rb = body(*b).rank;
    const uint32_t n = ra > rb ? ra : rb;
    std::vector<uint32_t> da, db;
    std::vector<uint8_t> fa, fb;
    aligned(*a, n, da, fa);
    aligned(*b, n, db, fb);
    run.expected.assign(n, 0);
    run.expectedFlags.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (fa[i] != 0 || fb[i] != 0) {
            // A dynamic dimension pairs with another dynamic one or with a size of 1 on either
            // side. A dynamic 8 against a static 8 is refused, against a static 1 it passes.
            if (!(fa[i] == fb[i] || da[i] == 1 || db[i] == 1)) {
                validationLog(kLevelError, msg::kDynamicIncompatible, static_cast<int>(i));
                return false;
            }
            run.expectedFlags[i] = 1;
        } else if (!(db[i] == 1 || da[i] == 1 || da[i] == db[i])) {
            validationLog(kLevelError, msg::kCannotBroadcast, i, da[i], db[i]);
            return false;
        }
        // Inputs [3, 1] and [4] are aligned to [3, 1] and [1, 4], which gives [3, 4].
        run.expected[i] = da[i] > db[i] ? da[i] : db[i];
    }
    return true;
}

bool broadcastOutput(Run &run) {
    const Nyra_Tensor_t *a = run.tensor(in(0));
    const Nyra_Tensor_t *b = run.tensor(in(1));
    const Nyra_Tensor_t *o = run.tensor(out(0));
    if (a == nullptr || b == nullptr || o == nullptr) return failMissing();
    const uint32_t n = static_cast<uint32_t>(run.expected.size());
    // The rank is settled first because the loop below indexes the output's dimensions up to n.
    if (body(*o).rank != n) {
        validationLog(kLevelError, msg::kOutRankMax, body(*a).rank, body(*b).rank, body(*o).rank);
        return false;
    }
    // Equal sizes are accepted without looking at the flags. The loop is for the rest: it lets a
    // size differ where the result is dynamic and reports the first static mismatch.
    if (dimensionsOf(*o) == run.expected) return true;
    for (uint32_t i = 0; i < n; ++i) {
        if (run.expectedFlags[i] != 0) {
            if (!checkDynamicDimension(*o, i)) return false;
        } else if (dimensionAt(*o, i) != run.expected[i]) {
            validationLog(kLevelError, msg::kOutIncorrectDim, i, run.expected[i], dimensionAt(*o, i));
            return false;
        }
    }
    return true;
}

// The table has no opType step, so operators of different names can call this as a routine from
// their own tables.
Status validateBroadcastBinaryCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kBroadcast), config);
}
Status validateArithmeticBinaryCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kArithmetic), config);
}
Status validateLogicalBinaryCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kLogical), config);
}
Status validateComparisonBinaryCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kComparison), config);
}

} // namespace nyra::corevalidation
