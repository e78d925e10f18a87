// Graph input gathers: rows of a quantized table copied into a TCM tensor by DMA, chosen by indices that
// the caller passes as a graph input (an embedding lookup), and the three-token embedding pattern.
//
// Indices, the index window and the table's rows all come from outside the graph's own records, so every
// index and window is checked against the bytes actually there before a transfer is queued.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "graph_input_common.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dma_manager.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/shape.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "kxn/typical_op.h"

namespace {

// Copies table rows picked by run-time indices into an output tensor, and builds three-row groups
// from neighbouring tokens. An operator's execute calls its run_ function, which casts the
// operands and passes them to a gather. The gather finds the index tensor through a selector,
// fills a GatherPlan, has plan_fits compare it with the storage, and then tests each index just
// before using it. The single, double and dynamic forms share one gather that hands its copies to
// graph.dma, while the worker form drives a local DMA context and waits for it. The token pattern
// copies with memcpy instead.
constexpr const char *kFile = "input_dma_gather";
using kxn::rowgather::index_at;
using kxn::rowgather::kSourceBypass;
using kxn::rowgather::readable_bytes;
using kxn::rowgather::table_flags;
// Row size in bytes for the token pattern alone; the other gathers derive theirs from the table's
// last dimension and element size.
constexpr std::uint64_t kTripleRow = 128;

using S4 = TensorShape<4>;

// The selector is resolved at execution time, so the lookup can fail on any run. The null result
// is passed on after logging, and callers turn it into return code 98 before touching the tensor.
Tensor *select_or_log(const S4 &selector, kxn::OpGraph &graph, const char *who) {
    Tensor *t = kxn::input_lookup(selector, graph);
    if (t == nullptr) NN_LOG_ERROR("%s:58::ERROR:input select failed in %s\n", kFile, who);
    return t;
}

// The dimensions are widened to std::size_t because %zu requires that exact type in a variadic
// call. Of the start and effective shapes logged here, the gathers use entries 1 and 2 only.
void log_window(const S4 &eff, const Tensor &out, const S4 &start) {
    const unsigned *e = eff.dims(), *s = start.dims();
    NN_LOG(11, "%s:70:InputGather2DDMAQuant: in eff [%zu, %zu, %zu, %zu]\n", kFile, std::size_t{e[0]},
           std::size_t{e[1]}, std::size_t{e[2]}, std::size_t{e[3]});
    NN_LOG(11, "%s:71:InputGather2DDMAQuant: size [%zu, %zu, %zu, %zu]\n", kFile, std::size_t{out.dim(0)},
           std::size_t{out.dim(1)}, std::size_t{out.dim(2)}, std::size_t{out.dim(3)});
    NN_LOG(11, "%s:72:InputGather2DDMAQuant: start [%zu, %zu, %zu, %zu]\n", kFile, std::size_t{s[0]}, std::size_t{s[1]},
           std::size_t{s[2]}, std::size_t{s[3]});
}

// The checked geometry of one gather.
struct GatherPlan {
    // These count indices, not bytes. `rows` by `copies` is the window to gather, `cols` is the
    // distance between rows of the index input, and `first` is the position of the window's first
    // index. With cols = 8 and a start of row 1, column 2, first is 1 * 8 + 2 = 10.
    std::uint64_t rows = 0, copies = 0, cols = 0, first = 0;
    // R is the exclusive upper bound for an index. With R = 0 the bounds test refuses any index,
    // so an empty table cannot be read.
    std::uint64_t R = 0, B = 0; // table rows and row bytes
};

// Window inside the index input, table rows inside its storage, gathered rows inside the output's.
bool plan_fits(const GatherPlan &p, const Tensor &indices, const Tensor &table, const Tensor &out, bool dynamic) {
    // An empty window touches no memory, so it fits. Returning here also keeps p.rows - 1 below
    // from wrapping around when rows is 0.
    if (p.rows == 0 || p.copies == 0) return true;
    using kxn::Checked;
    auto c = [](std::uint64_t v) { return Checked(static_cast<std::int64_t>(v)); };
    // The last row counts for `copies` indices rather than a full `cols`, so the input need not
    // hold the tail after the window. With first = 10, rows = 3, cols = 8 and copies = 4 the end
    // is (10 + 16 + 4) * 4 = 120 bytes.
    const Checked end = (c(p.first) + c(p.rows - 1) * c(p.cols) + c(p.copies)) * 4; // one past the last index
    // The table is measured by all of its R rows, not by the rows selected, so that afterwards v <
    // R is the one test an index needs. The limit on B belongs here because the callers narrow it
    // to 32 bits for the DMA length.
    const bool ok = p.copies <= p.cols && end.within(0, static_cast<std::int64_t>(readable_bytes(indices, dynamic))) &&
                    (c(p.R) * c(p.B)).within(0, table.total_storage_bytes()) &&
                    (c(p.rows) * c(p.copies) * c(p.B)).within(0, out.total_storage_bytes()) && p.B <= 0xFFFFFFFFull;
    if (!ok)
        NN_LOG_ERROR("%s:96::ERROR:InputGather2DDMAQuant: window of %llu x %llu rows of %llu bytes does not fit its "
                     "operands\n",
                     kFile, static_cast<unsigned long long>(p.rows), static_cast<unsigned long long>(p.copies),
                     static_cast<unsigned long long>(p.B));
    return ok;
}

// Returns the error code so that a caller can log and leave in one statement. The printed upper
// bound is inclusive: a table of 100 rows reports 0..99.
int bad_index(std::int32_t v, std::uint64_t R) {
    NN_LOG_ERROR("%s:104::ERROR:bad input in InputGather2DDMAQuant; weight sel = %d; range is 0..%d\n", kFile, v,
                 static_cast<int>(R) - 1);
    return 10;
}

} // namespace

