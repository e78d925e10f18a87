// Registration tables and their walk, package definitions, the op information and registered-ops maps.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxn/block_zap.h"
#include "kxn/deser_registry.h"
#include "kxn/op.h"
#include "kxn/op_file_list.h"
#include "kxn/op_registration.h"
#include "kxn/op_registry.h"
#include "opfw/opfw_test_util.h"

namespace {

using opfw_test::LogCapture;

struct TestOpA : kxn::MetaOpBase {
    explicit TestOpA(kxn::Deserz &d) : MetaOpBase(d) {}
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
};
struct TestOpB : kxn::MetaOpBase {
    explicit TestOpB(kxn::Deserz &d) : MetaOpBase(d) {}
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
    std::uint64_t payload[3] = {};
};

int g_hook_calls = 0;
int count_hook() {
    ++g_hook_calls;
    return 7; // ignored
}

// A file as an operator source file writes it: one name for several signatures, a signature listed twice
// with the same class, an entry without constructor, and one that only runs a hook.
constexpr kxn::OpImplDef kFileA[] = {
    kxn::op_entry<TestOpA>("v::TestA", "TestA@opfw"),
    kxn::op_entry<TestOpB>("v::TestA", "TestA@opfw.opfw", &count_hook),
    kxn::op_entry<TestOpA>("v::TestA2", "TestA@opfw"),
    kxn::op_inert_entry("v::TestNone", "TestNone@opfw"),
    kxn::op_inert_entry("v::TestHook", "TestHook@opfw", &count_hook),
};
// A later file that names a signature of file A with another class, then a fresh one.
constexpr kxn::OpImplDef kFileB[] = {
    kxn::op_entry<TestOpB>("v::TestB", "TestA@opfw"),
    kxn::op_entry<TestOpB>("v::TestB", "TestB@opfw"),
};

} // namespace

KXN_OP_FILE("test/opfw_test_a", kFileA)
KXN_OP_FILE_EMPTY("optimizations/opfw_test_a_opts")
KXN_OP_FILE("test/opfw_test_b", kFileB)

namespace {

std::string_view text_at(const char *blob, std::uint32_t offset) {
    return blob + offset;
}

TEST(OpFileTable, PacksNamesAndSignaturesIntoBlobs) {
    const kxn::op_file_record *f = kxn::op_file<"test/opfw_test_a">();
    ASSERT_EQ(f->count, 5u);
    EXPECT_STREQ(f->short_path, "test/opfw_test_a");
    EXPECT_EQ(f->short_path_length, std::strlen("test/opfw_test_a"));
    // Shared texts are stored once.
    EXPECT_EQ(f->names_length, std::strlen("v::TestA") + std::strlen("v::TestA2") + std::strlen("v::TestNone") +
                                   std::strlen("v::TestHook") + 4);
    EXPECT_EQ(f->names[f->names_length - 1], '\0');
    EXPECT_EQ(f->signatures[f->signatures_length - 1], '\0');

    // The first entry's offsets word is 0: the first name and the first signature.
    EXPECT_EQ(f->entries[0].name_sig_offsets, 0u);
    const char *names[] = {"v::TestA", "v::TestA", "v::TestA2", "v::TestNone", "v::TestHook"};
    const char *sigs[] = {"TestA@opfw", "TestA@opfw.opfw", "TestA@opfw", "TestNone@opfw", "TestHook@opfw"};
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const kxn::op_reg_parms &e = f->entries[i];
        EXPECT_EQ(text_at(f->names, e.name_sig_offsets & 0xFFFF), names[i]);
        EXPECT_EQ(text_at(f->signatures, e.name_sig_offsets >> 16), sigs[i]);
        EXPECT_EQ(e.reserved[0] | e.reserved[1] | e.reserved[2] | e.reserved_tail, 0u);
    }
    // Constructor, thunk and code come from the class.
    EXPECT_EQ(f->entries[0].size_align, kxn::size_align_code_of<TestOpA>());
    EXPECT_EQ(f->entries[1].size_align, kxn::size_align_code_of<TestOpB>());
    EXPECT_NE(f->entries[0].size_align, f->entries[1].size_align);
    EXPECT_EQ(f->entries[1].hook, &count_hook);
    EXPECT_EQ(f->entries[3].ctor, nullptr);

    const kxn::op_file_record *opts = kxn::op_file<"optimizations/opfw_test_a_opts">();
    EXPECT_EQ(opts->count, 0u);
    EXPECT_STREQ(opts->short_path, "optimizations/opfw_test_a_opts");
}

