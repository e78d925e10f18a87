// Crouton layouts: in-block orders, block-table indexing with pad offsets, shape set-up for operator
// outputs, valid dims, checksum, ordering, cloning and the restored record.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "kxn/concrete_tensor.h"
#include "layout_test_util.h"
#include "support/rng.h"

namespace {

using tt::addr;

// Finds a registered tensor type by name. An unknown name throws, so a misspelt row fails its test
// at once.
const kxn::TensorTypeDesc &type(const std::string &name) {
    for (const auto &t : kxn::tensor_type_table())
        if (name == t.name) return t;
    throw std::invalid_argument(name);
}

// Builds an output tensor of the named type. The element type in the definition comes from the
// table entry, so the two cannot disagree. The tensor has no blocks yet; a test that touches
// elements must call allocate_func first.
std::unique_ptr<Tensor> make(Graph &g, const std::string &name, std::initializer_list<unsigned> dims,
                             std::int32_t offset = 0, float scale = 1.0f) {
    const auto &t = type(name);
    return t.make(nullptr, lt::output_def(dims, t.dtype, offset, scale), g);
}

// A block holds bh * bw * 32 elements of elem bytes, and each row below comes to 2048 bytes:
// QUint16Crouton has 8 * 4 * 32 * 2.
struct Layout {
    const char *type; // a type of the layout
    unsigned elem, bh, bw;
};
const Layout kLayouts[] = {
    {"QUint8Crouton", 1, 8, 8},     {"QUint16Crouton", 2, 8, 4},        {"QInt32Crouton", 4, 8, 2},
    {"QUint8Crouton4x1", 1, 8, 8},  {"QUint8Crouton2x2", 1, 8, 8},      {"QUint8WideCrouton", 1, 2, 32},
    {"QInt32WideCrouton", 4, 2, 8}, {"QUint8WideCrouton2x2", 1, 2, 32},
};

TEST(CroutonLayout, InBlockOrdersAreOneToOne) {
    Graph g;
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.type);
        // The dims cover exactly one block, so each offset measured from raw_data stays inside
        // that block.
        auto t = make(g, l.type, {1, l.bh, l.bw, 32});
        ASSERT_EQ(t->total_storage_bytes(), 2048u);
        lt::BlockAllocator a(g);
        // Until this call raw_data is null and there is no base to measure offsets from.
        t->allocate_func(a, 0);
        std::set<std::ptrdiff_t> seen;
        for (long h = 0; h < long(l.bh); ++h)
            for (long w = 0; w < long(l.bw); ++w)
                for (long d = 0; d < 32; ++d) {
                    const std::ptrdiff_t off = lt::byte_offset(*t, t->raw_data(), {0, h, w, d});
                    ASSERT_GE(off, 0);
                    ASSERT_LT(off, 2048);
                    ASSERT_EQ(off % l.elem, 0);
                    seen.insert(off);
                }
        // With offsets in range and aligned to the element, 2048 / elem distinct ones mean that no
        // two coordinates share a slot and no slot is left out.
        EXPECT_EQ(seen.size(), 2048u / l.elem);
    }
}

TEST(CroutonLayout, WorkedAddresses) {
    struct Case {
        const char *type;
        std::initializer_list<unsigned> dims;
        std::initializer_list<long> coords;
        std::ptrdiff_t bytes;
    };
    // Offsets are in bytes. In F16Crouton, columns are interleaved in pairs: column 3, depth 5 is
    // element 64 + 2 * 5 + 1 = 75, or byte 150. In the 2x2 layout, row 3, column 5, depth 2 is 512
    // for the second row pair, 256 for the third column pair, 4 * 2 for the depth and 3 for the
    // odd row and odd column, together 779. Rows that use the last coordinate of each dim must
    // land on the last element of the block.
    const Case cases[] = {
        {"QUint8Crouton", {1, 8, 8, 32}, {0, 7, 7, 31}, 2047},
        {"F16Crouton", {1, 8, 4, 32}, {0, 0, 3, 5}, 150},
        {"QInt16Crouton", {1, 8, 4, 32}, {0, 1, 2, 0}, 2 * (128 + 64)},
        {"Int32Crouton", {1, 8, 2, 32}, {0, 7, 1, 31}, 2044},
        {"QUint8Crouton4x1", {1, 8, 8, 32}, {0, 1, 6, 3}, 256 + 128 + 12 + 2},
        {"QUint8Crouton2x2", {1, 8, 8, 32}, {0, 3, 5, 2}, 779},
        {"QUint8WideCrouton", {1, 2, 32, 32}, {0, 1, 5, 7}, 1024 + 160 + 7},
        {"QInt32WideCrouton", {1, 2, 8, 32}, {0, 1, 7, 31}, 2044},
        {"QUint8WideCrouton2x2", {1, 2, 32, 32}, {0, 1, 31, 31}, 2047},
    };
    Graph g;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        auto t = make(g, c.type, c.dims);
        lt::BlockAllocator a(g);
        t->allocate_func(a, 0);
        EXPECT_EQ(lt::byte_offset(*t, t->raw_data(), c.coords), c.bytes);
    }
}

