#include "kxn/env_options.h"

#include <exception>
#include <stdexcept>
#include <string_view>

#include "kxn/environment.h"
#include "kxn/log.h"
#include "kxn/os_services.h"

// The keys are matched by hand rather than with std::regex: the library's matcher recurses once per
// character of a repeated group and overflows the stack on a long value (a file name or digit run of some
// ten thousand characters), and the option string comes from the client. Each matcher below accepts
// exactly what its pattern accepts:
//   &kesnn_ei=([a-zA-Z0-9_]+),(\-?\d+),(\-?\d+),(\-?\d+)   every non-overlapping match
//   &kesnn_prof_out=([^&=,]+)                              first match
//   &kesnn_workers=(\d+)                                   first match
//   &kesnn_env_priority=([0-9]+)                           first match

namespace kxn {
namespace {

constexpr const char *kInterfaceFile = "c_interface";

constexpr std::string_view kErrorInjectionKey = "&kesnn_ei=";
constexpr std::string_view kProfOutKey = "&kesnn_prof_out=";
constexpr std::string_view kWorkersKey = "&kesnn_workers=";
constexpr std::string_view kPriorityKey = "&kesnn_env_priority=";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The end of the longest run of chars accepted by pred from pos.
template <typename Pred> std::size_t run_end(std::string_view s, std::size_t pos, Pred pred) {
    while (pos < s.size() && pred(s[pos]))
        ++pos;
    return pos;
}

// -?\d+ at pos: the end of the number, or npos when there is none.
std::size_t signed_number_end(std::string_view s, std::size_t pos) {
    const std::size_t digits = pos < s.size() && s[pos] == '-' ? pos + 1 : pos;
    const std::size_t end = run_end(s, digits, is_digit);
    return end == digits ? std::string_view::npos : end;
}

// The value of the first occurrence of key that is followed by at least one char accepted by pred; an
// occurrence without one does not count and the search goes on after it.
template <typename Pred>
std::optional<std::string_view> first_value(std::string_view s, std::string_view key, Pred pred) {
    for (std::size_t p = s.find(key); p != std::string_view::npos; p = s.find(key, p + 1)) {
        const std::size_t begin = p + key.size();
        const std::size_t end = run_end(s, begin, pred);
        if (end != begin) return s.substr(begin, end - begin);
    }
    return std::nullopt;
}

// A decimal int as std::stoi converts it: throws std::out_of_range outside the int range.
int to_int(std::string_view digits) {
    return std::stoi(std::string(digits));
}

void parse_error_injections(std::string_view s, EnvOptionSettings &out) {
    std::size_t p = s.find(kErrorInjectionKey);
    while (p != std::string_view::npos) {
        std::size_t groups[4][2]; // begin, end of each group
        std::size_t pos = p + kErrorInjectionKey.size();
        bool matched = false;
        const std::size_t name_end = run_end(s, pos, is_name_char);
        if (name_end != pos && name_end < s.size() && s[name_end] == ',') {
            groups[0][0] = pos;
            groups[0][1] = name_end;
            pos = name_end + 1;
            matched = true;
            for (int g = 1; g < 4 && matched; ++g) {
                const std::size_t end = signed_number_end(s, pos);
                if (end == std::string_view::npos || (g < 3 && (end >= s.size() || s[end] != ','))) {
                    matched = false;
                    break;
                }
                groups[g][0] = pos;
                groups[g][1] = end;
                pos = g < 3 ? end + 1 : end;
            }
        }
        if (!matched) {
            p = s.find(kErrorInjectionKey, p + 1);
            continue;
        }
        auto group = [&](int g) { return s.substr(groups[g][0], groups[g][1] - groups[g][0]); };
        try {
            ErrorInjectionSpec spec;
            spec.a = to_int(group(1));
            spec.b = to_int(group(2));
            spec.c = to_int(group(3));
            spec.name = std::string(group(0));
            spec.first = out.error_injections.empty();
            out.error_injections.push_back(std::move(spec));
        } catch (const std::out_of_range &e) {
            NN_LOG_ERROR("%s:121::ERROR:Problem with error injection parameters: %s\n", kInterfaceFile, e.what());
        }
        p = s.find(kErrorInjectionKey, pos);
    }
}

} // namespace

bool parse_env_options(const char *options, EnvOptionSettings &out) {
    out = EnvOptionSettings{};
    if (options == nullptr || *options == '\0') return true;
    const std::string_view s(options);

    parse_error_injections(s, out);
    if (auto file = first_value(s, kProfOutKey, [](char c) { return c != '&' && c != '=' && c != ','; }))
        out.prof_out = std::string(*file);
    try {
        if (auto workers = first_value(s, kWorkersKey, is_digit)) out.create_threads = to_int(*workers) != 0;
        if (auto priority = first_value(s, kPriorityKey, is_digit))
            out.priority = static_cast<std::uint16_t>(to_int(*priority));
    } catch (const std::out_of_range &) {
        return false;
    }
    return true;
}

void apply_env_options(const EnvOptionSettings &settings) {
    for (const ErrorInjectionSpec &spec : settings.error_injections)
        nn_os_set_error_injection(spec.name, spec.a, spec.b, spec.c, spec.first);
    if (settings.prof_out) nn_os_set_prof_filename(settings.prof_out->c_str());
}

KestrelNNEnv *open_env_with_options(const char *options) noexcept {
    try {
        EnvOptionSettings settings;
        if (parse_env_options(options, settings)) {
            apply_env_options(settings);
            NN_LOG(3, "%s:151:Creating environment (%s): Create-threads: %d, Priority: %x\n", kInterfaceFile,
                   options != nullptr ? options : "(null)", settings.create_threads ? 1 : 0, settings.priority);
            if (KestrelNNEnv *env = KestrelNNEnv::create(settings.create_threads, settings.priority)) return env;
        }
    } catch (const std::exception &) {
        // An allocation failure while reading the string: the environment is not created.
    }
    NN_LOG_ERROR("%s:158::ERROR:Error creating environment\n", kInterfaceFile);
    return nullptr;
}

} // namespace kxn