TEST(OpFileWalk, RegistersEntriesRunsHooksAndSkipsConflicts) {
    const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/opfw_test_a">,
                                             &kxn::op_file<"optimizations/opfw_test_a_opts">,
                                             &kxn::op_file<"test/opfw_test_b">, &kxn::empty_op_file_record};
    g_hook_calls = 0;
    LogCapture log;
    kxn::register_op_files(files);

    auto &reg = kxn::op_deser_registry();
    ASSERT_EQ(reg.count("TestA@opfw"), 1u);
    const kxn::OpRegistryEntry &a = reg.at("TestA@opfw");
    EXPECT_EQ(a.fn.ctor, &kxn::construct_from_reader<TestOpA>); // file B's conflicting entry was refused
    EXPECT_EQ(a.fn.dtor, &kxn::destroy_record<TestOpA>);
    EXPECT_EQ(a.fn.size_align, kxn::size_align_code_of<TestOpA>());
    EXPECT_FALSE(a.from_op_package);
    EXPECT_EQ(reg.at("TestA@opfw.opfw").fn.ctor, &kxn::construct_from_reader<TestOpB>);
    EXPECT_EQ(reg.count("TestNone@opfw"), 0u);
    EXPECT_EQ(reg.count("TestHook@opfw"), 0u);
    EXPECT_EQ(reg.count("TestB@opfw"), 1u); // the entry after the refused one still registers
    EXPECT_EQ(g_hook_calls, 2);             // once per entry that has the hook
    EXPECT_TRUE(log.contains("deserializer:103::ERROR:Op registration failed: op [[TestA@opfw]] has duplication\n"));

    // Walking the same tables again changes nothing: same constructors are accepted as they are.
    const std::size_t size = reg.size();
    kxn::register_op_files(std::span(files, 1));
    EXPECT_EQ(reg.size(), size);
    EXPECT_EQ(g_hook_calls, 4);
}

TEST(OpFileWalk, StartUpRegistrationRunsOnce) {
    EXPECT_EQ(kxn::op_registration_walk_count(), 1u); // the library's static constructor
    kxn::register_all_ops();
    kxn::register_all_ops();
    EXPECT_EQ(kxn::op_registration_walk_count(), 1u);
    // The engine's list always ends with the shared empty record.
    const auto list = kxn::op_file_record_getters();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back()(), kxn::empty_op_file_record());
}

TEST(OpRegistry, BuiltInAndSelfRegisteredKeys) {
    struct Case {
        const char *key;
        kxn::size_align_code_t code;
    } cases[] = {
        {"Const", kxn::size_align_code_of<kxn::ConstWrapperOp>()},
        {"Shape", kxn::size_align_code_of<kxn::ShapeWrapperOp>()},
        {"@DummyOp1", kxn::size_align_code_of<kxn::DummyOpBase>()},
        {"@DummyOp2", kxn::size_align_code_of<kxn::DummyOp<2>>()},
        {"@DummyOp3", kxn::size_align_code_of<kxn::DummyOp<3>>()},
        {"@BlockZap", kxn::size_align_code_of<kxn::BlockZapOp>()},
    };
    auto &reg = kxn::op_deser_registry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(reg.count(c.key), 1u);
        const kxn::OpRegistryEntry &e = reg.at(c.key);
        EXPECT_NE(e.fn.ctor, nullptr);
        EXPECT_NE(e.fn.dtor, nullptr);
        EXPECT_EQ(e.fn.size_align, c.code);
        EXPECT_FALSE(e.from_op_package);
    }
    // The meta operators carry the constant cost 256.
    const std::type_info *meta[] = {&typeid(kxn::DummyOpBase), &typeid(kxn::DummyOp<2>), &typeid(kxn::DummyOp<3>),
                                    &typeid(kxn::BlockZapOp)};
    Graph g;
    for (const std::type_info *t : meta) {
        const kxn::OpInfoRecord *r = kxn::op_info_map_lookup(*t);
        ASSERT_NE(r, nullptr) << t->name();
        ASSERT_NE(r->cost.func, nullptr);
        EXPECT_EQ(r->cost.func(r->cost.data, g, nullptr), 256.0f);
        EXPECT_FALSE(r->from_package);
    }
    EXPECT_EQ(kxn::op_info_map_lookup(typeid(TestOpA)), nullptr);
}

TEST(OpRegistry, MakeOpCustom) {
    g_hook_calls = 0;
    kxn::op_reg_parms p;
    p.hook = &count_hook;
    // No constructor: nothing registered, the hook still runs.
    EXPECT_EQ(kxn::make_op_custom("v::X", "OpfwNoCtor@x", p, ""), 0);
    EXPECT_EQ(kxn::op_deser_registry().count("OpfwNoCtor@x"), 0u);
    EXPECT_EQ(g_hook_calls, 1);

    p.ctor = &kxn::construct_from_reader<TestOpA>;
    p.dtor = &kxn::destroy_record<TestOpA>;
    p.size_align = kxn::size_align_code_of<TestOpA>();
    EXPECT_EQ(kxn::make_op_custom_internal("ignored", "OpfwCustom@x", p, true, "pkg"), 0);
    ASSERT_EQ(kxn::op_deser_registry().count("OpfwCustom@x"), 1u);
    EXPECT_TRUE(kxn::op_deser_registry().at("OpfwCustom@x").from_op_package);

    LogCapture log;
    p.ctor = &kxn::construct_from_reader<TestOpB>;
    EXPECT_EQ(opfw_test::what_of([&] { kxn::make_op_custom("v::X", "OpfwCustom@x", p, ""); }), "duplicate op key");
    kxn::clear_pkg_ops_in_op_maps();
    EXPECT_EQ(kxn::op_deser_registry().count("OpfwCustom@x"), 0u);
}

