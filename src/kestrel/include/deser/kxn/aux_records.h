#ifndef KXN_AUX_RECORDS_H
#define KXN_AUX_RECORDS_H

// Auxiliary-data records: between the parts of a serialized graph the writer places sections of tagged
// records, each [header][n][n payload words], ended by a marker word chosen for the section's place.
// The header holds the tag in bits 16-31 and its ones' complement in bits 0-15. A tag is two characters,
// low byte first; bit 7 of the second is part of the tag (the writer's "optional" flag).
//
// The reader itself reads "Co", "Ct" and the temporary-array sizes (kxn::Deserializer::auxdata_*), and
// "KS" (the const-extent descriptor); the graph dispatches the section and handles the other tags.

#include <cstdint>

namespace kxn {

inline constexpr std::uint32_t kAuxTagKA = 0x414B; // const extents present
inline constexpr std::uint32_t kAuxTagKS = 0x534B; // const-extent descriptor
inline constexpr std::uint32_t kAuxTagCo = 0x6F43; // operation keys
inline constexpr std::uint32_t kAuxTagCt = 0x7443; // tensor type codes
inline constexpr std::uint32_t kAuxTagNt = 0xF44E; // temporary-array sizes
inline constexpr std::uint32_t kAuxSectionEnd = 0xFA0000FA;
inline constexpr std::uint32_t kAuxTrailingSectionEnd = 0xBEEFF00D;

constexpr std::uint32_t aux_header_word(std::uint32_t tag) {
    return (tag & 0xFFFF) << 16 | (~tag & 0xFFFF);
}

// Both characters printable (0x21-0x7E; the second with bit 7 cleared) and the low half the complement.
constexpr bool aux_header_valid(std::uint32_t w) {
    const std::uint32_t tag = w >> 16;
    const std::uint32_t lo = tag & 0xFF;
    const std::uint32_t hi = (tag >> 8) & 0x7F;
    return (w & 0xFFFF) == (~tag & 0xFFFF) && lo >= 0x21 && lo <= 0x7E && hi >= 0x21 && hi <= 0x7E;
}

constexpr std::uint32_t aux_header_tag(std::uint32_t w) {
    return w >> 16;
}

} // namespace kxn

#endif
