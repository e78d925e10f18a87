// Package names, parameter configurations, the temporary map and the hook table, without libraries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxn/deser_registry.h"
#include "kxn/op_package.h"
#include "opfw/opfw_test_util.h"

namespace {

using opfw_test::LogCapture;

// An empty prefix is expected both for a name without a package and for an invalid one; valid
// tells the two apart.
struct SplitCase {
    const char *name;
    const char *prefix;
    bool valid;
};

TEST(PackageNames, SplitFindsOnePackagePrefix) {
    // In "a:::b" the first "::" is at index 1. The search then goes on from index 2 and finds
    // another there, so the name counts as having two separators.
    const SplitCase cases[] = {
        {"ab", "", true},   {"", "", true},         {"ab::c", "ab", true}, {"a::b:c", "a", true}, {"::y", "", false},
        {"p::", "", false}, {"p::x::y", "", false}, {"a:::b", "", false}, // the second "::" is searched from one
                                                                          // character after the first
    };
    for (const SplitCase &c : cases) {
        const auto [prefix, valid] = kxn::split_pkg_op_name(c.name);
        EXPECT_EQ(prefix, c.prefix) << c.name;
        EXPECT_EQ(valid, c.valid) << c.name;
    }
}

TEST(PackageNames, TableAnswersForNamesAndPrefixes) {
    // The table is shared by the whole test program, so names left by another test would spoil the
    // size check.
    kxn::clear_pkg_names();
    kxn::register_pkg_name("p");
    kxn::register_pkg_name("p");
    EXPECT_EQ(kxn::pkg_name_table().size(), 1u);
    EXPECT_TRUE(kxn::is_registered_pkg_name("p"));
    EXPECT_TRUE(kxn::has_registered_pkg_prefix("p::Relu"));
    EXPECT_FALSE(kxn::has_registered_pkg_prefix("q::Relu"));
    EXPECT_FALSE(kxn::has_registered_pkg_prefix("p")) << "no \"::\", no prefix";
    EXPECT_LE(kxn::pkg_name_table().max_load_factor(), 1.0f);
    kxn::clear_pkg_names();
    EXPECT_FALSE(kxn::is_registered_pkg_name("p"));

    EXPECT_EQ(kxn::combine_pkg_op_name("p", "Relu"), "p::Relu");
    // Null parts count as empty text, which leaves just the separator.
    EXPECT_EQ(kxn::combine_pkg_op_name(nullptr, nullptr), "::");
    EXPECT_EQ(kxn::default_pkg_name_string(), "v");
}

TEST(PackageParams, ListsAreMadeOncePerOperatorAndFilledAsPassed) {
    kxn::ParamConfigMap map;
    kxn::ParamConfigList *list = kxn::add_to_param_map(map, "p::Conv");
    ASSERT_NE(list, nullptr);
    int marker = 0;
    kxn::add_package_individual_param_config(list, "stride", true, &marker);
    // A null list is accepted and ignored; the size of 1 checked below shows that nothing was
    // added elsewhere.
    kxn::add_package_individual_param_config(nullptr, "ignored", false, nullptr);
    // Null tells the caller that the operator already has its list, so the parameters are not
    // entered a second time.
    EXPECT_EQ(kxn::add_to_param_map(map, "p::Conv"), nullptr);
    ASSERT_EQ(map.at("p::Conv").size(), 1u);
    const kxn::ParamConfig_t &c = map.at("p::Conv")[0];
    EXPECT_EQ(c.name, "stride");
    EXPECT_TRUE(c.flag);
    EXPECT_EQ(c.ptr, &marker);
}

// Gives the registration a constructor address to store. The test does not deserialise anything,
// so it builds no object.
void *test_ctor(void *place, kxn::Deserz &) {
    return place;
}
void test_dtor(kxn::GraphCore *, void *) {}

TEST(PackageOps, RegistrationEmptiesTheListAndDropsTheKey) {
    kxn::op_reg_parms parms;
    parms.ctor = &test_ctor;
    parms.dtor = &test_dtor;
    parms.size_align = kxn::make_size_align_code(16, 8);
    kxn::PkgOpList defs;
    defs.push_back(std::make_unique<kxn::PackageOpStorageBase>("tp::Op", "TpOp@names", parms));
    // A null entry must be passed over without a log line or a registry entry.
    defs.push_back(nullptr);
    kxn::PkgOpList untouched;
    untouched.push_back(std::make_unique<kxn::PackageOpStorageBase>("tq::Op", "TqOp@names", parms));
    // The map holds bare pointers to the two local lists, so it has to be emptied before they go
    // out of scope. The checks in between are non-fatal, so a failure cannot skip that step.
    auto &tmp = kxn::get_pkg_op_tmp_map();
    tmp["tp"] = &defs;
    tmp["tq"] = &untouched;
    tmp["tnull"] = nullptr;

    LogCapture log(11);
    // An unknown key and a key with a null list are both silent, but the second is still dropped
    // from the map.
    kxn::register_pkg_ops("absent");
    kxn::register_pkg_ops("tnull");
    kxn::register_pkg_ops("tp");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"op_package_ops_opts_registration:28:op tp::Op loaded\n\n"});
    EXPECT_TRUE(defs.empty());
    EXPECT_EQ(tmp.count("tp"), 0u);
    EXPECT_EQ(tmp.count("tnull"), 0u);
    EXPECT_EQ(kxn::op_deser_registry().count("TpOp@names"), 1u);
    EXPECT_EQ(kxn::pkg_of_registered_op_key("TpOp@names"), "tp");

    kxn::clear_pkg_op_tmp_map();
    EXPECT_TRUE(tmp.empty());
    EXPECT_EQ(untouched.size(), 1u) << "clearing the map leaves the lists alone";

    // Takes the entry out of the shared registry again, so that it does not reach later tests.
    kxn::clear_pkg_ops_of("tp");
    EXPECT_EQ(kxn::op_deser_registry().count("TpOp@names"), 0u);
    EXPECT_EQ(kxn::pkg_of_registered_op_key("TpOp@names"), "");
}

TEST(PackageHook, SlotsAreWrittenInOrderAndNullSlotsSkipped) {
    kxn::CombinePkgOpNameFn combine = nullptr;
    kxn::DefaultPkgNameFn default_name = nullptr;
    kxn::ClearPkgOpsFn clear_ops = nullptr;
    kxn::RegisterPkgNameFn register_name = nullptr;
    kxn::RegisterPkgOpsFn register_ops = nullptr;
    kxn::ClearPkgOpTmpMapFn clear_tmp = nullptr;
    // The slots are told apart by position, so each one is compared with its own function below.
    kv3_load_op_package_functions(&combine, &default_name, &clear_ops, &register_name, &register_ops, &clear_tmp);
    EXPECT_EQ(combine, &kxn::combine_pkg_op_name);
    EXPECT_EQ(default_name, &kxn::default_pkg_name_string);
    EXPECT_EQ(clear_ops, &kxn::clear_pkg_ops_in_op_maps);
    EXPECT_EQ(register_name, &kxn::register_pkg_name);
    EXPECT_EQ(register_ops, &kxn::register_pkg_ops);
    EXPECT_EQ(clear_tmp, &kxn::clear_pkg_op_tmp_map);
    // Passes if it returns: with all slots null there is nothing to write.
    kv3_load_op_package_functions(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace
