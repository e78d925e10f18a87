#ifndef KXN_ENV_OPTIONS_H
#define KXN_ENV_OPTIONS_H

// The option string with which a client opens an execution environment. Each setting is searched for
// wherever its key occurs (keys are case-sensitive and include the leading ampersand); other text is
// ignored:
//   "&kesnn_ei=NAME,A,B,C"   every occurrence: an error-injection item (NAME of letters, digits and
//                            underscores; A, B, C decimal integers with an optional minus sign)
//   "&kesnn_prof_out=FILE"   the first occurrence: the profile output file, up to the next '&', '=' or ','
//   "&kesnn_workers=N"       the first occurrence: N == 0 opens the environment without worker threads
//   "&kesnn_env_priority=N"  the first occurrence: the workers' priority, the low 16 bits of N

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KestrelNNEnv;

namespace kxn {

struct ErrorInjectionSpec {
    std::string name;
    int a = 0;
    int b = 0;
    int c = 0;
    bool first = false; // the first item applied at this open
};

struct EnvOptionSettings {
    bool create_threads = true;
    std::uint32_t priority = 0;
    std::vector<ErrorInjectionSpec> error_injections; // in string order, those whose numbers convert
    std::optional<std::string> prof_out;
};

// Reads the option string (null or empty: the defaults) into out. An error-injection item with a number
// outside the int range is logged and skipped. Returns false, with out unspecified, when the workers or
// priority value does not fit an int.
bool parse_env_options(const char *options, EnvOptionSettings &out);

// Hands the error-injection items and the profile file name to the platform's process-wide
// setters.
void apply_env_options(const EnvOptionSettings &settings);

// Parses the option string, applies it to the platform and creates the environment with its thread and
// priority settings. Null (logged) when the string cannot be used or the environment cannot be created.
// Throws nothing.
KestrelNNEnv *open_env_with_options(const char *options) noexcept;

} // namespace kxn

#endif