// Gathers straight from the index input, reading indices with the CPU and handing one copy per
// index to graph.dma. It does not wait on that object itself. The double and dynamic forms finish
// here too, so a change to the window rules affects all three.
template <typename Idx, typename TTab, typename TOut>
int InputGather2DDMAQuant(ConcreteTensor<TOut> &out, const ConcreteTensor<TTab> &table, const TensorShape<4> &selector,
                          const TensorShape<4> & /*second*/, const TensorShape<4> &eff, const TensorShape<4> &start,
                          const TensorShape<4> & /*fifth*/, kxn::OpGraph &graph) {
    Tensor *indices = select_or_log(selector, graph, "InputGather2DDMAQuant");
    if (indices == nullptr) return 98;
    log_window(eff, out, start);
    GatherPlan p;
    p.cols = eff.dims()[2];
    const bool dynamic = graph.dynamic_graph_input;
    // With dynamic input the effective shape describes the largest width, while the rows are
    // packed at the current one. If eff has 8 columns and the input now holds 5, row 1 begins at
    // index 5, not 8. The maximum has to equal the effective width, otherwise the two shapes
    // describe different layouts and the gather is refused with 7.
    if (dynamic) {
        const unsigned last = indices->rank() == 0 ? 0 : indices->rank() - 1;
        if (indices->max_dim(last) != p.cols) {
            NN_LOG_ERROR("%s:122::ERROR:Mismatch between input shape and effective shape: not supported when "
                         "dynamic_input is in use.\n",
                         kFile);
            return 7;
        }
        // This must come before `copies` and `first` are computed, since both depend on the
        // current width.
        p.cols = indices->dim(last);
    }
    // The window is cut to the smaller of the output and the effective shape, so an output with
    // fewer rows or columns gets just the part it can hold.
    p.rows = std::min<std::uint64_t>(out.dim(1), eff.dims()[1]);
    p.copies = std::min<std::uint64_t>(out.dim(2), p.cols);
    if (p.rows == 0) return 0;
    // One operand is widened first so that the product is formed in 64 bits instead of wrapping at
    // 32.
    p.first = std::uint64_t{start.dims()[1]} * p.cols + start.dims()[2];
    // Dimension 2 of the table counts its rows and dimension 3 the elements in a row. 128 elements
    // of two bytes would give B = 256.
    p.R = table.dim(2);
    p.B = std::uint64_t{table.dim(3)} * sizeof(typename TTab::element_type);
    // This has to precede the loop, which reads indices and computes addresses with no further
    // check on the window.
    if (!plan_fits(p, *indices, table, out, dynamic)) return 7;

    const std::uint32_t flags = table_flags(table);
    const auto *idx = static_cast<const unsigned char *>(indices->raw_data());
    const auto *tab = static_cast<const unsigned char *>(const_cast<ConcreteTensor<TTab> &>(table).raw_data());
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    const auto B = static_cast<std::uint32_t>(p.B);
    for (std::uint64_t r = 0; r < p.rows; ++r)
        for (std::uint64_t c = 0; c < p.copies; ++c) {
            const std::int32_t v = index_at<Idx>(idx, p.first + r * p.cols + c);
            // The test sits directly before the address is formed. Copies for earlier indices have
            // already been handed to the DMA by then, so a return of 10 can leave the output
            // partly filled.
            if (v < 0 || static_cast<std::uint64_t>(v) >= p.R) return bad_index(v, p.R);
            // Output rows are packed by `copies`, while the index input is stepped by `cols`. With
            // copies = 4 and B = 128, row 1, column 2 goes to byte (4 + 2) * 128 = 768.
            graph.dma.do_memcpy(dst + (r * p.copies + c) * p.B, tab + static_cast<std::uint64_t>(v) * p.B, B, flags);
        }
    return 0;
}

