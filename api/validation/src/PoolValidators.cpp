// The pools: one row per data type and a "rounding_mode" that must be UINT_32, rank 5 for the 3-D average.

#include <deque>

#include "nyra/validation/NormalizationRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;
using namespace normrules;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kU32 = NYRA_DATATYPE_UINT_32;

constexpr ParamType kRounding[] = {{"rounding_mode", kU32}};
constexpr std::span<const ParamType> kRoundingList{kRounding};

struct PoolRow {
    uint32_t type;
    Label label;
    uint32_t outcome;
};

// Rank 5 on both tensors for the 3-D pool; a "rounding_mode" of another type ends the row as its place says.
struct PoolTable {
    std::deque<std::vector<Step>> programs;
    ValidatorTable table;

    PoolTable(const char *typeName, bool rankFive, std::span<const PoolRow> rowList)
        : table(typeName, false, rows(rankFive, rowList)) {}

    std::vector<Row> rows(bool rankFive, std::span<const PoolRow> rowList) {
        std::vector<Row> rows;
        for (const PoolRow &r : rowList) {
            std::vector<Step> p;
            if (rankFive) p.push_back(frame::rankExactly(in(0), 5));
            p.insert(p.end(), {tensorKind(in(0)), kOutputStage});
            if (rankFive) p.push_back(frame::rankExactly(out(0), 5));
            p.insert(p.end(), {tensorKind(out(0)), kQuantStage, kParamStage,
                               custom(paramTypes, {}, r.outcome, 0, {}, &kRoundingList)});
            rows.push_back({{r.type}, r.type, r.label, programs.emplace_back(std::move(p))});
        }
        return rows;
    }
};

constexpr PoolRow kAveragePoolRows[] = {
    {kF16, Label::kFp16, kSilentEnd}, {kF32, Label::kFp16, kNoneLine}, {kU16, Label::kInt16, kNoneLine},
    {kU8, Label::kInt8, kSilentEnd},  {kS8, Label::kInt8, kNoneLine},
};

// The extra 16-bit signed row moves the end of the unsigned one's label on.
constexpr PoolRow kMaxPoolRows[] = {
    {kF16, Label::kFp16, kSilentEnd}, {kF32, Label::kFp16, kNoneLine}, {kU16, Label::kInt16, kSilentEnd},
    {kS16, Label::kInt16, kNoneLine}, {kU8, Label::kInt8, kSilentEnd}, {kS8, Label::kInt8, kNoneLine},
};

} // namespace

Status validatePoolAvg2d(const Nyra_OpConfig_t *config) {
    static const PoolTable t("PoolAvg2d", false, kAveragePoolRows);
    return t.table.validate(config);
}

Status validatePoolAvg3d(const Nyra_OpConfig_t *config) {
    static const PoolTable t("PoolAvg3d", true, kAveragePoolRows);
    return t.table.validate(config);
}

Status validatePoolMax2d(const Nyra_OpConfig_t *config) {
    static const PoolTable t("PoolMax2d", false, kMaxPoolRows);
    return t.table.validate(config);
}

} // namespace nyra::validation
