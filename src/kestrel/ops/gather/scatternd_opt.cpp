// Inverse scatters: the output assembled row by row from its first row, each run of rows taken from the
// data or from update rows as a programme prepared with the graph says. ScatterInverse replaces rows by a
// run-encoded programme; ScatterNDInverse_Add passes rows through (requantized) or sums a data row with
// listed update rows.
//
// The programmes are trusted by the graph preparation but not here: every run is checked against the
// output, data and update rows and the list before it is copied, and one that would leave them stops the
// operator with "Bad run encoding" (255); what was written before it stays.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/requant.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "scatter/scatter.h"

namespace {

namespace ks = kxn::scatter;
using namespace Tdefs;
using Ints = ConcreteTensor<Int32>;

constexpr const char *kFile = "scatternd_opt";
constexpr int kBadProgramme = 255;

// Logs and yields the status in one call, so each check can refuse a run with a single return.
// Both operators share it, and the message does not say which of them failed.
int bad_run() {
    NN_LOG_ERROR("%s:86::ERROR:Bad run encoding\n", kFile);
    return kBadProgramme;
}

const unsigned char *cbytes(const Tensor &t) {
    return static_cast<const unsigned char *>(const_cast<Tensor &>(t).raw_data());
}

// NaN and negative values become 0 and anything above 1e15 becomes 2^50, so the cast never sees a
// value outside the 64-bit range, and the product with a small element size cannot overflow.
std::int64_t truncated(float v) {
    return !(v == v) || v < 0.0f ? 0 : v > 1.0e15f ? INT64_C(1) << 50 : static_cast<std::int64_t>(v);
}

} // namespace

// Walks the programme once. A word of 0 or more takes that one update row, -1 to -255 takes that
// many data rows, -256 takes the data row count from the next word, and lower words describe an
// update run whose first row is the next word. Data rows are read at the row position being
// written, so the programme never names them.
template <typename Out, typename Idx, typename Upd, typename Data>
int scatter_inverse(ConcreteTensor<Out> &out, const ConcreteTensor<Data> &data, const ConcreteTensor<Idx> &programme,
                    const ConcreteTensor<Upd> &updates, const Tensor &row_length) {
    constexpr std::size_t es = sizeof(typename Out::element_type);
    const std::uint64_t words = programme.total_storage_bytes() / 4;
    if (words == 0) return 0;
    // The scalar counts elements and r counts bytes: 16 elements of 2 bytes give r = 32.
    const std::uint64_t r =
        static_cast<std::uint64_t>(truncated(std::trunc(kxn::ops::scalar_at_origin(row_length)))) * es;
    // A zero row length would divide by zero. With the limits at 0 instead, every run of at least
    // one row is refused. The division also drops an incomplete row at the end of a buffer.
    const std::uint64_t out_rows = r == 0 ? 0 : out.total_storage_bytes() / r,
                        data_rows = r == 0 ? 0 : data.total_storage_bytes() / r,
                        upd_rows = r == 0 ? 0 : updates.total_storage_bytes() / r;
    const auto *w = static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Idx> &>(programme).raw_data());
    auto *dst = static_cast<unsigned char *>(out.raw_data());
    const unsigned char *src = cbytes(data), *upd = cbytes(updates);
    std::uint64_t row = 0; // output position in rows
    for (std::uint64_t i = 0; i < words; ++i) {
        const std::int32_t v = w[i];
        // Advances the loop's own index, so an operand word is not decoded again as a run. A
        // programme that ends where an operand is due is refused instead of being read past its
        // end.
        auto operand = [&](std::int64_t &x) {
            if (i + 1 >= words) return false;
            x = w[++i];
            return true;
        };
        std::int64_t count = 0, first = 0, stride = 1;
        bool from_data = false;
        if (v >= 0) {
            count = 1, first = v;
        } else if (v >= -255) {
            count = -std::int64_t{v}, from_data = true;
        } else if (v == -256) {
            // The count is taken as it stands, even when negative; the shared check below the
            // decoding refuses that.
            if (!operand(count)) return bad_run();
            from_data = true;
        } else {
            // The complement turns the remaining negative words into fields: a low byte and the
            // bits above it. As v is at most -257 here, nw is at least 256 and the upper field is
            // at least 1.
            const std::uint32_t nw = ~static_cast<std::uint32_t>(v);
            if ((v & 0xFF) == 0xFF) {
                if (static_cast<std::uint32_t>(v) < 0xF0000000u) return bad_run();
                // Consecutive update rows, stride 1. The word -257 gives nw = 0x100 and a count of
                // 2. The limit above keeps nw >> 8 within 0xFFFFF, so one run holds at most
                // 1048576 rows.
                count = 1 + (nw >> 8);
            } else {
                // The low byte of nw is 1 to 255 here, since 0 took the branch above, so a strided
                // run has 3 to 257 rows. The word -514 gives nw = 0x201, hence count 3 and stride
                // 2; with a next word of 5 it takes update rows 5, 7 and 9.
                count = (nw & 0xFF) + 2;
                const std::uint32_t f = nw >> 8;
                // The stride is a signed 23-bit field. Values of f up to 0x400000 stand for
                // themselves and larger ones wrap to negative: f = 0x7FFFFF is a stride of -1,
                // which walks the update rows backwards.
                stride = static_cast<std::uint32_t>(v) > 0xBFFFFEFFu ? std::int64_t{f} : std::int64_t{f} - 0x800000;
            }
            if (!operand(first)) return bad_run();
        }
        // The run's rows inside the output, and inside the data or the updates.
        if (count < 0 || static_cast<std::uint64_t>(count) > out_rows - row) return bad_run();
        if (from_data) {
            // Output and data may differ in size, so passing the output check does not prove that
            // the data has these rows.
            if (row + static_cast<std::uint64_t>(count) > data_rows) return bad_run();
            ks::scatter_run_copy(dst + row * r, src + row * r, r, static_cast<std::size_t>(count),
                                 static_cast<std::ptrdiff_t>(r));
        } else {
            // The rows of a run are evenly spaced, so all of them lie between the first and the
            // last. Testing these two ends covers both stride directions without visiting each
            // row.
            const std::int64_t last = first + (count - 1) * stride;
            if (first < 0 || last < 0 || static_cast<std::uint64_t>(std::max(first, last)) >= upd_rows)
                return bad_run();
            // The step in bytes has to stay signed, because a negative stride moves the source
            // back by whole rows.
            ks::scatter_run_copy(dst + row * r, upd + static_cast<std::uint64_t>(first) * r, r,
                                 static_cast<std::size_t>(count),
                                 static_cast<std::ptrdiff_t>(stride * static_cast<std::int64_t>(r)));
        }
        // Since the count was checked against the rows left, row never exceeds out_rows and the
        // unsigned subtraction in that check cannot wrap.
        row += static_cast<std::uint64_t>(count);
    }
    // A programme that covers fewer rows than the output holds also succeeds, and the remaining
    // rows are not written.
    return 0;
}

