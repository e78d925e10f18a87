#ifndef KXN_OP_PACKAGE_JSON_H
#define KXN_OP_PACKAGE_JSON_H

// The PCOv2 declaration an operator package may carry: a JSON text describing its operators, checked
// against a schema the engine holds and turned into spec records. The outcome only reaches the log; a
// package with a missing or bad declaration loads all the same.

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kxn/dtype.h"

namespace kxn {

struct OpPkgInitInfo;

// The schema, one line of JSON.
extern const char pcov2_schema_text[];

struct Pcov2OperandSpec {
    std::int32_t rank = 0;
    DType element_type = DType::UNKNOWN;
    bool in_main_memory = false;
    bool flat_layout = false;
};

struct Pcov2OutputTile {
    std::int32_t output_dim = 0;
    std::vector<std::int32_t> allowed_sizes;
};

struct Pcov2QuantEntry {
    std::string operand; // "*" for the operator's output
    DType element_type = DType::UNKNOWN;
};

struct Pcov2KernelSpec {
    std::vector<Pcov2OperandSpec> inputs;
    std::vector<Pcov2OperandSpec> outputs;
    std::vector<std::vector<Pcov2QuantEntry>> separate_quantization;
    bool legacy_cast_rules = false;
    std::vector<Pcov2OutputTile> output_tiles;
    std::vector<std::vector<bool>> input_tiling; // per input, per dimension: true typical, false whole
};

struct Pcov2OpSpec {
    std::string package_name;
    std::string op_name;
    std::vector<std::string> inputs;
    std::vector<std::string> output_placeholders;
    std::vector<Pcov2KernelSpec> kernels;
};

// 0 when the record's declaration is valid and was converted, -1 otherwise.
std::int32_t load_pcov2_declaration(const OpPkgInitInfo *info);
void unload_pcov2_declaration(const OpPkgInitInfo *info);
// Appends one spec per operator of a declaration that the schema accepted; defaults come from schema.
void read_pcov2_operators(const rapidjson::Document &declaration, const rapidjson::Document &schema,
                          std::vector<Pcov2OpSpec> &out, const std::string &package_name);

} // namespace kxn

#endif
