// The fp16 convolution layer on the matrix unit: an fp16 crouton in TCM convolved with prepared fp16
// weights at stride 1 or 2 (the stride-2 input rearranged by a space-to-depth first), one kernel call per
// image. The parameter block (kxn::fp16::conv_params) is filled from the tensors, the kernel chosen by the
// filter's shape, the stride and the generation; a single-image output compiles to an entry that only
// prefetches and calls the kernel.
//
// A kernel that refuses its call (it has logged why and left the output as it was) fails the node with 7,
// which must not pass for a computed output.

#include "fp16_conv.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "conv_exec.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/typical_op.h"
#include "weight_op.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "fp16_conv";
constexpr unsigned kFp16ConvFlags = 8;

using u32 = std::uint32_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;
using Act = CT<F16Crouton_TCM>;

const Fp16KernelTable kFamily{teml_f16_kernel_table(), teml_f16_kernel_count};
// Lookups and kernel calls load this pointer when they need it, so a swap also reaches nodes that
// are already compiled. It is never null, because the setter stores &kFamily when it is given
// null.
std::atomic<const Fp16KernelTable *> g_active{&kFamily};

// Touches the pointer table itself, one 64-byte step at a time, and not the blocks it points to.
// With 8-byte pointers, 20 entries are 160 bytes and give prefetches at 0, 64 and 128; zero
// entries give none.
void prefetch_table(void *const *table, u32 entries) {
    const std::size_t bytes = std::size_t{entries} * sizeof(void *);
    for (std::size_t b = 0; b < bytes; b += 64)
        __builtin_prefetch(reinterpret_cast<const char *>(table) + b);
}

// Bytes of t's storage from p on (0 when p lies outside it).
u32 room_from(const Tensor &t, const void *p) {
    const auto b = reinterpret_cast<std::uintptr_t>(const_cast<Tensor &>(t).raw_data());
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::uint64_t n = t.total_storage_bytes();
    // The order matters: a < b is ruled out first, so a - b cannot wrap. A pointer exactly at the
    // end of the storage passes this test and gets 0 from the subtraction below.
    if (b == 0 || a < b || a - b > n) return 0;
    const std::uint64_t left = n - (a - b);
    // Saturates instead of truncating: exactly 4 GiB of room becomes 0xFFFFFFFF, where a plain
    // cast would give 0.
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(left);
}

template <typename W> constexpr bool is_packed() {
    return std::is_same_v<W, pkWeightsF16_TCM>;
}

// The kernels by shape, as the choice rules name them.
enum class kernel : std::uint8_t { one, add, stride1, five, wide, stride2, row2, col2 };

// The strings are lookup keys, compared in full with the names in the kernel table, so a changed
// spelling here means the kernel is not found. The add kernel has a single name because choose()
// returns it only when v73 is set.
const char *kernel_name(kernel k, bool v73) {
    switch (k) {
    case kernel::one:
        return v73 ? "teml_v73_convf16_1x1_stride1" : "teml_convf16_1x1_stride1";
    case kernel::add:
        return "teml_v73_add";
    case kernel::stride1:
        return v73 ? "teml_v73_convf16_stride1" : "teml_convf16_stride1";
    case kernel::five:
        return v73 ? "teml_v73_convf16_5x5_stride1" : "teml_convf16_5x5_stride1";
    case kernel::wide:
        return v73 ? "teml_v73_convf16_NxN_stride1" : "teml_convf16_NxN_stride1";
    case kernel::stride2:
        return v73 ? "teml_v73_convf16_stride2" : "teml_convf16_stride2";
    case kernel::row2:
        return v73 ? "teml_v73_convf16_1xN_stride2" : "teml_convf16_1xN_stride2";
    case kernel::col2:
        return v73 ? "teml_v73_convf16_Nx1_stride2" : "teml_convf16_Nx1_stride2";
    }
    return "";
}

