// Matrix-unit power: direct KAP requests, the hysteresis voter with its "LUMO_PERF" thread, and the
// matrix-unit lock of a VTCM context.

#include "kxn/teml_power.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/crm.h"
#include "host/kap.h"
#include "kxn/log.h"

namespace {

constexpr const char *kPerfFile = "nn_rsrc_perf";
constexpr const char *kOsFile = "os_ostra";

std::atomic_ref<std::uint32_t> counter_of(TemlPowerVoter &v) {
    return std::atomic_ref<std::uint32_t>(v.temlVoteCounter);
}

std::uint64_t doubled_delay(const TemlPowerVoter &v) {
    return 2ull * v.power_off_delay_us;
}

void hysteresis_thread_main(void * /*arg*/) {
    TemlPowerVoter &v = TemlPowerVoter::instance();
    std::uint64_t timeout = TemlPowerVoter::kNoTimeoutUs;
    for (;;) {
        std::uint32_t bits = 0;
        const int status = ostra_signal_wait_timed(&v.signal, 0xF, OSTRA_SIGNAL_WAIT_ANY, &bits, timeout);
        NN_LOG(11, "%s:103:LUMO_PERF: TEML hysteresis status %d event 0x%08x\n", kPerfFile, status, bits);
        if (status == OSTRA_TIMEOUT) {
            if (counter_of(v).load() > 0) {
                timeout = doubled_delay(v);
                continue;
            }
            if (nn_mutex_trylock_fastpath(&v.mutex) != 0) {
                // An execution is starting or a power transition runs: never wait for it, look again later.
                timeout = v.power_off_delay_us;
                NN_LOG(3, "%s:136:LUMO_PERF: Mutex occupied by other thread.\n", kPerfFile);
                continue;
            }
            const std::uint32_t votes = counter_of(v).load();
            if (votes != 0 || !v.powered) {
                NN_LOG_ERROR("%s:129::ERROR:LUMO_PERF: Signal timeout but teml vote count is not zero (%d) and/or "
                             "teml is off\n",
                             kPerfFile, static_cast<int>(votes));
            } else {
                NN_LOG(3, "%s:121:LUMO_PERF: TEML hysteresis turning off TEML\n", kPerfFile);
                v.power_off();
                timeout = TemlPowerVoter::kNoTimeoutUs;
            }
            nn_mutex_unlock(&v.mutex);
            continue;
        }
        ostra_signal_clear(&v.signal, bits & 0xF);
        timeout = (bits & TemlPowerVoter::kSignalPoweredOn) ? doubled_delay(v) : TemlPowerVoter::kNoTimeoutUs;
        if (bits & TemlPowerVoter::kSignalExit) {
            NN_LOG(11, "%s:151:LUMO_PERF: thread exit\n", kPerfFile);
            ostra_thread_exit(0);
        }
    }
}

} // namespace

int teml_power_set(void *context, bool on) {
    const KapPowerRequest request{KAP_POWER_TEML, on ? 1 : 0};
    const int ret = KAP_power_set(context, &request);
    if (ret != 0) {
        NN_LOG_ERROR("%s:48::ERROR:LUMO_PERF: couldn't power teml enable %d ret=%x\n\n", kPerfFile, on ? 1 : 0,
                     static_cast<unsigned>(ret));
    }
    return ret;
}

TemlPowerVoter &TemlPowerVoter::instance() {
    // Never destroyed: graphs that are still registered when the process exits leave their votes from
    // their own destructors, which may run after any function-local static is gone.
    static TemlPowerVoter &voter = *new TemlPowerVoter;
    return voter;
}

TemlPowerVoter::~TemlPowerVoter() {
    // Graphs still registered at exit leave the thread running; it must be gone before its stack is.
    if (thread_started) {
        ostra_signal_set(&signal, kSignalExit);
        int status = 0;
        (void)ostra_thread_join(thread_id, &status);
        ostra_signal_destroy(&signal);
        thread_started = false;
    }
}

