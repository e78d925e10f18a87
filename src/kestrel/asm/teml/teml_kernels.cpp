// The integer convolution entries: each hands its arguments to the host core with what it computes.

#include <array>
#include <cstring>
#include <exception>

#include "teml/teml.h"
#include "teml/teml_16b.h"
#include "teml/teml_core.h"

namespace kxn {
namespace {

using teml_core::generation;

// The generation is told by the sixth character of the name alone, so a name needs at least five
// characters for this read to stay inside the string.
constexpr generation gen_of(const char *name) {
    return name[5] == 'v' ? generation::v73 : generation::earlier;
}

// No exception leaves a C-linkage entry.
int enter(const char *name, teml_body body, const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
          std::uintptr_t bias, const teml_params *params, const std::int32_t *controls, std::uint32_t share = 0,
          std::uint32_t shares = 1, const teml_spreader *spread = nullptr, const std::int32_t *taps = nullptr) {
    try {
        // Refusal comes first, so no call is built and no core runs for a form without a computed
        // body.
        if (body == teml_body::refuse) return teml_core::refuse(name, params, "not computed on this host");
        const teml_core::call c{name,   body,     gen_of(name), out,    in,     weights, bias,
                                params, controls, share,        shares, spread, taps};
        // The bnb body has its own runner, the hbh and hhh bodies go to the 16-bit core, and the
        // remaining bodies go to the general one.
        if (body == teml_body::bnb) return teml_core::run_bnb(c);
        return body == teml_body::hbh || body == teml_body::hhh ? teml16::run(c) : teml_core::run(c);
    } catch (...) {
        // The caller sees only this code, because the exception's message is dropped.
        return -1;
    }
}

} // namespace

// What each form hands on: the controls, and the tap table of the dilated forms; the base address of the
// low-precision ones is not read by any computed body.
#define TEML_CONTROLS_K5 nullptr, 0, 1, nullptr, nullptr
// Each of these macros expands to the last five arguments of enter, in its order: controls, share,
// shares, spreader and taps. An entry called directly is therefore share 0 of 1 with no spreader.
#define TEML_CONTROLS_K6 controls, 0, 1, nullptr, nullptr
#define TEML_CONTROLS_K6T nullptr, 0, 1, nullptr, taps
#define TEML_CONTROLS_K7T controls, 0, 1, nullptr, taps
// The comma expression evaluates base to nothing and yields controls, so it still counts as one
// argument.
#define TEML_CONTROLS_K7L ((void)base, controls), 0, 1, nullptr, nullptr
extern "C" {
// The list in the .inc file is expanded twice, here into function definitions and further down
// into table rows, so a kernel added there gets both.
#define TEML_ENTRY(sig, name, body)                                                                                    \
    int name TEML_ARGS_##sig {                                                                                         \
        return enter(#name, teml_body::body, out, in, weights, bias, params, TEML_CONTROLS_##sig);                     \
    }
#include "teml/teml_kernels.inc"
#undef TEML_ENTRY
}

namespace {

// These constants give the pasted sig_ tokens of the table rows their enum values.
constexpr teml_sig sig_K5 = teml_sig::k5, sig_K6 = teml_sig::k6, sig_K6T = teml_sig::k6t, sig_K7T = teml_sig::k7t,
                   sig_K7L = teml_sig::k7l;
// The real function type is erased to fit one column. The pointer must be cast back to the type
// that sig names before it is called, as teml_call does.
#define TEML_ENTRY(sig, name, body)                                                                                    \
    teml_kernel_entry{#name, sig_##sig, teml_body::body, reinterpret_cast<void (*)()>(&name)},
const teml_kernel_entry entries[] = {
#include "teml/teml_kernels.inc"
};
#undef TEML_ENTRY
// Changing the list without changing teml_kernel_count stops the build here.
static_assert(sizeof(entries) / sizeof(entries[0]) == teml_kernel_count,
              "the family's 127 entries, the 18 wide-filter entries and their 5 bodies");

} // namespace

const teml_kernel_entry *teml_kernel_table() {
    return entries;
}

// A linear search for an exact match. The pointer refers to the static table, so it stays valid
// and is not to be freed; an unknown name gives null.
const teml_kernel_entry *teml_find_kernel(std::string_view name) {
    for (const auto &e : entries)
        if (name == e.name) return &e;
    return nullptr;
}

int teml_call(const teml_kernel_entry &e, const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
              std::uintptr_t bias, const teml_params *params, const std::int32_t *controls, const std::int32_t *taps,
              std::uintptr_t base) {
    // Each case restores the exact type of the entry, since calling through another function type
    // is undefined. Mind the argument order: k7t takes taps before controls, while k7l takes
    // controls before base.
    switch (e.sig) {
    case teml_sig::k5:
        return reinterpret_cast<teml_kernel5>(e.fn)(out, in, weights, bias, params);
    case teml_sig::k6:
        return reinterpret_cast<teml_kernel6>(e.fn)(out, in, weights, bias, params, controls);
    case teml_sig::k6t:
        return reinterpret_cast<teml_kernel6t>(e.fn)(out, in, weights, bias, params, taps);
    case teml_sig::k7t:
        return reinterpret_cast<teml_kernel7t>(e.fn)(out, in, weights, bias, params, taps, controls);
    case teml_sig::k7l:
        return reinterpret_cast<teml_kernel7l>(e.fn)(out, in, weights, bias, params, controls, base);
    }
    return -1;
}

// Goes to enter directly instead of through e.fn, because the entries fix their share at 0 of 1.
int teml_call_share(const teml_kernel_entry &e, const conv_out_desc *out, const conv_in_desc *in,
                    std::uintptr_t weights, std::uintptr_t bias, const teml_params *params,
                    const std::int32_t *controls, std::uint32_t share, std::uint32_t shares, const std::int32_t *taps) {
    // With shares = 4 the valid shares are 0 to 3. Zero shares is refused too, before any core
    // could divide work by it.
    if (shares == 0 || share >= shares) return teml_core::refuse(e.name, params, "a share outside its count");
    return enter(e.name, e.body, out, in, weights, bias, params, e.sig == teml_sig::k5 ? nullptr : controls, share,
                 shares, nullptr, taps);
}

int teml_call_spread(const teml_kernel_entry &e, const conv_out_desc *out, const conv_in_desc *in,
                     std::uintptr_t weights, std::uintptr_t bias, const teml_params *params,
                     const std::int32_t *controls, const teml_spreader &sp, const std::int32_t *taps) {
    // The entries' own arguments are the only ones a computed body reads (the low-precision forms refuse), so
    // the spread call takes the same path as the entry would.
    return enter(e.name, e.body, out, in, weights, bias, params, e.sig == teml_sig::k5 ? nullptr : controls, 0, 1, &sp,
                 taps);
}

} // namespace kxn
