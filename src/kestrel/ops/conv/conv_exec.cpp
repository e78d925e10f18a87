// The convolutions' kernel table, work thunks and image loop, and the two readings of the flag word.

#include "conv_exec.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "kxn/dtype.h"
#include "kxn/environment.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"

namespace kxn::conv {

namespace {

const KernelTable kFamilyTable{teml_kernel_table(), teml_kernel_count};
std::atomic<const KernelTable *> g_active{&kFamilyTable};

// Block-table prefetches in whole 64-byte lines; entries are pointer-wide here.
void prefetch_table(void *const *table, std::uint32_t entries) {
    const std::size_t bytes = std::size_t{entries} * sizeof(void *);
    for (std::size_t b = 0; b < bytes; b += 64)
        __builtin_prefetch(reinterpret_cast<const char *>(table) + b);
}

void spread_over_env(void *env, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
    static_cast<KestrelNNEnv *>(env)->run_shares(shares, fn, arg);
}

// One image. Where the graph runs in an environment with vector workers, the call's output blocks are
// spread over them; KestrelEnvImpl::run_shares says why that never waits on a thread that may be waiting
// on this operator.
int call_kernel(std::size_t i, const conv_params &p, OpGraph *graph) {
    const KernelTable &t = *g_active.load(std::memory_order_acquire);
    if (i >= t.count) return -1;
    const auto *controls = reinterpret_cast<const std::int32_t *>(p.extra_addr);
    KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    // Only the family's own entries are spread: a table put in place by a test is called as it stands.
    if (env != nullptr && t.entries == kFamilyTable.entries && env->share_threads() > 1) {
        const teml_spreader sp{&spread_over_env, env, env->share_threads()};
        return teml_call_spread(t.entries[i], &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml, controls, sp);
    }
    return teml_call(t.entries[i], &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml, controls);
}

template <std::size_t I> int thunk(void const *data, OpGraph *graph, OsS /*context*/) {
    const auto &p = *static_cast<const conv_params *>(data);
    for (std::size_t b = 0; b < 192 && b < sizeof(conv_params); b += 64)
        __builtin_prefetch(reinterpret_cast<const char *>(&p) + b);
    prefetch_table(p.in.in_blocks, p.in_block_count);
    prefetch_table(p.out.out_blocks, p.out_block_count);
    // A refusal has been logged by the kernel; the node fails with it.
    return call_kernel(I, p, graph) == 0 ? 0 : kNotExecutable;
}

template <std::size_t... I>
constexpr std::array<Executable::ExecuteFn, sizeof...(I)> thunks(std::index_sequence<I...>) {
    return {&thunk<I>...};
}
constexpr auto kThunks = thunks(std::make_index_sequence<teml_kernel_count>{});

// Any name the choice tables give that the family does not hold: nothing computes the node.
int missing_kernel_thunk(void const * /*data*/, OpGraph * /*graph*/, OsS /*context*/) {
    return kNotExecutable;
}

} // namespace

const KernelTable &active_kernel_table() {
    return *g_active.load(std::memory_order_acquire);
}

const KernelTable *set_active_kernel_table(const KernelTable *t) {
    return g_active.exchange(t != nullptr ? t : &kFamilyTable, std::memory_order_acq_rel);
}

std::size_t kernel_index(std::string_view name) {
    static const std::unordered_map<std::string_view, std::size_t> index = [] {
        std::unordered_map<std::string_view, std::size_t> m;
        const teml_kernel_entry *e = teml_kernel_table();
        for (std::size_t i = 0; i < teml_kernel_count; ++i)
            m.emplace(e[i].name, i);
        return m;
    }();
    const auto it = index.find(name);
    return it != index.end() ? it->second : teml_kernel_count;
}

Executable::ExecuteFn work_thunk(std::size_t i) {
    return i < kThunks.size() ? kThunks[i] : &missing_kernel_thunk;
}

int run_images(std::size_t kernel, conv_params &p, unsigned images, OpGraph *graph) {
    for (unsigned n = 0; n < images; ++n) {
        prefetch_table(p.in.in_blocks, p.in_block_count);
        prefetch_table(p.out.out_blocks, p.out_block_count);
        if (call_kernel(kernel, p, graph) != 0) return kNotExecutable;
        p.out.out_blocks += p.out_block_count;
        p.in.in_blocks += p.in_block_count;
    }
    return 0;
}

std::uint32_t flag_word_from_float(float v) {
    if (std::isnan(v) || v >= 4294967296.0f) return 0xFFFFFFFFu;
    if (!(v >= 1.0f)) return 0;
    return static_cast<std::uint32_t>(v);
}

bool raw_flag_word(const Tensor &t, std::uint32_t &word) {
    word = 0;
    // A word only where the element itself is four bytes wide, so that the read stays inside it.
    if (t.total_storage_bytes() < sizeof(std::uint32_t) || t.rank() != 4 ||
        dtype_element_size(t.get_dtype_intfc().dtype) != sizeof(std::uint32_t))
        return false;
    static constexpr long kOrigin[4] = {0, 0, 0, 0};
    const void *p = t.element_addr(4, kOrigin, nullptr);
    if (p == nullptr) return false;
    std::memcpy(&word, p, sizeof word);
    return true;
}

std::uint32_t float_flag_word(const Tensor &t) {
    if (t.total_storage_elements() == 0) return 0;
    static constexpr long kOrigin[8] = {};
    InterfaceRef ir;
    const void *p = t.element_addr(t.rank(), kOrigin, &ir);
    if (p == nullptr) return 0;
    return flag_word_from_float(ir.entry->read_float(ir.obj, p));
}

} // namespace kxn::conv

KXN_OP_FILE_EMPTY("conv/conv_exec")
