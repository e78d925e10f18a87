// libFuzzer target: the bytes as an operation configuration that a client adds to a graph, through op
// validation and, when validation accepts it, translation into engine nodes.

#include <cstddef>
#include <cstdint>

#include "support/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return fx::fuzz::validate_and_translate(data, size);
}
