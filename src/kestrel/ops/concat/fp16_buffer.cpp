// The fp16 frame buffer: a sliding window of the most recent frames of a streamed signal. Each execution
// takes the previous contents (state) and their frame count, appends the new frame along the concat axis
// after the held frames (dropping the `stride` oldest when the buffer is full) and answers the new
// contents and count, which the graph feeds back as state and count. Empty slots are zero, after the
// frames (mode 1) or before them (modes 0 and 2 read the state right-aligned; mode 2 also writes so).
// The reset form empties the buffer first when its flag is non-zero.
//
// Offsets along the concat axis are counted in frames of the frame tensor's extent on that axis. The
// count is graph data: one above max_frames counts as a full buffer, and every frame copy is clipped to
// both the output and its source, so no value is read or written outside them. Values pass through the
// engine's half-precision conversion to float and back, which turns every NaN into 0x7D00.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace {

using namespace Tdefs;
template <typename X> using LT = LayoutTensor<typename X::layout>;
using F16 = LT<PlainFloat16>;
using I32 = LT<Int32>;
using U8 = LT<QuantUint8>;

constexpr const char *kFile = "fp16_buffer";
constexpr int kBadOperand = 2;
constexpr unsigned kModeLeft = 1, kModeRight = 2;

// A parameter read as a real value, truncated toward zero to an unsigned value (negative and NaN: 0).
unsigned unsigned_param(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<unsigned>(v);
}

bool read_param(const Tensor &t, unsigned &v) {
    const kxn::ops::Coords origin{};
    if (!kxn::ops::coords_inside(t, 4, origin.data())) return false;
    v = unsigned_param(kxn::ops::read_real(t, 4, origin.data()));
    return true;
}

std::int32_t *first_word(const I32 &t) {
    return t.total_storage_bytes() < 4 ? nullptr : static_cast<std::int32_t *>(const_cast<I32 &>(t).raw_data());
}

std::uint16_t *codes(const F16 &t) {
    return static_cast<std::uint16_t *>(const_cast<F16 &>(t).raw_data());
}

// The four current dims of a rank-4 flat tensor.
std::array<std::int64_t, 4> dims_of(const F16 &t) {
    return {t.dim(0), t.dim(1), t.dim(2), t.dim(3)};
}

// One frame of `frame`'s dims from src (start src_at along axis A) to out (start out_at along axis A),
// clipped on every axis to the indices that lie inside both tensors.
void copy_frame(std::uint16_t *out, const std::array<std::int64_t, 4> &od, const std::uint16_t *src,
                const std::array<std::int64_t, 4> &sd, const std::array<std::int64_t, 4> &fd, unsigned A,
                std::int64_t out_at, std::int64_t src_at) {
    std::array<std::int64_t, 4> lo{}, hi{}, os{}, ss{};
    for (unsigned k = 0; k < 4; ++k) {
        os[k] = k == A ? out_at : 0;
        ss[k] = k == A ? src_at : 0;
        lo[k] = std::max<std::int64_t>({0, -os[k], -ss[k]});
        hi[k] = std::min({fd[k], od[k] - os[k], sd[k] - ss[k]});
        if (hi[k] <= lo[k]) return;
    }
    const std::int64_t n = hi[3] - lo[3];
    for (std::int64_t b = lo[0]; b < hi[0]; ++b)
        for (std::int64_t h = lo[1]; h < hi[1]; ++h)
            for (std::int64_t w = lo[2]; w < hi[2]; ++w) {
                std::uint16_t *o =
                    out + (((b + os[0]) * od[1] + h + os[1]) * od[2] + w + os[2]) * od[3] + lo[3] + os[3];
                const std::uint16_t *s =
                    src + (((b + ss[0]) * sd[1] + h + ss[1]) * sd[2] + w + ss[2]) * sd[3] + lo[3] + ss[3];
                for (std::int64_t x = 0; x < n; ++x)
                    o[x] = kxn::fp16::from_float_bits(kxn::fp16::to_float_bits(s[x]));
            }
}

struct Params {
    unsigned max_frames = 0, axis = 0, stride = 0, mode = 0;
};

bool read_params(const Tensor &max_frames, const Tensor &axis, const Tensor &stride, const Tensor &mode, Params &p) {
    if (read_param(max_frames, p.max_frames) && read_param(axis, p.axis) && read_param(stride, p.stride) &&
        read_param(mode, p.mode))
        return true;
    NN_LOG_ERROR("%s:108::ERROR:a frame buffer parameter operand holds no element\n", kFile);
    return false;
}

