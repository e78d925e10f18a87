// Transfers between the cores of a barrel: a send waits on its own doorbells, copies blocks of its VTCM
// into other cores' mailboxes and posts doorbells; the receivers announce readiness and wait for posts.

#include "kxn/mc_transfer.h"

#include <mutex>
#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/deser_registry.h"
#include "kxn/deserz.h"
#include "kxn/dma_manager.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"
#include "kxn/os_services.h"
#include "kxn/status.h"

namespace kxn {

namespace {

constexpr const char *kFile = "mc_send_recv";

[[noreturn]] void refuse_block(const char *why) {
    NN_LOG_ERROR("%s:60::ERROR:multi-core send record refused: %s\n", kFile, why);
    throw std::runtime_error("bad multi-core send record");
}

struct WaitItem {
    std::uint32_t index;
    std::uint32_t value;
};

// Reads one wait-list item at words[at]; advances at. False when the item runs past the block.
bool read_wait_item(const std::uint32_t *words, std::uint32_t n, std::uint32_t &at, WaitItem &item, bool &more) {
    if (at >= n) return false;
    // Bit 31 says that more items follow, bits 21 to 30 hold the index and the low 21 bits the
    // value. For example, 0x00600005 is a last item with index 3 and value 5.
    const std::uint32_t w = words[at++];
    more = (w & 0x80000000u) != 0;
    item.index = (w >> 21) & 0x3FFu;
    item.value = w & 0x1FFFFFu;
    // Index 0 marks the long form, needed for an index above 1023 or a value wider than 21 bits:
    // the low bits become the index and the next word is the full value. 0x80000400 followed by 7
    // waits on index 1024 for 7, with more items to come.
    if (item.index == 0) {
        if (at >= n) return false;
        item.index = item.value;
        item.value = words[at++];
    }
    return true;
}

// Walks the wait list from the start of the block; fn(item) for each wait. The word offset of the copy
// count, or n + 1 when the list runs past the block.
template <typename Fn> std::uint32_t walk_waits(const std::uint32_t *words, std::uint32_t n, Fn &&fn) {
    std::uint32_t at = 0;
    // n + 1 lies past every offset a complete list can return, so the caller can tell failure with
    // one comparison.
    if (n == 0) return n + 1;
    // A single 0 word is an empty list, so the counts start at word 1.
    if (words[0] == 0) return 1;
    for (;;) {
        WaitItem item{};
        bool more = false;
        if (!read_wait_item(words, n, at, item, more)) return n + 1;
        // When fn stops the walk, the offset returned need not be that of the copy count.
        if (!fn(item)) return at;
        if (!more) return at;
        if (at >= n) return n + 1;
        // A 0 word also ends a list whose last item announced more, and it is stepped over.
        if (words[at] == 0) return at + 1;
    }
}

// Runs a send in a fixed order: wait on the doorbells, check the copies, copy, then post. The
// McSendOp constructor has matched the counts to the record's length, so the entries are read here
// without testing that again. An abort returns 0 and not a failure, and the steps after it are
// left out.
int mc_send_execute(void const *data, OpGraph *view, OsS) {
    const McSendOp *op = static_cast<const McSendOp *>(data);
    GraphCore *const graph = graph_core_of(view);
    Mailbox &mb = graph->mailbox;
    const std::uint32_t *words = op->record + 1;
    const std::uint32_t n = op->record[0] / 4;
    const int mc = static_cast<int>(mb.mc_id);
    const void *self = op->record;
    bool aborted = false;
    walk_waits(words, n, [&](const WaitItem &w) {
        NN_LOG(4, "%s:98:MC ID %d: Send (%p):  Waiting on progress [%d] >= %d\n", kFile, mc, self,
               static_cast<int>(w.index), static_cast<int>(w.value));
        if (mb.wait(w.index, w.value, &graph->exec_flags) != 0) {
            NN_LOG(11, "%s:102:wait in McSend cancelled due to abort\n", kFile);
            aborted = true;
            return false;
        }
        return true;
    });
    if (aborted) return 0;

    // counts_at comes from the constructor's walk, which ran to the end of the list; the result of
    // the walk above is not used.
    const std::uint32_t *p = words + op->counts_at;
    const std::uint32_t copies = p[0];
    const std::uint32_t posts = p[1];
    NN_LOG(4, "%s:113:MC ID %d: Send (%p):  Starting copies (%d cpy, %d done).\n", kFile, mc, self,
           static_cast<int>(copies), static_cast<int>(posts));
    const std::uint32_t *copy = p + 2;
    if (copies != 0) {
        // Every copy is checked before any is queued, so a bad one leaves all mailboxes untouched.
        for (std::uint32_t k = 0; k < copies; ++k) {
            const std::uint32_t *c = copy + 4 * k;
            // A copy entry has four words: target core, offset in its mailbox, offset in this
            // core's VTCM and byte count. The sum is 64-bit because 0xFFFFFF80 + 0x100 would wrap
            // to 0x80 in 32 bits and pass the test.
            const std::uint64_t end = std::uint64_t(c[2]) + c[3];
            if (graph->vtcm_base == 0 || end > graph->vtcm_held_bytes) {
                NN_LOG_ERROR("%s:120::ERROR:send copy reaches %llu bytes into VTCM, %zu bytes held\n", kFile,
                             static_cast<unsigned long long>(end),
                             graph->vtcm_base != 0 ? graph->vtcm_held_bytes : std::size_t(0));
                return kStatusFailed;
            }
            if (mb.get_mailbox(c[0]) == 0) {
                NN_LOG_ERROR("%s:125::ERROR:no mailbox registered for MC ID %d\n", kFile, static_cast<int>(c[0]));
                return kStatusFailed;
            }
        }
        OverlappedDMABase ring;
        for (std::uint32_t k = 0; k < copies; ++k) {
            const std::uint32_t *c = copy + 4 * k;
            auto *dst = reinterpret_cast<unsigned char *>(mb.get_mailbox(c[0])) + c[1];
            const auto *src = reinterpret_cast<const unsigned char *>(graph->vtcm_base) + c[2];
            ring.memcpy_linear(dst, src, c[3]);
        }
        // The copies must be complete before any doorbell is posted, or a receiver could go on
        // while its data is still arriving. After a failed copy no doorbell is posted.
        if (!ring.wait_last()) return kStatusFailed;
    }
    NN_LOG(4, "%s:132:MC ID %d: Send (%p):  Done with copies.\n", kFile, mc, self);

    const std::uint32_t *post = copy + 4 * std::size_t(copies);
    for (std::uint32_t k = 0; k < posts; ++k) {
        const std::uint32_t target = post[2 * k] & 0xFFu;
        // The high 24 bits hold the value less one: 0x00000402 posts 5 to core 2. A posted value
        // is therefore at least 1, which is the threshold mc_recv_done_execute waits for.
        const std::uint32_t value = (post[2 * k] >> 8) + 1;
        const std::uint32_t index = post[2 * k + 1];
        NN_LOG(4, "%s:140:MC ID %d: Send (%p):  Posting to doorbell (mcid=%d,idx=%d) := %d\n", kFile, mc, self,
               static_cast<int>(target), static_cast<int>(index), static_cast<int>(value));
        const int r = mb.post(target, index, value, &graph->exec_flags);
        // Posts made before an abort or a failure stand; the remaining ones are dropped.
        if (r == -1) {
            NN_LOG(11, "%s:145:wait in McSend cancelled due to abort\n", kFile);
            return 0;
        }
        if (r != 0) return kStatusFailed;
    }
    NN_LOG(4, "%s:151:MC ID %d: Send (%p):  Done\n", kFile, mc, self);
    return 0;
}

// Stores the value straight into the mailbox of core 0, whichever core runs this. The index counts
// 32-bit words, so index 3 is at byte 12.
int mc_recv_rdy_execute(void const *data, OpGraph *graph, OsS) {
    const McRecvRdyOp *op = static_cast<const McRecvRdyOp *>(data);
    Mailbox &mb = graph_core_of(graph)->mailbox;
    NN_LOG(4, "%s:332:MC ID %d: RecvRdy (mcid=0,idx=%lu,val=%lu)\n", kFile, static_cast<int>(mb.mc_id),
           static_cast<unsigned long>(op->index), static_cast<unsigned long>(op->value));
    const std::uintptr_t target = mb.get_mailbox(0);
    if (target == 0) return kStatusFailed;
    // The store is atomic because another core may be reading the word at the same time.
    nn_atomic_store_u32(reinterpret_cast<std::uint32_t *>(target) + op->index, op->value);
    return 0;
}

// Both receive forms end here; with_value only chooses the log text, and the wait uses value in
// either case.
int recv_done(GraphCore *graph, std::uint32_t index, std::uint32_t value, bool with_value) {
    Mailbox &mb = graph->mailbox;
    const int mc = static_cast<int>(mb.mc_id);
    if (with_value)
        NN_LOG(4, "%s:437:MC ID %d: RecvDone:  Waiting on doorbell %lu >= %lu\n", kFile, mc,
               static_cast<unsigned long>(index), static_cast<unsigned long>(value));
    else
        NN_LOG(4, "%s:381:MC ID %d: RecvDone:  Waiting on doorbell %lu\n", kFile, mc,
               static_cast<unsigned long>(index));
    // An abort ends the wait; the run loop sees the abort bit itself.
    (void)mb.wait(index, value, &graph->exec_flags);
    if (with_value)
        NN_LOG(4, "%s:439:MC ID %d: RecvDone:  Proceeding\n", kFile, mc);
    else
        NN_LOG(4, "%s:383:MC ID %d: RecvDone:  Proceeding\n", kFile, mc);
    return 0;
}

int mc_recv_done_execute(void const *data, OpGraph *graph, OsS) {
    return recv_done(graph_core_of(graph), static_cast<const McRecvDoneOp *>(data)->index, 1, false);
}

int mc_recv_done2_execute(void const *data, OpGraph *graph, OsS) {
    const McRecvDone2Op *op = static_cast<const McRecvDone2Op *>(data);
    return recv_done(graph_core_of(graph), op->index, op->value, true);
}

} // namespace

// --- send ---

McSendOp::McSendOp(Deserz &reader) : MetaOpBase(reader) {
    // The byte count is followed by the wait list, the copy and post counts, four words per copy
    // and two per post. rec[0] keeps the byte count, so counts_at and the offsets from walk_waits
    // are relative to rec + 1.
    const std::uint32_t n = reader.next_word();
    if (n % 4 != 0) refuse_block("byte count not a whole number of words");
    if (n > reader.remaining_bytes()) Deserz::throw_underflow();
    const std::uint64_t bytes = 4 * (std::uint64_t(n / 4) + 1);
    void *place = take_dcrate_out(reader, bytes, 4);
    if (place == nullptr) {
        Crate &c = reader_crate(reader);
        std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
        if (!reader.is_owner()) lock.lock();
        const Crate::recposn pos = c.add_record_slot(static_cast<unsigned>(bytes), 4);
        c.install_dtor(pos, nullptr);
        place = pos.addr;
    }
    auto *rec = static_cast<std::uint32_t *>(place);
    rec[0] = n;
    reader.deserialize_buf(n, rec + 1);
    record = rec;

    const std::uint32_t words = n / 4;
    const std::uint32_t at = walk_waits(rec + 1, words, [](const WaitItem &) { return true; });
    // This test must come first: with at = words + 1, the subtraction in the next test would wrap
    // to a huge value and let the record through.
    if (at > words) refuse_block("wait list runs past the record");
    if (words - at < 2) refuse_block("copy and post counts missing");
    const std::uint64_t copies = rec[1 + at];
    const std::uint64_t posts = rec[2 + at];
    // The counts are held in 64 bits, so the products cannot wrap. A 9-word block with one short
    // wait, one copy and one post has at = 1 and needs 4 + 2 = 6 of the 9 - 1 - 2 = 6 words left.
    // Surplus words are accepted.
    if (4 * copies + 2 * posts > words - at - 2) refuse_block("copies or posts run past the record");
    counts_at = at;
}

int McSendOp::execute(OpGraph *graph, OsS context) const {
    return mc_send_execute(this, graph, context);
}
Executable::ExecType McSendOp::compile(OpGraph &) const {
    return {&mc_send_execute, this};
}
unsigned McSendOp::get_op_flags() const {
    return 4;
}
void McSendOp::serialize(SerOpsInterface &s) const {
    // The stored record begins with its byte count, so writing it whole gives the form the
    // constructor reads.
    s.get_writer().write_words(record, 1 + record[0] / 4);
}

// --- receive ---

McRecvRdyOp::McRecvRdyOp(Deserz &reader) : MetaOpBase(reader) {
    // The two words are read in the order in which serialize writes them.
    index = reader.next_word();
    value = reader.next_word();
}
int McRecvRdyOp::execute(OpGraph *graph, OsS context) const {
    return mc_recv_rdy_execute(this, graph, context);
}
Executable::ExecType McRecvRdyOp::compile(OpGraph &) const {
    return {&mc_recv_rdy_execute, this};
}
unsigned McRecvRdyOp::get_op_flags() const {
    return 0x80400;
}
void McRecvRdyOp::serialize(SerOpsInterface &s) const {
    const std::uint32_t w[2] = {index, value};
    s.get_writer().write_words(w, 2);
}

McRecvDoneOp::McRecvDoneOp(Deserz &reader) : MetaOpBase(reader) {
    index = reader.next_word();
}
int McRecvDoneOp::execute(OpGraph *graph, OsS context) const {
    return mc_recv_done_execute(this, graph, context);
}
Executable::ExecType McRecvDoneOp::compile(OpGraph &) const {
    return {&mc_recv_done_execute, this};
}
unsigned McRecvDoneOp::get_op_flags() const {
    return 0x80800;
}
void McRecvDoneOp::serialize(SerOpsInterface &s) const {
    s.get_writer().write_words(&index, 1);
}

McRecvDone2Op::McRecvDone2Op(Deserz &reader) : McRecvDoneOp(reader) {
    // The base constructor has already read the index, so the stream holds index and then value,
    // as serialize writes them.
    value = reader.next_word();
}
int McRecvDone2Op::execute(OpGraph *graph, OsS context) const {
    return mc_recv_done2_execute(this, graph, context);
}
Executable::ExecType McRecvDone2Op::compile(OpGraph &) const {
    return {&mc_recv_done2_execute, this};
}
void McRecvDone2Op::serialize(SerOpsInterface &s) const {
    const std::uint32_t w[2] = {index, value};
    s.get_writer().write_words(w, 2);
}

namespace {

template <typename T> void register_meta_op(const char *key) {
    register_op_info(typeid(T), constant_256_cost(), 0, OpFactoryFn(nullptr), false, key);
    deserialize_op_register(&typeid(T), key, {&destroy_record<T>, &construct_from_reader<T>, size_align_code_of<T>()},
                            false, "");
}

void register_send_recv_ops() {
    register_meta_op<McSendOp>("@McSend");
    register_meta_op<McRecvRdyOp>("@McRecvRdy");
    register_meta_op<McRecvDoneOp>("@McRecvDone");
    register_meta_op<McRecvDone2Op>("@McRecvDone2");
}

const struct RegisterAtLoad {
    RegisterAtLoad() { register_send_recv_ops(); }
} g_register_at_load;

} // namespace

} // namespace kxn
