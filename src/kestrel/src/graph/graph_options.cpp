/*
 * Converts graph options between text and typed members of GraphOptions, driven by one table
 * expanded from graph_options.inc. Setting or getting an option finds its entry by name, switches
 * on the entry's type, reaches the member through the entry's accessor and applies that type's
 * conversion. The same list is expanded a second time into numeric defaults, and compile-time
 * counts over both expansions stop the build when the list changes without them. Number parsing is
 * lenient: text that is no number gives zero, and an unknown name is the one case answered with
 * -1.
 */
#include "kxn/graph_options.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kxn/log.h"

namespace kxn {
namespace {

constexpr const char *kOptionsFile = "options";

template <GraphOptionType T> using MemberType = typename GraphOptionMember<T>::type;

// The accessor has no captures, so it can sit in a constexpr table. It returns the member's
// address as void *, which loses the type: the entry's type tag is then the sole record of what
// the address points to. The default is ignored in this expansion.
#define KXN_GRAPH_OPTION(type, name, def)                                                                              \
    GraphOptionInfo{#name, GraphOptionType::type, [](GraphOptions &o) -> void * { return &o.name; }},
constexpr GraphOptionInfo kOptions[] = {
#include "kxn/graph_options.inc"
};
#undef KXN_GRAPH_OPTION

constexpr std::size_t count_of(GraphOptionType t) {
    std::size_t n = 0;
    for (const GraphOptionInfo &o : kOptions)
        if (o.type == t) ++n;
    return n;
}
// The eight counts below add up to this total (173 + 121 + 24 + 37 + 8 + 68 + 3 + 2 = 436), so
// adding an option means raising both the total and the count of its type.
static_assert(std::size(kOptions) == 436);
static_assert(count_of(GraphOptionType::Flag) == 173);
static_assert(count_of(GraphOptionType::Integer) == 121);
static_assert(count_of(GraphOptionType::Unsigned) == 24);
static_assert(count_of(GraphOptionType::Real) == 37);
static_assert(count_of(GraphOptionType::Single) == 8);
static_assert(count_of(GraphOptionType::Text) == 68);
static_assert(count_of(GraphOptionType::NumberList) == 3);
static_assert(count_of(GraphOptionType::Choice) == 2);

// Each default as a number (a text by its length), so that the non-zero defaults can be counted too.
struct OptionDefault {
    GraphOptionType type;
    double value;
};
// Pasting the type onto the helper's name picks the conversion for each entry, since numbers,
// texts and lists can't share one cast.
#define KXN_GRAPH_OPTION(type, name, def) OptionDefault{GraphOptionType::type, KXN_OPTION_DEFAULT_##type(def)},
#define KXN_OPTION_DEFAULT_Flag(def) static_cast<double>(def)
#define KXN_OPTION_DEFAULT_Integer(def) static_cast<double>(def)
#define KXN_OPTION_DEFAULT_Unsigned(def) static_cast<double>(def)
#define KXN_OPTION_DEFAULT_Real(def) static_cast<double>(def)
#define KXN_OPTION_DEFAULT_Single(def) static_cast<double>(def)
// Needs a string literal: sizeof then counts the characters plus the terminator, so "bg" gives 2.
// A pointer would give the pointer's size instead.
#define KXN_OPTION_DEFAULT_Text(def) static_cast<double>(sizeof(def) - 1)
#define KXN_OPTION_DEFAULT_NumberList(def) 0.0
#define KXN_OPTION_DEFAULT_Choice(def) static_cast<double>(sizeof(def) - 1)
constexpr OptionDefault kDefaults[] = {
#include "kxn/graph_options.inc"
};
#undef KXN_OPTION_DEFAULT_Flag
#undef KXN_OPTION_DEFAULT_Integer
#undef KXN_OPTION_DEFAULT_Unsigned
#undef KXN_OPTION_DEFAULT_Real
#undef KXN_OPTION_DEFAULT_Single
#undef KXN_OPTION_DEFAULT_Text
#undef KXN_OPTION_DEFAULT_NumberList
#undef KXN_OPTION_DEFAULT_Choice
#undef KXN_GRAPH_OPTION

constexpr std::size_t non_zero_defaults(GraphOptionType t) {
    std::size_t n = 0;
    for (const OptionDefault &d : kDefaults)
        if (d.type == t && d.value != 0.0) ++n;
    return n;
}
constexpr std::size_t defaults_equal(GraphOptionType t, double value) {
    std::size_t n = 0;
    for (const OptionDefault &d : kDefaults)
        if (d.type == t && d.value == value) ++n;
    return n;
}
// The two halves together prove that flags default to 0 or 1 and nothing else: 55 are non-zero and
// the same number equal 1.
static_assert(non_zero_defaults(GraphOptionType::Flag) == 55 && defaults_equal(GraphOptionType::Flag, 1) == 55);
static_assert(defaults_equal(GraphOptionType::Integer, -1) == 29);
// The 29 defaults of -1 are counted apart from 61 other non-zero ones; the remaining 31 of the 121
// integers default to zero.
static_assert(non_zero_defaults(GraphOptionType::Integer) == 29 + 61);
static_assert(non_zero_defaults(GraphOptionType::Unsigned) == 3);
static_assert(non_zero_defaults(GraphOptionType::Real) == 14);
static_assert(non_zero_defaults(GraphOptionType::Single) == 5);
static_assert(non_zero_defaults(GraphOptionType::Text) == 15);
static_assert(non_zero_defaults(GraphOptionType::NumberList) == 0);
static_assert(non_zero_defaults(GraphOptionType::Choice) == 1);

// The cast from void * is unchecked, so T must equal info.type. Callers ensure this by naming T
// inside the matching case of a switch on that type.
template <GraphOptionType T> MemberType<T> &member(GraphOptions &o, const GraphOptionInfo &info) {
    return *static_cast<MemberType<T> *>(info.member(o));
}
template <GraphOptionType T> const MemberType<T> &member(const GraphOptions &o, const GraphOptionInfo &info) {
    // The accessor only forms the member's address; nothing is written through it here.
    return *static_cast<const MemberType<T> *>(info.member(const_cast<GraphOptions &>(o)));
}

std::string fixed_six(double v) {
    // "%f" of the largest double is 317 characters; the buffer covers every value.
    char buf[400];
    // Six decimals are kept: 0.5 becomes "0.500000" and 1e-7 becomes "0.000000", so very small
    // values don't survive a get followed by a set.
    const int n = std::snprintf(buf, sizeof buf, "%f", v);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

} // namespace

// Entry 0 is what option_choice_lookup falls back to, so it must stay first. The texts are
// literals and live as long as the program.
const std::string_view kOptionChoiceTable[4] = {"unknown_option_value", "none", "bg", "fg"};

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "12abc" is 12. Text without
// leading digits gives 0, "-1" wraps to 2^64 - 1, and a value too large for 64 bits gives that
// same maximum.
std::uint64_t option_integer_from_text(const std::string &value) {
    return std::strtoull(value.c_str(), nullptr, 0);
}

double option_real_from_text(const std::string &value) {
    return std::strtod(value.c_str(), nullptr);
}

float option_single_from_real(double value) {
    // Converting a double beyond the single range is undefined in C++; round as IEEE does: from halfway
    // between the largest single and 2^128 upwards the result is infinite.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
        // The hexadecimal constant is 2^128 - 2^103, midway between the largest single, 2^128 -
        // 2^104, and 2^128. Thus 3.5e38 becomes infinite, while a value just above the largest
        // single falls back to it.
        const float big = std::fabs(value) >= 0x1.ffffffp127 ? HUGE_VALF : FLT_MAX;
        return std::signbit(value) ? -big : big;
    }
    // Infinities and NaN skip the branch above and convert directly.
    return static_cast<float>(value);
}

// Runs of commas between or after numbers count as one separator, but a leading comma yields an
// empty first piece, read as 0: "3,,0x10," gives 3 and 16, and ",1" gives 0 and 1.
std::vector<std::uint32_t> parse_uint_list(const std::string &value) {
    std::vector<std::uint32_t> out;
    const std::size_t n = value.size();
    std::size_t pos = 0;
    std::string piece;
    while (pos < n) {
        const std::size_t comma = value.find(',', pos);
        const std::size_t end = comma == std::string::npos ? n : comma;
        piece.assign(value, pos, end - pos);
        // Keeps the low 32 bits, so "4294967296" is stored as 0 and "-1" as 4294967295.
        out.push_back(static_cast<std::uint32_t>(option_integer_from_text(piece)));
        if (comma == std::string::npos) break;
        pos = value.find_first_not_of(',', comma);
        if (pos == std::string::npos) break; // a run of commas at the end leaves no piece after it
    }
    return out;
}

std::string join_uint_list(const std::vector<std::uint32_t> &list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) out += ',';
        out += std::to_string(list[i]);
    }
    return out;
}

