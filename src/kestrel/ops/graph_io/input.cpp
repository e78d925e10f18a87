// Graph input operators: bring a caller's input (or a persistent state tensor) into a graph tensor, whole
// through the element interfaces, as a window by one DMA transfer, or as a window with padded halos.
//
// Every operator names its source with a selector shape: dimension 2 equal to 1 picks persistent state
// tensor k, any other value graph input k, k being dimension 3. The bound input is caller data, so every
// window is checked against the bytes actually there before a transfer is queued.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "graph_input_common.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dma_manager.h"
#include "kxn/float16.h"
#include "kxn/interface.h"
#include "kxn/io_roles.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_registry.h"
#include "kxn/tensor_types.h"
#include "kxn/tile_access.h"
#include "kxn/typical_op.h"
#include "quant/fma_quantize.h"
#include "vmem/vmem.h"

namespace {

// Implements operators that fill a graph tensor from the tensor a selector operand names. When an
// operator is built, the InputOp constructor checks the output's class and runs the form's Check,
// which throws on geometry the graph itself shows to be impossible. On execution, run casts the
// output, a run_ adapter casts the operands, and an implementation looks up the bound input and
// moves the data. Whole inputs are copied by the CPU, contiguous slices go to graph.dma, and
// padded slices use a local DMA context that is waited for before returning. The dynamic forms
// first set the output's valid dims and may end there without copying.
constexpr const char *kFile = "input";
// Has the value of kSrcBypass in dataprepare.h, where it is described as the source bypassing the
// data cache. source_flags sets it when the graph's input_dma_bypass is nonzero.
constexpr std::uint32_t kSourceBypass = 0x20000000u;

using S4 = TensorShape<4>;
using S5 = TensorShape<5>;
using kxn::Checked;

// As the upper bound of Checked::within this excludes no 64-bit value, so within(0, kMaxBytes)
// tests just two things: the arithmetic did not overflow and the result is not negative.
constexpr std::int64_t kMaxBytes = INT64_MAX;

// Shape operands store their entries as unsigned, but starts and pads may be negative. Reading the
// entry through int32 turns 0xFFFFFFFF into -1; used unsigned, it would become an offset of about
// four billion.
std::int64_t sdim(const unsigned *d, unsigned i) {
    return static_cast<std::int32_t>(d[i]);
}

// The bytes of the bound input that a transfer may read: its storage, or under dynamic inputs only what its
// current dimensions cover.
std::int64_t readable_bytes(const Tensor &in, unsigned es, bool dynamic) {
    // Storage is the ceiling in both modes. Under dynamic inputs the current dims may cover less:
    // with 4096 bytes of storage and dims 1x10x10x3 of 1-byte elements, 300 bytes may be read and
    // the rest counts as outside the input.
    const std::int64_t storage = in.total_storage_bytes();
    if (!dynamic) return storage;
    Checked n = es;
    for (unsigned i = 0; i < in.rank(); ++i)
        n = n * std::int64_t{in.dim(i)};
    // An overflowed product certainly exceeds the storage, so the storage is the smaller of the
    // two and is returned.
    return n.overflow ? storage : std::min(n.v, storage);
}

// The product of the current dims.
Checked element_count(const Tensor &t) {
    // Starts at 1, so a rank-0 tensor counts as one element, and a zero dim gives 0. The result
    // stays a Checked, so an overflow reaches the bounds checks of the callers and is not lost on
    // the way.
    Checked n = 1;
    for (unsigned i = 0; i < t.rank(); ++i)
        n = n * std::int64_t{t.dim(i)};
    return n;
}

// Both DMA paths take their flag word from here: queue_window for its single transfer and
// Input_SlicePad_impl for its context.
std::uint32_t source_flags(const kxn::OpGraph &g) {
    return g.input_dma_bypass != 0 ? kSourceBypass : 0u;
}

// Flat, directly addressed storage: a row along the last dim is contiguous.
bool flat_rows(const Tensor &t) {
    // The two null arguments ask for no clone; the call is made for the layout it reports in info.
    // Both chunked and indirect storage have to be ruled out, because copy_codes and
    // convert_float_input step through a row with plain pointer arithmetic.
    Tensor::tensor_blockinfo info{};
    t.clone_util(nullptr, nullptr, &info);
    return info.chunked == 0 && info.indirect == 0;
}

// Steps row-major coords by n elements of the row that holds them (n never passes the row's end).
void advance(long *c, const Tensor &t, long n) {
    // Adds n to the last coordinate and carries outward. With dims 2x6, stepping (0,4) by 2 makes
    // the last coordinate 6, which becomes (1,0). The test k == 0 ends the carry at the outermost
    // dim, so after the last row c[0] simply equals its dim, and rank 0 leaves the coordinates
    // alone.
    const unsigned r = t.rank();
    if (r == 0) return;
    c[r - 1] += n;
    for (unsigned k = r; k-- > 0;) {
        if (static_cast<unsigned long>(c[k]) < t.dim(k) || k == 0) break;
        c[k] = 0;
        ++c[k - 1];
    }
}

// The first n elements, in row-major order, lie back to back from first.
bool dense_prefix(const Tensor &t, const unsigned char *first, std::int64_t n, unsigned es) {
    // Finds the coordinates of element n - 1 and compares its address with where a dense layout
    // would put it. For dims 2x3 and n = 5 that is (1,1), which has to lie 4 elements after first.
    // If rows were stored 4 wide it would lie 5 after, and the answer is false. Needs n of at
    // least 1, no more elements than the dims hold, and a rank of at most 4 because of the
    // coordinate array.
    long c[4] = {};
    std::int64_t rest = n - 1;
    for (unsigned k = t.rank(); k-- > 0 && rest > 0;) {
        c[k] = static_cast<long>(rest % t.dim(k));
        rest /= t.dim(k);
    }
    const auto *last = static_cast<const unsigned char *>(t.element_addr(t.rank(), c, nullptr));
    return last != nullptr && last - first == static_cast<std::ptrdiff_t>((n - 1) * es);
}

// Inputs of the output's element type and quantization are copied code for code: carried through a
// single-precision real, 32-bit integers above 2^24 and 64-bit integers would change. Runs of a row are
// copied as bytes, so the per-element cost is that of a copy. False, with nothing written, when the
// tensors do not allow it.
bool copy_codes(Tensor &out, const Tensor &in, std::int64_t n) {
    // Equal element codes are the condition for copying bytes: with another type or quantization
    // the same bytes would mean other values, and the caller has to go on to a converting path.
    if (!kxn::same_element_codes(out, in)) return false;
    const unsigned es = kxn::dtype_element_size(in.get_dtype_intfc().dtype);
    if (es == 0) return false;
    if (!flat_rows(in) || !flat_rows(out)) return false;
    const unsigned ri = in.rank(), ro = out.rank();
    long ci[4] = {}, co[4] = {};
    // An empty input counts as handled, so the caller stops here. The test also has to precede
    // dense_prefix, which works on element n - 1.
    if (n == 0) return true;
    // Both dense over their current dims (the usual case): one copy of all the bytes.
    const auto *p0 = static_cast<const unsigned char *>(in.element_addr(ri, ci, nullptr));
    auto *q0 = static_cast<unsigned char *>(out.element_addr(ro, co, nullptr));
    if (p0 == nullptr || q0 == nullptr) return false;
    // Both sides must be dense over the first n elements. If one of them pads its rows, a single
    // copy would shift the rows after the first, so the loop below copies run by run instead.
    if (dense_prefix(in, p0, n, es) && dense_prefix(out, q0, n, es)) {
        kxn::copy_bytes(q0, p0, static_cast<std::size_t>(n) * es);
        return true;
    }
    while (n > 0) {
        const long left_in = ri == 0 ? 1 : static_cast<long>(in.dim(ri - 1)) - ci[ri - 1];
        const long left_out = ro == 0 ? 1 : static_cast<long>(out.dim(ro - 1)) - co[ro - 1];
        // A run ends at whichever row ends first, so the two tensors may have different row
        // lengths. With input rows of 6 and output rows of 4, twelve elements go as runs of 4, 2,
        // 2 and 4. The inner clamp to LONG_MAX keeps the remaining count representable where long
        // has 32 bits.
        const long run = std::min<long>({left_in, left_out, static_cast<long>(std::min<std::int64_t>(n, LONG_MAX))});
        if (run <= 0) return n == 0;
        const void *p = in.element_addr(ri, ci, nullptr);
        void *q = out.element_addr(ro, co, nullptr);
        if (p == nullptr || q == nullptr) return false;
        kxn::copy_bytes(q, p, static_cast<std::size_t>(run) * es);
        advance(ci, in, run);
        advance(co, out, run);
        n -= run;
    }
    return true;
}

// Float inputs into dense 8- and 16-bit quantized or fp16 outputs, without the per-element interface
// calls: the kernels apply the output interface's own parameters with the rule its write_float applies.
// False, with nothing written, for any other pair or layout.
bool convert_float_input(Tensor &out, const Tensor &in, std::int64_t n) {
    // Everything that can decline is tested before a kernel writes, which lets input_impl try this
    // function and then fall through to a general copy with the output still untouched.
    if (in.get_dtype_intfc().dtype != DType::Float32) return false;
    const DType to = out.get_dtype_intfc().dtype;
    if (to != DType::QUInt8 && to != DType::QInt8 && to != DType::QUInt16 && to != DType::QInt16 &&
        to != DType::Float16)
        return false;
    if (!flat_rows(in) || !flat_rows(out)) return false;
    if (n == 0) return true;
    long c[4] = {};
    // Filled by the element_addr call on the output. It gives access to that output's quantization
    // parameters, so the kernels use the same offset and scale as the element interface.
    kxn::InterfaceRef ifc;
    const auto *p = static_cast<const float *>(in.element_addr(in.rank(), c, nullptr));
    void *q = out.element_addr(out.rank(), c, &ifc);
    const unsigned es = kxn::dtype_element_size(to);
    if (p == nullptr || q == nullptr || ifc.entry == nullptr ||
        !dense_prefix(in, reinterpret_cast<const unsigned char *>(p), n, 4) ||
        !dense_prefix(out, static_cast<const unsigned char *>(q), n, es))
        return false;
    const auto count = static_cast<std::size_t>(n);
    // Half precision has no offset or scale, so it is converted before the parameters are fetched.
    // A null parameter pointer therefore matters for the quantized types alone.
    if (to == DType::Float16) {
        kxn::convert_f32_to_f16_sat(static_cast<std::uint16_t *>(q), p, count);
        return true;
    }
    const kxn::QParms *qp = ifc.entry->parameters(ifc.obj);
    if (qp == nullptr) return false;
    switch (to) {
    case DType::QUInt8:
        kxn::quantize_f32_to_u8(static_cast<std::uint8_t *>(q), p, count, qp->scale_recip, qp->offset);
        break;
    case DType::QInt8:
        kxn::quantize_f32_to_i8(static_cast<std::int8_t *>(q), p, count, qp->scale_recip, qp->offset);
        break;
    case DType::QUInt16:
        kxn::quantize_f32_to_u16(static_cast<std::uint16_t *>(q), p, count, qp->scale_recip, qp->offset);
        break;
    // The type filter at the top leaves QInt16 as the one case that can arrive here. Extending
    // that filter means adding a case above, or the new type would be written as signed 16-bit
    // codes.
    default:
        kxn::quantize_f32_to_i16(static_cast<std::int16_t *>(q), p, count, qp->scale_recip, qp->offset);
        break;
    }
    return true;
}

} // namespace

