#ifndef KXN_CONST_EXTENT_H
#define KXN_CONST_EXTENT_H

// A const-extent descriptor lists the extents (runs of bytes in one weight buffer) and the mempool
// records (which part of which extent fills which memory pool) of one weight buffer, and names the buffer
// so that a graph given several weight buffers can match each to its descriptor.

#include <cstdint>
#include <string>
#include <vector>

namespace kxn {

inline constexpr std::uint32_t CONST_EXTENT_DESC_MAGIC = 0x71C43C9B;
// The last word of a named descriptor: '>' ending the 45-character name, NUL, 0xBE, 0xEB.
inline constexpr std::uint32_t CONST_EXTENT_NAME_MARKER = 0xEBBE003E;
inline constexpr unsigned kConstExtentNameBytes = 45;
inline constexpr unsigned kConstExtentTrailerBytes = 48;

struct ConstExtentInfo {
    std::uint32_t flags = 0;     // bit 4: data only from the buffer named "<default_weights>"
    std::uint32_t alignment = 0; // bytes
    std::uint64_t offset = 0;    // bytes
    std::uint64_t length = 0;    // bytes
};

struct ConstMempoolInfo {
    std::uint32_t pool_id = 0;   // 1-based pool of the runtime allocator
    std::uint32_t extent_id = 0; // 1-based extent
    std::uint64_t offset = 0;    // bytes
    std::uint64_t length = 0;    // bytes
};

class ConstExtentDesc {
public:
    ConstExtentDesc() = default;
    // Takes the table words (header, extent and mempool records) over and parses them; a table that
    // fails the checks leaves length_bytes at 0.
    explicit ConstExtentDesc(std::vector<std::uint32_t> table);
    ~ConstExtentDesc();
    ConstExtentDesc(const ConstExtentDesc &) = default;
    ConstExtentDesc(ConstExtentDesc &&) noexcept = default;
    ConstExtentDesc &operator=(const ConstExtentDesc &) = default;
    ConstExtentDesc &operator=(ConstExtentDesc &&) noexcept = default;

    bool parse();
    bool valid() const { return length_bytes != 0; }

    // Extent e (1-based); all zero outside 1..E.
    ConstExtentInfo extent_info(unsigned e) const;
    // Mempool record m (1-based); all zero outside 1..M. Mode 1 gives the offset from the start of the
    // weight buffer (the extent's offset added), other modes the offset within the extent.
    ConstMempoolInfo mempool_info(unsigned m, int mode) const;

    std::vector<std::uint32_t> words;
    std::uint32_t n_extents = 0;      // E
    std::uint32_t extents_start = 0;  // word index of extent record 1 (4h)
    std::uint32_t n_mempools = 0;     // M
    std::uint32_t mempools_start = 0; // word index of mempool record 1 (4(h + E))
    std::uint64_t length_bytes = 0;   // S * 64; 0 when invalid
    std::string name;
};

} // namespace kxn

#endif
