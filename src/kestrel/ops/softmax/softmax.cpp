// Softmax over depth: the reference on any tensor classes, the flat fast paths that turn 8- or 16-bit rows
// into float probabilities, the depth-2 table form, and the fixed-point crouton forms that write output
// codes (plain, with a scratch output, with integer parameters, with dynamic shapes). The 16-bit crouton
// forms split their rows over the slices of the execute entry's slice word.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <tuple>

#include "code_op.h"
#include "crouton_grid.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/typical_op.h"
#include "prep_spread.h"
#include "softmax/softmax.h"
#include "softmax_ops.h"

namespace kxn::ops::softmax {

namespace {

constexpr const char *kFile = "softmax";

// Stack scratch of the plain 8-bit forms: 512 bytes per 32-channel chunk of a block row.
constexpr std::size_t kStackScratch = 64 * 1024;
constexpr std::size_t kStackScratchFixed = 32 * 1024;

template <typename T> constexpr const char *ref_text() {
    if constexpr (std::is_same_v<T, Tensor>)
        return "int softmax_impl(Ttype &, const Ttype &, const float) [Ttype = Tensor]";
    else if constexpr (std::is_same_v<typename T::element_type, float>)
        return "int softmax_impl(Ttype &, const Ttype &, const float) [Ttype = ConcreteTensor<Tdefs::PlainFloat>]";
    else
        return "int softmax_impl(Ttype &, const Ttype &, const float) [Ttype = ConcreteTensor<Tdefs::QuantUint8>]";
}

// Softmax along depth through each tensor's element access: the exponentials are stored (quantized, for a
// quantized output) and read back for the normalization.
template <typename T> int reference(T &out, const T &in, float beta) {
    NN_LOG(11, "%s:67:reference softmax (%s)\n", kFile, ref_text<T>());
    unsigned long e[4];
    if (!codeop::ref_walk_fits(out, in, kFile, e)) return kRefused;
    const long D = static_cast<long>(e[3]);
    const unsigned long rows[4] = {e[0], e[1], e[2], 1};
    codeop::each_coord(rows, [&](const long *row) {
        long c[codeop::kMaxRefRank];
        std::copy_n(row, codeop::kMaxRefRank, c);
        float mx = -INFINITY;
        for (c[3] = 0; c[3] < D; ++c[3])
            mx = std::max(mx, read_real(in, 4, c));
        float sum = 0.0f;
        for (c[3] = 0; c[3] < D; ++c[3]) {
            const float x = std::exp((read_real(in, 4, c) - mx) * beta);
            write_real(out, 4, c, x);
            sum += x;
        }
        const float recip = 1.0f / sum;
        for (c[3] = 0; c[3] < D; ++c[3])
            write_real(out, 4, c, read_real(out, 4, c) * recip);
    });
    return 0;
}

// The float reference's rows through the float kernel, whose results are the element walk's bit for bit:
// operands of the same four dims, whose elements lie row-major over them; any other pair takes the element walk.
template <typename T> int float_rows(T &out, const T &in, float beta) {
    if (out.rank() != 4 || in.rank() != 4) return reference(out, in, beta);
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != in.dim(k)) return reference(out, in, beta);
    NN_LOG(11, "%s:67:reference softmax (%s)\n", kFile, ref_text<T>());
    const std::size_t depth = in.dim(3), rows = std::size_t(in.dim(0)) * in.dim(1) * in.dim(2);
    if (depth == 0 || rows == 0) return 0;
    const kxn::ops::Coords origin{};
    kxn::softmax_f32_rows(out.element_ptr(4, origin.data()), in.element_ptr(4, origin.data()), beta, depth, rows);
    return 0;
}

// Flat operands whose rows lie one after another: the same current dims, each tensor's storage exactly
// those dims.
template <typename O, typename I> bool dense_pair(const O &out, const I &in) {
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != in.dim(k) || out.shape_ptr->padded_dims[k] != in.dim(k) ||
            in.shape_ptr->padded_dims[k] != in.dim(k))
            return false;
    return out.rank() == 4 && in.rank() == 4;
}

