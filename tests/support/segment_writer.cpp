/*
 * Encodes references to objects of earlier segments as chained slot words plus a supplemental
 * table, and lays out whole segmented pickles. segmented_pickle() copies the base, adds the table
 * that ds_payload() wraps around the result of descriptors(), and strings the records together in
 * segment order. descriptors() measures the records in that same order from a copy of the base
 * stream state, so the offsets hold only while both walks agree.
 */
#include "support/segment_writer.h"

#include <stdexcept>

namespace fx::fixup {

namespace {

// These limits follow the bit fields of a one-word reference: 12 bits of link, 19 of tensor
// distance, 12 of shared-object distance and 11 of block-table distance.
constexpr std::uint32_t kShortLink = 4095;
constexpr std::uint32_t kTensorShortReach = 524287;
constexpr std::uint32_t kSharedShortReach = 4096;
constexpr std::uint32_t kBlockShortReach = 2047;
// Offsets of 254 and up would make the top byte 0xFF, which marks a shared object; 252 gives 0xFE
// at most.
constexpr std::uint32_t kBlockShortOffset = 252;

} // namespace

Chain encode(const std::vector<Ref> &refs, const Bases &bases, std::size_t slot_bytes) {
    Chain c;
    std::optional<std::size_t> prev;
    for (const Ref &r : refs) {
        if (prev && r.slot <= *prev) throw std::invalid_argument("slots must increase");
        // With 8-byte slots, going from slot 3 to slot 5 gives (5 - 3) * 8 / 4 = 4 words.
        const std::uint32_t link = prev ? static_cast<std::uint32_t>((r.slot - *prev) * slot_bytes / 4) : 0;
        std::uint32_t word = 0;
        bool short_form = false;
        switch (r.kind) {
        case Kind::tensor:
            // The subtraction is unsigned, so an index above the base wraps to a huge distance and
            // takes the long form.
            short_form = bases.tensor - r.index <= kTensorShortReach;
            if (short_form) word = (bases.tensor - r.index) << 12;
            break;
        case Kind::shared:
            short_form = bases.shared - r.index <= kSharedShortReach;
            // The field counts up towards the base: distance 4096 is stored as 0 and distance 1 as
            // 4095.
            if (short_form) word = 0xFF000000u | (r.index - bases.shared + 4096) << 12;
            break;
        case Kind::blocktable:
            short_form = r.offset <= kBlockShortOffset && bases.blocktable - r.index <= kBlockShortReach;
            // Offset 8 at distance 2 gives 0x80000000 | 0x04000000 | 0x2000 = 0x84002000.
            if (short_form) word = 0x80000000u | r.offset << 23 | (bases.blocktable - r.index) << 12;
            break;
        }
        if (short_form) {
            // Slots strictly increase, so a link of 0 is free to mean that the link is in the
            // table: 0 for the first reference, the long distance for others.
            if (!prev)
                c.table.push_back(0);
            else if (link <= kShortLink)
                word |= link;
            else
                c.table.push_back(link);
        } else {
            std::uint32_t kind = 4;
            if (r.kind == Kind::tensor) {
                c.table.push_back(r.index);
            } else if (r.kind == Kind::shared) {
                kind = 5;
                c.table.push_back(r.index);
            } else if (r.index < 65536 && r.offset < 65536) {
                kind = 6;
                c.table.push_back(r.index | r.offset << 16);
            } else {
                kind = 7;
                c.table.push_back(r.offset);
                c.table.push_back(r.index);
            }
            // The control word goes after its operands, and the slot word holds its table index
            // with zero link bits. Kind 6 with link 4 gives 0xC0000004.
            c.table.push_back(0x80000000u | (kind - 4) << 29 | link);
            word = static_cast<std::uint32_t>(c.table.size() - 1) << 12;
        }
        c.slot_words.push_back(word);
        prev = r.slot;
    }
    return c;
}

} // namespace fx::fixup

