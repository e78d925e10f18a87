// KAP platform services on the host: the debug channel, shared-buffer mapping, power requests, the chip
// family id and sleeps.

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "host/fakes.h"
#include "host/kap.h"
#include "host/settings.h"
#include "internal.h"

namespace {

// Implements the KAP calls on Linux, with results and records that tests control through the
// fakes. Both debug entry points end in one delivery step, which prefers the installed sink and
// otherwise writes to stderr. Power and grow-size calls change nothing on the host: they record
// their arguments and return the configured result. Mapping and sleeping go to the real system
// calls. Four services are also reachable through replaceable function pointers, which the reset
// of the fakes restores.
void deliver(int level, const char *file, int line, std::string text) {
    host::DebugSink sink = host::detail::debug_sink();
    if (sink) {
        sink(host::DebugLine{level, file ? file : "", line, std::move(text)});
        return;
    }
    // The text alone: the engine log passes one fixed position for every message and its text already
    // names the real origin. One call, so that lines of concurrent threads do not interleave.
    const bool ends_line = !text.empty() && text.back() == '\n';
    // The text is an argument and not the format, so a percent sign in it prints as is. A newline
    // is added only when the text lacks one.
    std::fprintf(stderr, "%s%s", text.c_str(), ends_line ? "" : "\n");
}

int debug_v2_default(int level, const char *file, int line, const char *format, ...) {
    if (!format) return -1;
    try {
        va_list args;
        va_start(args, format);
        va_list again;
        // The measuring pass below uses up args, so the printing pass needs its own copy.
        va_copy(again, args);
        const int n = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        std::string text;
        if (n > 0) {
            // vsnprintf counts without the terminator but writes it: "abc" gives n = 3, needs 4
            // bytes here and is cut back to 3 afterwards. With n zero or negative the text stays
            // empty and is still delivered.
            text.resize(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(text.data(), text.size(), format, again);
            text.resize(static_cast<std::size_t>(n));
        }
        va_end(again);
        deliver(level, file, line, std::move(text));
        return 0;
    } catch (...) {
        return -1;
    }
}

int power_destroy_client_default(void *context) {
    std::atomic_ref<unsigned>(host::power_record().destroy_calls).fetch_add(1, std::memory_order_relaxed);
    const int result = host::detail::power_destroy_result();
    // Destroying a client carries no request, so the event gets a default one. The context is only
    // recorded.
    host::detail::log_power_event({host::PowerEvent::Kind::DestroyClient, context, KapPowerRequest{}, result});
    return result;
}

// Bit 0 is read and bit 1 is write, so 3 gives PROT_READ | PROT_WRITE. Other bits are ignored: 4
// alone gives PROT_NONE.
int protection_bits(std::uint32_t prot) {
    int bits = PROT_NONE;
    if (prot & 0x1u) bits |= PROT_READ;
    if (prot & 0x2u) bits |= PROT_WRITE;
    return bits;
}

} // namespace

KapDebugV2Fn KAP_debug_v2 = debug_v2_default;
KapMmap2Fn KAP_mmap2 = KAP_mmap;
KapMunmap2Fn KAP_munmap2 = KAP_munmap;
KapPowerDestroyClientFn KAP_power_destroy_client = power_destroy_client_default;

namespace host::detail {
// Must assign the same defaults as the definitions above. A pointer added there but not here would
// carry one test's replacement into the next.
void reset_kap_pointers() {
    KAP_debug_v2 = debug_v2_default;
    KAP_mmap2 = KAP_mmap;
    KAP_munmap2 = KAP_munmap;
    KAP_power_destroy_client = power_destroy_client_default;
}
} // namespace host::detail

// An exception from the sink or from building the string becomes -1, so none reaches the caller.
int KAP_debug(const char *message, int level, const char *file, int line) {
    try {
        deliver(level, file, line, message ? message : "");
        return 0;
    } catch (...) {
        return -1;
    }
}

std::uint64_t KAP_mmap(void *addr, std::size_t size, std::uint32_t prot, std::uint32_t /*flags*/, int fd,
                       std::int64_t offset) {
    // Records the caller's value before translation, so tests also see bits that protection_bits
    // drops.
    std::atomic_ref<std::uint32_t>(host::call_counts().last_mmap_prot).store(prot, std::memory_order_relaxed);
    // Shared buffers are shared with whoever else holds the descriptor: always MAP_SHARED, the address
    // only a hint.
    void *p = mmap(addr, size, protection_bits(prot), MAP_SHARED, fd, static_cast<off_t>(offset));
    // Failure is reported as all 64 bits set, not as 0.
    return p == MAP_FAILED ? ~std::uint64_t{0} : reinterpret_cast<std::uintptr_t>(p);
}

int KAP_munmap(std::uint64_t addr, std::size_t size) {
    return munmap(reinterpret_cast<void *>(static_cast<std::uintptr_t>(addr)), size);
}

int KAP_mem_set_grow_size(std::uint64_t min_grow, std::uint64_t max_grow) {
    host::CallCounts &c = host::call_counts();
    std::atomic_ref<std::uint64_t>(c.last_grow_min).store(min_grow, std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(c.last_grow_max).store(max_grow, std::memory_order_relaxed);
    std::atomic_ref<unsigned>(c.grow_calls).fetch_add(1, std::memory_order_relaxed);
    return host::detail::grow_size_result();
}

int KAP_power_set(void *context, const KapPowerRequest *request) {
    // A null request is refused before anything is counted or logged.
    if (!request) return -1;
    host::PowerRecord &r = host::power_record();
    std::atomic_ref<int>(r.last_type).store(request->type, std::memory_order_relaxed);
    std::atomic_ref<int>(r.last_power_up).store(request->power_up, std::memory_order_relaxed);
    std::atomic_ref<void *>(r.last_context).store(context, std::memory_order_relaxed);
    // Counted last and with release order: a reader that loads the new count with acquire also
    // sees the fields stored above.
    std::atomic_ref<unsigned>(r.calls).fetch_add(1, std::memory_order_release);
    const int result = host::detail::power_set_result();
    host::detail::log_power_event({host::PowerEvent::Kind::Set, context, *request, result});
    return result;
}

std::uint32_t KAP_get_chip_family_id() {
    return host::settings().chip_family_id;
}

void KAP_timer_sleep(std::uint64_t microseconds) {
    constexpr std::uint64_t kMaxSeconds = std::uint64_t{1} << 32;
    timespec left{};
    // Whole seconds are capped at 2^32 to stay within what time_t can hold. For 2500000
    // microseconds this gives 2 seconds and 500000000 nanoseconds.
    left.tv_sec = static_cast<time_t>(std::min<std::uint64_t>(microseconds / 1000000u, kMaxSeconds));
    left.tv_nsec = static_cast<long>(microseconds % 1000000u * 1000u);
    // nanosleep writes the unslept time back into left, so a signal does not shorten or restart
    // the sleep. Any other error ends it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
