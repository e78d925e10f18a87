#include "vmem/vmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel_test_util.h"

// The vector copies and fills against their scalar references from the family header, bit for bit over the
// whole destination buffer, on every dispatch target.

namespace {

using u8 = unsigned char;

// One shape of call: rows of width bytes (elements for the element fills), planes for the 3-D copy.
struct Shape {
    std::int32_t width, rows, dst_pitch, src_pitch;
    int dst_off, src_off; // byte offsets from a 128-aligned address
    std::int32_t planes = 1;
};

// Widths at which the fast forms change path (vector sizes, the short-row limit), pitches of both signs,
// aligned and not, a source pitch of 0, and degenerate counts.
const Shape kShapes[] = {
    {1, 1, 0, 0, 0, 0},           {3, 2, 128, 7, 1, 5},        {16, 4, 128, 16, 0, 0},      {31, 3, 256, 33, 17, 2},
    {32, 5, -128, 40, 0, 1},      {63, 7, 200, -70, 3, 3},     {64, 9, 64, 64, 0, 0},       {127, 3, 130, 0, 5, 9},
    {128, 4, 128, 128, 64, 64},   {129, 6, -384, 131, 1, 127}, {200, 2, 256, 0, 9, 0},      {255, 3, 256, 300, 0, 1},
    {256, 8, 256, 256, 0, 0},     {257, 3, 384, -400, 2, 2},   {1000, 3, 1024, 1003, 7, 0}, {4096, 2, 4096, 4096, 0, 3},
    {5000, 2, -5120, 5001, 3, 3}, {0, 3, 128, 128, 0, 0},      {-4, 3, 128, 128, 0, 0},     {8, 0, 128, 128, 0, 0},
    {8, -2, 128, 128, 0, 0},      {40, 3, 128, 40, 0, 0, 3},   {100, 2, 256, 101, 3, 5, 4}, {17, 5, 32, 17, 1, 0, 2},
};

// Every kernel under one face; unused arguments are ignored by the adapter.
struct Kernel {
    const char *name;
    bool copy;
    std::int32_t max_width; // the short forms take rows of up to 256 bytes
    std::int32_t elem;      // element size of the element fill, 1 otherwise
    bool planes;            // the 3-D form
    void (*fast)(const Shape &, void *dst, const void *src, std::uint32_t value);
    void (*ref)(const Shape &, void *dst, const void *src, std::uint32_t value);
};

// Plane pitches of the 3-D form: far enough apart that planes stay disjoint.
std::int32_t plane_pitch(std::int32_t pitch, std::int32_t rows, std::int32_t width) {
    const std::int64_t span = std::int64_t(pitch < 0 ? -pitch : pitch) * (rows > 0 ? rows : 1) + width;
    return static_cast<std::int32_t>(pitch < 0 ? -span - 3 : span + 3);
}

#define KXN_COPY_2D(fn)                                                                                                \
    [](const Shape &s, void *d, const void *src, std::uint32_t) {                                                      \
        fn(s.width, s.rows, d, s.dst_pitch, src, s.src_pitch);                                                         \
    }
#define KXN_COPY_3D(fn)                                                                                                \
    [](const Shape &s, void *d, const void *src, std::uint32_t) {                                                      \
        fn(d, src, plane_pitch(s.dst_pitch, s.rows, s.width), plane_pitch(s.src_pitch, s.rows, s.width), s.dst_pitch,  \
           s.src_pitch, s.planes, s.rows, s.width);                                                                    \
    }
#define KXN_FILL_32(fn)                                                                                                \
    [](const Shape &s, void *d, const void *, std::uint32_t v) { fn(d, v, s.width, s.rows, s.dst_pitch); }
#define KXN_FILL_ELEM(fn, e)                                                                                           \
    [](const Shape &s, void *d, const void *, std::uint32_t v) { fn(d, v, s.dst_pitch / (e), s.width, s.rows, e); }

const Kernel kKernels[] = {
    {"vmemcpy_h", true, 1 << 20, 1, false,
     [](const Shape &s, void *d, const void *src, std::uint32_t) { vmemcpy_h(d, src, s.width); },
     [](const Shape &s, void *d, const void *src, std::uint32_t) { kxn::ref::vmemcpy_h(d, src, s.width); }},
    {"vmemcpy_2d_asm", true, 1 << 20, 1, false, KXN_COPY_2D(vmemcpy_2d_asm), KXN_COPY_2D(kxn::ref::vmemcpy_2d_asm)},
    {"vmemcpy_2d_general_asm", true, 1 << 20, 1, false, KXN_COPY_2D(vmemcpy_2d_general_asm),
     KXN_COPY_2D(kxn::ref::vmemcpy_2d_general_asm)},
    {"vmemcpy_2d_short_general", true, 256, 1, false, KXN_COPY_2D(vmemcpy_2d_short_general),
     KXN_COPY_2D(kxn::ref::vmemcpy_2d_short_general)},
    {"vmemcpy_3d_short_general", true, 256, 1, true, KXN_COPY_3D(vmemcpy_3d_short_general),
     KXN_COPY_3D(kxn::ref::vmemcpy_3d_short_general)},
    {"vmemset_h", false, 1 << 20, 1, false,
     [](const Shape &s, void *d, const void *, std::uint32_t v) { vmemset_h(d, int(v), s.width); },
     [](const Shape &s, void *d, const void *, std::uint32_t v) { kxn::ref::vmemset_h(d, int(v), s.width); }},
    {"vmemset_32_2d_asm", false, 1 << 20, 1, false, KXN_FILL_32(vmemset_32_2d_asm),
     KXN_FILL_32(kxn::ref::vmemset_32_2d_asm)},
    {"vmemset_32_2d_general_asm", false, 1 << 20, 1, false, KXN_FILL_32(vmemset_32_2d_general_asm),
     KXN_FILL_32(kxn::ref::vmemset_32_2d_general_asm)},
    {"vmemset_2d_h/1", false, 1 << 20, 1, false, KXN_FILL_ELEM(vmemset_2d_h, 1),
     KXN_FILL_ELEM(kxn::ref::vmemset_2d_h, 1)},
    {"vmemset_2d_h/2", false, 1 << 20, 2, false, KXN_FILL_ELEM(vmemset_2d_h, 2),
     KXN_FILL_ELEM(kxn::ref::vmemset_2d_h, 2)},
    {"vmemset_2d_h/4", false, 1 << 20, 4, false, KXN_FILL_ELEM(vmemset_2d_h, 4),
     KXN_FILL_ELEM(kxn::ref::vmemset_2d_h, 4)},
};

// A buffer that holds every row of a side, whatever the signs of its pitches, with slack on both ends.
struct Side {
    std::vector<u8> mem;
    std::size_t start = 0, size = 0; // the region compared, from a 128-aligned address
    std::size_t first = 0;           // offset of the first row
    u8 *region() { return mem.data() + start; }
};

Side make_side(std::mt19937 &rng, const Shape &s, std::int32_t pitch, std::int64_t row_bytes, int off) {
    const std::int64_t rows = s.rows > 0 ? s.rows : 1, planes = s.planes;
    const std::int32_t pp = plane_pitch(pitch, s.rows, s.width);
    const std::int64_t row_span = (rows - 1) * (pitch < 0 ? -std::int64_t(pitch) : pitch);
    const std::int64_t plane_span = (planes - 1) * (pp < 0 ? -std::int64_t(pp) : pp);
    const std::int64_t below = (pitch < 0 ? row_span : 0) + (pp < 0 ? plane_span : 0);
    const std::int64_t total = row_span + plane_span + (row_bytes > 0 ? row_bytes : 0) + 512;
    Side side;
    side.size = static_cast<std::size_t>(total);
    side.mem.resize(side.size + 128);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(side.mem.data());
    side.start = static_cast<std::size_t>(((base + 127) & ~std::uintptr_t(127)) - base);
    for (std::size_t i = 0; i < side.size; ++i)
        side.region()[i] = static_cast<u8>(rng());
    side.first = side.start + 64 + static_cast<std::size_t>(below) + static_cast<std::size_t>(off);
    return side;
}

// The same bytes at the same alignment in a buffer of its own.
Side twin(const Side &s) {
    Side t;
    t.size = s.size;
    t.mem.resize(s.mem.size());
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(t.mem.data());
    t.start = static_cast<std::size_t>(((base + 127) & ~std::uintptr_t(127)) - base);
    std::copy_n(s.mem.data() + s.start, s.size, t.region());
    t.first = t.start + (s.first - s.start);
    return t;
}

KERNEL_TARGET_SUITE(VmemAgainstReference);

TEST_P(VmemAgainstReference, EveryKernelOverEdgeShapes) {
    auto rng = kernel_test::seeded_rng();
    for (const Kernel &k : kKernels)
        for (Shape s : kShapes) {
            if (s.width > k.max_width) continue;
            if (s.planes > 1 && !k.planes) continue;
            // Element fills take pitches in elements; a row start off an element boundary shows that the
            // pattern follows the address.
            s.dst_pitch -= s.dst_pitch % k.elem;
            const int doff = s.dst_off;
            // Destination rows must not overlap one another: the row order is the fast forms' own.
            const std::int64_t dst_row = std::int64_t(s.width) * k.elem;
            if (s.rows > 1 && std::int64_t(s.dst_pitch < 0 ? -s.dst_pitch : s.dst_pitch) < dst_row) continue;
            const Side src = make_side(rng, s, s.src_pitch, s.width, s.src_off);
            Side got = make_side(rng, s, s.dst_pitch, dst_row, doff);
            Side want = twin(got);
            const std::uint32_t value = static_cast<std::uint32_t>(rng());
            k.fast(s, got.mem.data() + got.first, src.mem.data() + src.first, value);
            k.ref(s, want.mem.data() + want.first, src.mem.data() + src.first, value);
            for (std::size_t i = 0; i < got.size; ++i)
                ASSERT_EQ(got.region()[i], want.region()[i])
                    << k.name << " width " << s.width << " rows " << s.rows << " planes " << s.planes << " pitches "
                    << s.dst_pitch << "/" << s.src_pitch << " offsets " << doff << "/" << s.src_off << ": byte "
                    << std::int64_t(i + got.start) - std::int64_t(got.first) << " from the first row";
        }
}

} // namespace
