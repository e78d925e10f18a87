// Flat layouts: row-major addressing over the current dims, dynamic dims, storage, checksum, ordering and
// the restored record.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxn/concrete_tensor.h"
#include "layout_test_util.h"
#include "support/rng.h"

namespace {

// Checks flat tensors built along two paths. The plain tests find a type's table row by name, let
// make build a tensor from it, then attach a buffer or run an allocator before looking at
// addresses, checksums or order. The restore tests write a layout record into a word stream and
// pass the fixture's reader to the tensor constructor, so the tensor points into the fixture's
// main pool. Streams are read strictly in the order written, and the reader's flags have to match
// the encoding of the record. Expected values are worked out by hand or by the reference walk in
// the shared helper.
const kxn::TensorTypeDesc &type(const std::string &name) {
    for (const auto &t : kxn::tensor_type_table())
        if (name == t.name) return t;
    // A name missing from the table throws, so a misspelled type fails its test instead of testing
    // some other row.
    throw std::invalid_argument(name);
}

// The dtype comes from the table row, and the rank is the length of dims, so a 5-D or 6-D type
// needs five or six entries. Offset 0 and scale 1 are fixed here.
std::unique_ptr<Tensor> make(Graph &g, const std::string &name, std::initializer_list<unsigned> dims) {
    const auto &t = type(name);
    return t.make(nullptr, lt::output_def(dims, t.dtype, 0, 1.0f), g);
}

TEST(FlatLayout, RowMajorOverTheCurrentDims) {
    struct Case {
        const char *type;
        std::initializer_list<unsigned> dims;
        std::initializer_list<long> coords;
        std::ptrdiff_t bytes;
    };
    // Each offset is the row-major index times the element size. For dims {1,2,3,4} and coords
    // {0,1,2,3} the index is (1*3+2)*4+3 = 23, giving 23, 92, 46 and 184 bytes for elements of 1,
    // 4, 2 and 8 bytes. The 5-D case adds one outer step of 2*3*4*5 = 120 to 1*60+2*20+3*5+4 =
    // 119.
    const Case cases[] = {
        {"QuantUint8", {1, 2, 3, 4}, {0, 1, 2, 3}, 23},
        {"PlainFloat", {1, 2, 3, 4}, {0, 1, 2, 3}, 92},
        {"QuantInt16", {1, 2, 3, 4}, {0, 1, 2, 3}, 46},
        {"Int64", {1, 2, 3, 4}, {0, 1, 2, 3}, 184},
        {"Int64", {3, 2, 3, 4}, {2, 0, 0, 1}, (2 * 24 + 1) * 8},
        {"QuantUint8_5D", {2, 2, 3, 4, 5}, {1, 1, 2, 3, 4}, 119 + 120},
        {"Int32_6D", {1, 2, 1, 1, 3, 2}, {0, 1, 0, 0, 2, 1}, (6 + 5) * 4},
    };
    Graph g;
    // Eight bytes are enough although offsets reach 392: byte_offset subtracts addresses and
    // nothing reads through them.
    char data[8];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        auto t = make(g, c.type, c.dims);
        t->set_raw_data_despite_danger(data);
        EXPECT_EQ(t->raw_data(), data);
        EXPECT_EQ(lt::byte_offset(*t, data, c.coords), c.bytes);
    }
}