TEST(CroutonLayout, OutputShapeRoundsToBlocksAndIndexesTheTable) {
    Graph g;
    // Height 5 rounds up to 8, width 9 to 16 and depth 33 to 64, which makes 1 * 1 * 2 * 2 = 4
    // blocks.
    auto t = make(g, "QUint8Crouton", {1, 5, 9, 33}, 0, 0.5f);
    // The cast is unchecked, so the Tdefs type must be the one that the name passed to make stands
    // for.
    auto &ct = static_cast<ConcreteTensor<Tdefs::QUint8Crouton> &>(*t);
    EXPECT_EQ(std::vector<unsigned>(ct.shape_ptr->padded_dims, ct.shape_ptr->padded_dims + 4),
              (std::vector<unsigned>{1, 8, 16, 64}));
    // max_dim reports the size asked for, not the padded 16.
    EXPECT_EQ(t->max_dim(2), 9u);
    // The table already has its full length before allocation; its entries are null until the
    // allocator fills them.
    ASSERT_EQ(ct.blocktab_len(), 4u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(*ct.blocktab_at(i), nullptr);
    EXPECT_EQ(t->raw_data(), nullptr);

    lt::BlockAllocator a(g);
    t->allocate_func(a, 7);
    // The whole table is requested in one call, and the second argument of allocate_func arrives
    // unchanged as the flags.
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls[0].n, 4u);
    EXPECT_EQ(a.calls[0].size, 2048u);
    EXPECT_EQ(a.calls[0].align, 2048u);
    EXPECT_EQ(a.calls[0].mc, MemoryClass::Main);
    EXPECT_EQ(a.calls[0].flags, 7u);
    EXPECT_EQ(a.calls[0].dtype, DType::QUInt8);
    // Width 8 and depth 32 each start a second block, which gives table index 3; row 4 inside it
    // is 4 * 8 * 32 = 1024 bytes in.
    const long c[4] = {0, 4, 8, 32};
    EXPECT_EQ(addr(t->element_addr(4, c, nullptr)), addr(*ct.blocktab_at(3)) + 1024);
    EXPECT_EQ(t->raw_data(), *ct.blocktab_at(0));
    // Setting a raw pointer has no effect on a blocked tensor, whose raw_data is read from the
    // first table entry.
    t->set_raw_data_despite_danger(nullptr);
    EXPECT_EQ(t->raw_data(), *ct.blocktab_at(0));

    lt::RecordingEnumerator e;
    t->enum_memory_blocks(e);
    ASSERT_EQ(e.reports.size(), 1u);
    // The enumerator is given the tensor's own table, not a copy of its entries.
    EXPECT_EQ(e.reports[0].blocks, ct.blocktab_ptr());
    EXPECT_EQ(e.reports[0].n, 4u);
    EXPECT_EQ(e.reports[0].mc, MemoryClass::Main);

    // An output with a zero dim has no blocks at all.
    auto empty = make(g, "QUint8Crouton_TCM", {1, 0, 9, 33});
    auto &ce = static_cast<ConcreteTensor<Tdefs::QUint8Crouton_TCM> &>(*empty);
    EXPECT_EQ(ce.blocktab_len(), 0u);
    EXPECT_EQ(ce.blocktab_ptr(), nullptr);
    EXPECT_EQ(empty->raw_data(), nullptr);
    lt::BlockAllocator a2(g);
    empty->allocate_func(a2, 0);
    // The allocator is still called for an empty tensor, so it has to accept a count of zero.
    ASSERT_EQ(a2.calls.size(), 1u);
    EXPECT_EQ(a2.calls[0].n, 0u);
    EXPECT_EQ(a2.calls[0].mc, MemoryClass::TCM);
}

