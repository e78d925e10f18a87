// The block zapper: "edge zapping" of crouton blocks in VTCM, generated in place of pad-zap operators.
// The command list is checked once, when it is restored; each execution checks only that the VTCM the
// graph holds covers every block the list names.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/block_zap.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"
#include "kxn/status.h"

namespace kxn {

[[noreturn]] void throw_wide_crouton_not_supported() {
    throw std::runtime_error("wide crouton not supported");
}

namespace {

constexpr const char *kFile = "block_zapper";

constexpr unsigned kVec = 128;
constexpr unsigned kRowBytes = 256;
constexpr unsigned kRows = 8;
constexpr std::uint32_t kBlockBytes = kRowBytes * kRows;

// The low 15 bits of a command count its blocks or, with kPaired, its source and destination
// pairs. Bits 18 and 20 also lie inside the six-bit width that lane_command takes from bits 16 to
// 21, so setting either flag changes the width too.
constexpr std::uint32_t kCountMask = 0x7FFFu;
constexpr std::uint32_t kPaired = 1u << 15;
constexpr std::uint32_t kOtherHalf = 1u << 18;
constexpr std::uint32_t kAlternate = 1u << 20;
constexpr std::uint32_t kFromEnd = 1u << 22;
// A word above this has some bit from 23 upward set and goes to row_command, the rest to
// lane_command. The words 0 and 1 are taken out before this test.
constexpr std::uint32_t kRowCommandAbove = 0x7FFFFFu;

// Lane i: bit 1 below lane 32, bit 2 below 64, bit 3 below 96, bit 4 when i mod 4 is 0 or 1.
struct LaneTables {
    unsigned char plain[kVec];
    unsigned char inverted[kVec];
    constexpr LaneTables() : plain(), inverted() {
        for (unsigned i = 0; i < kVec; ++i) {
            unsigned t = 0;
            if (i < 32) t |= 2;
            if (i < 64) t |= 4;
            if (i < 96) t |= 8;
            if ((i & 3) < 2) t |= 16;
            plain[i] = static_cast<unsigned char>(t);
            // The complement selects from a boundary to the end: testing bit 2 finds lanes 0 to 63
            // in plain and lanes 64 to 127 here. It also sets bits 0 and 5 to 7, which no mask
            // byte tests.
            inverted[i] = static_cast<unsigned char>(~t);
        }
    }
};
constexpr LaneTables kLaneTables;

struct alignas(64) vec128 {
    unsigned char b[kVec];
};

vec128 splat(std::uint32_t word) {
    vec128 v;
    for (unsigned i = 0; i < kVec; i += 4)
        std::memcpy(v.b + i, &word, 4);
    return v;
}

void fill_rows(unsigned char *block, unsigned first, unsigned n, const vec128 &f) {
    for (unsigned r = first; r < first + n; ++r) {
        std::memcpy(block + kRowBytes * r, f.b, kVec);
        std::memcpy(block + kRowBytes * r + kVec, f.b, kVec);
    }
}

// Blocks may overlap, so each row is read whole before it is written, as the vector unit does.
void copy_rows(unsigned char *dst, const unsigned char *src, unsigned first, unsigned n) {
    for (unsigned r = first; r < first + n; ++r)
        std::memmove(dst + kRowBytes * r, src + kRowBytes * r, kRowBytes);
}

// Fills k whole rows at one end of each block, with k from 0 to 7. With k = 3 and kFromEnd set,
// rows 5, 6 and 7 are filled, and a paired command also copies rows 0 to 4 from source to
// destination. With k = 0 a paired command is a plain copy of all eight rows.
void row_command(unsigned char *base, std::uint32_t w, const std::uint32_t *ops, std::uint32_t count, const vec128 &f) {
    const unsigned k = (w >> 16) & 7u;
    const bool from_end = (w & kFromEnd) != 0;
    const unsigned fill_first = from_end ? kRows - k : 0;
    if ((w & kPaired) == 0) {
        for (std::uint32_t i = 0; i < count; ++i)
            fill_rows(base + ops[i], fill_first, k, f);
        return;
    }
    const unsigned copy_first = from_end ? 0 : k;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char *dst = base + ops[2 * i + 1];
        copy_rows(dst, base + ops[2 * i], copy_first, kRows - k);
        fill_rows(dst, fill_first, k, f);
    }
}

// Fills part of every row, chosen by the width, and leaves or copies the rest. Width 10 gives s =
// 2 and masked = 0, so bytes 0 to 63 of each row are filled; with kFromEnd, v is -10, which gives
// s = 2 and masked = 1, and the inverted table picks bytes 192 to 255.
void lane_command(unsigned char *base, std::uint32_t w, const std::uint32_t *ops, std::uint32_t count,
                  const vec128 &f) {
    const bool paired = (w & kPaired) != 0;
    const std::uint32_t width = (w >> 16) & 0x3Fu;
    // The range tests come before the count test, so a width outside 8 to 47 throws even when the
    // command names no blocks.
    if (width < 8) {
        NN_LOG(3,
               paired ? "%s:259:About to throw crouton unsupported\n\n"
                      : "%s:153:About to throw crouton unsupported\n\n",
               kFile);
        throw_wide_crouton_not_supported();
    }
    if (width > 47) {
        NN_LOG(3,
               paired ? "%s:335:About to throw crouton unsupported\n\n"
                      : "%s:187:About to throw crouton unsupported\n\n",
               kFile);
        throw_wide_crouton_not_supported();
    }
    const bool invert = (w & kFromEnd) != 0;
    const std::uint32_t v = invert ? 0u - width : width;
    const unsigned s = v & 3u;
    // kAlternate takes precedence over s and selects bytes 0 and 1 of each group of four. With s =
    // 0 and no kAlternate the mask byte is 0, so the masked half gets no fill and only kOtherHalf
    // can still fill anything.
    const unsigned mask_byte = (w & kAlternate) != 0 ? 16u : (s != 0 ? 1u << s : 0u);
    const unsigned masked = (v >> 4) & 1u; // which half takes the masked store
    const unsigned char *table = invert ? kLaneTables.inverted : kLaneTables.plain;
    const bool fill_other = (w & kOtherHalf) != 0;

    if (!paired) {
        if (count == 0) return;
        // The multiplication repeats the mask byte in all four bytes of a word, so 4 becomes
        // 0x04040404. A null pointer is passed when the other half is not to be filled.
        blockzap_normal_inplace_LR(ops, count, mask_byte * 0x01010101u, base + kVec * masked,
                                   fill_other ? base + kVec * (1 - masked) : nullptr, table, f.b);
        return;
    }
    alignas(64) unsigned char mask[kVec];
    for (unsigned i = 0; i < kVec; ++i)
        mask[i] = (table[i] & mask_byte) != 0 ? 0xFF : 0x00;
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char *src = base + ops[2 * i];
        unsigned char *dst = base + ops[2 * i + 1];
        for (unsigned r = 0; r < kRows; ++r) {
            alignas(64) unsigned char row[kRowBytes];
            std::memcpy(row, src + kRowBytes * r, kRowBytes);
            unsigned char *m = row + kVec * masked;
            for (unsigned j = 0; j < kVec; ++j)
                m[j] = static_cast<unsigned char>((f.b[j] & mask[j]) | (m[j] & ~mask[j]));
            if (fill_other) std::memcpy(row + kVec * (1 - masked), f.b, kVec);
            std::memcpy(dst + kRowBytes * r, row, kRowBytes);
        }
    }
}

