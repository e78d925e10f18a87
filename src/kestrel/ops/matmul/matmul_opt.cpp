// The fast quantized matrix product of prepared graphs and the operators around it: pad tables for the
// weights, the weight-sum vector and the bias; the packed weights (blocks of 32 columns, groups of four
// depths), requantized on the way; the activation zero-point correction per column; the bias folded into
// the weight-sum vector; the product of unsigned activations with signed or unsigned weights into 32-bit
// accumulators that start from the weight sums; and the rescale of the accumulators to 8- and 16-bit codes.
//
// Sizes the prepared graph promises but the operators do not otherwise test (the accumulator rows, the
// weight-sum words, the rescale output, the pad tables' rows) are checked before anything is read or
// written: a graph that breaks them gets a failure status and its output stays as it was.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "matmul/matmul.h"
#include "matmul_ops.h"
#include "prep_spread.h"
#include "store_changed.h"
#include "teml/teml.h"
#include "wprep/wprep.h"

namespace {

constexpr const char *kFile = "matmul_opt";
constexpr int kFailed = 2;
constexpr int kRejected = 255;

std::ptrdiff_t z(unsigned v) {
    return static_cast<std::ptrdiff_t>(v);
}
std::size_t zu(unsigned v) {
    return v;
}

// Elements of a flat tensor at its current dims (how its data is addressed).
std::uint64_t count(const Tensor &t) {
    std::uint64_t n = 1;
    for (unsigned i = 0; i < t.rank(); ++i)
        n *= t.dim(i);
    return n;
}

template <typename T> auto *data_of(const T &t) {
    return static_cast<const typename T::element_type *>(const_cast<T &>(t).raw_data());
}
template <typename T> auto *data_of(T &t) {
    return static_cast<typename T::element_type *>(t.raw_data());
}

std::uint32_t wrap(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

std::int32_t sat32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A real value truncated toward zero to a 32-bit integer (NaN gives 0, the rest saturates).
std::int32_t truncated(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

template <typename T> constexpr bool kSignedCodes = std::is_signed_v<typename T::element_type>;

void log_operands_too_small(const char *what) {
    NN_LOG_ERROR("%s:600::ERROR:%s: operands too small for the shapes\n", kFile, what);
}

} // namespace

// --- the product ---

namespace {

// One thread's time per multiply-add of the products' row kernels on this host, in picoseconds: what a run of
// rows must carry to be worth a worker's hand-over.
constexpr std::size_t kSignedMacPicos = 32;
constexpr std::size_t kUnsignedMacPicos = 50;

// Rows the row kernels take at once (they share each weight load between them).
constexpr std::uint64_t kRowUnit = 4;

// The products' unit of work: a tile of kRowUnit rows (fewer at the end) by `group` blocks of 32 columns (fewer at
// the end of a row), the tiles numbered along the rows of tiles.
struct Tiles {
    std::uint64_t rows, blocks, group;
    std::uint64_t per_row() const { return (blocks + group - 1) / group; }
    std::uint64_t count() const { return (rows + kRowUnit - 1) / kRowUnit * per_row(); }
    // f(r0, r1, b0, b1) over the rectangles of rows [r0, r1) by blocks [b0, b1) that together make the tiles
    // [t0, t1): whole rows of tiles at once where the range holds them.
    template <typename F> void each_rect(std::uint64_t t0, std::uint64_t t1, F &&f) const {
        const std::uint64_t across = per_row();
        while (t0 < t1) {
            const std::uint64_t r0 = t0 / across * kRowUnit, c = t0 % across;
            if (c == 0 && t1 - t0 >= across) {
                const std::uint64_t units = (t1 - t0) / across;
                f(r0, std::min(rows, r0 + units * kRowUnit), std::uint64_t{0}, blocks);
                t0 += units * across;
            } else {
                const std::uint64_t c1 = std::min(across, c + (t1 - t0));
                f(r0, std::min(rows, r0 + kRowUnit), c * group, std::min(blocks, c1 * group));
                t0 += c1 - c;
            }
        }
    }
};

// The tiles of rows x blocks dealt over `threads`: as wide as they can be (each is a call of the row kernel)
// while the busiest thread gets the fewest blocks. Few rows of tiles divide badly among the threads (one row
// unit cannot be shared at all); cutting them across the columns evens the shares. From four row units a
// thread on, whole rows are kept: cutting the columns there gains less than it costs (at 128 rows, 32 units
// over five threads, two-block tiles would give the busiest thread 13 of 64 where whole rows give 7 of 32, but
// the product and the rescale after it, which follows the same runs, measured 3 % slower as a whole), and rows
// keep each thread's output aligned with the row cuts of the operators that read it next.
Tiles dealt_tiles(std::uint64_t rows, std::uint64_t blocks, std::uint64_t threads) {
    const std::uint64_t units = (rows + kRowUnit - 1) / kRowUnit;
    Tiles best{rows, blocks, std::max<std::uint64_t>(blocks, 1)};
    if (threads <= 1 || blocks <= 1 || units == 0 || units >= 4 * threads) return best;
    std::uint64_t least = UINT64_MAX;
    for (std::uint64_t pieces = 1; pieces <= std::min<std::uint64_t>(blocks, 64); ++pieces) {
        const std::uint64_t group = (blocks + pieces - 1) / pieces, across = (blocks + group - 1) / group;
        if (units > UINT64_MAX / across) break;
        const std::uint64_t busiest = (units * across + threads - 1) / threads * group;
        if (busiest < least) least = busiest, best.group = group;
    }
    return best;
}

std::uint64_t share_threads(const kxn::OpGraph *graph) {
    return graph == nullptr || graph->run_env == nullptr ? 1 : graph->run_env->share_threads();
}

// f(r0, r1, b0, b1) over rectangles of rows x blocks that together cover them once; in an environment with vector
// workers the tiles are theirs (each writes only its own words of the output), each run carrying at least a
// hand-over's worth of multiply-adds (macs_per_block for a block of the rows of one tile). Where the tiles fill
// every thread, they are dealt one by one, so that a worker that starts late loses only the tiles it has not
// reached to the others: with one run per thread, the caller took a late worker's whole run after its own and
// the product lasted two runs.
template <typename F>
void spread_tiles(kxn::OpGraph *graph, std::uint64_t rows, std::uint64_t blocks, std::uint64_t macs_per_block,
                  std::size_t picos, F &&f) {
    const std::uint64_t threads = share_threads(graph);
    const Tiles tiles = dealt_tiles(rows, blocks, threads);
    const std::uint64_t n = tiles.count();
    // One thread takes whole rows of tiles at once: the rows share each weight load across the blocks' runs.
    if (n > UINT32_MAX || threads <= 1) return tiles.each_rect(0, n, f);
    const std::uint64_t macs = std::min<std::uint64_t>(macs_per_block, UINT64_MAX / 1000 / picos / tiles.group);
    const auto nanos = static_cast<std::size_t>(macs * tiles.group * picos / 1000);
    kxn::ops::spread_work_by_unit(graph, 0, static_cast<std::uint32_t>(n), nanos,
                                  [&](std::uint32_t t0, std::uint32_t t1) { tiles.each_rect(t0, t1, f); });
}

} // namespace

template <typename Out, typename A, typename W, typename S>
int matmul_qu8xqx8_32_vexa_wrapper(Out &out, const A &act, const W &w, const S &ws, kxn::OpGraph *graph) {
    constexpr bool kSignedWeights = kSignedCodes<W>;
    if (w.dim(2) != 32 || w.dim(3) != 4) {
        NN_LOG_ERROR("%s:541::ERROR:matmul_qu8xqx8_vexa_impl got invalid weight shape: [%zu,%zu,%zu,%zu]\n", kFile,
                     zu(w.dim(0)), zu(w.dim(1)), zu(w.dim(2)), zu(w.dim(3)));
        return kFailed;
    }
    NN_LOG(11,
           "%s:548:matmul_qu8xqx8_vexa execute... a_dims=%zdx%zdx%zdx%zd b_dims=%zdx%zdx%zdx%zd "
           "ws_dims=%zdx%zdx%zdx%zd out_dims=%zdx%zdx%zdx%zd, (%s)\n",
           kFile, z(act.dim(0)), z(act.dim(1)), z(act.dim(2)), z(act.dim(3)), z(w.dim(0)), z(w.dim(1)), z(32), z(4),
           z(ws.dim(0)), z(ws.dim(1)), z(ws.dim(2)), z(ws.dim(3)), z(out.dim(0)), z(out.dim(1)), z(out.dim(2)),
           z(out.dim(3)),
           kSignedWeights ? "int matmul_qu8xqx8_32_vexa_wrapper(QuantInt32 &, const QuantUint8 &, const QuantInt8 &, "
                            "const QuantInt32 &)"
                          : "int matmul_qu8xqx8_32_vexa_wrapper(QuantInt32 &, const QuantUint8 &, const QuantUint8 "
                            "&, const QuantInt32 &)");
    const std::uint64_t nb = w.dim(0), groups = w.dim(1);
    const std::uint8_t *a = data_of(act);
    const std::int32_t *sums = data_of(ws);
    std::int32_t *o = data_of(out);
    if constexpr (kSignedWeights) {
        const std::uint64_t rows = act.dim(2), stride = act.dim(3), words = nb * 32, span = 4 * groups;
        if (rows == 0 || nb == 0) return 0;
        if (count(ws) < words || out.dim(3) < words || count(out) < (rows - 1) * out.dim(3) + words) {
            log_operands_too_small("matmul_qu8xqx8_vexa_impl");
            return kFailed;
        }
        // The kernel reads 4 G bytes of each row; rows that reach past the activations (a depth that is not a
        // multiple of 4, whose extra bytes meet zero weights) are read from zero-padded copies.
        const std::uint64_t have = count(act);
        std::uint64_t first_short = rows;
        while (first_short > 0 && (first_short - 1) * stride + span > have)
            --first_short;
        std::vector<std::uint8_t> tails((rows - first_short) * span, 0);
        for (std::uint64_t r = first_short; r < rows; ++r)
            if (r * stride < have)
                std::memcpy(tails.data() + (r - first_short) * span, a + r * stride, have - r * stride);
        const auto kfull = static_cast<std::uint32_t>(groups >> 5), krest = static_cast<std::uint32_t>(groups & 31);
        const auto *wd = reinterpret_cast<const std::int8_t *>(data_of(w));
        // Column blocks are independent: with several rows, the rows meet one run of blocks at a time, whose
        // weights (at most 128 KiB) stay in the core's cache for all of them instead of streaming in once per
        // row (which bounds the product when several cores share the outer cache).
        const std::uint64_t block_bytes = groups * 128;
        const std::uint64_t run =
            rows == 1 ? nb : std::clamp<std::uint64_t>((128u << 10) / std::max<std::uint64_t>(block_bytes, 1), 1, nb);
        // Tiles write their own output words: in an environment with vector workers, they are theirs.
        const auto rect = [&](std::uint64_t r0, std::uint64_t r1, std::uint64_t b0, std::uint64_t b1) {
            for (std::uint64_t bb = b0; bb < b1; bb += run) {
                const auto n = static_cast<std::uint32_t>(std::min(run, b1 - bb));
                // The rows in place and the short rows copied out are each evenly spaced: the kernel takes
                // a run of either at once (it shares each weight load between rows).
                for (std::uint64_t r = r0; r < r1;) {
                    const bool placed = r < first_short;
                    const std::uint64_t end = placed ? std::min(r1, first_short) : r1;
                    const std::uint8_t *row = placed ? a + r * stride : tails.data() + (r - first_short) * span;
                    matmul_qu8xqi8_32(o + r * out.dim(3) + 32 * bb, row, wd + bb * block_bytes, sums + 32 * bb, n,
                                      kfull, krest, static_cast<std::uint32_t>(end - r), placed ? stride : span,
                                      static_cast<std::size_t>(out.dim(3)));
                    r = end;
                }
            }
        };
        spread_tiles(graph, rows, nb, std::min(rows, kRowUnit) * 32 * span, kSignedMacPicos, rect);
        return 0;
    } else {
        const std::uint64_t batches = act.dim(0), rows = std::uint64_t{act.dim(1)} * act.dim(2), k = act.dim(3);
        if (batches == 0 || rows == 0) return 0;
        if (nb % batches != 0) {
            NN_LOG_ERROR("%s:560::ERROR:matmul_qu8xqx8_vexa_impl: %zu weight blocks do not divide into %zu batches\n",
                         kFile, static_cast<std::size_t>(nb), static_cast<std::size_t>(batches));
            return kFailed;
        }
        const std::uint64_t per_batch = nb / batches, ws_row = std::uint64_t{ws.dim(1)} * ws.dim(2) * ws.dim(3);
        if (groups != (k + 3) / 4 || count(ws) < (batches - 1) * ws_row + per_batch * 32 ||
            count(out) < batches * rows * per_batch * 32) {
            log_operands_too_small("matmul_qu8xqx8_vexa_impl");
            return kFailed;
        }
        const std::int32_t a_off = act.interface_offset(), w_off = w.interface_offset();
        const auto c0 = static_cast<std::int32_t>(wrap(std::int64_t{a_off}) * wrap(k) * wrap(std::int64_t{w_off}));
        const std::uint8_t *wd = data_of(w);
        // Rows of one batch at once, against that batch's weights.
        const auto rect = [&](std::uint64_t u0, std::uint64_t u1, std::uint64_t b0, std::uint64_t b1) {
            for (std::uint64_t row = u0; row < u1;) {
                const std::uint64_t b = row / rows, end = std::min(u1, (b + 1) * rows);
                kxn::matmul_qu8xqu8_32_row(o + row * per_batch * 32 + 32 * b0, a + row * k,
                                           wd + (b * per_batch + b0) * groups * 128, sums + b * ws_row + 32 * b0,
                                           static_cast<std::uint32_t>(b1 - b0), static_cast<std::uint32_t>(k), w_off,
                                           c0, static_cast<std::uint32_t>(end - row), k, per_batch * 32);
                row = end;
            }
        };
        spread_tiles(graph, batches * rows, per_batch, std::min(batches * rows, kRowUnit) * 32 * k, kUnsignedMacPicos,
                     rect);
        return 0;
    }
}

// --- operand preparation ---

namespace {

std::uint32_t pad_to(std::uint32_t x, std::uint32_t m) {
    return static_cast<std::uint32_t>((std::uint64_t{x} + m - 1) / m * m - x);
}

// Four rows (before, after) of the table, row i at word i d3.
template <typename Out> int write_pad_table(Out &out, const std::uint32_t (&rows)[4][2]) {
    const unsigned d3 = out.dim(3);
    if (out.rank() != 4 || d3 < 2 || count(out) < 3ull * d3 + 2) {
        log_operands_too_small("pad table");
        return kFailed;
    }
    std::int32_t *p = data_of(out);
    for (unsigned i = 0; i < 4; ++i) {
        p[i * d3] = static_cast<std::int32_t>(rows[i][0]);
        p[i * d3 + 1] = static_cast<std::int32_t>(rows[i][1]);
    }
    return 0;
}

} // namespace

template <typename Out, typename In> int gen_weight_paddings(Out &out, const In &w) {
    const std::uint32_t n = w.dim(2), k = w.dim(3), pn = pad_to(n, 32), pk = pad_to(k, 4);
    NN_LOG(11, "%s:101:gen_weight_paddings: outdepth: %zu pad by %zu, in depth: %zu pad by %zu\n", kFile, zu(n), zu(pn),
           zu(k), zu(pk));
    const std::uint32_t rows[4][2] = {{0, 0}, {0, 0}, {0, pn}, {0, pk}};
    return write_pad_table(out, rows);
}

template <typename Out, typename In> int gen_gemmsumA_paddings(Out &out, const In &w) {
    const std::uint32_t n = w.dim(2), pn = pad_to(n, 32);
    NN_LOG(11, "%s:138:gen_gemmsumA_paddings: outdepth: %zu pad by %zu\n", kFile, zu(n), zu(pn));
    const std::uint32_t rows[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, pn}};
    return write_pad_table(out, rows);
}

template <typename Out, typename In> int gen_bias_paddings(Out &out, const In &bias) {
    const std::uint32_t n = bias.dim(3), pn = pad_to(n, 32);
    NN_LOG(11, "%s:116:gen_weight_paddings: outdepth: %zu pad by %zu\n", kFile, zu(n), zu(pn));
    const std::uint32_t rows[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, pn}};
    return write_pad_table(out, rows);
}