TEST(CroutonLayout, BlockOrderAndAccessorRecords) {
    Graph g;
    auto t = make(g, "QUint16Crouton", {2, 16, 8, 64});
    auto &ct = static_cast<ConcreteTensor<Tdefs::QUint16Crouton> &>(*t);
    ASSERT_EQ(ct.blocktab_len(), 2u * 2 * 2 * 2);
    lt::BlockAllocator a(g);
    t->allocate_func(a, 0);
    // Blocks in the order b, h-block, w-block, d-block (fastest).
    for (long b = 0; b < 2; ++b)
        for (long hb = 0; hb < 2; ++hb)
            for (long wb = 0; wb < 2; ++wb)
                for (long db = 0; db < 2; ++db) {
                    // The first element of each block, at in-block offset 0, so its address must
                    // equal the table entry itself.
                    const long c[4] = {b, hb * 8, wb * 4, db * 32};
                    // For b 1, hb 0, wb 1, db 1 this is ((1 * 2 + 0) * 2 + 1) * 2 + 1 = 11.
                    const unsigned index = unsigned(((b * 2 + hb) * 2 + wb) * 2 + db);
                    EXPECT_EQ(t->element_addr(4, c, nullptr), *ct.blocktab_at(index));
                }
    const kxn::BlocktableAccessor acc = ct.blocktable_accessor();
    EXPECT_EQ(acc.table, ct.storage);
    EXPECT_EQ(std::vector<unsigned>(acc.counts, acc.counts + 4), (std::vector<unsigned>{2, 2, 2, 2}));
    // These strides are twice the ones from tile_strides for the same table: one depth block is a
    // step of 2 here and of 1 there, so the two sets cannot be exchanged.
    EXPECT_EQ(std::vector<unsigned>(acc.strides, acc.strides + 4), (std::vector<unsigned>{16, 8, 4, 2}));
    EXPECT_EQ(std::vector<unsigned>(acc.pads, acc.pads + 4), (std::vector<unsigned>{0, 0, 0, 0}));
    EXPECT_EQ(ct.tile_strides(), (std::array<unsigned, 4>{8, 4, 2, 1}));
    // Counted in elements, so the 2-byte type gives 1024 for a block of 2048 bytes.
    EXPECT_EQ(ct.blocktab_blocksize(), 1024u);
    EXPECT_EQ(ct.blocktab_blocksize_bytes(), 2048u);
    EXPECT_EQ(t->total_storage_bytes(), 16u * 2048);
}

TEST(CroutonLayout, ValidDims) {
    struct Case {
        const char *name;
        std::array<unsigned, 4> dims;
        DynamicStatus state;
        std::array<unsigned, 4> stored;
    };
    // A zero dim makes the state Empty whatever the others are, and a dim larger than the shape is
    // held to it, so 12 is stored as 9.
    const Case cases[] = {
        {"equal to the shape", {1, 5, 9, 33}, DynamicStatus::Full, {1, 5, 9, 33}},
        {"one dim smaller", {1, 5, 3, 33}, DynamicStatus::Partial, {1, 5, 3, 33}},
        {"a zero dim, another larger", {1, 0, 12, 33}, DynamicStatus::Empty, {1, 0, 9, 33}},
    };
    Graph g;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make(g, "QInt8Crouton", {1, 5, 9, 33});
        t->set_valid_dims(c.dims.data());
        EXPECT_EQ(t->get_dynamic_state(), c.state);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(t->dim(i), c.stored[i]);
        EXPECT_EQ(t->get_dims().size(), 4u);
        // The valid count follows the stored dims, 1 * 5 * 3 * 33 = 495 in the second row, while
        // the total stays at the padded size in each case.
        EXPECT_EQ(t->valid_storage_elements(), c.stored[0] * c.stored[1] * c.stored[2] * c.stored[3]);
        EXPECT_EQ(t->total_storage_elements(), 1u * 8 * 16 * 64);
    }
}