// --- whole inputs through the element interfaces ---

template <typename T>
int input_impl(T &out, const TensorShape<4> &selector, const TensorShape<4> & /*second*/,
               const TensorShape<4> & /*third*/, kxn::OpGraph &graph) {
    // Tries the cheapest route first and falls back by layout: bytes unchanged, float kernels, the
    // rank-4 copies, then one element at a time. A copy happens only after the lookup, the ranks
    // and the element counts have been accepted, so the errors reported here leave the output
    // unwritten.
    Tensor *in = kxn::input_lookup(selector, graph);
    if (in == nullptr) {
        NN_LOG_ERROR("%s:63::ERROR:bad input to input_impl.\n", kFile);
        return -1;
    }
    NN_LOG(11, "%s:67:(fake) input execute %s graph @ %p out=%p\n", kFile, __PRETTY_FUNCTION__,
           static_cast<const void *>(&graph), static_cast<const void *>(&out));
    // The coordinate arrays used below, in copy_codes and in convert_float_input have four
    // entries; a higher rank would index past them.
    if (in->rank() > 4 || out.rank() > 4) {
        NN_LOG_ERROR("%s:70::ERROR:input_impl: ranks %u and %u, at most 4 are copied\n", kFile, in->rank(), out.rank());
        return -1;
    }
    // The output has to hold every element of the bound input.
    const Checked n_in = element_count(*in), n_out = element_count(out);
    // Compares element counts and not shapes, so a 2x3 input fits a 3x4 output. A smaller input is
    // accepted and leaves the remaining output elements as they were. An overflowed count has no
    // usable value and is refused.
    if (n_in.overflow || n_out.overflow || n_in.v > n_out.v) {
        NN_LOG_ERROR("%s:75::ERROR:input_impl: input of %lld elements does not fit the output's %lld\n", kFile,
                     static_cast<long long>(n_in.v), static_cast<long long>(n_out.v));
        return -1;
    }
    // copy_codes comes first because equal codes need no trip through a real number. Both helpers
    // return false without having converted anything when the pair does not suit them, so the
    // order costs nothing but the tests.
    if (copy_codes(out, *in, n_in.v) || convert_float_input(out, *in, n_in.v)) return 0;
    // Any other layouts (a crouton output, say) at rank 4: codes of one type unchanged, others converted.
    if (in->rank() == 4 && out.rank() == 4) {
        kxn::tensor_copy_4d_first(out, *in, static_cast<std::uint64_t>(n_in.v));
        return 0;
    }
    if (n_in.v == n_out.v) {
        kxn::tensor_copy_4d(out, *in);
        return 0;
    }
    // A smaller input fills the first elements of the output, in row-major order of each.
    long ci[4] = {}, co[4] = {};
    const unsigned ri = in->rank(), ro = out.rank();
    // Input and output keep separate coordinates and advance in step. For a 2x3 input and a 3x4
    // output, the fourth element is read at (1,0) and written at (0,3). The value passes through a
    // real number: the input's interface decodes it and the output's interface encodes it.
    for (std::int64_t e = 0; e < n_in.v; ++e) {
        kxn::InterfaceRef iri, iro;
        const void *p = in->element_addr(ri, ci, &iri);
        void *q = out.element_addr(ro, co, &iro);
        iro.entry->write_float(iro.obj, q, iri.entry->read_float(iri.obj, p));
        // Works like an odometer: a coordinate that reaches its dim returns to 0 and the next
        // outer one is advanced. The loop over e ends the walk, so a wrap back to the origin after
        // the last element does no harm.
        for (unsigned k = ri; k-- > 0;) {
            if (static_cast<unsigned long>(++ci[k]) < in->dim(k)) break;
            ci[k] = 0;
        }
        for (unsigned k = ro; k-- > 0;) {
            if (static_cast<unsigned long>(++co[k]) < out.dim(k)) break;
            co[k] = 0;
        }
    }
    return 0;
}

namespace kxn {

// The selector is passed three times because input_impl has two more shape parameters that it
// leaves unnamed and unread; the operator signature requires them.
int input_copy(Tensor &out, const TensorShape<4> &selector, OpGraph &graph) {
    return input_impl<Tensor>(out, selector, selector, selector, graph);
}

} // namespace kxn

// --- contiguous windows by one DMA transfer ---

namespace {

// Queues the copy on the graph's DMA manager after checking it against the input's and output's bytes.
int queue_window(Tensor &out, Tensor &in, Checked src_offset, Checked len, unsigned es, kxn::OpGraph &graph) {
    // The single gate in front of graph.dma for the slice and 5D forms. Offsets and lengths arrive
    // as Checked, so an overflow in the callers' products is caught here and they need no test of
    // their own. A result of 0 means that the request passed and was handed over, not that this
    // function saw it finish.
    const std::int64_t limit = readable_bytes(in, es, graph.dynamic_graph_input);
    const Checked end = src_offset + len;
    // The start, the length and the end are tested separately: the length has to fit the output's
    // storage and the end has to fit the readable input. The last condition is there because
    // do_memcpy receives the length as 32 bits, and a larger one would be cut by the cast.
    if (!src_offset.within(0, kMaxBytes) || !len.within(0, std::int64_t{out.total_storage_bytes()}) ||
        !end.within(0, limit) || len.v > 0xFFFFFFFFll) {
        NN_LOG_ERROR("%s:172::ERROR:InputSlice window of %lld bytes at %lld is outside the input (%lld bytes)\n", kFile,
                     static_cast<long long>(len.v), static_cast<long long>(src_offset.v),
                     static_cast<long long>(limit));
        return -1;
    }
    // The source pointer is formed after the checks, when the offset is known to be non-negative
    // and inside the input.
    const auto *src = static_cast<const unsigned char *>(in.raw_data()) + src_offset.v;
    graph.dma.do_memcpy(out.raw_data(), src, static_cast<std::uint32_t>(len.v), source_flags(graph));
    return 0;
}

} // namespace