TEST(FlatLayout, ValidDimsOfADynamicTensor) {
    struct Case {
        const char *name;
        std::array<unsigned, 4> dims;
        DynamicStatus state;
        std::array<unsigned, 4> stored;
    };
    // The state follows from all dims together: a zero anywhere gives Empty, even beside a smaller
    // dim; otherwise one smaller dim gives Partial, and no smaller dim gives Full.
    const Case cases[] = {
        {"one dim smaller", {1, 1, 3, 4}, DynamicStatus::Partial, {1, 1, 3, 4}},
        {"all at the max", {1, 2, 3, 4}, DynamicStatus::Full, {1, 2, 3, 4}},
        {"a zero dim", {1, 2, 0, 4}, DynamicStatus::Empty, {1, 2, 0, 4}},
        {"a zero dim after a smaller one", {1, 1, 0, 4}, DynamicStatus::Empty, {1, 1, 0, 4}},
        {"a smaller dim after a zero one", {0, 1, 3, 4}, DynamicStatus::Empty, {0, 1, 3, 4}},
        // The storage holds the max dims only: a larger dim is kept at the max.
        {"a dim above the max", {1, 2, 7, 4}, DynamicStatus::Full, {1, 2, 3, 4}},
    };
    Graph g;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make(g, "QuantUint8", {1, 2, 3, 4});
        t->set_valid_dims(c.dims.data());
        EXPECT_EQ(t->get_dynamic_state(), c.state);
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_EQ(t->dim(i), c.stored[i]);
            EXPECT_EQ(t->max_dim(i), (std::array<unsigned, 4>{1, 2, 3, 4}[i]));
        }
        // The storage count stays at 1*2*3*4 = 24 whatever the current dims are, because it
        // follows the max dims.
        EXPECT_EQ(t->total_storage_elements(), 24u);
    }

    // Smaller current dims re-interpret the same bytes with their own strides.
    auto t = make(g, "QuantUint8", {1, 2, 3, 4});
    char data[24];
    t->set_raw_data_despite_danger(data);
    const unsigned smaller[4] = {1, 1, 3, 4};
    t->set_valid_dims(smaller);
    // Valid elements come from the current dims, 1*1*3*4 = 12, while the storage keeps room for
    // 24. The last valid element then sits at 2*4+3 = 11, the end of a dense run.
    EXPECT_EQ(t->valid_storage_elements(), 12u);
    EXPECT_EQ(t->total_storage_elements(), 24u);
    EXPECT_EQ(lt::byte_offset(*t, data, {0, 0, 2, 3}), 11);
    // Both calls ask for the dims the tensor already has, once from an array and once from the
    // tensor itself, and return 0 without changing them.
    EXPECT_EQ(t->set_dims(smaller), 0);
    EXPECT_EQ(t->set_dims(*t), 0);
    EXPECT_EQ(t->dim(1), 1u);
}

TEST(FlatLayout, ChecksumOfTheValidRegion) {
    support::Rng rng(1234);
    Graph g;
    for (const char *name : {"QuantUint8", "QuantInt16", "PlainFloat16", "PlainFloat", "Int32", "Int64"}) {
        SCOPED_TRACE(name);
        const auto &ty = type(name);
        auto t = make(g, name, {2, 3, 2, 5});
        // Sized for the max dims, 2*3*2*5 = 60 elements, so the same buffer also serves the
        // smaller shapes set below.
        std::vector<unsigned char> data(t->total_storage_bytes());
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
        t->set_raw_data_despite_danger(data.data());
        EXPECT_EQ(t->get_checksum(), lt::reference_checksum(*t, ty.element_size));

        // After shrinking, only the valid (densely packed) elements count.
        const unsigned smaller[4] = {1, 3, 2, 4};
        t->set_valid_dims(smaller);
        // The reference walk takes its bounds from the current dims, so it now visits 1*3*2*4 = 24
        // elements of the 60 in the buffer.
        EXPECT_EQ(t->get_checksum(), lt::reference_checksum(*t, ty.element_size));

        // Elements all equal: every XORed byte is 0, so the sum is the element itself.
        for (std::size_t i = 0; i < data.size(); i += ty.element_size)
            std::memcpy(&data[i], "\x5A\x11\x22\x33\x44\x55\x66\x77", ty.element_size);
        // Zeroed first because the copy fills just element_size bytes; the upper bytes must stay 0
        // to match a 64-bit checksum of a narrower element.
        std::uint64_t element = 0;
        std::memcpy(&element, "\x5A\x11\x22\x33\x44\x55\x66\x77", ty.element_size);
        EXPECT_EQ(t->get_checksum(), element);

        // The buffer still holds the pattern, so a result of 0 shows that an empty shape ends the
        // sum before the first element is used.
        const unsigned empty[4] = {1, 3, 0, 4};
        t->set_valid_dims(empty);
        EXPECT_EQ(t->get_checksum(), 0u);
    }
    // No checksum for the 5-D and 6-D layouts.
    auto t5 = make(g, "PlainFloat5D", {1, 1, 1, 1, 2});
    // The values are nonzero, so the 0 below cannot come from the data.
    float v[2] = {1.0f, 2.0f};
    t5->set_raw_data_despite_danger(v);
    EXPECT_EQ(t5->get_checksum(), 0u);
}

