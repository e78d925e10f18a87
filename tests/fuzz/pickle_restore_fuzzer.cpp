// libFuzzer target: the bytes as a serialized graph, restored and executed once.

#include <cstddef>
#include <cstdint>

#include "support/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return fx::fuzz::restore_and_execute(data, size);
}
