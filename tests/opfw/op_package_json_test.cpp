// Op-package declarations: every rule of the held schema accepts a conforming value and refuses a
// violating one (through the engine's load operation, with the failing keyword in the log), and valid
// declarations convert into spec records with the schema's defaults.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/op_package.h"
#include "kxn/op_package_json.h"
#include "opfw/opfw_test_util.h"

namespace {

using opfw_test::LogCapture;

// Uses every part of the format, so that each rule below has something to break.
constexpr const char kBase[] = R"({
 "declaration_version": 2,
 "operators": {
  "Add": {
   "inputs": ["a", "b"],
   "outputs": ["sum"],
   "kernels": [{
     "operand_ranks": {"a": 4, "b": 4, "sum": 4},
     "operand_types": {"a": "QUInt8", "b": "QUInt8", "sum": "QUInt8"},
     "implementations": [{"symbol": "_add_u8", "cost": "FAST"}],
     "layout": {"a": {"flat": false, "crouton": true}},
     "memory": {"b": {"main_memory": false, "vtcm": true}},
     "tiling_by_output": {
       "kernel_output_sizes": [{"size_kind": "whole"}, {"size_kind": "one_of", "allowed_sizes": [32, 64]}],
       "tiled_kernel_inputs": {
         "a": {"kind": "typical"},
         "b": {"kind": "slice_per_dimension", "slices": [{"slice_kind": "whole"}, {"slice_kind": "typical"}]}}
     },
     "casting": {"add_legacy_fp16_fp32_cast_rules": true},
     "separate_quantization": [{"sum": "QInt32", "a": "Float16"}]
   }]
  }
 }
})";

// Turns an edited tree back into text, because the engine's load operation takes a C string and
// parses it itself. The characters are copied out before the buffer goes out of scope.
std::string write(const rapidjson::Value &v) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    v.Accept(w);
    return sb.GetString();
}

// Stands for "take the member out". It is a null pointer and is recognised by address, so it
// differs from the JSON text "null", which would put a null value at the place.
constexpr const char *kRemove = nullptr;

// The base declaration with the value at pointer replaced by json, or removed.
std::string edited(const char *pointer, const char *json) {
    // kBase is parsed afresh on each call, so an edit made for one rule cannot leak into the next
    // case.
    rapidjson::Document doc;
    doc.Parse(kBase);
    if (json == kRemove) {
        // Erase returns false when nothing is at the pointer. The check catches a mistyped path,
        // which would otherwise leave the base declaration as it was and make the case test
        // nothing.
        EXPECT_TRUE(rapidjson::Pointer(pointer).Erase(doc)) << pointer;
        return write(doc);
    }
    rapidjson::Document value;
    value.Parse(json);
    // A replacement has to be well-formed JSON by itself. Otherwise the case would no longer be
    // about the schema rule it names.
    EXPECT_FALSE(value.HasParseError()) << json;
    // An empty pointer addresses the whole document, so the replacement is the result: pointer ""
    // with "[]" loads just "[]".
    if (pointer[0] == '\0') return write(value);
    // Unlike Erase, Set creates what a path lacks, so a mistyped path here adds a member and
    // reports nothing. The two documents have separate allocators, and both must live until write
    // has made its string.
    rapidjson::Pointer(pointer).Set(doc, value);
    return write(doc);
}

// Passes text to the engine's load operation: 0 means accepted, -1 refused. info holds a bare
// pointer into text, so the string must last for the whole call. A temporary argument does, since
// it lives to the end of the calling expression.
std::int32_t load_text(const std::string &text) {
    kxn::OpPkgInitInfo info{};
    info.package_name = "test";
    info.json_declaration = text.c_str();
    return kxn::load_pcov2_declaration(&info);
}

// One row is one rule, tried twice at the same JSON pointer: once with the valid and once with the
// invalid value, the rest of the base declaration staying as it is. The rule text also becomes the
// test's name, so the texts must still differ after rule_name has replaced spaces and punctuation.
struct RuleCase {
    const char *rule;
    const char *pointer;
    const char *valid;   // kRemove: the rule allows the member to be absent
    const char *invalid; // kRemove: the member is required
    const char *keyword; // reported for the invalid value
};