// The match is exact and case-sensitive: "BG" gives entry 0. A lookup can't fail, so set_option
// reports success for an unrecognised choice too.
OptionChoice option_choice_lookup(std::string_view value) {
    for (std::string_view entry : kOptionChoiceTable)
        if (entry == value) return {entry.data(), entry.size()};
    return {kOptionChoiceTable[0].data(), kOptionChoiceTable[0].size()};
}

std::span<const GraphOptionInfo> graph_option_list() {
    return kOptions;
}

// The pointer leads into the static table and is never to be freed. Null is tested first because
// strcmp must not receive it.
const GraphOptionInfo *find_graph_option(const char *name) {
    if (name == nullptr) return nullptr;
    for (const GraphOptionInfo &o : kOptions)
        if (std::strcmp(o.name, name) == 0) return &o;
    return nullptr;
}

} // namespace kxn

std::int32_t GraphOptions::set_option(const char *name, const std::string &value) {
    using kxn::GraphOptionType;
    // Stands in for a null name in log lines alone, as %s needs a real string; the lookup still
    // gets the original pointer.
    const char *shown = name != nullptr ? name : "(null)";
    NN_LOG(11, "%s:83:Setting option <%s> to <%s>\n", kxn::kOptionsFile, shown, value.c_str());
    const kxn::GraphOptionInfo *info = kxn::find_graph_option(name);
    if (info == nullptr) {
        NN_LOG_ERROR("%s:92::ERROR:Option %s not found\n", kxn::kOptionsFile, shown);
        return -1;
    }
    switch (info->type) {
    case GraphOptionType::Flag:
        // Normalises to 0 or 1: "2" stores 1, while "true" has no digits and stores 0.
        kxn::member<GraphOptionType::Flag>(*this, *info) = kxn::option_integer_from_text(value) != 0 ? 1 : 0;
        break;
    case GraphOptionType::Integer:
        // Going through the unsigned 32-bit type keeps the bit pattern, so "-1" and "4294967295"
        // both store -1.
        kxn::member<GraphOptionType::Integer>(*this, *info) =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(kxn::option_integer_from_text(value)));
        break;
    case GraphOptionType::Unsigned:
        kxn::member<GraphOptionType::Unsigned>(*this, *info) =
            static_cast<std::uint32_t>(kxn::option_integer_from_text(value));
        break;
    case GraphOptionType::Real:
        kxn::member<GraphOptionType::Real>(*this, *info) = kxn::option_real_from_text(value);
        break;
    case GraphOptionType::Single:
        kxn::member<GraphOptionType::Single>(*this, *info) =
            kxn::option_single_from_real(kxn::option_real_from_text(value));
        break;
    case GraphOptionType::Text: {
        // Built completely before it replaces the old text, so a failed copy leaves the member as it was.
        std::string copy(value);
        kxn::member<GraphOptionType::Text>(*this, *info).swap(copy);
        break;
    }
    case GraphOptionType::NumberList: {
        // Parsed into a local first, so an exception while parsing leaves the member's old list
        // intact.
        std::vector<std::uint32_t> list = kxn::parse_uint_list(value);
        kxn::member<GraphOptionType::NumberList>(*this, *info).swap(list);
        break;
    }
    case GraphOptionType::Choice:
        kxn::member<GraphOptionType::Choice>(*this, *info) = kxn::option_choice_lookup(value);
        break;
    }
    return 0;
}

