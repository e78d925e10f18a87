// Shapes restored from their descriptor words, shared by index, and the dynamic shapes that only a graph
// with dynamic shapes carries.

#include <gtest/gtest.h>

#include <array>

#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/shape.h"
#include "kxn/tensor.h"
#include "support/tensor_writer.h"

namespace {

// Members are built in declaration order and d takes pointers to both buf and g, so d must stay
// last. It is also destroyed first, while the graph and the words still exist.
struct Reader {
    explicit Reader(const fx::graph::WordStream &s) : buf(s), d(buf.data(), buf.length(), &g) {}
    // Turns the byte distance into 32-bit words, so 24 bytes read count as 6.
    std::size_t consumed() const { return static_cast<std::size_t>(d.read_pos - d.stream_start) / 4; }
    Graph g;
    fx::graph::ExactBuffer buf;
    kxn::Deserializer d;
};

template <unsigned N> struct Expected {
    std::uint32_t flags;
    std::array<unsigned, N> dims, padded;
    std::array<unsigned, N> pad;
};

template <unsigned N> void expect_shape(const Shape<N> &s, const Expected<N> &e) {
    EXPECT_EQ(s.flags, e.flags);
    EXPECT_EQ(s.dynamic, 0u);
    for (unsigned i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.dims[i], e.dims[i]);
        EXPECT_EQ(s.padded_dims[i], e.padded[i]);
        EXPECT_EQ(s.pad_offsets[i], e.pad[i]);
    }
}

// padded and pad_offset cannot be set through this helper; the cases that need them assign them to
// the result.
fx::tensor::DimSpec dim(unsigned kind, std::uint32_t d, std::uint32_t pad = 0, std::uint32_t offset = 0) {
    fx::tensor::DimSpec s;
    s.kind = kind;
    s.dim = d;
    s.pad = pad;
    s.offset = offset;
    return s;
}