// GoogleTest finds this function through the namespace of its argument, so it must stay in the
// namespace of RuleCase. Without it a failing case would be printed as the raw bytes of its
// pointers.
void PrintTo(const RuleCase &c, std::ostream *os) {
    *os << c.rule;
}

// Adjacent string literals are joined, so K "/casting" is "/operators/Add/kernels/0/casting". T
// expands K at each use, so both macros must stay defined until the table ends.
#define K "/operators/Add/kernels/0"
#define T K "/tiling_by_output"

// The last column holds the keyword that the validator reports, which need not be the innermost
// one broken. An empty inputs array gives "minItems", but an empty allowed_sizes gives "oneOf",
// because that fault makes the alternatives as a whole fail. Names are not compared across
// members: inputs may become ["z"] while operand_ranks still lists a and b. A new row needs a
// valid value that leaves the whole declaration conforming.
const RuleCase kRules[] = {
    {"declaration is an object", "", kBase, "[]", "type"},
    {"declaration_version required", "/declaration_version", "0", kRemove, "required"},
    {"declaration_version integer", "/declaration_version", "-3", "1.5", "type"},
    {"operators required", "/operators", "{}", kRemove, "required"},
    {"operators object", "/operators", "{}", "[]", "type"},
    {"operator object", "/operators/Add", R"({"inputs": ["q"], "kernels": [{"operand_ranks": {}, "operand_types": {},
      "implementations": [{"symbol": "s"}]}]})",
     "true", "type"},
    {"inputs required", "/operators/Add/inputs", R"(["z"])", kRemove, "required"},
    {"inputs array", "/operators/Add/inputs", R"(["a"])", R"("a")", "type"},
    {"inputs not empty", "/operators/Add/inputs", R"(["a"])", "[]", "minItems"},
    {"inputs unique", "/operators/Add/inputs", R"(["a", "A"])", R"(["a", "a"])", "uniqueItems"},
    {"input names are strings", "/operators/Add/inputs", R"(["a"])", "[7]", "type"},
    {"input names start with a letter", "/operators/Add/inputs", R"(["a_1", "Z9"])", R"(["_a"])", "pattern"},
    {"input names are identifiers", "/operators/Add/inputs", R"(["ab"])", R"(["a-b"])", "pattern"},
    {"outputs optional", "/operators/Add/outputs", kRemove, "{}", "type"},
    {"outputs hold at most one name", "/operators/Add/outputs", R"(["o"])", R"(["o", "p"])", "maxItems"},
    {"outputs hold at least one name", "/operators/Add/outputs", R"(["o"])", "[]", "minItems"},
    {"output names are identifiers", "/operators/Add/outputs", R"(["o2"])", R"(["2o"])", "pattern"},
    {"kernels required", "/operators/Add/kernels", R"([{"operand_ranks": {}, "operand_types": {},
      "implementations": [{"symbol": "s"}]}])",
     kRemove, "required"},
    {"kernels not empty", "/operators/Add/kernels", R"([{"operand_ranks": {}, "operand_types": {},
      "implementations": [{"symbol": "s"}]}])",
     "[]", "minItems"},
    {"kernel object", "/operators/Add/kernels/0", R"({"operand_ranks": {}, "operand_types": {},
      "implementations": [{"symbol": "s"}]})",
     "[]", "type"},
    {"operand_ranks required", K "/operand_ranks", "{}", kRemove, "required"},
    {"operand_ranks object", K "/operand_ranks", "{}", "[4]", "type"},
    {"ranks at least 4", K "/operand_ranks/a", "4", "3", "minimum"},
    {"ranks at most 4", K "/operand_ranks/a", "4", "5", "maximum"},
    {"ranks integer", K "/operand_ranks/a", "4", "4.5", "type"},
    {"operand_types required", K "/operand_types", "{}", kRemove, "required"},
    {"operand_types object", K "/operand_types", "{}", R"(["QUInt8"])", "type"},
    {"operand types named", K "/operand_types/a", R"("Float32")", R"("Int8")", "enum"},
    {"implementations required", K "/implementations", R"([{"symbol": "s"}])", kRemove, "required"},
    {"implementations not empty", K "/implementations", R"([{"symbol": "s"}])", "[]", "minItems"},
    {"implementation object", K "/implementations/0", R"({"symbol": "s"})", R"("s")", "type"},
    {"symbol required", K "/implementations/0", R"({"symbol": "s", "cost": 3})", R"({"cost": 3})", "required"},
    {"symbol is a C identifier", K "/implementations/0/symbol", R"("__k9")", R"("9k")", "pattern"},
    {"symbol is a string", K "/implementations/0/symbol", R"("k")", "12", "type"},
    {"cost string or integer", K "/implementations/0/cost", "12", "1.5", "oneOf"},
    {"layout object", K "/layout", "{}", "[]", "type"},
    {"layout entry object", K "/layout/a", R"({"flat": true, "crouton": false})", "true", "type"},
    {"layout needs crouton", K "/layout/a", R"({"flat": true, "crouton": true})", R"({"flat": true})", "required"},
    {"layout needs flat", K "/layout/a", R"({"flat": false, "crouton": true})", R"({"crouton": true})", "required"},
    {"layout flags boolean", K "/layout/a", R"({"flat": true, "crouton": false})", R"({"flat": 1, "crouton": false})",
     "type"},
    {"memory object", K "/memory", "{}", "7", "type"},
    {"memory needs vtcm", K "/memory/b", R"({"main_memory": true, "vtcm": false})", R"({"main_memory": true})",
     "required"},
    {"memory needs main_memory", K "/memory/b", R"({"main_memory": false, "vtcm": true})", R"({"vtcm": true})",
     "required"},
    {"memory flags boolean", K "/memory/b", R"({"main_memory": false, "vtcm": true})",
     R"({"main_memory": "no", "vtcm": true})", "type"},
    {"tiling optional", T, kRemove, "[]", "type"},
    {"tiling needs output sizes", T "/kernel_output_sizes", "[]", kRemove, "required"},
    {"tiling needs tiled inputs", T "/tiled_kernel_inputs", "{}", kRemove, "required"},
    {"output sizes array", T "/kernel_output_sizes", "[]", "{}", "type"},
    {"size kind required", T "/kernel_output_sizes/0", R"({"size_kind": "whole"})", "{}", "required"},
    {"size kind named", T "/kernel_output_sizes/0", R"({"size_kind": "whole"})", R"({"size_kind": "half"})", "enum"},
    {"one_of needs allowed sizes", T "/kernel_output_sizes/0", R"({"size_kind": "one_of", "allowed_sizes": [8]})",
     R"({"size_kind": "one_of"})", "oneOf"},
    {"allowed sizes not empty", T "/kernel_output_sizes/1/allowed_sizes", "[16]", "[]", "oneOf"},
    {"allowed sizes integer", T "/kernel_output_sizes/1/allowed_sizes", "[16, 24]", "[16.5]", "oneOf"},
    {"tiled inputs object", T "/tiled_kernel_inputs", "{}", "[]", "type"},
    {"tiled input kind required", T "/tiled_kernel_inputs/a", R"({"kind": "whole"})", "{}", "required"},
    {"tiled input kind named", T "/tiled_kernel_inputs/a", R"({"kind": "whole"})", R"({"kind": "half"})", "enum"},
    {"slice_per_dimension needs slices", T "/tiled_kernel_inputs/a", R"({"kind": "slice_per_dimension", "slices": []})",
     R"({"kind": "slice_per_dimension"})", "oneOf"},
    {"slices array", T "/tiled_kernel_inputs/b/slices", "[]", "{}", "oneOf"},
    {"slice kind required", T "/tiled_kernel_inputs/b/slices/0", R"({"slice_kind": "typical"})", "{}", "oneOf"},
    {"slice kind named", T "/tiled_kernel_inputs/b/slices/0", R"({"slice_kind": "typical"})",
     R"({"slice_kind": "half"})", "oneOf"},
    {"casting object", K "/casting", "{}", "true", "type"},
    {"legacy cast rules boolean", K "/casting/add_legacy_fp16_fp32_cast_rules", "false", "1", "type"},
    {"separate quantization array", K "/separate_quantization", "[]", "{}", "type"},
    {"separate quantization groups are objects", K "/separate_quantization/0", R"({"a": "Int32"})", R"(["a"])", "type"},
    {"separate quantization types named", K "/separate_quantization/0/sum", R"("QUInt16")", R"("Int4")", "enum"},
};

