/*
 * Orders, compares and hashes pairs of offset and scale.
 */
#include "kxn/quantize.h"

#include <bit>

namespace kxn {

std::uint32_t qparms_hash(const QParms &q) {
    // The shift drops the sign bit, so scales 0.0 and -0.0, equal to qparms_equal, hash alike.
    return (static_cast<std::uint32_t>(q.offset) * 67169u) ^ (std::bit_cast<std::uint32_t>(q.scale) << 1);
}

int qparms_compare(const QParms &a, const QParms &b) {
    if (a.offset != b.offset) return a.offset < b.offset ? -1 : 1;
    if (a.scale == b.scale) return 0;
    return b.scale > a.scale ? -1 : 1;
}

bool qparms_equal(const QParms &a, const QParms &b) {
    return a.offset == b.offset && a.scale == b.scale;
}

} // namespace kxn