TEST(FlatLayout, OrderingByMaxDimsThenBytes) {
    Graph g;
    // Different max dims decide without reading data (there is none).
    auto a = make(g, "QuantUint8", {1, 1, 2, 8});
    // The first differing dim decides, not the size: 2 is below 4 in the third dim, so a orders
    // first although it has 16 elements and b has 4.
    auto b = make(g, "QuantUint8", {1, 1, 4, 1});
    EXPECT_EQ(a->compare_sametype(b.get()), -1);
    EXPECT_EQ(b->compare_sametype(a.get()), 1);

    auto c = make(g, "Int32", {1, 1, 1, 3});
    auto d = make(g, "Int32", {1, 1, 1, 3});
    int dc[3] = {1, 2, 3}, dd[3] = {1, 2, 3};
    c->set_raw_data_despite_danger(dc);
    d->set_raw_data_despite_danger(dd);
    EXPECT_EQ(c->compare_sametype(d.get()), 0);
    // Now just the last element differs, 3 against 4, so the comparison has to reach the end of
    // the data. The sign alone is checked, not the exact value.
    dd[2] = 4;
    EXPECT_LT(c->compare_sametype(d.get()), 0);
    EXPECT_GT(d->compare_sametype(c.get()), 0);
    // A tensor without storage orders before one with storage.
    auto e = make(g, "Int32", {1, 1, 1, 3});
    EXPECT_EQ(e->compare_sametype(c.get()), -1);
    EXPECT_EQ(c->compare_sametype(e.get()), 1);
}

TEST(FlatLayout, StorageAllocationAndBlocks) {
    struct Case {
        const char *type;
        unsigned bytes, align;
        MemoryClass mc;
    };
    const Case cases[] = {
        {"QuantUint8", 24, 1, MemoryClass::Main},   {"QuantUint8_TCM", 24, 1, MemoryClass::TCM},
        {"PlainFloat16", 48, 2, MemoryClass::Main}, {"Int32_TCM", 96, 4, MemoryClass::TCM},
        {"Int64", 192, 8, MemoryClass::Main},
    };
    Graph g;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        auto t = make(g, c.type, {1, 2, 3, 4});
        // A new allocator per case keeps calls at one entry, and it releases its block at the end
        // of the iteration.
        lt::BlockAllocator a(g);
        t->allocate_func(a, 0x40);
        ASSERT_EQ(a.calls.size(), 1u);
        EXPECT_EQ(a.calls[0].n, 1u);
        EXPECT_EQ(a.calls[0].size, c.bytes);
        // This is the alignment the tensor asked for, equal to its element size; the allocator
        // raises small ones to 16 for the real block but records the request. The size is likewise
        // 24 elements times the element size.
        EXPECT_EQ(a.calls[0].align, c.align);
        EXPECT_EQ(a.calls[0].mc, c.mc);
        EXPECT_EQ(a.calls[0].flags, 0x40u);
        EXPECT_EQ(a.calls[0].dtype, type(c.type).dtype);
        EXPECT_NE(t->raw_data(), nullptr);
        EXPECT_EQ(t->total_storage_bytes(), c.bytes);

        lt::RecordingEnumerator e;
        t->enum_memory_blocks(e);
        ASSERT_EQ(e.reports.size(), 1u);
        EXPECT_EQ(e.reports[0].t, t.get());
        EXPECT_EQ(e.reports[0].mc, c.mc);
        EXPECT_EQ(e.reports[0].n, 1u);
        // The report carries a pointer to the block pointer, so it is dereferenced once to get the
        // storage address.
        EXPECT_EQ(*e.reports[0].blocks, t->raw_data());
    }
}

