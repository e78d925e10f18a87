// The matrix-unit convolutions, ConvLayer_s1.opt and ConvLayer_s2.opt, with their dynamic-shape forms: 28
// operator classes over six implementations. A single-image output compiles into a work thunk over the
// parameter block filled once; other outputs run the class's per-batch worker at every execution.

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "conv_exec.h"
#include "conv_kernel_choice.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_registry.h"
#include "kxn/typical_op.h"

namespace kxn::conv {

namespace {

constexpr unsigned kConvOpFlags = 8;

template <typename T> using CT = ConcreteTensor<T>;
using Bias = CT<Tdefs::Int32_TCM>;
using Controls = CT<Tdefs::Int32>;
using AuxIn = CT<Tdefs::QUint16Crouton_TCM>;

// The operands of one convolution, typed; null where the class has no such input.
template <typename O, typename W> struct Operands {
    CT<O> *out = nullptr;
    const CT<O> *in = nullptr;
    const CT<W> *w = nullptr;
    const Bias *bias = nullptr;
    const Tensor *flag = nullptr;
    const Controls *controls = nullptr;
    const AuxIn *aux = nullptr;
    OpGraph *graph = nullptr; // the running graph, whose environment's workers the kernel call may use
    std::atomic<bool> *refusal_logged = nullptr; // the operator's one refusal line
};

template <ConvImplKind K> constexpr unsigned input_count() {
    return 3u + (has_flag_input(K) ? 1u : 0u) + (has_controls(K) ? 1u : 0u) + (K == ConvImplKind::quant_lp ? 1u : 0u);
}

template <ConvImplKind K, typename O, typename W> struct ConvClass {
    using Ops = Operands<O, W>;
    using Setup = ConvSetup<O, W, is_stride2(K)>;
    static constexpr unsigned n_inputs = input_count<K>();
    static constexpr bool sixteen = Setup::sixteen;

    // The restored tensors as the signature's classes; false when one is not.
    template <typename Op> static bool operands(const Op &op, Ops &o) {
        o.out = dynamic_cast<CT<O> *>(op.outputs[0].get());
        o.in = dynamic_cast<const CT<O> *>(op.inputs[0]);
        o.w = dynamic_cast<const CT<W> *>(op.inputs[1]);
        o.bias = dynamic_cast<const Bias *>(op.inputs[2]);
        bool ok = o.out != nullptr && o.in != nullptr && o.w != nullptr && o.bias != nullptr;
        if constexpr (has_flag_input(K)) {
            o.flag = op.inputs[3];
            ok = ok && o.flag != nullptr;
        }
        if constexpr (has_controls(K)) {
            o.controls = dynamic_cast<const Controls *>(op.inputs[4]);
            ok = ok && o.controls != nullptr;
        }
        if constexpr (K == ConvImplKind::quant_lp) {
            o.aux = dynamic_cast<const AuxIn *>(op.inputs[5]);
            ok = ok && o.aux != nullptr;
        }
        return ok;
    }

    // Every image of the output has its image in the input: the block tables are walked per image.
    static bool images_fit(const Ops &o, unsigned images) {
        if (o.in->dim(0) >= images) return true;
        NN_LOG(1, "%s:120:conv: output of %u images over an input of %u\n", "conv_opt", images, o.in->dim(0));
        return false;
    }

    static std::uintptr_t controls_addr(const Ops &o) {
        if constexpr (has_controls(K))
            return reinterpret_cast<std::uintptr_t>(o.controls->storage);
        else
            return 0;
    }
    static std::size_t controls_bytes(const Ops &o) {
        if constexpr (has_controls(K))
            return o.controls->total_storage_bytes();
        else
            return 0;
    }

    static std::size_t chosen_kernel(const conv_params &p, const CT<W> &w, std::uint32_t flags) {
        KernelChoiceArgs a;
        a.kind = K;
        a.sixteen_bit = sixteen;
        // The sparse mark is what the setup set for a sparse flag word; dense weights whose first valid
        // element happens to sit at an odd 16 bytes keep their dense kernel.
        a.sparse = (p.weights_addr & 0x10u) != 0 && flags > 0xFFFFFFu;
        a.flags = flags;
        a.fh = w.dim(0);
        a.fw = w.dim(1);
        a.top_pad_phase = p.top_pad_phase;
        a.kernel_flags = p.teml.w[teml_flags];
        return kernel_index(choose_kernel(a));
    }

    // The per-batch worker: the parameter block on the stack, one kernel call per image.
    static int worker(const Ops &o, std::uint32_t flags) {
        const unsigned images = o.out->dim(0);
        if (!images_fit(o, images)) return kNotExecutable;
        conv_params p{};
        if (!Setup::setup(p, *o.out, *o.in, *o.w, *o.bias, flags, controls_addr(o), controls_bytes(o)))
            return kNotExecutable;
        if (images == 0) return 0;
        return run_images(chosen_kernel(p, *o.w, flags), p, images, o.graph);
    }

    // The execute entry: the flag word as a float, then the worker.
    static int entry(const Ops &o) {
        if constexpr (K == ConvImplKind::quant_lp) {
            // How a window's rows divide between the auxiliary and the main input is the matrix unit's own:
            // the node computes nothing and says so once.
            if (o.refusal_logged == nullptr || !o.refusal_logged->exchange(true, std::memory_order_relaxed))
                NN_LOG(1,
                       "%s:1411:the low-precision 1x1 convolution is not computed on this host; the output is "
                       "left as it was\n",
                       "conv_opt");
            return kNotExecutable;
        } else {
            std::uint32_t flags = 0;
            if constexpr (has_flag_input(K)) flags = float_flag_word(*o.flag);
            return worker(o, flags);
        }
    }

    // A single-image output: fill the block once and hand the run list the chosen kernel's thunk.
    template <typename Op> static Executable::ExecType compile(const Op &op, conv_params &p, OpGraph &g) {
        Ops o;
        if constexpr (K == ConvImplKind::quant_lp) {
            // Its kernels are not computed in this build: the execute entry reports that at every run.
            return op.Executable::compile(g);
        } else {
            if (!operands(op, o) || o.out->dim(0) != 1) return op.Executable::compile(g);
            std::uint32_t flags = 0;
            if constexpr (has_flag_input(K)) {
                if (!raw_flag_word(*o.flag, flags)) return op.Executable::compile(g);
            }
            if (!images_fit(o, 1)) return op.Executable::compile(g);
            p = conv_params{};
            // What the setup refuses, the execute entry refuses at every run.
            if (!Setup::setup(p, *o.out, *o.in, *o.w, *o.bias, flags, controls_addr(o), controls_bytes(o)))
                return op.Executable::compile(g);
            if constexpr (!is_stride2(K)) {
                if (g.quant_is_updateable) p.teml.w[teml_flags] &= ~3u;
            }
            return {work_thunk(chosen_kernel(p, *o.w, flags)), &p};
        }
    }

    // Output dims of the dynamic forms, their state, and the run decision's state.
    static int validate(const Ops &o) {
        const CT<O> &in = *o.in;
        const CT<W> &w = *o.w;
        std::array<unsigned, 4> n{};
        if constexpr (is_stride2(K)) {
            if (w.dim(0) != 3 || w.dim(1) != 3) {
                NN_LOG_ERROR("%s:3219::ERROR:currently, only 3x3 kernel is supported.\n", "conv_opt");
                return 5;
            }
            n = {in.dim(0), in.dim(1) == 0 ? 0u : in.dim(1) - 1, in.dim(2) == 0 ? 0u : in.dim(2) - 1, w.dim(3)};
        } else {
            const auto span = [](unsigned x, unsigned f) { return (x == 0 || f == 0 || x < f) ? 0u : x - f + 1; };
            const std::uint32_t flags = has_flag_input(K) ? float_flag_word(*o.flag) : 0u;
            const bool grouped = (flags & 0x10u) != 0 || ((flags & 2u) != 0 && (flags & 0x1F00u) != 0);
            // 16-bit weights hold a low-byte and a high-byte column per output channel.
            const unsigned columns = weight_letter_of(flags, sixteen) == 'h' ? w.dim(3) / 2 : w.dim(3);
            const unsigned d = in.dim(3) == 0 ? 0u : grouped ? o.out->max_dim(3) : columns;
            n = {in.dim(0), span(in.dim(1), w.dim(0)), span(in.dim(2), w.dim(1)), d};
        }
        bool empty = false, partial = false, over = false;
        for (unsigned i = 0; i < 4; ++i) {
            empty |= n[i] == 0;
            partial |= n[i] < o.out->max_dim(i);
            over |= n[i] > o.out->max_dim(i);
        }
        // Dims beyond the output's allocation would address blocks it does not have.
        if (over) return 5;
        o.out->dynshape_ptr->set_state(empty     ? DynamicStatus::Empty
                                       : partial ? DynamicStatus::Partial
                                                 : DynamicStatus::Full);
        o.out->dynshape_ptr->set_dims(n);
        return static_cast<int>(static_cast<unsigned>(o.out->get_dynamic_state()) & 0xFFu);
    }
};

// The compiling operator class of the family: the I/O base of one output and the class's inputs, plus the
// parameter block, zero until compile fills it.
template <typename Cls> class TypicalOpWithCompiler final : public TypicalOpIoBase<1, Cls::n_inputs> {
public:
    explicit TypicalOpWithCompiler(Deserz &d) : TypicalOpIoBase<1, Cls::n_inputs>(d) {}
    int execute(OpGraph *graph, OsS /*context*/) const override { return run(graph); }
    Executable::ExecType compile(OpGraph &graph) const override { return Cls::compile(*this, params, graph); }
    bool check_constraint_for_recompile(OpGraph & /*graph*/) const override { return true; }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return kConvOpFlags; }