int run_buffer(F16 &out, I32 &out_count, const F16 &state, std::int32_t count, const F16 &frame, const Params &p) {
    std::int32_t *out_word = first_word(out_count);
    if (out_word == nullptr) {
        NN_LOG_ERROR("%s:114::ERROR:the frame count output holds no element\n", kFile);
        return kBadOperand;
    }
    const unsigned cur_read = count < 0 ? 0u : static_cast<unsigned>(count);
    NN_LOG(11, "%s:116:buffer cur frames = %d, max frames = %d, concat dim = %d, stride = %d, mode = %d\n\n", kFile,
           static_cast<int>(cur_read), static_cast<int>(p.max_frames), static_cast<int>(p.axis),
           static_cast<int>(p.stride), static_cast<int>(p.mode));
    // A count above the capacity is a full buffer.
    const std::int64_t max = p.max_frames, cur = std::min<std::int64_t>(cur_read, max);
    const bool full = cur == max;
    const std::int64_t drop = full ? p.stride : 0;
    const std::int64_t new_count = cur + 1 - drop;
    const std::int64_t skip = drop + (p.mode != kModeLeft ? max - cur : 0);

    NN_LOG(11, "%s:20:REFERENCE copying persistent buffer data to output\n\n", kFile);
    const std::array<std::int64_t, 4> od = dims_of(out), sd = dims_of(state), fd = dims_of(frame);
    std::uint16_t *o = codes(out);
    std::memset(o, 0, static_cast<std::size_t>(od[0] * od[1] * od[2] * od[3]) * sizeof(std::uint16_t));
    NN_LOG(11, "%s:26:memset 0 done for whole output tensor \n\n", kFile);
    const unsigned A = p.axis > 2 ? 3u : p.axis;
    const std::int64_t e = fd[A];
    std::int64_t shift = 0;
    if (p.mode == kModeRight) {
        shift = (e == 0 ? 0 : od[A] / e) - new_count;
        NN_LOG(11, "%s:34:mode is NON_BLOCKING_RIGHT, padding is in front, incrementing output ptr by %d frames\n\n",
               kFile, static_cast<int>(shift));
    }
    // Offsets in elements along the axis, in 128 bits: the count and the parameters are graph data, and a
    // frame that lies wholly outside the output or its source copies nothing.
    using wide = __int128;
    wide out_at = wide{shift} * e, src_at = wide{skip} * e;
    std::array<std::int64_t, 4> off{};
    off[A] = static_cast<std::int64_t>(std::clamp<wide>(out_at, INT64_MIN, INT64_MAX));
    NN_LOG(11, "%s:55:Concat copy from buffer_state and input_frame\n", kFile);
    NN_LOG(11, "%s:57:out_b_offset = %d, out_h_offset = %d, out_w_offset = %d, out_d_offset = %d\n", kFile,
           static_cast<int>(off[0]), static_cast<int>(off[1]), static_cast<int>(off[2]), static_cast<int>(off[3]));
    std::int64_t f = 1;
    if (e > 0 && out_at + e <= 0) {
        // The frames wholly before the output's start.
        const wide k = -out_at / e;
        f += static_cast<std::int64_t>(std::min<wide>(k, new_count));
        out_at += k * e;
        src_at += k * e;
    }
    // Frames from the output's end on copy nothing, the new one included.
    for (; e > 0 && f <= new_count && out_at < od[A]; ++f, out_at += e, src_at += e) {
        const auto at = static_cast<std::int64_t>(out_at);
        if (f == new_count)
            copy_frame(o, od, codes(frame), fd, fd, A, at, 0);
        else if (src_at < sd[A])
            copy_frame(o, od, codes(state), sd, fd, A, at, static_cast<std::int64_t>(src_at));
    }
    NN_LOG(11, "%s:96:Buffer active frames copied to output \n\n", kFile);
    if (p.mode == kModeLeft) NN_LOG(11, "%s:99:mode is NON_BLOCKING_LEFT, padding is at last.\n\n", kFile);
    *out_word = static_cast<std::int32_t>(std::clamp<std::int64_t>(new_count, INT32_MIN, INT32_MAX));
    return 0;
}

} // namespace

int buffer_impl_fp16(F16 &out, I32 &out_count, const F16 &state, const I32 &count, const F16 &frame,
                     const Tensor &max_frames, const Tensor &concat_axis, const Tensor &stride, const Tensor &mode) {
    Params p;
    if (!read_params(max_frames, concat_axis, stride, mode, p)) return kBadOperand;
    const std::int32_t *c = first_word(count);
    if (c == nullptr) {
        NN_LOG_ERROR("%s:112::ERROR:the frame count input holds no element\n", kFile);
        return kBadOperand;
    }
    return run_buffer(out, out_count, state, *c, frame, p);
}

// A reset flag whose real value is not 0.0 (NaN included) empties the buffer before the frame is appended.
int buffer_reset_impl_fp16(F16 &out, I32 &out_count, const F16 &state, const I32 &count, const F16 &frame,
                           const U8 &reset, const Tensor &max_frames, const Tensor &concat_axis, const Tensor &stride,
                           const Tensor &mode) {
    Params p;
    if (!read_params(max_frames, concat_axis, stride, mode, p)) return kBadOperand;
    const std::int32_t *c = first_word(count);
    const kxn::ops::Coords origin{};
    if (c == nullptr || !kxn::ops::coords_inside(reset, 4, origin.data())) {
        NN_LOG_ERROR("%s:138::ERROR:the frame count or reset input holds no element\n", kFile);
        return kBadOperand;
    }
    const float flag = kxn::ops::read_real(reset, 4, origin.data());
    return run_buffer(out, out_count, state, flag == 0.0f ? *c : 0, frame, p);
}