template <typename Out, typename In> int fast_flat_any(Out &out, const In &in, float beta) {
    if (!dense_pair(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:softmax output dims do not match the input's\n", kFile, __LINE__);
        return kRefused;
    }
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    const float sb = in.interface_scale() * beta;
    auto *o = static_cast<float *>(out.storage);
    const auto *x = static_cast<const typename In::element_type *>(in.storage);
    constexpr bool wide = sizeof(typename In::element_type) == 2;
    if constexpr (wide) {
        if (D == 2) {
            NN_LOG(11, "%s:439:fast softmax (%s)\n", kFile,
                   "int softmax_d2_impl(OutType &, const InType &, const float) [OutType = "
                   "ConcreteTensor<Tdefs::PlainFloat>, InType = ConcreteTensor<Tdefs::QuantUint16>]");
            const std::uint64_t n = std::uint64_t(B) * H * W * D;
            if (n > INT32_MAX) return kRefused;
            softmax_h_d2_approx(o, x, sb, static_cast<std::int32_t>(n));
            return 0;
        }
    }
    NN_LOG(11, "%s:123:fast softmax (%s)\n", kFile,
           wide ? "int softmax_fast_impl(OutType &, const InType &, const float) [OutType = "
                  "ConcreteTensor<Tdefs::PlainFloat>, InType = ConcreteTensor<Tdefs::QuantUint16>]"
                : "int softmax_fast_impl(OutType &, const InType &, const float) [OutType = "
                  "ConcreteTensor<Tdefs::PlainFloat>, InType = ConcreteTensor<Tdefs::QuantUint8>]");
    const std::uint64_t rows = std::uint64_t(H) * W;
    if (D == 0 || rows * D > INT32_MAX) return D == 0 ? 0 : kRefused;
    const std::size_t batch = static_cast<std::size_t>(rows) * D;
    for (unsigned b = 0; b < B; ++b) {
        float *ob = o + b * batch;
        const auto *xb = x + b * batch;
        if (D >= 3 && D <= 32 && rows > 1) {
            if constexpr (wide)
                softmax_h_approx_shortd(ob, xb, sb, static_cast<std::int32_t>(D), static_cast<std::int32_t>(rows));
            else
                softmax_approx_shortd(ob, xb, sb, static_cast<std::int32_t>(D), static_cast<std::int32_t>(rows));
            continue;
        }
        for (std::uint64_t r = 0; r < rows; ++r) {
            if constexpr (wide)
                softmax_h_approx(ob + r * D, xb + r * D, sb, static_cast<std::int32_t>(D));
            else
                softmax_approx(ob + r * D, xb + r * D, sb, static_cast<std::int32_t>(D));
        }
    }
    return 0;
}

// The table form: exactly the output's stored codes, taken as pairs.
template <typename T>
int d2_table(T &out, const T &in, float /*beta*/, const ConcreteTensor<Tdefs::QuantUint8> &table) {
    const std::uint64_t n = codeop::storage_elements(out);
    if (codeop::storage_elements(in) < n || codeop::storage_elements(table) < 256 || n > INT32_MAX || n % 2 != 0) {
        NN_LOG_ERROR("%s:%d::ERROR:softmax.d2: %llu output codes, input holds %llu, table %llu\n", kFile, __LINE__,
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(codeop::storage_elements(in)),
                     static_cast<unsigned long long>(codeop::storage_elements(table)));
        return kRefused;
    }
    softmax_b_d2_approx(static_cast<std::uint8_t *>(out.storage), static_cast<const std::uint8_t *>(in.storage),
                        static_cast<const std::uint8_t *>(table.storage), static_cast<std::int32_t>(n));
    return 0;
}

// ---- crouton forms ----

int refuse_grid() {
    NN_LOG_ERROR("%s:%d::ERROR:softmax crouton operands differ in shape or start inside a block\n", kFile, __LINE__);
    return kRefused;
}

// Each position writes only its own bytes of its output blocks (its depth blocks), the scratch being the call's
// alone: with a graph whose environment has vector workers, runs of positions are theirs, each with its own part
// of the scratch. Past one chunk of depth the runs are of position pairs, row by row; within one chunk, of whole
// blocks (one kernel call each), block column by block column within a block row, so that a tensor of a few rows
// and many columns (a sequence of tokens) spreads as well as an image of many block rows.
template <typename T>
int crouton_b(T &out, const T &in, SoftmaxFold f, SoftmaxOutMult om, std::uint16_t *scratch, std::size_t bytes,
              kxn::OpGraph *graph = nullptr) {
    if (!crouton_fits(out, in)) return refuse_grid();
    NN_LOG(11, "%s:190:FAST softmax approximation\n", kFile);
    const unsigned *P = in.shape_ptr->padded_dims;
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    const std::uint32_t C = P[3] / 32, used = depth_chunks(D);
    if (std::uint64_t(used) * 512 > bytes) {
        NN_LOG_ERROR("%s:%d::ERROR:softmax depth %u needs %u scratch bytes, %zu available\n", kFile, __LINE__, D,
                     used * 512u, bytes);
        return kRefused;
    }
    if (D == 0 || W == 0) return 0;
    const std::size_t per_row = std::size_t(P[2] / 8) * C;
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    const unsigned block_rows = (H + 7) / 8, block_cols = (W + 7) / 8;
    // Share k takes its own `used` chunks of the scratch, so that no more shares run than the scratch holds.
    const std::size_t need = std::size_t{used} * 256, fit = bytes / (2 * need);
    const unsigned threads = graph != nullptr && graph->run_env != nullptr ? graph->run_env->share_threads() : 1;
    if (D > 32) {
        // Units of two positions (a line of each chunk's block row) over the valid rows, block by block in the
        // table's order and row by row within a block: a one-row tensor (a sequence of tokens) spreads as evenly
        // as a tall image, and a share's units lie in as few blocks as its length allows.
        constexpr unsigned kPairs = 4;
        const std::uint64_t full_row = std::uint64_t{block_cols} * 8 * kPairs,
                            per_batch = std::uint64_t{block_cols} * kPairs * H;
        const auto run = [&](std::uint64_t u0, std::uint64_t u1, std::uint16_t *tmp) {
            for (std::uint64_t u = u0; u < u1;) {
                const unsigned b = static_cast<unsigned>(u / per_batch);
                const std::uint64_t ub = u % per_batch;
                const unsigned hb = static_cast<unsigned>(ub / full_row);
                const unsigned rows = std::min(H - 8 * hb, 8u);
                const std::uint64_t rem = ub - hb * full_row, per_block = std::uint64_t{rows} * kPairs;
                const unsigned j = static_cast<unsigned>(rem / per_block);
                const unsigned r = static_cast<unsigned>(rem % per_block / kPairs),
                               q = static_cast<unsigned>(rem % kPairs);
                const std::uint64_t stop = std::min(u1, u - q + kPairs);
                const std::size_t at = (std::size_t(b) * (P[1] / 8) + hb) * per_row + std::size_t(j) * C;
                softmax_b_approx_crouton_cols(ot + at, it + at, f.m, f.s, om.om, om.os, D, 2 * r, 2 * q,
                                              2 * (q + static_cast<unsigned>(stop - u)), tmp);
                u = stop;
            }
        };
        const std::uint64_t units = std::uint64_t{B} * per_batch;
        if (graph == nullptr || threads < 2 || units > UINT32_MAX || fit < 2) {
            run(0, units, scratch);
            return 0;
        }
        // A share per 2048 exponentials (about a microsecond here): the block copy before this node has left the
        // blocks in the caches of the threads whose runs hold them, where these shares, dealt by the same runs,
        // find them again.
        const std::size_t want = std::size_t(units * 2 * 32 * used / 2048);
        kxn::ops::spread_indexed_shares(graph, 0, static_cast<std::uint32_t>(units), std::min(want, fit),
                                        [&](std::uint32_t k, std::uint32_t, std::uint32_t u0, std::uint32_t u1) {
                                            run(u0, u1, scratch + k * need);
                                        });
        return 0;
    }
    const std::uint64_t row_units = std::uint64_t{block_rows} * block_cols;
    const auto run = [&](std::uint64_t u0, std::uint64_t u1, std::uint16_t *tmp) {
        for (std::uint64_t u = u0; u < u1; ++u) {
            const unsigned b = static_cast<unsigned>(u / row_units);
            const unsigned h0 = static_cast<unsigned>(u % row_units / block_cols) * 8;
            const unsigned j = static_cast<unsigned>(u % block_cols);
            const unsigned rows = std::min(H - h0, 8u);
            const std::size_t at = (std::size_t(b) * (P[1] / 8) + h0 / 8) * per_row + std::size_t(j) * C;
            softmax_b_approx_crouton_dLE32(ot[at], it[at], f.m, f.s, om.om, om.os, D, 2 * rows, tmp);
        }
    };
    const std::uint64_t units = std::uint64_t{B} * row_units;
    if (graph == nullptr || units > UINT32_MAX || fit < 2) {
        run(0, units, scratch);
        return 0;
    }
    // A unit's input and output blocks over the bytes a share should have.
    const std::size_t want = std::size_t{4096} * C * units / kxn::ops::kPrepShareBytes;
    // Units enough for a share on every thread, each with a part of the scratch of its own: dealt unit by unit,
    // so that a worker that starts late leaves the units it has not reached to the others instead of its whole
    // run to the caller.
    if (threads > 1 && units <= fit && want >= threads) {
        kxn::ops::spread_work_by_unit(graph, 0, static_cast<std::uint32_t>(units), kxn::ops::kPrepShareNanos,
                                      [&](std::uint32_t u0, std::uint32_t u1) { run(u0, u1, scratch + u0 * need); });
        return 0;
    }
    kxn::ops::spread_indexed_shares(
        graph, 0, static_cast<std::uint32_t>(units), std::min(want, fit),
        [&](std::uint32_t k, std::uint32_t, std::uint32_t u0, std::uint32_t u1) { run(u0, u1, scratch + k * need); });
    return 0;
}

template <typename T> int crouton_h(T &out, const T &in, SoftmaxFold f, SoftmaxOutMult om, kxn::OsS slice) {
    if (!crouton_fits(out, in)) return refuse_grid();
    NN_LOG(11, "%s:190:FAST softmax approximation\n", kFile);
    const unsigned *P = in.shape_ptr->padded_dims;
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    const unsigned n = std::max<unsigned>(static_cast<unsigned>(slice & 0xFFFFu), 1);
    const unsigned index = static_cast<unsigned>((slice >> 16) & 0xFFFFu);
    const unsigned R = (H + n - 1) / n;
    const unsigned first = index * R, end = std::min(R * (index + 1), 8u);
    if (D == 0 || first >= end) return 0;
    const std::uint32_t C = P[3] / 32;
    const std::size_t per_row = std::size_t(P[2] / 4) * C;
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h0 = 0; h0 < H; h0 += 8) {
            const std::size_t at = (std::size_t(b) * (P[1] / 8) + h0 / 8) * per_row;
            if (C == depth_chunks(D))
                softmax_h_approx_crouton_wrapper(ot + at, it + at, f.m, f.s, om.om, om.os, D, W, first * 256,
                                                 end * 256);
            else
                softmax_h_approx_crouton_vexa(ot + at, it + at, f.m, f.s, om.om, om.os, D, W, first * 256, end * 256,
                                              C);
        }
    return 0;
}