    // Filled by compile for a single-image output; read by every run of the thunk.
    mutable conv_params params{};

private:
    int run(OpGraph *graph) const {
        typename Cls::Ops o;
        if (!Cls::operands(*this, o)) return kNotExecutable;
        o.graph = graph;
        o.refusal_logged = &refusal_logged;
        return Cls::entry(o);
    }
    mutable std::atomic<bool> refusal_logged{false};
};

// The dynamic-shape form: validation first, then the execute entry by the state it left.
template <typename Cls> class DynConvOp final : public TypicalOpIoBase<1, Cls::n_inputs> {
public:
    explicit DynConvOp(Deserz &d) : TypicalOpIoBase<1, Cls::n_inputs>(d) {}
    int execute(OpGraph *graph, OsS /*context*/) const override { return run(graph); }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return kConvOpFlags; }

private:
    static int entry(const typename Cls::Ops &o) { return Cls::entry(o); }
    static int validate(const typename Cls::Ops &o) { return Cls::validate(o); }
    int run(OpGraph *graph) const {
        typename Cls::Ops o;
        if (!Cls::operands(*this, o)) return kNotExecutable;
        o.graph = graph;
        o.refusal_logged = &refusal_logged;
        return dyn_validation_general<&entry, &validate>::wrapper_impl(o);
    }
    mutable std::atomic<bool> refusal_logged{false};
};

