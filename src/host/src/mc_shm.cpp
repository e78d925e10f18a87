// Mailbox regions shared by the in-process cores of a barrel.

#include "host/mc_shm.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace host {

namespace {

// Hands out one zeroed mailbox per id, allocated on first request under a mutex and then shared by
// later callers with that id.
std::mutex g_mutex;
std::uint32_t *g_boxes[kMaxMcIds] = {};

} // namespace

std::uint32_t *mc_mailbox(std::uint32_t m) {
    if (m >= kMaxMcIds) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_boxes[m] == nullptr) {
        void *p = std::aligned_alloc(128, kMcMailboxBytes);
        if (p == nullptr) return nullptr;
        std::memset(p, 0, kMcMailboxBytes);
        g_boxes[m] = static_cast<std::uint32_t *>(p);
    }
    return g_boxes[m];
}

// Frees the mailboxes, so pointers obtained earlier must no longer be in use. The next request
// allocates a zeroed one.
void mc_mailbox_reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &b : g_boxes) {
        std::free(b);
        b = nullptr;
    }
}

} // namespace host