// The tests are ordered. Stride 2 is settled first, so a 1x1 filter at stride 2 gets row2 and not
// one. At stride 1 a 3x3 or 7x1 filter gets stride1, a 5-wide one gets five only when
// required_h_before is nonzero, and the other widths above 4 get wide.
kernel choose(u32 stride, bool v73, u32 H, u32 W, u32 flags, u32 required_h_before) {
    if (stride == 2) return H == 1 ? kernel::row2 : W == 1 ? kernel::col2 : kernel::stride2;
    // Bit 5 of the flag word selects the add kernel, and only on v73; without v73 the bit does not
    // change the choice.
    if (H == 1 && W == 1) return v73 && (flags & 32u) != 0 ? kernel::add : kernel::one;
    if (W <= 4) return kernel::stride1;
    if (W == 5 && required_h_before != 0) return kernel::five;
    return kernel::wide;
}

// Adapter with the plain function signature that teml_spreader takes. The env pointer has to be
// the KestrelNNEnv stored beside it in the spreader, since it is cast back unchecked.
void spread_over_env(void *env, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
    static_cast<KestrelNNEnv *>(env)->run_shares(shares, fn, arg);
}

// Turns the integer addresses of the block back into pointers, so a controls word of 0 arrives as
// a null pointer. The taps argument is not used by this layer and is passed as null.
int call_kernel(const teml_f16_entry &e, const fp16::conv_params &p, OpGraph *graph) {
    return call_fp16_kernel(e, &p.out, &p.in, p.weights, p.bias, &p.teml,
                            reinterpret_cast<const std::int32_t *>(p.controls), nullptr, graph);
}

// The input and output descriptors and the words that address one image's tables.
void fill_descriptors(fp16::conv_params &p, const Act &out, const Act &in, bool stride2) {
    fill_fp16_descriptors(p.in, p.out, out, in, stride2);
    // Table entries of one image: groups of eight padded rows times the entries in such a row. A
    // padded height of 24 with 8 entries per row gives 24. The execute loop steps by this count
    // from image to image, so it must cover the padding too.
    p.in_block_count = in.shape_ptr->padded_dims[1] / 8 * p.in.in_row_blocks;
    p.out_block_count = out.shape_ptr->padded_dims[1] / 8 * p.out.out_row_blocks;
}

// The group width comes from the convolution flags' bits 8 to 12, which only stride 1 passes on.
template <typename W>
void fill_record(fp16::conv_params &p, const Act &out, const Act &in, const CT<W> &w, const Tensor &bias,
                 const Tensor *controls, u32 stride, u32 flags) {
    // The fold is 4 only at stride 1 with a filter wider than 4: 7x7 gets 4, while 3x3 and
    // everything at stride 2 get 0. The stream addresses and the flag word must already be in p,
    // because the record is derived from them.
    fill_fp16_host_record(p.teml, out, in, w, is_packed<W>(), stride == 1 && w.dim(1) > 4 ? 4 : 0, bias, controls,
                          {p.weights, p.bias, p.controls}, stride, stride == 1 ? (flags >> 8) & 31u : 0);
}

} // namespace

// The host record every kernel reads: the geometry, the weight form and the sizes of the streams.
void fill_fp16_host_record(teml_params &t, const F16Act &out, const F16Act &in, const Tensor &w, bool packed,
                           std::uint32_t fold, const Tensor &bias, const Tensor *controls, const Fp16Streams &s,
                           std::uint32_t stride, std::uint32_t group) {
    teml_host_record &r = t.host;
    // Clears whatever an earlier fill left, the tag above all: it is written only under a
    // condition at the end, so an old one would otherwise survive.
    r = teml_host_record{};
    const BlockStart is = block_start(in, 4), os = block_start(out, 4);
    // The record keeps dimensions in 16 bits, so the tensors' sizes have to fit below 65536.
    r.in_height = static_cast<std::uint16_t>(in.dim(1));
    r.in_width = static_cast<std::uint16_t>(in.dim(2));
    r.in_depth = static_cast<std::uint16_t>(in.dim(3));
    r.out_height = static_cast<std::uint16_t>(out.dim(1));
    r.out_width = static_cast<std::uint16_t>(out.dim(2));
    r.out_depth = static_cast<std::uint16_t>(out.dim(3));
    set_record_starts(r, is, os);
    r.filter_height = static_cast<std::uint16_t>(w.dim(0));
    r.filter_width = static_cast<std::uint16_t>(w.dim(1));
    r.stride = static_cast<std::uint8_t>(stride);
    r.weight_letter = 'e';
    r.weight_layout = packed ? teml_weight_layout::packed : teml_weight_layout::weights;
    r.fold_width = static_cast<std::uint8_t>(fold);
    r.group_size = static_cast<std::uint8_t>(group);
    // Read back from bit 31 of the kernel's flag word, so the teml parameters have to be complete
    // before this function runs. Setting that bit afterwards would leave the record and the word
    // in disagreement.
    r.channelwise = (t.w[teml_flags] >> 31) != 0 ? 1 : 0;
    r.bias_depth = controls != nullptr ? 64 : 32;
    r.weight_depth = static_cast<std::uint16_t>(w.dim(2));
    r.weight_outputs = static_cast<std::uint16_t>(w.dim(3));
    r.weight_shape_depth = r.weight_depth;
    r.format = fp16::kFormat;
    // Counts from where the stream begins to the end of the tensor's storage, not the whole
    // storage: a stream starting 256 bytes into 4096 has 3840 left. An address outside the tensor
    // gives 0.
    r.weight_bytes = room_from(w, reinterpret_cast<const void *>(s.weights));
    r.bias_bytes = room_from(bias, reinterpret_cast<const void *>(s.bias));
    r.controls_bytes = controls != nullptr ? room_from(*controls, reinterpret_cast<const void *>(s.controls)) : 0;
    // A depth padding of part of a group has no descriptor: left unmarked, the record is refused by every
    // kernel and the node fails.
    if (is.whole_depth && os.whole_depth) r.tag = teml_host_tag;
}

