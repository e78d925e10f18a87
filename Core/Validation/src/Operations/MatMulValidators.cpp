// The matrix products: MatMul with its broadcast batch dimensions, and FullyConnected, whose activation of
// any rank is read as [batch, n] against weights [units, n]. Dimensions that may be dynamic pass their
// flags on to the output instead of being compared.

#include <vector>

#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

#include "ConvOperands.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace operands;

constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr CountSet kOne = counts({1});

bool failRank(uint32_t rank) {
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), rank);
    return false;
}

// ---- MatMul ----

constexpr ParamRule kTransposeIn0 = scalarParam("transpose_in0", kBool).inSlot(0);
constexpr ParamRule kTransposeIn1 = scalarParam("transpose_in1", kBool).inSlot(1);

bool rankAtLeastTwo(const Nyra_Tensor_t &t) {
    return body(t).rank >= 2 || failRank(body(t).rank);
}
bool in0RankAtLeastTwo(Run &run) {
    return rankAtLeastTwo(*run.tensor(in(0)));
}
bool in1RankAtLeastTwo(Run &run) {
    return rankAtLeastTwo(*run.tensor(in(1)));
}

bool matMulBias(Run &run) {
    if (inputCount(run.config) <= 2) return true;
    const Nyra_Tensor_t *b = optionalInput(run, 2);
    if (b == nullptr) return true;
    nextOperand();
    return checkTensorPresent(*b) && checkRank(*b, kOne);
}

// The batch dimensions of both inputs aligned at their innermost axis; a 1 or a dynamic dimension stretches.
// The broadcast sizes and whether either input's flag was set at each position wait for the output.
bool matMulBroadcast(Run &run) {
    const Nyra_Tensor_t &a = *run.tensor(in(0)), &b = *run.tensor(in(1));
    const uint32_t r0 = body(a).rank, r1 = body(b).rank;
    const uint32_t length = (r0 > r1 ? r0 : r1) - 2;
    const auto aligned = [length](const Nyra_Tensor_t &t, std::vector<uint32_t> &dims, std::vector<uint8_t> &flags) {
        const uint32_t batch = body(t).rank - 2, lead = length - batch;
        const bool dynamic = hasAnyDynamicDimension(t);
        dims.assign(length, 1);
        flags.assign(length, 0);
        for (uint32_t i = 0; i < batch; ++i) {
            dims[lead + i] = dimensionAt(t, i);
            flags[lead + i] = dynamic && isDynamicDimension(t, i) ? 1 : 0;
        }
    };
    std::vector<uint32_t> da, db;
    std::vector<uint8_t> fa, fb;
    aligned(a, da, fa);
    aligned(b, db, fb);
    for (uint32_t i = 0; i < length; ++i) {
        if (fa[i] != 0 || fb[i] != 0 || da[i] == 1 || db[i] == 1) continue;
        if (da[i] != db[i]) {
            validationLog(kLevelError, msg::kMatMulBroadcast, i, da[i], db[i]);
            return false;
        }
    }
    run.expected.assign(length, 0);
    run.expectedFlags.assign(length, 0);
    for (uint32_t i = 0; i < length; ++i) {
        run.expected[i] = da[i] > db[i] ? da[i] : db[i];
        run.expectedFlags[i] = static_cast<uint8_t>(fa[i] | fb[i]);
    }
    return true;
}

// Indices of M and K in input 0, and of K and N in input 1, as the transposes swap them.
struct MatMulAxes {
    uint32_t m, k0, k1, n;
};
MatMulAxes axesOf(const Run &run) {
    const uint32_t r0 = body(*run.tensor(in(0))).rank, r1 = body(*run.tensor(in(1))).rank;
    const bool t0 = flagOf(run, 0), t1 = flagOf(run, 1);
    return {t0 ? r0 - 1 : r0 - 2, t0 ? r0 - 2 : r0 - 1, t1 ? r1 - 1 : r1 - 2, t1 ? r1 - 2 : r1 - 1};
}

