#ifndef NYRA_INTERNAL_CATCHATBOUNDARY_H
#define NYRA_INTERNAL_CATCHATBOUNDARY_H

// The one barrier between the C++ inside the three libraries and the C callers outside them: whatever is thrown
// below an exported function or an interface-table slot stops here, is sorted into one of three kinds, and
// becomes the failure status that the library's policy gives for that kind, after one log line naming the entry.
//
// A library states its policy once (a type with a static, non-throwing
// `R failed(const char *entry, Thrown kind, const char *what)`) and either runs a body through catchAll or fills
// its table with NYRA_GUARDED(Policy, function). The try block costs nothing while nothing is thrown.
//
// Not installed: only the libraries' own sources include it.

#include <cstddef>
#include <exception>
#include <new>

namespace nyra::boundary {

enum class Thrown { OutOfMemory, Exception, Unknown };

// body()'s answer, or failed(kind, what) when body throws. failed must not throw: it is called from a handler of
// a function that is noexcept.
template <typename Failed, typename Body> auto catchAll(Failed &&failed, Body &&body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc &e) {
        return failed(Thrown::OutOfMemory, e.what());
    } catch (const std::exception &e) {
        return failed(Thrown::Exception, e.what());
    } catch (...) {
        return failed(Thrown::Unknown, "unknown exception");
    }
}

// An entry's name as a template argument, for the log line.
template <std::size_t N> struct EntryName {
    char text[N];
    constexpr EntryName(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};

// Fn with the barrier around it, of Fn's own signature, for interface tables.
template <typename Policy, EntryName Name, auto Fn, typename = decltype(Fn)> struct Guarded;
template <typename Policy, EntryName Name, auto Fn, typename R, typename... A>
struct Guarded<Policy, Name, Fn, R (*)(A...)> {
    static R call(A... a) noexcept {
        return catchAll([](Thrown kind, const char *what) noexcept { return Policy::failed(Name.text, kind, what); },
                        [&]() -> R { return Fn(a...); });
    }
};

} // namespace nyra::boundary

// The barrier-wrapped form of function fn for a table slot, its failures answered by Policy.
#define NYRA_GUARDED(Policy, fn) (&::nyra::boundary::Guarded<Policy, #fn, &fn>::call)

#endif