template <typename T> int repack_matmul_weights(T &out, const T &in, kxn::OpGraph *graph) {
    if (out.dim(2) != 32 || out.dim(3) != 4) {
        NN_LOG_ERROR("%s:173::ERROR:matmul weight repack got invalid weight repack shape: [%zu,%zu,%zu,%zu]\n", kFile,
                     zu(out.dim(0)), zu(out.dim(1)), zu(out.dim(2)), zu(out.dim(3)));
        return kFailed;
    }
    const std::uint64_t blocks = out.dim(0), groups = out.dim(1), row_len = in.dim(3);
    const std::uint64_t in_rows = std::uint64_t{in.dim(0)} * in.dim(1) * in.dim(2);
    if (blocks * groups == 0) return 0;
    if (row_len < 4 * groups || in_rows < 32 * blocks) {
        log_operands_too_small("matmul weight repack");
        return kFailed;
    }
    using E = typename T::element_type;
    constexpr float lo = kSignedCodes<T> ? -128.0f : 0.0f, hi = kSignedCodes<T> ? 127.0f : 255.0f;
    const float in_scale = in.interface_scale(), recip = out.interface_scale_recip();
    const auto in_off = static_cast<float>(in.interface_offset()), out_off = static_cast<float>(out.interface_offset());
    // Each of the 256 codes requantized once; the blocks then take codes from the table, or move unchanged
    // when the table maps every code to itself. The table depends on the four parameters alone: the weights
    // are repacked at every execution, and this thread's last tables are taken again instead of 256
    // requantizations each time.
    struct Table {
        std::array<float, 4> key{};
        bool made = false, same = true;
        std::array<E, 256> code{};
    };
    thread_local Table tables[4];
    thread_local unsigned next = 0;
    const std::array<float, 4> key{in_scale, recip, in_off, out_off};
    const Table *found = nullptr;
    for (const Table &t : tables)
        if (t.made && std::memcmp(t.key.data(), key.data(), sizeof key) == 0) found = &t;
    if (found == nullptr) {
        Table &t = tables[next];
        next = (next + 1) % std::size(tables);
        t.key = key;
        t.same = true;
        for (unsigned c = 0; c < 256; ++c) {
            const E from = static_cast<E>(c);
            const float real = in_scale * (static_cast<float>(from) - in_off);
            const float code = std::nearbyint(std::fma(real, recip, out_off));
            t.code[c] = !(code == code) ? E(0) : static_cast<E>(std::clamp(code, lo, hi));
            t.same = t.same && t.code[c] == from;
        }
        t.made = true;
        found = &t;
    }
    const std::array<E, 256> &table = found->code;
    const bool same = found->same;
    const auto *src = reinterpret_cast<const std::uint8_t *>(data_of(in));
    auto *dst = reinterpret_cast<std::uint8_t *>(data_of(out));
    // A block of 32 rows is a word transpose of their first 4 x groups codes; blocks write only their own
    // output bytes, so that runs of them are the workers'. The weights rarely change between executions:
    // each chunk is built aside and stored only where it differs, so that the copies the product's threads
    // hold of the packed weights stay valid instead of coming back from this thread's cache every time.
    const std::size_t block_bytes = 128 * groups;
    constexpr std::uint64_t kChunkGroups = 32;
    const auto run = [&](std::uint64_t b0, std::uint64_t b1) {
        alignas(64) std::uint8_t chunk[128 * kChunkGroups];
        for (std::uint64_t blk = b0; blk < b1; ++blk)
            for (std::uint64_t g0 = 0; g0 < groups; g0 += kChunkGroups) {
                const std::uint64_t n = std::min(kChunkGroups, groups - g0);
                kxn::weights_word_transpose_32_rows(chunk, src + 32 * blk * row_len + 4 * g0,
                                                    static_cast<std::uint32_t>(n), row_len);
                if (!same)
                    for (std::size_t i = 0; i < 128 * n; ++i)
                        chunk[i] = static_cast<std::uint8_t>(table[chunk[i]]);
                kxn::ops::store_changed(dst + blk * block_bytes + 128 * g0, chunk, 128 * n);
            }
    };
    if (graph == nullptr || blocks > UINT32_MAX || groups > UINT32_MAX) {
        run(0, blocks);
        return 0;
    }
    kxn::ops::spread_units(graph, 0, static_cast<std::uint32_t>(blocks), 2 * block_bytes,
                           [&](std::uint32_t b0, std::uint32_t b1) { run(b0, b1); });
    return 0;
}

