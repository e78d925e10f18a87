// Doorbell waits and posts between the cores of a barrel.

#include "kxn/mailbox.h"

#include <atomic>

#include "host/mc_shm.h"
#include "kxn/log.h"
#include "kxn/os_services.h"
#include "kxn/os_sync.h"
#include "kxn/status.h"

namespace kxn {

namespace {

constexpr const char *kFile = "mailbox";

bool aborted(const std::uint32_t *flags) {
    return flags != nullptr &&
           (std::atomic_ref<const std::uint32_t>(*flags).load(std::memory_order_relaxed) & kExecFlagAbort) != 0;
}

} // namespace

std::uintptr_t Mailbox::get_mailbox(std::uint32_t m) const {
    if (m >= mailboxes.size()) {
        NN_LOG_ERROR("%s:22::ERROR:Invalid MCID specified:  %d, valid range: 0-%zu\n", kFile, static_cast<int>(m),
                     mailboxes.size());
        return 0;
    }
    return mailboxes[m];
}

void Mailbox::get_mailbox(std::uint32_t m, std::uintptr_t &out) const {
    if (m >= mailboxes.size()) {
        NN_LOG_ERROR("%s:34::ERROR:Invalid MCID specified:  %d, valid range: 0-%zu\n", kFile, static_cast<int>(m),
                     mailboxes.size());
        out = 0;
        return;
    }
    out = mailboxes[m];
}

void Mailbox::set_mailbox(std::uint32_t m, std::uintptr_t address) {
    if (m >= mailboxes.size()) mailboxes.resize(std::size_t(m) + 1, 0);
    mailboxes[m] = address;
}

bool Mailbox::attach_shared(std::uint32_t id, std::uint32_t cores) {
    if (id >= cores) return false;
    for (std::uint32_t m = 0; m < cores; ++m) {
        std::uint32_t *box = host::mc_mailbox(m);
        if (box == nullptr) return false;
        set_mailbox(m, reinterpret_cast<std::uintptr_t>(box));
    }
    mc_id = id;
    doorbells = host::mc_mailbox(id);
    return true;
}

int Mailbox::wait(std::uint32_t i, std::uint32_t v, const std::uint32_t *exec_flags) const {
    if (nn_atomic_load_acquire_u32(&doorbells[i]) >= v) return 0;
    for (;;) {
        if (aborted(exec_flags)) return -1;
        nn_os_cpu_powernap();
        if (nn_atomic_load_acquire_u32(&doorbells[i]) >= v) return 0;
    }
}

int Mailbox::post(std::uint32_t m, std::uint32_t i, std::uint32_t v, const std::uint32_t *exec_flags) {
    if (v > 1 && nn_atomic_load_acquire_u32(&doorbells[i]) < v - 1) {
        if (wait(i, v - 1, exec_flags) != 0) return -1;
    }
    // The post reaches the mailbox of the core it names, as the send's log line says.
    const std::uintptr_t target = get_mailbox(m);
    if (target == 0) {
        NN_LOG_ERROR("%s:60::ERROR:no mailbox registered for MC ID %d\n", kFile, static_cast<int>(m));
        return -2;
    }
    nn_atomic_store_u32(reinterpret_cast<std::uint32_t *>(target) + i, v);
    nn_atomic_store_u32(&doorbells[i], v);
    return 0;
}

} // namespace kxn
