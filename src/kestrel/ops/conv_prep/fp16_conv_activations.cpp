// The per-channel words of the fp16 convolutions' fused conversions: for each activation, one row of bias
// words and one row of scale words per conversion pass (row k at word k x D, D the output's depth), from the
// convolution's fp16 bias and the activation's parameters. The words are the matrix unit's; only their
// arithmetic (the fp16 conversions and the one fp16 subtraction) is done here.
//
// A row that would run past its output's storage, or a per-channel input shorter than the channel count,
// is refused with 7 and a log line before anything is written.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "weight_op.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "fp16_conv_activations";
using u32 = std::uint32_t;
using u64 = std::uint64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;
using Words = CT<Int32>;
using Halves = CT<PlainFloat16>;

std::uint32_t half_of(float v) {
    return Float16(v).bits;
}
const std::uint16_t *halves(const Halves &t) {
    return reinterpret_cast<const std::uint16_t *>(origin_of(const_cast<Halves &>(t)));
}
std::uint32_t *words(Words &t) {
    return reinterpret_cast<std::uint32_t *>(origin_of(t));
}

// Whether `rows` rows of D words fit the output and `n` channels the per-channel inputs; logs when not.
bool fits(const Tensor &out, u32 rows, u32 n, std::initializer_list<const Tensor *> per_channel) {
    bool ok = u64{rows - 1} * out.dim(3) + n <= out.total_storage_elements() || n == 0;
    for (const Tensor *t : per_channel)
        ok = ok && t->total_storage_elements() >= n;
    if (!ok) NN_LOG_ERROR("%s:60::ERROR:%u channels of %u passes do not fit the tensors\n", kFile, n, rows);
    return ok;
}

// One pass's bias and scale word of channel c.
struct PassWords {
    std::uint32_t bias, scale;
};

// The one- and two-pass generators: words(c, B) gives the P passes' words of channel c with bias bits B.
template <u32 P, typename F>
int write_passes(Words &bias_out, Words &scale_out, const Halves &bias, F &&words_of,
                 std::initializer_list<const Tensor *> per_channel = {}) {
    const u32 n = bias.dim(3);
    if (!fits(bias_out, P, n, per_channel) || !fits(scale_out, P, n, {})) return kWeightOperandsRefused;
    const u64 D0 = bias_out.dim(3), D1 = scale_out.dim(3);
    std::uint32_t *bw = words(bias_out), *sw = words(scale_out);
    const std::uint16_t *b = halves(bias);
    for (u32 c = 0; c < n; ++c) {
        const std::array<PassWords, P> w = words_of(c, std::uint32_t{b[c]});
        for (u32 k = 0; k < P; ++k) {
            bw[k * D0 + c] = w[k].bias;
            sw[k * D1 + c] = w[k].scale;
        }
    }
    return 0;
}