TEST(CroutonLayout, ChecksumOverTheValidRegionOnly) {
    support::Rng rng(99);
    Graph g;
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.type);
        // Height 3 and depth 40 fill no whole number of blocks in any of the layouts, so each
        // tensor has padding that the checksum must leave out.
        auto t = make(g, l.type, {2, 3, 5, 40});
        lt::BlockAllocator a(g);
        t->allocate_func(a, 0);
        Tensor::tensor_blockinfo info{};
        // With no allocator and no output pointer nothing is cloned; the call just fills in the
        // block information.
        t->clone_util(nullptr, nullptr, &info);
        for (unsigned i = 0; i < info.n_blocks; ++i) {
            auto *blk = static_cast<unsigned char *>(info.blocks[i]);
            // Random bytes go into the padding as well, so a sum that strayed outside the valid
            // region would differ from the reference.
            for (unsigned k = 0; k < 2048; ++k)
                blk[k] = static_cast<unsigned char>(rng());
        }
        EXPECT_EQ(t->get_checksum(), lt::reference_checksum(*t, l.elem));

        // Elements all equal, padding not: the sum is that element.
        const long origin[4] = {0, 0, 0, 0};
        std::uint64_t x0 = 0;
        // Just l.elem bytes are copied, so x0 has to start at zero for the upper bytes to be
        // defined.
        std::memcpy(&x0, t->element_addr(4, origin, nullptr), l.elem);
        for (long b = 0; b < 2; ++b)
            for (long h = 0; h < 3; ++h)
                for (long w = 0; w < 5; ++w)
                    for (long d = 0; d < 40; ++d) {
                        const long c[4] = {b, h, w, d};
                        std::memcpy(t->element_addr(4, c, nullptr), &x0, l.elem);
                    }
        EXPECT_EQ(t->get_checksum(), x0);
        const unsigned zero[4] = {2, 3, 0, 40};
        t->set_valid_dims(zero);
        // The blocks are still attached and full of data; the zero valid width alone brings the
        // sum to 0.
        EXPECT_EQ(t->get_checksum(), 0u);
    }
    // Before blocks are attached there is nothing to sum.
    EXPECT_EQ(make(g, "QUint8Crouton", {1, 1, 1, 1})->get_checksum(), 0u);
}

TEST(CroutonLayout, OrderingByInterfaceDimsThenBlocks) {
    Graph g;
    // Fills whole blocks, padding included, so that tensors differ just where a test makes them
    // differ.
    auto filled = [&](std::initializer_list<unsigned> dims, std::int32_t offset, float scale, unsigned char fill,
                      lt::BlockAllocator &al) {
        auto t = make(g, "QUint8Crouton", dims, offset, scale);
        t->allocate_func(al, 0);
        auto &ct = static_cast<ConcreteTensor<Tdefs::QUint8Crouton> &>(*t);
        for (unsigned i = 0; i < ct.blocktab_len(); ++i)
            std::memset(*ct.blocktab_at(i), fill, 2048);
        return t;
    };
    lt::BlockAllocator al(g);
    // Both temporaries live until the end of the full expression, so the raw pointer from get is
    // still valid during the comparison.
    EXPECT_EQ(filled({1, 8, 8, 32}, 3, 1.0f, 0, al)->compare_sametype(filled({1, 8, 8, 32}, 5, 1.0f, 0, al).get()), -1);
    EXPECT_EQ(filled({1, 8, 8, 32}, 3, 2.0f, 0, al)->compare_sametype(filled({1, 8, 8, 32}, 3, 1.0f, 0, al).get()), 1);
    EXPECT_EQ(filled({1, 8, 8, 32}, 3, NAN, 0, al)->compare_sametype(filled({1, 8, 8, 32}, 3, 1.0f, 0, al).get()), 1);
    // Heights 4 and 8 pad to the same 8 and the blocks hold equal bytes, so the unpadded dims must
    // decide.
    EXPECT_EQ(filled({1, 4, 8, 32}, 0, 1.0f, 0, al)->compare_sametype(filled({1, 8, 8, 32}, 0, 1.0f, 0, al).get()), -1);
    auto x = filled({1, 8, 16, 32}, 0, 1.0f, 7, al);
    auto y = filled({1, 8, 16, 32}, 0, 1.0f, 7, al);
    EXPECT_EQ(x->compare_sametype(y.get()), 0);
    auto &cy = static_cast<ConcreteTensor<Tdefs::QUint8Crouton> &>(*y);
    // The change is in the second block, so the comparison has to go on past an equal first block
    // to find 7 against 9.
    static_cast<unsigned char *>(*cy.blocktab_at(1))[5] = 9;
    EXPECT_LT(x->compare_sametype(y.get()), 0);
    EXPECT_GT(y->compare_sametype(x.get()), 0);
}