// Linear search by full name in the active table, with null when no entry matches. The result
// points into that table, which must therefore stay alive while the entry is in use.
const teml_f16_entry *fp16_kernel_entry(const char *name) {
    const Fp16KernelTable &t = *g_active.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < t.count; ++i)
        if (std::string_view(t.entries[i].name) == name) return &t.entries[i];
    return nullptr;
}

int call_fp16_kernel(const teml_f16_entry &e, const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                     std::uintptr_t bias, const teml_params *params, const std::int32_t *controls,
                     const std::int32_t *taps, OpGraph *graph) {
    // Without a graph or a run environment the call takes the plain path at the end. The spread
    // path also needs more than one share thread and the family's own table. Both return the
    // kernel's status, where callers take 0 as success.
    KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    const Fp16KernelTable &t = *g_active.load(std::memory_order_acquire);
    // A table put in place by a test is called as it stands.
    if (env != nullptr && t.entries == kFamily.entries && env->share_threads() > 1) {
        const teml_spreader sp{&spread_over_env, env, env->share_threads()};
        return teml_f16_call_spread(e, out, in, weights, bias, params, controls, taps, sp);
    }
    return teml_f16_call(e, out, in, weights, bias, params, controls, taps);
}

// Block counts come from the padded dimensions, in croutons of 8 rows, 4 columns and 32 channels.
// A padded width of 24 and depth of 64 give 2 blocks in depth and 24 / 4 * 2 = 12 blocks per row.
void fill_fp16_descriptors(conv_in_desc &id, conv_out_desc &od, const F16Act &out, const F16Act &in, bool stride2) {
    const unsigned *ip = in.shape_ptr->padded_dims, *op = out.shape_ptr->padded_dims;
    const BlockStart is = block_start(in, 4), os = block_start(out, 4);
    const u32 in_dg = ip[3] / 32, out_dg = op[3] / 32;
    const u32 in_row = ip[2] / 4 * in_dg, out_row = op[2] / 4 * out_dg;
    // Skips the table entries that lie before the first block holding image data. What remains of
    // the padding inside that block is expressed by the row and column phases.
    void *const *in_first = in.blocktab_ptr() + is.entries;
    // Stride 2 passes the plain dimensions. Stride 1 adds the phases to width and height, so 30
    // columns with a column phase of 2 become 32, and rounds the depth up to whole groups of 32,
    // so 40 becomes 64.
    if (stride2)
        id = {in_first, in_dg, in_row, in.dim(2), in.dim(1), in.dim(3)};
    else
        id = {in_first, in_dg, in_row, in.dim(2) + is.col_phase, in.dim(1) + is.row_phase, (in.dim(3) + 31) / 32 * 32};
    od = {out.blocktab_ptr() + os.entries, out_dg, out_row, out.dim(2), out.dim(1), out.dim(3)};
}