namespace fx::segments {

namespace {

constexpr std::uint32_t kArenaPerRecord = 768;
constexpr std::uint32_t kArenaPerSegment = 256;

std::uint32_t entered_tensors(const fx::pickle::OpRecord &r) {
    std::uint32_t n = 0;
    for (const fx::op::TensorSpec &t : r.tensors)
        if (!t.anonymous) ++n;
    return n;
}

// Measures a record by writing it to a scratch stream. The writers also update st, so records must
// be passed in stream order.
std::uint32_t record_words(fx::op::StreamState &st, const fx::pickle::OpRecord &r) {
    fx::graph::WordStream s;
    fx::runlist::op_record(s, st, r.op);
    for (const fx::op::TensorSpec &t : r.tensors)
        fx::op::tensor_record(s, st, t);
    return static_cast<std::uint32_t>(s.size_words());
}

} // namespace

std::uint32_t list_entries(const fx::pickle::OpRecord &r) {
    std::uint32_t slices = 0;
    for (const fx::runlist::ExtWord &x : r.op.ext) {
        // In a segment a predicate wins over a slice count.
        if (x.tag == 2) return 1;
        // Only the low byte counts, and a later slice word replaces an earlier one.
        if (x.tag == 1) slices = x.value & 0xFFu;
    }
    return slices != 0 ? slices : 1;
}

std::uint32_t exec_entries(const fx::pickle::OpRecord &r) {
    return r.op.key == "Const" ? 0 : list_entries(r);
}

std::vector<Descriptor> descriptors(const SegmentedSpec &spec) {
    fx::op::StreamState st = spec.base.stream_state;
    std::uint32_t tensors = 1;
    for (const auto *list : {&spec.base.inputs, &spec.base.outputs})
        for (const fx::op::TensorSpec &t : *list)
            if (!t.anonymous) ++tensors;
    Descriptor d{};
    d[0] = 12; // after the three run-list size words
    d[12] = tensors;
    d[14] = 1;
    std::vector<Descriptor> out;
    for (const SegmentSpec &seg : spec.segments) {
        // d holds running totals, so the copy pushed here records where the segment starts.
        out.push_back(d);
        std::uint32_t words = 0;
        for (const fx::pickle::OpRecord &r : seg.records) {
            words += record_words(st, r);
            if (r.op.preload) {
                // The preload operator the record asks for goes first, into the main list.
                d[3] += 1;
                d[7] += 1;
            }
            // The mask keeps the list number in 0..3, so words 3 to 6 count list entries and words
            // 7 to 10 executable ones.
            d[3 + (r.op.list & 3)] += list_entries(r);
            d[7 + (r.op.list & 3)] += exec_entries(r);
            d[12] += entered_tensors(r);
        }
        const std::uint32_t bytes = seg.arena_bytes.value_or(
            kArenaPerSegment + kArenaPerRecord * static_cast<std::uint32_t>(seg.records.size()));
        // The size belongs to this segment alone and is written to the pushed copy, while d[1]
        // accumulates the arena offset. By default two records get 256 + 2 * 768 = 1792 bytes.
        out.back()[2] = bytes;
        d[0] += 4 * words;
        d[1] += bytes;
        d[13] += seg.block_tables;
        d[14] += seg.shared_objects;
    }
    d[2] = 0;
    // The closing descriptor carries the final totals, and edit runs after it so that it can
    // change all N + 1.
    out.push_back(d);
    if (spec.edit) spec.edit(out);
    return out;
}

std::vector<std::uint32_t> ds_payload(const SegmentedSpec &spec) {
    std::vector<std::uint32_t> p{spec.format, static_cast<std::uint32_t>(spec.segments.size()), 0};
    for (const Descriptor &d : descriptors(spec))
        p.insert(p.end(), d.begin(), d.end());
    p.insert(p.end(), spec.extra_words, 0);
    if (spec.edit_payload) spec.edit_payload(p);
    return p;
}

fx::graph::WordStream segmented_pickle(const SegmentedSpec &spec) {
    fx::pickle::PickleSpec p = spec.base;
    p.aux1.push_back(fx::pickle::aux(kTagDs, ds_payload(spec)));
    p.records.clear();
    p.listless = 0;
    for (const SegmentSpec &seg : spec.segments)
        p.records.insert(p.records.end(), seg.records.begin(), seg.records.end());
    return fx::pickle::pickle(p);
}

} // namespace fx::segments
