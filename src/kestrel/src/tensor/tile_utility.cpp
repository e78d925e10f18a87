// Two general tensor utilities: a dims comparison with its log lines, and the copy between tensors of any
// layouts that layout-independent code falls back on. Tensors of one element type and quantization keep
// their codes (a real value in single precision cannot carry every 32- or 64-bit integer); only a change of
// type converts through the two interfaces.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <sys/types.h>

#include "kxn/interface.h"
#include "kxn/layouts.h"
#include "kxn/log.h"
#include "kxn/tensor_info.h"
#include "kxn/tile_access.h"

namespace kxn {

namespace {

// One side of a copy, walked in row-major order of its current dims: a run is the stretch from the
// current element on that the layout keeps at one constant stride, so that a copy moves whole runs
// instead of asking the tensor for every element's address.
struct Run {
    unsigned char *p;
    std::uint64_t len;   // elements
    std::ptrdiff_t step; // elements between neighbours of the run
};

class Walk {
public:
    // How the tensor is addressed: one dense row-major block, a crouton block table, or element by element.
    enum class Kind { dense, blocked, element };

    explicit Walk(const Tensor &t);

    Kind kind() const { return kind_; }
    Run run() const;
    void advance(std::uint64_t n);
    // Dense and blocked walks: the run from element (b, h, w, d) on, to the end of its row or depth block.
    Run run_at(unsigned b, unsigned h, unsigned w, unsigned d) const;

    // Row by row (dense and blocked walks): the channels of row (b, h, w), which a crouton holds in one
    // run per depth block at the same place of each block.
    struct Row {
        Run run;                 // the run at hand
        std::uint64_t left;      // channels of the row after it
        void *const *next_block; // blocked rows: the table entry of the next depth block
        std::size_t next_at;     // and the byte of the row's channels in it
    };
    Row row() const;
    void next_row();
    // Past k channels of the run at hand (k no more than its length).
    void consume(Row &r, std::uint64_t k) const {
        if (k < r.run.len) {
            r.run.p += std::ptrdiff_t(k) * r.run.step * std::ptrdiff_t(es_);
            r.run.len -= k;
        } else if (r.left > 0) {
            r.run.p = static_cast<unsigned char *>(*r.next_block++) + r.next_at;
            r.run.len = std::min<std::uint64_t>(32, r.left);
            r.left -= r.run.len;
        } else {
            r.run.len = 0;
        }
    }

    // Crouton geometry, for block-by-block copies between croutons of one layout.
    struct Blocks {
        void *const *table;
        unsigned side[3]; // BH, BW, 32
        unsigned pads[4];
        std::size_t stride[4]; // block-index strides of b, block row, block column, depth block
        unsigned (*in_block)(unsigned h, unsigned w, unsigned d);
        unsigned es;
    };
    const Blocks &blocks() const { return g_; }
    // Element of padded (h, w, d) inside its block; the common in-block order is computed in place.
    unsigned offset(unsigned h, unsigned w, unsigned d) const {
        return rows_chain_ ? ((h & (g_.side[0] - 1)) * g_.side[1] + (w & (g_.side[1] - 1))) * 32 + (d & 31)
                           : g_.in_block(h, w, d);
    }
    const std::array<unsigned, 4> &dims() const { return e_; }
    // Elements of a rank-4 walk (0 below rank 4).
    std::uint64_t total() const { return total_; }
    unsigned element_size() const { return es_; }

private:
    template <typename L> bool try_flat(const Tensor &t);
    template <typename L> bool try_crouton(const Tensor &t);
    Run blocked_run() const;

