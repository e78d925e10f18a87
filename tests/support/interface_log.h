#ifndef TESTS_SUPPORT_INTERFACE_LOG_H
#define TESTS_SUPPORT_INTERFACE_LOG_H

// The process-wide provider's interface table and a client log callback that keeps every line it is given,
// for the suites that drive the backend through the table (each in a process of its own).

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"

namespace support {

inline const NyraInterface_Table_t &interfaceTable() {
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(NyraInterface_getProviders(&list, &n), 0u);
    EXPECT_EQ(n, 1u);
    return list[0]->table;
}

// Lines the client callback received, in order; one capture per process, as the callback is a plain function.
class InterfaceLog {
public:
    static void callback(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(mutex());
        store().push_back(text);
    }
    // The lines received since the last call.
    static std::vector<std::string> taken() {
        std::lock_guard lock(mutex());
        std::vector<std::string> out;
        out.swap(store());
        return out;
    }

private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &store() {
        static std::vector<std::string> lines;
        return lines;
    }
};

inline bool has(const std::vector<std::string> &all, const std::string &line) {
    for (const auto &l : all)
        if (l == line) return true;
    return false;
}

// Lines of the core validation's logger (they carry no level prefix).
inline size_t coreLines(const std::vector<std::string> &all) {
    size_t n = 0;
    for (const auto &l : all)
        n += l.rfind(" <", 0) != 0;
    return n;
}

} // namespace support

#endif
