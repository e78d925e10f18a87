#ifndef TESTS_FAKELIBS_FLARCD_FAKE_H
#define TESTS_FAKELIBS_FLARCD_FAKE_H

// Stand-ins for the decoder's entry points. Each answers a word that names the entry point (its place in
// the lookup order, 1-9, in the top byte) and the low bytes of the arguments it received, so that a test
// sees which function was reached and that the arguments arrived unchanged.

#include <cstdint>

#define FLARCD_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

inline std::uint32_t flarcd_fake_answer(unsigned id, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c = 0) {
    return static_cast<std::uint32_t>(id << 24 | (a & 0xFFu) << 16 | (b & 0xFFu) << 8 | (c & 0xFFu));
}

#define FLARCD_FAKE_STATUS(name, id)                                                                                   \
    FLARCD_FAKE_EXPORT int name(std::uintptr_t a, std::uintptr_t b) {                                                  \
        return static_cast<int>(flarcd_fake_answer(id, a, b));                                                         \
    }
#define FLARCD_FAKE_SIZE(name, id)                                                                                     \
    FLARCD_FAKE_EXPORT std::uint32_t name(std::uintptr_t a, std::uintptr_t b) {                                        \
        return flarcd_fake_answer(id, a, b);                                                                           \
    }
#define FLARCD_FAKE_VOTE(name, id)                                                                                     \
    FLARCD_FAKE_EXPORT int name(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {                                \
        return static_cast<int>(flarcd_fake_answer(id, a, b, c));                                                      \
    }
#define FLARCD_FAKE_ALLOC(name, id)                                                                                    \
    FLARCD_FAKE_EXPORT void *name(std::uintptr_t a, std::uintptr_t b) {                                                \
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(flarcd_fake_answer(id, a, b)));                    \
    }

#endif
