#ifndef NYRA_LUMO_TRANSLATION_TRANSLATION_H
#define NYRA_LUMO_TRANSLATION_TRANSLATION_H

// An operation added to a graph becomes one engine node: its inputs (with inserted casts, reshapes and
// markers), its parameters through its type's translator, its separately stored scales, its outputs.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nyra/lumo/translation/NodeBuilding.h"
#include "nyra/lumo/translation/OpPackageInterface.h"

namespace nyra::lumo::translation {

// What translation asks of the op package manager.
class PackageTables {
public:
    virtual ~PackageTables() = default;
    // Null when the package declared no order for the type.
    virtual const std::vector<ParamOrderEntry> *getParamOrder(std::string_view package,
                                                              std::string_view type) const = 0;
    virtual bool isAxisParam(std::string_view package, std::string_view param) const = 0;
    virtual bool isPerChannelQuantOp(std::string_view package, std::string_view type) const = 0;
    virtual DefaultAxisQuantCache &defaultAxisCache() = 0;
};

// --- translators ---
struct TranslatorRow;

struct TranslatorArgs {
    AppendConstNodeFn appendConst;
    FixupAxisFn fixupAxis;
    uint64_t env;
    object::LumoGraph &graph;
    PackageTables *manager;
    Nyra_OpConfig_t &op;
    InputDefList &params;
    InputDefList &optionalInputs;
    std::vector<Nyra_Tensor_t> &replacement;
    IdList &paramScaleIds;
    IdList &paramLengths;
};

using TranslatorFn = Status (*)(const TranslatorRow *row, TranslatorArgs &args);
struct Translator {
    TranslatorFn fn = nullptr;
    const TranslatorRow *row = nullptr;
    explicit operator bool() const { return fn != nullptr; }
    Status operator()(TranslatorArgs &args) const { return fn(row, args); }
};

// How a translator row takes one parameter.
enum class ParamKind : uint8_t {
    Mandatory,
    Optional,
    // Optional with a default from the configuration.
    InputRankMinusOne,
    ParamListSize,
    Input0Rank,
    Input1Rank,
};

struct ParamRow {
    const char *name;
    ParamKind kind;
    uint32_t dataType;
    // Element count and words of the default (one value per element, narrowed to the type's width).
    uint8_t count;
    std::array<uint32_t, 4> value;
    // The text after " <V> Op <type> " logged before the lookup; null when none.
    const char *line;
    bool shim;
};

using SpecialFn = Status (*)(const TranslatorRow &row, TranslatorArgs &args);

struct TranslatorRow {
    const char *type;
    const ParamRow *params;
    uint8_t paramCount;
    // Hand-written translators take over the whole translation.
    SpecialFn special;
    // A warning logged after the parameters; null when none.
    const char *warning;
};

// The 119 types of the default package in byte order.
const TranslatorRow *translatorRows(size_t &count);
// The default package's translator of the type, the by-order one for another package, none otherwise.
Translator appendInputParamsMap(const Nyra_OpConfig_t &op);
Status appendInputParamsByOrder(const TranslatorRow *row, TranslatorArgs &args);

// --- special-case lists ---
bool isOptionalBiasOpType(std::string_view type);
bool needsDefaultBias(const Nyra_OpConfig_t &op);
Status appendDefaultBiasInput(AppendConstNodeFn fn, uint64_t env, object::LumoGraph &graph,
                              InputDefList &optionalInputs, const Nyra_OpConfig_t &callerOp, Nyra_OpConfig_t &working,
                              std::vector<Nyra_Tensor_t> &replacement);
Status checkA16W16Support(std::string_view type, const Nyra_OpConfig_t &op, uint32_t dspArch);

// --- the entry ---
struct NodeRequest {
    const EngineNodeFunctions *functions = nullptr;
    uint64_t env = 0;
    object::LumoGraph *graph = nullptr;
    PackageTables *manager = nullptr;
    uint32_t dspArch = 73;
    bool releaseDroppedBiasScales = false;
};

Status appendTypicalOpNode(const NodeRequest &request, const Nyra_OpConfig_t &op, uint32_t *nodeId);
Status TypicalOp(const NodeRequest &request, const Nyra_OpConfig_t &op, uint32_t *nodeId, Translator translator);

// The router's op translation over these pieces and a package manager.
std::unique_ptr<OpTranslation> makeOpTranslation(PackageTables *manager, uint32_t dspArch);

} // namespace nyra::lumo::translation

#endif
