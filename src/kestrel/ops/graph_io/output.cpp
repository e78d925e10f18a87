// The graph output operators: they hand a graph's results to its caller by copying one result tensor into
// a tensor the graph owns, a graph output (the caller's buffer for this execution) or a persistent state
// tensor that keeps its contents until the next execution writes it. Flat results are queued as DMA on the
// graph's manager, which the execution waits for before it returns; crouton results are turned into flat
// rows on the calling thread, by the conversion kernel when the valid region starts on a block boundary and
// fills the destination's depth, tile by tile otherwise. The slice forms write into part of a larger
// destination, and the dynamic forms first carry the valid dims of a shape record to the destination.
//
// Everything these operators are given comes from the serialized graph or the caller. Operand classes and
// constant slice geometry are checked when the graph is restored; at execution every write is checked
// against the destination it lands in, so a graph that asks for more than is there fails instead of
// writing past the caller's buffer.

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "crouton/crouton.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dyn_validation.h"
#include "kxn/interface.h"
#include "kxn/io_roles.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "kxn/typical_op.h"
#include "prep_spread.h"
#include "reshape_dims.h"

namespace {

constexpr const char *kFile = "output";
constexpr std::uint32_t kDstBypass = 0x10000000; // DMA writes into the destination bypass the data cache
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

using Dims4 = std::array<std::uint32_t, 4>;

// One address per thread, telling a spread's calling thread from its workers.
const void *thread_token() {
    static thread_local char token;
    return &token;
}

// --- destination selection ---

// kind 1 names persistent state tensor `index`, any other kind graph output `index`. Null (logged) when
// there is none.
Tensor *select_destination(kxn::OpGraph &g, std::int32_t kind, std::int32_t index) {
    if (kind == 1) return g.get_persistent_state_tensor(index);
    return g.get_output(index);
}

std::uint32_t dma_flags(const kxn::OpGraph &g) {
    return g.output_dma_bypass != 0 ? kDstBypass : 0u;
}

template <unsigned N> std::uint64_t product(const std::uint32_t *d) {
    std::uint64_t p = 1;
    for (unsigned i = 0; i < N; ++i)
        p *= d[i];
    return p;
}

// The destination must hold a dense (full dims) buffer of elements of es bytes: its storage and a buffer to
// write to. Logged when it does not.
template <unsigned N> bool destination_holds(Tensor &dst, const std::uint32_t *full, unsigned es, const char *who) {
    const std::uint64_t need = product<N>(full) * es;
    const std::uint64_t have = dst.total_storage_bytes();
    if (need > have || (need != 0 && dst.raw_data() == nullptr)) {
        NN_LOG_ERROR("%s:61::ERROR:%s: destination holds %llu bytes, the copy needs %llu.\n", kFile, who,
                     static_cast<unsigned long long>(dst.raw_data() == nullptr ? 0 : have),
                     static_cast<unsigned long long>(need));
        return false;
    }
    return true;
}

// The slice [start, start + extent) lies inside full in every dim.
template <unsigned N>
bool slice_inside(const std::uint32_t *extent, const std::uint32_t *start, const std::uint32_t *full) {
    for (unsigned i = 0; i < N; ++i)
        if (std::uint64_t(start[i]) + extent[i] > full[i]) return false;
    return true;
}

// A row run (the last two dims of the slice) is copied as one piece, so it must be contiguous in the
// destination: the slice spans the destination's last dim, or its next-to-last extent is at most 1.
template <unsigned N> bool rows_contiguous(const std::uint32_t *extent, const std::uint32_t *full) {
    return extent[N - 1] == full[N - 1] || extent[N - 2] <= 1;
}

template <unsigned N>
void log_bad_slice(const char *who, const std::uint32_t *extent, const std::uint32_t *start,
                   const std::uint32_t *full) {
    NN_LOG_ERROR("%s:95::ERROR:%s: slice of extent [%u,%u,%u,%u%s] at [%u,%u,%u,%u%s] does not fit destination "
                 "[%u,%u,%u,%u%s] in contiguous rows.\n",
                 kFile, who, extent[0], extent[1], extent[2], extent[3], N == 5 ? ",..." : "", start[0], start[1],
                 start[2], start[3], N == 5 ? ",..." : "", full[0], full[1], full[2], full[3], N == 5 ? ",..." : "");
}

template <unsigned N> std::array<std::uint32_t, N> current_dims(const Tensor &t) {
    std::array<std::uint32_t, N> d{};
    for (unsigned i = 0; i < N; ++i)
        d[i] = t.dim(i);
    return d;
}
template <unsigned N> std::array<std::uint32_t, N> max_dims(const Tensor &t) {
    std::array<std::uint32_t, N> d{};
    for (unsigned i = 0; i < N; ++i)
        d[i] = t.max_dim(i);
    return d;
}

// --- the tile store window over a destination ---

template <unsigned E> struct Window : tileExt::TileStoreWindow<E, 4> {
    // base = the destination's buffer, dims full, region and start as given; strides dense over full.
    Window(Tensor &dst, const Dims4 &full, const Dims4 &region, const Dims4 &start) {
        this->base = dst.raw_data();
        this->elem_bytes = E;
        for (unsigned i = 0; i < 4; ++i) {
            this->full_dims[i] = full[i];
            this->dims[i] = region[i];
            this->offsets[i] = start[i];
        }
        this->strides[3] = E;
        this->strides[2] = full[3] * this->strides[3];
        this->strides[1] = full[2] * this->strides[2];
        this->strides[0] = full[1] * this->strides[1];
        std::size_t offset = 0;
        for (unsigned i = 0; i < 4; ++i)
            offset += std::size_t(start[i]) * this->strides[i];
        this->origin = static_cast<unsigned char *>(this->base) + offset;
    }
};

// --- crouton copy ---

// Copies crouton `in` into the destination laid out with full dims F, at start (none: at 0 with region F,
// else with region the source's current dims). 0, or -1 when there is no destination or the region does not
// fit it.
template <typename CT>
int out_via_tiles(const Tensor &in_t, const Dims4 &F, std::int32_t kind, std::int32_t index, kxn::OpGraph &graph,
                  const Dims4 *start) {
    using L = typename CT::layout_type;
    constexpr unsigned E = L::element_size;
    constexpr unsigned BW = L::LayoutDef::BW;
    const L &in = static_cast<const L &>(in_t);

    Tensor *dst = select_destination(graph, kind, index);
    if (dst == nullptr) {
        NN_LOG_ERROR("%s:214::ERROR:bad input in out_via_tiles.\n", kFile);
        return -1;
    }
    const Dims4 zero{};
    const Dims4 &at = start != nullptr ? *start : zero;
    const Dims4 region = start != nullptr ? current_dims<4>(in) : F;
    if (!slice_inside<4>(region.data(), at.data(), F.data())) {
        log_bad_slice<4>("out_via_tiles", region.data(), at.data(), F.data());
        return -1;
    }
    if (!destination_holds<4>(*dst, F.data(), E, "out_via_tiles")) return -1;
    if (product<4>(region.data()) == 0) return 0;
    Window<E> win(*dst, F, region, at);

    const auto &shape = *in.shape_ptr;
    const unsigned pb = shape.pad_offsets[0], ph = shape.pad_offsets[1], pw = shape.pad_offsets[2],
                   pd = shape.pad_offsets[3];
    const unsigned *P = shape.padded_dims;

    if constexpr (E == 1 || E == 2) {
        // The kernel walks whole blocks from the region's first one, so the region must start on a block
        // boundary and lie inside the block grid; it may start in any block, not only the first.
        const bool aligned = ph % 8 == 0 && pw % BW == 0 && pd % 32 == 0;
        const bool inside = std::uint64_t(pb) + region[0] <= P[0] && std::uint64_t(ph) + region[1] <= P[1] &&
                            std::uint64_t(pw) + region[2] <= P[2] && std::uint64_t(pd) + region[3] <= P[3];
        if (aligned && inside && region[3] == F[3] && in.storage != nullptr) {
            const std::uint32_t db = P[3] / 32, rb = (P[2] / BW) * db;
            const std::size_t per_batch = std::size_t(P[1] / 8) * rb;
            const std::size_t first = std::size_t(pb) * per_batch + std::size_t(ph / 8) * rb + (pw / BW) * db + pd / 32;
            for (unsigned b = 0; b < region[0]; ++b) {
                const kxn::crouton_desc desc{
                    in.storage + first + b * per_batch, db, rb, region[2], region[1], region[3]};
                unsigned char *out = win.origin + std::size_t(b) * win.strides[0];
                if constexpr (E == 1) {
                    // Block rows write rows of their own (no run spills past its row), so they spread over the
                    // idle workers of the kernel before this node. The calling thread's rows stay in its cache
                    // for whoever reads the result next on it; a worker's rows of whole runs go past the caches,
                    // since the caller reads them from memory sooner than from the worker's cache.
                    const std::uint32_t rows_of_blocks = (region[1] + 7) / 8;
                    const void *const caller = thread_token();
                    const bool whole_runs = region[3] % 32 == 0;
                    kxn::ops::spread_units(&graph, 0, rows_of_blocks, std::size_t{8} * region[2] * region[3],
                                           [&](std::uint32_t h0, std::uint32_t h1) {
                                               kxn::crouton_desc part = desc;
                                               part.blocktab += std::size_t{h0} * rb;
                                               part.height = std::min(region[1], 8 * h1) - 8 * h0;
                                               unsigned char *to = out + std::size_t{8} * h0 * win.strides[1];
                                               if (whole_runs && thread_token() != caller)
                                                   kxn::convert_from_crouton_b_runs(
                                                       to, part, static_cast<std::int64_t>(win.strides[1]), true);
                                               else
                                                   convert_from_crouton_b(to, &part, 8,
                                                                          static_cast<std::int32_t>(win.strides[1]));
                                           });
                } else
                    convert_from_crouton_h(out, &desc, static_cast<std::int32_t>(win.strides[1] / 2));
            }
            return 0;
        }
    }

    // One tile per block of the source: starting at -ph and -pw puts every tile on a block, and the window
    // drops what lies outside the region. Tile rows and columns count from the valid region, tile channels
    // from the stored ones, so a tile read at channel d holds valid channels from d - pd on.
    alignas(128) unsigned char buf[E == 4 ? 8192 : 2048];
    const int H = int(region[1]), W = int(region[2]), D = int(region[3]) + int(pd);
    for (unsigned b = 0; b < region[0]; ++b)
        for (int h = -int(ph); h < H; h += 8) {
            const unsigned rows = std::min(unsigned(H - h), 8u);
            for (int w = -int(pw); w < W; w += int(BW))
                for (int d = 0; d < D; d += 32) {
                    const void *tile = in.read_tile(rows, buf, b, h, w, d);
                    win.write_tile(rows, tile, b, h, w, d - int(pd));
                }
        }
    return 0;
}

// --- flat copies by DMA ---

// Rank-4 slice of extent r (the source, read contiguously from src) into a destination of full dims A at
// start B. The caller has checked that it fits.
void queue_slice_4d(kxn::OpGraph &graph, unsigned char *dst_base, const unsigned char *src, const Dims4 &r,
                    const Dims4 &A, const Dims4 &B, unsigned es) {
    std::uint64_t s[4];
    s[3] = es;
    s[2] = A[3] * s[3];
    s[1] = A[2] * s[2];
    s[0] = A[1] * s[1];
    unsigned char *dst = dst_base;
    for (unsigned i = 0; i < 4; ++i)
        dst += B[i] * s[i];
    const std::uint64_t row = std::uint64_t(r[2]) * r[3] * es;
    const std::uint64_t batch = r[1] * row;
    const std::uint32_t flags = dma_flags(graph);
    for (std::uint32_t b = 0; b < r[0]; ++b) {
        if (row == s[1])
            graph.dma.do_memcpy(dst, src, std::uint32_t(batch), flags);
        else
            graph.dma.do_memcpy2d(dst, src, std::uint32_t(row), r[1], std::uint32_t(s[1]), std::uint32_t(row), flags);
        src += batch;
        dst += s[0];
    }
}

// The rank-4 flat slice shared by the constant-geometry and the dynamic forms.
template <typename CT>
int slice_via_dma(const Tensor &in_t, const Dims4 &A, const Dims4 &B, std::int32_t kind, std::int32_t index,
                  kxn::OpGraph &graph) {
    using L = typename CT::layout_type;
    constexpr unsigned es = L::element_size;
    const L &in = static_cast<const L &>(in_t);
    Tensor *dst = select_destination(graph, kind, index);
    if (dst == nullptr) {
        NN_LOG_ERROR("%s:131::ERROR:bad input in output_slice_via_dma_layout.\n", kFile);
        return -1;
    }
    const Dims4 r = current_dims<4>(in);
    if (!slice_inside<4>(r.data(), B.data(), A.data()) || !rows_contiguous<4>(r.data(), A.data())) {
        log_bad_slice<4>("output_slice_via_dma_layout", r.data(), B.data(), A.data());
        return -1;
    }
    if (!destination_holds<4>(*dst, A.data(), es, "output_slice_via_dma_layout")) return -1;
    if (product<4>(r.data()) == 0) return 0;
    queue_slice_4d(graph, static_cast<unsigned char *>(dst->raw_data()), static_cast<const unsigned char *>(in.storage),
                   r, A, B, es);
    return 0;
}

Dims4 shape_dims4(const Tensor &t) {
    const auto &s = static_cast<const TensorShape<4u> &>(t);
    return {s.shape_dims[0], s.shape_dims[1], s.shape_dims[2], s.shape_dims[3]};
}
std::int32_t sel_kind(const Tensor &S) {
    return static_cast<std::int32_t>(static_cast<const TensorShape<4u> &>(S).shape_dims[2]);
}
std::int32_t sel_index(const Tensor &S) {
    return static_cast<std::int32_t>(static_cast<const TensorShape<4u> &>(S).shape_dims[3]);
}

} // namespace

