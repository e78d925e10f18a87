#ifndef NYRA_LUMO_OBJECT_LUMOFEATURES_H
#define NYRA_LUMO_OBJECT_LUMOFEATURES_H

#include <array>
#include <cstdint>
#include <utility>

namespace nyra::lumo::object {

// Feature identifiers of a feature set.
namespace feature {
inline constexpr uint32_t kArch = 0;
inline constexpr uint32_t kVtcmSize = 1;
inline constexpr uint32_t kFp16 = 2;
inline constexpr uint32_t kDlbc = 3;
inline constexpr uint32_t kDlbcWeights = 4;
inline constexpr uint32_t kSparseWeights = 5;
inline constexpr uint32_t kNumCores = 6;
inline constexpr uint32_t kSlcAllocator = 7;
} // namespace feature

// A feature set: eight (identifier, value) pairs for identifiers 0 to 7 (0 arch, 1 vtcm size, 2 fp16, 3 dlbc,
// 4 dlbc weights, 5 sparse weights compression, 6 number of cores, 7 slc allocator) and one trailing word.
// A graph's requested and configured features use it, and so does the router's per-core-type table of
// supported features, whose trailing word is the SoC model.
struct LumoFeatures {
    static constexpr uint32_t kCount = 8;
    std::array<std::pair<uint32_t, uint32_t>, kCount> features{};
    uint32_t trailing = 0;

    // Every identifier in place, every value 0 but one core.
    static LumoFeatures makeDefault();
    uint32_t value(uint32_t id) const { return id < kCount ? features[id].second : 0; }
    void setValue(uint32_t id, uint32_t v) {
        if (id < kCount) features[id].second = v;
    }
};

} // namespace nyra::lumo::object

#endif