#undef K
#undef T

class DeclarationRules : public ::testing::TestWithParam<RuleCase> {};

// Both halves change the same place in the same base text, so the refusal can be put down to the
// value and not to the edit.
TEST_P(DeclarationRules, ConformingValueIsAcceptedAndViolatingValueRefused) {
    const RuleCase &c = GetParam();
    {
        // This capture ends with the block, so the second half starts with an empty log and can
        // count its own lines.
        LogCapture log;
        // The comparison is of addresses and works because the first row stores the kBase pointer
        // itself. That row loads the text as written, line breaks included, while the others load
        // what edited returns.
        EXPECT_EQ(load_text(c.valid == kBase ? std::string(kBase) : edited(c.pointer, c.valid)), 0);
        // front() needs at least one line. GoogleTest evaluates the streamed message only when the
        // check fails, and then there is one.
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
    LogCapture log;
    EXPECT_EQ(load_text(edited(c.pointer, c.invalid)), -1);
    // Fatal, because the checks below index the lines. The five are the headline, the schema
    // place, the keyword, the document place and the loader's closing line.
    ASSERT_EQ(log.lines().size(), 5u);
    EXPECT_EQ(log.lines()[0], "pcov2_adapter:275::ERROR:Input JSON is invalid according to the schema\n");
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // line depends on the rule.
    EXPECT_EQ(log.lines()[1].rfind("pcov2_adapter:280::ERROR:Invalid schema: #", 0), 0u) << log.lines()[1];
    // The keyword ties the refusal to the rule under test. Without this check, a refusal for some
    // other reason would pass as the expected one.
    EXPECT_EQ(log.lines()[2], std::string("pcov2_adapter:281::ERROR:Invalid keyword: ") + c.keyword + "\n\n");
    EXPECT_EQ(log.lines()[3].rfind("pcov2_adapter:284::ERROR:Invalid document: #", 0), 0u) << log.lines()[3];
    EXPECT_EQ(log.lines()[4], "pcov2_adapter:55::ERROR:Skipping PCOv2 setting because of invalid declaration data\n");
}

// GoogleTest takes only letters, digits and underscores in a parameter name, and each name must be
// unique in its suite. "cost string or integer" becomes "cost_string_or_integer".
std::string rule_name(const ::testing::TestParamInfo<RuleCase> &info) {
    std::string name;
    // The character is cast before the test because isalnum is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (const char *p = info.param.rule; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Schema, DeclarationRules, ::testing::ValuesIn(kRules), rule_name);

TEST(DeclarationSchema, FailureNamesTheReferencedDefinitionAndTheDocumentPlace) {
    LogCapture log;
    // "_b" breaks the leading-letter rule while the first input stays "a", so the reported place
    // must carry the index 1 and not just name the array.
    ASSERT_EQ(load_text(edited("/operators/Add/inputs/1", R"("_b")")), -1);
    ASSERT_GE(log.lines().size(), 4u);
    // The place is written as a URI fragment, in which "$" appears as %24. It names the shared
    // definition and not the property that refers to it.
    EXPECT_EQ(log.lines()[1], "pcov2_adapter:280::ERROR:Invalid schema: #/%24defs/operand_identifier\n\n");
    EXPECT_EQ(log.lines()[3], "pcov2_adapter:284::ERROR:Invalid document: #/operators/Add/inputs/1\n\n");
}

TEST(DeclarationSchema, IsOneLineOfJsonNamingDraft2020_12) {
    EXPECT_EQ(std::strchr(kxn::pcov2_schema_text, '\n'), nullptr);
    rapidjson::Document schema;
    schema.Parse(kxn::pcov2_schema_text);
    // Fatal, because looking up a member in a document that failed to parse would trip RapidJSON's
    // own assertion.
    ASSERT_FALSE(schema.HasParseError());
    EXPECT_STREQ(schema["$schema"].GetString(), "https://json-schema.org/draft/2020-12/schema");
}

// Names are matched against the identifier patterns only where the validator applies them: operator names
// and operand-map keys (propertyNames) are not checked.
TEST(DeclarationSchema, MemberNamesAreNotMatchedAgainstIdentifierPatterns) {
    LogCapture log;
    // The first text uses "_lead", "_a" and "9a" as member names, the second "with space" and
    // "-x". As an input name "_a" is refused by kRules, so the same spelling is treated
    // differently as a value and as a key. The symbols stay valid identifiers, since those are
    // matched.
    const char *cases[] = {
        R"({"declaration_version": 1, "operators": {"_lead": {"inputs": ["a"], "kernels": [{"operand_ranks": {"_a": 4},
          "operand_types": {"9a": "Int32"}, "implementations": [{"symbol": "s"}]}]}}})",
        R"({"declaration_version": 1, "operators": {"with space": {"inputs": ["a"], "kernels": [{"operand_ranks": {},
          "operand_types": {}, "implementations": [{"symbol": "s"}], "separate_quantization": [{"-x": "Int32"}]}]}}})",
    };
    for (const char *c : cases)
        EXPECT_EQ(load_text(c), 0) << c;
    EXPECT_TRUE(log.lines().empty());
}

