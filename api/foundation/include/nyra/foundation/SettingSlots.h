#ifndef NYRA_FOUNDATION_SETTINGSLOTS_H
#define NYRA_FOUNDATION_SETTINGSLOTS_H

// The slots of the graph, context and device settings tables, each family made from its one table
// (GraphSettings.inc, ContextSettings.inc, DeviceSettings.inc): the slot constants, the slot count and
// the facts of every slot by slot number.

#include <array>
#include <cstddef>
#include <cstdint>

namespace nyra {

enum class SettingType : uint8_t { Bool, U32, U64 };

// What the table says of one slot.
struct SettingFacts {
    uint32_t slot;
    SettingType type;
    bool defaulted; // written with status DEFAULT at construction
    uint64_t value; // the default
    uint32_t mark;  // apply mark of the default (kKeepMark: left as it is)
    uint32_t contextSlot;
    uint32_t deviceSlot;
    const char *option;
};

// Mark argument that keeps the slot's mark.
inline constexpr uint32_t kKeepMark = 2;

namespace settings_detail {
template <size_t N> constexpr bool inSlotOrder(const std::array<SettingFacts, N> &rows) {
    for (size_t i = 0; i < N; ++i)
        if (rows[i].slot != i) return false;
    return true;
}
} // namespace settings_detail

namespace device_setting {
#define NYRA_DEVICE_SETTING(name, slot, type, defaulted, value) inline constexpr uint32_t k##name = slot;
#include "nyra/foundation/DeviceSettings.inc"
#undef NYRA_DEVICE_SETTING
inline constexpr uint32_t kCount = 11;
// The slot number that stands for "no device slot".
inline constexpr uint32_t kNone = kCount;

inline constexpr std::array<SettingFacts, kCount> kFacts = {{
#define NYRA_DEVICE_SETTING(name, slot, type, defaulted, value)                                                        \
    {slot, SettingType::type, defaulted, value, kKeepMark, 0, 0, nullptr},
#include "nyra/foundation/DeviceSettings.inc"
#undef NYRA_DEVICE_SETTING
}};
inline constexpr size_t kRowCount = 0
#define NYRA_DEVICE_SETTING(name, slot, type, defaulted, value) +1
#include "nyra/foundation/DeviceSettings.inc"
#undef NYRA_DEVICE_SETTING
    ;
static_assert(kRowCount == kCount, "the table has a row for every slot");
static_assert(settings_detail::inSlotOrder(kFacts), "one device row per slot, in slot order");
} // namespace device_setting

namespace context_setting {
#define NYRA_CONTEXT_SETTING(name, slot, type, value) inline constexpr uint32_t k##name = slot;
#include "nyra/foundation/ContextSettings.inc"
#undef NYRA_CONTEXT_SETTING
inline constexpr uint32_t kCount = 19;
// The slot number that stands for "no context slot".
inline constexpr uint32_t kNone = kCount;

inline constexpr std::array<SettingFacts, kCount> kFacts = {{
#define NYRA_CONTEXT_SETTING(name, slot, type, value) {slot, SettingType::type, true, value, kKeepMark, 0, 0, nullptr},
#include "nyra/foundation/ContextSettings.inc"
#undef NYRA_CONTEXT_SETTING
}};
inline constexpr size_t kRowCount = 0
#define NYRA_CONTEXT_SETTING(name, slot, type, value) +1
#include "nyra/foundation/ContextSettings.inc"
#undef NYRA_CONTEXT_SETTING
    ;
static_assert(kRowCount == kCount, "the table has a row for every slot");
static_assert(settings_detail::inSlotOrder(kFacts), "one context row per slot, in slot order");
} // namespace context_setting

namespace graph_setting {
#define NYRA_GRAPH_SETTING(name, slot, type, defaulted, value, mark, context, device, option)                          \
    inline constexpr uint32_t k##name = slot;
#include "nyra/foundation/GraphSettings.inc"
#undef NYRA_GRAPH_SETTING
inline constexpr uint32_t kCount = 53;

inline constexpr std::array<SettingFacts, kCount> kFacts = {{
#define NYRA_GRAPH_SETTING(name, slot, type, defaulted, value, mark, context, device, option)                          \
    {slot, SettingType::type, defaulted, value, mark, context_setting::k##context, device_setting::k##device, option},
#include "nyra/foundation/GraphSettings.inc"
#undef NYRA_GRAPH_SETTING
}};
inline constexpr size_t kRowCount = 0
#define NYRA_GRAPH_SETTING(name, slot, type, defaulted, value, mark, context, device, option) +1
#include "nyra/foundation/GraphSettings.inc"
#undef NYRA_GRAPH_SETTING
    ;
static_assert(kRowCount == kCount, "the table has a row for every slot");
static_assert(settings_detail::inSlotOrder(kFacts), "one graph row per slot, in slot order");

// Slots that have an option rule and a place in the inheritance map: the VTCM request mode and 20 to 52.
constexpr bool hasOptionRule(uint32_t slot) {
    return slot == kVtcmRequestMode || (slot >= kCostBased && slot < kCount);
}
} // namespace graph_setting

} // namespace nyra

#endif
