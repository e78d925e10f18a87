// libFuzzer target: the bytes as a context binary that a client creates a context from through the interface
// table.

#include <cstddef>
#include <cstdint>

#include "support/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return fx::fuzz::create_context_from_binary(data, size);
}