// Variant whose table is a graph input as well. It resolves the table first and then delegates, so
// the index lookup and the window checks are those of InputGather2DDMAQuant.
template <typename Idx, typename TTab, typename TOut>
int DoubleInputGather2DDMAQuant(ConcreteTensor<TOut> &out, const TensorShape<4> &table_selector,
                                const TensorShape<4> &selector, const TensorShape<4> &second, const TensorShape<4> &eff,
                                const TensorShape<4> &start, const TensorShape<4> &fifth, kxn::OpGraph &graph) {
    Tensor *t = select_or_log(table_selector, graph, "InputGather2DDMAQuant");
    if (t == nullptr) return 98;
    // The lookup yields a plain Tensor whose element type is known only at run time. The cast
    // confirms it before sizeof(element_type) is used to compute the row size.
    const auto *table = dynamic_cast<const ConcreteTensor<TTab> *>(t);
    if (table == nullptr) {
        NN_LOG_ERROR("%s:160::ERROR:InputGather2DDMAQuant: the table input is not of the table's type\n", kFile);
        return 7;
    }
    return InputGather2DDMAQuant<Idx, TTab, TOut>(out, *table, selector, second, eff, start, fifth, graph);
}

// Two-stage variant: the index window is first copied by DMA into index_buffer, then the rows are
// gathered from the packed copy. Both stages use a context local to the call, and success is
// reported only after that context has been waited on.
template <typename Idx, typename TTab, typename TOut>
int InputGather2DDMAQuantWorker(ConcreteTensor<TOut> &out, ConcreteTensor<Tdefs::Int32_TCM> &index_buffer,
                                const ConcreteTensor<TTab> &table, const TensorShape<4> &selector,
                                const TensorShape<4> & /*second*/, const TensorShape<4> &eff,
                                const TensorShape<4> &start, const TensorShape<4> & /*fifth*/, kxn::OpGraph &graph) {
    Tensor *indices = select_or_log(selector, graph, "InputGather2DDMAQuant");
    if (indices == nullptr) return 98;
    log_window(eff, out, start);
    GatherPlan p;
    p.cols = eff.dims()[2];
    p.rows = std::min<std::uint64_t>(out.dim(1), eff.dims()[1]);
    p.copies = std::min<std::uint64_t>(out.dim(2), eff.dims()[2]);
    p.first = std::uint64_t{start.dims()[1]} * p.cols + start.dims()[2];
    p.R = table.dim(2);
    p.B = std::uint64_t{table.dim(3)} * sizeof(typename TTab::element_type);
    // Leaving here on an empty window avoids submitting a transfer of zero width or zero rows.
    if (p.rows == 0 || p.copies == 0) return 0;
    // Besides the usual checks, the buffer must hold the packed window at 4 bytes per index: 3
    // rows of 4 copies need 48 bytes.
    if (!plan_fits(p, *indices, table, out, false) ||
        !(kxn::Checked(static_cast<std::int64_t>(p.rows)) * static_cast<std::int64_t>(p.copies) * 4)
             .within(0, index_buffer.total_storage_bytes()))
        return 7;

    // The flags given here apply to the index transfer. They are replaced by the table's flags
    // before the row copies start.
    kxn::OverlappedDMABase ctx(graph.input_dma_bypass != 0 ? kSourceBypass : 0u);
    auto *buf = static_cast<unsigned char *>(index_buffer.raw_data());
    // The source pointer already includes the window's start, so the packed copy begins at index 0
    // and `first` must not be added again when reading it.
    const auto *idx = static_cast<const unsigned char *>(indices->raw_data()) + 4 * p.first;
    // The copy closes the gaps between rows: with copies = 4 and cols = 8 it moves 16 bytes out of
    // every 32 and writes them back to back.
    const std::uint64_t width = 4 * p.copies, pitch = 4 * p.cols;
    // The single descriptor is used only when width, row count and pitch each fit in 16 bits.
    // 16383 columns give a pitch of 65532 and pass, while 16384 give 65536 and take the chunked
    // route.
    if (width <= 0xFFFF && p.rows <= 0xFFFF && pitch <= 0xFFFF)
        kxn::dma_submit_desc(ctx, buf, idx, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(p.rows),
                             static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(pitch));
    else
        kxn::dma_memcpy2d_chunked(ctx, buf, idx, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(p.rows),
                                  static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(pitch));
    NN_LOG(11, "%s:200:InputGather2DDMAQuant: copies_per_row: %u, rows: %u, elements_to_next_row: %u\n", kFile,
           static_cast<unsigned>(p.copies), static_cast<unsigned>(p.rows), static_cast<unsigned>(p.cols - p.copies));
    // The CPU reads the buffer next, so the index transfer has to be complete. Without this wait
    // the loop could pick up stale indices.
    if (!ctx.wait_inner(ctx.ring, kxn::OverlappedDMABase::kRingSlots, ctx.tail)) return -1;

    ctx.flags = table_flags(table);
    const auto *tab = static_cast<const unsigned char *>(const_cast<ConcreteTensor<TTab> &>(table).raw_data());
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    const std::uint64_t n = p.rows * p.copies;
    // One counter serves both sides, because the packed index i and output row i correspond.
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int32_t v = index_at<Idx>(buf, i);
        if (v < 0 || static_cast<std::uint64_t>(v) >= p.R) {
            // Row copies queued before the bad index may still be running on the local context, so
            // they are waited for before it goes out of scope.
            ctx.wait_last();
            return bad_index(v, p.R);
        }
        ctx.memcpy_linear(dst + i * p.B, tab + static_cast<std::uint64_t>(v) * p.B, static_cast<std::uint32_t>(p.B));
    }
    // The wait comes first so that `failed` is read after the last transfer has ended; either one
    // signalling trouble gives -1.
    return ctx.wait_last() && !ctx.failed ? 0 : -1;
}