int TemlPowerVoter::power_off() {
    if (!powered) return 0;
    const KapPowerRequest request{KAP_POWER_TEML, 0};
    int ret = KAP_power_set(power_client, &request);
    if (ret != 0) {
        NN_LOG_ERROR("%s:48::ERROR:LUMO_PERF: couldn't power teml enable %d ret=%x\n\n", kPerfFile, 0,
                     static_cast<unsigned>(ret));
        NN_LOG_ERROR("%s:61::ERROR:LUMO_PERF: couldn't power off teml ret=%x\n\n", kPerfFile,
                     static_cast<unsigned>(ret));
        return ret;
    }
    NN_LOG(3, "%s:63:LUMO_PERF: TEML power is OFF.\n", kPerfFile);
    powered = false;
    ret = nn_os_destroy_client(power_client);
    if (ret != 0) {
        NN_LOG_ERROR("%s:68::ERROR:LUMO_PERF: cannot destroy context id ret=%x\n\n", kPerfFile,
                     static_cast<unsigned>(ret));
    }
    NN_LOG(11, "%s:73:LUMO_PERF: teml power off ret=%x\n\n", kPerfFile, static_cast<unsigned>(ret));
    return ret;
}

int TemlPowerVoter::start_thread() {
    stack.reset(new unsigned char[kStackSize]());
    int priority = 0;
    (void)nn_os_get_current_thread_priority(&priority);

    OstraThreadAttr attr;
    ostra_thread_attr_init(&attr);
    ostra_thread_attr_set_name(&attr, "LUMO_PERF");
    ostra_thread_attr_set_priority(&attr, priority);
    ostra_thread_attr_set_stack(&attr, stack.get(), kStackSize); // the host enlarges it

    NN_LOG(3, "%s:175:Starting perf hysteresis thread.\n", kPerfFile);
    const int ret = ostra_thread_create(&thread_id, &attr, hysteresis_thread_main, nullptr);
    if (ret != 0) {
        NN_LOG_ERROR("%s:179::ERROR:LUMO_PERF:Could not create voter thread:: %d\n", kPerfFile, ret);
        thread_id = 0;
    }
    return ret;
}

int stopPerfHysteresisThread(TemlPowerVoter &v) {
    int power_error = 0;
    if (counter_of(v).load() == 0 && v.powered) {
        NN_LOG(11, "%s:206:LUMO_PERF: TEML hysteresis turning off TEML deinit\n", kPerfFile);
        power_error = v.power_off();
        if (power_error != 0) NN_LOG_ERROR("%s:209::ERROR:LUMO_PERF: Unable to turn off TEML\n", kPerfFile);
    }
    ostra_signal_set(&v.signal, TemlPowerVoter::kSignalExit);
    int status = 0;
    int join = ostra_thread_join(v.thread_id, &status);
    if (join == 30) join = 0; // the thread had already ended
    v.stack.reset();
    ostra_signal_destroy(&v.signal);
    v.thread_started = false;
    v.thread_id = 0;
    NN_LOG(11, "%s:228:LUMO_PERF: stopPerfHysteresisThread status %d\n", kPerfFile, join);
    return power_error != 0 ? power_error : join;
}

