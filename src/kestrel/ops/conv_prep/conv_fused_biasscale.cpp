// The fused bias-scale operator: the zero-point correction of the bias and the interleaving of scale and bias
// words in one pass over shuffled 8-bit weights. Compile fills a parameter block once and hands the run list
// one of two kernels over it; the weight sums are taken again at every run, so only the zero point, which the
// recompile hook re-reads, is kept from compile.
//
// Host decisions:
// - A filter larger than 1x1 sums every tap (blocks (k * groups + g) * taps + t): the correction is then the
//   zero point times the sum of all the channel's weights, as the separate bias_weight_update gives it, and
//   not a sum of the first tap's blocks only.
// - Operands that cannot hold what the kernel reads or writes (an output smaller than its records, scale or
//   bias vectors past their tensors, output groups without weights, a weight tensor shorter than its blocks)
//   give a compiled entry that logs and answers 7 without writing.
// - 4-bit weight codes: the kernels count a code as 16 w (w when the weight-format word has bit 18 without bit
//   5), so the correction must be z times 16 times the sum of codes. With mode 0 this operator multiplies by 16
//   for flag bit 4 alone; bias_weight_update does only for flag bits 4 and 5 together. A 4-bit chain that
//   folds its zero point through bias_weight_update sets both bits; the fixtures follow the kernels' unit.
// - The graph keeps its recompile lists in nodes of its own: the block records its owner, and its link stays
//   null.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "conv_biasscale.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/typical_op.h"
#include "weight_op.h"

namespace kxn::conv {

// The compiled operator's block (pointer-width addresses).
struct bias_weight_params {
    const Op *owner_op = nullptr;
    bias_weight_params *next_record = nullptr;
    const std::int32_t *bias_addr = nullptr;
    const std::int32_t *scale_addr = nullptr;
    const std::int8_t *weights_addr = nullptr;
    std::int32_t *out_addr = nullptr;
    std::int32_t sum_multiplier = 0;
    std::uint32_t in_depth_blocks = 0;
    std::uint32_t group_stride = 0; // 128-byte vectors between the blocks of one group for consecutive inputs
    std::int32_t zero_point = 0;
    std::uint32_t units = 0;
    std::uint32_t groups = 0;
    std::uint32_t ignore_bias = 0;
    std::uint32_t round_shift = 0;
    std::uint32_t spread = 0;
    // Host: filter taps (every one is summed).
    std::uint32_t taps = 1;
};

// The correction of a weight sum S by the zero point's low 16 bits: (S z) mod 2^32 in mode 0; otherwise the
// 64-bit product's bits round_shift .. round_shift + 31 as t, and (t + 1) >> 1.
inline std::int32_t fused_correction(std::int32_t S, std::int32_t zero_point, bool mode0, std::uint32_t round_shift) {
    const std::int64_t z = zero_point & 0xFFFF;
    const std::int64_t P = std::int64_t{S} * z;
    if (mode0) return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(P)));
    const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(P >> round_shift)));
    return static_cast<std::int32_t>((std::int64_t{t} + 1) >> 1);
}

