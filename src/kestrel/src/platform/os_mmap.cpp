#include <cstdint>

#include "host/kap.h"
#include "kxn/log.h"
#include "kxn/os_services.h"

namespace {

constexpr const char *kFile = "os_ostra";

constexpr std::uint32_t kProtUncached = 0x13;
constexpr std::uint32_t kProtByAccess[5] = {0x11, 0x13, 0x13, 0x21, 0x23}; // access kinds 1-5
constexpr std::uint32_t kProtDefault = 0x23;

constexpr std::uint64_t kMapFailed = ~0ull;

std::uint32_t protection_for(int access, bool uncached) {
    if (uncached) return kProtUncached;
    if (access >= 1 && access <= 5) return kProtByAccess[access - 1];
    return kProtDefault;
}

// The newer pair is used only when the platform has both halves of it.
bool have_mmap2() {
    return KAP_mmap2 != nullptr && KAP_munmap2 != nullptr;
}

} // namespace

std::uint64_t nn_dma_mmap(int fd, unsigned size, int access, bool uncached) {
    const std::uint32_t prot = protection_for(access, uncached);
    std::uint64_t addr =
        have_mmap2() ? KAP_mmap2(nullptr, size, prot, 0, fd, 0) : KAP_mmap(nullptr, size, prot, 0, fd, 0);
    if (addr == kMapFailed) addr = 0;
    NN_LOG(1, "%s:1229:WARNING:shmem mmap for FD %d [%d B] ostra_va 0x%llx\n", kFile, fd, static_cast<int>(size),
           static_cast<unsigned long long>(addr));
    return addr;
}

int nn_dma_munmap(std::uint64_t addr, unsigned size) {
    NN_LOG(1, "%s:1235:WARNING:shmem munmap for [%d B] ostra_va 0x%llx\n", kFile, static_cast<int>(size),
           static_cast<unsigned long long>(addr));
    return have_mmap2() ? KAP_munmap2(addr, size) : KAP_munmap(addr, size);
}
