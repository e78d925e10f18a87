// The flat fp16 matrix product out = A times the transpose of B plus a bias, summed in one fixed order so
// that its results are the same bits on every run and target (the kernel family's header states it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "matmul_f16/matmul_f16.h"
#include "matmul_ops.h"

namespace kxn::ops::matmul {

namespace {

// Validates the operands in two stages, then hands each batch to the shared fp16 kernel as raw
// 16-bit codes. The dimension check settles how the shapes must agree; the storage check that
// follows relies on it and bounds the pointer steps of the batch loop. A failure in either stage
// returns before the output is touched.
constexpr const char *kFile = "fp16_matmul";
constexpr int kShapeError = 2;

using Dims4 = std::array<std::size_t, 4>;
template <typename T> Dims4 dims_of(const T &t) {
    return {t.dim(0), t.dim(1), t.dim(2), t.dim(3)};
}
// The log format uses %zd, which expects the signed counterpart of size_t.
std::ptrdiff_t z(std::size_t v) {
    return static_cast<std::ptrdiff_t>(v);
}

} // namespace

// Tests only batch count, depth and bias shape. The output's first three dims are not compared
// with A's; the caller checks the output by its element count instead.
int matmul_fp16_check_dims(const Dims4 &a, const Dims4 &b, const Dims4 &bias, const Dims4 &o) {
    NN_LOG(11,
           "%s:30:matmul execute... a_dims=%zdx%zdx%zdx%zd b_dims=%zdx%zdx%zdx%zd bias_dims=%zdx%zdx%zdx%zd "
           "out_dims=%zdx%zdx%zdx%zd\n",
           kFile, z(a[0]), z(a[1]), z(a[2]), z(a[3]), z(b[0]), z(b[1]), z(b[2]), z(b[3]), z(bias[0]), z(bias[1]),
           z(bias[2]), z(bias[3]), z(o[0]), z(o[1]), z(o[2]), z(o[3]));
    if (a[0] != b[0] || a[3] != b[3]) {
        NN_LOG_ERROR("%s:32::ERROR:invalid matrix shapes\n", kFile);
        return kShapeError;
    }
    if (bias[0] != 1 || bias[1] != 1 || bias[2] != 1 || bias[3] != o[3]) {
        NN_LOG_ERROR("%s:36::ERROR:invalid bias dimension %zux%zux%zux%zu\n", kFile, bias[0], bias[1], bias[2],
                     bias[3]);
        return kShapeError;
    }
    return 0;
}

template <typename T> int matmul_bias_f16_impl_flat(T &out, const T &A, const T &B, const T &bias) {
    NN_LOG(11, "%s:55:matmul_bias_impl %s \n", kFile,
           "int matmul_bias_f16_impl_flat(T &, const T &, const T &, const T &) [T = "
           "ConcreteTensor<Tdefs::PlainFloat16>]");
    const Dims4 a = dims_of(A), b = dims_of(B), bd = dims_of(bias), o = dims_of(out);
    if (const int rc = matmul_fp16_check_dims(a, b, bd, o); rc != 0) return rc;
    // With no batches there is nothing to compute, so this succeeds without looking at storage.
    if (a[0] == 0) return 0;
    const std::size_t per = a[1] * a[2], N = o[3], K = a[3];
    // B needs N rows in each batch's first plane, the output a0 a1 a2 rows of N, and every operand the
    // storage its dims claim.
    const auto holds = [](const T &t, std::uint64_t n) { return n <= t.total_storage_elements(); };
    // For A of 2x3x4x8 and N = 5, per is 12, so the output must hold 2 * 12 * 5 = 120 values and B
    // must have at least 5 rows per plane.
    if (b[2] < N || !holds(out, std::uint64_t(a[0]) * per * N) || !holds(A, std::uint64_t(a[0]) * per * K) ||
        !holds(B, std::uint64_t(b[0]) * b[1] * b[2] * K) || !holds(bias, N)) {
        NN_LOG_ERROR("%s:%d::ERROR:B of %zu rows or an output of %zu values cannot hold %zu rows of %zu columns\n",
                     kFile, __LINE__, b[2], std::size_t(out.total_storage_elements()), a[0] * per, N);
        return kShapeError;
    }
    const auto *ap = static_cast<const std::uint16_t *>(const_cast<T &>(A).raw_data());
    const auto *bp = static_cast<const std::uint16_t *>(const_cast<T &>(B).raw_data());
    const auto *biasp = static_cast<const std::uint16_t *>(const_cast<T &>(bias).raw_data());
    auto *op = static_cast<std::uint16_t *>(out.raw_data());
    // B advances by a whole batch, b[1] planes, yet only the first plane's N rows are used. With A
    // 2x3x4x8, B 2x3x5x8 and N = 5, batch 1 starts at 96 in A, 120 in B and 60 in the output. The
    // same bias row serves every batch.
    for (std::size_t bt = 0; bt < a[0]; ++bt)
        kxn::f16mm::matmul_hf_nt(op + bt * per * N, N, ap + bt * per * K, K, bp + bt * b[1] * b[2] * K, K, biasp, per,
                                 N, K);
    return 0;
}

// Emits the ordinary-memory instance for callers in other translation units; the TCM instance
// arises from its use in the op table.
template int matmul_bias_f16_impl_flat(ConcreteTensor<Tdefs::PlainFloat16> &,
                                       const ConcreteTensor<Tdefs::PlainFloat16> &,
                                       const ConcreteTensor<Tdefs::PlainFloat16> &,
                                       const ConcreteTensor<Tdefs::PlainFloat16> &);

} // namespace kxn::ops::matmul

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using FlatOp = kxn::ops::ImplOp<&kxn::ops::matmul::matmul_bias_f16_impl_flat<T>, T, T, T, T>;

constexpr kxn::OpImplDef kFp16MatmulOps[] = {
    kxn::op_entry<FlatOp<CT<PlainFloat16>>>("v::MatMul_bias_flat.fp16", "MatMul_bias_flat.fp16@fe*4"),
    kxn::op_entry<FlatOp<CT<PlainFloat16_TCM>>>("v::MatMul_bias_flat.fp16.tcm", "MatMul_bias_flat.fp16.tcm@Fe*4"),
};
// Adding or removing an entry means updating this count too.
static_assert(std::size(kFp16MatmulOps) == 2);

} // namespace

KXN_OP_FILE("matmul/fp16_matmul", kFp16MatmulOps)
