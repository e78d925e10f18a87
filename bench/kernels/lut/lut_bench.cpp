// The 8-bit table lookups of the family's list on each dispatch target, beside their scalar references and
// a memcpy of the same bytes (the memory-bandwidth bound). Crouton forms take the bytes as a row of 2048-byte
// blocks (8 rows, 8 columns, 32 channels each). A kernel is called by the names of its arguments in the list.
// Bytes are code bytes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bench_list.h"
#include "lut/lut.h"

namespace {

// Every argument name of the list, for `bytes` bytes of codes: flat, or as a row of blocks.
struct LutArgs : ListArgs {
    LutArgs(std::size_t bytes, std::size_t, std::string_view)
        : in(bytes, 1), out(bytes, 2), table(256, 3), natural(256, 4), n(static_cast<std::uint32_t>(bytes)),
          nblocks(static_cast<std::uint32_t>(bytes / 2048)) {
        in_region = {in.blocks.data(), 1, nblocks, 8 * nblocks, 8, 32};
        out_region = {out.blocks.data(), 1, nblocks, 8 * nblocks, 8, 32};
    }
    ListOperand in, out, table, natural;
    std::uint32_t n, nblocks, in_top_pad = 0, ignored = 0;
    kxn::lut_crouton_desc in_region{}, out_region{};
    const kxn::lut_crouton_desc *in_desc = &in_region, *out_desc = &out_region;
};

// Each kernel of the family's list on each target, and its reference.
[[maybe_unused]] const bool registered = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kxn::, kxn::ref::, name, types, args, LutArgs)
#include "lut/lut_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy");
}();

} // namespace

BENCHMARK_MAIN();