TEST(FlatLayout, ReshapingIsRefused) {
    Graph g;
    ConcreteTensor<Tdefs::QuantUint8> t(nullptr, lt::output_def({1, 2, 3, 4}, DType::QUInt8), g);
    lt::BlockAllocator a(g);
    const std::array<unsigned, 4> s{1, 1, 1, 1};
    const unsigned arr[4] = {1, 1, 1, 1};
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        try {
            if (which == 0) t.change_shape(s, a);
            if (which == 1) t.change_pad(s, a);
            if (which == 2) t.change_shape_pad(s, s, a);
            if (which == 3) t.change_shape_arr(arr, a);
            // Reached when the selected call returns normally. ADD_FAILURE records the failure
            // without throwing, so the loop still tries the other calls.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "change_pad or shape w/o prepare");
        }
    }
    // The refused calls asked for 1 in this dim; still reading 2 shows that a refusal leaves the
    // shape untouched.
    EXPECT_EQ(t.dim(1), 2u);
    EXPECT_STREQ(LayoutTensor<Ldefs::Flat_8>::code_to_type_name(),
                 "CODE_TO_TENSORTYPE:yfB LayoutTensor<Ldefs::Flat_8>");
    EXPECT_STREQ(LayoutTensor<Ldefs::Flat6D_32>::code_to_type_name(),
                 "CODE_TO_TENSORTYPE:yf6I LayoutTensor<Ldefs::Flat6D_32>");
}

class FlatRestore : public ::testing::Test {
protected:
    // The member shares its name with the namespace fx. A name before :: is looked up among
    // namespaces and types only, so fx::tensor still finds the namespace while fx.reader uses this
    // object.
    lt::RestoreFixture fx;
};

