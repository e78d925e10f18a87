#include "support/resident_memory.h"

#include <cstdio>
#include <cstring>

namespace support {

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes; nullopt when absent.
std::optional<std::uint64_t> status_bytes(const char *name) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return std::nullopt;
    std::optional<std::uint64_t> out;
    char line[256];
    const std::size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long kib = 0;
        if (std::strncmp(line, name, n) == 0 && line[n] == ':' && std::sscanf(line + n + 1, "%llu", &kib) == 1) {
            out = std::uint64_t(kib) * 1024;
            break;
        }
    }
    std::fclose(f);
    return out;
}

// Writing 5 restarts the peak resident size (VmHWM) at the current size.
bool restart_peak() {
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool written = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && written;
}

} // namespace

std::optional<std::uint64_t> resident_growth_during(const std::function<void()> &f) {
    if (!restart_peak()) return std::nullopt;
    const std::optional<std::uint64_t> start = status_bytes("VmRSS");
    const std::optional<std::uint64_t> reset_peak = status_bytes("VmHWM");
    // A kernel that accepts the write but keeps the old peak cannot measure this.
    if (!start || !reset_peak || *reset_peak > *start + (std::uint64_t(1) << 20)) return std::nullopt;
    f();
    const std::optional<std::uint64_t> peak = status_bytes("VmHWM");
    if (!peak) return std::nullopt;
    return *peak > *start ? *peak - *start : 0;
}

} // namespace support