constexpr float kLog2e = 1.442695f;

template <typename T> SoftmaxFold fold_of(const T &in, float beta) {
    const float v = beta * (in.interface_scale() * kLog2e);
    return sizeof(typename T::element_type) == 1 ? softmax_fold_b(v) : softmax_fold_h(v);
}

// An Int32 parameter through float, truncated to unsigned (a negative one counts as 0).
std::uint32_t param_word(std::int32_t v) {
    const float f = static_cast<float>(v);
    return f <= 0.0f ? 0u : static_cast<std::uint32_t>(f);
}
bool param_value(const TensorSclrDT<DType::Int32> &t, std::int32_t &v) {
    v = t.value;
    return true;
}
template <typename T> bool param_value(const T &t, std::int32_t &v) {
    if (codeop::storage_elements(t) < 1) return false;
    v = *static_cast<const std::int32_t *>(t.storage);
    return true;
}

// (m, s) and the output word: om in its low 16 bits and os in bits 16 to 23 (a word below 2^16 is om
// alone with os 0).
template <typename P> bool fixed_params(const P &pm, const P &ps, const P &po, SoftmaxFold &f, SoftmaxOutMult &o) {
    std::int32_t a = 0, b = 0, c = 0;
    if (!param_value(pm, a) || !param_value(ps, b) || !param_value(po, c)) {
        NN_LOG_ERROR("%s:%d::ERROR:softmax integer parameter tensor is empty\n", kFile, __LINE__);
        return false;
    }
    f = {param_word(a), param_word(b)};
    const std::uint32_t w = param_word(c);
    o = {w & 0xFFFFu, (w >> 16) & 0xFFu};
    return true;
}