namespace {

using u32 = std::uint32_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

constexpr const char *kFile = "conv_fused_biasscale";
constexpr int kNotExecutable = 7;

// The 32 corrected biases of (group g, unit j).
void corrected_bias(const bias_weight_params &p, const std::uint32_t *sums, u32 g, u32 j, bool mode0, std::int32_t *b) {
    const std::int32_t *bias = p.bias_addr + std::size_t{32} * (std::size_t{j} * p.groups + g);
    for (u32 c = 0; c < 32; ++c) {
        const u32 B = p.ignore_bias ? 0u : static_cast<u32>(bias[c]);
        const std::int32_t C = fused_correction(static_cast<std::int32_t>(sums[c]), p.zero_point, mode0, p.round_shift);
        b[c] = static_cast<std::int32_t>(B - static_cast<u32>(C));
    }
}

// The group's weight sums times the multiplier, wrapping in 32 bits; zero without a zero point or weights.
void group_sums(const bias_weight_params &p, u32 g, std::uint32_t *sums) {
    std::fill(sums, sums + 32, 0u);
    if (p.zero_point == 0 || p.in_depth_blocks == 0) return;
    add_group_sums<shflSWeights>(sums, p.weights_addr, g, p.taps, p.in_depth_blocks * 32, p.group_stride / 8 * 32);
    for (u32 c = 0; c < 32; ++c)
        sums[c] *= static_cast<u32>(p.sum_multiplier);
}

// Calls f(g) for every group; the groups write records of their own, so they spread over the graph's idle
// workers by the time their weight sums take.
template <typename F> void for_each_group(const bias_weight_params &p, OpGraph *graph, F &&f) {
    const std::size_t group_bytes = std::size_t{p.taps} * p.in_depth_blocks * 8 * 128;
    ops::spread_work(graph, 0, p.groups, group_bytes / kSumBytesPerNano, [&](u32 g0, u32 g1) {
        for (u32 g = g0; g < g1; ++g)
            f(g);
    });
}

int mode0_kernel(void const *data, OpGraph *graph, OsS) {
    const auto &p = *static_cast<const bias_weight_params *>(data);
    for_each_group(p, graph, [&p](u32 g) {
        std::uint32_t sums[32];
        group_sums(p, g, sums);
        for (u32 j = 0; j < p.units; ++j) {
            std::int32_t *rec = p.out_addr + std::size_t{64} * (std::size_t{g} * p.units + j);
            std::memcpy(rec, p.scale_addr + std::size_t{32} * (std::size_t{j} * p.groups + g), 128);
            corrected_bias(p, sums, g, j, true, rec + 32);
        }
    });
    return 0;
}

int paired_kernel(void const *data, OpGraph *graph, OsS) {
    const auto &p = *static_cast<const bias_weight_params *>(data);
    for_each_group(p, graph, [&p](u32 g) {
        std::uint32_t sums[32];
        std::int32_t b[32];
        group_sums(p, g, sums);
        for (u32 j = 0; j < p.units; ++j) {
            std::int32_t *rec = p.out_addr + std::size_t{128} * (std::size_t{g} * p.units + j);
            const std::int32_t *scale = p.scale_addr + std::size_t{64} * (std::size_t{j} * p.groups + g);
            corrected_bias(p, sums, g, j, false, b);
            std::memcpy(rec, scale, 128);
            std::memcpy(rec + 64, scale + 32, 128);
            if (p.spread == 4) {
                // (b', 0) pairs: even channels after the first scale vector, odd ones after the second.
                for (u32 c = 0; c < 32; ++c) {
                    std::int32_t *at = rec + (c % 2) * 64 + 32 + (c / 2) * 2;
                    at[0] = b[c];
                    at[1] = 0;
                }
            } else {
                std::memcpy(rec + 32, b, 128);
                std::fill(rec + 96, rec + 128, 0);
            }
        }
    });
    return 0;
}

int refused_kernel(void const *, OpGraph *, OsS) {
    NN_LOG_ERROR("%s:120::ERROR:operands do not hold the fused bias-scale records\n", kFile);
    return kNotExecutable;
}

std::int32_t int_word(const Tensor &t) {
    return static_cast<std::int32_t>(scalar_word(t));
}

// The operands of one operator, typed; false when one is not of its signature's class.
template <typename O, typename W> struct Operands {
    CT<O> *out = nullptr;
    const CT<W> *w = nullptr;
    const CT<Int32> *scale = nullptr;
    const CT<QuantInt32> *bias = nullptr;
    const Tensor *zero_point = nullptr, *flags = nullptr, *mode = nullptr;

    template <typename Op> bool take(const Op &op) {
        out = tensor_cast<CT<O>>(op.outputs[0].get());
        w = tensor_cast<const CT<W>>(op.inputs[0]);
        scale = tensor_cast<const CT<Int32>>(op.inputs[1]);
        bias = tensor_cast<const CT<QuantInt32>>(op.inputs[2]);
        zero_point = op.inputs[3];
        flags = op.inputs[4];
        mode = op.inputs[5];
        return out != nullptr && w != nullptr && scale != nullptr && bias != nullptr && zero_point != nullptr &&
               flags != nullptr && mode != nullptr;
    }
};

// Fills the block from the operands (mode, flags, zero point read in that order) and answers the kernel.
template <typename O, typename W> Executable::ExecuteFn fill(bias_weight_params &p, const Operands<O, W> &o) {
    const std::int32_t M = int_word(*o.mode);
    const u32 F = scalar_word(*o.flags);
    const std::int32_t Z = int_word(*o.zero_point);
    const u32 I = o.w->dim(2), Odepth = o.w->dim(3), out_groups = (Odepth + 31) / 32;
    p.bias_addr = origin_of(*o.bias);
    p.scale_addr = origin_of(*o.scale);
    p.weights_addr = reinterpret_cast<const std::int8_t *>(origin_of(*o.w));
    p.out_addr = origin_of(*o.out);
    p.sum_multiplier = (M == 0 && (F & 0x10u)) ? 16 : 1;
    p.in_depth_blocks = (I + 31) / 32;
    p.group_stride = out_groups * 8;
    p.zero_point = Z;
    p.units = o.out->dim(2);
    p.groups = o.out->dim(1);
    p.ignore_bias = (F & 0x80u) ? 1 : 0;
    p.round_shift = M == 1 ? 23 : 15;
    if (M == 0) p.spread = 0;
    if (M == 1) p.spread = 4;
    p.taps = o.w->dim(0) * o.w->dim(1);

    const std::uint64_t records = std::uint64_t{p.groups} * p.units, record_words = M == 0 ? 64 : 128;
    const std::uint64_t scale_words = records * (M == 0 ? 32 : 64), bias_words = records * 32;
    const std::uint64_t weight_bytes = layout_bytes<W>(p.taps, I, Odepth);
    // The recompile hook may bring a zero point later: the weights are checked whatever it is now.
    const bool fits = records * record_words * 4 <= o.out->total_storage_bytes() &&
                      scale_words * 4 <= o.scale->total_storage_bytes() &&
                      (p.ignore_bias || bias_words * 4 <= o.bias->total_storage_bytes()) && p.groups <= out_groups &&
                      weight_bytes <= o.w->total_storage_bytes();
    if (!fits) return &refused_kernel;
    return M == 0 ? &mode0_kernel : &paired_kernel;
}

template <typename O, typename W> class FusedBiasScaleOp final : public TypicalOpIoBase<1, 6> {
public:
    explicit FusedBiasScaleOp(Deserz &d) : TypicalOpIoBase<1, 6>(d) {}
    // The operator works only through its compiled entry.
    int execute(OpGraph *, OsS) const override { return kNotExecutable; }
    ExecType compile(OpGraph &graph) const override {
        Operands<O, W> o;
        if (!o.take(*this)) return {&refused_kernel, &params};
        const Executable::ExecuteFn kernel = fill(params, o);
        params.owner_op = this;
        params.next_record = nullptr;
        graph.enroll_for_recompile(*const_cast<FusedBiasScaleOp *>(this));
        return {kernel, &params};
    }
    // A new zero point for the next run; nothing else is compiled again.
    bool check_constraint_for_recompile(OpGraph &) const override {
        if (inputs[3] != nullptr) params.zero_point = int_word(*inputs[3]);
        return false;
    }
    int prepare(OpIoPtrs const &, bool) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

    const bias_weight_params &compiled_params() const { return params; }

private:
    mutable bias_weight_params params{};
};

// The dynamic form keeps the generic compile: its execute answers by the output's dynamic state and never
// does the work (the uncompiled operator answers 7).
template <typename O> int not_compiled(const CT<O> &) {
    return kNotExecutable;
}
template <typename O> int dyn_state(const CT<O> &out) {
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}
template <typename O, typename W> class FusedBiasScaleDynOp final : public TypicalOpIoBase<1, 6> {
public:
    explicit FusedBiasScaleDynOp(Deserz &d) : TypicalOpIoBase<1, 6>(d) {}
    int execute(OpGraph *, OsS) const override {
        Operands<O, W> o;
        if (!o.take(*this)) return kNotExecutable;
        return dyn_validation_general<&not_compiled<O>, &dyn_state<O>>::wrapper_impl(std::as_const(*o.out));
    }
    int prepare(OpIoPtrs const &, bool) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }
};