// The word counts follow from the layout: one reference word, one descriptor, then the words of
// each dim. Kind 0 adds none and means 1, so four of them take 2 words in total; four kind 3 dims
// add one each and make 6.
TEST(ShapeRestore, DescriptorKindsOfRank4) {
    struct Case {
        const char *name;
        fx::tensor::ShapeSpec spec;
        std::size_t words; // including the reference
        Expected<4> expect;
    };
    fx::tensor::DimSpec padded33 = dim(3, 33);
    // An explicit padded dim costs one more word: 1 reference, 1 descriptor, 4 dims and this one
    // make 7.
    padded33.padded = 64;
    fx::tensor::DimSpec kind1_override = dim(1, 5, 3, 2);
    // The override replaces the offset 2 with 7 and takes a word of its own, which raises the
    // count from 3 to 4. The padded size stays 5 + 3 = 8.
    kind1_override.pad_offset = 0x1FF07; // only the low byte counts
    fx::tensor::ShapeSpec flagged = fx::tensor::plain_shape({1, 2, 3, 4});
    // The flags travel in a marker word ahead of the descriptor, so this shape takes 7 words where
    // four plain dims take 6.
    flagged.flags = 5;
    const Case cases[] = {
        {"descriptor 0",
         {0, std::nullopt, {dim(0, 0), dim(0, 0), dim(0, 0), dim(0, 0)}},
         2,
         {0, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}}},
        {"one word per dim",
         fx::tensor::plain_shape({1, 5, 7, 32}),
         6,
         {0, {1, 5, 7, 32}, {1, 5, 7, 32}, {0, 0, 0, 0}}},
        {"marker word with flags", flagged, 7, {5, {1, 2, 3, 4}, {1, 2, 3, 4}, {0, 0, 0, 0}}},
        {"kind 1: dim, padding and offset in one word",
         {0, std::nullopt, {dim(0, 0), dim(1, 5, 3, 2), dim(0, 0), dim(0, 0)}},
         3,
         {0, {1, 5, 1, 1}, {1, 8, 1, 1}, {0, 2, 0, 0}}},
        {"kind 1 with the offset overridden",
         {0, std::nullopt, {kind1_override, dim(0, 0), dim(0, 0), dim(0, 0)}},
         4,
         {0, {5, 1, 1, 1}, {8, 1, 1, 1}, {7, 0, 0, 0}}},
        {"kind 2: 24-bit dim and an offset",
         {0, std::nullopt, {dim(2, 100, 0, 9), dim(2, 0xABCDEF), dim(0, 0), dim(0, 0)}},
         4,
         {0, {100, 0xABCDEF, 1, 1}, {100, 0xABCDEF, 1, 1}, {9, 0, 0, 0}}},
        {"explicit padded dim",
         {0, std::nullopt, {dim(3, 1), dim(3, 8), dim(3, 8), padded33}},
         7,
         {0, {1, 8, 8, 33}, {1, 8, 8, 64}, {0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::WordStream s;
        fx::tensor::shape_record(s, c.spec);
        Reader r(s);
        const Shape<4> *where = nullptr;
        const Shape<4> *shape = Shape<4>::deserialize(r.d, &where);
        ASSERT_NE(shape, nullptr);
        expect_shape(*shape, c.expect);
        // Reading too few or too many words would make the next record start at the wrong place,
        // so the count has to match exactly.
        EXPECT_EQ(r.consumed(), c.words);
        EXPECT_EQ(r.d.shared_objects.size(), 1u);
        EXPECT_EQ(r.d.shared_objects[0], shape);
    }
}

TEST(ShapeRestore, FirstWordWithoutTheMarkerIsTheDescriptor) {
    // 0xCCCB in the high half is no marker: the word is the descriptor (dim 0 kind 3, the rest kind 0).
    fx::graph::WordStream s;
    // The leading 0 asks for a new shape. Dim 0 of kind 3 takes 42 as its size, and dim 1 of kind
    // 0 reads no word and becomes 1. The flags stay 0 because there is no marker.
    s.word(0).word(0xCCCB0003u).word(42);
    Reader r(s);
    const Shape<2> *where = nullptr;
    const Shape<2> *shape = Shape<2>::deserialize(r.d, &where);
    expect_shape<2>(*shape, {0, {42, 1}, {42, 1}, {0, 0}});
}

TEST(ShapeRestore, RanksOneAndSix) {
    fx::graph::WordStream s;
    fx::tensor::shape_record(s, fx::tensor::plain_shape({9}));
    fx::tensor::shape_record(s, fx::tensor::plain_shape({1, 2, 3, 4, 5, 6}));
    // Both records come from one stream, so the rank 6 shape is right only if the rank 1 read
    // stopped exactly at its end.
    Reader r(s);
    const Shape<1> *w1 = nullptr;
    const Shape<6> *w6 = nullptr;
    expect_shape<1>(*Shape<1>::deserialize(r.d, &w1), {0, {9}, {9}, {0}});
    expect_shape<6>(*Shape<6>::deserialize(r.d, &w6), {0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(r.consumed(), s.size_words());
}

TEST(ShapeRestore, ShapesWhoseStorageCannotHoldThemAreRefused) {
    fx::tensor::DimSpec small_padding = dim(3, 5);
    small_padding.padded = 4;
    // A padded dim of 4 cannot hold a dim of 5, and 65536 * 65536 is one more than the largest
    // 32-bit element count.
    const fx::tensor::ShapeSpec cases[] = {
        {0, std::nullopt, {dim(3, 1), dim(3, 1), dim(3, 1), small_padding}},
        fx::tensor::plain_shape({65536, 65536, 1, 1}), // 2^32 elements
    };
    for (const fx::tensor::ShapeSpec &spec : cases) {
        // A refused restore stops midway, so each case needs its own stream and reader.
        fx::graph::WordStream s;
        fx::tensor::shape_record(s, spec);
        Reader r(s);
        const Shape<4> *where = nullptr;
        try {
            Shape<4>::deserialize(r.d, &where);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "bad shape");
        }
    }
}

TEST(ShapeRestore, LaterReferencesShareTheShape) {
    fx::graph::WordStream s;
    fx::tensor::shape_record(s, fx::tensor::plain_shape({1, 2, 3, 4}));
    // A reference of 0 asks for a new object and n names slot n - 1, so 1 is the shape in
    // shared_objects[0].
    s.shared_ref(1); // the same shape
    // The top bit together with index 1 puts a new shape into a slot that is already taken. The
    // earlier object is not overwritten: c gets an address of its own, and reference 1 leads to it
    // from then on.
    fx::tensor::shape_record(s, fx::tensor::ShapeSpec{1 | 0x80000000u, std::nullopt,
                                                      fx::tensor::plain_shape({4, 3, 2, 1}).dims}); // redefined
    Reader r(s);
    const Shape<4> *w[3] = {};
    const Shape<4> *a = Shape<4>::deserialize(r.d, &w[0]);
    const std::size_t before = r.consumed();
    const Shape<4> *b = Shape<4>::deserialize(r.d, &w[1]);
    EXPECT_EQ(b, a);
    EXPECT_EQ(r.consumed(), before + 1);
    const Shape<4> *c = Shape<4>::deserialize(r.d, &w[2]);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->dims[0], 4u);
    EXPECT_EQ(r.d.shared_objects[0], c);
}

TEST(ShapeRestore, PlacedInTheArenaWithADestructorOrInTheSegmentArea) {
    fx::graph::WordStream s;
    fx::tensor::shape_record(s, fx::tensor::plain_shape({1, 2, 3, 4}));
    fx::tensor::shape_record(s, fx::tensor::plain_shape({1, 2, 3, 4}));
    Reader r(s);
    kxn::Crate &crate = *kxn::graph_crate(r.g);
    const Shape<4> *w = nullptr;
    Shape<4>::deserialize(r.d, &w);
    EXPECT_EQ(crate.record_count(), 1u);
    EXPECT_EQ(crate.completed_count(), 1u);

    // Aligned to 16 so that the shape can start at the very first byte, which the pointer
    // comparison below relies on.
    alignas(16) unsigned char area[sizeof(Shape<4>) + 16];
    // From here on the reader places its objects in the area, so the crate's record count must
    // stay at 1.
    r.d.setup_dcrate_out(area, sizeof area);
    const Shape<4> *in_area = Shape<4>::deserialize(r.d, &w);
    EXPECT_EQ(static_cast<const void *>(in_area), area);
    EXPECT_EQ(crate.record_count(), 1u);
}

TEST(DynamicShapeRestore, WithoutDynamicShapesTheTensorKeepsItsShape) {
    fx::graph::WordStream s;
    fx::tensor::shape_record(s, fx::tensor::plain_shape({1, 2, 3, 4}));
    Reader r(s);
    const Shape<4> *ws = nullptr;
    const ShapeInterface<4> *wd = nullptr;
    const Shape<4> *shape = Shape<4>::deserialize(r.d, &ws);
    const std::size_t before = r.consumed();
    // With dynamic_shapes_present left unset, the call hands back the shape it was given and reads
    // no word, not even a reference.
    const ShapeInterface<4> *dyn = DynamicShape<4>::deserialize(r.d, &wd, shape);
    EXPECT_EQ(dyn, shape);
    EXPECT_EQ(r.consumed(), before);
    // The setters leave a static shape alone.
    dyn->set_dims({9, 9, 9, 9});
    dyn->set_state(DynamicStatus::Empty);
    EXPECT_EQ(shape->dims[1], 2u);
    EXPECT_EQ(dyn->get_state(), DynamicStatus::Full);
}

TEST(DynamicShapeRestore, DynamicShapesStartAtTheShapeAndChange) {
    fx::graph::WordStream s;
    fx::tensor::shape_record(s, fx::tensor::plain_shape({1, 2, 3, 4}));
    s.shared_ref(0); // a new dynamic shape: no further words
    // Static and dynamic shapes share one numbering: the static shape took 1, so the dynamic one
    // is 2.
    s.shared_ref(2); // the same dynamic shape again
    Reader r(s);
    // Must be set before the reads; without it the two reference words above would stay unread in
    // the stream.
    r.d.dynamic_shapes_present = true;
    const Shape<4> *ws = nullptr;
    const ShapeInterface<4> *wd[2] = {};
    const Shape<4> *shape = Shape<4>::deserialize(r.d, &ws);
    const ShapeInterface<4> *dyn = DynamicShape<4>::deserialize(r.d, &wd[0], shape);
    EXPECT_NE(dyn, shape);
    EXPECT_EQ(dyn->dynamic, 1u);
    EXPECT_EQ(dyn->flags, 0u);
    EXPECT_EQ(dyn->get_state(), DynamicStatus::Full);
    // The starting dims are copied from the shape passed in, which is why the record carries none.
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(dyn->dims[i], shape->dims[i]);
    EXPECT_EQ(DynamicShape<4>::deserialize(r.d, &wd[1], shape), dyn);
    EXPECT_EQ(r.consumed(), s.size_words());

    // The setters work through a pointer to const, so every holder of this pointer sees the
    // change. The static shape keeps dims[1] at 2 because the two do not share storage.
    dyn->set_dims({1, 1, 3, 4});
    dyn->set_state(DynamicStatus::Partial);
    EXPECT_EQ(dyn->dims[1], 1u);
    EXPECT_EQ(dyn->get_state(), DynamicStatus::Partial);
    EXPECT_EQ(shape->dims[1], 2u);
}

TEST(DynamicShapeRestore, SegmentReaderCannotCopyAShapeItHoldsAsAFixup) {
    fx::graph::WordStream s;
    s.shared_ref(0);
    Reader r(s);
    // Set on the owner before the segment reader is built from it; the test does not set it on seg
    // itself.
    r.d.dynamic_shapes_present = true;
    kxn::runlist_fixup_state st;
    kxn::Deserz seg(&r.d, r.buf.data(), r.buf.length(), &r.g);
    seg.fixups_enabled = true;
    seg.fixup_state = &st;
    // A negative number in a pointer's place stands for a fixup code. There is no shape behind it
    // to copy dims from, and it must not be dereferenced.
    const auto *code = reinterpret_cast<const Shape<4> *>(static_cast<std::intptr_t>(-4096));
    const ShapeInterface<4> *wd = nullptr;
    try {
        DynamicShape<4>::deserialize(seg, &wd, code);
        ADD_FAILURE() << "copied";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "object failed to resolve");
    }
}

TEST(ShapeArena, CratedAndCanonicalShapesAreNewCopies) {
    Graph g;
    Shape<3> s;
    s.flags = 2;
    s.dims[0] = 4;
    s.padded_dims[0] = 8;
    s.pad_offsets[0] = 1;
    // Two calls with equal contents give two objects: the shape is copied, not looked up among
    // earlier ones.
    const Shape<3> *a = Shape<3>::canonical_shape(g, s);
    const Shape<3> *b = Shape<3>::canonical_shape(g, s);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->flags, 2u);
    EXPECT_EQ(b->dims[0], 4u);
    EXPECT_EQ(b->padded_dims[0], 8u);
    EXPECT_EQ(b->pad_offsets[0], 1u);
    // The overloads taking a ShapeFlag or an OutputDef return null here and add nothing to the
    // crate, so its count stays at the two copies made above.
    EXPECT_EQ(Shape<3>::canonical_shape(g, s, kxn::ShapeFlag{}), nullptr);
    EXPECT_EQ(Shape<3>::canonical_shape(g, OutputDef{}), nullptr);
    EXPECT_EQ(kxn::graph_crate(g)->completed_count(), 2u);

    DynamicShape<3> d;
    d.dims[2] = 7;
    d.state = DynamicStatus::Empty;
    const DynamicShape<3> *dc = DynamicShape<3>::crated_shape(g, d);
    EXPECT_EQ(dc->dynamic, 1u);
    EXPECT_EQ(dc->dims[2], 7u);
    EXPECT_EQ(dc->get_state(), DynamicStatus::Empty);
}

} // namespace