// Fills the whole output from one contiguous byte range of the input. That is the requested window
// only if the output takes the full extent of the inner dims; the start therefore counts in the
// two outermost dims of the form, and the length comes from the output alone.
template <typename Out, typename In, unsigned N>
int Input_ContiguousSlice_dma(Out &out, const TensorShape<4> &pad_before, const TensorShape<N> &start,
                              const TensorShape<N> & /*third*/, const TensorShape<4> &selector,
                              const TensorShape<N> & /*fifth*/, const TensorShape<4> &shape, kxn::OpGraph &graph) {
    constexpr unsigned es = sizeof(typename Out::element_type);
    Tensor *in = kxn::input_lookup(selector, graph);
    if (in == nullptr) return -1;
    const unsigned *pb = pad_before.dims(), *st = start.dims(), *sh = shape.dims();
    const bool dynamic = graph.dynamic_graph_input;
    const Checked len = element_count(out) * es;
    // Under dynamic inputs the dims are read from the bound input, which must have the form's rank.
    if (dynamic && in->rank() != N) {
        NN_LOG_ERROR("%s:150::ERROR:InputSlice: the input has rank %u\n", kFile, in->rank());
        return -1;
    }
    if constexpr (N == 4) {
        const std::int64_t H = dynamic ? in->dim(1) : sh[1], W = dynamic ? in->dim(2) : sh[2],
                           D = dynamic ? in->dim(3) : sh[3];
        // The leading pad is subtracted from the start, so a window with a halo before the first
        // row gives a negative o. One transfer cannot write padding, hence such a window is
        // refused, as is one that runs past row H.
        const std::int64_t o = sdim(st, 1) - sdim(pb, 1), r = out.dim(1);
        if (o < 0 || o + r > H) {
            NN_LOG_ERROR("%s:160::ERROR:InputSlice with requested padding\n", kFile);
            return -1;
        }
        // Offset in bytes of the first element. With start batch 1, start row 3, a leading pad of
        // 1, H = 8, W = 4, D = 2 and 2-byte elements, o is 2 and the offset is (1 * 8 + 2) * 4 * 2
        // * 2 = 160.
        return queue_window(out, *in, (Checked(sdim(st, 0)) * H + o) * W * D * es, len, es, graph);
    } else {
        // Rank-5 input: output dimension i is input dimension i + 1. Under dynamic inputs the same dimensions
        // come from the bound input.
        const std::int64_t A = dynamic ? in->dim(1) : sh[0];
        // Elements in one step of input dimension 1. The static shape operand has four entries and
        // begins at that dimension, so its entries 1 to 3 correspond to entries 2 to 4 of the
        // bound input's dims.
        const Checked R = dynamic ? Checked(in->dim(2)) * std::int64_t{in->dim(3)} * std::int64_t{in->dim(4)}
                                  : Checked(sh[1]) * std::int64_t{sh[2]} * std::int64_t{sh[3]};
        const std::int64_t o = sdim(st, 1) - sdim(pb, 0);
        if (o < 0 || o + std::int64_t{out.dim(0)} > A) {
            NN_LOG_ERROR("%s:160::ERROR:InputSlice with requested padding\n", kFile);
            return -1;
        }
        // For A = 6, a start of 2 and 3 in the outer dims, a leading pad of 1 and R = 64 one-byte
        // elements, o is 2 and the transfer begins at (2 * 6 + 2) * 64 = 896 bytes.
        return queue_window(out, *in, (Checked(sdim(st, 0)) * A + o) * R * es, len, es, graph);
    }
}

// Takes a start in five dims and copies as many contiguous elements as the output has. The strides
// come from the bound input's current dims in both the static and the dynamic mode, so there is no
// shape operand to compare with.
template <typename Out, typename In>
int Input_ContiguousSlice_dma_5d_to_5d(Out &out, const TensorShape<5> &start, const TensorShape<4> &selector,
                                       kxn::OpGraph &graph) {
    constexpr unsigned es = sizeof(typename Out::element_type);
    Tensor *in = kxn::input_lookup(selector, graph);
    if (in == nullptr) return -1;
    // The start has five entries and the loop below reads five dims; an input of lower rank would
    // be indexed beyond its dims.
    if (in->rank() != 5) {
        NN_LOG_ERROR("%s:205::ERROR:Input5D: the input has rank %u\n", kFile, in->rank());
        return -1;
    }
    const unsigned *x = start.dims();
    Checked off = 0;
    for (unsigned i = 0; i < 5; ++i) {
        if (sdim(x, i) < 0 || sdim(x, i) > std::int64_t{in->dim(i)}) return -1;
        // Horner's scheme for the row-major index. For dims 2x3x4x5x6 and start (1,2,0,0,0) it
        // runs 1, 5, 20, 100, 600, and the call below scales element 600 by the element size.
        off = off * std::int64_t{in->dim(i)} + sdim(x, i);
    }
    return queue_window(out, *in, off * es, element_count(out) * es, es, graph);
}

namespace {

// The output's valid dims and dynamic state, then whether the operation runs: 0, 1 or 4 run it, 5 gives 103,
// anything else 0 without running.
int dyn_gate(Tensor &out, const std::int64_t *v, int &status) {
    // Clamps the requested dims into what the output was allocated for: with a maximum of 8, a
    // request of 12 becomes 8 and one of -3 becomes 0. A return of 1 leaves status alone; on 0 the
    // caller returns status as the operator's result, and that may be 0, which is success with
    // nothing copied.
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = static_cast<unsigned>(std::max<std::int64_t>(0, std::min<std::int64_t>(v[i], out.max_dim(i))));
    out.set_valid_dims(dims);
    // Read after the new dims are set, and reduced to the low byte. Moving it before
    // set_valid_dims would judge the output by the state it had with its previous dims.
    const unsigned state = static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu;
    if (state == 0 || state == 1 || state == 4) return 1;
    status = state == 5 ? 103 : 0;
    return 0;
}

} // namespace

// Computes how much of the input is left after the start in each dim and offers that as the
// output's valid dims: 10 rows from row 4 on leave 6. It must run before the copy, because the
// copy takes its length from the output's current dims.
template <typename Out, typename In, unsigned N>
int validate_Input_Slice(Out &out, const TensorShape<4> & /*pad_before*/, const TensorShape<4> &start,
                         const TensorShape<4> & /*third*/, const TensorShape<4> &selector,
                         const TensorShape<4> & /*fifth*/, const TensorShape<4> & /*shape*/, kxn::OpGraph &graph,
                         int &status) {
    Tensor *in = kxn::input_lookup(selector, graph);
    if (in == nullptr) {
        status = -1;
        return 0;
    }
    if (in->rank() != 4) {
        status = -1;
        return 0;
    }
    // Kept signed and 64 bits wide so that a start beyond the input gives a negative remainder,
    // which dyn_gate turns into 0 and not into a huge unsigned dim.
    std::int64_t v[4];
    for (unsigned i = 0; i < 4; ++i)
        v[i] = std::int64_t{in->dim(i)} - sdim(start.dims(), i);
    return dyn_gate(out, v, status);
}

// --- windows with padded halos ---

