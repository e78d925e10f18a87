// libFuzzer target: the bytes as a context binary, read by the container parser.

#include <cstddef>
#include <cstdint>

#include "support/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return fx::fuzz::read_context_binary(data, size);
}