template <typename Out, typename W> int matmul_Vexa_compute_in_offset_vec(Out &out, const W &w, const Tensor &zp) {
    if (out.dim(0) != w.dim(0)) {
        NN_LOG_ERROR("%s:212::ERROR:matmul_Vexa_compute_in_offset_vec got invalid weight shape: [%zu,%zu,%zu,%zu]\n",
                     kFile, zu(w.dim(0)), zu(w.dim(1)), zu(w.dim(2)), zu(w.dim(3)));
        return kFailed;
    }
    const std::uint64_t rows = std::uint64_t{w.dim(0)} * w.dim(2), len = w.dim(3);
    if (count(zp) == 0 || count(w) < rows * len || count(out) < rows) {
        log_operands_too_small("matmul_Vexa_compute_in_offset_vec");
        return kFailed;
    }
    const std::uint32_t o = static_cast<std::uint32_t>(truncated(kxn::ops::scalar_at_origin(zp)));
    const auto *codes = data_of(w);
    std::int32_t *dst = data_of(out);
    // The rows' sums land in the output's words, then each becomes -(sum x zero point) there.
    auto *sums = reinterpret_cast<std::uint32_t *>(dst);
    if constexpr (kSignedCodes<W>)
        kxn::weights_row_sums_s8(sums, codes, rows, len);
    else
        kxn::weights_row_sums_u8(sums, codes, rows, len);
    for (std::uint64_t r = 0; r < rows; ++r)
        dst[r] = static_cast<std::int32_t>(0u - sums[r] * o);
    return 0;
}

