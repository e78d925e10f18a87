// The tensor type-code registry: which codes it holds after start-up and after a first use through an
// operator hook, which class each code builds, and where the factories place what they restore.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <string>

#include "kxn/arena_place.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor_registry.h"
#include "layout_test_util.h"

namespace {

// The only codes whose factory may lack a row in tensor_type_table; body() writes their records
// word by word.
const std::set<std::string> kSeeds = {"s5", "s4", "s3", "s2", "s1", "nf", "ni"};
const std::set<std::string> kBase = {"ff", "f5f", "fe",  "fi",  "f5i", "f6i", "Ff", "F5f", "Fi",  "fB", "f5B",
                                     "fb", "f5b", "FB",  "F5B", "Fb",  "F5b", "fH", "f5H", "fh",  "FH", "F5H",
                                     "Fh", "fs",  "cB",  "Fs",  "CB",  "cb",  "cH", "Cb",  "CH",  "cs", "ch",
                                     "Ch", "Cs",  "ws",  "Ws",  "ft",  "ct",  "ci", "Ci",  "ce",  "Ce", "wB",
                                     "WB", "C#B", "W#B", "Fe",  "f5e", "F5i", "fl", "Fl",  "F5h", "f5h"};
// Codes that are missing until their hooks have run, unlike the base codes, which the first hook
// brings in with it.
const std::set<std::string> kHooked = {"Xwb", "Xpb", "Xsb", "Fw",  "Xwe", "Xpe", "xsb",
                                       "xwb", "xpb", "xpe", "F5e", "xwe", "fw",  "xdB"};

std::set<std::string> registry_codes() {
    std::set<std::string> s;
    for (const auto &[code, factory] : kxn::tensor_deser_registry())
        s.emplace(code);
    return s;
}

// Running the hooks again does no harm, since a code that is already registered keeps its first
// factory. Each test that needs the full registry can therefore call this, whatever ran before it.
void run_all_hooks() {
    for (const kxn::TensorCodeHook &h : kxn::tensor_code_hooks)
        EXPECT_EQ(h.hook(), 0);
}

// Takes pointers because an initializer_list of sets would hold a copy of each one.
std::set<std::string> united(std::initializer_list<const std::set<std::string> *> sets) {
    std::set<std::string> u;
    for (const auto *s : sets)
        u.insert(s->begin(), s->end());
    return u;
}

TEST(TensorCodeRegistry, AfterStartUpExactlyTheListedCodes) {
    // 7 seeds, 54 base codes and 14 hooked ones. A code typed twice within one list collapses in
    // its set and shows up here as a smaller sum.
    ASSERT_EQ(kSeeds.size() + kBase.size() + kHooked.size(), 75u);
    run_all_hooks();
    EXPECT_EQ(registry_codes(), united({&kSeeds, &kBase, &kHooked}));
    for (const char *absent : {"c#B", "w#B", "qH", "cf", "Cf", "Ct", "Ft"})
        EXPECT_EQ(kxn::tensor_deser_registry().count(absent), 0u) << absent;
}

TEST(TensorCodeRegistry, FirstUseThroughAHookEntersTheBaseCodesFirst) {
    // The registry is shared by the whole process, so this test has to fill it again; the
    // run_all_hooks call further down does that.
    kxn::tensor_deser_registry().clear();
    kxn::tensor_code_hooks[0].hook(); // "Xwb"
    ASSERT_STREQ(kxn::tensor_code_hooks[0].code, "Xwb");
    const std::set<std::string> xwb = {"Xwb"};
    EXPECT_EQ(registry_codes(), united({&kSeeds, &kBase, &xwb}));
    // 7 seeds + 54 base codes + the one hooked code.
    EXPECT_EQ(kxn::tensor_deser_registry().size(), 62u);
    run_all_hooks();
    EXPECT_EQ(kxn::tensor_deser_registry().size(), 75u);
}

TEST(TensorCodeRegistry, FirstRegistrationOfACodeStays) {
    const kxn::TensorFactoryFn before = kxn::tensor_deser_registry().at("fB");
    // Offers another type's factory under a code already taken. The call must leave the entry as
    // it was, without replacing it.
    kxn::deserialize_tensor_register(typeid(ConcreteTensor<Tdefs::QuantInt8>), "fB",
                                     &ConcreteTensor<Tdefs::QuantInt8>::deserialize_factory);
    EXPECT_EQ(kxn::tensor_deser_registry().at("fB"), before);
    EXPECT_EQ(before, &ConcreteTensor<Tdefs::QuantUint8>::deserialize_factory);
    // Calling the base registration again only offers the same codes.
    const std::size_t n = kxn::tensor_deser_registry().size();
    EXPECT_EQ(register_builtin_tensor_types(), 0);
    EXPECT_EQ(kxn::tensor_deser_registry().size(), n);
}

// A whole tensor record (header with the code, then the type's record) for every code in the registry.
class RegistryRestore : public ::testing::Test {
protected:
    // Finds a type's row from its factory pointer, or null for a factory without a row. The result
    // points into the table, so it relies on the table outliving the call.
    static const kxn::TensorTypeDesc *desc_of(kxn::TensorFactoryFn f) {
        for (const auto &t : kxn::tensor_type_table())
            if (t.deserialize == f) return &t;
        return nullptr;
    }
    // Writes what follows the header for one code. The digit of an "s" code is its number of
    // words: "s4" gets 10, 11, 12, 13. The last branch dereferences desc_of(f), so a caller must
    // first make sure that a code outside the seeds has a row.
    static void body(fx::graph::WordStream &s, const std::string &code, kxn::TensorFactoryFn f) {
        if (code[0] == 's') {
            for (int i = 0; i < code[1] - '0'; ++i)
                s.word(10 + i);
        } else if (code == "nf") {
            s.word(std::bit_cast<std::uint32_t>(1.5f));
        } else if (code == "ni") {
            s.word(static_cast<std::uint32_t>(-7));
        } else {
            fx::layout::layout_record(s, lt::record_for(*desc_of(f), lt::RestoreFixture::kMainPool, 2048));
        }
    }
    // Shares its name with the namespace fx. A name before :: is looked up only among namespaces
    // and types, so fx::graph still means the namespace here, while fx.reader means this member.
    lt::RestoreFixture fx;
};

TEST_F(RegistryRestore, EveryCodeInsideTheReservedAreaAndThroughTheArena) {
    run_all_hooks();
    // Reused for each code. It must hold the largest tensor together with its interface and shape,
    // or the check that the arena gained no record fails.
    alignas(64) static unsigned char area[4096];
    for (const auto &[key, factory] : kxn::tensor_deser_registry()) {
        const std::string code(key);
        SCOPED_TRACE(code);
        const kxn::TensorTypeDesc *d = desc_of(factory);
        ASSERT_TRUE(d != nullptr || kSeeds.count(code)) << "factory of no known type";
        for (bool in_area : {true, false}) {
            SCOPED_TRACE(in_area ? "reserved area" : "record arena");
            fx::graph::WordStream s;
            fx::layout::tensor_header(s, {0, code});
            body(s, code, factory);
            kxn::Deserializer &r = fx.reader(s);
            // Has to come before the restore, which takes its memory from the area only once the
            // reader knows about it.
            if (in_area) r.setup_dcrate_out(area, sizeof area);
            const std::size_t records = fx.crate().record_count();
            auto t = kxn::deserialize_tensor(r);
            ASSERT_NE(t, nullptr);
            // The reader must stop exactly at the end of the record; a word too few or too many
            // would put the next record out of step.
            EXPECT_EQ(fx.consumed_words(), s.size_words());
            EXPECT_STREQ(t->true_name(), code.c_str());
            if (d != nullptr) {
                // typeid applied to a reference to a polymorphic class gives the type of the
                // object itself, here the concrete tensor class.
                const Tensor &restored = *t;
                EXPECT_EQ(typeid(restored), *d->type);
                // 2048 is the offset that body() put into the record, so the block pointer was
                // resolved against the main pool.
                EXPECT_EQ(t->raw_data(), fx.main_pool + 2048);
            }
            ASSERT_FALSE(r.tensors.empty());
            EXPECT_EQ(r.tensors.back(), t.get());
            if (in_area) {
                // The tensor first, then what it read (interface, shape) after it, all in the area.
                EXPECT_EQ(static_cast<const void *>(t.get()), static_cast<const void *>(area));
                EXPECT_EQ(fx.crate().record_count(), records);
            } else {
                EXPECT_TRUE(fx.in_crate(t.get()));
                EXPECT_GT(fx.crate().record_count(), records);
            }
        }
    }
}

TEST_F(RegistryRestore, InterleavedTcmCodeBuildsTheTwoByTwoLayout) {
    fx::graph::WordStream s;
    fx::layout::tensor_header(s, {0, std::string("C#B")});
    // The record is built from the class expected here and not from whatever the registry holds
    // for "C#B", so a wrong registration cannot shape its own test data.
    fx::layout::layout_record(
        s, lt::record_for(*desc_of(&ConcreteTensor<Tdefs::QUint8Crouton2x2_TCM>::deserialize_factory),
                          lt::RestoreFixture::kMainPool, 0));
    auto t = kxn::deserialize_tensor(fx.reader(s));
    EXPECT_STREQ(t->true_name(), "C#B");
    const Tensor &restored = *t;
    EXPECT_EQ(typeid(restored), typeid(ConcreteTensor<Tdefs::QUint8Crouton2x2_TCM>));
}

TEST_F(RegistryRestore, AreaWithRoomForTheTensorOnly) {
    using T = ConcreteTensor<Tdefs::QuantUint8>;
    // Exactly one tensor long: the tensor fills it, and the next object read finds no space. It is
    // declared before the tensor's handle, so it outlives it.
    alignas(64) unsigned char area[sizeof(T)];
    fx::graph::WordStream s;
    // No header is written, because the factory is called directly and reads only the type's own
    // record.
    fx::layout::layout_record(s, lt::record_for(*desc_of(&T::deserialize_factory), lt::RestoreFixture::kMainPool, 0));
    kxn::Deserializer &r = fx.reader(s);
    r.setup_dcrate_out(area, sizeof area);
    auto t = T::deserialize_factory(r);
    const auto &q = static_cast<const T &>(*t);
    EXPECT_EQ(static_cast<const void *>(&q), static_cast<const void *>(area));
    EXPECT_EQ(r.dcrate_out_pos, r.dcrate_out_end);
    // The new interface found no room left and became an arena record.
    EXPECT_TRUE(fx.in_crate(q.intfc_ptr));
    EXPECT_EQ(q.interface_offset(), 3);
}

TEST_F(RegistryRestore, SharedInterfacesAndAZeroScale) {
    using T = ConcreteTensor<Tdefs::QuantInt8>;
    fx::layout::LayoutRecordSpec first;
    first.interface = fx::layout::InterfaceSpec{0, 1, 0.0f};
    first.shape = fx::tensor::plain_shape({1, 1, 1, 4});
    first.block_pointer = fx::tensor::bp_compact(lt::RestoreFixture::kMainPool, 0);
    // Copied before the changes below, so both records keep the same block pointer.
    fx::layout::LayoutRecordSpec second = first;
    second.interface = fx::layout::InterfaceSpec{1}; // the interface read first (shared object 1)
    second.shape.ref = 2;                            // and its shape (shared object 2)
    second.define_shape = false;
    fx::graph::WordStream s;
    fx::layout::layout_record(s, first);
    fx::layout::layout_record(s, second);
    // One reader takes both records in order, since the second refers by number to objects met
    // while reading the first.
    kxn::Deserializer &r = fx.reader(s);
    auto a = T::deserialize_factory(r);
    auto b = T::deserialize_factory(r);
    EXPECT_EQ(fx.consumed_words(), s.size_words());
    const auto &ta = static_cast<const T &>(*a), &tb = static_cast<const T &>(*b);
    // Pointers are compared, not contents: an equal but separate copy would not count as shared.
    EXPECT_EQ(ta.intfc_ptr, tb.intfc_ptr);
    EXPECT_EQ(ta.shape_ptr, tb.shape_ptr);
    // The zero scale is kept as read, and its reciprocal is positive infinity rather than an
    // error.
    EXPECT_EQ(ta.interface_typed()->parms.scale, 0.0f);
    EXPECT_TRUE(std::isinf(ta.interface_scale_recip()) && ta.interface_scale_recip() > 0);
}

TEST_F(RegistryRestore, CodesNoRegistrationEntersAreRefused) {
    for (const char *code : {"qH", "c#B", "Ft"}) {
        SCOPED_TRACE(code);
        fx::graph::WordStream s;
        // Only the header is written, so the refusal has to come from the code itself and not from
        // a bad record after it.
        fx::layout::tensor_header(s, {0, std::string(code)});
        tt::LogCapture log;
        // A plain try block, because the message is checked as well as the type; an exception of
        // another type escapes and fails the test.
        try {
            kxn::deserialize_tensor(fx.reader(s));
            ADD_FAILURE() << "restored";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "tensor deserialization failed");
        }
    }
}

} // namespace