using namespace Tdefs;
using K = ConvImplKind;
template <K Kind, typename O, typename W> using Conv = TypicalOpWithCompiler<ConvClass<Kind, O, W>>;
template <K Kind, typename O, typename W> using DynConv = DynConvOp<ConvClass<Kind, O, W>>;
using B8 = QUint8Crouton_TCM;
using H16 = QUint16Crouton_TCM;

constexpr const char *kS1 = "v::ConvLayer_s1.opt";
constexpr const char *kS2 = "v::ConvLayer_s2.opt";
constexpr const char *kS1Dyn = "v::ConvLayer_s1.opt_dyn";
constexpr const char *kS2Dyn = "v::ConvLayer_s2.opt_dyn";

constexpr kxn::OpImplDef kConvOps[] = {
    kxn::op_entry<Conv<K::quant, B8, SWeights_TCM>>(kS1, "ConvLayer_s1.opt@CB*2.Xwb.Fi.t"),
    kxn::op_entry<Conv<K::quant, B8, pkSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CB*2.Xpb.Fi.t"),
    kxn::op_entry<Conv<K::quant, B8, shflSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CB*2.Xsb.Fi.t"),
    kxn::op_entry<Conv<K::quant_v73, B8, SWeights_TCM>>(kS1, "ConvLayer_s1.opt@CB*2.Xwb.Fi.t.fi"),
    kxn::op_entry<Conv<K::quant_v73, B8, pkSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CB*2.Xpb.Fi.t.fi"),
    kxn::op_entry<Conv<K::quant_v73, B8, shflSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CB*2.Xsb.Fi.t.fi"),
    kxn::op_entry<Conv<K::quant, H16, SWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xwb.Fi.t"),
    kxn::op_entry<Conv<K::quant, H16, pkSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xpb.Fi.t"),
    kxn::op_entry<Conv<K::quant, H16, shflSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xsb.Fi.t"),
    kxn::op_entry<Conv<K::quant_v73, H16, SWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xwb.Fi.t.fi"),
    kxn::op_entry<Conv<K::quant_v73, H16, pkSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xpb.Fi.t.fi"),
    kxn::op_entry<Conv<K::quant_v73, H16, shflSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xsb.Fi.t.fi"),
    kxn::op_entry<Conv<K::quant_v73, H16, QuantInt8_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Fb.Fi.t.fi"),
    kxn::op_entry<Conv<K::quant_lp, H16, pkSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xpb.Fi.t.fi.CH"),
    kxn::op_entry<Conv<K::quant_lp, H16, shflSWeights_TCM>>(kS1, "ConvLayer_s1.opt@CH*2.Xsb.Fi.t.fi.CH"),

    kxn::op_entry<Conv<K::stride2, B8, SWeights_TCM>>(kS2, "ConvLayer_s2.opt@CB*2.Xwb.Fi"),
    kxn::op_entry<Conv<K::stride2, B8, pkSWeights_TCM>>(kS2, "ConvLayer_s2.opt@CB*2.Xpb.Fi"),
    kxn::op_entry<Conv<K::stride2_v68, B8, SWeights_TCM>>(kS2, "ConvLayer_s2.opt@CB*2.Xwb.Fi.t"),
    kxn::op_entry<Conv<K::stride2_v68, B8, pkSWeights_TCM>>(kS2, "ConvLayer_s2.opt@CB*2.Xpb.Fi.t"),
    kxn::op_entry<Conv<K::stride2_v73, B8, SWeights_TCM>>(kS2, "ConvLayer_s2.opt@CB*2.Xwb.Fi.t.fi"),
    kxn::op_entry<Conv<K::stride2_v73, B8, pkSWeights_TCM>>(kS2, "ConvLayer_s2.opt@CB*2.Xpb.Fi.t.fi"),
    kxn::op_entry<Conv<K::stride2, H16, SWeights_TCM>>(kS2, "ConvLayer_s2.opt@CH*2.Xwb.Fi"),
    kxn::op_entry<Conv<K::stride2, H16, pkSWeights_TCM>>(kS2, "ConvLayer_s2.opt@CH*2.Xpb.Fi"),
    kxn::op_entry<Conv<K::stride2_v68, H16, SWeights_TCM>>(kS2, "ConvLayer_s2.opt@CH*2.Xwb.Fi.t"),
    kxn::op_entry<Conv<K::stride2_v68, H16, pkSWeights_TCM>>(kS2, "ConvLayer_s2.opt@CH*2.Xpb.Fi.t"),
    kxn::op_entry<Conv<K::stride2_v73, H16, SWeights_TCM>>(kS2, "ConvLayer_s2.opt@CH*2.Xwb.Fi.t.fi"),
    kxn::op_entry<Conv<K::stride2_v73, H16, pkSWeights_TCM>>(kS2, "ConvLayer_s2.opt@CH*2.Xpb.Fi.t.fi"),
    kxn::op_entry<Conv<K::stride2_v73, H16, QuantInt8_TCM>>(kS2, "ConvLayer_s2.opt@CH*2.Fb.Fi.t.fi"),

    kxn::op_entry<DynConv<K::quant_v73, B8, pkSWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CB*2.Xpb.Fi.t.fi"),
    kxn::op_entry<DynConv<K::quant_v73, B8, SWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CB*2.Xwb.Fi.t.fi"),
    kxn::op_entry<DynConv<K::quant_v73, B8, shflSWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CB*2.Xsb.Fi.t.fi"),
    kxn::op_entry<DynConv<K::quant_v73, H16, pkSWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CH*2.Xpb.Fi.t.fi"),
    kxn::op_entry<DynConv<K::quant_v73, H16, shflSWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CH*2.Xsb.Fi.t.fi"),
    kxn::op_entry<DynConv<K::quant_v73, H16, QuantInt8_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CH*2.Fb.Fi.t.fi"),
    kxn::op_entry<DynConv<K::quant, B8, pkSWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CB*2.Xpb.Fi.t"),
    kxn::op_entry<DynConv<K::quant_lp, H16, pkSWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CH*2.Xpb.Fi.t.fi.CH"),
    kxn::op_entry<DynConv<K::quant_lp, H16, shflSWeights_TCM>>(kS1Dyn, "ConvLayer_s1.opt_dyn@CH*2.Xsb.Fi.t.fi.CH"),
    kxn::op_entry<DynConv<K::stride2_v73, B8, pkSWeights_TCM>>(kS2Dyn, "ConvLayer_s2.opt_dyn@CB*2.Xpb.Fi.t.fi"),
    kxn::op_entry<DynConv<K::stride2_v73, B8, SWeights_TCM>>(kS2Dyn, "ConvLayer_s2.opt_dyn@CB*2.Xwb.Fi.t.fi"),
};
static_assert(std::size(kConvOps) == 28 + 11, "28 classes and their 11 dynamic forms");