namespace {

template <typename W>
void fill_conv_params(fp16::conv_params &p, const Act &out, const Act &in, const CT<W> &w, const Tensor &bias,
                      u32 flags, const Tensor *controls) {
    NN_LOG(11,
           "%s:400:%s:  in: %zux%zux%zux%zu,  out: %zux%zux%zux%zu,  filt: %zux%zux%zux%zu,  stride_shape: 1x1,  %s\n",
           kFile, "fill_conv_params", std::size_t{in.dim(0)}, std::size_t{in.dim(1)}, std::size_t{in.dim(2)},
           std::size_t{in.dim(3)}, std::size_t{out.dim(0)}, std::size_t{out.dim(1)}, std::size_t{out.dim(2)},
           std::size_t{out.dim(3)}, std::size_t{w.dim(0)}, std::size_t{w.dim(1)}, std::size_t{w.dim(2)},
           std::size_t{w.dim(3)}, __PRETTY_FUNCTION__);
    // Start from a zeroed block, since the one a node keeps for its compiled entry can be filled
    // more than once.
    p = fp16::conv_params{};
    const u32 ph = in.shape_ptr->pad_offsets[1], pw = in.shape_ptr->pad_offsets[2];
    const u32 H = w.dim(0), Wd = w.dim(1), I = w.dim(2);
    // pos is the first pixel's place among the 32 of a crouton, r the columns to the next multiple
    // of 4, and rhb the rows to the next multiple of 8. Offsets ph = 6 and pw = 1 give pos = 25, r
    // = 3 and rhb = 2. The unsigned wrap in r is harmless because 4 divides 2^32.
    const u32 pos = 4 * (ph % 8) + pw % 4, r = (0u - pos) % 4, rhb = (8 - ph % 8) % 8;
    p.weights = reinterpret_cast<std::uintptr_t>(origin_of(const_cast<CT<W> &>(w)));
    p.bias = reinterpret_cast<std::uintptr_t>(const_cast<Tensor &>(bias).raw_data());
    fill_descriptors(p, out, in, false);
    p.controls = controls != nullptr ? reinterpret_cast<std::uintptr_t>(const_cast<Tensor *>(controls)->raw_data()) : 0;
    p.required_h_before = rhb;
    // Bit 4 copies flag bit 0, while bits 3 and 2 say that rows or columns of padding precede the
    // image in its first block. With rhb = 2, r = 3 and flag bit 0 set the word is 0x1C.
    u32 word = ((flags & 1u) != 0 ? 0x10u : 0) | (rhb != 0 ? 8u : 0) | (r != 0 ? 4u : 0);
    // Twice the value of (1 - Wd - pos) modulo 4, so the result is 0, 2, 4 or 6. With Wd = 3 and
    // pos = 25 it is 2 - 56 = -54, and -54 & 6 = 2. The row part of pos drops out, being a
    // multiple of 4.
    const u32 s = (2 - 2 * (Wd + pos)) & 6;
    if (H == 1 && Wd == 1) {
        // The mask keeps bit 5, which choose() also tests for the add kernel, along with the group
        // bits 8 to 12. The branch for larger filters passes on only the group bits.
        word |= flags & 0x1F20u;
        set_teml_params_conv1x1(&p.teml, fp16::kFormat, I, s, rhb, word);
    } else {
        if ((flags & 4u) == 0 && r != 0) {
            word |= 2;
            // Compares the input width with the output width rounded up to 4 plus r; the OR acts
            // as an addition because the rounded value has its low two bits clear. Input 37,
            // output 30 and r = 3 give 37 - 35 = 2, so a 3-wide filter sets bit 0. Signed 64-bit
            // arithmetic keeps a narrower input negative instead of wrapping.
            const std::int64_t d = std::int64_t{in.dim(2)} - std::int64_t{((out.dim(2) + 3) / 4 * 4) | r};
            if (d > 0 && Wd > d) word |= 1;
        }
        // An input deeper than the weights' third dimension is marked in bit 31, which the host
        // record then reads as channelwise. At stride 2 the same bit comes from the flag word
        // instead.
        if (in.dim(3) > I) word |= 0x80000000u;
        word |= flags & 0x1F00u;
        // Logged only, and the fill goes on. A top offset of 3 gives required_h_before = 5, so a
        // filter 3 high is reported here.
        if (H < rhb)
            NN_LOG_ERROR("%s:461::ERROR:required_h_before > filt_h, required_h_before = %d and filt_h = %d\n", kFile,
                         static_cast<int>(rhb), static_cast<int>(H));
        set_teml_params_stride1(&p.teml, fp16::kFormat, H, Wd, I, s, rhb, word);
    }
    // Comes last because it reads the stream addresses and the finished flag word from p.
    fill_record(p, out, in, w, bias, controls, 1, flags);
}

template <typename W>
void fill_conv_params_stride2(fp16::conv_params &p, const Act &out, const Act &in, const CT<W> &w, const Tensor &bias,
                              u32 flags, const Tensor *controls) {
    NN_LOG(
        11,
        "%s:733:ConvLayer stride2 execute... out=%zdx%zdx%zdx%zd dims=%zdx%zdx%zdx%zd weights=%zdx%zdx%zdx%zd (%s)\n",
        kFile, static_cast<std::ptrdiff_t>(out.dim(0)), static_cast<std::ptrdiff_t>(out.dim(1)),
        static_cast<std::ptrdiff_t>(out.dim(2)), static_cast<std::ptrdiff_t>(out.dim(3)),
        static_cast<std::ptrdiff_t>(in.dim(0)), static_cast<std::ptrdiff_t>(in.dim(1)),
        static_cast<std::ptrdiff_t>(in.dim(2)), static_cast<std::ptrdiff_t>(in.dim(3)),
        static_cast<std::ptrdiff_t>(w.dim(0)), static_cast<std::ptrdiff_t>(w.dim(1)),
        static_cast<std::ptrdiff_t>(w.dim(2)), static_cast<std::ptrdiff_t>(w.dim(3)), __PRETTY_FUNCTION__);
    p = fp16::conv_params{};
    const u32 H = w.dim(0), Wd = w.dim(1), I = w.dim(2);
    p.weights = reinterpret_cast<std::uintptr_t>(origin_of(const_cast<CT<W> &>(w)));
    p.bias = reinterpret_cast<std::uintptr_t>(const_cast<Tensor &>(bias).raw_data());
    fill_descriptors(p, out, in, true);
    p.controls = controls != nullptr ? reinterpret_cast<std::uintptr_t>(const_cast<Tensor *>(controls)->raw_data()) : 0;
    // The shift is the negated even part of Wd - 1, kept within 0 to 6: width 3 gives 6, width 5
    // gives 4, width 7 gives 2 and width 1 gives 0. Unlike stride 1 it does not depend on the
    // padding offsets.
    set_teml_params_stride2(&p.teml, fp16::kFormat, H, Wd, I, (0u - ((Wd - 1) & 6)) & 6);
    // Added to the word the setter has just written, so it must follow that call, and it must
    // precede fill_record, which takes channelwise from bit 31.
    p.teml.w[teml_flags] |= ((flags & 2u) != 0 ? 0x80000000u : 0) | ((flags & 1u) != 0 ? 0x10u : 0);
    fill_record(p, out, in, w, bias, controls, 2, flags);
}

// The index of an entry name in the family's list (the count when it is not there).
std::size_t index_of(const char *name) {
    // Searches the family's own table and not the active one, because kCompiled has one function
    // for each index of the family.
    for (std::size_t i = 0; i < teml_f16_kernel_count; ++i)
        if (std::string_view(teml_f16_kernel_table()[i].name) == name) return i;
    return teml_f16_kernel_count;
}

// The compiled entry of the family's kernel I, resolved through the active table: prefetch the block and both
// tables, call the kernel.
template <std::size_t I> int compiled_entry(void const *data, OpGraph *graph, OsS /*context*/) {
    const auto &p = *static_cast<const fp16::conv_params *>(data);
    // Covers at most the first 192 bytes of the block, in three steps of 64.
    for (std::size_t b = 0; b < 192 && b < sizeof(fp16::conv_params); b += 64)
        __builtin_prefetch(reinterpret_cast<const char *>(&p) + b);
    prefetch_table(p.in.in_blocks, p.in_block_count);
    prefetch_table(p.out.out_blocks, p.out_block_count);
    const Fp16KernelTable &t = *g_active.load(std::memory_order_acquire);
    // The entry is taken by position, not by name, so a replacement table has to keep the family's
    // order. The bound covers a shorter table: an index past its end fails the node, as does a
    // nonzero status from the kernel.
    return I < t.count && call_kernel(t.entries[I], p, graph) == 0 ? 0 : kNotExecutable;
}
// What a compiled node hands its entry: the block filled at compile with the flag word read then, and the
// node's own execute routine. The flag word may come from a node that runs before this one at every
// execution (at compile its tensor holds whatever the memory held): an execution whose word differs from
// the compiled one takes the execute routine, which fills a block of its own.
struct CompiledConv {
    fp16::conv_params params{};
    // Kept as a tensor and not just a value, because the word is read again at every execution.
    const Tensor *flags = nullptr;
    u32 word = 0;
    // A plain function pointer and an untyped op let this one struct serve the different
    // instantiations of the op class.
    int (*execute)(const void *op, OpGraph *graph) = nullptr;
    const void *op = nullptr;
};

template <std::size_t I> int checked_entry(void const *data, OpGraph *graph, OsS context) {
    const auto &c = *static_cast<const CompiledConv *>(data);
    // The stored word is not updated here, so a node whose flags stay different from the compiled
    // ones goes through the execute routine each time.
    if (float_flag_word(*c.flags) != c.word) return c.execute(c.op, graph);
    return compiled_entry<I>(&c.params, graph, context);
}
// Builds an array with one function per kernel index. An executable carries only a function and a
// data pointer, so the index is fixed in the function itself.
template <std::size_t... I>
constexpr std::array<Executable::ExecuteFn, sizeof...(I)> compiled_entries(std::index_sequence<I...>) {
    return {&checked_entry<I>...};
}
constexpr auto kCompiled = compiled_entries(std::make_index_sequence<teml_f16_kernel_count>{});

// Operands, typed.
template <typename W, bool V73> struct Operands {
    Act *out = nullptr;
    const Act *in = nullptr;
    const CT<W> *w = nullptr;
    const CT<Int32_TCM> *bias = nullptr;
    const Tensor *flags = nullptr;
    const Tensor *controls = nullptr;
};

// There are two ways to run. execute() fills a block on the stack and loops over the images, while
// compile() fills the member block once and returns an entry that uses it. When Compiles is false,
// compile() leaves the node to the base class. V73 adds the fifth input, the controls.
template <u32 Stride, bool V73, typename W, bool Compiles>
class Fp16ConvOp final : public TypicalOpIoBase<1, V73 ? 5 : 4> {
public:
    explicit Fp16ConvOp(Deserz &d) : TypicalOpIoBase < 1, V73 ? 5 : 4 > (d) {}
    int execute(OpGraph *graph, OsS /*context*/) const override {
        Operands<W, V73> o;
        if (!operands(o)) return kWeightOperandsRefused;
        return impl(o, graph);
    }
    Executable::ExecType compile(OpGraph &graph) const override {
        Operands<W, V73> o;
        if constexpr (!Compiles) return TypicalOpIoBase < 1, V73 ? 5 : 4 > ::compile(graph);
        if (!operands(o)) return TypicalOpIoBase < 1, V73 ? 5 : 4 > ::compile(graph);
        // Tested before the fill, so a stride 1 node with several images leaves its member block
        // untouched.
        if (Stride == 1 && o.out->dim(0) != 1) return TypicalOpIoBase < 1, V73 ? 5 : 4 > ::compile(graph);
        const u32 flags = float_flag_word(*o.flags);
        fill(compiled.params, o, flags);
        // At stride 2 this test comes after the fill, so fp16_conv_parameter_block() finds a
        // filled block for several images as well, although the node does not use the compiled
        // entry.
        if (o.out->dim(0) != 1) return TypicalOpIoBase < 1, V73 ? 5 : 4 > ::compile(graph);
        // Needs the filled block, since the choice reads required_h_before from it.
        const std::size_t i = index_of(kernel_name(chosen(compiled.params, o, flags), V73));
        if (i >= kCompiled.size()) return TypicalOpIoBase < 1, V73 ? 5 : 4 > ::compile(graph);
        compiled.flags = o.flags;
        compiled.word = flags;
        // Captures nothing, so that it converts to a plain function pointer; the node comes in
        // through op.
        compiled.execute = [](const void *op, OpGraph *g) {
            return static_cast<const Fp16ConvOp *>(op)->execute(g, OsS{});
        };
        compiled.op = this;
        // The executable points into this node, which must stay at its address for as long as the
        // entry can run.
        return {kCompiled[i], &compiled};
    }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return kFp16ConvFlags; }
    const char *get_description() const override { return ""; }

