#ifndef TESTS_SUPPORT_FUZZ_ENTRIES_H
#define TESTS_SUPPORT_FUZZ_ENTRIES_H

// The entry functions of the fuzz targets (tests/fuzz/), also called by the replay test on every seed, so
// that an input a fuzzer found runs the same way under `make test`. Each takes any bytes, returns 0, and
// leaves no state behind but the one environment the restore entry keeps open and the process-wide provider
// the creation entry initialises and the validator registry the validation entry makes.

#include <cstddef>
#include <cstdint>

namespace fx::fuzz {

// The bytes as a serialized graph: restored through kestrel_nn_deserialize and, when that succeeds,
// executed once with caller buffers of the sizes the graph asks for, then deleted.
int restore_and_execute(const std::uint8_t *data, std::size_t size);

// The bytes as a context binary: its blob found, its binary information parsed and walked.
int read_context_binary(const std::uint8_t *data, std::size_t size);

// The bytes as a context binary that a client hands to the interface table: a backend and a device created,
// a context created from the bytes, every graph it holds retrieved by name, then everything freed. A failed
// creation must leave a null handle and no context or graph behind; a broken promise ends the process.
int create_context_from_binary(const std::uint8_t *data, std::size_t size);

// The bytes as an operation configuration (support/op_config_codec.h) that a client adds to a graph: through
// validateNativeOps, and when that or the core stage alone accepts it, translated into engine nodes (its
// operands registered in a graph as the router registers them, a recording engine taking the nodes).
int validate_and_translate(const std::uint8_t *data, std::size_t size);

} // namespace fx::fuzz

#endif