TEST(CroutonLayout, CloneSharesBlocksThroughItsOwnTable) {
    Graph g;
    // Height 9 takes two blocks of 8 rows, so the copied table has more than one entry to check.
    auto t = make(g, "QInt32Crouton_TCM", {1, 9, 2, 32}, 1, 0.25f);
    auto &ct = static_cast<ConcreteTensor<Tdefs::QInt32Crouton_TCM> &>(*t);
    lt::BlockAllocator a(g);
    t->allocate_func(a, 0);

    std::unique_ptr<Tensor> out;
    Tensor::tensor_blockinfo info{};
    EXPECT_EQ(t->clone_util(&a, &out, &info), 0);
    ASSERT_NE(out, nullptr);
    auto &copy = static_cast<ConcreteTensor<Tdefs::QInt32Crouton_TCM> &>(*out);
    // The copy has its own table with the same block pointers: replacing an entry in one table
    // leaves the other alone, but writing to a block's contents shows through both tensors.
    EXPECT_NE(copy.storage, ct.storage);
    for (unsigned i = 0; i < 2; ++i)
        EXPECT_EQ(*copy.blocktab_at(i), *ct.blocktab_at(i));
    EXPECT_EQ(copy.shape_ptr, ct.shape_ptr);
    EXPECT_EQ(copy.dynshape_ptr, ct.dynshape_ptr);
    EXPECT_EQ(copy.intfc_ptr, ct.intfc_ptr);
    // The block table reported is the original's, while the shape and interface fields are
    // addresses inside the copy, so a caller that stores through them redirects the copy and
    // leaves the original as it was.
    EXPECT_EQ(info.blocks, ct.blocktab_ptr());
    EXPECT_EQ(info.shape_field, static_cast<void *>(&copy.shape_ptr));
    EXPECT_EQ(info.interface_field, static_cast<void *>(&copy.intfc_ptr));
    EXPECT_EQ(info.n_blocks, 2u);
    EXPECT_EQ(info.block_bytes, 2048u);
    EXPECT_EQ(info.dtype, DType::QInt32);
    EXPECT_EQ(info.mem_class, 1u);
    EXPECT_EQ(info.chunked, 1);
    EXPECT_EQ(info.indirect, 1);

    // Without a copy, the fields are the tensor's own.
    Tensor::tensor_blockinfo own{};
    EXPECT_EQ(t->clone_util(nullptr, nullptr, &own), 0);
    EXPECT_EQ(own.shape_field, static_cast<void *>(&ct.shape_ptr));
    // A blocked copy needs the graph's arena for its table.
    EXPECT_THROW(t->clone_util(nullptr, &out, nullptr), std::invalid_argument);
}

TEST(CroutonLayout, ContentHashIsTheInterfaceSeed) {
    Graph g;
    auto q = make(g, "QUint8WideCrouton", {1, 2, 32, 32}, 3, 0.5f);
    // The type code, 1 for QUInt8, goes in twice: multiplied and then as it is.
    const std::uint32_t seed = (1u * 0x107301u) ^ 1u;
    // The parameter hash is mixed in for a quantized type. The plain type below has just the seed
    // from its code, 5. Neither tensor has blocks attached, so the hash does not need them.
    EXPECT_EQ(q->find_content_hash(), seed ^ ((3u * 67169u) ^ (std::bit_cast<std::uint32_t>(0.5f) << 1)));
    auto p = make(g, "Int32Crouton", {1, 8, 2, 32});
    EXPECT_EQ(p->find_content_hash(), (5u * 0x107301u) ^ 5u);
}