    Kind kind_ = Kind::element;
    const Tensor *t_;
    unsigned es_;
    std::array<unsigned, 4> e_{}; // the walk's dims
    std::uint64_t total_ = 0;
    std::uint64_t linear_ = 0; // dense walks
    long c_[4] = {0, 0, 0, 0}; // blocked and element walks
    unsigned char *base_ = nullptr;
    Blocks g_{};
    bool rows_chain_ = false; // crouton in-block order h BW 32 + w 32 + d: full rows follow each other
    unsigned dstep_ = 1;
    unsigned sh_ = 0, sw_ = 0; // log2 of the block's rows and columns
};

template <typename L> bool Walk::try_flat(const Tensor &t) {
    if (L::elem_bytes != es_) return false;
    const auto *l = dynamic_cast<const LayoutTensor<L> *>(&t);
    if (l == nullptr) return false;
    kind_ = Kind::dense;
    base_ = static_cast<unsigned char *>(l->storage);
    return true;
}

template <typename L> bool Walk::try_crouton(const Tensor &t) {
    if (L::elem_bytes != es_) return false;
    const auto *l = dynamic_cast<const LayoutTensor<L> *>(&t);
    if (l == nullptr) return false;
    kind_ = Kind::blocked;
    const unsigned *P = l->shape_ptr->padded_dims;
    g_.table = l->storage;
    g_.side[0] = L::BH;
    g_.side[1] = L::BW;
    g_.side[2] = 32;
    for (unsigned k = 0; k < 4; ++k)
        g_.pads[k] = l->shape_ptr->pad_offsets[k];
    g_.stride[3] = 1;
    g_.stride[2] = P[3] / 32;
    g_.stride[1] = g_.stride[2] * (P[2] / L::BW);
    g_.stride[0] = g_.stride[1] * (P[1] / L::BH);
    g_.in_block = &L::in_block;
    g_.es = es_;
    dstep_ = L::in_block(0, 0, 1) - L::in_block(0, 0, 0);
    rows_chain_ = dstep_ == 1 && L::in_block(0, 1, 0) == 32 && L::in_block(1, 0, 0) == L::BW * 32;
    sh_ = unsigned(std::countr_zero(L::BH));
    sw_ = unsigned(std::countr_zero(L::BW));
    return true;
}

Walk::Walk(const Tensor &t) : t_(&t) {
    es_ = dtype_element_size(t.interface().entry->dtype());
    const std::span<const unsigned> d = t.get_dims();
    // Below rank 4 the walk is an odometer over dims 1 to 3 as far as the rank reaches, dim 0 unbounded;
    // at rank 4 that is the row-major order of the dims, for as many elements as they hold.
    e_ = {d.size() == 4 ? d[0] : ~0u, d.size() > 1 ? d[1] : 1u, d.size() > 2 ? d[2] : 1u, d.size() > 3 ? d[3] : 1u};
    if (d.size() != 4) return;
    total_ = std::uint64_t(e_[0]) * e_[1] * e_[2] * e_[3];
    // The tile bits name the layout family of the tensors that have tiles; the others are tried by size.
    const unsigned bits = t.tile_support_bits();
    if ((bits & tileExt_priv::TILE_SUPPORTED) != 0 && (bits & 0xFu) == es_) {
        if ((bits & tileExt_priv::TILE_BLOCKED) != 0) {
            if (try_crouton<Ldefs::Crouton_8>(t) || try_crouton<Ldefs::Crouton_16>(t) ||
                try_crouton<Ldefs::Crouton_32>(t))
                return;
        } else if (try_flat<Ldefs::Flat_8>(t) || try_flat<Ldefs::Flat_16>(t) || try_flat<Ldefs::Flat_32>(t)) {
            return;
        }
    } else if (bits == 0) {
        if (es_ == 8) {
            try_flat<Ldefs::Flat_64>(t);
        } else if (es_ == 4) {
            try_crouton<Ldefs::WideCrouton_32>(t);
        } else if (es_ == 1) {
            (void)(try_crouton<Ldefs::Crouton4x1_8>(t) || try_crouton<Ldefs::Crouton2x2_8>(t) ||
                   try_crouton<Ldefs::WideCrouton_8>(t) || try_crouton<Ldefs::WideCrouton2x2_8>(t));
        }
    }
}

inline Run Walk::run_at(unsigned b, unsigned h, unsigned w, unsigned d) const {
    if (kind_ == Kind::dense) {
        const std::uint64_t at = ((std::uint64_t(b) * e_[1] + h) * e_[2] + w) * e_[3] + d;
        return {base_ + at * es_, e_[3] - d, 1};
    }
    const std::uint64_t len = std::min<std::uint64_t>(32 - ((d + g_.pads[3]) & 31), e_[3] - d);
    b += g_.pads[0], h += g_.pads[1], w += g_.pads[2], d += g_.pads[3];
    // Block sides are powers of two: shifts and masks instead of divisions.
    const std::size_t block =
        b * g_.stride[0] + std::size_t(h >> sh_) * g_.stride[1] + std::size_t(w >> sw_) * g_.stride[2] + (d >> 5);
    return {static_cast<unsigned char *>(g_.table[block]) + std::size_t(offset(h, w, d)) * es_, len,
            std::ptrdiff_t(dstep_)};
}

Run Walk::blocked_run() const {
    Run r = run_at(unsigned(c_[0]), unsigned(c_[1]), unsigned(c_[2]), unsigned(c_[3]));
    // Rows of exactly one aligned depth block continue into the next column of the block, and whole block
    // rows into the next row.
    const unsigned hr = (unsigned(c_[1]) + g_.pads[1]) & (g_.side[0] - 1);
    const unsigned wc = (unsigned(c_[2]) + g_.pads[2]) & (g_.side[1] - 1);
    if (rows_chain_ && c_[3] == 0 && e_[3] == 32 && (g_.pads[3] & 31) == 0) {
        const unsigned cols = std::min(g_.side[1] - wc, e_[2] - unsigned(c_[2]));
        r.len = std::uint64_t(cols) * 32;
        if (c_[2] == 0 && wc == 0 && cols == g_.side[1] && e_[2] == g_.side[1])
            r.len *= std::min(g_.side[0] - hr, e_[1] - unsigned(c_[1]));
    }
    return r;
}

Run Walk::run() const {
    switch (kind_) {
    case Kind::dense:
        return {base_ + linear_ * es_, total_ - linear_, 1};
    case Kind::blocked:
        return blocked_run();
    default:
        return {static_cast<unsigned char *>(t_->element_addr(4, c_, nullptr)), 1, 1};
    }
}

Walk::Row Walk::row() const {
    if (kind_ == Kind::dense) return {{base_ + linear_ * es_, e_[3], 1}, 0, nullptr, 0};
    const unsigned h = unsigned(c_[1]) + g_.pads[1], w = unsigned(c_[2]) + g_.pads[2], d = g_.pads[3];
    const std::size_t block = (std::size_t(c_[0]) + g_.pads[0]) * g_.stride[0] + std::size_t(h >> sh_) * g_.stride[1] +
                              std::size_t(w >> sw_) * g_.stride[2] + (d >> 5);
    const std::uint64_t first = std::min<std::uint64_t>(32 - (d & 31), e_[3]);
    Row r{};
    r.run = {static_cast<unsigned char *>(g_.table[block]) + std::size_t(offset(h, w, d)) * es_, first,
             std::ptrdiff_t(dstep_)};
    r.left = e_[3] - first;
    r.next_block = g_.table + block + 1;
    r.next_at = std::size_t(offset(h, w, 0)) * es_;
    return r;
}

void Walk::next_row() {
    if (kind_ == Kind::dense) {
        linear_ += e_[3];
        return;
    }
    if (++c_[2] < long(e_[2])) return;
    c_[2] = 0;
    if (++c_[1] < long(e_[1])) return;
    c_[1] = 0;
    ++c_[0];
}

void Walk::advance(std::uint64_t n) {
    if (kind_ == Kind::dense) {
        linear_ += n;
        return;
    }
    // A run may end in another column, row or batch: carry through every dim.
    std::uint64_t d = std::uint64_t(c_[3]) + n;
    if (d < e_[3]) {
        c_[3] = long(d);
        return;
    }
    std::uint64_t w = std::uint64_t(c_[2]) + d / e_[3];
    c_[3] = long(d % e_[3]);
    std::uint64_t h = std::uint64_t(c_[1]) + w / e_[2];
    c_[2] = long(w % e_[2]);
    c_[0] += long(h / e_[1]);
    c_[1] = long(h % e_[1]);
}

template <typename E>
void strided_copy(unsigned char *dst, std::ptrdiff_t ds, const unsigned char *src, std::ptrdiff_t ss, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        E v;
        std::memcpy(&v, src + std::ptrdiff_t(i) * ss * std::ptrdiff_t(sizeof(E)), sizeof(E));
        std::memcpy(dst + std::ptrdiff_t(i) * ds * std::ptrdiff_t(sizeof(E)), &v, sizeof(E));
    }
}

inline void copy_run(unsigned es, const Run &to, const Run &from, std::uint64_t n) {
    if (to.step == 1 && from.step == 1) {
        const std::uint64_t bytes = n * es;
        // A crouton's whole channel run (32 elements) of a known size is moved without a library call;
        // the two tensors' storage never overlaps but where it is one (an element copied onto itself).
        if (to.p == from.p) return;
        switch (bytes) {
        case 32:
            std::memcpy(to.p, from.p, 32);
            break;
        case 64:
            std::memcpy(to.p, from.p, 64);
            break;
        case 128:
            std::memcpy(to.p, from.p, 128);
            break;
        default:
            std::memmove(to.p, from.p, bytes);
        }
        return;
    }
    switch (es) {
    case 1:
        strided_copy<std::uint8_t>(to.p, to.step, from.p, from.step, n);
        break;
    case 2:
        strided_copy<std::uint16_t>(to.p, to.step, from.p, from.step, n);
        break;
    case 4:
        strided_copy<std::uint32_t>(to.p, to.step, from.p, from.step, n);
        break;
    default:
        strided_copy<std::uint64_t>(to.p, to.step, from.p, from.step, n);
        break;
    }
}

// Croutons of one layout whose valid regions sit at the same place in their blocks.
bool same_block_grid(const Walk &to, const Walk &from) {
    if (to.kind() != Walk::Kind::blocked || from.kind() != Walk::Kind::blocked || to.dims() != from.dims())
        return false;
    const Walk::Blocks &a = to.blocks(), &b = from.blocks();
    if (a.in_block != b.in_block || a.es != b.es || a.side[0] != b.side[0] || a.side[1] != b.side[1]) return false;
    for (unsigned k = 0; k < 3; ++k)
        if (a.pads[k + 1] % a.side[k] != b.pads[k + 1] % b.side[k]) return false;
    return true;
}

// Tensors of the same dims, one of them a crouton (c): c's blocks one after another, each channel run of
// a block copied to or from the same elements of the other tensor. Between croutons of one block grid a
// block whose elements are all valid is copied whole.
void copy_by_blocks(const Walk &c, const Walk &other, bool c_is_dst) {
    const Walk::Blocks &a = c.blocks();
    const std::array<unsigned, 4> &e = c.dims();
    const unsigned BH = a.side[0], BW = a.side[1], es = a.es;
    const unsigned block_bytes = BH * BW * 32 * es;
    const bool whole_blocks = c_is_dst ? same_block_grid(c, other) : same_block_grid(other, c);
    const std::ptrdiff_t dstep = a.in_block(0, 0, 1) - a.in_block(0, 0, 0);
    for (unsigned b = 0; b < e[0]; ++b)
        for (unsigned h = 0; h < e[1];) {
            const unsigned hp = h + a.pads[1], rows = std::min(BH - hp % BH, e[1] - h);
            for (unsigned w = 0; w < e[2];) {
                const unsigned wp = w + a.pads[2], cols = std::min(BW - wp % BW, e[2] - w);
                for (unsigned d = 0; d < e[3];) {
                    const unsigned dp = d + a.pads[3], chans = std::min(32 - dp % 32, e[3] - d);
                    if (whole_blocks && rows == BH && cols == BW && chans == 32) {
                        const Run x = c.run_at(b, h, w, d), y = other.run_at(b, h, w, d);
                        std::memmove(c_is_dst ? x.p : y.p, c_is_dst ? y.p : x.p, block_bytes);
                    } else {
                        auto *block = static_cast<unsigned char *>(
                            a.table[(std::size_t(b) + a.pads[0]) * a.stride[0] + std::size_t(hp / BH) * a.stride[1] +
                                    std::size_t(wp / BW) * a.stride[2] + dp / 32]);
                        for (unsigned r = 0; r < rows; ++r)
                            for (unsigned k = 0; k < cols; ++k) {
                                Run x{block + std::size_t(c.offset(hp + r, wp + k, dp)) * es, chans, dstep};
                                // The other tensor's run may end at one of its own depth blocks first.
                                for (unsigned done = 0; done < chans;) {
                                    Run y = other.run_at(b, h + r, w + k, d + done);
                                    const std::uint64_t m = std::min<std::uint64_t>(y.len, chans - done);
                                    if (c_is_dst)
                                        copy_run(es, x, y, m);
                                    else
                                        copy_run(es, y, x, m);
                                    x.p += std::ptrdiff_t(m) * dstep * std::ptrdiff_t(es);
                                    done += unsigned(m);
                                }
                            }
                    }
                    d += chans;
                }
                w += cols;
            }
            h += rows;
        }
}

// Whole rows of one depth: each row's channels run by run on both sides.
void copy_rows(Walk &to, Walk &from, std::uint64_t rows) {
    const unsigned es = from.element_size();
    for (std::uint64_t k = 0; k < rows; ++k) {
        Walk::Row a = to.row(), b = from.row();
        while (a.run.len > 0 && b.run.len > 0) {
            const std::uint64_t m = std::min(a.run.len, b.run.len);
            copy_run(es, a.run, b.run, m);
            to.consume(a, m);
            from.consume(b, m);
        }
        to.next_row();
        from.next_row();
    }
}

bool row_walk(const Walk &w) {
    return w.kind() == Walk::Kind::dense || w.kind() == Walk::Kind::blocked;
}

// The first n elements of src into the first n of dst, codes unchanged.
void copy_codes(Tensor &dst, const Tensor &src, std::uint64_t n) {
    Walk from(src), to(dst);
    const bool dense = to.kind() == Walk::Kind::dense && from.kind() == Walk::Kind::dense;
    // The same dims and a crouton on either side: block by block.
    if (!dense && row_walk(to) && row_walk(from) && n == from.total() && to.dims() == from.dims()) {
        if (to.kind() == Walk::Kind::blocked)
            copy_by_blocks(to, from, true);
        else
            copy_by_blocks(from, to, false);
        return;
    }
    // Both dense: one run each. Rows of one depth: row by row, the rest by runs.
    if (!dense && row_walk(to) && row_walk(from) && to.dims()[3] == from.dims()[3]) {
        const std::uint64_t rows = n / from.dims()[3];
        copy_rows(to, from, rows);
        n -= rows * from.dims()[3];
        if (n == 0) return;
    }
    const unsigned es = from.element_size();
    for (std::uint64_t left = n; left > 0;) {
        const Run s = from.run(), d = to.run();
        const std::uint64_t k = std::min({s.len, d.len, left});
        copy_run(es, d, s, k);
        from.advance(k);
        to.advance(k);
        left -= k;
    }
}

// Element by element through both interfaces: dequantized from src, quantized into dst.
void copy_converting(Tensor &dst, const Tensor &src, std::uint64_t n) {
    const std::array<unsigned, 4> s = get_dims_rank4(src);
    const std::span<const unsigned> dd = dst.get_dims();
    const unsigned e1 = dd.size() > 1 ? dd[1] : 1u;
    const unsigned e2 = dd.size() > 2 ? dd[2] : 1u;
    const unsigned e3 = dd.size() > 3 ? dd[3] : 1u;
    long c[4] = {0, 0, 0, 0};
    long sc[4];
    std::uint64_t left = n;
    for (sc[0] = 0; sc[0] < long(s[0]); ++sc[0])
        for (sc[1] = 0; sc[1] < long(s[1]); ++sc[1])
            for (sc[2] = 0; sc[2] < long(s[2]); ++sc[2])
                for (sc[3] = 0; sc[3] < long(s[3]); ++sc[3]) {
                    if (left-- == 0) return;
                    InterfaceRef in, out;
                    const void *a = src.element_addr(4, sc, &in);
                    const float v = in.entry->read_float(in.obj, a);
                    void *a2 = dst.element_addr(4, c, &out);
                    out.entry->write_float(out.obj, a2, v);
                    if (++c[3] == long(e3)) {
                        c[3] = 0;
                        if (++c[2] == long(e2)) {
                            c[2] = 0;
                            if (++c[1] == long(e1)) {
                                c[1] = 0;
                                ++c[0];
                            }
                        }
                    }
                }
}

} // namespace

