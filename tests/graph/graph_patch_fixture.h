#ifndef TESTS_GRAPH_GRAPH_PATCH_FIXTURE_H
#define TESTS_GRAPH_GRAPH_PATCH_FIXTURE_H

// A restorable graph whose constant pool and output interface a patch can replace, and the writer of
// patches for it.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace gp {

constexpr std::uint32_t kChecksum = 0xC0FFEE;
constexpr std::uint32_t kPoolBytes = 256;
constexpr std::uint32_t kFlatBytes = 100;
constexpr std::uint32_t kQUInt8 = 1;
constexpr std::uint32_t kInterfaceOut0 = 1; // shared objects: output 0's interface, then its shape
constexpr std::uint32_t kShapeOut0 = 2;

inline fx::op::TensorSpec flat_tensor(std::vector<std::uint32_t> block_pointer) {
    fx::layout::LayoutRecordSpec l;
    l.interface = fx::layout::InterfaceSpec{0, 3, 0.5f};
    for (std::uint32_t d : {1u, 1u, 1u, kFlatBytes}) {
        fx::tensor::DimSpec s;
        s.dim = d;
        l.shape.dims.push_back(s);
    }
    l.block_pointer = std::move(block_pointer);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{"fB", w.data(), false};
}

inline std::uint8_t pool_byte(std::uint32_t i) {
    return static_cast<std::uint8_t>(200 - i);
}

// One quantized output, filled from the first bytes of a replaceable constant pool; checksum "Gc".
inline fx::graph::WordStream patchable_graph() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.size = kPoolBytes;
    consts.align = 256;
    consts.flags = fx::tensor::kClassConst | fx::tensor::kFlagReplaceable;
    for (std::uint32_t i = 0; i < kPoolBytes; ++i)
        consts.data.push_back(pool_byte(i));
    spec.pools.pools.push_back(consts);
    spec.aux2 = std::vector<fx::pickle::AuxRecord>{fx::pickle::aux(fx::pickle::tag('G', 'c', true), {kChecksum})};
    spec.outputs.push_back(flat_tensor(fx::tensor::bp_old_null()));
    spec.records.push_back(fx::pickle::const_record(10, flat_tensor(fx::tensor::bp_old(2, 0))));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({1, 1, 1, kFlatBytes})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpRecord out;
    out.op.key = "*Output@fB.s4*2.";
    out.op.header.id = 20;
    out.op.body = {0, 2, 3, 4};
    spec.records.push_back(out);
    return fx::pickle::pickle(spec);
}

inline std::vector<std::uint32_t> metadata_record(std::uint32_t checksum = kChecksum,
                                                  std::uint32_t version = 0x00010003) {
    return {0x2AFF5A2B, version, checksum};
}

inline std::vector<std::uint32_t> const_pool_record(std::uint32_t pool, std::vector<std::uint8_t> bytes,
                                                    std::optional<std::uint32_t> length = std::nullopt) {
    std::vector<std::uint32_t> r = {0x7043, pool, 0, length.value_or(static_cast<std::uint32_t>(bytes.size()))};
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &bytes[i], 4);
        r.push_back(w);
    }
    return r;
}

struct Entry {
    std::uint32_t index, dtype;
    std::int32_t offset;
    float scale;
};
inline std::vector<std::uint32_t> table_words(const std::vector<Entry> &entries) {
    std::vector<std::uint32_t> w;
    for (const Entry &e : entries) {
        w.push_back(e.index | e.dtype << 26);
        w.push_back(static_cast<std::uint32_t>(e.offset));
        w.push_back(std::bit_cast<std::uint32_t>(e.scale));
    }
    return w;
}
inline std::vector<std::uint32_t> quant_record(const std::vector<std::uint32_t> &table,
                                               std::optional<std::uint32_t> length = std::nullopt) {
    std::vector<std::uint32_t> r = {0x7551, length.value_or(static_cast<std::uint32_t>(4 * table.size()))};
    r.insert(r.end(), table.begin(), table.end());
    return r;
}

struct PatchSpec {
    std::optional<std::vector<fx::pickle::McItem>> metadata = std::vector<fx::pickle::McItem>{fx::pickle::mc_item('O')};
    std::optional<std::vector<std::uint32_t>> patch_metadata = metadata_record();
    std::vector<std::vector<std::uint32_t>> records;
    std::optional<std::uint32_t> blob_count; // overrides B
};

inline fx::graph::WordStream patch(const PatchSpec &p) {
    fx::graph::BarrelSpec b;
    if (p.metadata) b.blobs.push_back({fx::pickle::kMetadataBlob, fx::pickle::mc_metadata(*p.metadata), std::nullopt});
    if (p.patch_metadata) b.blobs.push_back({0x10001, *p.patch_metadata, std::nullopt});
    for (std::size_t i = 0; i < p.records.size(); ++i)
        b.blobs.push_back({static_cast<std::uint32_t>(0x10002 + i), p.records[i], std::nullopt});
    b.mode = p.blob_count.value_or(static_cast<std::uint32_t>(1 + p.records.size()));
    return fx::graph::barrel(b);
}

} // namespace gp

#endif