int TemlPowerVoter::handle_event(int event) {
    switch (event) {
    case kEventVote: {
        auto count = counter_of(*this);
        for (std::uint32_t seen = count.load(); seen != 0;) {
            if (count.compare_exchange_weak(seen, seen + 1)) return 0;
        }
        nn_mutex_lock(&mutex);
        if (powered) {
            NN_LOG(11, "%s:305:LUMO_PERF: teml already powered on\n", kPerfFile);
            count.fetch_add(1);
            nn_mutex_unlock(&mutex);
            return 0;
        }
        if (count.load() != 0) {
            NN_LOG_ERROR("%s:299::ERROR:LUMO_PERF: teml should already be on                         when "
                         "temlVoteCounter is non-zero\n",
                         kPerfFile);
            nn_mutex_unlock(&mutex);
            return 26;
        }
        const int ret = teml_power_set(power_client, true);
        if (ret != 0) {
            NN_LOG_ERROR("%s:295::ERROR:LUMO_PERF: error power on teml\n", kPerfFile);
            nn_mutex_unlock(&mutex);
            return ret;
        }
        NN_LOG(3, "%s:290:LUMO_PERF: TEML power is ON.\n", kPerfFile);
        powered = true;
        count.fetch_add(1);
        // Without a running thread nothing would ever power the unit off; only a started thread listens.
        if (thread_started) ostra_signal_set(&signal, kSignalPoweredOn);
        nn_mutex_unlock(&mutex);
        return 0;
    }
    case kEventUnvote: {
        auto count = counter_of(*this);
        for (std::uint32_t seen = count.load(); seen != 0;) {
            if (count.compare_exchange_weak(seen, seen - 1)) break;
        }
        if (count.load() == 0) {
            NN_LOG(11, "%s:320:LUMO_PERF: start timer to turn off teml\n", kPerfFile);
        } else {
            NN_LOG(11, "%s:323:LUMO_PERF: inference already in progress\n", kPerfFile);
        }
        return 0;
    }
    case kEventClientAdded: {
        nn_mutex_lock(&mutex);
        if (!thread_started) {
            ostra_signal_init(&signal);
            const int ret = start_thread();
            if (ret != 0) {
                ostra_signal_destroy(&signal);
                stack.reset();
                nn_mutex_unlock(&mutex);
                throw std::runtime_error("Could not create TEML power voter thread: " + std::to_string(ret));
            }
            thread_started = true;
            // A vote taken before the thread listened would otherwise never be timed out.
            if (powered) ostra_signal_set(&signal, kSignalPoweredOn);
        }
        ++client_count;
        NN_LOG(11, "%s:250:LUMO_PERF: teml client added %lu\n", kPerfFile, static_cast<unsigned long>(client_count));
        nn_mutex_unlock(&mutex);
        return 0;
    }
    case kEventClientRemoved: {
        nn_mutex_lock(&mutex);
        if (client_count == 0) {
            NN_LOG_ERROR("%s:260::ERROR:LUMO_PERF: number of clients is less than 0 (%lu)\n", kPerfFile, 0ul);
        } else {
            --client_count;
        }
        NN_LOG(11, "%s:262:LUMO_PERF: teml client destroyed %lu\n", kPerfFile,
               static_cast<unsigned long>(client_count));
        int ret = 0;
        if (client_count == 0 && thread_started) {
            ret = stopPerfHysteresisThread(*this);
            if (ret != 0) NN_LOG_ERROR("%s:266::ERROR:LUMO_PERF: error cleaning LUMO_PERF thread\n", kPerfFile);
        }
        nn_mutex_unlock(&mutex);
        return ret;
    }
    default:
        return 0;
    }
}

void nn_os_init_perf_hysteresis(bool use, const void *client) {
    TemlPowerVoter &v = TemlPowerVoter::instance();
    nn_mutex_lock(&v.clients_mutex);
    const bool registered = v.hysteresis_clients.count(client) != 0;
    try {
        if (use && !registered) {
            v.hysteresis_clients.insert(client);
            v.clients_changes.fetch_add(1, std::memory_order_release);
            v.handle_event(TemlPowerVoter::kEventClientAdded);
        } else if (!use && registered) {
            v.hysteresis_clients.erase(client);
            v.clients_changes.fetch_add(1, std::memory_order_release);
            v.handle_event(TemlPowerVoter::kEventClientRemoved);
        }
    } catch (...) {
        v.hysteresis_clients.erase(client);
        v.clients_changes.fetch_add(1, std::memory_order_release);
        nn_mutex_unlock(&v.clients_mutex);
        throw;
    }
    nn_mutex_unlock(&v.clients_mutex);
}