// Sets the output's dimensions from the current index input, then decides from the output's
// dynamic state whether to gather. The indices are looked up here for their shape and again inside
// the gather for their data.
template <typename Idx, typename TTab, typename TOut>
int InputGather2DDMAQuant_dyn(ConcreteTensor<TOut> &out, const ConcreteTensor<TTab> &table,
                              const TensorShape<4> &selector, const TensorShape<4> &second, const TensorShape<4> &eff,
                              const TensorShape<4> &start, const TensorShape<4> &fifth, kxn::OpGraph &graph) {
    Tensor *indices = select_or_log(selector, graph, "InputGather2DDMAQuant");
    if (indices == nullptr) return 98;
    // The shape below reads dimension 3 of the indices, so any rank other than 4 is refused first.
    if (indices->rank() != 4) return 7;
    // Dimensions beyond the output's maxima would describe more than its storage: they are clamped.
    const unsigned want[4] = {indices->dim(0), indices->dim(1), indices->dim(3), table.dim(3)};
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = std::min(want[i], out.max_dim(i));
    // The dimensions go in before the state is read and before the gather, which takes its row and
    // column counts from the output.
    out.set_valid_dims(dims);
    const unsigned state = static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu;
    // States 0, 1 and 4 run the gather. State 5 returns 103 and any other state returns 0, in both
    // cases without copying rows.
    if (state == 0 || state == 1 || state == 4)
        return InputGather2DDMAQuant<Idx, TTab, TOut>(out, table, selector, second, eff, start, fifth, graph);
    return state == 5 ? 103 : 0;
}

