// The PCOv2 declaration of an operator package: parsed, checked against the schema held here, and turned
// into operator spec records. Only the log sees the outcome.

#include <rapidjson/error/en.h>
#include <rapidjson/pointer.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <string_view>

#include "kxn/log.h"
#include "kxn/op_package.h"
#include "kxn/op_package_json.h"

namespace kxn {

// References into "$defs" spell the '$' as "%24": a reference is a URI fragment, and the validator only
// resolves fragments whose reserved characters are percent-encoded; written bare, the reference would be
// ignored and the definitions it names would not be checked.
const char pcov2_schema_text[] =
    R"j({"$schema": "https://json-schema.org/draft/2020-12/schema",)j"
    R"j("type": "object",)j"
    R"j("required": ["declaration_version", "operators"],)j"
    R"j("properties": {)j"
    R"j("declaration_version": {"type": "integer"},)j"
    R"j("operators": {)j"
    R"j("type": "object",)j"
    R"j("propertyNames": {"$ref": "#/%24defs/identifier"},)j"
    R"j("additionalProperties": {)j"
    R"j("type": "object",)j"
    R"j("required": ["inputs", "kernels"],)j"
    R"j("properties": {)j"
    R"j("inputs": {"description": "List of names of Operator Inputs. These will be used in the operator )j"
    R"j(information rather than argument indices.",)j"
    R"j("type": "array", "uniqueItems": true, "minItems": 1,)j"
    R"j("items": {"description": "Name of this Operator input", "$ref": "#/%24defs/operand_identifier"}},)j"
    R"j("outputs": {"type": "array", "uniqueItems": true, "minItems": 1, "maxItems": 1,)j"
    R"j("items": {"description": "Name of this Operator output", "$ref": "#/%24defs/operand_identifier"},)j"
    R"j("default": ["output"]},)j"
    R"j("kernels": {"type": "array", "minItems": 1,)j"
    R"j("items": {)j"
    R"j("type": "object",)j"
    R"j("required": ["operand_ranks", "operand_types", "implementations"],)j"
    R"j("properties": {)j"
    R"j("operand_ranks": {"type": "object", "propertyNames": {"$ref": "#/%24defs/operand_identifier"},)j"
    R"j("additionalProperties": {"type": "integer", "minimum": 4, "maximum": 4}},)j"
    R"j("operand_types": {"type": "object", "propertyNames": {"$ref": "#/%24defs/operand_identifier"},)j"
    R"j("additionalProperties": {"$ref": "#/%24defs/nyra_lumo_types"}},)j"
    R"j("implementations": {"type": "array", "minItems": 1,)j"
    R"j("items": {"type": "object", "required": ["symbol"],)j"
    R"j("properties": {"symbol": {"$ref": "#/%24defs/c_identifier"},)j"
    R"j("cost": {"$ref": "#/%24defs/cost_estimation_expression", "default": "GLACIAL"}}}},)j"
    R"j("layout": {"type": "object", "propertyNames": {"$ref": "#/%24defs/operand_identifier"},)j"
    R"j("additionalProperties": {"type": "object", "required": ["flat", "crouton"],)j"
    R"j("properties": {"flat": {"type": "boolean"}, "crouton": {"type": "boolean"}},)j"
    R"j("default": {"flat": true, "crouton": false}}},)j"
    R"j("memory": {"type": "object", "propertyNames": {"$ref": "#/%24defs/operand_identifier"},)j"
    R"j("additionalProperties": {"description": "Where to place this tensor in memory.", "type": "object",)j"
    R"j("required": ["main_memory", "vtcm"],)j"
    R"j("properties": {"main_memory": {"type": "boolean"}, "vtcm": {"type": "boolean"}},)j"
    R"j("default": {"main_memory": true, "vtcm": false}}},)j"
    R"j("tiling_by_output": {"type": "object", "required": ["kernel_output_sizes", "tiled_kernel_inputs"],)j"
    R"j("properties": {)j"
    R"j("kernel_output_sizes": {"type": "array",)j"
    R"j("items": {"type": "object", "required": ["size_kind"],)j"
    R"j("properties": {"size_kind": {"enum": ["one_of", "whole"]}},)j"
    R"j("oneOf": [)j"
    R"j({"properties": {"size_kind": {"enum": ["one_of"]},)j"
    R"j("allowed_sizes": {"type": "array", "minItems": 1, "items": {"$ref": )j"
    R"j("#/%24defs/tile_sizing_expression"}}},)j"
    R"j("required": ["size_kind", "allowed_sizes"]},)j"
    R"j({"properties": {"size_kind": {"enum": ["whole"]}}, "required": ["size_kind"]}]}},)j"
    R"j("tiled_kernel_inputs": {"description": "A description of how to tile each input based on tiles of )j"
    R"j(the output.",)j"
    R"j("type": "object", "propertyNames": {"$ref": "#/%24defs/operand_identifier"},)j"
    R"j("additionalProperties": {"type": "object", "required": ["kind"],)j"
    R"j("properties": {"kind": {"enum": ["whole", "typical", "slice_per_dimension"]}},)j"
    R"j("oneOf": [)j"
    R"j({"properties": {"kind": {"enum": ["whole", "typical"]}}, "required": ["kind"]},)j"
    R"j({"properties": {"kind": {"enum": ["slice_per_dimension"]},)j"
    R"j("slices": {"description": "A description of the range of each dimension to include in a tile (based )j"
    R"j(on the tile of the primary operand)",)j"
    R"j("type": "array",)j"
    R"j("items": {"type": "object", "required": ["slice_kind"],)j"
    R"j("properties": {"slice_kind": {"enum": ["whole", "typical"]}}}}},)j"
    R"j("required": ["kind", "slices"]}]}}}},)j"
    R"j("casting": {"type": "object",)j"
    R"j("properties": {"add_legacy_fp16_fp32_cast_rules": {"description": "add relaxed precision rules to )j"
    R"j(cast fp32 operands to fp16 for this operation",)j"
    R"j("type": "boolean", "default": false}}},)j"
    R"j("separate_quantization": {"type": "array",)j"
    R"j("items": {"type": "object", "propertyNames": {"$ref": "#/%24defs/operand_identifier"},)j"
    R"j("additionalProperties": {"$ref": "#/%24defs/nyra_lumo_types"}}}}}}}}}},)j"
    R"j("$defs": {)j"
    R"j("nyra_lumo_types": {"enum": ["QUInt8", "QUInt16", "Int32", "QInt32", "Float16", "Float32"]},)j"
    R"j("identifier": {"type": "string", "pattern": "^[a-zA-Z][0-9a-zA-Z_]*$"},)j"
    R"j("operand_identifier": {"$comment": "We disallow leading underscore in operand identifiers", "type": )j"
    R"j("string", "pattern": "^[a-zA-Z][0-9a-zA-Z_]*$"},)j"
    R"j("c_identifier": {"$comment": "We allow any valid ASCII C identifier, including with leading )j"
    R"j(underscores", "type": "string", "pattern": "^[a-zA-Z_][0-9a-zA-Z_]*$"},)j"
    R"j("tile_sizing_expression": {"description": "A Tile Sizing Expression (v1) (see expressions.md), or a )j"
    R"j(fixed integer (for the MVP, only the latter is allowed).", "oneOf": [{"type": "integer"}]},)j"
    R"j("cost_estimation_expression": {"description": "A Kernel Cost Estimation Expression (v1) (see )j"
    R"j(expressions.md), or a fixed integer", "oneOf": [{"type": "string"}, {"type": "integer"}]}}})j";

