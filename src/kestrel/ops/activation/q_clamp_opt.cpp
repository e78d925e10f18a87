// Clamp of signed 16-bit quantized codes to a range given in real numbers, in two steps: the limits become
// codes of the bounds tensor's quantization (which must be the clamped tensor's), then every code is
// clamped between them. Neither step requantizes the data.

#include <cmath>
#include <cstdint>

#include "code_op.h"
#include "codesel/codesel.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "q_clamp_opt";

// Nearest integer, ties to even, saturated to 32 bits; NaN gives -1.
std::int32_t to_int(float v) {
    if (v != v) return -1;
    const float n = std::nearbyint(v);
    if (n >= 2147483648.0f) return INT32_MAX;
    if (n < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(n);
}

template <typename L> bool first_float(const L &t, float &v) {
    if (storage_elements(t) == 0 || current_elements(t) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:limit tensor has no element\n", kFile, __LINE__);
        return false;
    }
    v = *static_cast<const float *>(t.storage);
    return true;
}

} // namespace

template <typename T, typename L> int quantized_clamp_compute_minmax(T &bounds, const L &lower, const L &upper) {
    const unsigned *d = bounds.dims();
    if (d[0] != 1 || d[1] != 1 || d[2] != 1 || d[3] != 2 || storage_elements(bounds) < 2) {
        NN_LOG_ERROR("%s:86::ERROR:Error in quantized_clamp_compute_minmax got bad output dims [%zu,%zu,%zu,%zu]\n",
                     kFile, std::size_t(d[0]), std::size_t(d[1]), std::size_t(d[2]), std::size_t(d[3]));
        return kBadShape;
    }
    float lo_limit = 0.0f, hi_limit = 0.0f;
    if (!first_float(lower, lo_limit) || !first_float(upper, hi_limit)) return kBadShape;
    const float r = bounds.interface_scale_recip();
    const auto o = static_cast<float>(bounds.interface_offset());
    auto *b = static_cast<std::int32_t *>(bounds.storage);
    b[0] = to_int(std::fma(lo_limit, r, o));
    b[1] = to_int(std::fma(hi_limit, r, o));
    return 0;
}

template <typename T, typename TB> int quantized_clamp_qi16_impl(T &out, const T &in, const TB &bounds) {
    if (const int rc = kxn::check_dims(out, in); rc != 0) {
        NN_LOG_ERROR("%s:61::ERROR:Error in quantized_clamp_qi16_impl input and output dims don't match!\n", kFile);
        return rc;
    }
    const std::uint64_t n = storage_elements(in);
    if (storage_elements(out) < n || storage_elements(bounds) < 2 || n > UINT32_MAX) {
        NN_LOG_ERROR("%s:%d::ERROR:output holds %llu codes of %llu, bounds %llu of 2\n", kFile, __LINE__,
                     static_cast<unsigned long long>(storage_elements(out)), static_cast<unsigned long long>(n),
                     static_cast<unsigned long long>(storage_elements(bounds)));
        return kBadShape;
    }
    const auto *b = static_cast<const std::int32_t *>(bounds.storage);
    const auto sat = [](std::int32_t v) {
        return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    };
    clamp_i16_kernel(static_cast<std::int16_t *>(out.storage), static_cast<const std::int16_t *>(in.storage),
                     static_cast<std::uint32_t>(n), sat(b[0]), sat(b[1]));
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

constexpr kxn::OpImplDef kClampOps[] = {
    kxn::op_entry<CodeOp<&quantized_clamp_compute_minmax<CT<QuantInt32>, CT<PlainFloat>>, 4>>(
        "v::Quantized_Clamp_qi16_compute", "Quantized_Clamp_qi16_compute@fs.ff*2"),
    kxn::op_entry<CodeOp<&quantized_clamp_compute_minmax<CT<QuantInt32_TCM>, CT<PlainFloat_TCM>>, 4>>(
        "v::Quantized_Clamp_qi16_compute", "Quantized_Clamp_qi16_compute@Fs.Ff*2"),
    kxn::op_entry<CodeOp<&quantized_clamp_qi16_impl<CT<QuantInt16>, CT<QuantInt32>>, 4>>(
        "v::Quantized_Clamp_qi16_impl", "Quantized_Clamp_qi16_impl@fh*2.fs"),
    kxn::op_entry<CodeOp<&quantized_clamp_qi16_impl<CT<QuantInt16_TCM>, CT<QuantInt32_TCM>>, 4>>(
        "v::Quantized_Clamp_qi16_impl", "Quantized_Clamp_qi16_impl@Fh*2.Fs"),
};

} // namespace

KXN_OP_FILE("activation/q_clamp_opt", kClampOps)
