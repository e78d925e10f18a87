#ifndef HOST_MC_SHM_H
#define HOST_MC_SHM_H

// The memory all cores of a barrel reach. On the host the cores are engine instances in one process, so
// a mailbox is a process-wide, zeroed, 128-byte aligned region per MC ID that stays put until reset.

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr std::size_t kMcMailboxBytes = 64 * 1024;

// The mailbox of MC ID m (created zeroed on first use); null for m at or above kMaxMcIds.
inline constexpr std::uint32_t kMaxMcIds = 256;
std::uint32_t *mc_mailbox(std::uint32_t m);
// Frees every mailbox; no core may still use one.
void mc_mailbox_reset();

} // namespace host

#endif
