#ifndef KXN_TEML_POWER_H
#define KXN_TEML_POWER_H

// Power of the Teml matrix unit, and its lock to a VTCM context.
//
// A graph either switches the unit on and off around each execution itself, or (with power hysteresis)
// votes for it: the voter keeps the unit powered while votes are held, and its "LUMO_PERF" thread
// powers it off once a timeout period passes without a vote. Whether a graph uses hysteresis is the
// graph's own choice, so the voter keeps the set of graphs that registered for it; a graph that did not
// register goes straight to KAP, whatever other graphs chose.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "host/ostra.h"
#include "kxn/os_sync.h"

class TemlPowerVoter {
public:
    static constexpr int kEventVote = 1;
    static constexpr int kEventUnvote = 2;
    static constexpr int kEventClientAdded = 4;
    static constexpr int kEventClientRemoved = 8;

    static constexpr std::uint32_t kSignalPoweredOn = 1;
    static constexpr std::uint32_t kSignalExit = 8;
    static constexpr std::uint64_t kNoTimeoutUs = 0xD55549143EC00ull;
    static constexpr std::size_t kStackSize = 8192;

    static TemlPowerVoter &instance();
    int handle_event(int event);
    int start_thread();
    int power_off();

    TemlPowerVoter() = default;
    TemlPowerVoter(const TemlPowerVoter &) = delete;
    TemlPowerVoter &operator=(const TemlPowerVoter &) = delete;
    ~TemlPowerVoter();

    OstraSignal signal{};
    std::uint32_t temlVoteCounter = 0; // updated atomically
    std::uint32_t client_count = 0;
    std::atomic<bool> powered{false}; // read by the hysteresis thread and by tests without the mutex
    bool thread_started = false;
    OstraThread thread_id = 0;
    std::unique_ptr<unsigned char[]> stack;
    void *power_client = this;
    nn_mutex mutex;
    std::uint32_t power_off_delay_us = 300000;

    // Graphs that registered for hysteresis, guarded by their own lock so that looking a graph up never
    // holds up the hysteresis thread's attempt on the mutex.
    std::set<const void *> hysteresis_clients;
    nn_mutex clients_mutex;
    // Raised (under clients_mutex) whenever hysteresis_clients changes: a thread that looked a client up at
    // the same count may use its answer again without the lock.
    std::atomic<std::uint64_t> clients_changes{0};
};

int stopPerfHysteresisThread(TemlPowerVoter &voter);

// Registers (use true) or unregisters the graph client for power hysteresis.
void nn_os_init_perf_hysteresis(bool use, const void *client);
// Unregisters the graph client when it registered.
void nn_os_deinit_perf_hysteresis(const void *client);

int nn_os_teml_power_on(void *context);
int nn_os_teml_power_off(void *context);
int nn_os_set_teml_timeout_interval_us(unsigned microseconds);
int nn_os_destroy_client(void *context);
int teml_power_set(void *context, bool on);

bool os_teml_lock(std::uint32_t *context_id);
bool os_teml_unlock(std::uint32_t context_id);

#endif