template <typename Out, typename W> int matmul_Vexa_compute_in_offset_vec_alt(Out &out, const W &w, const Tensor &zp) {
    if (out.dim(0) != w.dim(0)) {
        NN_LOG_ERROR(
            "%s:269::ERROR:matmul_Vexa_compute_in_offset_vec_alt got invalid weight shape: [%zu,%zu,%zu,%zu]\n", kFile,
            zu(w.dim(0)), zu(w.dim(1)), zu(w.dim(2)), zu(w.dim(3)));
        return kFailed;
    }
    const std::uint64_t slabs = std::uint64_t{w.dim(0)} * w.dim(1), len = std::uint64_t{w.dim(2)} * w.dim(3);
    if (count(zp) == 0 || count(out) < slabs * 32) {
        log_operands_too_small("matmul_Vexa_compute_in_offset_vec_alt");
        return kFailed;
    }
    const std::uint32_t o = static_cast<std::uint32_t>(truncated(kxn::ops::scalar_at_origin(zp))) & 0xFFu;
    const std::uint64_t whole = len / 128 * 128;
    const auto *codes = data_of(w);
    std::int32_t *dst = data_of(out);
    for (std::uint64_t s = 0; s < slabs; ++s, codes += len, dst += 32) {
        std::uint32_t lane[32] = {};
        for (std::uint64_t p = 0; p < whole; p += 32)
            for (unsigned j = 0; j < 32; ++j)
                lane[j] += static_cast<std::uint32_t>(std::int32_t{codes[p + j]});
        for (unsigned j = 0; j < 32; ++j)
            dst[j] = static_cast<std::int32_t>(0u - lane[j] * o);
    }
    return 0;
}