// --- the implementations ---

template <typename CT>
int output_via_dma_impl(const Tensor &in_t, const Tensor & /*A*/, const Tensor &S, kxn::OpGraph &graph) {
    using L = typename CT::layout_type;
    constexpr unsigned es = L::element_size;
    const L &in = static_cast<const L &>(in_t);
    const Dims4 r = current_dims<4>(in);
    const std::uint64_t bytes = product<4>(r.data()) * es;
    Tensor *dst = select_destination(graph, sel_kind(S), sel_index(S));
    if (dst == nullptr) {
        NN_LOG_ERROR("%s:64::ERROR:bad output select in output_via_dma_layout.\n", kFile);
        return -1;
    }
    NN_LOG(11, "%s:68:out=%p in=%p size=%zd\n", kFile, dst->raw_data(), static_cast<const void *>(in.storage),
           static_cast<ssize_t>(bytes));
    // The source's own dims decide the length, so the destination must be checked to hold it.
    if (!destination_holds<4>(*dst, r.data(), es, "output_via_dma_layout")) return -1;
    graph.dma.do_memcpy(dst->raw_data(), in.storage, static_cast<std::uint32_t>(bytes), dma_flags(graph));
    return 0;
}

template <typename CT>
int output_via_tile_impl(const Tensor &in, const Tensor &A, const Tensor &S, kxn::OpGraph &graph) {
    return out_via_tiles<CT>(in, shape_dims4(A), sel_kind(S), sel_index(S), graph, nullptr);
}