bool matMulInner(Run &run) {
    const Nyra_Tensor_t &a = *run.tensor(in(0)), &b = *run.tensor(in(1));
    const MatMulAxes x = axesOf(run);
    if (isDynamicDimension(a, x.k0) || isDynamicDimension(b, x.k1)) return true;
    if (dimensionAt(a, x.k0) == dimensionAt(b, x.k1)) return true;
    return fail(msg::kMatMulInner, dimensionAt(a, x.k0), dimensionAt(b, x.k1));
}

// The output's rank is settled before any of its dimensions or flags is read.
bool matMulOutput(Run &run) {
    const Nyra_Tensor_t &a = *run.tensor(in(0)), &b = *run.tensor(in(1)), &y = *run.tensor(out(0));
    const uint32_t r0 = body(a).rank, r1 = body(b).rank, ro = body(y).rank;
    const uint32_t largest = r0 > r1 ? r0 : r1;
    if (ro != largest) return fail(msg::kMatMulOutRank, ro, largest);
    const MatMulAxes x = axesOf(run);
    const bool mDynamic = isDynamicDimension(a, x.m), nDynamic = isDynamicDimension(b, x.n);
    if (mDynamic && !checkDynamicDimension(y, ro - 2)) return false;
    if (nDynamic && !checkDynamicDimension(y, ro - 1)) return false;
    for (uint32_t i = 0; i < run.expected.size(); ++i) {
        if (run.expectedFlags[i] != 0 && !checkDynamicDimension(y, i)) return false;
        if (!isDynamicDimension(y, i) && dimensionAt(y, i) != run.expected[i]) {
            validationLog(kLevelError, msg::kMatMulOutBatch, static_cast<int32_t>(i), run.expected[i]);
            return false;
        }
    }
    if (!isDynamicDimension(y, ro - 2) && !mDynamic && dimensionAt(y, ro - 2) != dimensionAt(a, x.m))
        return fail(msg::kMatMulOuter, dimensionAt(y, ro - 2), dimensionAt(a, x.m));
    if (isDynamicDimension(y, ro - 1) || nDynamic) return true;
    const uint32_t inner = dimensionAt(y, ro - 1);
    if (const Nyra_Tensor_t *bias = inputCount(run.config) > 2 ? optionalInput(run, 2) : nullptr;
        bias != nullptr && !isDynamicDimension(*bias, 0) && dimensionAt(*bias, 0) != inner)
        return fail(msg::kMatMulBias, inner, dimensionAt(*bias, 0));
    if (dimensionAt(b, x.n) != inner) return fail(msg::kMatMulInnerOut, inner, dimensionAt(b, x.n));
    return true;
}

constexpr Step kMatMul[] = {
    opType("MatMul"),
    section(kSectionInput),
    count(counts({2, 3})),
    tensor(in(0)),
    compute(in0RankAtLeastTwo),
    tensor(in(1)),
    compute(in1RankAtLeastTwo),
    compute(matMulBias),
    compute(matMulBroadcast),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kTransposeIn0),
    param(kTransposeIn1),
    found(),
    compute(matMulInner),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(matMulOutput),
};

// ---- FullyConnected ----

constexpr ParamRule kKeepDims = scalarParam("keep_dims", kBool).inSlot(0);

// Flag i of a version-2 tensor with its flag array.
bool flagged(const Nyra_Tensor_t &t, uint32_t i) {
    return isDynamicDimension(t, i);
}
bool dynamicIf(const Nyra_Tensor_t &t, uint32_t i, bool dynamic) {
    return dynamic ? checkDynamicDimension(t, i) : checkStaticDimension(t, i);
}

// The activation read as [batch, n]: batch goes on to the output section. Weights without an inner size
// would make the batch a division by 0: refused with the reshape line.
bool fcReshape(Run &run) {
    const Nyra_Tensor_t &x = *run.tensor(in(0)), &w = *run.tensor(in(1));
    const uint32_t r = body(x).rank, n = dimensionAt(w, 1);
    uint32_t batch = 1;
    if (r > 1) {
        if (!checkStaticDimension(w, 1)) return false;
        Size32 elements = 1u;
        for (uint32_t i = 0; i < r; ++i)
            elements = elements * dimensionAt(x, i);
        if (!checkSize(elements)) return false;
        const uint32_t total = elements.value();
        if (n == 0) return fail(msg::kFcReshape, total, n);
        batch = total / n;
        if (batch * n != total) return fail(msg::kFcReshape, total, n);
    } else {
        if (!dynamicIf(w, 1, flagged(x, 0))) return false;
        if (dimensionAt(x, 0) != n) return fail(msg::kFcN, dimensionAt(x, 0), n);
    }
    run.expected.assign(1, batch);
    return true;
}

