#ifndef KXN_MAILBOX_H
#define KXN_MAILBOX_H

// The multi-core mailboxes of a graph. Each core owns an array of 32-bit doorbell words that every core
// can reach, and knows the base of every core's mailbox by MC ID. On the host the cores are engine
// instances in one process, so a mailbox is ordinary memory shared between their threads.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxn {

class Mailbox {
public:
    std::uint32_t mc_id = 0;
    // Base of the mailbox of each MC ID (0: none registered).
    std::vector<std::uintptr_t> mailboxes;
    // This core's doorbell array, indexed by doorbell index.
    std::uint32_t *doorbells = nullptr;

    // The mailbox base of MC ID m; 0, logged, when m is not below the table size.
    std::uintptr_t get_mailbox(std::uint32_t m) const;
    // The same through an out-parameter (logged with its own line).
    void get_mailbox(std::uint32_t m, std::uintptr_t &out) const;
    // Grows the table to m + 1 entries when needed (new entries 0) and stores the address.
    void set_mailbox(std::uint32_t m, std::uintptr_t address);
    // Sets this core up as MC ID mc_id of a barrel of `cores` cores in this process: the mailbox of every
    // core from the host's shared regions, and this core's own as its doorbell array. False when an MC ID
    // has no region.
    bool attach_shared(std::uint32_t mc_id, std::uint32_t cores);

    // 0 once own doorbell word i holds at least v, -1 when bit 2 of *exec_flags (abort) is seen first.
    // There is no time limit.
    int wait(std::uint32_t i, std::uint32_t v, const std::uint32_t *exec_flags) const;
    // Posts value v on doorbell i of MC ID m: first waits until this core has posted v - 1 on i, then
    // stores v into the target's doorbell word and records it in the own word. 0, or -1 when the wait was
    // aborted (nothing posted). A target without a mailbox is logged and -2 is answered (nothing posted).
    int post(std::uint32_t m, std::uint32_t i, std::uint32_t v, const std::uint32_t *exec_flags);
};

} // namespace kxn

#endif