bool same_element_codes(const Tensor &dst, const Tensor &src) {
    const InterfaceRef a = src.interface(), b = dst.interface();
    if (a.entry == nullptr || b.entry == nullptr) return false;
    const DType t = a.entry->dtype();
    if (t != b.entry->dtype() || dtype_element_size(t) == 0) return false;
    const QParms *pa = a.entry->parameters(a.obj), *pb = b.entry->parameters(b.obj);
    if (pa == nullptr || pb == nullptr) return pa == pb;
    return pa->offset == pb->offset && std::memcmp(&pa->scale, &pb->scale, sizeof pa->scale) == 0;
}

void tensor_copy_4d_first(Tensor &dst, const Tensor &src, std::uint64_t n) {
    (void)get_dims_rank4(src);
    if (n == 0) return;
    if (same_element_codes(dst, src))
        copy_codes(dst, src, n);
    else
        copy_converting(dst, src, n);
}

int check_dims(const Tensor &lhs, const Tensor &rhs) {
    const unsigned lr = lhs.rank(), rr = rhs.rank();
    if (lr != rr) {
        NN_LOG_ERROR("%s:19::ERROR:rank don't match lhs=%zd rhs=%zd\n", "tensor_utility", ssize_t(lr), ssize_t(rr));
        return 31;
    }
    for (unsigned i = 0; i < rr; ++i) {
        const unsigned l = lhs.dim(i), r = rhs.dim(i);
        if (l != r) {
            NN_LOG_ERROR("%s:25::ERROR:dim=%d lhs[dim]=%zd rhs[dim=%zd]\n", "tensor_utility", int(i), ssize_t(l),
                         ssize_t(r));
            return 2;
        }
    }
    return 0;
}

void tensor_copy_4d(Tensor &dst, const Tensor &src) {
    const std::array<unsigned, 4> s = get_dims_rank4(src);
    const std::span<const unsigned> dd = dst.get_dims();
    std::uint64_t n_src = 1, n_dst = 1;
    for (unsigned v : s)
        n_src *= v;
    for (unsigned v : dd)
        n_dst *= v;
    // The destination is walked as an odometer over its dims 1 to 3 with dim 0 unbounded: only a
    // destination of the same element count, addressed by four coordinates, stays inside itself.
    if (n_src != n_dst || dd.size() > 4) {
        NN_LOG_ERROR("%s:40::ERROR:tensor_copy_4d element count mismatch dst=%llu src=%llu\n", "tensor_utility",
                     static_cast<unsigned long long>(n_dst), static_cast<unsigned long long>(n_src));
        throw std::length_error("tensor_copy_4d: element counts differ");
    }
    tensor_copy_4d_first(dst, src, n_src);
}

} // namespace kxn