    // Mutable because compile() is const yet fills it, and public because block_of() reads it from
    // outside the class.
    mutable CompiledConv compiled{};

private:
    bool operands(Operands<W, V73> &o) const {
        o.out = tensor_cast<Act>(this->outputs[0].get());
        o.in = tensor_cast<const Act>(this->inputs[0]);
        o.w = tensor_cast<const CT<W>>(this->inputs[1]);
        o.bias = tensor_cast<const CT<Int32_TCM>>(this->inputs[2]);
        // Taken as a plain Tensor, without a cast, so only its presence is checked below.
        o.flags = this->inputs[3];
        if constexpr (V73) o.controls = tensor_cast<const CT<Int32>>(this->inputs[4]);
        // Any operand that is missing or of another type refuses the whole set. Controls are
        // required only in the v73 form and stay null otherwise, which the fill turns into an
        // address of 0.
        return o.out != nullptr && o.in != nullptr && o.w != nullptr && o.bias != nullptr && o.flags != nullptr &&
               (!V73 || o.controls != nullptr);
    }
    static void fill(fp16::conv_params &p, const Operands<W, V73> &o, u32 flags) {
        if constexpr (Stride == 2)
            fill_conv_params_stride2(p, *o.out, *o.in, *o.w, *o.bias, flags, o.controls);
        else
            fill_conv_params(p, *o.out, *o.in, *o.w, *o.bias, flags, o.controls);
    }
    static kernel chosen(const fp16::conv_params &p, const Operands<W, V73> &o, u32 flags) {
        return choose(Stride, V73, o.w->dim(0), o.w->dim(1), flags, p.required_h_before);
    }
    // The execute routine: a block of its own, one kernel call per image with both tables advanced.
    static int impl(const Operands<W, V73> &o, OpGraph *graph) {
        const u32 flags = float_flag_word(*o.flags);
        const CT<Int32_TCM> &b = *o.bias;
        if constexpr (Stride == 1)
            NN_LOG(11,
                   "%s:529:%s:  in: %zux%zux%zux%zu,  out: %zux%zux%zux%zu,  filt: %zux%zux%zux%zu,  stride_shape: "
                   "%ldx% ld,  bias: %zux%zux%zux%zu, %s\n",
                   kFile, "conv_layer_fp16_s1_impl", std::size_t{o.in->dim(0)}, std::size_t{o.in->dim(1)},
                   std::size_t{o.in->dim(2)}, std::size_t{o.in->dim(3)}, std::size_t{o.out->dim(0)},
                   std::size_t{o.out->dim(1)}, std::size_t{o.out->dim(2)}, std::size_t{o.out->dim(3)},
                   std::size_t{o.w->dim(0)}, std::size_t{o.w->dim(1)}, std::size_t{o.w->dim(2)},
                   std::size_t{o.w->dim(3)}, 1L, 1L, std::size_t{b.dim(0)}, std::size_t{b.dim(1)},
                   std::size_t{b.dim(2)}, std::size_t{b.dim(3)}, __PRETTY_FUNCTION__);
        fp16::conv_params p{};
        fill(p, o, flags);
        // Looked up once, since the images share the filter, the flags and the padding that decide
        // the kernel.
        const teml_f16_entry *e = fp16_kernel_entry(kernel_name(chosen(p, o, flags), V73));
        for (u32 n = 0; n < o.out->dim(0); ++n) {
            prefetch_table(p.in.in_blocks, p.in_block_count);
            prefetch_table(p.out.out_blocks, p.out_block_count);
            // The first failure ends the loop, so the images before it have already been written
            // when the node reports that it failed.
            if (e == nullptr || call_kernel(*e, p, graph) != 0) return kNotExecutable;
            // Only the block tables move on; weights, bias and parameters are the same for each
            // image. With 24 entries per image, the third image starts 48 entries after the first.
            // p is local, so the next execution begins at the first image again.
            p.in.in_blocks += p.in_block_count;
            p.out.out_blocks += p.out_block_count;
        }
        return 0;
    }
};