namespace {

// Same contract as bad_index, with the wording used by the token pattern.
int bad_pattern_index(std::int32_t v, std::uint64_t R) {
    NN_LOG_ERROR("%s:240::ERROR:bad inputs in BadMobileBertPattern; index = %d; range is 0..%d\n", kFile, v,
                 static_cast<int>(R) - 1);
    return 10;
}

} // namespace

// For each position of a token sequence the 128-byte embedding rows of the next, the current and the
// previous token, with a padding row beyond both ends.
template <typename TTab>
int tripleMobileBertPattern(ConcreteTensor<Tdefs::QuantUint8_TCM> &out, const TensorShape<4> &selector,
                            const ConcreteTensor<Tdefs::Int32> &padding, const ConcreteTensor<TTab> &table,
                            const TensorShape<4> &sequence, kxn::OpGraph &graph) {
    Tensor *indices = select_or_log(selector, graph, "tripleMobileBertPattern");
    if (indices == nullptr) return 98;
    const std::uint64_t n = sequence.dims()[2], R = table.dim(2);
    if (n == 0) return 0;
    // All sizes are settled before the first write. Each position takes 3 * 128 = 384 output bytes
    // and 4 index bytes, so a sequence of 10 needs 3840 and 40. Indices are read from the start of
    // the input, with no window offset.
    if (padding.total_storage_bytes() < 4 || R * kTripleRow > table.total_storage_bytes() ||
        n * 3 * kTripleRow > out.total_storage_bytes() || n * 4 > readable_bytes(*indices, graph.dynamic_graph_input)) {
        NN_LOG_ERROR("%s:258::ERROR:tripleMobileBertPattern: a sequence of %llu does not fit its operands\n", kFile,
                     static_cast<unsigned long long>(n));
        return 7;
    }
    // The padding row repeats the first byte of the padding tensor 128 times; its remaining bytes
    // are not used.
    unsigned char pad[kTripleRow];
    std::memset(pad,
                static_cast<const unsigned char *>(const_cast<ConcreteTensor<Tdefs::Int32> &>(padding).raw_data())[0],
                kTripleRow);
    const auto *idx = static_cast<const unsigned char *>(indices->raw_data());
    const auto *tab = static_cast<const unsigned char *>(const_cast<ConcreteTensor<TTab> &>(table).raw_data());
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    // Does no range check of its own, so an index must pass valid() before it gets here.
    auto row = [&](std::int32_t i) { return tab + static_cast<std::uint64_t>(i) * kTripleRow; };
    // Writes the three rows of one position side by side. Callers pass next, current, previous, in
    // that order.
    auto put = [&](std::uint64_t pos, const unsigned char *a, const unsigned char *b, const unsigned char *c) {
        unsigned char *p = dst + pos * 3 * kTripleRow;
        std::memcpy(p, a, kTripleRow);
        std::memcpy(p + kTripleRow, b, kTripleRow);
        std::memcpy(p + 2 * kTripleRow, c, kTripleRow);
    };
    auto valid = [&](std::int32_t v) { return v >= 0 && static_cast<std::uint64_t>(v) < R; };

    const std::int32_t i0 = index_at<Tdefs::PlainFloat>(idx, 0);
    if (n == 1) {
        // A single token has padding on both sides.
        if (!valid(i0)) return bad_pattern_index(i0, R);
        put(0, pad, row(i0), pad);
        return 0;
    }
    const std::int32_t i1 = index_at<Tdefs::PlainFloat>(idx, 1);
    // Position 0 needs both of the first two tokens, so they are checked together before anything
    // is written.
    if (!valid(i0) || !valid(i1)) {
        NN_LOG_ERROR("%s:284::ERROR:bad inputs in BadMobileBertPattern; index pair = %d,%d; range is 0..%d\n", kFile,
                     i0, i1, static_cast<int>(R) - 1);
        return 10;
    }
    // Traced for indices 5, 9, 2: position 0 gets rows 9, 5, pad; the loop at k = 2 writes 2, 9, 5
    // to position 1; the final put writes pad, 2, 9 to position 2.
    put(0, row(i1), row(i0), pad);
    std::int32_t prev2 = i0, prev1 = i1;
    // Reading token k completes position k - 1, whose next token it is. Carrying the last two
    // indices along means each one is read and checked once. A bad index stops the loop with the
    // earlier positions already written.
    for (std::uint64_t k = 2; k < n; ++k) {
        const std::int32_t ik = index_at<Tdefs::PlainFloat>(idx, k);
        if (!valid(ik)) return bad_pattern_index(ik, R);
        put(k - 1, row(ik), row(prev1), row(prev2));
        prev2 = prev1;
        prev1 = ik;
    }
    // The last token has no successor, so it is written after the loop. With n = 2 the loop does
    // not run and this fills position 1 from the first pair.
    put(n - 1, pad, row(prev1), row(prev2));
    return 0;
}