[[noreturn]] void refuse_list(const char *why) {
    NN_LOG_ERROR("%s:96::ERROR:block zap list refused: %s\n", kFile, why);
    throw std::runtime_error("bad block zap list");
}

// Walks the commands as execution will and returns the extent of the blocks they name.
std::uint64_t check_list(const std::uint32_t *data, std::uint32_t n) {
    // The extent is the end of the furthest block: offsets 0 and 4096 give 4096 + 2048 = 6144. It
    // stays 0 when no block is named. The parsing must keep in step with block_zap_execute, which
    // reads fill values and operands without bounds tests of its own.
    std::uint64_t extent = 0;
    std::uint32_t i = 1; // word 0 is the initial fill value
    while (i < n) {
        const std::uint32_t w = data[i++];
        if (w == 0) break;
        if (w == 1) {
            if (i >= n) refuse_list("fill command without its value");
            ++i;
            continue;
        }
        const std::uint32_t count = w & kCountMask;
        const std::uint32_t operands = (w & kPaired) != 0 ? 2 * count : count;
        // i does not exceed n here, so n - i cannot wrap, and count is at most 32767, so doubling
        // it cannot overflow.
        if (operands > n - i) refuse_list("command runs past the list");
        for (std::uint32_t k = 0; k < operands; ++k) {
            const std::uint32_t o = data[i + k];
            if (o % kVec != 0) refuse_list("block offset not a multiple of 128");
            extent = std::max<std::uint64_t>(extent, std::uint64_t(o) + kBlockBytes);
        }
        i += operands;
    }
    return extent;
}

} // namespace

