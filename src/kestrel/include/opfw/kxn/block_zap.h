#ifndef KXN_BLOCK_ZAP_H
#define KXN_BLOCK_ZAP_H

// The engine-internal operators that a serialized graph may contain besides its computing operators:
// placeholders that only own outputs ("@DummyOp1" to "@DummyOp3"), and the block zapper ("@BlockZap"),
// which fills chosen rows and lanes of 2048-byte crouton blocks in VTCM by a command list restored with
// it. Both register themselves at library load.

#include <cstdint>
#include <utility>

#include "blockzap/blockzap.h"
#include "kxn/op.h"

namespace kxn {

// Throws std::runtime_error("wide crouton not supported").
[[noreturn]] void throw_wide_crouton_not_supported();

// A placeholder with one output.
class DummyOpBase : public MetaOpBase {
public:
    explicit DummyOpBase(Deserz &reader);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    std::pair<unsigned, unsigned> num_inputs_outputs() const override;
    unsigned get_op_flags() const override;
    void serialize(SerOpsInterface &s) const override;
    Tensor const *get_input_output(unsigned index, bool is_input) const override;
    int swap_output(unsigned index, TensorPtr &other) override;

    TensorPtr output0;
};

// A placeholder with N outputs.
template <unsigned N> class DummyOp : public DummyOpBase {
    static_assert(N >= 2);

public:
    explicit DummyOp(Deserz &reader);

    std::pair<unsigned, unsigned> num_inputs_outputs() const override;
    void serialize(SerOpsInterface &s) const override;
    Tensor const *get_input_output(unsigned index, bool is_input) const override;

    TensorPtr more_outputs[N - 1]; // outputs 1 to N-1
};

extern template class DummyOp<2>;
extern template class DummyOp<3>;

// The block zapper. Its command list lives in the record arena as [L + 4][L bytes of list data][0]; the
// data is the initial fill word, then commands up to a 0 word (the trailing 0 ends the list too).
class BlockZapOp : public MetaOpBase {
public:
    // Refuses a list whose length is not a whole number of words or runs past the stream, whose commands
    // run past the list, or whose block offsets are not multiples of 128.
    explicit BlockZapOp(Deserz &reader);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    int allocate(OpGraph &graph) override;
    unsigned get_op_flags() const override;
    const char *get_description() const override;
    void serialize(SerOpsInterface &s) const override;

    const std::uint32_t *list = nullptr;
    // Bytes from the VTCM base that the list's blocks reach: the VTCM held must cover them.
    std::uint64_t extent = 0;
};

// The execute entry of a block zapper (data: the operator). 0, or 255 when the list would address beyond
// the VTCM the graph holds (nothing is written then). A lane command of an unsupported width throws
// "wide crouton not supported" after the commands before it have been applied.
int block_zap_execute(void const *op, OpGraph *graph, OsS context);

} // namespace kxn

#endif