TEST(CroutonLayout, TileSupportBits) {
    Graph g;
    // The 2x2 and wide layouts report no bits, although QUint8Crouton2x2 has the same block dims
    // as QUint8Crouton.
    const std::pair<const char *, unsigned> cases[] = {
        {"QUint8Crouton", 0x31}, {"QInt16Crouton", 0x32},  {"FloatCrouton", 0x34},
        {"QUint8Crouton2x2", 0}, {"QUint8WideCrouton", 0}, {"QInt32WideCrouton_TCM", 0},
    };
    for (const auto &[name, bits] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(make(g, name, {1, 1, 1, 1})->tile_support_bits(), bits);
    }
}

class CroutonRestore : public ::testing::Test {
protected:
    // Describes one dim of a record: pad is the total padding added to d, and offset is the part
    // of it that lies in front. The tests here use kind 3 for dims without padding and kind 1 for
    // dims that give a pad or an offset.
    static fx::tensor::DimSpec dim(unsigned kind, std::uint32_t d, std::uint32_t pad = 0, std::uint32_t offset = 0) {
        fx::tensor::DimSpec s;
        s.kind = kind;
        s.dim = d;
        s.pad = pad;
        s.offset = offset;
        return s;
    }
    // The member has the same name as the namespace fx. A name before :: is looked up among
    // namespaces and types, so fx::layout still works inside the tests while fx.reader uses this
    // member.
    lt::RestoreFixture fx;
};

TEST_F(CroutonRestore, PadOffsetsMoveTheValidRegion) {
    // Dims (1, 7, 6, 32) with pad offsets (0, 1, 2, 0) inside one padded block (1, 8, 8, 32).
    fx::layout::LayoutRecordSpec rec;
    rec.interface = fx::layout::InterfaceSpec{};
    // Height is 7 with 1 pad row, in front; width is 6 with 2 pad columns, both in front. Both pad
    // to 8.
    rec.shape.dims = {dim(3, 1), dim(1, 7, 1, 1), dim(1, 6, 2, 2), dim(3, 32)};
    rec.block_table = fx::tensor::bt_table(1, {fx::tensor::blk_pool256(lt::RestoreFixture::kMainPool, 4096)});
    fx::graph::WordStream s;
    fx::layout::layout_record(s, rec);
    kxn::Deserializer &r = fx.reader(s);
    ConcreteTensor<Tdefs::QUint8Crouton> t(r);
    EXPECT_EQ(fx.consumed_words(), s.size_words());
    // raw_data is the start of the block, not the address of the first valid element.
    EXPECT_EQ(t.raw_data(), fx.main_pool + 4096);
    // (0, 0, 0, 0) lies at padded (0, 1, 2, 0).
    EXPECT_EQ(lt::byte_offset(t, fx.main_pool + 4096, {0, 0, 0, 0}), 256 + 2 * 32);
    const kxn::BlocktableAccessor acc = t.blocktable_accessor();
    EXPECT_EQ(std::vector<unsigned>(acc.pads, acc.pads + 4), (std::vector<unsigned>{0, 1, 2, 0}));

    // Pad offsets do not enter the ordering: an unpadded tensor over the same block compares equal.
    fx::layout::LayoutRecordSpec plain;
    plain.interface = fx::layout::InterfaceSpec{};
    plain.shape.dims = {dim(3, 1), dim(1, 7, 1, 0), dim(1, 6, 2, 0), dim(3, 32)};
    plain.block_table = rec.block_table;
    fx::graph::WordStream s2;
    fx::layout::layout_record(s2, plain);
    kxn::Deserializer &r2 = fx.reader(s2);
    ConcreteTensor<Tdefs::QUint8Crouton> u(r2);
    // Equal although element (0, 0, 0, 0) lies at a different address in each tensor.
    EXPECT_EQ(t.compare_sametype(&u), 0);

    // Equal dims, more padding: the padded dims decide before any block is read.
    fx::layout::LayoutRecordSpec wider = plain;
    // A padded width of 16 spans two blocks, so the table needs a second entry to match.
    wider.shape.dims[2].padded = 16;
    wider.block_table = fx::tensor::bt_table(
        2, {fx::tensor::blk_pool256(lt::RestoreFixture::kMainPool, 0), fx::tensor::blk_offset(2048)});
    fx::graph::WordStream s3;
    fx::layout::layout_record(s3, wider);
    kxn::Deserializer &r3 = fx.reader(s3);
    ConcreteTensor<Tdefs::QUint8Crouton> v(r3);
    EXPECT_EQ(u.compare_sametype(&v), -1);
    EXPECT_EQ(v.compare_sametype(&u), 1);
}

