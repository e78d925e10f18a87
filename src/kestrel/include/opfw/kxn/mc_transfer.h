#ifndef KXN_MC_TRANSFER_H
#define KXN_MC_TRANSFER_H

// Operators that move data between the cores of a barrel and synchronise them through the graph's
// mailbox: "@McSend", "@McRecvRdy", "@McRecvDone" and "@McRecvDone2". They have no tensors; their
// parameters come with the serialized graph. They register themselves at library load.

#include <cstdint>

#include "kxn/op.h"

namespace kxn {

// A send's parameter block lives in the record arena as [n][n bytes]: the wait list, the copy count C,
// the post count P, C copies of four words and P posts of two words.
class McSendOp : public MetaOpBase {
public:
    // Refuses (std::runtime_error) a block whose byte count is not a whole number of words, runs past the
    // stream, or whose wait list, copies or posts run past the block.
    explicit McSendOp(Deserz &reader);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    unsigned get_op_flags() const override;
    void serialize(SerOpsInterface &s) const override;

    const std::uint32_t *record = nullptr;
    // Word offsets in the block (after n) of the copy count.
    std::uint32_t counts_at = 0;
};

class McRecvRdyOp : public MetaOpBase {
public:
    explicit McRecvRdyOp(Deserz &reader);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    unsigned get_op_flags() const override;
    void serialize(SerOpsInterface &s) const override;

    std::uint32_t index = 0;
    std::uint32_t value = 0;
};

class McRecvDoneOp : public MetaOpBase {
public:
    explicit McRecvDoneOp(Deserz &reader);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    unsigned get_op_flags() const override;
    void serialize(SerOpsInterface &s) const override;

    std::uint32_t index = 0;
};

class McRecvDone2Op : public McRecvDoneOp {
public:
    explicit McRecvDone2Op(Deserz &reader);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    void serialize(SerOpsInterface &s) const override;

    std::uint32_t value = 0;
};

} // namespace kxn

#endif
