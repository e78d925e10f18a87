// The partial-sum kernel left to the compiler: the channel maximum, a plain loop that it vectorises. (The
// chunks' bodies are poolsum-inl.h's.)

#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "pool/pool.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pool/poolsum.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {

namespace {
// One 128-byte vector into the accumulator, lanes of each 32-lane group from `from` on counted as 0.
inline void max_into(std::uint8_t *__restrict acc, const std::uint8_t *__restrict v, std::uint32_t from) {
    std::uint8_t keep[32];
    for (std::uint32_t j = 0; j < 32; ++j)
        keep[j] = j < from ? 0xFF : 0;
    for (std::uint32_t g = 0; g < 4; ++g)
        for (std::uint32_t j = 0; j < 32; ++j) {
            const std::uint8_t x = v[32 * g + j] & keep[j];
            acc[32 * g + j] = acc[32 * g + j] > x ? acc[32 * g + j] : x;
        }
}
} // namespace

void maxpool_ub_channels_vexa(void *const *out_entry, void *const *in_entries, std::uint32_t d, std::uint32_t k) {
    if (d == 0) return;
    const std::uint32_t blocks = (d + 31) / 32, tail = d % 32 == 0 ? 32 : d % 32;
    // Codes are never below 0, so the channels past d count as 0, as an accumulator that starts at 0 does.
    std::uint8_t acc[128] = {};
    for (std::uint32_t db = 0; db < blocks; ++db)
        max_into(acc, static_cast<const std::uint8_t *>(in_entries[db]) + 128 * k, db + 1 == blocks ? tail : 32);
    // Every lane of a 32-lane group gets the group's maximum (what any order of pairwise steps leaves there).
    std::uint8_t res[128];
    for (std::uint32_t g = 0; g < 4; ++g) {
        std::uint8_t m = 0;
        for (std::uint32_t j = 0; j < 32; ++j)
            m = m > acc[32 * g + j] ? m : acc[32 * g + j];
        for (std::uint32_t j = 0; j < 32; ++j)
            res[32 * g + j] = m;
    }
    std::memcpy(static_cast<std::uint8_t *>(out_entry[0]) + 128 * k, res, 128);
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