template <typename W> using S1 = Fp16ConvOp<1, false, W, true>;
template <typename W> using S1v73 = Fp16ConvOp<1, true, W, true>;

constexpr const char *kS1 = "v::ConvLayer.fp16.s1.tcm";
constexpr const char *kS2 = "v::ConvLayer.fp16.s2.tcm";

// Each stride is registered for plain and packed weights, with and without the controls input.
// Packed weights at stride 2 have Compiles set to false and so run only through execute().
constexpr kxn::OpImplDef kFp16ConvOps[] = {
    kxn::op_entry<S1<WeightsF16_TCM>>(kS1, "ConvLayer.fp16.s1.tcm@Ce*2.Xwe.Fi.t"),
    kxn::op_entry<S1<pkWeightsF16_TCM>>(kS1, "ConvLayer.fp16.s1.tcm@Ce*2.Xpe.Fi.t"),
    kxn::op_entry<Fp16ConvOp<2, false, WeightsF16_TCM, true>>(kS2, "ConvLayer.fp16.s2.tcm@Ce*2.Xwe.Fi.t"),
    kxn::op_entry<Fp16ConvOp<2, false, pkWeightsF16_TCM, false>>(kS2, "ConvLayer.fp16.s2.tcm@Ce*2.Xpe.Fi.t"),
    kxn::op_entry<S1v73<WeightsF16_TCM>>(kS1, "ConvLayer.fp16.s1.tcm@Ce*2.Xwe.Fi.t.fi"),
    kxn::op_entry<S1v73<pkWeightsF16_TCM>>(kS1, "ConvLayer.fp16.s1.tcm@Ce*2.Xpe.Fi.t.fi"),
    kxn::op_entry<Fp16ConvOp<2, true, WeightsF16_TCM, true>>(kS2, "ConvLayer.fp16.s2.tcm@Ce*2.Xwe.Fi.t.fi"),
    kxn::op_entry<Fp16ConvOp<2, true, pkWeightsF16_TCM, false>>(kS2, "ConvLayer.fp16.s2.tcm@Ce*2.Xpe.Fi.t.fi"),
};
static_assert(std::size(kFp16ConvOps) == 8, "four earlier-generation and four v73 forms");

