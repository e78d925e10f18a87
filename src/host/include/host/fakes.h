#ifndef HOST_FAKES_H
#define HOST_FAKES_H

// Observation and fault hooks of the host platform, for tests. Nothing on a device corresponds to these.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/kap.h"

namespace host {

// Every line that reaches the KAP debug channel, with what the engine passed alongside it.
struct DebugLine {
    int level;
    std::string file;
    int line;
    std::string text;
};
using DebugSink = std::function<void(const DebugLine &)>;
// Installs a sink for the debug channel (null: back to stderr). Returns the previous one.
DebugSink set_debug_sink(DebugSink sink);

// Power requests seen by KAP_power_set, and the result it gives (0 by default).
struct PowerRecord {
    unsigned calls = 0;
    unsigned destroy_calls = 0;
    int last_type = -1;
    int last_power_up = -1;
    void *last_context = nullptr;
};
PowerRecord &power_record();
void set_power_set_result(int result);
// What KAP_power_destroy_client answers (0 by default) and KAP_mem_set_grow_size (0 by default). Clearing the
// function pointer KAP_power_destroy_client makes the platform lack that call.
void set_power_destroy_result(int result);
void set_grow_size_result(int result);

// The recent power requests and client releases (at least the last 2048) in call order, with the request as it
// was passed and the answer.
struct PowerEvent {
    enum class Kind { Set, DestroyClient };
    Kind kind;
    void *context;
    KapPowerRequest request;
    int result;
};
std::vector<PowerEvent> power_events();
void clear_power_events();

// Counts of cache maintenance calls and the last mmap protection word, for assertions.
struct CallCounts {
    unsigned cache_clean = 0;
    unsigned cache_phys_clean = 0;
    int last_cache_op = -1;
    std::uint32_t last_mmap_prot = 0;
    std::uint64_t last_grow_min = 0;
    std::uint64_t last_grow_max = 0;
    unsigned grow_calls = 0;
};
CallCounts &call_counts();

// Refuse the next n thread creations (ostra_thread_create answers non-zero).
void fail_next_thread_creates(unsigned n);
// Let the next `successes` thread creations through, then refuse n.
void fail_thread_creates_after(unsigned successes, unsigned n);

// The page mappings of host/pages.h that are not yet unmapped: how many, and their bytes in whole pages.
struct MappedPages {
    unsigned mappings = 0;
    std::uint64_t bytes = 0;
};
MappedPages mapped_pages();
// Refuse the next n page mappings (map_pages answers null).
void fail_next_page_maps(unsigned n);

// A driver stand-in: when installed, u2g_client_open(name) for its name succeeds and the qdi calls go
// to it. handle >= 0. Without one, opening any driver answers a negative handle.
struct FakeDriver {
    std::string name;
    std::function<int(int method, void *arg0, void *arg1)> invoke;
};
void install_driver(FakeDriver driver);
void remove_driver();

// Restores every hook above and the weakly bound KAP calls to their defaults.
void reset_fakes();

} // namespace host

#endif
