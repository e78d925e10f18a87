#include "support/tensor_writer.h"

#include <bit>
#include <stdexcept>

namespace fx::tensor {

fx::graph::WordStream &pool_table(fx::graph::WordStream &s, const PoolTableSpec &spec) {
    const auto n = static_cast<std::uint32_t>(spec.pools.size());
    s.word(spec.unused).word(spec.tcm_bytes).word(spec.count.value_or(n));
    for (const PoolSpec &p : spec.pools)
        s.word(p.size).word(p.align).word(p.flags);
    if (spec.pool_data) {
        bool first = true;
        for (std::uint32_t i = 1; i < n; ++i) {
            const PoolSpec &p = spec.pools[i];
            if ((p.flags & 0xFFu) != kClassConst || p.size == 0) continue;
            s.word(first && spec.bad_pool_check ? *spec.bad_pool_check : pool_check_word(i));
            first = false;
            s.buf_withlen(p.data.data(), p.data.size());
        }
    }
    s.word(spec.final_check.value_or(pool_check_word(n)));
    return s;
}

std::vector<std::uint32_t> blk_tcm(const std::vector<std::uint32_t> &blocks) {
    static constexpr unsigned kTail[3] = {0, 2, 5};
    unsigned k = 0;
    while (2 + 8 * (k / 3) + kTail[k % 3] < blocks.size())
        ++k;
    if (k > 15 || 2 + 8 * (k / 3) + kTail[k % 3] != blocks.size())
        throw std::invalid_argument("no packed TCM word holds that many blocks");
    std::vector<std::uint32_t> out(1 + k, 0);
    out[0] = 7u | k << 4 | (blocks[0] & 0xFFFu) << 8 | (blocks[1] & 0xFFFu) << 20;
    for (std::size_t j = 2; j < blocks.size(); ++j) {
        const unsigned bit = static_cast<unsigned>(12 * (j - 2));
        const std::uint64_t v = std::uint64_t(blocks[j] & 0xFFFu) << (bit % 32);
        out[1 + bit / 32] |= static_cast<std::uint32_t>(v);
        if ((v >> 32) != 0) out[2 + bit / 32] |= static_cast<std::uint32_t>(v >> 32);
    }
    return out;
}

fx::graph::WordStream &block_words(fx::graph::WordStream &s, const std::vector<std::vector<std::uint32_t>> &parts) {
    for (const auto &p : parts)
        s.words(p);
    return s;
}

std::vector<std::uint32_t> bp_compact(std::uint32_t pool, std::uint32_t offset) {
    if (pool < 0x4000 && offset % 64 == 0 && offset / 64 <= 0xFFFF && (pool != 0 || offset != 0))
        return {pool << 16 | offset / 64};
    return {0x40000000u | pool, offset};
}

std::vector<std::uint32_t> bp_old(std::uint32_t pool, std::uint32_t offset, bool three_words) {
    if (three_words) return {pool << 3 | 2u, offset, 0};
    return {pool << 22 | (offset / 256) << 2, 0};
}

BlockTableSpec bt_table(std::uint32_t count, std::vector<std::vector<std::uint32_t>> blocks,
                        std::optional<std::uint32_t> link) {
    BlockTableSpec s;
    s.count = count;
    s.blocks = std::move(blocks);
    s.link = link;
    return s;
}

BlockTableSpec bt_ref(std::uint32_t link, std::uint32_t offset, bool long_link) {
    BlockTableSpec s;
    s.link = link;
    s.link_offset = offset;
    s.long_link = long_link;
    return s;
}

fx::graph::WordStream &blocktable_record(fx::graph::WordStream &s, const BlockTableSpec &spec) {
    std::uint32_t w = 0;
    w |= (spec.escape_count ? 0x3FFFu : spec.count) << 14;
    if (spec.escape_count || spec.skip_word) w |= 0x2000u; // the flag that announces extra words
    if (spec.skip_word) w |= 0x3FFFu;
    if (spec.link) w |= 1u << 30;
    s.word(w);
    if (spec.skip_word) s.word(0xDEADBEEFu);
    if (spec.escape_count) s.word(spec.count);
    if (spec.link) {
        if (spec.long_link)
            s.word(0x80000000u | *spec.link).word(spec.link_offset);
        else
            s.word(*spec.link << 16 | spec.link_offset);
    }
    return block_words(s, spec.blocks);
}

fx::graph::WordStream &shape_record(fx::graph::WordStream &s, const ShapeSpec &spec, bool define) {
    s.word(spec.ref);
    if (!define) return s;
    if (spec.flags) s.word(0xCCCCu << 16 | *spec.flags);
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < spec.dims.size(); ++i) {
        const DimSpec &d = spec.dims[i];
        const std::uint32_t nib = d.kind | (d.padded ? 4u : 0u) | (d.pad_offset ? 8u : 0u);
        h |= nib << (4 * i);
    }
    s.word(h);
    for (const DimSpec &d : spec.dims) {
        switch (d.kind) {
        case 0:
            break;
        case 1:
            s.word((d.dim & 0xFFFFu) | (d.pad & 0xFFu) << 16 | d.offset << 24);
            break;
        case 2:
            s.word((d.dim & 0xFFFFFFu) | d.offset << 24);
            break;
        default:
            s.word(d.dim);
            break;
        }
        if (d.padded) s.word(*d.padded);
        if (d.pad_offset) s.word(*d.pad_offset);
    }
    return s;
}

ShapeSpec plain_shape(const std::vector<std::uint32_t> &dims) {
    ShapeSpec spec;
    for (std::uint32_t d : dims) {
        DimSpec ds;
        ds.dim = d;
        spec.dims.push_back(ds);
    }
    return spec;
}

fx::graph::WordStream &scale_offset_interface(fx::graph::WordStream &s, std::uint32_t ref, std::int32_t offset,
                                              float scale, bool define) {
    s.word(ref);
    if (define) s.word(static_cast<std::uint32_t>(offset)).word(std::bit_cast<std::uint32_t>(scale));
    return s;
}

} // namespace fx::tensor
