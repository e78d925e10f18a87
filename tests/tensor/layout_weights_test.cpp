// Weight and predicate layouts: grouped addressing, the restore-time check of the grouping, ordering,
// checksum, and the single-element predicate.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kxn/concrete_tensor.h"
#include "layout_test_util.h"
#include "support/rng.h"

namespace {

// Checks weight tensors whose elements are stored in small groups, and a predicate type that holds
// one element. The fixture's record describes a shape over the main pool, and restore writes it to
// a stream and constructs the tensor from it, so the tests fill or read pool memory directly.
// Tensors restored in one test share that pool, and the record's offset decides whether they
// overlap. Generic lambdas take a tag type so that one test body serves several tensor types. The
// predicate test needs no pool and builds its tensors from output definitions.
class WeightLayouts : public ::testing::Test {
public:
    // A weight record of the given dims over pool memory at offset; quantized types carry an interface.
    fx::layout::LayoutRecordSpec record(std::initializer_list<std::uint32_t> dims, bool quantized,
                                        std::uint32_t offset = 0) {
        fx::layout::LayoutRecordSpec rec;
        // Has to agree with the restored type, since the interface is part of the record's words.
        // Generic callers pass C::quantized for this reason.
        if (quantized) rec.interface = fx::layout::InterfaceSpec{0, 0, 1.0f};
        rec.shape = fx::tensor::plain_shape(dims);
        rec.block_pointer = fx::tensor::bp_compact(lt::RestoreFixture::kMainPool, offset);
        return rec;
    }
    template <typename T> T restore(const fx::layout::LayoutRecordSpec &rec) {
        fx::graph::WordStream s;
        fx::layout::layout_record(s, rec);
        return T(fx.reader(s));
    }
    lt::RestoreFixture fx;
};

// An empty tag that carries a tensor type. Generic lambdas read it through decltype, so a type can
// be passed as an argument without constructing a tensor.
template <typename T> struct Restored { using type = ConcreteTensor<T>; };

TEST_F(WeightLayouts, WorkedAddresses) {
    struct Case {
        const char *name;
        std::ptrdiff_t (*offset)(WeightLayouts &, std::initializer_list<std::uint32_t>, std::initializer_list<long>);
        std::initializer_list<std::uint32_t> dims;
        std::initializer_list<long> coords;
        // Expected values count bytes, so two-byte types double the element index. WeightsF16 at
        // (3, 1) pairs dim 2: group 1 skips 32*2 elements, then 1*2+1 = 3 more, giving (64+3)*2 =
        // 134.
        std::ptrdiff_t bytes;
    };
    auto at = [](auto tag) {
        using C = typename decltype(tag)::type;
        // The unary plus turns the lambda into a plain function pointer, which lets all types
        // share one table column. That works only without captures, so the fixture comes in as a
        // parameter.
        return +[](WeightLayouts &self, std::initializer_list<std::uint32_t> dims, std::initializer_list<long> c) {
            C t = self.restore<C>(self.record(dims, C::quantized));
            return lt::byte_offset(t, t.raw_data(), c);
        };
    };
    // SWeights at (5, 40) is 1024 + 128 + 32 + 1 = 1185: the second dim-3 chunk of 32, the second
    // group of four in dim 2, position 8 in the chunk times 4, then 5 mod 4. With 64 by 64 the
    // chunk order shows: row 33 skips two chunks when dim 2 is outermost but one when dim 3 is,
    // while a single dim-2 chunk gives 1185 both ways.
    const Case cases[] = {
        {"SWeights", at(Restored<Tdefs::SWeights>{}), {1, 1, 32, 64}, {0, 0, 5, 40}, 1185},
        {"shflSWeights", at(Restored<Tdefs::shflSWeights>{}), {1, 1, 32, 64}, {0, 0, 5, 40}, 1185},
        {"shflSWeights, dim-2 chunk outermost",
         at(Restored<Tdefs::shflSWeights_TCM>{}),
         {1, 1, 64, 64},
         {0, 0, 33, 0},
         2 * 1024 + 4 * 0 + 1},
        {"SWeights, dim-3 chunk outermost",
         at(Restored<Tdefs::SWeights_TCM>{}),
         {1, 1, 64, 64},
         {0, 0, 33, 0},
         1 * 1024 + 1},
        {"pkSWeights", at(Restored<Tdefs::pkSWeights>{}), {1, 1, 8, 32}, {0, 0, 5, 3}, 141},
        {"dwUWeights", at(Restored<Tdefs::dwUWeights>{}), {1, 8, 32, 2}, {0, 5, 3, 1}, (2 * 1 + 1) * 128 + 12 + 1},
        {"WeightsF16", at(Restored<Tdefs::WeightsF16>{}), {1, 1, 32, 32}, {0, 0, 3, 1}, 134},
        {"pkWeightsF16", at(Restored<Tdefs::pkWeightsF16_TCM>{}), {1, 1, 4, 32}, {0, 0, 3, 5}, 128 + (10 + 1) * 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // For dwUWeights the groups of four run along dim 1: 5 is group 1, position 1. With two
        // entries in dim 3 that gives (2*1+1)*128 + 3*4 + 1 = 397.
        EXPECT_EQ(c.offset(*this, c.dims, c.coords), c.bytes);
    }
}

TEST_F(WeightLayouts, AddressesCoverTheStorageOnce) {
    // Dims that keep every grouping whole map each element to its own bytes inside the storage.
    auto check = [&](auto tag, std::initializer_list<std::uint32_t> dims) {
        using C = typename decltype(tag)::type;
        C t = restore<C>(record(dims, C::quantized));
        const auto d = t.get_dims();
        // Holds the start offset of each element. Two elements at the same address collapse into
        // one entry, so a collision leaves the set smaller than the element count checked after
        // the loops.
        std::set<std::ptrdiff_t> seen;
        for (long a = 0; a < long(d[0]); ++a)
            for (long b = 0; b < long(d[1]); ++b)
                for (long c = 0; c < long(d[2]); ++c)
                    for (long e = 0; e < long(d[3]); ++e) {
                        const std::ptrdiff_t off = lt::byte_offset(t, t.raw_data(), {a, b, c, e});
                        // A failed ASSERT returns from this lambda alone, so the checks of the
                        // remaining types still run.
                        ASSERT_GE(off, 0);
                        ASSERT_LT(off, std::ptrdiff_t(t.total_storage_bytes()));
                        seen.insert(off);
                    }
        EXPECT_EQ(seen.size(), t.valid_storage_elements());
    };
    // The dims are chosen as whole groups but with more than one group or outer entry, so the
    // outer strides are exercised too; for example, 12 in dim 2 of pkSWeights is three groups of
    // four.
    check(Restored<Tdefs::SWeights>{}, {2, 3, 64, 32});
    check(Restored<Tdefs::shflSWeights>{}, {2, 1, 32, 64});
    check(Restored<Tdefs::pkSWeights>{}, {1, 2, 12, 64});
    check(Restored<Tdefs::dwUWeights>{}, {2, 8, 32, 3});
    check(Restored<Tdefs::WeightsF16_TCM>{}, {1, 2, 32, 64});
    check(Restored<Tdefs::pkWeightsF16>{}, {2, 1, 6, 32});
}

TEST_F(WeightLayouts, BrokenGroupingIsRefusedAtRestore) {
    struct Case {
        const char *name;
        bool (*restores)(WeightLayouts &, std::initializer_list<std::uint32_t>);
        std::initializer_list<std::uint32_t> dims;
    };
    // Gives false when construction throws and also checks the message there, so a runtime_error
    // from some other cause is reported as a failure.
    auto try_restore = [](auto tag) {
        using C = typename decltype(tag)::type;
        return +[](WeightLayouts &self, std::initializer_list<std::uint32_t> dims) {
            try {
                self.restore<C>(self.record(dims, C::quantized));
                return true;
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "bad shape");
                return false;
            }
        };
    };
    // One dim per case breaks the grouping while the others stay whole: 16 and 8 are short of 32,
    // and 30 is not a multiple of it.
    const Case cases[] = {
        {"SWeights, dim 3 of 16", try_restore(Restored<Tdefs::SWeights>{}), {1, 1, 32, 16}},
        {"pkSWeights, dim 3 of 8", try_restore(Restored<Tdefs::pkSWeights>{}), {1, 1, 4, 8}},
        {"dwUWeights, dim 2 of 16", try_restore(Restored<Tdefs::dwUWeights>{}), {1, 4, 16, 1}},
        {"pkWeightsF16, dim 3 of 30", try_restore(Restored<Tdefs::pkWeightsF16>{}), {1, 1, 2, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.restores(*this, c.dims));
    }
    // The counterpart with whole groups: the same path accepts it, so the refusals above come from
    // the dims and not from the way the record is built.
    EXPECT_TRUE(try_restore(Restored<Tdefs::SWeights>{})(*this, {1, 1, 32, 32}));
}

TEST_F(WeightLayouts, OrderingChecksumAndStorage) {
    // The fixed seed keeps the bytes the same on each run. The 8192 bytes cover all the storage
    // used below, which starts at offsets 0, 2048 and 4096.
    support::Rng rng(7);
    for (unsigned k = 0; k < 8192; ++k)
        fx.main_pool[k] = static_cast<unsigned char>(rng());
    using SW = ConcreteTensor<Tdefs::SWeights>;
    SW a = restore<SW>(record({1, 1, 32, 32}, true, 0));
    SW b = restore<SW>(record({1, 1, 32, 32}, true, 0));
    EXPECT_EQ(a.compare_sametype(&b), 0);
    // Equal dims, different padded dims: the padded dims decide before any byte.
    fx::layout::LayoutRecordSpec padded = record({1, 1, 32, 32}, true, 4096);
    padded.shape.dims[1].padded = 2;
    SW c = restore<SW>(padded);
    // Gives c the same first 1024 bytes as a, so the order below can come only from padded dim 1,
    // where 1 is below 2. Copying after the restore works because the tensor points into the pool.
    std::memcpy(fx.main_pool + 4096, fx.main_pool, 1024);
    EXPECT_EQ(a.compare_sametype(&c), -1);
    EXPECT_EQ(c.compare_sametype(&a), 1);
    SW d = restore<SW>(record({1, 1, 32, 32}, true, 2048));
    // With equal shapes the order is that of the raw storage bytes, so memcmp over the 1024 bytes
    // predicts the sign.
    EXPECT_EQ(a.compare_sametype(&d) < 0, std::memcmp(fx.main_pool, fx.main_pool + 2048, 1024) < 0);

    // The reference visits elements by coordinates, not by storage position, so a match shows that
    // the checksum undoes the grouping.
    EXPECT_EQ(a.get_checksum(), lt::reference_checksum(a, 1));
    // 0x3F800000 is the bit pattern of 1.0f, the scale that record writes. The operands are
    // unsigned, so the product wraps instead of overflowing.
    EXPECT_EQ(a.find_content_hash(), ((7u * 0x107301u) ^ 7u ^ ((0u * 67169u) ^ (0x3F800000u << 1))) * 0x223131u);
    EXPECT_EQ(a.tile_support_bits(), 0u);
    EXPECT_EQ(a.total_storage_bytes(), 1024u);

    using WF = ConcreteTensor<Tdefs::WeightsF16_TCM>;
    // Reads the same pool bytes as a, now as two-byte elements: 32*32*2 = 2048 bytes.
    WF f = restore<WF>(record({1, 1, 32, 32}, false, 0));
    EXPECT_EQ(f.total_storage_bytes(), 2048u);
    EXPECT_EQ(f.get_checksum(), lt::reference_checksum(f, 2));
    lt::BlockAllocator al(fx.graph());
    f.allocate_func(al, 0);
    ASSERT_EQ(al.calls.size(), 1u);
    EXPECT_EQ(al.calls[0].size, 2048u);
    EXPECT_EQ(al.calls[0].align, 2u);
    EXPECT_EQ(al.calls[0].mc, MemoryClass::TCM);
    EXPECT_EQ(al.calls[0].dtype, DType::Float16);
}

TEST(PredicateLayout, OneElementEverywhere) {
    Graph g;
    using P = ConcreteTensor<Tdefs::Predicate>;
    try {
        P bad(nullptr, lt::output_def({1, 1, 1, 2}, DType::QUInt16), g);
        ADD_FAILURE() << "made";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "singular tensor with shape not 1's");
    }
    unsigned short value = 0xBEEF;
    P p(nullptr, lt::output_def({1, 1, 1, 1}, DType::QUInt16, 4, 0.5f), g, &value);
    // Coordinates far outside the 1x1x1x1 shape still give offset 0, because this layout ignores
    // them.
    for (std::initializer_list<long> c : {std::initializer_list<long>{0, 0, 0, 0}, {3, 9, 1, 7}})
        EXPECT_EQ(lt::byte_offset(p, &value, c), 0);
    // The single element XORed with itself feeds zero bytes into the sum, which leaves the
    // element's own value.
    EXPECT_EQ(p.get_checksum(), 0xBEEFu);
    EXPECT_EQ(p.get_dtype_intfc().offset, 4);
    EXPECT_EQ(P::is_singular, true);

    lt::BlockAllocator a(g);
    p.allocate_func(a, 0x10);
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls[0].size, 2u);
    EXPECT_EQ(a.calls[0].align, 2u);
    // The caller passed 0x10 and the allocator sees 0x11: this type adds bit 0 to the flags,
    // whereas the flat types pass them on unchanged.
    EXPECT_EQ(a.calls[0].flags, 0x11u);
    EXPECT_EQ(a.calls[0].mc, MemoryClass::Main);
    EXPECT_EQ(a.calls[0].dtype, DType::QUInt16);

    P q(nullptr, lt::output_def({1, 1, 1, 1}, DType::QUInt16, 4, 0.5f), g);
    unsigned short other = 0xBEEF;
    // The two tensors use separate storage, so the comparison below depends on the values. Blocks
    // from the allocator start zeroed, which is why p is written with 0xBEEF again first.
    q.set_raw_data_despite_danger(&other);
    *static_cast<unsigned short *>(p.raw_data()) = 0xBEEF;
    EXPECT_EQ(p.compare_sametype(&q), 0);
    other = 0xBEF0;
    EXPECT_NE(p.compare_sametype(&q), 0);
}

} // namespace