TEST_F(CroutonRestore, TablesInBothEncodings) {
    // (1, 8, 4, 64) of 16-bit elements: two blocks.
    const std::uint32_t base = 8192;
    fx::layout::LayoutRecordSpec rec;
    rec.interface = fx::layout::InterfaceSpec{0, 2, 0.125f};
    rec.shape = fx::tensor::plain_shape({1, 8, 4, 64});
    // The second entry gives just an offset and stays in the pool named by the first. The offset
    // counts from the start of the pool, not from the previous block.
    rec.block_table = fx::tensor::bt_table(
        2, {fx::tensor::blk_pool256(lt::RestoreFixture::kMainPool, base), fx::tensor::blk_offset(base + 2048)});
    fx::graph::WordStream s;
    fx::layout::layout_record(s, rec);
    // The flag selects the encoding: true for a record with one block table, false for the older
    // form that lists its blocks one by one.
    kxn::Deserializer &r = fx.reader(s, true);
    ConcreteTensor<Tdefs::QUint16Crouton> t(r);
    EXPECT_EQ(*t.blocktab_at(0), fx.main_pool + base);
    EXPECT_EQ(*t.blocktab_at(1), fx.main_pool + base + 2048);

    fx::layout::LayoutRecordSpec old = rec;
    old.block_table.reset();
    old.blocks = {{fx::tensor::blk_pool256(lt::RestoreFixture::kMainPool, base)},
                  {fx::tensor::blk_offset(base + 2048)}};
    fx::graph::WordStream s2;
    fx::layout::layout_record(s2, old);
    // A marker after the record: if the restore read too few or too many words, the next word
    // would not be this one.
    s2.word(0x1234);
    kxn::Deserializer &r2 = fx.reader(s2, false);
    ConcreteTensor<Tdefs::QUint16Crouton> t2(r2);
    EXPECT_EQ(r2.next_word(), 0x1234u);
    EXPECT_EQ(*t2.blocktab_at(1), fx.main_pool + base + 2048);
    // The same blocks, dims and interface must compare equal whichever encoding they came from.
    EXPECT_EQ(t.compare_sametype(&t2), 0);
}

TEST_F(CroutonRestore, MalformedRecordsAreRefused) {
    struct Case {
        const char *name;
        std::vector<fx::tensor::DimSpec> dims;
        fx::tensor::BlockTableSpec table;
        const char *what;
    };
    // A table with one block, enough for dims of (1, 8, 8, 32).
    const std::vector<std::vector<std::uint32_t>> one = {fx::tensor::blk_pool256(lt::RestoreFixture::kMainPool, 0)};
    // Depth 64 needs two blocks. Height 5 with pad 1 makes 6, not a multiple of 8. Height 8 with
    // no padding but an offset of 1 would end at row 9 of 8.
    const Case cases[] = {
        // Two blocks addressed, one defined: the second would be read past the table.
        {"table shorter than the shape",
         {dim(3, 1), dim(3, 8), dim(3, 8), dim(3, 64)},
         fx::tensor::bt_table(1, one),
         "bad block table"},
        {"padded dim not a whole block",
         {dim(3, 1), dim(1, 5, 1), dim(3, 8), dim(3, 32)},
         fx::tensor::bt_table(1, one),
         "bad shape"},
        {"pad offset pushing dims past the padding",
         {dim(3, 1), dim(1, 8, 0, 1), dim(3, 8), dim(3, 32)},
         fx::tensor::bt_table(1, one),
         "bad shape"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::layout::LayoutRecordSpec rec;
        rec.interface = fx::layout::InterfaceSpec{};
        rec.shape.dims = c.dims;
        rec.block_table = c.table;
        fx::graph::WordStream s;
        fx::layout::layout_record(s, rec);
        kxn::Deserializer &r = fx.reader(s);
        try {
            // The checks run in the constructor, so a refused record throws before a tensor
            // exists.
            ConcreteTensor<Tdefs::QInt8Crouton> t(r);
            ADD_FAILURE() << "restored";
        } catch (const std::runtime_error &e) {
            // The exact text is compared, so a record refused for a different reason still fails
            // the test.
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

} // namespace