// --- operator classes ---

namespace {

// A null operand and one of another class both come out as null, so the callers' single null test
// covers the two cases.
template <typename T> const T *operand(const Tensor *t) {
    return dynamic_cast<const T *>(t);
}

int bad_operands() {
    NN_LOG_ERROR("%s:310::ERROR:gather operator: operand of the wrong class\n", kFile);
    return -1;
}

template <unsigned NO, unsigned NI> using IoBase = kxn::TypicalOpIoBase<NO, NI>;

// Run(op, graph) checks the operands' classes and runs the implementation.
template <unsigned NO, unsigned NI, int (*Run)(const IoBase<NO, NI> &, kxn::OpGraph &), unsigned Flags>
class GatherOp final : public IoBase<NO, NI> {
public:
    // The operands are read by the base class; the operator keeps no state of its own.
    explicit GatherOp(kxn::Deserz &d) : IoBase<NO, NI>(d) {}

    // The implementations take the graph by reference, so a null pointer has to be turned away
    // here.
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        return graph != nullptr ? run(*graph) : -1;
    }
    // Nothing can be prepared ahead, since the index tensor is looked up at each execution.
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    int run(kxn::OpGraph &graph) const { return Run(*this, graph); }
};

template <typename T> T *output(const kxn::TensorPtr &p) {
    return dynamic_cast<T *>(p.get());
}

// Single and dynamic forms: table, then five shapes.
template <typename Idx, typename TTab, typename TOut, bool Dyn>
int run_single(const IoBase<1, 6> &op, kxn::OpGraph &g) {
    auto *out = output<ConcreteTensor<TOut>>(op.outputs[0]);
    const auto *table = operand<ConcreteTensor<TTab>>(op.inputs[0]);
    const S4 *s[5];
    for (unsigned i = 0; i < 5; ++i)
        s[i] = operand<S4>(op.inputs[i + 1]);
    if (!out || !table || !s[0] || !s[1] || !s[2] || !s[3] || !s[4]) return bad_operands();
    if constexpr (Dyn)
        return InputGather2DDMAQuant_dyn<Idx, TTab, TOut>(*out, *table, *s[0], *s[1], *s[2], *s[3], *s[4], g);
    else
        return InputGather2DDMAQuant<Idx, TTab, TOut>(*out, *table, *s[0], *s[1], *s[2], *s[3], *s[4], g);
}