template <typename CT>
int output_slice_via_dma_impl(const Tensor &in, const Tensor &A, const Tensor &B, const Tensor &S,
                              kxn::OpGraph &graph) {
    return slice_via_dma<CT>(in, shape_dims4(A), shape_dims4(B), sel_kind(S), sel_index(S), graph);
}

template <typename CT>
int output_slice_via_dma_impl_5d(const Tensor &in_t, const Tensor &A_t, const Tensor &B_t, const Tensor &S,
                                 kxn::OpGraph &graph) {
    using L = typename CT::layout_type;
    constexpr unsigned es = L::element_size;
    const L &in = static_cast<const L &>(in_t);
    const std::uint32_t *A = static_cast<const TensorShape<5u> &>(A_t).shape_dims;
    const std::uint32_t *B = static_cast<const TensorShape<5u> &>(B_t).shape_dims;
    Tensor *dst = select_destination(graph, sel_kind(S), sel_index(S));
    if (dst == nullptr) {
        NN_LOG_ERROR("%s:131::ERROR:bad input in output_slice_via_dma_layout.\n", kFile);
        return -1;
    }
    const std::array<std::uint32_t, 5> r = current_dims<5>(in);
    if (!slice_inside<5>(r.data(), B, A) || !rows_contiguous<5>(r.data(), A)) {
        log_bad_slice<5>("output_slice_via_dma_layout", r.data(), B, A);
        return -1;
    }
    if (!destination_holds<5>(*dst, A, es, "output_slice_via_dma_layout")) return -1;
    if (product<5>(r.data()) == 0) return 0;

    std::uint64_t s[5];
    s[4] = es;
    for (int i = 3; i >= 0; --i)
        s[i] = A[i + 1] * s[i + 1];
    unsigned char *dst0 = static_cast<unsigned char *>(dst->raw_data());
    for (unsigned i = 0; i < 5; ++i)
        dst0 += B[i] * s[i];
    const auto *src = static_cast<const unsigned char *>(in.storage);
    const std::uint64_t row = std::uint64_t(r[3]) * r[4] * es, plane = r[2] * row, block = r[1] * plane;
    const std::uint32_t flags = dma_flags(graph);
    for (std::uint32_t i0 = 0; i0 < r[0]; ++i0) {
        const unsigned char *sp = src + i0 * block;
        unsigned char *dp = dst0 + i0 * s[0];
        if (plane == s[1]) {
            graph.dma.do_memcpy(dp, sp, std::uint32_t(block), flags);
            continue;
        }
        for (std::uint32_t i1 = 0; i1 < r[1]; ++i1, sp += plane, dp += s[1]) {
            if (row == s[2])
                graph.dma.do_memcpy(dp, sp, std::uint32_t(plane), flags);
            else
                graph.dma.do_memcpy2d(dp, sp, std::uint32_t(row), r[2], std::uint32_t(s[2]), std::uint32_t(row), flags);
        }
    }
    return 0;
}

