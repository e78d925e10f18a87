#include "support/runlist_writer.h"

namespace fx::runlist {

fx::graph::WordStream &checkpoint_table(fx::graph::WordStream &s, const std::vector<std::uint32_t> &initial) {
    s.word(static_cast<std::uint32_t>(initial.size()));
    return s.words(initial);
}

fx::graph::WordStream &runlist_sizes(fx::graph::WordStream &s, std::uint32_t records, std::uint32_t main_ops,
                                     std::uint32_t vector_ops) {
    return s.word(records).word(main_ops).word(vector_ops);
}

fx::graph::WordStream &op_record(fx::graph::WordStream &s, fx::op::StreamState &st, const RecordSpec &spec) {
    std::uint32_t prefix = spec.prefix_extra;
    if (spec.preload) prefix |= kPrefixPreload;
    if (!spec.ext.empty()) prefix |= kPrefixExtended;
    s.word(prefix);
    for (std::size_t i = 0; i < spec.ext.size(); ++i) {
        const bool more = i + 1 < spec.ext.size();
        s.word((more ? 0x80000000u : 0u) | (spec.ext[i].tag & 0x7Fu) << 24 | (spec.ext[i].value & 0xFFFFFFu));
    }
    fx::op::op_word(s, st, spec.key, nibble(spec.list, spec.header.mode));
    fx::op::op_header(s, spec.header);
    return s.words(spec.body);
}

} // namespace fx::runlist
