#ifndef KXN_GRAPH_OPTIONS_H
#define KXN_GRAPH_OPTIONS_H

// The options record every graph carries: one member per named option, each of a fixed value type, set
// by name from text and read back by name as text. The engine reads the members directly; most of them
// only matter to the offline preparation of graphs and are stored and reported back unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kxn {

enum class GraphOptionType : std::uint8_t { Flag, Integer, Unsigned, Real, Single, Text, NumberList, Choice };

// The value of a choice option: a text of the option choice table or the option's own default text. It
// never owns what it points at.
struct OptionChoice {
    const char *start = "";
    std::size_t length = 0;
    std::string_view text() const { return {start, length}; }
};

// The texts a choice option can be set to, in lookup order; a value matching none stores the first.
extern const std::string_view kOptionChoiceTable[4]; // "unknown_option_value", "none", "bg", "fg"

template <GraphOptionType> struct GraphOptionMember;
template <> struct GraphOptionMember<GraphOptionType::Flag> { using type = std::uint8_t; };
template <> struct GraphOptionMember<GraphOptionType::Integer> { using type = std::int32_t; };
template <> struct GraphOptionMember<GraphOptionType::Unsigned> { using type = std::uint32_t; };
template <> struct GraphOptionMember<GraphOptionType::Real> { using type = double; };
template <> struct GraphOptionMember<GraphOptionType::Single> { using type = float; };
template <> struct GraphOptionMember<GraphOptionType::Text> { using type = std::string; };
template <> struct GraphOptionMember<GraphOptionType::NumberList> { using type = std::vector<std::uint32_t>; };
template <> struct GraphOptionMember<GraphOptionType::Choice> { using type = OptionChoice; };

// Text conversions shared by the option types.
// strtoull with base 0: sign, "0x" hexadecimal, leading "0" octal; stops at the first non-digit; 0 when
// there are no digits; saturates at 2^64 - 1.
std::uint64_t option_integer_from_text(const std::string &value);
// strtod; 0.0 when there are no digits.
double option_real_from_text(const std::string &value);
// The double rounded to the nearest single (beyond the single range: infinity or the largest single, as
// the rounding says).
float option_single_from_real(double value);
// Splits at every run of commas and converts each piece; "" gives an empty list, ",5" gives 0,5.
std::vector<std::uint32_t> parse_uint_list(const std::string &value);
// Elements in decimal joined by ",".
std::string join_uint_list(const std::vector<std::uint32_t> &list);
// The entry of the option choice table equal to value, or its first entry.
OptionChoice option_choice_lookup(std::string_view value);

} // namespace kxn

class GraphOptions {
public:
    // Every member starts at its option's default.
    GraphOptions() = default;

    // 0 when an option has this name and was set from value; -1 (logged) when none has it.
    std::int32_t set_option(const char *name, const std::string &value);
    // 0 with out replaced by the option's text form; -1 (logged) with out untouched when no option has it.
    int get_option(const char *name, std::string &out) const;

#define KXN_GRAPH_OPTION(type, name, def) KXN_GRAPH_OPTION_MEMBER_##type(name, def)
#define KXN_GRAPH_OPTION_MEMBER_Flag(name, def) std::uint8_t name = def;
#define KXN_GRAPH_OPTION_MEMBER_Integer(name, def) std::int32_t name = def;
#define KXN_GRAPH_OPTION_MEMBER_Unsigned(name, def) std::uint32_t name = def;
#define KXN_GRAPH_OPTION_MEMBER_Real(name, def) double name = def;
#define KXN_GRAPH_OPTION_MEMBER_Single(name, def) float name = static_cast<float>(def);
#define KXN_GRAPH_OPTION_MEMBER_Text(name, def) std::string name{def};
#define KXN_GRAPH_OPTION_MEMBER_NumberList(name, def) std::vector<std::uint32_t> name{};
#define KXN_GRAPH_OPTION_MEMBER_Choice(name, def) kxn::OptionChoice name{def, sizeof(def) - 1};
#include "kxn/graph_options.inc"
#undef KXN_GRAPH_OPTION_MEMBER_Flag
#undef KXN_GRAPH_OPTION_MEMBER_Integer
#undef KXN_GRAPH_OPTION_MEMBER_Unsigned
#undef KXN_GRAPH_OPTION_MEMBER_Real
#undef KXN_GRAPH_OPTION_MEMBER_Single
#undef KXN_GRAPH_OPTION_MEMBER_Text
#undef KXN_GRAPH_OPTION_MEMBER_NumberList
#undef KXN_GRAPH_OPTION_MEMBER_Choice
#undef KXN_GRAPH_OPTION
};

namespace kxn {

// One option of the record, in declaration order.
struct GraphOptionInfo {
    const char *name;
    GraphOptionType type;
    void *(*member)(GraphOptions &); // the option's member in a record
};

// All options, in the order in which the record declares them (and set and get compare names).
std::span<const GraphOptionInfo> graph_option_list();
// The option with this exact name, or null.
const GraphOptionInfo *find_graph_option(const char *name);

} // namespace kxn

#endif
