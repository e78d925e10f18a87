#include "support/pickle_writer.h"

namespace fx::pickle {

fx::graph::WordStream &aux_section(fx::graph::WordStream &s, const std::vector<AuxRecord> &records,
                                   std::uint32_t end_marker) {
    for (const AuxRecord &r : records) {
        s.word(r.header.value_or(fx::graph::aux_header(r.tag)));
        s.word(r.length.value_or(static_cast<std::uint32_t>(r.payload.size())));
        s.words(r.payload);
    }
    return s.word(end_marker);
}

fx::graph::PickleHeaderSpec PickleSpec::default_header() {
    fx::graph::PickleHeaderSpec h;
    h.version = kEngineVersion;
    h.values[1] = 16; // 4 KiB of VTCM
    return h;
}

fx::tensor::PoolTableSpec PickleSpec::default_pools() {
    fx::tensor::PoolTableSpec p;
    p.pools = {{4096, 2048, fx::tensor::kClassTcm, {}}};
    return p;
}

fx::graph::WordStream pickle(PickleSpec spec, PickleLayout *layout) {
    PickleLayout at;
    fx::graph::WordStream header_probe;
    const std::size_t header_words = fx::graph::pickle_header(header_probe, spec.header);
    fx::graph::WordStream body;
    auto mark = [&](std::size_t &field) { field = header_words + body.size_words(); };

    mark(at.aux1);
    aux_section(body, spec.aux1, kSectionEnd);
    mark(at.pools);
    fx::tensor::pool_table(body, spec.pools);
    if (spec.aux2) {
        body.word(kSecondSectionMark);
        aux_section(body, *spec.aux2, kSectionEnd);
    }
    fx::op::StreamState &st = spec.stream_state;
    mark(at.inputs);
    body.word(spec.input_count.value_or(static_cast<std::uint32_t>(spec.inputs.size())));
    for (const fx::op::TensorSpec &t : spec.inputs)
        fx::op::tensor_record(body, st, t);
    body.word(spec.output_count.value_or(static_cast<std::uint32_t>(spec.outputs.size())));
    for (const fx::op::TensorSpec &t : spec.outputs)
        fx::op::tensor_record(body, st, t);

    mark(at.checkpoints);
    fx::runlist::checkpoint_table(body, spec.checkpoints);
    std::uint32_t b = 0, c = 0;
    for (std::size_t i = spec.listless; i < spec.records.size(); ++i) {
        if (spec.records[i].op.list == 0) ++b;
        if (spec.records[i].op.list == 1) ++c;
    }
    mark(at.runlist);
    fx::runlist::runlist_sizes(body, spec.a.value_or(static_cast<std::uint32_t>(spec.records.size())),
                               spec.b.value_or(b), spec.c.value_or(c));
    for (const OpRecord &r : spec.records) {
        fx::runlist::op_record(body, st, r.op);
        for (const fx::op::TensorSpec &t : r.tensors)
            fx::op::tensor_record(body, st, t);
    }
    mark(at.trailing);
    aux_section(body, spec.trailing, kTrailingEnd);
    mark(at.end);
    if (layout != nullptr) *layout = at;
    return fx::graph::pickle(body, spec.const_data, spec.header);
}

OpRecord const_record(std::uint64_t id, fx::op::TensorSpec t, std::uint32_t list) {
    OpRecord r;
    r.op.key = "Const";
    r.op.list = list;
    r.op.header.id = id;
    r.tensors.push_back(std::move(t));
    return r;
}

unsigned mc_field_count(char t) {
    switch (t) {
    case 'M':
    case 'D':
        return 3;
    case 'S':
        return 5;
    default:
        return 2;
    }
}

McItem mc_item(char t, std::uint32_t base) {
    McItem m;
    m.tag = t;
    for (unsigned i = 0; i < mc_field_count(t); ++i)
        m.fields.push_back(base + i);
    return m;
}

std::vector<std::uint32_t> mc_metadata(const std::vector<McItem> &items, std::optional<std::uint32_t> start_token) {
    std::vector<std::uint32_t> w;
    w.push_back(start_token.value_or(0x83AFu << 16 | static_cast<std::uint32_t>(items.size() & 0xFFFF)));
    for (const McItem &m : items) {
        w.push_back(m.id_token.value_or(0xA798ECu << 8 | static_cast<unsigned char>(m.tag)));
        w.insert(w.end(), m.fields.begin(), m.fields.end());
    }
    return w;
}

fx::graph::WordStream core_barrel(const std::vector<fx::graph::WordStream> &pickles,
                                  const std::optional<std::vector<std::uint32_t>> &metadata) {
    fx::graph::BarrelSpec spec;
    if (metadata) spec.blobs.push_back({kMetadataBlob, *metadata, std::nullopt});
    const bool sole = pickles.size() == 1 && !metadata;
    for (std::size_t core = 0; core < pickles.size(); ++core)
        spec.blobs.push_back(
            {sole ? 0x10001u : static_cast<std::uint32_t>(core + 1) << 16, pickles[core].data(), std::nullopt});
    spec.mode = static_cast<std::uint32_t>(spec.blobs.size());
    return fx::graph::barrel(spec);
}

std::uint32_t OpChain::operator()(std::string key, std::vector<std::uint32_t> inputs,
                                  std::vector<fx::op::TensorSpec> outputs) {
    OpRecord r;
    r.op.key = std::move(key);
    r.op.header.id = id++;
    r.op.body.push_back(0);
    r.op.body.insert(r.op.body.end(), inputs.begin(), inputs.end());
    r.tensors = std::move(outputs);
    spec.records.push_back(std::move(r));
    return next++;
}

} // namespace fx::pickle