// The table is itself named by a shape here, so all six inputs are shapes and the first one
// selects the table.
template <typename Idx, typename TTab, typename TOut> int run_double(const IoBase<1, 6> &op, kxn::OpGraph &g) {
    auto *out = output<ConcreteTensor<TOut>>(op.outputs[0]);
    const S4 *s[6];
    for (unsigned i = 0; i < 6; ++i)
        if ((s[i] = operand<S4>(op.inputs[i])) == nullptr) return bad_operands();
    if (!out) return bad_operands();
    return DoubleInputGather2DDMAQuant<Idx, TTab, TOut>(*out, *s[0], *s[1], *s[2], *s[3], *s[4], *s[5], g);
}

// The second output is the scratch buffer for the packed indices, not a result of the gather.
template <typename Idx, typename TTab, typename TOut> int run_worker(const IoBase<2, 6> &op, kxn::OpGraph &g) {
    auto *out = output<ConcreteTensor<TOut>>(op.outputs[0]);
    auto *buf = output<ConcreteTensor<Tdefs::Int32_TCM>>(op.outputs[1]);
    const auto *table = operand<ConcreteTensor<TTab>>(op.inputs[0]);
    const S4 *s[5];
    for (unsigned i = 0; i < 5; ++i)
        if ((s[i] = operand<S4>(op.inputs[i + 1])) == nullptr) return bad_operands();
    if (!out || !buf || !table) return bad_operands();
    return InputGather2DDMAQuantWorker<Idx, TTab, TOut>(*out, *buf, *table, *s[0], *s[1], *s[2], *s[3], *s[4], g);
}

// Operands arrive as selector, padding, table, sequence, which differs from the table-first order
// of the other forms.
template <typename TTab> int run_triple(const IoBase<1, 4> &op, kxn::OpGraph &g) {
    auto *out = output<ConcreteTensor<Tdefs::QuantUint8_TCM>>(op.outputs[0]);
    const S4 *sel = operand<S4>(op.inputs[0]), *seq = operand<S4>(op.inputs[3]);
    const auto *pad = operand<ConcreteTensor<Tdefs::Int32>>(op.inputs[1]);
    const auto *table = operand<ConcreteTensor<TTab>>(op.inputs[2]);
    if (!out || !sel || !seq || !pad || !table) return bad_operands();
    return tripleMobileBertPattern<TTab>(*out, *sel, *pad, *table, *seq, g);
}

using namespace Tdefs;

// These aliases bind a run_ function and the value returned by get_op_flags into one operator
// class. The forms that copy through graph.dma use 0x20; the worker and the token pattern use 4.
template <typename Idx, typename Tab, typename Out>
using Single = GatherOp<1, 6, &run_single<Idx, Tab, Out, false>, 0x20>;
template <typename Idx, typename Tab, typename Out>
using SingleDyn = GatherOp<1, 6, &run_single<Idx, Tab, Out, true>, 0x20>;
template <typename Idx, typename Tab, typename Out> using Double = GatherOp<1, 6, &run_double<Idx, Tab, Out>, 0x20>;
template <typename Idx, typename Tab, typename Out> using Worker = GatherOp<2, 6, &run_worker<Idx, Tab, Out>, 4>;
template <typename Tab> using Triple = GatherOp<1, 4, &run_triple<Tab>, 4>;

using U8 = Single<Int32, QuantUint8, QuantUint8_TCM>;
using U8fp = Single<PlainFloat, QuantUint8, QuantUint8_TCM>;
using U16 = Single<Int32, QuantUint16, QuantUint16_TCM>;
using U16fp = Single<PlainFloat, QuantUint16, QuantUint16_TCM>;