namespace {

// Requantization is needed unless the offsets agree and the ratio lies strictly inside (0.995, 1.005).
bool needs_requant(float ratio, std::int32_t in_offset, std::int32_t out_offset) {
    const float lo = std::bit_cast<float>(0x3F7EB852u), hi = std::bit_cast<float>(0x3F80A3D7u);
    // A ratio of 1.003 with equal offsets needs no requantization, while offsets 3 and 4 need it
    // even at ratio 1. The negated range test also makes a NaN ratio count as different.
    return in_offset != out_offset || !(ratio > lo && ratio < hi);
}

} // namespace

// Rows passed through (requantized to out when the quantizations differ) or summed: data row plus the k
// listed update rows, requantized once.
template <typename Out, typename Data, typename Upd>
int scatternd_reduction_impl(ConcreteTensor<Out> &out, const ConcreteTensor<Data> &data, const Ints &list,
                             const Ints &codes, const Ints &row_length, const ConcreteTensor<Upd> &updates) {
    using E = typename Out::element_type;
    constexpr bool fp16 = std::is_same_v<E, Float16>;
    constexpr std::size_t es = sizeof(E);
    std::int32_t rl = 0;
    // A tensor with less than one word of storage leaves the row length at 0.
    if (row_length.total_storage_bytes() >= 4) std::memcpy(&rl, const_cast<Ints &>(row_length).raw_data(), 4);
    const std::uint64_t row_elems = static_cast<std::uint64_t>(truncated(std::trunc(static_cast<float>(rl))));
    const std::uint64_t rb = row_elems * es;
    // Ratio and offsets come from data and output alone. The scale of the updates is not read, so
    // update rows are summed as codes in the quantization of the data.
    const float ratio = data.interface_scale() * out.interface_scale_recip();
    const std::int32_t din = data.interface_offset(), dout = out.interface_offset();
    const bool requant = !fp16 && needs_requant(ratio, din, dout);
    // These words serve the rows passed through; the reduce ratio q, built from the same two
    // scales, serves the sums.
    const kxn::RequantWords words =
        kxn::make_requant_words(data.interface_scale(), din, out.interface_scale_recip(), dout);
    const ks::reduce_ratio q = ks::make_reduce_ratio(ratio);
    const auto *src = static_cast<const E *>(const_cast<ConcreteTensor<Data> &>(data).raw_data());
    const auto *upd = static_cast<const E *>(const_cast<ConcreteTensor<Upd> &>(updates).raw_data());
    auto *dst = static_cast<E *>(out.raw_data());
    // Elements passed through from data position at to the same output position.
    auto pass = [&](std::uint64_t at, std::uint64_t n) {
        if constexpr (!fp16) {
            if (requant) {
                // The 8-bit routine is given the element count and the 16-bit one twice that, both
                // as 32-bit values. The callers therefore limit what they pass, or the length
                // would be cut off.
                if constexpr (es == 1)
                    kxn::requantize_flat_u8(dst + at, src + at, static_cast<std::uint32_t>(n), words.scale,
                                            words.offset);
                else
                    kxn::requantize_flat_u16(dst + at, src + at, static_cast<std::uint32_t>(n * 2), words.scale,
                                             words.offset);
                return;
            }
        }
        // Reached by Float16 data and by quantized data whose codes already suit the output.
        std::memcpy(dst + at, src + at, n * es);
    };
    const std::uint64_t nlist = list.total_storage_bytes() / 4, ncodes = codes.total_storage_bytes() / 4;
    const auto *l = static_cast<const std::int32_t *>(const_cast<Ints &>(list).raw_data());
    const auto *k = static_cast<const std::int32_t *>(const_cast<Ints &>(codes).raw_data());
    const std::uint64_t out_elems = out.total_storage_bytes() / es, data_elems = data.total_storage_bytes() / es,
                        upd_rows = row_elems == 0 ? 0 : updates.total_storage_bytes() / es / row_elems;
    // A list holding just -1 passes the whole data tensor through. Neither the codes nor the row
    // length matter then.
    if (nlist == 1 && l[0] == -1) {
        if (data_elems > out_elems || data_elems > UINT32_MAX / 2) return bad_run();
        pass(0, data_elems);
        return 0;
    }
    // Two cursors: row moves with every code, at_list only with codes that sum. Codes -2, 3 pass
    // rows 0 and 1 through, then build row 2 from data row 2 and the update rows named by the
    // first three list entries.
    std::uint64_t row = 0, at_list = 0;
    for (std::uint64_t c = 0; c < ncodes; ++c) {
        // Widened to 64 bits so that negating the lowest 32-bit value is defined.
        const std::int64_t kc = k[c];
        const std::uint64_t rows = kc < 0 ? static_cast<std::uint64_t>(-kc) : 1;
        // Data and output are addressed at the same row, so the smaller of the two sets the limit.
        if ((row + rows) * row_elems > std::min(out_elems, data_elems)) return bad_run();
        if (kc < 0) {
            if (rows * rb > UINT32_MAX / 2) return bad_run();
            pass(row * row_elems, rows * row_elems);
        } else {
            // at_list never passes nlist, so the subtraction cannot wrap. A code of 0 is accepted
            // and sums the data row with no updates.
            if (static_cast<std::uint64_t>(kc) > nlist - at_list) return bad_run();
            // The whole group is checked before the sum starts, so a bad index leaves this output
            // row untouched.
            for (std::int64_t j = 0; j < kc; ++j)
                if (l[at_list + j] < 0 || static_cast<std::uint64_t>(l[at_list + j]) >= upd_rows) return bad_run();
            const auto kk = static_cast<std::uint32_t>(kc);
            // The Float16 sum works without ratio or offsets, while the integer sums take the
            // shift, multiplier and both offsets to requantize their result.
            if constexpr (fp16)
                ks::scatter_inverse_sum_f16(reinterpret_cast<std::uint16_t *>(dst + row * row_elems),
                                            reinterpret_cast<const std::uint16_t *>(src + row * row_elems),
                                            reinterpret_cast<const std::uint16_t *>(upd), row_elems, l + at_list, kk);
            else if constexpr (es == 1)
                ks::scatter_inverse_sum_u8(dst + row * row_elems, src + row * row_elems, upd, row_elems, l + at_list,
                                           kk, q.shift, q.mult, din, dout);
            else
                ks::scatter_inverse_sum_u16(dst + row * row_elems, src + row * row_elems, upd, row_elems, l + at_list,
                                            kk, q.shift, q.mult, din, dout);
            at_list += kk;
        }
        row += rows;
    }
    return 0;
}