namespace {

// How the pad operand is read: through its element interface whatever its class, as four raw
// bytes, as the value of a float scalar tensor rounded to fp16, or as a stored float rounded to
// fp16. The operator table picks one per signature.
enum class PadKind { any, int32_bits, scalar_f16, float_f16 };

// Truncation toward zero, saturated; NaN gives -1.
std::int32_t trunc_to_int32(float x) {
    // Converting a float that int32 cannot hold is undefined in C++, so these cases are taken out
    // before the cast. 2^31 itself is out of range while -2^31 is not, and the equality in both
    // comparisons gives the right limit either way. NaN is caught first because the comparisons
    // below would be false for it.
    if (x != x) return -1;
    if (x >= 0x1p31f) return INT32_MAX;
    if (x <= -0x1p31f) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

// The fill element as 64 bits, of which the output takes its element size. False for an operand without an
// element to read.
bool pad_fill(const Tensor &pad, PadKind kind, bool float_out, bool rank4_input, std::uint64_t &fill) {
    // An operand with a zero dim has no element at the origin, so it is refused before its address
    // is asked for.
    if (element_count(pad).v == 0) return false;
    long zero[6] = {};
    kxn::InterfaceRef ir;
    const void *p = pad.element_addr(pad.rank(), zero, &ir);
    switch (kind) {
    case PadKind::any: {
        float v;
        // A float scalar tensor gives its value directly; other classes need an element address
        // and are read through the interface that came with it.
        if (const auto *s = dynamic_cast<const TensorSclrDT<DType::Float32> *>(&pad))
            v = s->value;
        else if (p != nullptr)
            v = ir.entry->read_float(ir.obj, p);
        else
            return false;
        if (float_out && rank4_input) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            fill = bits;
        } else {
            // The step through int64 extends the sign, which matters for 8-byte outputs: -1
            // becomes 64 one bits, and a 1-byte output takes 0xFF from them.
            fill = static_cast<std::uint64_t>(static_cast<std::int64_t>(trunc_to_int32(v)));
        }
        return true;
    }
    case PadKind::int32_bits: {
        if (p == nullptr) return false;
        std::uint32_t bits;
        std::memcpy(&bits, p, 4);
        fill = bits;
        return true;
    }
    case PadKind::scalar_f16: {
        const auto *s = dynamic_cast<const TensorSclrDT<DType::Float32> *>(&pad);
        // This kind relies on the scalar class having a value member, so another class is an error
        // here and is not read through its interface.
        if (s == nullptr) return false;
        fill = float_to_fp16_rne(s->value).bits;
        return true;
    }
    case PadKind::float_f16: {
        if (p == nullptr) return false;
        float v;
        std::memcpy(&v, p, 4);
        fill = float_to_fp16_rne(v).bits;
        return true;
    }
    }
    return false;
}

// Rows of width elements, pitch elements apart, set to the fill.
void fill_rows(unsigned char *dst, std::uint64_t fill, std::int64_t pitch, std::int64_t width, std::int64_t rows,
               unsigned es) {
    // Empty borders are common, since a window may touch no edge, and they end here. pitch and
    // width count elements, not bytes.
    if (width <= 0 || rows <= 0) return;
    // The 2D fill takes a 32-bit value, so 8-byte elements are written one by one with the full
    // 64-bit fill.
    if (es == 8) {
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t i = 0; i < width; ++i)
                std::memcpy(dst + 8 * (r * pitch + i), &fill, 8);
        return;
    }
    ::vmemset_2d_h(dst, static_cast<std::uint32_t>(fill), static_cast<std::int32_t>(pitch),
                   static_cast<std::int32_t>(width), static_cast<std::int32_t>(rows), static_cast<std::int32_t>(es));
}

// The window split into a copied rectangle and four borders. h0 and w0 are the first input row and
// column copied, Hc and Wc the copied extent, and Tp, Bp, Lp and Rp the padding above, below, left
// and right. Tp + Hc + Bp equals Hout and Lp + Wc + Rp equals Wout.
struct PadGeometry {
    std::int64_t H, W, D;          // input rows, columns, depth
    std::int64_t Hout, Wout, Dout; // output rows, columns, depth
    std::int64_t h0, Hc, Tp, Bp;
    std::int64_t w0, Wc, Lp, Rp;
};

// Rows and columns of the window: what is copied and what is padding. A window that misses the input along
// rows or columns copies nothing and is padding throughout.
PadGeometry pad_geometry(std::int64_t H, std::int64_t W, std::int64_t D, std::int64_t Hout, std::int64_t Wout,
                         std::int64_t Dout, std::int64_t oh, std::int64_t ow) {
    // oh and ow place the window's corner in input coordinates and may be negative. With H = 10
    // and Hout = 6, oh = -2 gives h0 = 0, Hc = 4, Tp = 2, Bp = 0; oh = 7 gives h0 = 7, Hc = 3, Tp
    // = 0, Bp = 3.
    PadGeometry g{H, W, D, Hout, Wout, Dout, 0, 0, 0, 0, 0, 0, 0, 0};
    g.h0 = std::max<std::int64_t>(oh, 0);
    g.Hc = std::min(oh + Hout, H) - g.h0;
    g.w0 = std::max<std::int64_t>(ow, 0);
    g.Wc = std::min(ow + Wout, W) - g.w0;
    // A miss in one direction leaves nothing to copy in the other either, so both extents become
    // 0. Tp then covers all output rows, which makes the top border fill the entire plane while
    // the remaining borders come out empty.
    if (g.Hc <= 0 || g.Wc <= 0) {
        g.Hc = g.Wc = 0;
        g.Tp = Hout;
        g.Lp = Wout;
    } else {
        g.Tp = g.h0 - oh;
        g.Lp = g.w0 - ow;
    }
    g.Bp = Hout - g.Tp - g.Hc;
    g.Rp = Wout - g.Lp - g.Wc;
    return g;
}

// One plane of the window: source plane index sp of the input, destination plane index dp of the output.
// False when the rows to copy lie beyond the input's bytes.
bool pad_plane(kxn::OverlappedDMABase &ctx, unsigned char *out, const unsigned char *in, std::int64_t in_limit,
               const PadGeometry &g, std::int64_t sp, std::int64_t dp, std::uint64_t fill, unsigned es) {
    // The copied rectangle and the four borders do not overlap, so the fills may run while the
    // copy is still in flight. The caller has to wait on ctx before the plane is complete.
    const std::int64_t plane_out = g.Hout * g.Wout * g.Dout;
    unsigned char *base = out + es * dp * plane_out;
    if (g.Hc > 0) {
        // Elements of the plane's first copied position and one past its last.
        const Checked first = (Checked(g.H) * sp + g.h0) * g.W + g.w0;
        // first and end count columns until they are scaled by depth and element size. With H =
        // 10, W = 8, D = 4, plane 1, h0 = 0, w0 = 2, Hc = 4, Wc = 6 and 1-byte elements, first is
        // 82 and end is (82 + 3 * 8 + 6) * 4 = 448, so the input must have at least 448 readable
        // bytes.
        const Checked end = (first + Checked(g.Hc - 1) * g.W + g.Wc) * g.D * es;
        if (sp < 0 || !first.within(0, kMaxBytes) || !end.within(0, in_limit)) return false;
        const std::int64_t src_off = (first * g.D * es).v;
        unsigned char *dst = base + es * g.Dout * (g.Wout * g.Tp + g.Lp);
        const std::int64_t width = es * g.Wc * g.D, dpitch = es * g.Wout * g.Dout, spitch = es * g.W * g.D;
        // Width, row count and both pitches must each fit 16 bits for the single descriptor;
        // otherwise the chunked copy takes over. An input row of 300 columns at depth 256 already
        // has a pitch of 76800 bytes.
        if (width <= 0xFFFF && g.Hc <= 0xFFFF && dpitch <= 0xFFFF && spitch <= 0xFFFF)
            kxn::dma_submit_desc(ctx, dst, in + src_off, static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(g.Hc), static_cast<std::uint32_t>(dpitch),
                                 static_cast<std::uint32_t>(spitch));
        else
            kxn::dma_memcpy2d_chunked(ctx, dst, in + src_off, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(g.Hc), static_cast<std::uint32_t>(dpitch),
                                      static_cast<std::uint32_t>(spitch));
    }
    const std::int64_t row = g.Wout * g.Dout;
    // Top and bottom borders span full rows and are therefore contiguous, so each is filled as one
    // long row. The side borders need the output's row pitch and cover just the Hc copied rows,
    // which keeps them off the corners filled here.
    if (g.Tp > 0) fill_rows(base, fill, g.Tp * row, g.Tp * row, 1, es);
    if (g.Bp > 0) fill_rows(base + es * (g.Tp + g.Hc) * row, fill, g.Bp * row, g.Bp * row, 1, es);
    if (g.Lp > 0) fill_rows(base + es * g.Tp * row, fill, row, g.Lp * g.D, g.Hc, es);
    // The right border starts after the left border and the copied columns. With Wout = 8, Dout =
    // 4, Tp = 1, Lp = 2 and Wc = 5 that is element 1 * 32 + 7 * 4 = 60, one column of 4 elements
    // per row. The width uses D and the offset Dout, which agree because the caller refuses a
    // difference.
    if (g.Rp > 0) fill_rows(base + es * (g.Tp * row + (g.Lp + g.Wc) * g.Dout), fill, row, g.Rp * g.D, g.Hc, es);
    return true;
}

} // namespace