template <typename Out, typename Ws, typename Bias>
int matmul_add_bias_to_weight_sum_impl(Out &out, const Ws &ws, const Bias &bias) {
    const unsigned n = ws.dim(3), rows = ws.dim(0);
    // The output is written row by row at its own width; the bias row is the weight-sum row's or row 0.
    if (ws.dim(0) != out.dim(0) || ws.dim(1) != 1 || out.dim(1) != 1 || bias.dim(1) != 1 || ws.dim(2) != 1 ||
        out.dim(2) != 1 || bias.dim(2) != 1 || bias.dim(3) != n || out.dim(3) < n || (rows != 0 && bias.dim(0) == 0)) {
        NN_LOG_ERROR("%s:330::ERROR:matmul_add_bias_to_weight_sum got invalid shapes!\n", kFile);
        return kRejected;
    }
    const float ws_scale = ws.interface_scale(), out_scale = out.interface_scale(), bias_scale = bias.interface_scale();
    if (ws_scale != out_scale) {
        NN_LOG_ERROR("%s:338::ERROR:matmul_add_bias_to_weight_sum weight sum scale: %f != output scale: %f\n", kFile,
                     double(ws_scale), double(out_scale));
        return kRejected;
    }
    const float r = bias_scale / out_scale;
    const kxn::MatmulRescale pair = kxn::matmul_rescale_pair(r);
    if (bias.interface_offset() != 0 || out.interface_offset() != 0) {
        NN_LOG_ERROR("%s:346::ERROR:matmul_add_bias_to_weight_sum 0!= bias_offset: %d or 0!= out_offset: %d\n", kFile,
                     bias.interface_offset(), out.interface_offset());
        return kRejected;
    }
    const bool requantize = std::fabs(out_scale - bias_scale) > 1.0e-5f;
    NN_LOG(11, "%s:364:MatMul_add_bias_to_weight_sum execute! %s\n", kFile,
           requantize ? "will requantize bias" : "bias does not need requantize");
    if (requantize)
        NN_LOG(11,
               "%s:370:MatMul_add_bias_to_weight_sum bias scale: %f, out scale: %f, will use q_scale: %u to represent "
               "real scale: %.23f\n",
               kFile, double(bias_scale), double(out_scale), pair.q_scale, double(r));
    const std::int32_t *w = data_of(ws), *b = data_of(bias);
    std::int32_t *o = data_of(out);
    const bool per_row = bias.dim(0) == ws.dim(0);
    for (unsigned row = 0; row < rows; ++row) {
        const std::int32_t *brow = b + std::size_t{per_row ? row : 0u} * n;
        for (unsigned i = 0; i < n; ++i) {
            std::int64_t add = brow[i];
            if (requantize) {
                // The shift and the product in 64 bits, the product wrapping there.
                const std::uint64_t moved = pair.shift >= 64 ? 0 : static_cast<std::uint64_t>(add) << pair.shift;
                add = static_cast<std::int64_t>(moved * pair.q_scale + (std::uint64_t{1} << 30)) >> 31;
            }
            // Stored only where it changes: every thread of the product reads these sums, and keeps its copy.
            const std::int32_t v = sat32(std::int64_t{w[std::size_t{row} * n + i]} + add);
            std::int32_t &dst = o[std::size_t{row} * out.dim(3) + i];
            if (dst != v) dst = v;
        }
    }
    return 0;
}

// --- output rescale ---

// Each code depends on its own accumulator alone: in an environment with vector workers, runs of the
// accumulators are theirs. Where the work fills every thread, thread j takes the tiles that run j of the
// product took (the same count of runs over the same tiles: see spread_tiles), so that each thread reads the
// words it wrote itself instead of words from another core's cache; less work goes in runs of whole rows.