template <typename T> std::size_t scratch_bytes(const T &t) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(codeop::storage_elements(t) * 4, SIZE_MAX));
}

} // namespace

template <typename T> int softmax_impl(T &out, const T &in, const Tensor &beta, kxn::OsS) {
    if constexpr (std::is_same_v<T, ConcreteTensor<Tdefs::PlainFloat>> ||
                  std::is_same_v<T, ConcreteTensor<Tdefs::PlainFloat_TCM>>)
        return float_rows(out, in, scalar_at_origin(beta));
    else
        return reference(out, in, scalar_at_origin(beta));
}

template <typename Out, typename In> int softmax_fast_impl(Out &out, const In &in, const Tensor &beta, kxn::OsS) {
    return fast_flat_any(out, in, scalar_at_origin(beta));
}

template <typename T>
int softmax_d2_withbeta_fast_wrapper(T &out, const T &in, const Tensor &beta,
                                     const ConcreteTensor<Tdefs::QuantUint8> &table, kxn::OsS) {
    return d2_table(out, in, scalar_at_origin(beta), table);
}

template <typename T>
int softmax_crouton_graph_impl(T &out, const T &in, const Tensor &beta, kxn::OsS slice, kxn::OpGraph *graph) {
    const float bv = scalar_at_origin(beta);
    const SoftmaxOutMult om = softmax_out_mult(out.interface_scale());
    if constexpr (sizeof(typename T::element_type) == 1) {
        alignas(128) std::uint16_t scratch[kStackScratch / 2];
        return crouton_b(out, in, fold_of(in, bv), om, scratch, kStackScratch, graph);
    } else {
        return crouton_h(out, in, fold_of(in, bv), om, slice);
    }
}