namespace {

template <typename T> using C = ConcreteTensor<T>;
// The parameters here follow the operand order of the signature strings, data before programme and
// updates, whereas scatter_inverse takes its template arguments as output, index, update, data.
// Swapping them could still compile where the types coincide.
template <typename Out, typename Data, typename Idx, typename Upd>
using InvOp = kxn::ops::ImplOp<&scatter_inverse<Out, Idx, Upd, Data>, C<Out>, C<Data>, C<Idx>, C<Upd>, Tensor>;
// List, codes and row length are plain Int32 in every entry; only output, data and updates vary in
// type and memory.
template <typename Out, typename Data, typename Upd>
using AddOp = kxn::ops::ImplOp<&scatternd_reduction_impl<Out, Data, Upd>, C<Out>, C<Data>, Ints, Ints, Ints, C<Upd>>;

constexpr const char *kInv = "v::ScatterInverse";
constexpr const char *kAdd = "v::ScatterNDInverse_Add";
using u8 = QuantUint8;
using U8 = QuantUint8_TCM;
using u16 = QuantUint16;
using U16 = QuantUint16_TCM;
using f16 = PlainFloat16;
using F16 = PlainFloat16_TCM;

// clang-format off
constexpr kxn::OpImplDef kInverseOps[] = {
    kxn::op_entry<InvOp<u8, u8, Int32, u8>>(kInv, "ScatterInverse@fB*2.fi.fB.t"),
    kxn::op_entry<InvOp<U8, U8, Int32, U8>>(kInv, "ScatterInverse@FB*2.fi.FB.t"),
    kxn::op_entry<InvOp<U8, U8, Int32_TCM, U8>>(kInv, "ScatterInverse@FB*2.Fi.FB.t"),
    kxn::op_entry<InvOp<U8, U8, Int32, u8>>(kInv, "ScatterInverse@FB*2.fi.fB.t"),
    kxn::op_entry<InvOp<U8, U8, Int32_TCM, u8>>(kInv, "ScatterInverse@FB*2.Fi.fB.t"),
    kxn::op_entry<InvOp<u8, u8, Int32, U8>>(kInv, "ScatterInverse@fB*2.fi.FB.t"),
    kxn::op_entry<InvOp<Int32, Int32, Int32, Int32>>(kInv, "ScatterInverse@fi*4.t"),
    kxn::op_entry<InvOp<Int32_TCM, Int32_TCM, Int32, Int32_TCM>>(kInv, "ScatterInverse@Fi*2.fi.Fi.t"),
    kxn::op_entry<InvOp<u16, u16, Int32, u16>>(kInv, "ScatterInverse@fH*2.fi.fH.t"),
    kxn::op_entry<InvOp<U16, U16, Int32, U16>>(kInv, "ScatterInverse@FH*2.fi.FH.t"),
    kxn::op_entry<InvOp<U16, U16, Int32_TCM, U16>>(kInv, "ScatterInverse@FH*2.Fi.FH.t"),
    kxn::op_entry<InvOp<U16, U16, Int32, u16>>(kInv, "ScatterInverse@FH*2.fi.fH.t"),
    kxn::op_entry<InvOp<U16, U16, Int32_TCM, u16>>(kInv, "ScatterInverse@FH*2.Fi.fH.t"),
    kxn::op_entry<InvOp<u16, u16, Int32, U16>>(kInv, "ScatterInverse@fH*2.fi.FH.t"),
    kxn::op_entry<AddOp<U8, U8, u8>>(kAdd, "ScatterNDInverse_Add@FB*2.fi*3.fB"),
    kxn::op_entry<AddOp<u8, u8, U8>>(kAdd, "ScatterNDInverse_Add@fB*2.fi*3.FB"),
    kxn::op_entry<AddOp<U8, U8, U8>>(kAdd, "ScatterNDInverse_Add@FB*2.fi*3.FB"),
    kxn::op_entry<AddOp<u8, u8, u8>>(kAdd, "ScatterNDInverse_Add@fB*2.fi*3.fB"),
    kxn::op_entry<AddOp<U16, U16, u16>>(kAdd, "ScatterNDInverse_Add@FH*2.fi*3.fH"),
    kxn::op_entry<AddOp<u16, u16, U16>>(kAdd, "ScatterNDInverse_Add@fH*2.fi*3.FH"),
    kxn::op_entry<AddOp<U16, U16, U16>>(kAdd, "ScatterNDInverse_Add@FH*2.fi*3.FH"),
    kxn::op_entry<AddOp<u16, u16, u16>>(kAdd, "ScatterNDInverse_Add@fH*2.fi*3.fH"),
    kxn::op_entry<AddOp<F16, F16, F16>>(kAdd, "ScatterNDInverse_Add@Fe*2.fi*3.Fe"),
    kxn::op_entry<AddOp<f16, f16, f16>>(kAdd, "ScatterNDInverse_Add@fe*2.fi*3.fe"),
    kxn::op_entry<AddOp<F16, F16, f16>>(kAdd, "ScatterNDInverse_Add@Fe*2.fi*3.fe"),
    kxn::op_entry<AddOp<f16, f16, F16>>(kAdd, "ScatterNDInverse_Add@fe*2.fi*3.Fe"),
};
// clang-format on
static_assert(std::size(kInverseOps) == 26, "14 row-replacement and 12 row-accumulation registrations");

} // namespace

KXN_OP_FILE("gather/scatternd_opt", kInverseOps)