template <typename Out, typename In> int rescale_matmul_wrapper(Out &out, const In &in, kxn::OpGraph *graph) {
    using E = typename Out::element_type;
    constexpr bool k8 = sizeof(E) == 1, kSigned16 = !k8 && std::is_signed_v<E>;
    const char *fmt =
        k8 ? "%s:444:matmul_rescale_32_to_8_vexa execute... in_dims=%zdx%zdx%zdx%zd out_dims=%zdx%zdx%zdx%zd\n"
        : kSigned16
            ? "%s:479:matmul_rescale_32_to_16_vexa execute... in_dims=%zdx%zdx%zdx%zd out_dims=%zdx%zdx%zdx%zd\n"
            : "%s:461:matmul_rescale_32_to_16_vexa execute... in_dims=%zdx%zdx%zdx%zd out_dims=%zdx%zdx%zdx%zd\n";
    NN_LOG(11, fmt, kFile, z(in.dim(0)), z(in.dim(1)), z(in.dim(2)), z(in.dim(3)), z(out.dim(0)), z(out.dim(1)),
           z(out.dim(2)), z(out.dim(3)));
    const kxn::MatmulRescale pair = kxn::matmul_rescale_pair(in.interface_scale() / out.interface_scale());
    const std::uint64_t t = in.total_storage_elements();
    if (out.total_storage_elements() < t) {
        log_operands_too_small("matmul rescale");
        return kFailed;
    }
    const auto q = static_cast<std::int32_t>(pair.q_scale);
    const auto run = [&](std::uint64_t first, std::uint64_t n) {
        if constexpr (k8)
            kxn::matmul_rescale_i32_to_u8(data_of(out) + first, data_of(in) + first, n, q, pair.shift,
                                          out.interface_offset());
        else if constexpr (kSigned16)
            kxn::matmul_rescale_i32_to_i16(data_of(out) + first, data_of(in) + first, n, q, pair.shift);
        else
            kxn::matmul_rescale_i32_to_u16(data_of(out) + first, data_of(in) + first, n, q, pair.shift);
    };
    const std::uint64_t width = std::max<std::uint64_t>(in.dim(3), 1), rows = (t + width - 1) / width;
    if (graph == nullptr || rows > UINT32_MAX) {
        run(0, t);
        return 0;
    }
    const std::size_t row_bytes = width * (sizeof(std::int32_t) + sizeof(E));
    const std::uint64_t threads = share_threads(graph);
    const Tiles tiles = dealt_tiles(rows, (width + 31) / 32, threads);
    const std::uint64_t n = tiles.count();
    if (threads > 1 && n <= UINT32_MAX && rows * row_bytes / kxn::ops::kPrepShareBytes >= threads) {
        const auto runs = static_cast<std::uint32_t>(std::min(threads, n));
        kxn::ops::spread_indexed_shares(
            graph, 0, runs, runs, [&](std::uint32_t k, std::uint32_t, std::uint32_t, std::uint32_t) {
                const auto units = static_cast<std::uint32_t>(n);
                tiles.each_rect(kxn::ops::share_start(units, runs, k), kxn::ops::share_start(units, runs, k + 1),
                                [&](std::uint64_t r0, std::uint64_t r1, std::uint64_t b0, std::uint64_t b1) {
                                    const std::uint64_t c0 = 32 * b0, c1 = std::min(width, 32 * b1);
                                    if (c0 == 0 && c1 == width) {
                                        const std::uint64_t first = r0 * width;
                                        run(first, std::min(t, r1 * width) - first);
                                        return;
                                    }
                                    for (std::uint64_t r = r0; r < r1 && r * width + c0 < t; ++r)
                                        run(r * width + c0, std::min(t - (r * width + c0), c1 - c0));
                                });
            });
        return 0;
    }
    kxn::ops::spread_units(graph, 0, static_cast<std::uint32_t>(rows), row_bytes,
                           [&](std::uint32_t r0, std::uint32_t r1) {
                               const std::uint64_t first = r0 * width;
                               run(first, std::min(t, r1 * width) - first);
                           });
    return 0;
}

template <typename Out, typename In, typename Q, typename F>
int rescale_per_channel_matmul_wrapper(Out &out, const In &in, const Q &q, const F &scales) {
    if (count(scales) == 0) {
        log_operands_too_small("matmul per-channel rescale");
        return kFailed;
    }
    const float r0 = (in.interface_scale() * data_of(scales)[0]) / out.interface_scale();
    const std::uint32_t shift = kxn::matmul_rescale_pair(r0).shift;
    const std::uint64_t rows = std::uint64_t{in.dim(0)} * in.dim(1) * in.dim(2), channels = in.dim(3);
    if (rows == 0) return 0;
    NN_LOG(11,
           "%s:515:matmul_rescale_per_channel_32_to_8_vexa execute... in_dims=%zdx%zdx%zdx%zd "
           "out_dims=%zdx%zdx%zdx%zd\n",
           kFile, z(in.dim(0)), z(in.dim(1)), z(in.dim(2)), z(in.dim(3)), z(out.dim(0)), z(out.dim(1)), z(out.dim(2)),
           z(out.dim(3)));
    if (count(q) < channels || count(in) < rows * channels || count(out) < rows * channels) {
        log_operands_too_small("matmul per-channel rescale");
        return kFailed;
    }
    kxn::matmul_rescale_i32_to_u8_per_channel(data_of(out), data_of(in), rows, static_cast<std::uint32_t>(channels),
                                              data_of(q), shift, out.interface_offset());
    return 0;
}

template int matmul_qu8xqx8_32_vexa_wrapper(ConcreteTensor<Tdefs::QuantInt32> &,
                                            const ConcreteTensor<Tdefs::QuantUint8> &,
                                            const ConcreteTensor<Tdefs::QuantInt8> &,
                                            const ConcreteTensor<Tdefs::QuantInt32> &, kxn::OpGraph *);
template int matmul_qu8xqx8_32_vexa_wrapper(ConcreteTensor<Tdefs::QuantInt32> &,
                                            const ConcreteTensor<Tdefs::QuantUint8> &,
                                            const ConcreteTensor<Tdefs::QuantUint8> &,
                                            const ConcreteTensor<Tdefs::QuantInt32> &, kxn::OpGraph *);
template int rescale_matmul_wrapper(ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantInt32> &,
                                    kxn::OpGraph *);
template int repack_matmul_weights(ConcreteTensor<Tdefs::QuantInt8> &, const ConcreteTensor<Tdefs::QuantInt8> &,
                                   kxn::OpGraph *);

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::ops::ImplOp;