namespace {

// The operand classes: fp16 and int32 flat tensors in either memory class, a quantized u8 reset flag, and
// parameter tensors of any class.
template <typename Main, typename Tcm> const LT<Main> *either(const Tensor *t) {
    if (const auto *m = dynamic_cast<const ConcreteTensor<Main> *>(t)) return m;
    return dynamic_cast<const ConcreteTensor<Tcm> *>(t);
}
const F16 *fp16_of(const Tensor *t) {
    return either<PlainFloat16, PlainFloat16_TCM>(t);
}
const I32 *int32_of(const Tensor *t) {
    return either<Int32, Int32_TCM>(t);
}

// Two outputs (buffer, count) and the inputs state, count, frame, [reset,] then four parameters; the flag
// word is 0.
template <bool Reset> class BufferOp final : public kxn::TypicalOpIoBase<2, Reset ? 8 : 7> {
    static constexpr unsigned P = Reset ? 4 : 3;

public:
    explicit BufferOp(kxn::Deserz &d) : kxn::TypicalOpIoBase < 2, Reset ? 8 : 7 > (d) {}
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 0; }
    const char *get_description() const override { return ""; }

private:
    int run() const {
        constexpr int kUnsupported = 7;
        const auto &in = this->inputs;
        auto *out = const_cast<F16 *>(fp16_of(this->outputs[0].get()));
        auto *out_count = const_cast<I32 *>(int32_of(this->outputs[1].get()));
        const F16 *state = fp16_of(in[0]), *frame = fp16_of(in[2]);
        const I32 *count = int32_of(in[1]);
        if (out == nullptr || out_count == nullptr || state == nullptr || frame == nullptr || count == nullptr ||
            out->rank() != 4 || state->rank() != 4 || frame->rank() != 4)
            return kUnsupported;
        for (unsigned k = P; k < P + 4; ++k)
            if (in[k] == nullptr) return kUnsupported;
        if constexpr (Reset) {
            const auto *reset = dynamic_cast<const ConcreteTensor<QuantUint8> *>(in[3]);
            if (reset == nullptr) return kUnsupported;
            return buffer_reset_impl_fp16(*out, *out_count, *state, *count, *frame, *reset, *in[4], *in[5], *in[6],
                                          *in[7]);
        } else {
            return buffer_impl_fp16(*out, *out_count, *state, *count, *frame, *in[3], *in[4], *in[5], *in[6]);
        }
    }
};

// The keys of both names are reconstructed: the codes of each position are known, the memory class of
// the buffer, count, state, count and frame operands is not, so every combination of main memory (lower
// case) and TCM (upper case) over those five positions is registered, all to one class per name.
#define KXN_BUF_KEY(a, b, c, d, e) #a "e." #b "i." #c "e." #d "i." #e "e."
#define KXN_BUF_ROW(a, b, c, d, e)                                                                                     \
    kxn::op_entry<BufferOp<false>>("v::buffer_fp16", "buffer_fp16@" KXN_BUF_KEY(a, b, c, d, e) "t*4"),
#define KXN_BUF_RESET_ROW(a, b, c, d, e)                                                                               \
    kxn::op_entry<BufferOp<true>>("v::buffer_reset_fp16", "buffer_reset_fp16@" KXN_BUF_KEY(a, b, c, d, e) "fB.t*4"),
#define KXN_BUF_C1(M, ...) M(__VA_ARGS__, f) M(__VA_ARGS__, F)
#define KXN_BUF_C2(M, ...) KXN_BUF_C1(M, __VA_ARGS__, f) KXN_BUF_C1(M, __VA_ARGS__, F)
#define KXN_BUF_C3(M, ...) KXN_BUF_C2(M, __VA_ARGS__, f) KXN_BUF_C2(M, __VA_ARGS__, F)
#define KXN_BUF_C4(M, ...) KXN_BUF_C3(M, __VA_ARGS__, f) KXN_BUF_C3(M, __VA_ARGS__, F)
#define KXN_BUF_ALL(M) KXN_BUF_C4(M, f) KXN_BUF_C4(M, F)

constexpr kxn::OpImplDef kBufferOps[] = {KXN_BUF_ALL(KXN_BUF_ROW) KXN_BUF_ALL(KXN_BUF_RESET_ROW)};
static_assert(std::size(kBufferOps) == 64, "32 reconstructed keys per name");

#undef KXN_BUF_ALL
#undef KXN_BUF_C4
#undef KXN_BUF_C3
#undef KXN_BUF_C2
#undef KXN_BUF_C1
#undef KXN_BUF_RESET_ROW
#undef KXN_BUF_ROW
#undef KXN_BUF_KEY

} // namespace

KXN_OP_FILE("concat/fp16_buffer", kBufferOps)