template <typename T> const conv_params *block_if(const ::Op &op) {
    const auto *c = dynamic_cast<const T *>(&op);
    return c != nullptr ? &c->params : nullptr;
}
template <typename... Ops> const conv_params *block_of(const ::Op &op) {
    const conv_params *p = nullptr;
    (void)(((p = block_if<Ops>(op)) != nullptr) || ...);
    return p;
}

} // namespace

const conv_params *conv_parameter_block(const ::Op &op) {
    return block_of<Conv<K::quant, B8, SWeights_TCM>, Conv<K::quant, B8, pkSWeights_TCM>,
                    Conv<K::quant, B8, shflSWeights_TCM>, Conv<K::quant_v73, B8, SWeights_TCM>,
                    Conv<K::quant_v73, B8, pkSWeights_TCM>, Conv<K::quant_v73, B8, shflSWeights_TCM>,
                    Conv<K::quant, H16, SWeights_TCM>, Conv<K::quant, H16, pkSWeights_TCM>,
                    Conv<K::quant, H16, shflSWeights_TCM>, Conv<K::quant_v73, H16, SWeights_TCM>,
                    Conv<K::quant_v73, H16, pkSWeights_TCM>, Conv<K::quant_v73, H16, shflSWeights_TCM>,
                    Conv<K::quant_v73, H16, QuantInt8_TCM>, Conv<K::stride2, B8, SWeights_TCM>,
                    Conv<K::stride2, B8, pkSWeights_TCM>, Conv<K::stride2_v68, B8, SWeights_TCM>,
                    Conv<K::stride2_v68, B8, pkSWeights_TCM>, Conv<K::stride2_v73, B8, SWeights_TCM>,
                    Conv<K::stride2_v73, B8, pkSWeights_TCM>, Conv<K::stride2, H16, SWeights_TCM>,
                    Conv<K::stride2, H16, pkSWeights_TCM>, Conv<K::stride2_v68, H16, SWeights_TCM>,
                    Conv<K::stride2_v68, H16, pkSWeights_TCM>, Conv<K::stride2_v73, H16, SWeights_TCM>,
                    Conv<K::stride2_v73, H16, pkSWeights_TCM>, Conv<K::stride2_v73, H16, QuantInt8_TCM>>(op);
}

} // namespace kxn::conv

KXN_OP_FILE("conv/conv_opt", kxn::conv::kConvOps)
