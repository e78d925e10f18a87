#ifndef TESTS_SUPPORT_SECTION_WRITER_H
#define TESTS_SUPPORT_SECTION_WRITER_H

// Composes binary-section blobs: through the system's writer (size, serialize, place), or from a hand-built
// section record for the forms the writer never produces (encryption fields, count mismatches, other
// union types), and wrapped in a context-binary container.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nyra/lumo/object/LumoGraph.h"

namespace support {

using Bytes = std::vector<uint8_t>;

struct SectionSpec {
    std::vector<const nyra::lumo::object::LumoGraph *> graphs;
    std::vector<Bytes> payloads;
    uint32_t sectionType = 1;
    bool sectionFlag = false;
    std::array<uint32_t, 3> api{5, 36, 0};
    std::array<uint8_t, 3> version{1, 0, 0};
};
// The blob as the system's section writer lays it out.
Bytes composeSectionBlob(const SectionSpec &spec);

struct SectionEntrySpec {
    std::string name;
    uint64_t graphNumber = 0;
    uint64_t hash = 0;
    bool present = true; // false writes an entry without its graph
};
struct SectionRecordSpec {
    uint32_t backendId = 6;
    std::array<uint32_t, 3> api{5, 36, 0};
    std::optional<uint64_t> graphCount{}; // the number of entries when unset
    bool sectionFlag = false;
    uint32_t sectionType = 1;
    bool header = true;
    std::vector<SectionEntrySpec> entries{};
    bool encrypted = false;
    std::optional<std::vector<std::array<uint32_t, 7>>> segments{};
    std::optional<Bytes> metadata{}; // an empty one is written as an empty byte vector
    bool metadataTable = false;      // the table without its byte vector
};
Bytes composeSectionRecord(const SectionRecordSpec &spec);
// Version header, R, the record and one size-prefixed payload per entry of `payloads`.
Bytes composeSectionBlobFromRecord(const Bytes &record, const std::vector<Bytes> &payloads,
                                   std::array<uint8_t, 3> version = {1, 0, 0});

} // namespace support

#endif