// clang-format off
constexpr kxn::OpImplDef kGatherOps[] = {
    kxn::op_entry<U8>("v::InputGather2DDMAQuant", "InputGather2DDMAQuant@FB.fB.s4*5."),
    kxn::op_entry<U8>("v::*InputGather2DDMAQuant", "*InputGather2DDMAQuant@FB.fB.s4*5."),
    kxn::op_entry<U8fp>("v::InputGather2DDMAQuant.fp", "InputGather2DDMAQuant.fp@FB.fB.s4*5."),
    kxn::op_entry<U8fp>("v::*InputGather2DDMAQuant.fp", "*InputGather2DDMAQuant.fp@FB.fB.s4*5."),
    kxn::op_entry<U16>("v::InputGather2DDMAQuant", "InputGather2DDMAQuant@FH.fH.s4*5."),
    kxn::op_entry<U16>("v::*InputGather2DDMAQuant", "*InputGather2DDMAQuant@FH.fH.s4*5."),
    kxn::op_entry<U16fp>("v::InputGather2DDMAQuant.fp", "InputGather2DDMAQuant.fp@FH.fH.s4*5."),
    kxn::op_entry<U16fp>("v::*InputGather2DDMAQuant.fp", "*InputGather2DDMAQuant.fp@FH.fH.s4*5."),
    kxn::op_entry<Double<Int32, QuantUint8, QuantUint8_TCM>>("v::*InputGather2DDMAQuant", "*InputGather2DDMAQuant@FB.s4*6."),
    kxn::op_entry<Double<Int32, QuantInt8, QuantInt8_TCM>>("v::*InputGather2DDMAQuant", "*InputGather2DDMAQuant@Fb.s4*6."),
    kxn::op_entry<Double<PlainFloat, QuantUint8, QuantUint8_TCM>>("v::*InputGather2DDMAQuant.fp",
                                                                  "*InputGather2DDMAQuant.fp@FB.s4*6."),
    kxn::op_entry<Double<PlainFloat, QuantInt8, QuantInt8_TCM>>("v::*InputGather2DDMAQuant.fp",
                                                                "*InputGather2DDMAQuant.fp@Fb.s4*6."),
    kxn::op_entry<Worker<Int32, QuantUint8, QuantUint8_TCM>>("v::*InputGather2DDMAQuantWorker",
                                                             "*InputGather2DDMAQuantWorker@FB.Fi.fB.s4*5."),
    kxn::op_entry<SingleDyn<Int32, QuantUint16, QuantUint16_TCM>>("v::*InputGather2DDMAQuant_dyn",
                                                                  "*InputGather2DDMAQuant_dyn@FH.fH.s4*5."),
    kxn::op_entry<Triple<QuantUint8_TCM>>("v::tripleMobileBertPattern.tcm", "tripleMobileBertPattern.tcm@FB.s4.fi.FB.s4."),
    kxn::op_entry<Triple<QuantUint8_TCM>>("v::*tripleMobileBertPattern.tcm", "*tripleMobileBertPattern.tcm@FB.s4.fi.FB.s4."),
    kxn::op_entry<Triple<QuantUint8>>("v::tripleMobileBertPattern.tcm", "tripleMobileBertPattern.tcm@FB.s4.fi.fB.s4."),
    kxn::op_entry<Triple<QuantUint8>>("v::*tripleMobileBertPattern.tcm", "*tripleMobileBertPattern.tcm@FB.s4.fi.fB.s4."),
};
// clang-format on
static_assert(std::size(kGatherOps) == 18, "8 single, 4 double, 1 worker, 1 dynamic, 4 pattern registrations");

} // namespace

// Registers the whole table. Adding or removing an entry means changing the count in the
// static_assert as well, or the build stops.
KXN_OP_FILE("graph_io/input_dma_gather", kGatherOps)