TEST(DeclarationLoad, MissingDeclarationOnlyLogsAtLevel11) {
    kxn::OpPkgInitInfo info{};
    info.package_name = "test";
    {
        // Level 2 is below that of the message, so neither call may show anything here. The block
        // ends this capture before the second one begins.
        LogCapture log(2);
        EXPECT_EQ(kxn::load_pcov2_declaration(&info), -1);
        kxn::unload_pcov2_declaration(&info);
        EXPECT_TRUE(log.lines().empty());
    }
    LogCapture log(11);
    EXPECT_EQ(kxn::load_pcov2_declaration(&info), -1);
    kxn::unload_pcov2_declaration(&info);
    // Two calls give one line: the unload adds nothing when there was no declaration.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"pcov2_adapter:42:Not a PCOv2 package!\n"});
}

TEST(DeclarationLoad, ValidDeclarationLogsParsingAndUnloading) {
    const std::string text = kBase;
    kxn::OpPkgInitInfo info{};
    info.package_name = "test";
    info.json_declaration = text.c_str();
    LogCapture log(11);
    EXPECT_EQ(kxn::load_pcov2_declaration(&info), 0);
    kxn::unload_pcov2_declaration(&info);
    // The whole list is compared, so an extra line from either call fails the test.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"pcov2_adapter:254:Parsing json declaration...\n",
                                                     "pcov2_adapter:74:Unloading PCOv2 Declaration\n"}));
}