int genReluParamsFP16(Words &bo, Words &so, const Halves &bias, OpGraph *, OsS) {
    return write_passes<1>(bo, so, bias, [](u32, u32 B) {
        return std::array<PassWords, 1>{{{B << 16 | 0x0200u, 0x3C00u}}};
    });
}
int genNopParamsFP16(Words &bo, Words &so, const Halves &bias, OpGraph *, OsS) {
    return write_passes<1>(bo, so, bias, [](u32, u32 B) { return std::array<PassWords, 1>{{{B << 16, 0x3C00u}}}; });
}
int genBatchNormReluParamsFP16(Words &bo, Words &so, const Halves &bias, const Halves &m, const Halves &n, OpGraph *,
                               OsS) {
    const std::uint16_t *mv = halves(m), *nv = halves(n);
    return write_passes<1>(bo, so, bias,
                           [&](u32 c, u32 B) {
                               return std::array<PassWords, 1>{{{B << 16, u32{nv[c]} << 16 | mv[c]}}};
                           },
                           {&m, &n});
}
int genPreluParamsFP16(Words &bo, Words &so, const Tensor &alpha, const Halves &bias, OpGraph *, OsS) {
    // One alpha serves every channel when the alpha tensor's depth is 1.
    const bool one = alpha.rank() == 4 && alpha.dim(3) == 1;
    const auto alpha_at = [&](u32 c) {
        const ops::Coords at{0, 0, 0, one ? 0 : static_cast<long>(c)};
        return ops::read_real(alpha, 4, at.data());
    };
    if (alpha.rank() != 4 || (!one && alpha.dim(3) < bias.dim(3)) || !ops::dims_past_nonzero(alpha, 0)) {
        NN_LOG_ERROR("%s:120::ERROR:genPreluParamsFP16: %u alphas for %u channels\n", kFile,
                     alpha.rank() == 4 ? alpha.dim(3) : 0u, bias.dim(3));
        return kWeightOperandsRefused;
    }
    return write_passes<2>(bo, so, bias, [&](u32 c, u32 B) {
        return std::array<PassWords, 2>{{{B << 16 | 0x0100u, half_of(alpha_at(c))}, {B << 16 | 0x0200u, 0x7BFF3C00u}}};
    });
}
int genReluMinMaxParamsFP16(Words &bo, Words &so, const Tensor &a, const Tensor &b, const Halves &bias, OpGraph *,
                            OsS) {
    const Float16 ha(ops::scalar_at_origin(a));
    const u32 hb = half_of(ops::scalar_at_origin(b));
    return write_passes<2>(bo, so, bias, [&](u32, u32 B) {
        const u32 shifted = (Float16::from_bits(static_cast<std::uint16_t>(B)) + (-ha)).bits;
        return std::array<PassWords, 2>{{{shifted << 16 | 0x0200u, u32{ha.bits} << 16 | 0x3C00u}, {0u, hb << 16}}};
    });
}
int genHardSwishParamsFP16(Words &bo, Words &so, const Halves &bias, OpGraph *, OsS) {
    return write_passes<2>(bo, so, bias, [](u32, u32 B) {
        return std::array<PassWords, 2>{{{B << 16 | 0x0050u, 0x38003155u}, {B << 16, 0x00003C00u}}};
    });
}
int genHardSigmoidParamsFP16(Words &bo, Words &so, const Halves &bias, const Tensor &a, const Tensor &b, OpGraph *,
                             OsS) {
    const u32 ha = half_of(ops::scalar_at_origin(a)), hb = half_of(ops::scalar_at_origin(b));
    return write_passes<2>(bo, so, bias, [&](u32, u32 B) {
        return std::array<PassWords, 2>{{{B << 16, hb << 16 | ha}, {0u, 0x3C000000u}}};
    });
}

// --- the one-output generators: P rows of bias words B << 16 | L_k ---

// L_k from the pass's mode and the approximation's coefficients: bits 9 to 12 of each nonzero coefficient as
// a float, the second one's four bits above the first's.
constexpr u32 coefficient_bits(double v) {
    return v == 0.0 ? 0u : (std::bit_cast<u32>(static_cast<float>(v)) >> 9) & 15u;
}
template <std::size_t P>
constexpr std::array<u32, P> low_halves(const std::array<double, P> &u, const std::array<double, P> &v) {
    std::array<u32, P> L{};
    for (std::size_t k = 0; k < P; ++k) {
        const u32 mode = k == 0 ? 0x300u : k <= 2 ? 0x700u : 0u;
        L[k] = mode | coefficient_bits(u[k]) | coefficient_bits(v[k]) << 4;
    }
    return L;
}

constexpr std::array<u32, 6> kTanh =
    low_halves<6>({0.011023051944863633, 0.36914322214579753, 1.1057556791194145, 0, 1, -1},
                  {0.008971757816210043, 0, 1.0836380999219288, 0.9634237234153695, 0, 0});
