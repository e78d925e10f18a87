#ifndef KXN_SPILL_FILL_H
#define KXN_SPILL_FILL_H

// The meta operators that move blocks between the graph's TCM and its spill areas with the DMA engine,
// and the checkpoints that let a run list wait for exactly the transfer it needs:
//   "@Spill"  TCM -> spill area, "@Fill" spill area -> TCM: queue one descriptor per block, record the
//             last DMA id under their tag and return without waiting;
//   "@DmaCheckpointSet"  records the id of the last DMA queued under a tag;
//   "@DmaCheckpointWait" waits for the transfer recorded under a tag (and so for every one before it);
//   "@SyncOp" a marker for the run-list compiler; running it does nothing.
// All of them register by name when the engine is loaded.

#include <cstdint>

#include "kxn/op.h"

namespace kxn {

// The transfer record of "@Spill" and "@Fill", in 32-bit words: N (bytes that follow), tag, group count
// (bits 0-23), then the groups: {blocks B (bits 0-15) | pool P << 16, offset in the pool, B blocks of
// {TCM offset (bits 4-31), length (bits 4-23) | cache flags (bits 0-3)}}.
class SpillOp : public MetaOpBase {
public:
    // Reads N and the N bytes; a record whose groups do not fit in it, or whose spill areas lie outside
    // their pools, fails the restore.
    explicit SpillOp(Deserz &d);

    // Compiles and runs its entry: only a fallback, the run list calls the compiled function.
    int execute(OpGraph *graph, OsS context) const override;
    // Takes the tag from the record; (the spill transfer function, this op).
    ExecType compile(OpGraph &graph) const override;
    unsigned get_op_flags() const override { return 0x20; }
    const char *get_description() const override { return ""; }
    void serialize(SerOpsInterface &s) const override;

    // Queues the transfers of op's record on the graph's DMA manager; 0, or 255 (logged) when a spill
    // area has no base in the graph's memory layout or a block lies outside the TCM the graph holds.
    static int spill_transfer(void const *op, OpGraph *graph, OsS context);
    static int fill_transfer(void const *op, OpGraph *graph, OsS context);

    const std::uint32_t *record = nullptr; // N, then the N bytes; in the arena
    mutable std::uint32_t tag = 0;

protected:
    static int transfer(const SpillOp &op, GraphCore &g, bool fill);
};

class FillOp : public SpillOp {
public:
    using SpillOp::SpillOp;
    ExecType compile(OpGraph &graph) const override;
};

class DmaCheckpointWait : public MetaOpBase {
public:
    // Reads the tag. The graph's table is sized for it, so that a wait never reads past it.
    explicit DmaCheckpointWait(Deserz &d);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    const char *get_description() const override;
    void serialize(SerOpsInterface &s) const override;

    // Waits for the DMA recorded under the op's tag; 0.
    static int checkpoint_wait(void const *op, OpGraph *graph, OsS context);

    std::uint32_t tag = 0;
    std::uint32_t reserved = 0;
};

class DmaCheckpointSet : public DmaCheckpointWait {
public:
    explicit DmaCheckpointSet(Deserz &d);

    ExecType compile(OpGraph &graph) const override;
    const char *get_description() const override;

    // Records the id of the last DMA descriptor issued under the op's tag; 0.
    static int checkpoint_set(void const *op, OpGraph *graph, OsS context);
};

// Raises the graph's required checkpoint-table size to at least tag + 1.
void raise_checkpoint_table_size(GraphCore &g, std::uint32_t tag);

} // namespace kxn

// A marker whose flag word the run-list compiler reads.
class SyncOp : public kxn::MetaOpBase {
public:
    explicit SyncOp(kxn::Deserz &d) : MetaOpBase(d) {}

    // 255: it is never meant to run through the operator interface.
    int execute(kxn::OpGraph *graph, kxn::OsS context) const override;
    // (a function that answers 0, null)
    ExecType compile(kxn::OpGraph &graph) const override;
    unsigned get_op_flags() const override { return 0x20000; }
    const char *get_description() const override { return ""; }

    static int sync_function(void const *data, kxn::OpGraph *graph, kxn::OsS context);
};

#endif