TEST(DeclarationLoad, TextThatIsNotJsonIsAParseError) {
    LogCapture log;
    // The text stops after a comma, where a member name must follow. It is 26 characters long, so
    // the offset 26 in the message is its very end.
    EXPECT_EQ(load_text(R"({"declaration_version": 1,)"), -1);
    // Two lines and not five: the text was refused at parsing, so no schema place or keyword is
    // reported.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0],
              "pcov2_adapter:259::ERROR:Declaration Json parse error: Missing a name for object member. (26)\n");
    EXPECT_EQ(log.lines()[1], "pcov2_adapter:55::ERROR:Skipping PCOv2 setting because of invalid declaration data\n");
}

// Validation walks the document recursively: deep nesting from a package must be refused, not overflow
// the stack.
TEST(DeclarationLoad, DeeplyNestedDeclarationIsRefused) {
    // Far above the limit of 256 in the expected message, and deep enough to exhaust a usual stack
    // if each level cost a nested call.
    const std::size_t depth = 1000000;
    // The brackets balance, so the text is well-formed and its depth is the one thing to refuse.
    const std::string text = R"({"declaration_version": 1, "operators": {}, "extra": )" + std::string(depth, '[') +
                             std::string(depth, ']') + "}";
    LogCapture log;
    EXPECT_EQ(load_text(text), -1);
    // Counted before the second load below, which runs under the same capture. That one has 100
    // arrays inside the root object, 101 levels in all, and stays under the limit.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "pcov2_adapter:262::ERROR:Declaration Json nested deeper than 256 levels\n");
    // Moderate nesting in a member the schema does not describe is fine.
    EXPECT_EQ(load_text(R"({"declaration_version": 1, "operators": {}, "extra": )" + std::string(100, '[') +
                        std::string(100, ']') + "}"),
              0);
}