template <typename O, typename A, typename W, typename S>
int product_on_graph(CT<O> &out, const CT<A> &act, const CT<W> &w, const CT<S> &ws, kxn::OpGraph &graph) {
    return matmul_qu8xqx8_32_vexa_wrapper(out, act, w, ws, &graph);
}
template <typename O, typename A, typename W, typename S>
using ProductOp = kxn::ops::GraphImplOp<&product_on_graph<O, A, W, S>, 4, CT<O>, CT<A>, CT<W>, CT<S>>;
template <typename T> int repack_on_graph(CT<T> &out, const CT<T> &in, kxn::OpGraph &graph) {
    return repack_matmul_weights(out, in, &graph);
}
template <typename T> using RepackOp = kxn::ops::GraphImplOp<&repack_on_graph<T>, 4, CT<T>, CT<T>>;
template <typename O, typename I> using WeightPadOp = ImplOp<&gen_weight_paddings<CT<O>, CT<I>>, CT<O>, CT<I>>;
template <typename O, typename I> using SumPadOp = ImplOp<&gen_gemmsumA_paddings<CT<O>, CT<I>>, CT<O>, CT<I>>;
template <typename O, typename I> using BiasPadOp = ImplOp<&gen_bias_paddings<CT<O>, CT<I>>, CT<O>, CT<I>>;
template <typename O, typename W>
using OffsetOp = ImplOp<&matmul_Vexa_compute_in_offset_vec<CT<O>, CT<W>>, CT<O>, CT<W>, Tensor>;
template <typename O, typename W>
using OffsetAltOp = ImplOp<&matmul_Vexa_compute_in_offset_vec_alt<CT<O>, CT<W>>, CT<O>, CT<W>, Tensor>;
template <typename O, typename S, typename B>
using FoldOp = ImplOp<&matmul_add_bias_to_weight_sum_impl<CT<O>, CT<S>, CT<B>>, CT<O>, CT<S>, CT<B>>;
template <typename O, typename I> int rescale_on_graph(CT<O> &out, const CT<I> &in, kxn::OpGraph &graph) {
    return rescale_matmul_wrapper(out, in, &graph);
}
template <typename O, typename I> using RescaleOp = kxn::ops::GraphImplOp<&rescale_on_graph<O, I>, 4, CT<O>, CT<I>>;
template <typename O, typename I, typename Q, typename F>
using ChannelRescaleOp =
    ImplOp<&rescale_per_channel_matmul_wrapper<CT<O>, CT<I>, CT<Q>, CT<F>>, CT<O>, CT<I>, CT<Q>, CT<F>>;

using s = QuantInt32;
using S = QuantInt32_TCM;

