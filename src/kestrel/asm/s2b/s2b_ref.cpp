// Scalar references of the space-to-batch kernels: one element at a time, each addressed from the block
// table by its own (row, column, channel).

#include "common/crouton_desc.h"
#include "s2b/s2b.h"

namespace {

using kxn::crouton_desc;

// A null source stands for a zero element, which lets the caller treat zero tails and
// out-of-extent sources alike.
template <unsigned ES> void put(unsigned char *d, const unsigned char *s) {
    for (unsigned k = 0; k < ES; ++k)
        d[k] = s ? s[k] : 0;
}

enum class Tail { zero, repeat, mapped };

// Every output element of every group; columns from the width up to end take the tail's value.
template <unsigned ES>
void groups(const crouton_desc &o, const crouton_desc &in, std::uint32_t gs, unsigned bh, unsigned bw, unsigned r0,
            unsigned c0, unsigned end, Tail tail) {
    // Rounded to whole depth blocks as in the kernels, so the channels past the real depth are
    // copied from the input too: depth 33 runs to 64.
    const unsigned depth = (o.depth + 31) / 32 * 32;
    for (unsigned i = 0; i < bh; ++i)
        for (unsigned j = 0; j < bw; ++j) {
            // The group's offset in block-table entries, applied to the output address alone; the
            // input is read at offset 0 for all groups.
            const std::uint64_t g = std::uint64_t{i * bw + j} * gs;
            for (unsigned r = 0; r < o.height; ++r)
                for (unsigned c = 0; c < end || c < o.width; ++c)
                    for (unsigned d = 0; d < depth; ++d) {
                        // The source position is computed for tail columns as well, since the
                        // mapped tail reads it and the repeat tail steps back from it. With bh =
                        // 2, r0 = 1, i = 1 and r = 3, y is 8.
                        const unsigned y = r0 + i + r * bh, x = c0 + j + c * bw;
                        // Stays null, and so writes zero, for the zero tail and for a mapped
                        // source beyond the input's extent. The repeat case takes the source one
                        // output column back, at x - bw, which is the last real column only while
                        // the tail is a single column; square keeps to that by rounding the width
                        // up to 2.
                        const unsigned char *s = nullptr;
                        if (c < o.width)
                            s = kxn::crouton_pos::elem_at<ES>(in, 0, y, x, d);
                        else if (tail == Tail::repeat)
                            s = kxn::crouton_pos::elem_at<ES>(in, 0, y, x - bw, d);
                        else if (tail == Tail::mapped && y < r0 + in.height && x < c0 + in.width)
                            s = kxn::crouton_pos::elem_at<ES>(in, 0, y, x, d);
                        put<ES>(kxn::crouton_pos::elem_at<ES>(o, g, r, c, d), s);
                    }
        }
}
unsigned up(unsigned v, unsigned m) {
    return (v + m - 1) / m * m;
}
// An odd width gives exactly one filler column: width 5 ends at 6, and column 5 repeats column 4.
// An even width has no tail.
void square(const crouton_desc *out, const crouton_desc *in, std::uint32_t gs, unsigned b) {
    if (out->depth != 0) groups<2>(*out, *in, gs, b, b, 0, 0, up(out->width, 2), Tail::repeat);
}

} // namespace

namespace kxn::ref {

void spaceTobatch_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::uint32_t group_stride,
                    std::uint32_t start, std::uint32_t bh, std::uint32_t bw) {
    // A bw of 0 needs no test of its own, because the loop over j then never runs.
    if (bh != 0) groups<1>(*out, *in, group_stride, bh, bw, start / 8, start % 8, up(out->width, 4), Tail::zero);
}
void spacetobatch_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride, std::uint32_t start,
                    std::uint32_t bh, std::uint32_t bw) {
    if (bh != 0) groups<2>(*out, *in, group_stride, bh, bw, start / 4, start % 4, up(out->width, 2), Tail::zero);
}
void space4x4tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square(out, in, group_stride, 4);
}
void space8x8tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square(out, in, group_stride, 8);
}
void space16x16tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square(out, in, group_stride, 16);
}
void space24x24tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square(out, in, group_stride, 24);
}
void space2x2tobatch_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride,
                       std::uint32_t start) {
    // One call covers both forms: start 0 yields origin (0, 0) and rounding to 4, the same
    // arguments as the _00 reference below. Width 3 thus ends at 4 for start 0 and at 8 otherwise.
    groups<1>(*out, *in, group_stride, 2, 2, start / 8, start % 8, up(out->width, start ? 8 : 4), Tail::mapped);
}
void space2x2tobatch_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    groups<1>(*out, *in, group_stride, 2, 2, 0, 0, up(out->width, 4), Tail::mapped);
}
void space2x2tobatch_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride,
                       std::uint32_t start) {
    // Here width 1 ends at 2 for start 0 and at 4 for another start.
    groups<2>(*out, *in, group_stride, 2, 2, start / 4, start % 4, up(out->width, start ? 4 : 2), Tail::mapped);
}
void space2x2tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    groups<2>(*out, *in, group_stride, 2, 2, 0, 0, up(out->width, 2), Tail::mapped);
}

} // namespace kxn::ref