// --- conversion ---

class DeclarationConversion : public ::testing::Test {
protected:
    // Checks the text with the engine's load operation, then converts its own parsed copy. Both
    // documents are destroyed on return while the tests go on reading the result, so the specs
    // must own their strings.
    std::vector<kxn::Pcov2OpSpec> convert(const char *text) {
        rapidjson::Document decl;
        decl.Parse(text);
        EXPECT_FALSE(decl.HasParseError());
        EXPECT_EQ(load_text(text), 0) << "the schema must accept what the conversion is tested with";
        rapidjson::Document schema;
        schema.Parse(kxn::pcov2_schema_text);
        std::vector<kxn::Pcov2OpSpec> specs;
        // "pkg" differs from the "test" that load_text uses, so a spec carrying "pkg" comes from
        // this call.
        kxn::read_pcov2_operators(decl, schema, specs, "pkg");
        return specs;
    }
};

TEST_F(DeclarationConversion, EveryPartOfTheFormatLandsInTheSpec) {
    const auto specs = convert(kBase);
    ASSERT_EQ(specs.size(), 1u);
    const kxn::Pcov2OpSpec &op = specs[0];
    EXPECT_EQ(op.package_name, "pkg");
    EXPECT_EQ(op.op_name, "Add");
    EXPECT_EQ(op.inputs, (std::vector<std::string>{"a", "b"}));
    // The declared name "sum" is not kept as the output's name. It serves to look the output up in
    // the operand maps, and the spec holds "*" instead.
    EXPECT_EQ(op.output_placeholders, std::vector<std::string>{"*"});
    ASSERT_EQ(op.kernels.size(), 1u);
    const kxn::Pcov2KernelSpec &k = op.kernels[0];

    struct Expect {
        std::int32_t rank;
        DType type;
        bool main_memory, flat;
    };
    // The checks are not fatal, so one run reports all wrong fields of an operand, with what
    // telling which operand it was.
    const auto check = [](const kxn::Pcov2OperandSpec &s, Expect e, const char *what) {
        EXPECT_EQ(s.rank, e.rank) << what;
        EXPECT_EQ(s.element_type, e.type) << what;
        EXPECT_EQ(s.in_main_memory, e.main_memory) << what;
        EXPECT_EQ(s.flat_layout, e.flat) << what;
    };
    ASSERT_EQ(k.inputs.size(), 2u);
    ASSERT_EQ(k.outputs.size(), 1u);
    // layout lists a with flat false, but memory does not list it, so in_main_memory falls back to
    // true. For b it is the other way round, and sum, listed in neither, gets true for both.
    check(k.inputs[0], {4, DType::QUInt8, true, false}, "a: layout given, memory by default");
    check(k.inputs[1], {4, DType::QUInt8, false, true}, "b: memory given, layout by default");
    check(k.outputs[0], {4, DType::QUInt8, true, true}, "sum: both by default");

    // The "whole" dimension adds no tile; a "one_of" dimension keeps only its first size.
    ASSERT_EQ(k.output_tiles.size(), 1u);
    // kernel_output_sizes is read by position. Entry 0 is "whole"; entry 1 is "one_of" with [32,
    // 64], which gives output_dim 1 and the list {32}.
    EXPECT_EQ(k.output_tiles[0].output_dim, 1);
    EXPECT_EQ(k.output_tiles[0].allowed_sizes, std::vector<std::int32_t>{32});
    // "typical" sets one flag per dimension, four for a with its rank of 4. For b the flags come
    // from slices, "whole" clear and "typical" set, so there are two and not four.
    EXPECT_EQ(k.input_tiling, (std::vector<std::vector<bool>>{{true, true, true, true}, {false, true}}));
    EXPECT_TRUE(k.legacy_cast_rules);
    // The output's own name becomes "*"; other names stay, in document order.
    ASSERT_EQ(k.separate_quantization.size(), 1u);
    ASSERT_EQ(k.separate_quantization[0].size(), 2u);
    EXPECT_EQ(k.separate_quantization[0][0].operand, "*");
    EXPECT_EQ(k.separate_quantization[0][0].element_type, DType::QInt32);
    EXPECT_EQ(k.separate_quantization[0][1].operand, "a");
    EXPECT_EQ(k.separate_quantization[0][1].element_type, DType::Float16);
}

