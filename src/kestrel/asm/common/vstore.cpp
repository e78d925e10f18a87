// The exact-length store on the host: whole vectors are plain copies, the partial one a copy of exactly its
// bytes (the host's byte-masked store).

#include <cstdint>
#include <cstring>

#include "common/vstore.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/vstore.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::vstore::HWY_NAMESPACE {

void vexa_store_bytes_unaligned(void *dst, std::uint32_t n, const kxn::VexaVector *v0, const kxn::VexaVector *v1) {
    auto *d = static_cast<std::uint8_t *>(dst);
    const kxn::VexaVector *cur = v0;
    if (n >= 128) {
        std::memcpy(d, v0->bytes, 128);
        n -= 128;
        if (n >= 128) {
            std::memcpy(d + 128, v1->bytes, 128);
            return;
        }
        cur = v1;
        d += 128;
    }
    if (n != 0) std::memcpy(d, cur->bytes, n);
}

} // namespace kxn::vstore::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
