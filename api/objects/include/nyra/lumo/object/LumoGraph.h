#ifndef NYRA_LUMO_OBJECT_LUMOGRAPH_H
#define NYRA_LUMO_OBJECT_LUMOGRAPH_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nyra/lumo/object/LumoTensor.h"

namespace nyra::lumo::object {

// A graph's feature set: eight (identifier, value) pairs for identifiers 0 to 7 and one trailing word.
struct LumoFeatures {
    static constexpr uint32_t kCount = 8;
    std::array<std::pair<uint32_t, uint32_t>, kCount> features{};
    uint32_t trailing = 0;

    static LumoFeatures makeDefault();
    uint32_t value(uint32_t id) const { return id < kCount ? features[id].second : 0; }
    void setValue(uint32_t id, uint32_t v) {
        if (id < kCount) features[id].second = v;
    }
};

// Typed settings by slot number; a slot never set reads as 0 (false).
class SettingsTable {
public:
    bool getBool(uint32_t slot) const { return get(slot) != 0; }
    uint32_t getUint32(uint32_t slot) const { return static_cast<uint32_t>(get(slot)); }
    uint64_t getUint64(uint32_t slot) const { return get(slot); }
    void setBool(uint32_t slot, bool v) { values_[slot] = v ? 1 : 0; }
    void setUint32(uint32_t slot, uint32_t v) { values_[slot] = v; }
    void setUint64(uint32_t slot, uint64_t v) { values_[slot] = v; }

private:
    uint64_t get(uint32_t slot) const {
        const auto it = values_.find(slot);
        return it == values_.end() ? 0 : it->second;
    }
    std::map<uint32_t, uint64_t> values_;
};

// Graph settings slots the context blob carries.
namespace graph_setting {
constexpr uint32_t kFlagA = 11;
constexpr uint32_t kFlagB = 12;
constexpr uint32_t kWord16 = 16;
constexpr uint32_t kVtcmOffset = 36;
constexpr uint32_t kVtcmTotalSize = 37;
constexpr uint32_t kWide43 = 43;
constexpr uint32_t kWide44 = 44;
} // namespace graph_setting

// The API layer's graph, as far as saved contexts read and fill it.
class LumoGraph {
public:
    uint32_t getPriority() const { return priority; }

    std::string name;
    uint64_t engineGraphId = 0;
    uint64_t graphWord = 0;
    std::vector<LumoTensor *> inputs;
    std::vector<LumoTensor *> outputs;
    std::map<uint32_t, std::string> idNames;
    LumoFeatures requestedFeatures = LumoFeatures::makeDefault();
    LumoFeatures configuredFeatures = LumoFeatures::makeDefault();
    SettingsTable settings;
    uint32_t priority = 0;
    std::array<uint32_t, 4> graphWords{0, 0, 0, 0xFFFFFFFFu};
    uint64_t quantParamsHash = 0;
    uint32_t sectionWord = 0;
};

// Owner of every tensor object read for a graph; graph input and output lists point into it.
using TensorList = std::vector<std::unique_ptr<LumoTensor>>;

} // namespace nyra::lumo::object

#endif