template <typename CT>
int output_slice_via_tile_impl(const Tensor &in, const Tensor &A, const Tensor &B, const Tensor &S,
                               kxn::OpGraph &graph) {
    const Dims4 start = shape_dims4(B);
    return out_via_tiles<CT>(in, shape_dims4(A), sel_kind(S), sel_index(S), graph, &start);
}

// --- dynamic shapes ---

namespace {

// A shape record holds valid dims in row 0 and max dims in row 1 of a (1, 1, 2, n) tensor.
bool record_fits(const Tensor &R) {
    return R.rank() == 4 && R.dim(0) >= 1 && R.dim(1) >= 1 && R.dim(2) >= 2 && R.dim(3) >= 4;
}

float record_at(const Tensor &R, long row, long k) {
    const long c[4] = {0, 0, row, k};
    kxn::InterfaceRef ir;
    const void *p = R.element_addr(4, c, &ir);
    // Shape-only tensors have no elements to read.
    return p != nullptr && ir.entry != nullptr ? ir.entry->read_float(ir.obj, p) : 0.0f;
}

// Truncated to an unsigned value; negative values and NaN give 0, values beyond the range its top.
std::uint32_t to_dim(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

} // namespace

// Writes in's valid dims and max dims into the shape record out.
int get_dynamic_shape_impl(Tensor &out, const Tensor &in) {
    const unsigned n = in.rank();
    if (n > 0 && (out.rank() != 4 || out.dim(0) < 1 || out.dim(1) < 1 || out.dim(2) < 2 || out.dim(3) < n)) {
        NN_LOG_ERROR("%s:300::ERROR:get_dynamic_shape: record cannot hold %u dims.\n", kFile, n);
        return -1;
    }
    for (unsigned k = 0; k < n; ++k) {
        for (long row = 0; row < 2; ++row) {
            const long c[4] = {0, 0, row, long(k)};
            kxn::InterfaceRef ir;
            void *p = out.element_addr(4, c, &ir);
            if (p == nullptr || ir.entry == nullptr) return -1;
            ir.entry->write_float(ir.obj, p, static_cast<float>(row == 0 ? in.dim(k) : in.max_dim(k)));
        }
    }
    return 0;
}

// Sets the destination's valid dims from the record and answers the source's dynamic state.
template <typename CT>
int output_slice_validation(const Tensor &in, const Tensor &R, const Tensor & /*B*/, const Tensor &S,
                            kxn::OpGraph &graph) {
    const unsigned n = R.rank();
    std::uint32_t v[4], m[4];
    for (unsigned k = 0; k < 4; ++k) {
        v[k] = to_dim(record_at(R, 0, k));
        m[k] = to_dim(record_at(R, 1, k));
    }
    Tensor *dst = select_destination(graph, sel_kind(S), sel_index(S));
    // Without a destination there is nothing to set; the copy step reports it. Valid dims are set only on a
    // rank-4 destination and never above its max dims.
    if (dst != nullptr && dst->rank() == 4 && n == 4) {
        std::uint32_t M[4];
        bool same = true;
        for (unsigned k = 0; k < 4; ++k) {
            M[k] = dst->max_dim(k);
            same = same && record_at(R, 1, k) == static_cast<float>(M[k]);
        }
        std::uint32_t result[4];
        bool ok = true;
        if (same) {
            for (unsigned k = 0; k < 4; ++k)
                result[k] = v[k];
        } else {
            ok = reshape_valid_dims(result, 4, v, m, M);
        }
        if (ok) {
            for (unsigned k = 0; k < 4; ++k)
                ok = ok && result[k] <= M[k];
            if (ok)
                dst->set_valid_dims(result);
            else
                NN_LOG_ERROR("%s:330::ERROR:valid dims [%u,%u,%u,%u] above the destination's max dims.\n", kFile,
                             result[0], result[1], result[2], result[3]);
        }
    }
    return static_cast<int>(in.get_dynamic_state());
}

template <typename CT>
int output_slice_via_dma_impl_dynamic(const Tensor &in, const Dims4 &full, const Tensor &B, std::int32_t kind,
                                      std::int32_t index, kxn::OpGraph &graph) {
    return slice_via_dma<CT>(in, full, shape_dims4(B), kind, index, graph);
}

template <typename CT>
int output_slice_via_tile_impl_dynamic(const Tensor &in, const Dims4 &full, const Tensor &B, std::int32_t kind,
                                       std::int32_t index, kxn::OpGraph &graph) {
    const Dims4 start = shape_dims4(B);
    return out_via_tiles<CT>(in, full, kind, index, graph, &start);
}

// The copy step of the dynamic slices: the full dims come from the shape record's first row.
template <auto Copy>
int dyn_slice_copy(const Tensor &in, const Tensor &R, const Tensor &B, const Tensor &S, kxn::OpGraph &graph) {
    Dims4 full{};
    const unsigned n = std::min(R.dim(3), 4u);
    for (unsigned k = 0; k < n; ++k)
        full[k] = to_dim(record_at(R, 0, k));
    return Copy(in, full, B, sel_kind(S), sel_index(S), graph);
}

// The "_dyn" wrapper of the dynamic slices: the shared rule, once the shape record is known to hold the dims.
template <auto Validate, auto Copy> struct DynSliceWrapper {
    static int wrapper_impl(const Tensor &in, const Tensor &R, const Tensor &B, const Tensor &S, kxn::OpGraph &graph) {
        if (!record_fits(R)) {
            NN_LOG_ERROR("%s:360::ERROR:shape record of rank %u cannot hold four valid and max dims.\n", kFile,
                         R.rank());
            return -1;
        }
        return kxn::dyn_validation_general<&dyn_slice_copy<Copy>, Validate>::wrapper_impl(in, R, B, S, graph);
    }
};

// --- operator classes ---

namespace {

template <typename T> bool is_a(const Tensor *t) {
    return t != nullptr && dynamic_cast<const T *>(t) != nullptr;
}

[[noreturn]] void refuse(const char *what) {
    NN_LOG_ERROR("%s:400::ERROR:output operator refused at restore: %s\n", kFile, what);
    throw std::runtime_error(what);
}

// Shape operand i of a restored operator holds rank-N shape dims.
template <unsigned N> const std::uint32_t *shape_operand(const Tensor *t) {
    if (!is_a<TensorShape<N>>(t)) refuse("a shape operand is not a shape of the expected rank");
    return static_cast<const TensorShape<N> *>(t)->shape_dims;
}

// What each form checks when it is restored and how it runs; In is the source's layout class.
template <typename CT> struct Source {
    using L = typename CT::layout_type;
    static const L &check(const Tensor *t, unsigned rank) {
        if (!is_a<L>(t) || t->rank() != rank) refuse("the source is not of the operator's layout");
        return *static_cast<const L *>(t);
    }
};

template <unsigned N>
void check_constant_slice(const Tensor &src, const std::uint32_t *A, const std::uint32_t *B, bool contiguous_rows,
                          unsigned es) {
    std::array<std::uint32_t, N> r{};
    for (unsigned i = 0; i < N; ++i)
        r[i] = src.max_dim(i);
    if (!slice_inside<N>(r.data(), B, A)) refuse("the slice lies outside the destination's full dims");
    if (contiguous_rows && !rows_contiguous<N>(r.data(), A)) refuse("the slice's rows are not contiguous");
    if (product<N>(A) * es > kMaxBytes) refuse("the destination's full dims are too large");
}

template <typename CT> struct FlatOutput {
    static constexpr unsigned kInputs = 3, kFlags = 0x20;
    static void check(const Tensor *const *in) {
        Source<CT>::check(in[0], 4);
        shape_operand<4>(in[1]);
        shape_operand<4>(in[2]);
    }
    static int run(const Tensor *const *in, kxn::OpGraph &g) {
        return output_via_dma_impl<CT>(*in[0], *in[1], *in[2], g);
    }
};

template <typename CT> struct CroutonOutput {
    static constexpr unsigned kInputs = 3, kFlags = 4;
    static void check(const Tensor *const *in) {
        Source<CT>::check(in[0], 4);
        const std::uint32_t *A = shape_operand<4>(in[1]);
        shape_operand<4>(in[2]);
        if (product<4>(A) * CT::layout_type::element_size > kMaxBytes) refuse("the extent is too large");
    }
    static int run(const Tensor *const *in, kxn::OpGraph &g) {
        return output_via_tile_impl<CT>(*in[0], *in[1], *in[2], g);
    }
};

template <typename CT> struct FlatSlice {
    static constexpr unsigned kInputs = 4, kFlags = 0x20;
    static void check(const Tensor *const *in) {
        const auto &src = Source<CT>::check(in[0], 4);
        check_constant_slice<4>(src, shape_operand<4>(in[1]), shape_operand<4>(in[2]), true,
                                CT::layout_type::element_size);
        shape_operand<4>(in[3]);
    }
    static int run(const Tensor *const *in, kxn::OpGraph &g) {
        return output_slice_via_dma_impl<CT>(*in[0], *in[1], *in[2], *in[3], g);
    }
};

template <typename CT> struct FlatSlice5d {
    static constexpr unsigned kInputs = 4, kFlags = 0x20;
    static void check(const Tensor *const *in) {
        const auto &src = Source<CT>::check(in[0], 5);
        check_constant_slice<5>(src, shape_operand<5>(in[1]), shape_operand<5>(in[2]), true,
                                CT::layout_type::element_size);
        shape_operand<4>(in[3]);
    }
    static int run(const Tensor *const *in, kxn::OpGraph &g) {
        return output_slice_via_dma_impl_5d<CT>(*in[0], *in[1], *in[2], *in[3], g);
    }
};

template <typename CT> struct CroutonSlice {
    static constexpr unsigned kInputs = 4, kFlags = 4;
    static void check(const Tensor *const *in) {
        const auto &src = Source<CT>::check(in[0], 4);
        check_constant_slice<4>(src, shape_operand<4>(in[1]), shape_operand<4>(in[2]), false,
                                CT::layout_type::element_size);
        shape_operand<4>(in[3]);
    }
    static int run(const Tensor *const *in, kxn::OpGraph &g) {
        return output_slice_via_tile_impl<CT>(*in[0], *in[1], *in[2], *in[3], g);
    }
};

template <typename CT, bool Flat> constexpr auto dyn_copy_step() {
    if constexpr (Flat)
        return &output_slice_via_dma_impl_dynamic<CT>;
    else
        return &output_slice_via_tile_impl_dynamic<CT>;
}

template <typename CT, bool Flat> struct DynSlice {
    static constexpr unsigned kInputs = 4, kFlags = Flat ? 0x20 : 4;
    using wrapper = DynSliceWrapper<&output_slice_validation<CT>, dyn_copy_step<CT, Flat>()>;
    static void check(const Tensor *const *in) {
        Source<CT>::check(in[0], 4);
        if (in[1] == nullptr || in[1]->rank() != 4 || in[1]->max_dim(2) < 2 || in[1]->max_dim(3) < 4)
            refuse("the shape record cannot hold four valid and max dims");
        shape_operand<4>(in[2]);
        shape_operand<4>(in[3]);
    }
    static int run(const Tensor *const *in, kxn::OpGraph &g) {
        return wrapper::wrapper_impl(*in[0], *in[1], *in[2], *in[3], g);
    }
};

// An operator of no outputs over one form: operands checked at restore, then the form's run at execution.
template <typename Form> class OutputOp final : public kxn::TypicalOpIoBase<0, Form::kInputs> {
public:
    explicit OutputOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<0, Form::kInputs>(d) { Form::check(this->inputs.data()); }

    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override { return run(*graph); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Form::kFlags; }
    const char *get_description() const override { return ""; }

private:
    int run(kxn::OpGraph &graph) const { return Form::run(this->inputs.data(), graph); }
};

// The shape record writer: one output (the record), one input.
class GetDynamicShapeOp final : public kxn::TypicalOpIoBase<1, 1> {
public:
    explicit GetDynamicShapeOp(kxn::Deserz &d) : TypicalOpIoBase(d) {
        const Tensor *in = inputs[0];
        const Tensor *out = outputs[0].get();
        if (in == nullptr || out == nullptr) refuse("get_dynamic_shape lacks an operand");
        const unsigned n = in->rank();
        if (n > 0 && (out->rank() != 4 || out->max_dim(0) < 1 || out->max_dim(1) < 1 || out->max_dim(2) < 2 ||
                      out->max_dim(3) < n))
            refuse("the shape record cannot hold the input's dims");
    }

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    int run() const { return get_dynamic_shape_impl(*outputs[0], *inputs[0]); }
};

template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

constexpr kxn::OpImplDef kOutputOps[] = {
    // Whole results.
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantUint8>>>>("v::*Output", "*Output@fB.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantUint8>>>>("v::*Output", "*Output@FB.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantInt8>>>>("v::*Output", "*Output@fb.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantInt8>>>>("v::*Output", "*Output@Fb.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantUint16>>>>("v::*Output", "*Output@fH.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantUint16>>>>("v::*Output", "*Output@FH.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantInt16>>>>("v::*Output", "*Output@fh.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantInt16>>>>("v::*Output", "*Output@Fh.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<PlainFloat16>>>>("v::*Output", "*Output@fe.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<PlainFloat16>>>>("v::*Output", "*Output@Fe.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantInt32>>>>("v::*Output", "*Output@fs.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<QuantInt32>>>>("v::*Output", "*Output@Fs.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<Int32>>>>("v::*Output", "*Output@fi.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<Int32>>>>("v::*Output", "*Output@Fi.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<PlainFloat>>>>(
        "v::*Output", "*Output@ff.s4*2.",
        &kxn::io_role_hook<OutputOp<FlatOutput<CT<PlainFloat>>>, kxn::IoRole::whole_output_copy>),
    kxn::op_entry<OutputOp<FlatOutput<CT<PlainFloat>>>>("v::*Output", "*Output@Ff.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<Int64>>>>("v::*Output", "*Output@fl.s4*2."),
    kxn::op_entry<OutputOp<FlatOutput<CT<Int64>>>>("v::*Output", "*Output@Fl.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QUint8Crouton>>>>("v::*Output", "*Output@cB.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QUint8Crouton>>>>("v::*Output", "*Output@CB.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QInt8Crouton>>>>("v::*Output", "*Output@cb.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QInt8Crouton>>>>("v::*Output", "*Output@Cb.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QUint16Crouton>>>>("v::*Output", "*Output@cH.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QUint16Crouton>>>>("v::*Output", "*Output@CH.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QInt16Crouton>>>>("v::*Output", "*Output@ch.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QInt16Crouton>>>>("v::*Output", "*Output@Ch.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<F16Crouton>>>>("v::*Output", "*Output@ce.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<F16Crouton>>>>("v::*Output", "*Output@Ce.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QInt32Crouton>>>>("v::*Output", "*Output@cs.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<QInt32Crouton>>>>("v::*Output", "*Output@Cs.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<Int32Crouton>>>>("v::*Output", "*Output@ci.s4*2."),
    kxn::op_entry<OutputOp<CroutonOutput<CT<Int32Crouton>>>>("v::*Output", "*Output@Ci.s4*2."),

    // Slices of a larger destination.
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantUint8>>>>("v::*OutputSlice", "*OutputSlice@fB.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantUint8>>>>("v::*OutputSlice", "*OutputSlice@FB.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantInt8>>>>("v::*OutputSlice", "*OutputSlice@fb.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantInt8>>>>("v::*OutputSlice", "*OutputSlice@Fb.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<shflSWeights_TCM>>>>("v::*OutputSlice", "*OutputSlice@Xsb.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantUint16>>>>("v::*OutputSlice", "*OutputSlice@fH.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantUint16>>>>("v::*OutputSlice", "*OutputSlice@FH.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantInt16>>>>("v::*OutputSlice", "*OutputSlice@fh.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantInt16>>>>("v::*OutputSlice", "*OutputSlice@Fh.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<PlainFloat16>>>>("v::*OutputSlice", "*OutputSlice@fe.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<PlainFloat16>>>>("v::*OutputSlice", "*OutputSlice@Fe.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantInt32>>>>("v::*OutputSlice", "*OutputSlice@fs.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<QuantInt32>>>>("v::*OutputSlice", "*OutputSlice@Fs.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<Int32>>>>("v::*OutputSlice", "*OutputSlice@fi.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<Int32>>>>("v::*OutputSlice", "*OutputSlice@Fi.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<PlainFloat>>>>("v::*OutputSlice", "*OutputSlice@ff.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<PlainFloat>>>>("v::*OutputSlice", "*OutputSlice@Ff.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<Int64>>>>("v::*OutputSlice", "*OutputSlice@fl.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice<CT<Int64>>>>("v::*OutputSlice", "*OutputSlice@Fl.s4*3."),
    kxn::op_entry<OutputOp<FlatSlice5d<CT<QuantUint8_5D>>>>("v::*OutputSlice", "*OutputSlice@f5B.s5*2.s4."),
    kxn::op_entry<OutputOp<FlatSlice5d<CT<QuantUint8_5D>>>>("v::*OutputSlice", "*OutputSlice@F5B.s5*2.s4."),
    kxn::op_entry<OutputOp<FlatSlice5d<CT<QuantUint16_5D>>>>("v::*OutputSlice", "*OutputSlice@f5H.s5*2.s4."),
    kxn::op_entry<OutputOp<FlatSlice5d<CT<QuantUint16_5D>>>>("v::*OutputSlice", "*OutputSlice@F5H.s5*2.s4."),
    kxn::op_entry<OutputOp<FlatSlice5d<CT<PlainFloat16_5D>>>>("v::*OutputSlice", "*OutputSlice@f5e.s5*2.s4."),
    kxn::op_entry<OutputOp<FlatSlice5d<CT<PlainFloat16_5D>>>>("v::*OutputSlice", "*OutputSlice@F5e.s5*2.s4."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QUint8Crouton>>>>("v::*OutputSlice", "*OutputSlice@cB.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QUint8Crouton>>>>("v::*OutputSlice", "*OutputSlice@CB.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QInt8Crouton>>>>("v::*OutputSlice", "*OutputSlice@cb.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QInt8Crouton>>>>("v::*OutputSlice", "*OutputSlice@Cb.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QUint16Crouton>>>>("v::*OutputSlice", "*OutputSlice@cH.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QUint16Crouton>>>>("v::*OutputSlice", "*OutputSlice@CH.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QInt16Crouton>>>>("v::*OutputSlice", "*OutputSlice@ch.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QInt16Crouton>>>>("v::*OutputSlice", "*OutputSlice@Ch.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<F16Crouton>>>>("v::*OutputSlice", "*OutputSlice@ce.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<F16Crouton>>>>("v::*OutputSlice", "*OutputSlice@Ce.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QInt32Crouton>>>>("v::*OutputSlice", "*OutputSlice@cs.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<QInt32Crouton>>>>("v::*OutputSlice", "*OutputSlice@Cs.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<Int32Crouton>>>>("v::*OutputSlice", "*OutputSlice@ci.s4*3."),
    kxn::op_entry<OutputOp<CroutonSlice<CT<Int32Crouton>>>>("v::*OutputSlice", "*OutputSlice@Ci.s4*3."),

    // Dynamic shapes.
    kxn::op_entry<GetDynamicShapeOp>("v::get_dynamic_shape_dyn", "get_dynamic_shape_dyn@t*2"),
    kxn::op_entry<OutputOp<DynSlice<CT<QuantUint8>, true>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@fB.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<QuantUint8>, true>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@FB.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<QuantUint16>, true>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@fH.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<QuantUint16>, true>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@FH.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<PlainFloat>, true>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@ff.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<PlainFloat>, true>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@Ff.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<QUint8Crouton>, false>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@cB.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<QUint8Crouton>, false>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@CB.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<QUint16Crouton>, false>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@cH.t.s4*2."),
    kxn::op_entry<OutputOp<DynSlice<CT<QUint16Crouton>, false>>>("v::*OutputSlice_dyn", "*OutputSlice_dyn@CH.t.s4*2."),
};
static_assert(std::size(kOutputOps) == 32 + 39 + 11, "16 whole-result, 20 slice and 6 dynamic rows, most twice");

} // namespace

KXN_OP_FILE("graph_io/output", kOutputOps)