TEST_F(DeclarationConversion, AbsentMembersTakeTheSchemaDefaults) {
    // Set up before convert runs, because the line about the default output name is logged during
    // that call.
    LogCapture log(11);
    const auto specs = convert(R"({"declaration_version": 1, "operators": {
      "Mul": {"inputs": ["x", "y"], "kernels": [{
        "operand_ranks": {"y": 4}, "operand_types": {"x": "Int32", "y": "Float32", "output": "QUInt16"},
        "implementations": [{"symbol": "m"}],
        "tiling_by_output": {"kernel_output_sizes": [], "tiled_kernel_inputs": {"y": {"kind": "whole"}}}}]},
      "Neg": {"inputs": ["x"], "outputs": ["r"], "kernels": [
        {"operand_ranks": {}, "operand_types": {}, "implementations": [{"symbol": "n"}], "casting": {}},
        {"operand_ranks": {}, "operand_types": {}, "implementations": [{"symbol": "n2"}]}]}}})");
    // The specs follow the order of the text: Mul first, then Neg.
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_TRUE(log.contains("pcov2_adapter:132:default out_name  output \n\n"));

    const kxn::Pcov2OpSpec &mul = specs[0];
    EXPECT_EQ(mul.output_placeholders, std::vector<std::string>{"*"});
    ASSERT_EQ(mul.kernels.size(), 1u);
    const kxn::Pcov2KernelSpec &k = mul.kernels[0];
    // operand_ranks does not list x, so its rank is 0, yet its type is still found. Each operand
    // map is looked up separately.
    EXPECT_EQ(k.inputs[0].rank, 0);
    EXPECT_EQ(k.inputs[0].element_type, DType::Int32);
    EXPECT_EQ(k.inputs[1].element_type, DType::Float32);
    // The default output is named "output", and the operand maps are read under that name.
    ASSERT_EQ(k.outputs.size(), 1u);
    EXPECT_EQ(k.outputs[0].element_type, DType::QUInt16);
    EXPECT_TRUE(k.outputs[0].in_main_memory);
    EXPECT_TRUE(k.outputs[0].flat_layout);
    // x is unranked and not listed: no flags; y is listed as whole: one clear flag per dimension.
    EXPECT_EQ(k.input_tiling, (std::vector<std::vector<bool>>{{}, {false, false, false, false}}));
    // An empty kernel_output_sizes gives no tile, although tiling_by_output is present and the
    // input flags above are filled in.
    EXPECT_TRUE(k.output_tiles.empty());
    EXPECT_FALSE(k.legacy_cast_rules);

    const kxn::Pcov2OpSpec &neg = specs[1];
    ASSERT_EQ(neg.kernels.size(), 2u);
    // The first kernel has an empty casting object and the second has none. The legacy rules must
    // be off in both, so the object's presence alone does not turn them on.
    for (const auto &kn : neg.kernels) {
        EXPECT_EQ(kn.inputs[0].element_type, DType::UNKNOWN);
        // Here the outer list itself is empty, whereas Mul's has one entry per input.
        EXPECT_TRUE(kn.input_tiling.empty()) << "no tiling without tiling_by_output";
        EXPECT_FALSE(kn.legacy_cast_rules);
    }
}

} // namespace
