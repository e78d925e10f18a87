#include "kxn/platform_tables.h"

#include <array>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string_view>

namespace {

using CnocRow = std::array<std::uint32_t, 2>;

// Built during static initialisation; nothing looks it up before main.
const std::map<std::string, CnocRow> g_cnoc_types = {
    {"GINKGO", {0x800u, 23u}},
    {"", {0x4001000u, 23u}},
};

struct ChipName {
    std::string_view name;
    std::uint32_t family;
};

// Each family's code name, then the model numbers that belong to it.
// clang-format off
constexpr ChipName kChipNames[] = {
    {"ALDER", 1}, {"NX6810", 1}, {"NX6811", 1},
    {"BIRCH", 2}, {"NX6820", 2},
    {"CEDAR", 3}, {"NX6830", 3}, {"NX6831", 3},
    {"DOGWOOD", 4}, {"NX6840", 4},
    {"ELDER", 5}, {"NX6910", 5}, {"NX6911", 5},
    {"FIR", 6}, {"NX6920", 6},
    {"GINKGO", 7}, {"NX7310", 7}, {"NX7311", 7}, {"NX7312", 7}, {"NX7313", 7},
    {"HAZEL", 8}, {"NX7320", 8}, {"NX7321", 8},
    {"HOLLY", 9}, {"NX7330", 9}, {"NX7331", 9},
    {"JUNIPER", 10}, {"NX7340", 10},
    {"KATSURA", 11}, {"NX7350", 11}, {"NX7351", 11},
    {"LARCH", 12}, {"NX7360", 12},
    {"MAPLE", 13}, {"NX7510", 13}, {"NX7511", 13}, {"NX7512", 13},
    {"NUTMEG", 14}, {"NX7520", 14},
    {"OAK", 15}, {"NX7910", 15}, {"NX7911", 15},
    {"PINE", 16}, {"NX7920", 16},
    {"QUINCE", 17}, {"NX7930", 17}, {"NX7931", 17},
    {"ROWAN", 18}, {"NX7940", 18},
    {"SPRUCE", 19}, {"NX8110", 19}, {"NX8111", 19},
    {"TEAK", 20}, {"NX8120", 20},
    {"WILLOW", 21}, {"NX8130", 21},
    {"YEW", 22}, {"NX8140", 22},
    {"ZELKOVA", 23}, {"NX8150", 23},
    {"ACACIA", 24}, {"NX8160", 24},
    {"BAOBAB", 25}, {"NX8170", 25},
    {"CYPRESS", 26}, {"NX8180", 26}, {"NX8181", 26},
};
// clang-format on

constexpr std::array<std::string_view, kSocFamilyCount + 1> kFamilyNames = {
    "UNKNOWN", "ALDER",   "BIRCH",   "CEDAR",  "DOGWOOD", "ELDER",   "FIR",    "GINKGO", "HAZEL",
    "HOLLY",   "JUNIPER", "KATSURA", "LARCH",  "MAPLE",   "NUTMEG",  "OAK",    "PINE",   "QUINCE",
    "ROWAN",   "SPRUCE",  "TEAK",    "WILLOW", "YEW",     "ZELKOVA", "ACACIA", "BAOBAB", "CYPRESS",
};

struct ArchFamily {
    unsigned arch;
    std::uint32_t family;
};

// The first family of each DSP architecture version.
constexpr ArchFamily kArchFamilies[] = {
    {0x44, 1}, {0x45, 5}, {0x49, 7}, {0x4B, 13}, {0x4F, 15}, {0x51, 19},
};

static_assert(std::size(kChipNames) == 67);
static_assert(std::size(kArchFamilies) == 6);

// Every family has two to five names, its code name among them, and no name is listed twice.
constexpr bool chip_names_consistent() {
    for (std::uint32_t f = 1; f <= kSocFamilyCount; ++f) {
        unsigned names = 0;
        bool code_name = false;
        for (const ChipName &c : kChipNames) {
            if (c.family != f) continue;
            ++names;
            code_name = code_name || c.name == kFamilyNames[f];
        }
        if (names < 2 || names > 5 || !code_name) return false;
    }
    for (std::size_t i = 0; i < std::size(kChipNames); ++i) {
        const ChipName &c = kChipNames[i];
        if (c.family < 1 || c.family > kSocFamilyCount) return false;
        for (std::size_t j = i + 1; j < std::size(kChipNames); ++j)
            if (kChipNames[j].name == c.name) return false;
    }
    return true;
}
static_assert(chip_names_consistent());

} // namespace

void cnoc_type_of(CnocType &out, const std::string &chip) {
    try {
        out.values = g_cnoc_types.at(chip).data();
    } catch (const std::out_of_range &) {
        throw std::runtime_error("Unsupported CNoC type");
    }
}

std::uint32_t soc_family_from_name(const std::string &name) {
    static const std::map<std::string, std::uint32_t> families = [] {
        std::map<std::string, std::uint32_t> m;
        for (const ChipName &c : kChipNames)
            m.emplace(c.name, c.family);
        return m;
    }();
    const auto it = families.find(name);
    return it == families.end() ? kSocFamilyUnknown : it->second;
}

std::string soc_family_name(std::uint32_t family) {
    if (family > kSocFamilyCount) return std::string();
    return std::string(kFamilyNames[family]);
}

std::uint32_t soc_family_from_arch(unsigned arch) {
    static const std::map<unsigned, std::uint32_t> families = [] {
        std::map<unsigned, std::uint32_t> m;
        for (const ArchFamily &a : kArchFamilies)
            m.emplace(a.arch, a.family);
        return m;
    }();
    const auto it = families.lower_bound(arch);
    return it != families.end() && it->first == arch ? it->second : 1u;
}