void nn_os_deinit_perf_hysteresis(const void *client) {
    TemlPowerVoter &v = TemlPowerVoter::instance();
    nn_mutex_lock(&v.clients_mutex);
    if (v.hysteresis_clients.erase(client) != 0) {
        v.clients_changes.fetch_add(1, std::memory_order_release);
        v.handle_event(TemlPowerVoter::kEventClientRemoved);
    }
    nn_mutex_unlock(&v.clients_mutex);
}

namespace {

// The last client this thread looked up, with the change count its answer was read at. An execution asks
// twice for the same graph (power on, power off), and the set rarely changes between executions.
struct ClientLookup {
    const void *client = nullptr;
    std::uint64_t changes = ~std::uint64_t{0};
    bool used = false;
};
thread_local ClientLookup t_last_lookup;

bool uses_hysteresis(const void *client) {
    TemlPowerVoter &v = TemlPowerVoter::instance();
    ClientLookup &last = t_last_lookup;
    if (last.client == client && last.changes == v.clients_changes.load(std::memory_order_acquire)) return last.used;
    nn_mutex_lock(&v.clients_mutex);
    const bool used = v.hysteresis_clients.count(client) != 0;
    const std::uint64_t changes = v.clients_changes.load(std::memory_order_relaxed);
    nn_mutex_unlock(&v.clients_mutex);
    last = {client, changes, used};
    return used;
}

} // namespace

int nn_os_teml_power_on(void *context) {
    if (uses_hysteresis(context)) return TemlPowerVoter::instance().handle_event(TemlPowerVoter::kEventVote);
    const int ret = teml_power_set(context, true);
    NN_LOG(11, "%s:168:LUMO_PERF: teml powered on with no hysteresis\n", kOsFile);
    return ret;
}

int nn_os_teml_power_off(void *context) {
    if (uses_hysteresis(context)) return TemlPowerVoter::instance().handle_event(TemlPowerVoter::kEventUnvote);
    const int ret = teml_power_set(context, false);
    if (ret != 0)
        NN_LOG_ERROR("%s:185::ERROR:LUMO_PERF: couldn't power off teml ret=%x\n", kOsFile, static_cast<unsigned>(ret));
    NN_LOG(11, "%s:187:LUMO_PERF: teml powered off with no hysteresis\n", kOsFile);
    return ret;
}

int nn_os_set_teml_timeout_interval_us(unsigned microseconds) {
    TemlPowerVoter::instance().power_off_delay_us = microseconds;
    return 0;
}

int nn_os_destroy_client(void *context) {
    const int ret = KAP_power_destroy_client ? KAP_power_destroy_client(context) : static_cast<int>(0x8000046Cu);
    if (ret != 0) {
        NN_LOG_ERROR("%s:197::ERROR:error destroying kap client\n", kOsFile);
        return ret;
    }
    NN_LOG(11, "%s:199:destroying teml kap client\n", kOsFile);
    return 0;
}

bool os_teml_lock(std::uint32_t *context_id) {
    NN_LOG(3, "%s:229:os_teml_lock:  Locking TEML, context 0x%x\n", kOsFile, *context_id);
    const int ret =
        compute_resource_teml_lock ? compute_resource_teml_lock(*context_id) : static_cast<int>(0x80000404u);
    if (ret == 0) return true;
    NN_LOG_ERROR("%s:232::ERROR:os_teml_lock: Can't lock TEML context 0x%x, ret=%d\n", kOsFile, *context_id, ret);
    return false;
}

bool os_teml_unlock(std::uint32_t context_id) {
    NN_LOG(3, "%s:251:os_teml_unlock:  Unlocking TEML, context 0x%x\n", kOsFile, context_id);
    const int ret =
        compute_resource_teml_unlock ? compute_resource_teml_unlock(context_id) : static_cast<int>(0x80000404u);
    if (ret == 0) return true;
    NN_LOG_ERROR("%s:257::ERROR:os_teml_unlock: couldn't unlock TEML for context 0x%x result %d\n", kOsFile, context_id,
                 ret);
    return false;
}