// Copies the list into a record of n + 2 words: a length word, the n list words and an added 0. A
// 12-byte list gives n = 3, a 20-byte record, 16 in rec[0] and the 0 in rec[4]. rec[0] counts the
// added word as well, which is why block_zap_execute subtracts 4.
BlockZapOp::BlockZapOp(Deserz &reader) : MetaOpBase(reader) {
    const std::uint32_t length = reader.next_word();
    if (length % 4 != 0) refuse_list("length not a whole number of words");
    if (length > reader.remaining_bytes()) Deserz::throw_underflow();
    const std::uint32_t n = length / 4;
    const std::uint64_t bytes = 4 * (std::uint64_t(n) + 2);

    void *place = take_dcrate_out(reader, bytes, 4);
    // Without a place from take_dcrate_out the record goes into a slot of the crate. A reader that
    // is not the owner holds the shared fallback lock while the slot is added and its destructor
    // entry is set.
    if (place == nullptr) {
        Crate &c = reader_crate(reader);
        std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
        if (!reader.is_owner()) lock.lock();
        const Crate::recposn pos = c.add_record_slot(static_cast<unsigned>(bytes), 4);
        c.install_dtor(pos, nullptr);
        place = pos.addr;
    }
    std::uint32_t *rec = static_cast<std::uint32_t *>(place);
    rec[0] = length + 4;
    reader.deserialize_buf(length, rec + 1);
    rec[n + 1] = 0;
    list = rec;
    extent = check_list(rec + 1, n);
}

int BlockZapOp::execute(OpGraph *graph, OsS context) const {
    const ExecType e = compile(*graph);
    return e.func(e.data, graph, context);
}

Executable::ExecType BlockZapOp::compile(OpGraph &) const {
    // The data pointer is the operator itself, so it must outlive the compiled entry.
    return {&block_zap_execute, this};
}
int BlockZapOp::allocate(OpGraph &) {
    return kxn::kStatusFailed;
}
unsigned BlockZapOp::get_op_flags() const {
    return 0x400004;
}
const char *BlockZapOp::get_description() const {
    return "Executes 'edge zapping' of blocks in TCM; these are generated in place of PadZap operations.";
}
void BlockZapOp::serialize(SerOpsInterface &s) const {
    s.get_writer().write_words(list + 1, (list[0] - 4) / 4);
}

int block_zap_execute(void const *data, OpGraph *graph, OsS) {
    const BlockZapOp *op = static_cast<const BlockZapOp *>(data);
    // This bound test comes before the first write, so a refused list leaves VTCM unchanged. A
    // list that names no blocks passes even when the graph holds no VTCM.
    if (op->extent != 0 && (graph->vtcm_base == 0 || op->extent > graph->vtcm_held_bytes)) {
        NN_LOG_ERROR("%s:112::ERROR:block zap list reaches %llu bytes into VTCM, %zu bytes held\n", kFile,
                     static_cast<unsigned long long>(op->extent), graph->vtcm_base != 0 ? graph->vtcm_held_bytes : 0);
        return kxn::kStatusFailed;
    }
    const std::uint32_t *data_words = op->list + 1;
    const std::uint32_t n = (op->list[0] - 4) / 4;
    // An empty list has no initial fill word; splat would otherwise take the added 0 as one.
    if (n == 0) return 0;
    unsigned char *base = reinterpret_cast<unsigned char *>(graph->vtcm_base);
    vec128 f = splat(data_words[0]);
    std::uint32_t i = 1;
    while (i < n) {
        const std::uint32_t w = data_words[i++];
        if (w == 0) break;
        if (w == 1) {
            f = splat(data_words[i++]);
            continue;
        }
        const std::uint32_t count = w & kCountMask;
        const std::uint32_t *ops = data_words + i;
        i += (w & kPaired) != 0 ? 2 * count : count;
        if (w > kRowCommandAbove)
            row_command(base, w, ops, count, f);
        else
            lane_command(base, w, ops, count, f);
    }
    return 0;
}

namespace {

template <typename T> void register_meta_op(const char *key) {
    register_op_info(typeid(T), constant_256_cost(), 0, OpFactoryFn(nullptr), false, key);
    deserialize_op_register(&typeid(T), key, {&destroy_record<T>, &construct_from_reader<T>, size_align_code_of<T>()},
                            false, "");
}

// Constructing this object during static initialization performs the registrations, with no
// explicit call.
const struct RegisterAtLoad {
    RegisterAtLoad() {
        register_meta_op<DummyOpBase>("@DummyOp1");
        register_meta_op<DummyOp<2>>("@DummyOp2");
        register_meta_op<DummyOp<3>>("@DummyOp3");
        register_meta_op<BlockZapOp>("@BlockZap");
    }
} g_register_at_load;

} // namespace

} // namespace kxn