constexpr kxn::OpImplDef kMatmulOptOps[] = {
    // The product: main-memory and TCM operands in the combinations prepared graphs use.
    kxn::op_entry<ProductOp<s, QuantUint8, QuantInt8, s>>("v::MatMul_u8_x8", "MatMul_u8_x8@fs.fB.fb.fs"),
    kxn::op_entry<ProductOp<S, QuantUint8_TCM, QuantInt8_TCM, S>>("v::MatMul_u8_x8", "MatMul_u8_x8@Fs.FB.Fb.Fs"),
    kxn::op_entry<ProductOp<s, QuantUint8_TCM, QuantInt8_TCM, S>>("v::MatMul_u8_x8", "MatMul_u8_x8@fs.FB.Fb.Fs"),
    kxn::op_entry<ProductOp<S, QuantUint8_TCM, QuantUint8_TCM, S>>("v::MatMul_u8_x8", "MatMul_u8_x8@Fs.FB*2.Fs"),
    kxn::op_entry<ProductOp<s, QuantUint8, QuantUint8, s>>("v::MatMul_u8_x8", "MatMul_u8_x8@fs.fB*2.fs"),
    kxn::op_entry<ProductOp<s, QuantUint8, QuantUint8_TCM, s>>("v::MatMul_u8_x8", "MatMul_u8_x8@fs.fB.FB.fs"),
    kxn::op_entry<ProductOp<S, QuantUint8_TCM, QuantUint8_TCM, s>>("v::MatMul_u8_x8", "MatMul_u8_x8@Fs.FB*2.fs"),
    kxn::op_entry<ProductOp<S, QuantUint8, QuantInt8, s>>("v::MatMul_u8_x8", "MatMul_u8_x8@Fs.fB.fb.fs"),
    kxn::op_entry<ProductOp<S, QuantUint8_TCM, QuantUint8, S>>("v::MatMul_u8_x8", "MatMul_u8_x8@Fs.FB.fB.Fs"),
    kxn::op_entry<ProductOp<S, QuantUint8_TCM, QuantInt8, s>>("v::MatMul_u8_x8", "MatMul_u8_x8@Fs.FB.fb.fs"),
    kxn::op_entry<ProductOp<s, QuantUint8_TCM, QuantUint8, s>>("v::MatMul_u8_x8", "MatMul_u8_x8@fs.FB.fB.fs"),
    // Operand preparation.
    kxn::op_entry<RepackOp<QuantUint8>>("v::MatMul_Vexa_weight_repacking", "MatMul_Vexa_weight_repacking@fB*2"),
    kxn::op_entry<RepackOp<QuantUint8_TCM>>("v::MatMul_Vexa_weight_repacking", "MatMul_Vexa_weight_repacking@FB*2"),
    kxn::op_entry<RepackOp<QuantInt8>>("v::MatMul_Vexa_weight_repacking", "MatMul_Vexa_weight_repacking@fb*2"),
    kxn::op_entry<RepackOp<QuantInt8_TCM>>("v::MatMul_Vexa_weight_repacking", "MatMul_Vexa_weight_repacking@Fb*2"),
    kxn::op_entry<WeightPadOp<Int32, QuantInt8>>("v::MatMul_Vexa_weight_pad", "MatMul_Vexa_weight_pad@fi.fb"),
    kxn::op_entry<WeightPadOp<Int32_TCM, QuantInt8_TCM>>("v::MatMul_Vexa_weight_pad", "MatMul_Vexa_weight_pad@Fi.Fb"),
    kxn::op_entry<WeightPadOp<Int32, QuantUint8>>("v::MatMul_Vexa_weight_pad", "MatMul_Vexa_weight_pad@fi.fB"),
    kxn::op_entry<WeightPadOp<Int32_TCM, QuantUint8_TCM>>("v::MatMul_Vexa_weight_pad", "MatMul_Vexa_weight_pad@Fi.FB"),
    kxn::op_entry<SumPadOp<Int32, QuantInt8>>("v::MatMul_Vexa_gemmsumA_pad", "MatMul_Vexa_gemmsumA_pad@fi.fb"),
    kxn::op_entry<SumPadOp<Int32_TCM, QuantInt8_TCM>>("v::MatMul_Vexa_gemmsumA_pad", "MatMul_Vexa_gemmsumA_pad@Fi.Fb"),
    kxn::op_entry<SumPadOp<Int32, QuantUint8>>("v::MatMul_Vexa_gemmsumA_pad", "MatMul_Vexa_gemmsumA_pad@fi.fB"),
    kxn::op_entry<SumPadOp<Int32_TCM, QuantUint8_TCM>>("v::MatMul_Vexa_gemmsumA_pad", "MatMul_Vexa_gemmsumA_pad@Fi.FB"),
    kxn::op_entry<OffsetOp<s, QuantUint8>>("v::MatMul_Vexa_in_offset_vec", "MatMul_Vexa_in_offset_vec@fs.fB.t"),
    kxn::op_entry<OffsetOp<S, QuantUint8_TCM>>("v::MatMul_Vexa_in_offset_vec", "MatMul_Vexa_in_offset_vec@Fs.FB.t"),
    kxn::op_entry<OffsetOp<s, QuantInt8>>("v::MatMul_Vexa_in_offset_vec", "MatMul_Vexa_in_offset_vec@fs.fb.t"),
    kxn::op_entry<OffsetOp<S, QuantInt8_TCM>>("v::MatMul_Vexa_in_offset_vec", "MatMul_Vexa_in_offset_vec@Fs.Fb.t"),
    kxn::op_entry<OffsetAltOp<s, QuantUint8>>("v::MatMul_Vexa_in_offset_vec_alt",
                                              "MatMul_Vexa_in_offset_vec_alt@fs.fB.t"),
    kxn::op_entry<OffsetAltOp<S, QuantUint8_TCM>>("v::MatMul_Vexa_in_offset_vec_alt",
                                                  "MatMul_Vexa_in_offset_vec_alt@Fs.FB.t"),
    kxn::op_entry<OffsetAltOp<s, QuantInt8>>("v::MatMul_Vexa_in_offset_vec_alt",
                                             "MatMul_Vexa_in_offset_vec_alt@fs.fb.t"),
    kxn::op_entry<OffsetAltOp<S, QuantInt8_TCM>>("v::MatMul_Vexa_in_offset_vec_alt",
                                                 "MatMul_Vexa_in_offset_vec_alt@Fs.Fb.t"),
    kxn::op_entry<FoldOp<s, s, s>>("v::MatMul_add_bias_to_weight_sum", "MatMul_add_bias_to_weight_sum@fs*3"),
    kxn::op_entry<FoldOp<S, S, S>>("v::MatMul_add_bias_to_weight_sum", "MatMul_add_bias_to_weight_sum@Fs*3"),
    kxn::op_entry<FoldOp<s, S, s>>("v::MatMul_add_bias_to_weight_sum", "MatMul_add_bias_to_weight_sum@fs.Fs.fs"),
    kxn::op_entry<BiasPadOp<Int32, s>>("v::MatMul_Vexa_bias_pad", "MatMul_Vexa_bias_pad@fi.fs"),
    kxn::op_entry<BiasPadOp<Int32_TCM, S>>("v::MatMul_Vexa_bias_pad", "MatMul_Vexa_bias_pad@Fi.Fs"),
    // Output rescale.
    kxn::op_entry<RescaleOp<QuantUint8, s>>("v::MatMul_Vexa_qu8_rescale", "MatMul_Vexa_qu8_rescale@fB.fs"),
    kxn::op_entry<RescaleOp<QuantUint8_TCM, S>>("v::MatMul_Vexa_qu8_rescale", "MatMul_Vexa_qu8_rescale@FB.Fs"),
    kxn::op_entry<ChannelRescaleOp<QuantUint8, s, Int32, PlainFloat>>(
        "v::MatMul_Vexa_qu8_per_channel_rescale", "MatMul_Vexa_qu8_per_channel_rescale@fB.fs.fi.ff"),
    kxn::op_entry<ChannelRescaleOp<QuantUint8_TCM, S, Int32_TCM, PlainFloat_TCM>>(
        "v::MatMul_Vexa_qu8_per_channel_rescale", "MatMul_Vexa_qu8_per_channel_rescale@FB.Fs.Fi.Ff"),
    kxn::op_entry<RescaleOp<QuantInt16, s>>("v::MatMul_Vexa_qi16_rescale", "MatMul_Vexa_qi16_rescale@fh.fs"),
    kxn::op_entry<RescaleOp<QuantInt16_TCM, S>>("v::MatMul_Vexa_qi16_rescale", "MatMul_Vexa_qi16_rescale@Fh.Fs"),
    kxn::op_entry<RescaleOp<QuantUint16, s>>("v::MatMul_Vexa_qu16_rescale", "MatMul_Vexa_qu16_rescale@fH.fs"),
    kxn::op_entry<RescaleOp<QuantUint16_TCM, S>>("v::MatMul_Vexa_qu16_rescale", "MatMul_Vexa_qu16_rescale@FH.Fs"),
};
static_assert(std::size(kMatmulOptOps) == 44);

} // namespace

KXN_OP_FILE("matmul/matmul_opt", kMatmulOptOps)