template <typename T> int softmax_crouton_impl(T &out, const T &in, const Tensor &beta, kxn::OsS slice) {
    return softmax_crouton_graph_impl(out, in, beta, slice, nullptr);
}

template <typename T, typename S>
int softmax_crouton_scratch_impl(T &out, S &scratch, const T &in, const Tensor &beta, kxn::OsS slice) {
    const float bv = scalar_at_origin(beta);
    const SoftmaxOutMult om = softmax_out_mult(out.interface_scale());
    if constexpr (sizeof(typename T::element_type) == 1)
        return crouton_b(out, in, fold_of(in, bv), om, static_cast<std::uint16_t *>(scratch.storage),
                         scratch_bytes(scratch));
    else
        return crouton_h(out, in, fold_of(in, bv), om, slice);
}

template <typename T, typename P>
int softmax_crouton_fixed_impl(T &out, const T &in, const P &pm, const P &ps, const P &po, kxn::OsS slice) {
    SoftmaxFold f{};
    SoftmaxOutMult om{};
    if (!fixed_params(pm, ps, po, f, om)) return kRefused;
    if constexpr (sizeof(typename T::element_type) == 1) {
        alignas(128) std::uint16_t scratch[kStackScratchFixed / 2];
        return crouton_b(out, in, f, om, scratch, kStackScratchFixed);
    } else {
        return crouton_h(out, in, f, om, slice);
    }
}

template <typename T, typename S, typename P>
int softmax_crouton_scratch_fixed_impl(T &out, S &scratch, const T &in, const P &pm, const P &ps, const P &po,
                                       kxn::OsS slice) {
    SoftmaxFold f{};
    SoftmaxOutMult om{};
    if (!fixed_params(pm, ps, po, f, om)) return kRefused;
    if constexpr (sizeof(typename T::element_type) == 1)
        return crouton_b(out, in, f, om, static_cast<std::uint16_t *>(scratch.storage), scratch_bytes(scratch));
    else
        return crouton_h(out, in, f, om, slice);
}