bool fcBias(Run &run) {
    if (inputCount(run.config) != 3) return true;
    const Nyra_Tensor_t *b = optionalInput(run, 2);
    if (b == nullptr) return true;
    nextOperand();
    if (!checkTensorPresent(*b) || !checkRank(*b, kOne)) return false;
    const Nyra_Tensor_t &w = *run.tensor(in(1));
    if (dimensionAt(*b, 0) != dimensionAt(w, 0)) return fail(msg::kFcBias, dimensionAt(*b, 0), dimensionAt(w, 0));
    return dynamicIf(*b, 0, flagged(w, 0));
}

bool fcOutputRank(Run &run) {
    const uint32_t r = body(*run.tensor(in(0))).rank, ro = body(*run.tensor(out(0))).rank;
    const bool ok = flagOf(run, 0) ? ro == r : ro == 1 || ro == 2;
    return ok || failRank(ro);
}

bool fcOutput(Run &run) {
    const Nyra_Tensor_t &x = *run.tensor(in(0)), &w = *run.tensor(in(1)), &y = *run.tensor(out(0));
    const uint32_t r = body(x).rank, ro = body(y).rank, n = dimensionAt(w, 1), batch = run.expected[0];
    uint32_t u = 0;
    if (!flagOf(run, 0)) {
        if (ro == 2) {
            if (hasAnyDynamicDimension(x)) {
                uint64_t c = 0;
                for (uint32_t i = 0; i + 1 < r; ++i)
                    c += dynamicFlag(x, i);
                if (dimensionAt(x, r - 1) != n && flagged(x, r - 1)) ++c;
                if (!dynamicIf(y, 0, c > 0)) return false;
            }
            if (dimensionAt(y, 0) != batch) return fail(msg::kFcBatch, batch, dimensionAt(y, 0));
            u = 1;
        }
    } else {
        Size32 product = 1u;
        for (uint32_t i = 0; i + 1 < r; ++i) {
            if (!dynamicIf(y, i, flagged(x, i))) return false;
            if (dimensionAt(y, i) != dimensionAt(x, i)) {
                validationLog(kLevelError, msg::kFcKeepDim, i, dimensionAt(x, i), dimensionAt(y, i));
                return false;
            }
            product = product * dimensionAt(x, i);
        }
        if (!checkSize(product)) return false;
        if (product != batch) {
            // The line prints only the first of its two values: its second placeholder is not one.
            validationLog(kLevelError, msg::kFcKeepBatches, product.value());
            return false;
        }
        u = r - 1;
    }
    if (!dynamicIf(y, u, flagged(w, 0))) return false;
    if (dimensionAt(y, u) != dimensionAt(w, 0)) {
        validationLog(kLevelError, msg::kFcUnits, u, dimensionAt(y, u), dimensionAt(w, 0));
        return false;
    }
    return true;
}

constexpr Step kFullyConnected[] = {
    opType("FullyConnected"),
    section(kSectionInput),
    count(counts({2, 3})),
    tensor(in(0)),
    rankNotZero(in(0)),
    present(in(1)),
    rank(in(1), counts({2})),
    compute(fcReshape),
    compute(fcBias),
    section(kSectionParam),
    count(counts({0, 1})),
    param(kKeepDims),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(fcOutputRank),
    sameType(in(0), out(0)),
    compute(fcOutput),
};

} // namespace

namespace ops {
const Description FullyConnected = describe(kFullyConnected);
const Description MatMul = describe(kMatMul);
} // namespace ops

} // namespace nyra::corevalidation
