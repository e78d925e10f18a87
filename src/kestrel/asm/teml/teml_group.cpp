// The dense block-diagonal weights of a group-mode call, written once per call into the calling thread's
// scratch, which every share of the call reads while the call waits for them.

#include "teml/teml_group.h"

#include <cstring>

namespace kxn::teml_core {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

bool group_mode(const teml_host_record &r) {
    return r.group_size > 2 || (r.group_size == 2 && (r.format & 4));
}

const char *expand_group_call(const call &c, grouped_call &g) {
    const teml_host_record &r = c.params->host;
    const u32 G = r.group_size, vectors = (G + 3) / 4;
    if (r.stride != 1) return "group-mode weights at stride 2";
    if (r.channelwise == 0 && c.in != nullptr && input_groups(*c.in, r) > 1)
        return "group mode over several input blocks";
    if (r.weight_layout != teml_weight_layout::packed || r.weight_depth != 4 * vectors)
        return "group-mode weights other than packed runs of ceil(G / 4) vectors a tap";
    const u64 taps = u64{r.filter_height} * r.filter_width, outputs = r.weight_outputs;
    if (outputs % 32 != 0) return "group-mode weights whose outputs are not whole groups";
    if (taps * vectors * 128 * (outputs / 32) > r.weight_bytes) return "a weight stream longer than its tensor";
    if (c.weights == 0) return "no weights";
    const auto *src = reinterpret_cast<const std::int8_t *>(c.weights);
    g.dense.assign(taps * 32 * outputs, 0);
    for (u64 og = 0; og < outputs / 32; ++og)
        for (u64 t = 0; t < taps; ++t) {
            const std::int8_t *from = src + (og * taps + t) * vectors * 128;
            std::int8_t *to = g.dense.data() + (og * taps + t) * 8 * 128;
            for (u32 o = 0; o < 32; ++o) {
                const u32 base = o / G * G;
                for (u32 j = 0; j < G && base + j < 32; ++j) {
                    const u32 i = base + j; // the dense input channel
                    to[(i / 4) * 128 + 4 * o + i % 4] = from[(j / 4) * 128 + 4 * o + j % 4];
                }
            }
        }
    g.params = *c.params;
    teml_host_record &d = g.params.host;
    d.group_size = 0;
    d.weight_depth = 32;
    d.weight_bytes = static_cast<std::uint32_t>(g.dense.size());
    g.c = c;
    g.c.params = &g.params;
    g.c.weights = reinterpret_cast<std::uintptr_t>(g.dense.data());
    g.c.band = G < 32 ? G : 0;
    return nullptr;
}

} // namespace kxn::teml_core