template <typename T> int validate_softmax(T &out, const T &in, const Tensor &, kxn::OsS) {
    return codeop::unary_validation(out, in);
}
template <typename T, typename S> int validate_softmax_scratch(T &out, S &, const T &in, const Tensor &, kxn::OsS) {
    return codeop::unary_validation(out, in);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Scalar32 = TensorSclrDT<DType::Int32>;

constexpr unsigned kFlags = 0x400004;
template <auto Impl, typename Outs, typename Ins> using Op = SoftmaxOp<Impl, kFlags, Outs, Ins>;
template <typename... T> using L = std::tuple<T...>;

template <typename T> using Ref = Op<&softmax_impl<T>, L<T>, L<T, Tensor>>;
template <typename O, typename I> using Fast = Op<&softmax_fast_impl<CT<O>, CT<I>>, L<CT<O>>, L<CT<I>, Tensor>>;
template <typename T>
using D2 = Op<&softmax_d2_withbeta_fast_wrapper<CT<T>>, L<CT<T>>, L<CT<T>, Tensor, CT<QuantUint8>>>;
template <typename T> using Crt = Op<&softmax_crouton_graph_impl<CT<T>>, L<CT<T>>, L<CT<T>, Tensor>>;
template <typename T, typename P>
using CrtFixed = Op<&softmax_crouton_fixed_impl<CT<T>, P>, L<CT<T>>, L<CT<T>, P, P, P>>;
template <typename T, typename S>
using CrtScratch = Op<&softmax_crouton_scratch_impl<CT<T>, CT<S>>, L<CT<T>, CT<S>>, L<CT<T>, Tensor>>;
template <typename T, typename S>
using CrtScratchFixed = Op<&softmax_crouton_scratch_fixed_impl<CT<T>, CT<S>, Scalar32>, L<CT<T>, CT<S>>,
                           L<CT<T>, Scalar32, Scalar32, Scalar32>>;
template <typename T>
using CrtDyn =
    Op<&kxn::dyn_validation_general<&softmax_crouton_impl<CT<T>>, &validate_softmax<CT<T>>>::template wrapper_impl<
           CT<T> &, const CT<T> &, const Tensor &, const kxn::OsS &>,
       L<CT<T>>, L<CT<T>, Tensor>>;
template <typename T, typename S>
using CrtScratchDyn = Op<
    &kxn::dyn_validation_general<&softmax_crouton_scratch_impl<CT<T>, CT<S>>, &validate_softmax_scratch<CT<T>, CT<S>>>::
        template wrapper_impl<CT<T> &, CT<S> &, const CT<T> &, const Tensor &, const kxn::OsS &>,
    L<CT<T>, CT<S>>, L<CT<T>, Tensor>>;

// The TCM twins of the scratch forms keep their scratch in TCM ("Fi"); integer parameters stay in main memory.
constexpr kxn::OpImplDef kSoftmaxOps[] = {
    kxn::op_entry<Ref<Tensor>>("v::Softmax", "Softmax@t*3"),
    kxn::op_entry<Ref<CT<PlainFloat_TCM>>>("v::Softmax", "Softmax@Ff*2.t"),
    kxn::op_entry<Ref<CT<PlainFloat>>>("v::Softmax", "Softmax@ff*2.t"),
    kxn::op_entry<Ref<CT<QuantUint8_TCM>>>("v::Softmax", "Softmax@FB*2.t"),
    kxn::op_entry<Ref<CT<QuantUint8>>>("v::Softmax", "Softmax@fB*2.t"),
    kxn::op_entry<Fast<PlainFloat, QuantUint8>>("v::Softmax", "Softmax@ff.fB.t"),
    kxn::op_entry<Fast<PlainFloat_TCM, QuantUint8_TCM>>("v::Softmax", "Softmax@Ff.FB.t"),
    kxn::op_entry<Fast<PlainFloat, QuantUint16>>("v::Softmax", "Softmax@ff.fH.t"),
    kxn::op_entry<Fast<PlainFloat_TCM, QuantUint16_TCM>>("v::Softmax", "Softmax@Ff.FH.t"),
    kxn::op_entry<D2<QuantUint8>>("v::Softmax.d2", "Softmax.d2@fB*2.t.fB"),
    kxn::op_entry<D2<QuantUint8_TCM>>("v::Softmax.d2", "Softmax.d2@FB*2.t.fB"),
    kxn::op_entry<Crt<QUint8Crouton>>("v::Softmax_Crouton", "Softmax_Crouton@cB*2.t"),
    kxn::op_entry<Crt<QUint8Crouton_TCM>>("v::Softmax_Crouton", "Softmax_Crouton@CB*2.t"),
    kxn::op_entry<CrtFixed<QUint8Crouton, Scalar32>>("v::Softmax_Crouton", "Softmax_Crouton@cB*2.ni*3"),
    kxn::op_entry<CrtFixed<QUint8Crouton_TCM, Scalar32>>("v::Softmax_Crouton", "Softmax_Crouton@CB*2.ni*3"),
    kxn::op_entry<Crt<QUint16Crouton>>("v::Softmax_Crouton", "Softmax_Crouton@cH*2.t"),
    kxn::op_entry<Crt<QUint16Crouton_TCM>>("v::Softmax_Crouton", "Softmax_Crouton@CH*2.t"),
    kxn::op_entry<CrtFixed<QUint16Crouton, Scalar32>>("v::Softmax_Crouton", "Softmax_Crouton@cH*2.ni*3"),
    kxn::op_entry<CrtFixed<QUint16Crouton_TCM, Scalar32>>("v::Softmax_Crouton", "Softmax_Crouton@CH*2.ni*3"),
    kxn::op_entry<CrtFixed<QUint8Crouton, CT<Int32>>>("v::Softmax_Crouton", "Softmax_Crouton@cB*2.fi*3"),
    kxn::op_entry<CrtFixed<QUint8Crouton_TCM, CT<Int32>>>("v::Softmax_Crouton", "Softmax_Crouton@CB*2.fi*3"),
    kxn::op_entry<CrtFixed<QUint16Crouton, CT<Int32>>>("v::Softmax_Crouton", "Softmax_Crouton@cH*2.fi*3"),
    kxn::op_entry<CrtFixed<QUint16Crouton_TCM, CT<Int32>>>("v::Softmax_Crouton", "Softmax_Crouton@CH*2.fi*3"),
    kxn::op_entry<CrtScratch<QUint8Crouton, Int32>>("v::Softmax_Crouton_Scratch", "Softmax_Crouton_Scratch@cB.fi.cB.t"),
    kxn::op_entry<CrtScratch<QUint8Crouton_TCM, Int32_TCM>>("v::Softmax_Crouton_Scratch",
                                                            "Softmax_Crouton_Scratch@CB.Fi.CB.t"),
    kxn::op_entry<CrtScratchFixed<QUint8Crouton, Int32>>("v::Softmax_Crouton_Scratch",
                                                         "Softmax_Crouton_Scratch@cB.fi.cB.ni*3"),
    kxn::op_entry<CrtScratchFixed<QUint8Crouton_TCM, Int32_TCM>>("v::Softmax_Crouton_Scratch",
                                                                 "Softmax_Crouton_Scratch@CB.Fi.CB.ni*3"),
    kxn::op_entry<CrtScratch<QUint16Crouton, Int32>>("v::Softmax_Crouton_Scratch",
                                                     "Softmax_Crouton_Scratch@cH.fi.cH.t"),
    kxn::op_entry<CrtScratch<QUint16Crouton_TCM, Int32_TCM>>("v::Softmax_Crouton_Scratch",
                                                             "Softmax_Crouton_Scratch@CH.Fi.CH.t"),
    kxn::op_entry<CrtScratchFixed<QUint16Crouton, Int32>>("v::Softmax_Crouton_Scratch",
                                                          "Softmax_Crouton_Scratch@cH.fi.cH.ni*3"),
    kxn::op_entry<CrtScratchFixed<QUint16Crouton_TCM, Int32_TCM>>("v::Softmax_Crouton_Scratch",
                                                                  "Softmax_Crouton_Scratch@CH.Fi.CH.ni*3"),
    kxn::op_entry<CrtDyn<QUint16Crouton_TCM>>("v::Softmax_Crouton_dyn", "Softmax_Crouton_dyn@CH*2.t"),
    kxn::op_entry<CrtScratchDyn<QUint8Crouton_TCM, Int32_TCM>>("v::Softmax_Crouton_Scratch_dyn",
                                                               "Softmax_Crouton_Scratch_dyn@CB.Fi.CB.t"),
};
static_assert(std::size(kSoftmaxOps) == 33);

} // namespace

} // namespace kxn::ops::softmax

KXN_OP_FILE("softmax/softmax", kxn::ops::softmax::kSoftmaxOps)

template int kxn::ops::softmax::softmax_crouton_impl(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                                     const ConcreteTensor<Tdefs::QUint8Crouton> &, const Tensor &,
                                                     kxn::OsS);
template int kxn::ops::softmax::softmax_crouton_impl(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                                     const ConcreteTensor<Tdefs::QUint16Crouton> &, const Tensor &,
                                                     kxn::OsS);
template int kxn::ops::softmax::softmax_fast_impl(ConcreteTensor<Tdefs::PlainFloat> &,
                                                  const ConcreteTensor<Tdefs::QuantUint8> &, const Tensor &, kxn::OsS);
template int kxn::ops::softmax::softmax_impl(ConcreteTensor<Tdefs::PlainFloat> &,
                                             const ConcreteTensor<Tdefs::PlainFloat> &, const Tensor &, kxn::OsS);
template int kxn::ops::softmax::softmax_impl(Tensor &, const Tensor &, const Tensor &, kxn::OsS);