// Validates the operands, works out one row and column geometry that holds for the whole output,
// then copies plane by plane. The leading dims are flattened to a plane index, so the rank-4 and
// rank-5 forms share pad_plane. An output of zero planes succeeds without a transfer.
template <typename Out, typename In, PadKind Pad, unsigned InRank, unsigned OutRank>
int Input_SlicePad_impl(Out &out, const TensorShape<(InRank == 5 && OutRank == 5) ? 5 : 4> &pad_before,
                        const TensorShape<InRank> &start,
                        const TensorShape<(InRank == 5 && OutRank == 5) ? 5 : 4> & /*pad_after*/, const Tensor &pad,
                        const TensorShape<4> &selector, const TensorShape<InRank> & /*sixth*/,
                        const TensorShape<InRank> &shape, kxn::OpGraph &graph) {
    constexpr unsigned es = sizeof(typename Out::element_type);
    Tensor *in = kxn::input_lookup(selector, graph);
    if (in == nullptr) return -1;
    const unsigned *pb = pad_before.dims(), *st = start.dims(), *sh = shape.dims();
    const bool dynamic = graph.dynamic_graph_input;
    if (in->rank() != InRank) {
        NN_LOG_ERROR("%s:318::ERROR:InputSlicePad: the input has rank %u, expected %u\n", kFile, in->rank(), InRank);
        return -1;
    }
    if (dynamic) {
        // Compares the bound input's maximum dims with the shape operand, not its current ones:
        // the current dims may shrink from run to run, but the shape the graph was built for has
        // to stay the same.
        for (unsigned i = 0; i < InRank; ++i)
            if (in->max_dim(i) != sh[i]) {
                NN_LOG_ERROR("%s:325::ERROR:Mismatch between input shape and effective shape: not supported when "
                             "dynamic_input is in use.\n",
                             kFile);
                return 7;
            }
    }
    // Rows, columns and depth are the last three dims, so they start at index 1 for rank 4 and
    // index 2 for rank 5. q0 below does the same for the output.
    const unsigned r0 = InRank - 3; // first of the input's rows, columns, depth
    const std::int64_t H = dynamic ? in->dim(r0) : sh[r0], W = dynamic ? in->dim(r0 + 1) : sh[r0 + 1],
                       D = dynamic ? in->dim(r0 + 2) : sh[r0 + 2];
    const unsigned q0 = OutRank - 3;
    const std::int64_t Hout = out.dim(q0), Wout = out.dim(q0 + 1), Dout = out.dim(q0 + 2);

    std::uint64_t fill = 0;
    constexpr bool float_out = std::is_same_v<typename Out::element_type, float>;
    if (!pad_fill(pad, Pad, float_out, InRank == 4, fill)) {
        NN_LOG_ERROR("%s:340::ERROR:InputSlicePad: the pad value operand holds no value\n", kFile);
        return 7;
    }
    // Copied rows hold D elements per column, output columns Dout: the two must agree.
    if (D != Dout) {
        NN_LOG_ERROR("%s:345::ERROR:InputSlicePad: input depth %lld differs from output depth %lld\n", kFile,
                     static_cast<long long>(D), static_cast<long long>(Dout));
        return 7;
    }
    const Checked out_bytes = element_count(out) * es;
    // Besides the storage, the output is held to 0x7FFFFFFF bytes because fill_rows narrows its
    // pitch, width and row count to int32.
    if (!out_bytes.within(0, std::min<std::int64_t>(out.total_storage_bytes(), 0x7FFFFFFF))) {
        NN_LOG_ERROR("%s:352::ERROR:InputSlicePad: output dims exceed its storage\n", kFile);
        return 7;
    }

    std::int64_t oh, ow;
    if constexpr (InRank == 4) {
        oh = sdim(st, 1) - sdim(pb, 1);
        ow = sdim(st, 2) - sdim(pb, 2);
    } else if constexpr (OutRank == 4) {
        oh = sdim(st, 2) - sdim(pb, 1);
        ow = sdim(st, 3) - sdim(pb, 3);
    } else {
        oh = sdim(st, 2) - sdim(pb, 2);
        ow = sdim(st, 3) - sdim(pb, 3);
    }
    const PadGeometry g = pad_geometry(H, W, D, Hout, Wout, Dout, oh, ow);
    const std::int64_t limit = readable_bytes(*in, es, dynamic);
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    const auto *src = static_cast<const unsigned char *>(in->raw_data());

    kxn::OverlappedDMABase ctx(source_flags(graph));
    // Stops the loops at the first plane that falls outside the input but does not return, since
    // earlier planes may still have transfers under way.
    bool inside = true;
    if constexpr (InRank == 4) {
        for (std::int64_t i = 0; inside && i < std::int64_t{out.dim(0)}; ++i)
            inside = pad_plane(ctx, dst, src, limit, g, sdim(st, 0) + i, i, fill, es);
    } else {
        // Planes per step of the outermost input dim. With A1 = 6 and a start of (2,3), the first
        // plane read is 2 * 6 + 3 = 15.
        const std::int64_t A1 = dynamic ? in->dim(1) : sh[1];
        if constexpr (OutRank == 4) {
            for (std::int64_t i = 0; inside && i < std::int64_t{out.dim(0)}; ++i)
                inside = pad_plane(ctx, dst, src, limit, g, sdim(st, 0) * A1 + sdim(st, 1) + i, i, fill, es);
        } else {
            // The output's two leading dims are flattened in the same manner, so plane (i0, i1)
            // lands at i0 * n1 + i1.
            const std::int64_t n1 = out.dim(1);
            for (std::int64_t i0 = 0; inside && i0 < std::int64_t{out.dim(0)}; ++i0)
                for (std::int64_t i1 = 0; inside && i1 < n1; ++i1)
                    inside = pad_plane(ctx, dst, src, limit, g, (sdim(st, 0) + i0) * A1 + sdim(st, 1) + i1,
                                       i0 * n1 + i1, fill, es);
        }
    }
    // Both waits are done before the result is looked at, also when a plane was refused: queued
    // transfers still write to the output and refer to ctx, which is local to this call. The
    // second wait is a statement of its own so that a failed first one does not skip it.
    const bool done = ctx.count == 0 || ctx.wait_inner(ctx.ring, kxn::OverlappedDMABase::kRingSlots, ctx.tail);
    const bool last = ctx.wait_last();
    if (!inside) {
        NN_LOG_ERROR("%s:390::ERROR:InputSlicePad window is outside the input\n", kFile);
        return -1;
    }
    return done && last && !ctx.failed ? 0 : -1;
}

template <typename Out, typename In, PadKind Pad, unsigned InRank, unsigned OutRank>
int validate_Input_SlicePad(Out &out, const TensorShape<4> &pad_before, const TensorShape<4> &start,
                            const TensorShape<4> &pad_after, const Tensor & /*pad*/, const TensorShape<4> &selector,
                            const TensorShape<4> & /*sixth*/, const TensorShape<4> & /*shape*/, kxn::OpGraph &graph,
                            int &status) {
    Tensor *in = kxn::input_lookup(selector, graph);
    if (in == nullptr || in->rank() != 4) {
        status = -1;
        return 0;
    }
    std::int64_t v[4];
    for (unsigned i = 0; i < 4; ++i) {
        // What remains of the input counted from the window's start, leading pad included. With 10
        // rows, start 4 and a leading pad of 1, that is 7. If it is positive but below the
        // output's maximum, the input ends inside the window and the trailing pad is added; a pad
        // of 1 gives 8. Otherwise the remainder goes to dyn_gate as it is, to be clamped.
        const std::int64_t rem = std::int64_t{in->dim(i)} - (sdim(start.dims(), i) - sdim(pad_before.dims(), i));
        v[i] = rem > 0 && rem < std::int64_t{out.max_dim(i)} ? rem + sdim(pad_after.dims(), i) : rem;
    }
    return dyn_gate(out, v, status);
}

// --- operator classes ---