namespace {

constexpr const char *kFile = "pcov2_adapter";

// Validation walks the document recursively; a declaration nested deeper than this is refused before.
// Real declarations stay below a dozen levels.
constexpr unsigned kMaxDeclarationDepth = 256;

using rapidjson::Value;

bool nested_deeper_than(const Value &root, unsigned limit) {
    std::vector<std::pair<const Value *, unsigned>> todo{{&root, 1u}};
    while (!todo.empty()) {
        const auto [v, depth] = todo.back();
        todo.pop_back();
        if (depth > limit) return true;
        if (v->IsObject()) {
            for (const auto &m : v->GetObject())
                todo.emplace_back(&m.value, depth + 1);
        } else if (v->IsArray()) {
            for (const Value &item : v->GetArray())
                todo.emplace_back(&item, depth + 1);
        }
    }
    return false;
}

const Value *member(const Value *obj, std::string_view key) {
    if (obj == nullptr || !obj->IsObject()) return nullptr;
    const Value name(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
    const auto it = obj->FindMember(name);
    return it != obj->MemberEnd() ? &it->value : nullptr;
}

std::string text_of(const Value *v) {
    return v != nullptr && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

bool is_true(const Value *v) {
    return v != nullptr && v->IsTrue();
}

const Value *schema_at(const rapidjson::Document &schema, const char *pointer) {
    return rapidjson::Pointer(pointer).Get(schema);
}

DType type_from_name(const Value *v) {
    static const std::map<std::string, DType, std::less<>> table = {
        {"QUInt8", DType::QUInt8}, {"QUInt16", DType::QUInt16}, {"Float32", DType::Float32},
        {"Int32", DType::Int32},   {"QInt32", DType::QInt32},   {"Float16", DType::Float16},
    };
    if (v == nullptr || !v->IsString()) return DType::UNKNOWN;
    const auto it = table.find(std::string_view(v->GetString(), v->GetStringLength()));
    return it != table.end() ? it->second : DType::UNKNOWN;
}

std::int32_t int32_of(const Value &v) {
    if (v.IsInt()) return v.GetInt();
    if (v.IsInt64())
        return v.GetInt64() < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    if (v.IsUint64()) return std::numeric_limits<std::int32_t>::max();
    return 0;
}

// Defaults the conversion takes from the schema text.
struct SchemaDefaults {
    explicit SchemaDefaults(const rapidjson::Document &schema) {
        const Value *outs = schema_at(schema, "/properties/operators/additionalProperties/properties/outputs/default");
        if (outs != nullptr && outs->IsArray() && !outs->Empty()) output_name = text_of(&(*outs)[0]);
        const char *kernel = "/properties/operators/additionalProperties/properties/kernels/items/properties";
        main_memory = is_true(member(
            schema_at(schema, (std::string(kernel) + "/memory/additionalProperties/default").c_str()), "main_memory"));
        flat = is_true(
            member(schema_at(schema, (std::string(kernel) + "/layout/additionalProperties/default").c_str()), "flat"));
        legacy_cast = is_true(schema_at(
            schema, (std::string(kernel) + "/casting/properties/add_legacy_fp16_fp32_cast_rules/default").c_str()));
    }
    std::string output_name;
    bool main_memory = false;
    bool flat = false;
    bool legacy_cast = false;
};

Pcov2OperandSpec operand_of(const Value &kernel, const std::string &name, const SchemaDefaults &defaults) {
    Pcov2OperandSpec op;
    if (const Value *rank = member(member(&kernel, "operand_ranks"), name); rank != nullptr && rank->IsNumber())
        op.rank = int32_of(*rank);
    op.element_type = type_from_name(member(member(&kernel, "operand_types"), name));
    const Value *mem = member(member(&kernel, "memory"), name);
    op.in_main_memory = mem != nullptr ? is_true(member(mem, "main_memory")) : defaults.main_memory;
    const Value *layout = member(member(&kernel, "layout"), name);
    op.flat_layout = layout != nullptr ? is_true(member(layout, "flat")) : defaults.flat;
    return op;
}

std::vector<bool> tiling_of(const Value *tiled_inputs, const std::string &name, std::int32_t rank) {
    const std::size_t dims = rank > 0 ? static_cast<std::size_t>(rank) : 0;
    const Value *entry = member(tiled_inputs, name);
    const std::string kind = text_of(member(entry, "kind"));
    if (kind == "typical") return std::vector<bool>(dims, true);
    if (kind == "slice_per_dimension") {
        std::vector<bool> flags;
        if (const Value *slices = member(entry, "slices"); slices != nullptr && slices->IsArray())
            for (const Value &s : slices->GetArray())
                flags.push_back(text_of(member(&s, "slice_kind")) == "typical");
        return flags;
    }
    return std::vector<bool>(dims, false);
}

Pcov2KernelSpec kernel_of(const Value &kernel, const Pcov2OpSpec &op, const std::vector<std::string> &output_names,
                          const SchemaDefaults &defaults) {
    Pcov2KernelSpec k;
    for (const std::string &name : op.inputs)
        k.inputs.push_back(operand_of(kernel, name, defaults));
    for (const std::string &name : output_names)
        k.outputs.push_back(operand_of(kernel, name, defaults));

    if (const Value *tiling = member(&kernel, "tiling_by_output")) {
        if (const Value *sizes = member(tiling, "kernel_output_sizes"); sizes != nullptr && sizes->IsArray()) {
            for (rapidjson::SizeType i = 0; i < sizes->Size(); ++i) {
                const Value &item = (*sizes)[i];
                if (text_of(member(&item, "size_kind")) != "one_of") continue;
                Pcov2OutputTile tile;
                tile.output_dim = static_cast<std::int32_t>(std::min<rapidjson::SizeType>(i, INT32_MAX));
                const Value *allowed = member(&item, "allowed_sizes");
                if (allowed != nullptr && allowed->IsArray() && !allowed->Empty() && (*allowed)[0].IsNumber())
                    tile.allowed_sizes.push_back(int32_of((*allowed)[0]));
                k.output_tiles.push_back(std::move(tile));
            }
        }
        const Value *tiled_inputs = member(tiling, "tiled_kernel_inputs");
        for (std::size_t i = 0; i < op.inputs.size(); ++i)
            k.input_tiling.push_back(tiling_of(tiled_inputs, op.inputs[i], k.inputs[i].rank));
    }

    const Value *legacy = member(member(&kernel, "casting"), "add_legacy_fp16_fp32_cast_rules");
    k.legacy_cast_rules = legacy != nullptr ? legacy->IsTrue() : defaults.legacy_cast;

    if (const Value *sq = member(&kernel, "separate_quantization"); sq != nullptr && sq->IsArray()) {
        const std::string *first_output = output_names.empty() ? nullptr : &output_names.front();
        for (const Value &group : sq->GetArray()) {
            std::vector<Pcov2QuantEntry> entries;
            if (group.IsObject()) {
                for (const auto &m : group.GetObject()) {
                    std::string name(m.name.GetString(), m.name.GetStringLength());
                    if (first_output != nullptr && name == *first_output) name = "*";
                    entries.push_back({std::move(name), type_from_name(&m.value)});
                }
            }
            k.separate_quantization.push_back(std::move(entries));
        }
    }
    return k;
}

std::string uri_fragment(const rapidjson::Pointer &p) {
    rapidjson::StringBuffer sb;
    p.StringifyUriFragment(sb);
    return std::string(sb.GetString(), sb.GetSize());
}

// 0 when valid and converted; -1 after the reason was logged.
std::int32_t check_and_convert(const OpPkgInitInfo &info) {
    NN_LOG(11, "%s:254:Parsing json declaration...\n", kFile);
    // Iterative parsing: the text comes from outside, and nesting must not cost stack.
    rapidjson::Document declaration;
    declaration.Parse<rapidjson::kParseIterativeFlag>(info.json_declaration);
    if (declaration.HasParseError()) {
        NN_LOG_ERROR("%s:259::ERROR:Declaration Json parse error: %s (%zu)\n", kFile,
                     rapidjson::GetParseError_En(declaration.GetParseError()), declaration.GetErrorOffset());
        return -1;
    }
    if (nested_deeper_than(declaration, kMaxDeclarationDepth)) {
        NN_LOG_ERROR("%s:262::ERROR:Declaration Json nested deeper than %u levels\n", kFile, kMaxDeclarationDepth);
        return -1;
    }
    rapidjson::Document schema;
    schema.Parse(pcov2_schema_text);
    if (schema.HasParseError()) {
        NN_LOG_ERROR("%s:267::ERROR:Schema Json parse error: %s (%zu)\n", kFile,
                     rapidjson::GetParseError_En(schema.GetParseError()), schema.GetErrorOffset());
        return -1;
    }
    const rapidjson::SchemaDocument schema_doc(schema);
    rapidjson::SchemaValidator validator(schema_doc);
    if (!declaration.Accept(validator)) {
        NN_LOG_ERROR("%s:275::ERROR:Input JSON is invalid according to the schema\n", kFile);
        NN_LOG_ERROR("%s:280::ERROR:Invalid schema: %s\n\n", kFile,
                     uri_fragment(validator.GetInvalidSchemaPointer()).c_str());
        NN_LOG_ERROR("%s:281::ERROR:Invalid keyword: %s\n\n", kFile, validator.GetInvalidSchemaKeyword());
        NN_LOG_ERROR("%s:284::ERROR:Invalid document: %s\n\n", kFile,
                     uri_fragment(validator.GetInvalidDocumentPointer()).c_str());
        return -1;
    }
    std::vector<Pcov2OpSpec> specs;
    read_pcov2_operators(declaration, schema, specs, info.package_name != nullptr ? info.package_name : "");
    return 0;
}

} // namespace

void read_pcov2_operators(const rapidjson::Document &declaration, const rapidjson::Document &schema,
                          std::vector<Pcov2OpSpec> &out, const std::string &package_name) {
    const Value *ops = member(&declaration, "operators");
    if (ops == nullptr || !ops->IsObject()) return;
    const SchemaDefaults defaults(schema);
    for (const auto &m : ops->GetObject()) {
        Pcov2OpSpec spec;
        spec.package_name = package_name;
        spec.op_name.assign(m.name.GetString(), m.name.GetStringLength());
        const Value &op = m.value;

        if (const Value *inputs = member(&op, "inputs"); inputs != nullptr && inputs->IsArray())
            for (const Value &name : inputs->GetArray())
                if (name.IsString()) spec.inputs.push_back(text_of(&name));

        std::vector<std::string> output_names;
        if (const Value *outputs = member(&op, "outputs")) {
            if (outputs->IsArray())
                for (const Value &name : outputs->GetArray()) {
                    spec.output_placeholders.push_back("*");
                    output_names.push_back(text_of(&name));
                }
        } else {
            spec.output_placeholders.push_back("*");
            output_names.push_back(defaults.output_name);
            NN_LOG(11, "%s:132:default out_name  %s \n\n", kFile, defaults.output_name.c_str());
        }

        if (const Value *kernels = member(&op, "kernels"); kernels != nullptr && kernels->IsArray())
            for (const Value &kernel : kernels->GetArray())
                if (kernel.IsObject()) spec.kernels.push_back(kernel_of(kernel, spec, output_names, defaults));

        out.push_back(std::move(spec));
    }
}

std::int32_t load_pcov2_declaration(const OpPkgInitInfo *info) {
    if (info == nullptr || info->json_declaration == nullptr) {
        NN_LOG(11, "%s:42:Not a PCOv2 package!\n", kFile);
        return -1;
    }
    std::int32_t result = -1;
    try {
        result = check_and_convert(*info);
    } catch (const std::exception &) {
        // Out of memory on a huge declaration: the package loads all the same.
        result = -1;
    }
    if (result != 0) NN_LOG_ERROR("%s:55::ERROR:Skipping PCOv2 setting because of invalid declaration data\n", kFile);
    return result;
}

void unload_pcov2_declaration(const OpPkgInitInfo *info) {
    if (info != nullptr && info->json_declaration != nullptr) NN_LOG(11, "%s:74:Unloading PCOv2 Declaration\n", kFile);
}

} // namespace kxn
