// Minimum and maximum of two 8-bit quantized tensors of one shape by their stored codes: right in real
// values when inputs and output share one scale and offset; nothing is requantized or broadcast.

#include <algorithm>
#include <cstdint>

#include "code_op.h"
#include "codesel/codesel.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "elementwise_no_requant";

template <bool MIN> void minmax(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n) {
    if constexpr (MIN)
        min_u8_kernel(out, a, b, n);
    else
        max_u8_kernel(out, a, b, n);
}

} // namespace

// Flat: every code of a's allocated storage. Crouton: the first min(height, 8) rows of each of a's
// blocks, rows below untouched. b and out must hold as much (codes, blocks) as a, else status 2.
template <typename T, bool MIN> int simple_u8_minmax_op(T &out, const T &a, const T &b) {
    if constexpr (T::is_indirect) {
        const std::uint32_t blocks = a.blocktab_len();
        if (b.blocktab_len() < blocks || out.blocktab_len() < blocks) {
            NN_LOG_ERROR("%s:%d::ERROR:blocks a=%u b=%u out=%u\n", kFile, __LINE__, blocks, b.blocktab_len(),
                         out.blocktab_len());
            return kBadShape;
        }
        const std::uint32_t rows = std::min(a.dim(1), 8u);
        for (std::uint32_t i = 0; i < blocks; ++i)
            minmax<MIN>(static_cast<std::uint8_t *>(*out.blocktab_at(i)),
                        static_cast<const std::uint8_t *>(*a.blocktab_at(i)),
                        static_cast<const std::uint8_t *>(*b.blocktab_at(i)), rows * 256u);
    } else {
        const std::uint64_t n = storage_elements(a);
        if (storage_elements(b) < n || storage_elements(out) < n || n > UINT32_MAX) {
            NN_LOG_ERROR("%s:%d::ERROR:codes a=%llu b=%llu out=%llu\n", kFile, __LINE__,
                         static_cast<unsigned long long>(n), static_cast<unsigned long long>(storage_elements(b)),
                         static_cast<unsigned long long>(storage_elements(out)));
            return kBadShape;
        }
        minmax<MIN>(static_cast<std::uint8_t *>(out.storage), static_cast<const std::uint8_t *>(a.storage),
                    static_cast<const std::uint8_t *>(b.storage), static_cast<std::uint32_t>(n));
    }
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T, bool MIN> using MinMaxOp = CodeOp<&simple_u8_minmax_op<CT<T>, MIN>, 0x400004>;

constexpr kxn::OpImplDef kNoRequantOps[] = {
    kxn::op_entry<MinMaxOp<QUint8Crouton_TCM, true>>("v::Minimum_u8_simple", "Minimum_u8_simple@CB*3"),
    kxn::op_entry<MinMaxOp<QUint8Crouton, true>>("v::Minimum_u8_simple", "Minimum_u8_simple@cB*3"),
    kxn::op_entry<MinMaxOp<QuantUint8_TCM, true>>("v::Minimum_u8_simple", "Minimum_u8_simple@FB*3"),
    kxn::op_entry<MinMaxOp<QuantUint8, true>>("v::Minimum_u8_simple", "Minimum_u8_simple@fB*3"),
    kxn::op_entry<MinMaxOp<QUint8Crouton_TCM, false>>("v::Maximum_u8_simple", "Maximum_u8_simple@CB*3"),
    kxn::op_entry<MinMaxOp<QUint8Crouton, false>>("v::Maximum_u8_simple", "Maximum_u8_simple@cB*3"),
    kxn::op_entry<MinMaxOp<QuantUint8_TCM, false>>("v::Maximum_u8_simple", "Maximum_u8_simple@FB*3"),
    kxn::op_entry<MinMaxOp<QuantUint8, false>>("v::Maximum_u8_simple", "Maximum_u8_simple@fB*3"),
};

} // namespace

KXN_OP_FILE("eltwise/elementwise_no_requant", kNoRequantOps)
