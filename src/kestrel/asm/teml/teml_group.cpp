// The dense block-diagonal weights of a group-mode call, written once per call into the calling thread's
// scratch, which every share of the call reads while the call waits for them.

#include "teml/teml_group.h"

namespace kxn::teml_core {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

bool group_mode(const teml_host_record &r) {
    return r.group_size > 2 || (r.group_size == 2 && (r.format & 4));
}

// Returns the first failing reason as a static string. The order matters: the packed layout and
// the whole-group outputs are settled before the byte count relies on them.
const char *check_group_weights(const teml_host_record &r, u32 in_blocks, u32 per_vector, std::uintptr_t weights) {
    // Rounds up to whole vectors: G = 6 with 4 channels a vector gives 2 vectors, so weight_depth
    // must be 8.
    const u32 G = r.group_size, vectors = (G + per_vector - 1) / per_vector;
    if (r.stride != 1) return "group-mode weights at stride 2";
    if (r.channelwise == 0 && in_blocks > 1) return "group mode over several input blocks";
    if (r.weight_layout != teml_weight_layout::packed || r.weight_depth != per_vector * vectors)
        return "group-mode weights other than packed runs of ceil(G / c) vectors a tap";
    const u64 taps = u64{r.filter_height} * r.filter_width, outputs = r.weight_outputs;
    if (outputs % 32 != 0) return "group-mode weights whose outputs are not whole groups";
    // A vector is 128 bytes, so a 3x3 filter with 2 vectors a tap needs 9 * 2 * 128 = 2304 bytes
    // per 32 outputs. The product is 64-bit.
    if (taps * vectors * 128 * (outputs / 32) > r.weight_bytes) return "a weight stream longer than its tensor";
    if (weights == 0) return "no weights";
    return nullptr;
}

void dense_group_record(teml_host_record &r, u64 dense_bytes) {
    r.group_size = 0;
    r.weight_depth = 32;
    r.weight_bytes = static_cast<std::uint32_t>(dense_bytes);
}

const char *expand_group_call(const call &c, grouped_call &g) {
    const teml_host_record &r = c.params->host;
    if (const char *why = check_group_weights(r, c.in != nullptr ? input_groups(*c.in, r) : 0, 4, c.weights))
        return why;
    // Reads the caller's record, which still states the group; only the copy in g is rewritten
    // afterwards.
    expand_group_weights(r, 4, reinterpret_cast<const std::int8_t *>(c.weights), g.dense);
    g.params = *c.params;
    dense_group_record(g.params.host, g.dense.size());
    g.c = c;
    // g.c points into g itself, so g must stay in place and alive, with dense not resized, while
    // the cores use it.
    g.c.params = &g.params;
    g.c.weights = reinterpret_cast<std::uintptr_t>(g.dense.data());
    // Keeps the group size that the copied record no longer states; 32 and above become 0.
    g.c.band = r.group_size < 32 ? r.group_size : 0;
    return nullptr;
}

} // namespace kxn::teml_core
