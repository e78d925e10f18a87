#ifndef TESTS_SUPPORT_FUZZ_SEEDS_H
#define TESTS_SUPPORT_FUZZ_SEEDS_H

// Seed inputs of the fuzz targets, composed with the fixture writers: well-formed serialized graphs and
// context binaries to start from, and the composed forms of inputs with which fuzzing found faults. The
// replay test runs every one through the targets' entry functions; `make fuzz` writes them out as the
// starting corpus.

#include <cstdint>
#include <string>
#include <vector>

#include "support/graph_writer.h"

namespace fx::fuzz {

struct Seed {
    std::string name; // a file name: letters, digits, '-' and '_'
    std::vector<std::uint8_t> bytes;
};

std::vector<Seed> pickle_seeds();
std::vector<Seed> context_seeds();
// Context binaries whose graphs the engine restores (the demo model's among them), the ones whose restore
// fails part-way, and the container seeds.
std::vector<Seed> creation_seeds();
// One operation configuration of each type that the validation suites accept (support/native_op_configs.h),
// encoded for the validation entry, and each again under a SoC model without the FP16 exemption and for
// another DSP architecture.
std::vector<Seed> validation_seeds();

// --- graphs that fuzzing found faults with ---

// A Check operator comparing the graph input with a constant whose block pointer is null.
fx::graph::WordStream check_of_storageless_constant();
// A Check operator comparing a blocked (crouton) graph input with itself: execution binds no block table,
// and the input's one block is null.
fx::graph::WordStream check_of_blocked_input_without_blocks();
// A graph with one main-memory pool of the given size and alignment besides the TCM pool.
fx::graph::WordStream graph_with_pool(std::uint32_t size, std::uint32_t align, unsigned copies = 1);
// A graph of one weight pool of `declared` bytes (a multiple of 256, at least 1 KiB) whose stream holds 32 of
// them: the length word of the pool's data claims the whole pool, or (appended) the graph announces constant
// extents and the one extent of the constants appended to the stream claims it.
fx::graph::WordStream weight_pool_beyond_the_stream(std::uint32_t declared, bool appended);
// A Check operator of two graph inputs on the main list, waiting on checkpoint 1 with the given initial
// value; signalled_before adds an earlier main entry that signals it.
fx::graph::WordStream check_waiting_on(std::uint32_t initial, bool signalled_before);
// An empty main list, whose end entry waits on checkpoint 1 with the given initial value, and a Check of two
// graph inputs on the vector list that counts checkpoint 1 down.
fx::graph::WordStream vector_check_counting_down_the_last_checkpoint(std::uint32_t initial);

} // namespace fx::fuzz

#endif
