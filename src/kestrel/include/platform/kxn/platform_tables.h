#ifndef KXN_PLATFORM_TABLES_H
#define KXN_PLATFORM_TABLES_H

// Lookups keyed by chip: the configuration-bus (CNoC) type of a chip, the chip family of a chip name or
// of a DSP architecture version, and the name of a family. The values are handed out as the tables hold
// them; nothing here interprets them.

#include <cstdint>
#include <string>

// Points at the two values of a CNoC table row; null until filled.
struct CnocType {
    const std::uint32_t *values = nullptr;
};

// Family 0 stands for a chip the tables do not know.
inline constexpr std::uint32_t kSocFamilyUnknown = 0;
inline constexpr std::uint32_t kSocFamilyCount = 26;

// Throws std::runtime_error("Unsupported CNoC type") for a key that is not in the table; the empty key
// has a row of its own.
void cnoc_type_of(CnocType &out, const std::string &chip);
// Exact, case-sensitive match of the whole name; kSocFamilyUnknown when not found.
std::uint32_t soc_family_from_name(const std::string &name);
// "UNKNOWN" for 0, the family's code name for 1..kSocFamilyCount, "" above.
std::string soc_family_name(std::uint32_t family);
// The first family of an architecture version; 1 for a version the table does not list.
std::uint32_t soc_family_from_arch(unsigned arch);

#endif
