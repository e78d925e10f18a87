#include <cstdint>

#include "host/ostra.h"
#include "kxn/log.h"
#include "kxn/os_services.h"

namespace {

constexpr const char *kFile = "os_ostra";
constexpr const char *kCengDevice = "/dev/ceng";

// Major, minor, patch: the driver must be newer than this.
constexpr std::uint32_t kMinMajor = 1, kMinMinor = 0, kMinPatch = 22;

bool version_above_minimum(const std::uint32_t v[3]) {
    if (v[0] != kMinMajor) return v[0] > kMinMajor;
    if (v[1] != kMinMinor) return v[1] > kMinMinor;
    return v[2] > kMinPatch;
}

} // namespace

int ceng_open() {
    return u2g_client_open(kCengDevice);
}

int ceng_close(int handle) {
    return u2g_client_close(handle);
}

int ceng_configure(int handle, ceng_format_t format, const std::uint32_t *value, const void *, std::uint64_t size,
                   const std::uintptr_t *address, void *aperture) {
    CengConfigParams params{};
    params.format = static_cast<std::uint8_t>(format);
    params.value = *value;
    params.size = static_cast<std::uint32_t>(size);
    params.address = *address;
    return ostra_qdi_qhi5(0, handle, kCengConfigure, &params, aperture);
}

int ceng_release_aperture(int handle, std::uint32_t aperture_id) {
    return ostra_qdi_qhi4(0, handle, kCengReleaseAperture, reinterpret_cast<void *>(std::uintptr_t{aperture_id}));
}

bool ceng_check_version(int handle) {
    std::uint32_t version[3] = {0, 0, 0};
    if (ostra_qdi_qhi4(0, handle, kCengGetVersion, version) < 0) {
        NN_LOG(11, "%s:1013:CENG failed get version\n", kFile);
        return false;
    }
    NN_LOG(11, "%s:1016:CENG Driver version: %lu.%lu.%lu\n", kFile, static_cast<unsigned long>(version[0]),
           static_cast<unsigned long>(version[1]), static_cast<unsigned long>(version[2]));
    if (version_above_minimum(version)) return true;
    NN_LOG(11, "%s:1026:CENG version incompatible with DLBC\n", kFile);
    return false;
}

int ceng_get_compression_stat(int handle, void *out) {
    const int result = ostra_qdi_qhi4(0, handle, kCengGetStats, out);
    if (result < 0) NN_LOG(11, "%s:1074:CENG: failed to get compression ratio\n", kFile);
    return result;
}

void ceng_clear_stats(int handle) {
    if (ostra_qdi_qhi3(0, handle, kCengClearStats) < 0) NN_LOG(11, "%s:1066:CENG: failed to clear stats\n", kFile);
}