TEST_F(FlatRestore, RecordInBothBlockPointerEncodings) {
    struct Case {
        const char *name;
        bool class_index;
        std::vector<std::uint32_t> pointer;
        std::uint32_t offset;
    };
    // The class_index flag tells the reader which pointer encoding to expect, so it is true for
    // bp_compact and false for bp_old. A wrong pairing would misread the words that follow.
    const Case cases[] = {
        {"compact", true, fx::tensor::bp_compact(lt::RestoreFixture::kMainPool, 640), 640},
        {"compact, two words", true, fx::tensor::bp_compact(lt::RestoreFixture::kMainPool, 100), 100},
        {"older, three words", false, fx::tensor::bp_old(lt::RestoreFixture::kMainPool, 700), 700},
        {"older, two words", false, fx::tensor::bp_old(lt::RestoreFixture::kMainPool, 512, false), 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::layout::LayoutRecordSpec rec;
        rec.interface = fx::layout::InterfaceSpec{0, -3, 0.5f};
        rec.shape = fx::tensor::plain_shape({1, 2, 3, 4});
        rec.block_pointer = c.pointer;
        fx::graph::WordStream s;
        fx::layout::layout_record(s, rec);
        // A marker after the record: reading it back right after construction proves the
        // constructor took exactly the record's words, whatever the length of the pointer
        // encoding.
        s.word(0x7777);
        kxn::Deserializer &r = fx.reader(s, c.class_index);
        ConcreteTensor<Tdefs::QuantInt16> t(r);
        EXPECT_EQ(r.next_word(), 0x7777u);
        EXPECT_EQ(r.pending_error, nullptr);
        EXPECT_EQ(t.raw_data(), fx.main_pool + c.offset);
        EXPECT_EQ(t.get_dynamic_shape_obj(), t.shape_ptr); // no dynamic shapes in this graph
        const DTypeScaleOffset dso = t.get_dtype_intfc();
        EXPECT_EQ(dso.dtype, DType::QInt16);
        EXPECT_EQ(dso.scale, 0.5f);
        EXPECT_EQ(dso.offset, -3);
        EXPECT_EQ(t.reserved_word, 0u);

        // A static tensor keeps its dims whatever set_valid_dims says.
        const unsigned smaller[4] = {1, 1, 1, 1};
        // With no dynamic shape object of its own, the tensor ignores the request, so dim 1 stays
        // 2 and the state stays Full.
        t.set_valid_dims(smaller);
        EXPECT_EQ(t.dim(1), 2u);
        EXPECT_EQ(t.get_dynamic_state(), DynamicStatus::Full);
    }
}

TEST_F(FlatRestore, DynamicShapeAndStorageBound) {
    fx::layout::LayoutRecordSpec rec;
    rec.shape = fx::tensor::plain_shape({1, 2, 3, 4});
    // The reference belongs in the record only when the reader is told that dynamic shapes are
    // present, which the third argument of reader does below.
    rec.dynamic_ref = 0;
    rec.block_pointer = fx::tensor::bp_compact(lt::RestoreFixture::kMainPool, 0);
    fx::graph::WordStream s;
    fx::layout::layout_record(s, rec);
    kxn::Deserializer &r = fx.reader(s, true, true);
    ConcreteTensor<Tdefs::PlainFloat> t(r);
    EXPECT_EQ(fx.consumed_words(), s.size_words());
    EXPECT_NE(t.get_dynamic_shape_obj(), t.shape_ptr);
    const unsigned smaller[4] = {1, 1, 3, 4};
    t.set_valid_dims(smaller);
    EXPECT_EQ(t.get_dynamic_state(), DynamicStatus::Partial);
    // 1*1*3*4 = 12 valid floats of 4 bytes each.
    EXPECT_EQ(t.valid_storage_bytes(), 48u);

    // Storage that would reach past its pool does not resolve, and the restore is marked failed.
    fx::layout::LayoutRecordSpec far = rec;
    far.dynamic_ref.reset();
    // The tensor needs 24 floats, 96 bytes, but starts 64 bytes before the end of the pool, so it
    // would overrun by 32.
    far.block_pointer = fx::tensor::bp_compact(lt::RestoreFixture::kMainPool, lt::RestoreFixture::kMainPoolBytes - 64);
    fx::graph::WordStream s2;
    fx::layout::layout_record(s2, far);
    tt::LogCapture log;
    kxn::Deserializer &r2 = fx.reader(s2, true);
    ConcreteTensor<Tdefs::PlainFloat> t2(r2);
    // The constructor does not throw here; the failure shows as null storage plus the reader's
    // pending error, so a caller has to check for it.
    EXPECT_EQ(t2.raw_data(), nullptr);
    EXPECT_STREQ(r2.pending_error, "bad block reference");
}

TEST_F(FlatRestore, EqualMaxDimsWithDifferentPaddingCompareWithinBothBlocks) {
    // Two shapes with max dims (1, 1, 1, 4), one padded to 8 in the last dim.
    fx::tensor::DimSpec padded;
    padded.dim = 4;
    padded.padded = 8;
    // Three plain dims first, then the padded one is appended as the fourth, which gives rank 4
    // with max dims (1, 1, 1, 4).
    fx::tensor::ShapeSpec wide = fx::tensor::plain_shape({1, 1, 1});
    wide.dims.push_back(padded);
    // Both records point at offset 0 and the bytes are uniform, so contents cannot decide the
    // order; the 4-byte and 8-byte storage sizes differ.
    std::memset(fx.main_pool, 0x11, 64);
    fx::graph::WordStream s;
    fx::layout::LayoutRecordSpec a;
    a.interface = fx::layout::InterfaceSpec{};
    a.shape = fx::tensor::plain_shape({1, 1, 1, 4});
    a.block_pointer = fx::tensor::bp_compact(lt::RestoreFixture::kMainPool, 0);
    fx::layout::LayoutRecordSpec b = a;
    b.shape = wide;
    fx::layout::layout_record(s, a);
    fx::layout::layout_record(s, b);
    // One reader serves both records, so ta has to be constructed before tb to match the order
    // they were written in.
    kxn::Deserializer &r = fx.reader(s, true);
    ConcreteTensor<Tdefs::QuantUint8> ta(r);
    ConcreteTensor<Tdefs::QuantUint8> tb(r);
    EXPECT_EQ(tb.total_storage_bytes(), 8u);
    EXPECT_EQ(ta.compare_sametype(&tb), -1);
    EXPECT_EQ(tb.compare_sametype(&ta), 1);
}

} // namespace