namespace {

// Gives null for a tensor of another class. The run_ adapters turn that into an error result,
// restored_operand into an exception.
template <typename T> const T *operand(const Tensor *t) {
    return kxn::tensor_cast<const T>(t);
}

// Called from the InputOp constructor and its checks, so the exception prevents the operator from
// being created. Being noreturn lets restored_operand dereference its pointer right after the
// test.
[[noreturn]] void refuse(const char *what) {
    NN_LOG_ERROR("%s:430::ERROR:graph input operator refused at restore: %s\n", kFile, what);
    throw std::runtime_error(what);
}

// Also called for operands whose contents are not needed, with the result dropped: the call then
// serves to check the class.
template <typename T> const T &restored_operand(const Tensor *t) {
    const T *p = operand<T>(t);
    if (p == nullptr) refuse("an operand is not of the signature's class");
    return *p;
}

// The bytes of the graph input a selector names, as the graph defines it; -1 when restore cannot know (a
// persistent state tensor, or no such input, which the execution reports).
std::int64_t defined_input_bytes(const S4 &selector, kxn::OpGraph &g) {
    // Uses the tensor the graph defines for that input, not a buffer bound for one run. The caller
    // treats -1 as unknown and skips the comparison.
    if (selector.dims()[2] == 1) return -1;
    const Tensor *in = g.get_input_output_tensor(static_cast<int>(selector.dims()[3]), true);
    return in == nullptr ? -1 : std::int64_t{in->total_storage_bytes()};
}

// A window of bytes [off, end) is inside what the graph recorded (recorded < 0: not known) and inside the
// graph input's defined bytes.
void check_window_end(Checked off, Checked end, std::int64_t recorded, const S4 &selector, kxn::OpGraph &g) {
    // Tested before the comparisons below, which read end.v directly and would mean nothing after
    // an overflow.
    if (!off.within(0, kMaxBytes) || !end.within(0, kMaxBytes)) refuse("the window's offsets overflow");
    if (recorded >= 0 && end.v > recorded) refuse("the window runs past the input shape operand");
    const std::int64_t defined = defined_input_bytes(selector, g);
    if (defined >= 0 && end.v > defined) refuse("the window runs past the graph input's dims");
}

// Restore-time checks of the slices' constant geometry. Under dynamic inputs the dims come from the bound
// input, so only the execution can check them; the execution still checks every window against the bound
// caller buffer.
template <typename Tdef, unsigned N>
void check_slice(const ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 6> &in, kxn::OpGraph &g) {
    using SN = TensorShape<N>;
    constexpr unsigned es = sizeof(typename ConcreteTensor<Tdef>::element_type);
    const unsigned *pb = restored_operand<S4>(in[0]).dims(), *st = restored_operand<SN>(in[1]).dims();
    restored_operand<SN>(in[2]);
    const S4 &sel = restored_operand<S4>(in[3]);
    restored_operand<SN>(in[4]);
    const unsigned *sh = restored_operand<S4>(in[5]).dims();
    // Placed after the operand classes have been checked, so those are enforced under dynamic
    // inputs too.
    if (g.dynamic_graph_input) return;
    // Rank 4: rows of input dimension 1 within batches; rank 5: planes of input dimension 1 within blocks.
    const std::int64_t A = N == 4 ? sh[1] : sh[0];
    const Checked inner =
        N == 4 ? Checked(sh[2]) * std::int64_t{sh[3]} : Checked(sh[1]) * std::int64_t{sh[2]} * std::int64_t{sh[3]};
    const std::int64_t o = sdim(st, 1) - sdim(pb, N == 4 ? 1 : 0), r = out.dim(N == 4 ? 1 : 0);
    if (o < 0 || o + r > A) {
        NN_LOG_ERROR("%s:160::ERROR:InputSlice with requested padding\n", kFile);
        refuse("the window leaves the input along its rows");
    }
    if (sdim(st, 0) < 0) refuse("the window starts before the first batch");
    const Checked off = (Checked(sdim(st, 0)) * A + o) * inner * es;
    // For rank 4 the shape operand holds all dims, and its total size bounds the window. For rank
    // 5 its four entries begin at input dimension 1, so the total is unknown and -1 switches that
    // comparison off; the graph input's defined bytes remain as a bound.
    const Checked recorded = N == 4 ? Checked(sh[0]) * A * inner * es : Checked(-1);
    if (recorded.overflow) refuse("the input shape operand is too large");
    check_window_end(off, off + element_count(out) * es, recorded.v, sel, g);
}

template <typename Tdef>
void check_5d(const ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 2> &in, kxn::OpGraph &g) {
    constexpr unsigned es = sizeof(typename ConcreteTensor<Tdef>::element_type);
    const unsigned *x = restored_operand<S5>(in[0]).dims();
    const S4 &sel = restored_operand<S4>(in[1]);
    // Persistent state tensors have no graph input to compare with, so their window is left to the
    // checks at execution.
    if (g.dynamic_graph_input || sel.dims()[2] == 1) return;
    const Tensor *src = g.get_input_output_tensor(static_cast<int>(sel.dims()[3]), true);
    if (src == nullptr || src->rank() != 5) return; // reported by the execution
    Checked off = 0;
    for (unsigned i = 0; i < 5; ++i) {
        // Demands that the block fits in each dim separately, which is stricter than comparing its
        // end in bytes. Maximum dims are used because current dims can change after restore.
        if (sdim(x, i) < 0 || sdim(x, i) + std::int64_t{out.dim(i)} > std::int64_t{src->max_dim(i)})
            refuse("the block lies outside the graph input's dims");
        off = off * std::int64_t{src->max_dim(i)} + sdim(x, i);
    }
    off = off * es;
    check_window_end(off, off + element_count(out) * es, -1, sel, g);
}

// The padded forms: the planes the window takes must be planes of the input, and the last copied element
// must lie inside the recorded and the defined input. Rows and columns outside the input are padding.
template <typename Tdef, PadKind Pad, unsigned IR, unsigned OR>
void check_pad(const ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 7> &in, kxn::OpGraph &g) {
    using SP = TensorShape<(IR == 5 && OR == 5) ? 5 : 4>;
    using SI = TensorShape<IR>;
    constexpr unsigned es = sizeof(typename ConcreteTensor<Tdef>::element_type);
    const unsigned *pb = restored_operand<SP>(in[0]).dims(), *st = restored_operand<SI>(in[1]).dims();
    restored_operand<SP>(in[2]);
    // The pad value may be a tensor of various classes, so just its presence is checked here;
    // pad_fill decides at execution whether it can be read.
    if (in[3] == nullptr) refuse("the pad value operand is missing");
    const S4 &sel = restored_operand<S4>(in[4]);
    restored_operand<SI>(in[5]);
    const unsigned *sh = restored_operand<SI>(in[6]).dims();
    if (g.dynamic_graph_input) return;
    constexpr unsigned r0 = IR - 3, q0 = OR - 3;
    const std::int64_t H = sh[r0], W = sh[r0 + 1], D = sh[r0 + 2];
    std::int64_t oh, ow;
    if constexpr (IR == 4) {
        oh = sdim(st, 1) - sdim(pb, 1);
        ow = sdim(st, 2) - sdim(pb, 2);
    } else if constexpr (OR == 4) {
        oh = sdim(st, 2) - sdim(pb, 1);
        ow = sdim(st, 3) - sdim(pb, 3);
    } else {
        oh = sdim(st, 2) - sdim(pb, 2);
        ow = sdim(st, 3) - sdim(pb, 3);
    }
    // First and one past the last plane (flat over the input's leading dims) the window takes.
    Checked first, last;
    if constexpr (IR == 4) {
        first = sdim(st, 0);
        last = first + std::int64_t{out.dim(0)};
        const std::int64_t planes = sh[0];
        if (!first.within(0, planes) || !last.within(0, planes)) refuse("the window's batches lie outside the input");
    } else {
        // n1 is the number of consecutive planes and n0 the number of outer blocks. A rank-4
        // output has no outer dim of its own, so it counts as one block.
        const std::int64_t n1 = OR == 4 ? out.dim(0) : out.dim(1), n0 = OR == 4 ? 1 : out.dim(0);
        if (sdim(st, 0) < 0 || sdim(st, 1) < 0 || sdim(st, 1) + n1 > std::int64_t{sh[1]})
            refuse("the window's planes lie outside the input");
        if (n0 > 0 && n1 > 0 && sdim(st, 0) + n0 > std::int64_t{sh[0]})
            refuse("the window's batches lie outside the input");
        first = Checked(sdim(st, 0)) * std::int64_t{sh[1]} + sdim(st, 1);
        // One past the last plane taken. With 6 planes per block, start (2,3), n0 = 2 and n1 = 2,
        // first is 15 and last is (2 + 2 - 1) * 6 + 3 + 2 = 23: planes 15, 16, 21 and 22 are read.
        last = Checked(sdim(st, 0) + n0 - 1) * std::int64_t{sh[1]} + sdim(st, 1) + n1;
    }
    const PadGeometry p = pad_geometry(H, W, D, out.dim(q0), out.dim(q0 + 1), out.dim(q0 + 2), oh, ow);
    // Without copied rows or planes no input byte is read, so the byte range below has nothing to
    // bound.
    if (p.Hc <= 0 || last.v <= first.v) return; // padding only
    // End in bytes of the last copied row, matching the end that pad_plane computes for its final
    // plane. With last = 2, H = 10, W = 8, D = 4, h0 = 0, Hc = 4, w0 = 2, Wc = 6 and 1-byte
    // elements it is ((10 + 3) * 8 + 8) * 4 = 448.
    const Checked end = ((Checked(last.v - 1) * H + p.h0 + p.Hc - 1) * W + p.w0 + p.Wc) * D * es;
    Checked recorded = es;
    for (unsigned i = 0; i < IR; ++i)
        recorded = recorded * std::int64_t{sh[i]};
    if (recorded.overflow) refuse("the input shape operand is too large");
    check_window_end(Checked(first.v) * H * W * D * es, end, recorded.v, sel, g);
}

// Default Check of InputOp, for forms whose geometry is not examined at restore.
template <typename Out, std::size_t NI>
void no_check(const Out & /*out*/, const std::array<const Tensor *, NI> & /*in*/, kxn::OpGraph & /*g*/) {}

// One output of class Out, NI inputs; Run(out, inputs, graph) checks the operands' classes and runs the
// implementation. An operand of another class than the signature promises fails the execution.
template <typename Out, unsigned NI, int (*Run)(Out &, const std::array<const Tensor *, NI> &, kxn::OpGraph &),
          unsigned Flags,
          void (*Check)(const Out &, const std::array<const Tensor *, NI> &, kxn::OpGraph &) = &no_check<Out, NI>>
class InputOp final : public kxn::TypicalOpIoBase<1, NI> {
public:
    // Operands whose meaning is fixed by the serialized graph are checked here, so that a malformed graph
    // fails its restore rather than each execution.
    explicit InputOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, NI>(d) {
        // The output's class is checked first because Check takes a reference to it. If the
        // deserializer has no graph, Check is skipped, and the tests made during execution have to
        // catch bad geometry.
        const Out *out = dynamic_cast<const Out *>(this->outputs[0].get());
        if (out == nullptr) refuse("the output is not of the signature's class");
        if (kxn::OpGraph *g = d.op_graph(); g != nullptr) Check(*out, this->inputs, *g);
    }

    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override { return run(graph); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    int run(kxn::OpGraph *graph) const {
        // The cast is repeated on each execution and a failure is returned as -1, in contrast to
        // the constructor, which throws.
        Out *out = kxn::tensor_cast<Out>(this->outputs[0].get());
        if (out == nullptr || graph == nullptr) {
            NN_LOG_ERROR("%s:440::ERROR:graph input operator: output of the wrong class\n", kFile);
            return -1;
        }
        return Run(*out, this->inputs, *graph);
    }
};

int bad_operands() {
    NN_LOG_ERROR("%s:448::ERROR:graph input operator: operand of the wrong class\n", kFile);
    return -1;
}

// Shows the pattern of the adapters: cast the operands, report a mismatch through bad_operands,
// then pass references on. The second and third shapes must have the right class even though
// input_impl does not read them.
template <typename Out> int run_input(Out &out, const std::array<const Tensor *, 3> &in, kxn::OpGraph &g) {
    const S4 *a = operand<S4>(in[0]), *b = operand<S4>(in[1]), *c = operand<S4>(in[2]);
    if (a == nullptr || b == nullptr || c == nullptr) return bad_operands();
    return input_impl<Out>(out, *a, *b, *c, g);
}

template <typename Tdef, unsigned N>
int run_slice(ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 6> &in, kxn::OpGraph &g) {
    using SN = TensorShape<N>;
    const S4 *pb = operand<S4>(in[0]), *sel = operand<S4>(in[3]), *sh = operand<S4>(in[5]);
    const SN *st = operand<SN>(in[1]), *third = operand<SN>(in[2]), *fifth = operand<SN>(in[4]);
    if (!pb || !sel || !sh || !st || !third || !fifth) return bad_operands();
    return Input_ContiguousSlice_dma<ConcreteTensor<Tdef>, Tdef, N>(out, *pb, *st, *third, *sel, *fifth, *sh, g);
}

template <typename Tdef>
int run_slice_dyn(ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 6> &in, kxn::OpGraph &g) {
    const S4 *o[6];
    for (unsigned i = 0; i < 6; ++i)
        if ((o[i] = operand<S4>(in[i])) == nullptr) return bad_operands();
    int status = 0;
    // A zero return means that the copy must not run; status then holds the result, which is an
    // error, 103, or 0 for a run that is skipped successfully.
    if (!validate_Input_Slice<ConcreteTensor<Tdef>, Tdef, 4>(out, *o[0], *o[1], *o[2], *o[3], *o[4], *o[5], g, status))
        return status;
    return Input_ContiguousSlice_dma<ConcreteTensor<Tdef>, Tdef, 4>(out, *o[0], *o[1], *o[2], *o[3], *o[4], *o[5], g);
}

template <typename Tdef>
int run_5d(ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 2> &in, kxn::OpGraph &g) {
    const S5 *st = operand<S5>(in[0]);
    const S4 *sel = operand<S4>(in[1]);
    if (!st || !sel) return bad_operands();
    return Input_ContiguousSlice_dma_5d_to_5d<ConcreteTensor<Tdef>, Tdef>(out, *st, *sel, g);
}

template <typename Tdef, PadKind Pad, unsigned IR, unsigned OR>
int run_pad(ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 7> &in, kxn::OpGraph &g) {
    using SP = TensorShape<(IR == 5 && OR == 5) ? 5 : 4>;
    using SI = TensorShape<IR>;
    const SP *pb = operand<SP>(in[0]), *pa = operand<SP>(in[2]);
    const SI *st = operand<SI>(in[1]), *sixth = operand<SI>(in[5]), *sh = operand<SI>(in[6]);
    const S4 *sel = operand<S4>(in[4]);
    // The pad operand in[3] is tested for null alone and is passed as a plain Tensor, because its
    // accepted class depends on the PadKind.
    if (!pb || !pa || !st || !sixth || !sh || !sel || in[3] == nullptr) return bad_operands();
    return Input_SlicePad_impl<ConcreteTensor<Tdef>, Tdef, Pad, IR, OR>(out, *pb, *st, *pa, *in[3], *sel, *sixth, *sh,
                                                                        g);
}

template <typename Tdef>
int run_pad_dyn(ConcreteTensor<Tdef> &out, const std::array<const Tensor *, 7> &in, kxn::OpGraph &g) {
    const S4 *o[7] = {};
    for (unsigned i = 0; i < 7; ++i)
        if (i != 3 && (o[i] = operand<S4>(in[i])) == nullptr) return bad_operands();
    if (in[3] == nullptr) return bad_operands();
    int status = 0;
    if (!validate_Input_SlicePad<ConcreteTensor<Tdef>, Tdef, PadKind::any, 4, 4>(out, *o[0], *o[1], *o[2], *in[3],
                                                                                 *o[4], *o[5], *o[6], g, status))
        return status;
    return Input_SlicePad_impl<ConcreteTensor<Tdef>, Tdef, PadKind::any, 4, 4>(out, *o[0], *o[1], *o[2], *in[3], *o[4],
                                                                               *o[5], *o[6], g);
}

template <typename Out> using PlainInput = InputOp<Out, 3, &run_input<Out>, 4>;
template <typename T, unsigned N>
using Slice = InputOp<ConcreteTensor<T>, 6, &run_slice<T, N>, 0x20, &check_slice<T, N>>;
// Passes no Check, so no_check applies: the valid dims are settled at execution, and the
// constructor checks the output's class alone. SlicePadDyn below is set up the same way.
template <typename T> using SliceDyn = InputOp<ConcreteTensor<T>, 6, &run_slice_dyn<T>, 0x20>;
template <typename T> using Slice5D = InputOp<ConcreteTensor<T>, 2, &run_5d<T>, 0x20, &check_5d<T>>;
template <typename T, PadKind P, unsigned IR, unsigned OR>
using SlicePad = InputOp<ConcreteTensor<T>, 7, &run_pad<T, P, IR, OR>, 4, &check_pad<T, P, IR, OR>>;
template <typename T> using SlicePadDyn = InputOp<ConcreteTensor<T>, 7, &run_pad_dyn<T>, 4>;

using namespace Tdefs;
constexpr PadKind kAny = PadKind::any;

// clang-format off
constexpr kxn::OpImplDef kInputOps[] = {
    kxn::op_entry<PlainInput<Tensor>>("v::*Input", "*Input@t.s4*3."),
    kxn::op_entry<PlainInput<ConcreteTensor<PlainFloat>>>(
        "v::*Input", "*Input@ff.s4*3.",
        &kxn::io_role_hook<PlainInput<ConcreteTensor<PlainFloat>>, kxn::IoRole::whole_input_copy>),
    kxn::op_entry<PlainInput<ConcreteTensor<QuantUint8>>>(
        "v::*Input", "*Input@fB.s4*3.",
        &kxn::io_role_hook<PlainInput<ConcreteTensor<QuantUint8>>, kxn::IoRole::whole_input_copy>),
    kxn::op_entry<PlainInput<ConcreteTensor<QuantInt8>>>("v::*Input", "*Input@fb.s4*3."),
    kxn::op_entry<PlainInput<ConcreteTensor<QuantInt16>>>("v::*Input", "*Input@fh.s4*3."),

    kxn::op_entry<Slice<QuantUint8_TCM, 4>>("v::*InputSlice", "*InputSlice@FB.s4*6."),
    kxn::op_entry<Slice<QuantInt8_TCM, 4>>("v::*InputSlice", "*InputSlice@Fb.s4*6."),
    kxn::op_entry<Slice<QuantInt16_TCM, 4>>("v::*InputSlice", "*InputSlice@Fh.s4*6."),
    kxn::op_entry<Slice<QuantUint16_TCM, 4>>("v::*InputSlice", "*InputSlice@FH.s4*6."),
    kxn::op_entry<Slice<PlainFloat16_TCM, 4>>("v::*InputSlice", "*InputSlice@Fe.s4*6."),
    kxn::op_entry<Slice<PlainFloat_TCM, 4>>("v::*InputSlice", "*InputSlice@Ff.s4*6."),
    kxn::op_entry<Slice<Int32_TCM, 4>>("v::*InputSlice", "*InputSlice@Fi.s4*6."),
    kxn::op_entry<Slice<Int64_TCM, 4>>("v::*InputSlice", "*InputSlice@Fl.s4*6."),
    kxn::op_entry<Slice<QuantUint8_TCM, 5>>("v::*InputSlice", "*InputSlice@FB.s4.s5*2.s4.s5.s4."),
    kxn::op_entry<Slice<QuantUint16_TCM, 5>>("v::*InputSlice", "*InputSlice@FH.s4.s5*2.s4.s5.s4."),
    kxn::op_entry<Slice<QuantInt8_TCM, 5>>("v::*InputSlice", "*InputSlice@Fb.s4.s5*2.s4.s5.s4."),
    kxn::op_entry<Slice<QuantInt16_TCM, 5>>("v::*InputSlice", "*InputSlice@Fh.s4.s5*2.s4.s5.s4."),
    kxn::op_entry<Slice<PlainFloat16_TCM, 5>>("v::*InputSlice", "*InputSlice@Fe.s4.s5*2.s4.s5.s4."),
    kxn::op_entry<Slice<PlainFloat_TCM, 5>>("v::*InputSlice", "*InputSlice@Ff.s4.s5*2.s4.s5.s4."),
    kxn::op_entry<Slice<Int32_TCM, 5>>("v::*InputSlice", "*InputSlice@Fi.s4.s5*2.s4.s5.s4."),
    kxn::op_entry<SliceDyn<QuantUint8_TCM>>("v::*InputSlice_dyn", "*InputSlice_dyn@FB.s4*6."),
    kxn::op_entry<SliceDyn<QuantInt8_TCM>>("v::*InputSlice_dyn", "*InputSlice_dyn@Fb.s4*6."),
    kxn::op_entry<SliceDyn<QuantInt16_TCM>>("v::*InputSlice_dyn", "*InputSlice_dyn@Fh.s4*6."),
    kxn::op_entry<SliceDyn<QuantUint16_TCM>>("v::*InputSlice_dyn", "*InputSlice_dyn@FH.s4*6."),
    kxn::op_entry<SliceDyn<PlainFloat_TCM>>("v::*InputSlice_dyn", "*InputSlice_dyn@Ff.s4*6."),
    kxn::op_entry<SliceDyn<Int32_TCM>>("v::*InputSlice_dyn", "*InputSlice_dyn@Fi.s4*6."),
    kxn::op_entry<Slice5D<QuantUint8_5D_TCM>>("v::*Input5D", "*Input5D@F5B.s5.s4."),
    kxn::op_entry<Slice5D<QuantUint16_5D_TCM>>("v::*Input5D", "*Input5D@F5H.s5.s4."),
    kxn::op_entry<Slice5D<PlainFloat_5D_TCM>>("v::*Input5D", "*Input5D@F5f.s5.s4."),
    kxn::op_entry<Slice5D<PlainFloat16_5D_TCM>>("v::*Input5D", "*Input5D@F5e.s5.s4."),

    kxn::op_entry<SlicePad<QuantUint8_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@FB.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<QuantInt8_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@Fb.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<QuantInt16_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@Fh.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<QuantUint16_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@FH.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<PlainFloat16_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@Fe.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<PlainFloat16_TCM, PadKind::scalar_f16, 4, 4>>("v::*InputSlicePad",
                                                                          "*InputSlicePad@Fe.s4*3.nf.s4*3."),
    kxn::op_entry<SlicePad<PlainFloat16_TCM, PadKind::float_f16, 4, 4>>("v::*InputSlicePad",
                                                                         "*InputSlicePad@Fe.s4*3.ff.s4*3."),
    kxn::op_entry<SlicePad<PlainFloat_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@Ff.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<PlainFloat_TCM, PadKind::int32_bits, 4, 4>>("v::*InputSlicePad",
                                                                        "*InputSlicePad@Ff.s4*3.fi.s4*3."),
    kxn::op_entry<SlicePad<Int32_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@Fi.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<Int64_TCM, kAny, 4, 4>>("v::*InputSlicePad", "*InputSlicePad@Fl.s4*3.t.s4*3."),
    kxn::op_entry<SlicePad<QuantUint8_TCM, kAny, 5, 4>>("v::*InputSlicePad", "*InputSlicePad@FB.s4.s5.s4.t.s4.s5*2."),
    kxn::op_entry<SlicePad<QuantInt8_TCM, kAny, 5, 4>>("v::*InputSlicePad", "*InputSlicePad@Fb.s4.s5.s4.t.s4.s5*2."),
    kxn::op_entry<SlicePad<QuantUint16_TCM, kAny, 5, 4>>("v::*InputSlicePad", "*InputSlicePad@FH.s4.s5.s4.t.s4.s5*2."),
    kxn::op_entry<SlicePad<PlainFloat16_TCM, kAny, 5, 4>>("v::*InputSlicePad",
                                                           "*InputSlicePad@Fe.s4.s5.s4.t.s4.s5*2."),
    kxn::op_entry<SlicePad<PlainFloat_TCM, kAny, 5, 4>>("v::*InputSlicePad", "*InputSlicePad@Ff.s4.s5.s4.t.s4.s5*2."),
    kxn::op_entry<SlicePad<QuantUint8_5D_TCM, kAny, 5, 5>>("v::*InputSlicePad", "*InputSlicePad@F5B.s5*3.t.s4.s5*2."),
    kxn::op_entry<SlicePad<QuantUint16_5D_TCM, kAny, 5, 5>>("v::*InputSlicePad", "*InputSlicePad@F5H.s5*3.t.s4.s5*2."),
    // Enters the code of the rank-5 fp16 TCM tensors, which only these operators produce.
    kxn::op_entry<SlicePad<PlainFloat16_5D_TCM, kAny, 5, 5>>("v::*InputSlicePad",
                                                              "*InputSlicePad@F5e.s5*3.t.s4.s5*2.",
                                                              &kxn::register_tensor_type_hook<PlainFloat16_5D_TCM>),
    kxn::op_entry<SlicePadDyn<QuantUint8_TCM>>("v::*InputSlicePad_dyn", "*InputSlicePad_dyn@FB.s4*3.t.s4*3."),
    kxn::op_entry<SlicePadDyn<QuantUint16_TCM>>("v::*InputSlicePad_dyn", "*InputSlicePad_dyn@FH.s4*3.t.s4*3."),
    // Listed twice for the same class; the registry keeps one.
    kxn::op_entry<SlicePadDyn<QuantUint16_TCM>>("v::*InputSlicePad_dyn", "*InputSlicePad_dyn@FH.s4*3.t.s4*3."),
};
// clang-format on
static_assert(std::size(kInputOps) == 5 + 25 + 22, "5 plain inputs, 25 slices, 21 padded slices (one twice)");

} // namespace

KXN_OP_FILE("graph_io/input", kInputOps)