// The text is built locally and swapped in at the end, so an unknown name leaves the caller's
// string untouched. Lists come back in decimal: one set from "0x10,3" reads "16,3".
int GraphOptions::get_option(const char *name, std::string &out) const {
    using kxn::GraphOptionType;
    const char *shown = name != nullptr ? name : "(null)";
    NN_LOG(11, "%s:122:Getting option <%s>\n", kxn::kOptionsFile, shown);
    const kxn::GraphOptionInfo *info = kxn::find_graph_option(name);
    if (info == nullptr) {
        NN_LOG(1, "%s:131:WARNING:Option %s not found\n", kxn::kOptionsFile, shown);
        return -1;
    }
    std::string text;
    switch (info->type) {
    case GraphOptionType::Flag:
        text = kxn::member<GraphOptionType::Flag>(*this, *info) != 0 ? "1" : "0";
        break;
    case GraphOptionType::Integer:
        text = std::to_string(kxn::member<GraphOptionType::Integer>(*this, *info));
        break;
    case GraphOptionType::Unsigned:
        text = std::to_string(kxn::member<GraphOptionType::Unsigned>(*this, *info));
        break;
    case GraphOptionType::Real:
        text = kxn::fixed_six(kxn::member<GraphOptionType::Real>(*this, *info));
        break;
    case GraphOptionType::Single:
        text = kxn::fixed_six(kxn::member<GraphOptionType::Single>(*this, *info));
        break;
    case GraphOptionType::Text:
        text = kxn::member<GraphOptionType::Text>(*this, *info);
        break;
    case GraphOptionType::NumberList:
        text = kxn::join_uint_list(kxn::member<GraphOptionType::NumberList>(*this, *info));
        break;
    case GraphOptionType::Choice:
        text = std::string(kxn::member<GraphOptionType::Choice>(*this, *info).text());
        break;
    }
    out.swap(text);
    return 0;
}