constexpr const char *kName = "v::ConvLayer.bias_update_and_fused_shuffle";
constexpr const char *kDynName = "v::ConvLayer.bias_update_and_fused_shuffle_dyn";

constexpr kxn::OpImplDef kFusedBiasScaleOps[] = {
    kxn::op_entry<FusedBiasScaleOp<Int32_TCM, shflSWeights_TCM>>(
        kName, "ConvLayer.bias_update_and_fused_shuffle@Fi.Xsb.fi.fs.t*3"),
    kxn::op_entry<FusedBiasScaleOp<Int32, shflSWeights>>(kName,
                                                         "ConvLayer.bias_update_and_fused_shuffle@fi.xsb.fi.fs.t*3"),
    kxn::op_entry<FusedBiasScaleDynOp<Int32_TCM, shflSWeights_TCM>>(
        kDynName, "ConvLayer.bias_update_and_fused_shuffle_dyn@Fi.Xsb.fi.fs.t*3"),
    kxn::op_entry<FusedBiasScaleDynOp<Int32, shflSWeights>>(
        kDynName, "ConvLayer.bias_update_and_fused_shuffle_dyn@fi.xsb.fi.fs.t*3"),
};
static_assert(std::size(kFusedBiasScaleOps) == 4, "two compiled forms and their dynamic twins");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_fused_biasscale", kxn::conv::kFusedBiasScaleOps)