// A factory value for identity checks; never called (the simple-operator class is the wrapper's).
void factory_mark() {}
const kxn::SimpleOpFactoryFn fake_simple_factory = reinterpret_cast<kxn::SimpleOpFactoryFn>(&factory_mark);

TEST(PackageOps, DefinitionsRegisterAndAreClearedWithThePackages) {
    // From a registration record: a package entry, removed with the packages.
    kxn::op_reg_parms p;
    p.ctor = &kxn::construct_from_reader<TestOpA>;
    p.dtor = &kxn::destroy_record<TestOpA>;
    p.size_align = kxn::size_align_code_of<TestOpA>();
    p.hook = &count_hook;
    g_hook_calls = 0;
    const kxn::PackageOpStorageBase rec("pkg::Rec", "PkgRec@opfw", p);
    EXPECT_EQ(rec.name, "pkg::Rec");
    EXPECT_EQ(rec.make_op_wrapper(), 0);
    EXPECT_EQ(g_hook_calls, 1);
    ASSERT_EQ(kxn::op_deser_registry().count("PkgRec@opfw"), 1u);
    EXPECT_TRUE(kxn::op_deser_registry().at("PkgRec@opfw").from_op_package);

    // A simple-operator definition without a factory registers nothing.
    const kxn::PackageOpStorageBase none("pkg::None", "PkgNone@opfw", nullptr, &typeid(TestOpB), &count_hook, nullptr,
                                         kxn::constant_256_cost(), 5);
    EXPECT_EQ(none.make_op_wrapper(), 0);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(kxn::op_info_map_lookup(typeid(TestOpB)), nullptr);

    // With a factory but no constructor: op information and a registered-ops entry, nothing to restore.
    const kxn::PackageOpStorageBase simple("pkg::Simple", "PkgSimple@opfw", fake_simple_factory, &typeid(TestOpB),
                                           nullptr, nullptr, kxn::constant_256_cost(), 5);
    EXPECT_EQ(simple.make_op_wrapper(), 1);
    EXPECT_EQ(kxn::op_deser_registry().count("PkgSimple@opfw"), 0u);
    const kxn::OpInfoRecord *info = kxn::op_info_map_lookup(typeid(TestOpB));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->flags, 5u);
    EXPECT_TRUE(info->from_package);
    EXPECT_EQ(info->simple_factory, fake_simple_factory);
    EXPECT_EQ(info->name, "PkgSimple@opfw");
    const kxn::string_tag_t tag = kxn::string_tag_t::map_str("pkg::Simple");
    EXPECT_EQ(kxn::get_registered_ops().count(tag), 1u);
    // Every registration adds an entry, also for a name already present.
    EXPECT_EQ(simple.make_op_wrapper(), 1);
    EXPECT_EQ(kxn::get_registered_ops().count(tag), 2u);

    // Engine registrations survive the clear (an earlier run of this test in the process left its own).
    const kxn::string_tag_t engine_tag = kxn::string_tag_t::map_str("v::EngineOp");
    const size_t engine_before = kxn::get_registered_ops().count(engine_tag);
    kxn::register_op(engine_tag, nullptr, nullptr, false);
    kxn::clear_pkg_ops_in_op_maps();
    EXPECT_EQ(kxn::op_deser_registry().count("PkgRec@opfw"), 0u);
    EXPECT_EQ(kxn::op_info_map_lookup(typeid(TestOpB)), nullptr);
    EXPECT_EQ(kxn::get_registered_ops().count(tag), 0u);
    EXPECT_EQ(kxn::get_registered_ops().count(engine_tag), engine_before + 1);
    EXPECT_EQ(kxn::op_deser_registry().count("@BlockZap"), 1u);
}

TEST(OpInfo, ExistingEntryStays) {
    struct Marker {};
    kxn::register_op_info(typeid(Marker), kxn::constant_256_cost(), 1, kxn::OpFactoryFn(nullptr), false, "first");
    kxn::register_op_info(typeid(Marker), kxn::cost_function_t{}, 2, kxn::OpFactoryFn(nullptr), true, "second");
    const kxn::OpInfoRecord *r = kxn::op_info_map_lookup(typeid(Marker));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, 1u);
    EXPECT_EQ(r->name, "first");
    EXPECT_EQ(kxn::op_info_map_inst_p, &kxn::get_op_info_map_function());
}

TEST(OpFactory, GenerationIsRefused) {
    LogCapture log;
    alignas(16) unsigned char io[64] = {}; // never read: the bundle type is the graph runtime's
    const kxn::OpPtr op = kxn::op_factory_generate(reinterpret_cast<const kxn::OpIoPtrs &>(io), 1);
    EXPECT_EQ(op, nullptr);
    EXPECT_FALSE(op.get_deleter().delete_disabled());
    EXPECT_TRUE(log.contains("op_registry:120::ERROR:Op generation only allowed during prepare time\n"));
}

} // namespace