constexpr std::array<u32, 5> kGelu =
    low_halves<5>({-0.007982739467063581, 0.10689883668412868, 0.4531073008336947, 0.5000003750419727, 0},
                  {0.003934686910764656, 0.7146471480435553, 0.5495668874211734, 0.3874329625853856, 1});
constexpr std::array<u32, 5> kSigmoid =
    low_halves<5>({0.0006897785102101723, 0.04626854934284094, 0.276697248521936, 0.4999998740294748, 1},
                  {0.00028309370225861345, 0, 0.24942454732378116, 0.2384570447882756, 0});
constexpr std::array<u32, 5> kSwish =
    low_halves<5>({0.0006897785102101723, 0.04626854934284094, 0.276697248521936, 0.4999998740294748, 0},
                  {0.00028309370225861345, 0, 0.24942454732378116, 0.2384570447882756, 1});

template <const auto &L> int bias_rows(Words &out, const Halves &bias, OpGraph *, OsS) {
    constexpr u32 P = static_cast<u32>(L.size());
    const u32 D = out.dim(3);
    if (!fits(out, P, D, {&bias})) return kWeightOperandsRefused;
    std::uint32_t *w = words(out);
    const std::uint16_t *b = halves(bias);
    for (u32 c = 0; c < D; ++c)
        for (u32 k = 0; k < P; ++k)
            w[u64{k} * D + c] = u32{b[c]} << 16 | L[k];
    return 0;
}

template <auto Impl, typename... InT> using Gen = ParamsOp<Impl, InT...>;
template <const auto &L> using Rows = WeightPrepOp<&bias_rows<L>, 4, Words, Halves>;

constexpr kxn::OpImplDef kFp16ActivationOps[] = {
    kxn::op_entry<Gen<&genReluParamsFP16, Halves>>("v::genReluParamsFP16", "genReluParamsFP16@fi*2.fe"),
    kxn::op_entry<Gen<&genNopParamsFP16, Halves>>("v::genNopParamsFP16", "genNopParamsFP16@fi*2.fe"),
    kxn::op_entry<Gen<&genBatchNormReluParamsFP16, Halves, Halves, Halves>>("v::genBatchNormReluParamsFP16",
                                                                            "genBatchNormReluParamsFP16@fi*2.fe*3"),
    kxn::op_entry<Gen<&genPreluParamsFP16, Tensor, Halves>>("v::genPreluParamsFP16", "genPreluParamsFP16@fi*2.t.fe"),
    kxn::op_entry<Gen<&genReluMinMaxParamsFP16, Tensor, Tensor, Halves>>("v::genReluMinMaxParamsFP16",
                                                                         "genReluMinMaxParamsFP16@fi*2.t*2.fe"),
    kxn::op_entry<Gen<&genHardSwishParamsFP16, Halves>>("v::genHardSwishParamsFP16", "genHardSwishParamsFP16@fi*2.fe"),
    kxn::op_entry<Gen<&genHardSigmoidParamsFP16, Halves, Tensor, Tensor>>("v::genHardSigmoidParamsFP16",
                                                                          "genHardSigmoidParamsFP16@fi*2.fe.t*2"),
    kxn::op_entry<Rows<kTanh>>("v::genTanhBiasFP16", "genTanhBiasFP16@fi.fe"),
    kxn::op_entry<Rows<kGelu>>("v::genGeluBiasFP16", "genGeluBiasFP16@fi.fe"),
    kxn::op_entry<Rows<kSigmoid>>("v::genSigmoidBiasFP16", "genSigmoidBiasFP16@fi.fe"),
    kxn::op_entry<Rows<kSwish>>("v::genSwishBiasFP16", "genSwishBiasFP16@fi.fe"),
};
static_assert(std::size(kFp16ActivationOps) == 7 + 4, "seven two-output generators and four bias-row generators");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/fp16_conv_activations", kxn::conv::kFp16ActivationOps)