// Tries the listed types in turn with dynamic_cast and keeps the first match; an op of another
// type gives null.
template <typename... Ops> const fp16::conv_params *block_of(const ::Op &op) {
    const fp16::conv_params *p = nullptr;
    ((p = p != nullptr                                ? p
          : dynamic_cast<const Ops *>(&op) != nullptr ? &dynamic_cast<const Ops *>(&op)->compiled.params
                                                      : nullptr),
     ...);
    return p;
}

} // namespace

const Fp16KernelTable &active_fp16_kernel_table() {
    return *g_active.load(std::memory_order_acquire);
}

// Returns the table that was active before, so a caller can put it back; passing null restores the
// family's own. Only the pointer is stored, so the table must outlive its time in place and any
// call that has already loaded it.
const Fp16KernelTable *set_active_fp16_kernel_table(const Fp16KernelTable *t) {
    return g_active.exchange(t != nullptr ? t : &kFamily, std::memory_order_acq_rel);
}

const fp16::conv_params *fp16_conv_parameter_block(const ::Op &op) {
    // Lists just the forms that compile, because the others never fill their member block. A new
    // compiling form has to be added here, or its block is reported as null.
    return block_of<S1<WeightsF16_TCM>, S1<pkWeightsF16_TCM>, Fp16ConvOp<2, false, WeightsF16_TCM, true>,
                    S1v73<WeightsF16_TCM>, S1v73<pkWeightsF16_TCM>, Fp16ConvOp<2, true, WeightsF16_TCM, true>>(op);
}

} // namespace kxn::conv

KXN_OP_FILE("conv/fp16_conv", kxn::conv::kFp16ConvOps)
