// Loading, registering and unloading real op-package libraries (tests/fakelibs/pkg_*.cpp). The packages
// bind to the engine functions of this test program when they are opened.

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kxn/deser_registry.h"
#include "kxn/op_package.h"
#include "kxn/op_registry.h"
#include "opfw/opfw_test_util.h"

namespace {

using opfw_test::LogCapture;
using names = std::vector<std::string>;

// Everything a package can leave behind in the engine's registries.
struct RegistryState {
    // Keys are copied into strings, because a snapshot may be compared after the library that held
    // the original text is closed. The addresses serve for comparison and are not followed.
    std::set<std::tuple<std::string, const void *, bool>> deserializers;
    // A multiset, because the engine's table can hold several entries under one name, and losing
    // or doubling one must show.
    std::multiset<std::tuple<std::string, const void *, bool>> registered_ops;
    // Keyed by the type's name as text, since a type_info inside a library is gone once that
    // library is closed.
    std::set<std::tuple<std::string, const void *, bool>> op_info;
    std::set<std::string> package_names;
    // Just the keys are kept. The lists belong to the packages and are not looked into.
    std::set<std::string> tmp_keys;

    // Copies the five tables as they stand. Tests take one snapshot before a step and one after
    // it, and equality means that the step left nothing behind and took nothing away.
    static RegistryState now() {
        RegistryState s;
        for (const auto &[key, e] : kxn::op_deser_registry())
            s.deserializers.emplace(std::string(key), reinterpret_cast<const void *>(e.fn.ctor), e.from_op_package);
        for (const auto &[tag, e] : kxn::get_registered_ops())
            s.registered_ops.emplace(std::string(tag.sv()), reinterpret_cast<const void *>(e.simple_factory),
                                     e.from_package);
        for (const auto &[type, e] : kxn::get_op_info_map_function())
            s.op_info.emplace(type.name(), reinterpret_cast<const void *>(e.simple_factory), e.from_package);
        s.package_names.insert(kxn::pkg_name_table().begin(), kxn::pkg_name_table().end());
        for (const auto &[key, list] : kxn::get_pkg_op_tmp_map())
            s.tmp_keys.insert(key);
        return s;
    }
    // Compares all five members. The compiler also derives != from it, which ASSERT_NE needs.
    bool operator==(const RegistryState &) const = default;
};

// An entry that did not come from an op package counts as absent, so a built-in operator under the
// same key would not satisfy the test.
bool has_deserializer(const char *key) {
    const auto it = kxn::op_deser_registry().find(key);
    return it != kxn::op_deser_registry().end() && it->second.from_op_package;
}

// Returns the stored constructor's address, or null for an unknown key, so that a test can see
// whether an entry was replaced.
kxn::RecordCtorFn deserializer_ctor(const char *key) {
    const auto it = kxn::op_deser_registry().find(key);
    return it != kxn::op_deser_registry().end() ? it->second.fn.ctor : nullptr;
}

std::size_t registered_op_count(const char *name) {
    return kxn::get_registered_ops().count(kxn::string_tag_t::map_str(name));
}

class OpPackages : public ::testing::Test {
protected:
    void SetUp() override {
        const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
        // GoogleTest still runs TearDown after a skip in SetUp. registry_ is null then, which
        // TearDown must cope with.
        if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "NYRA_TEST_FAKELIB_DIR is not set";
        dir_ = dir;
        registry_ = std::make_unique<kxn::OpPackageRegistry>();
    }
    void TearDown() override {
        // Packages registered from a caller's handle are not the registry's to drop: no entry of them may
        // reach the next test.
        kxn::clear_pkg_ops_in_op_maps();
        // Comes before the registry is reset, since the lists in the map live in the libraries
        // that the reset closes.
        kxn::clear_pkg_op_tmp_map();
        registry_.reset();
        // Scratch files go last, after the registry has closed the libraries that were loaded from
        // them.
        for (const auto &p : scratch_)
            std::filesystem::remove_all(p);
    }

    // lib("pkg_alpha") gives "<dir>/libpkg_alpha.so".
    std::string lib(const char *name) const { return dir_ + "/lib" + name + ".so"; }

    // Queues the files and loads everything that is waiting, including files left by an earlier
    // failed load. So load({}) is a plain retry. The result is the package names, or nullopt when
    // the load failed.
    std::optional<names> load(std::initializer_list<std::string> files) {
        for (const auto &f : files)
            registry_->queue_file(f);
        return registry_->load();
    }

    static bool is_open(const std::string &path) {
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does
        // not load it. A handle obtained this way counts as a reference and must be closed again,
        // or the check itself would keep the library open.
        void *h = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (h == nullptr) return false;
        ::dlclose(h);
        return true;
    }

    void *handle_of(const std::string &package) const {
        // Starts with a value that is not null, so a null result proves that get_handle wrote to
        // the slot for an unknown package.
        void *h = reinterpret_cast<void *>(1);
        registry_->get_handle(package, &h);
        return h;
    }

    std::string scratch_dir() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/opkg_test_XXXXXX";
        const char *d = ::mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        // Remembered so that TearDown can remove the directory with its contents.
        scratch_.push_back(d);
        return d;
    }

    std::string dir_;
    // Some tests reset this themselves to watch the registry go. Resetting it again in TearDown
    // does no harm.
    std::unique_ptr<kxn::OpPackageRegistry> registry_;
    std::vector<std::string> scratch_;
};

TEST_F(OpPackages, LoadRegistersTheOperatorsOfAPackage) {
    LogCapture log(3);
    const std::string alpha = lib("pkg_alpha");
    ASSERT_EQ(load({alpha}), names{"alpha"});

    // The definition from a registration record: its constructor, marked as a package entry, and its hook.
    EXPECT_TRUE(has_deserializer("AlphaConv@qb.qb"));
    EXPECT_TRUE(log.contains("pkg_alpha:1:hook ran\n"));
    // The simple operator: op information and a registered-ops entry under its full name.
    EXPECT_EQ(registered_op_count("alpha::Gelu"), 1u);
    EXPECT_TRUE(kxn::get_registered_ops().find(kxn::string_tag_t::map_str("alpha::Gelu"))->second.from_package);
    bool gelu_info = false;
    // The table is keyed by C++ type, and the test program does not know the package's type. The
    // entry is therefore looked for by its content.
    for (const auto &[type, info] : kxn::get_op_info_map_function())
        gelu_info |= info.from_package && info.name == "AlphaGelu@fH*2" && info.flags == 7;
    EXPECT_TRUE(gelu_info);

    EXPECT_TRUE(kxn::is_registered_pkg_name("alpha"));
    EXPECT_EQ(kxn::get_pkg_op_tmp_map().count("alpha"), 0u) << "the list is handed over and the key dropped";
    EXPECT_EQ(kxn::pkg_of_registered_op_key("AlphaConv@qb.qb"), "alpha");

    // dlopen returns the same handle for a library that is already open, so the registry's handle
    // can be compared with this one. The extra reference is dropped right after.
    void *own = ::dlopen(alpha.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(handle_of("alpha"), own);
    ::dlclose(own);
    EXPECT_EQ(handle_of("nobody"), nullptr);
    registry_->get_handle("alpha", nullptr); // a null slot is ignored

    EXPECT_TRUE(log.contains("op_package_registry:50:Op pkg " + alpha + " resolved to " +
                             std::filesystem::canonical(alpha).string() + "\n"));
    EXPECT_TRUE(log.contains("op_package_registry:55:Loaded op pkg " + alpha + "\n"));
    EXPECT_TRUE(log.contains("op_package_registry:102:Loaded package alpha from file " + alpha + "\n"));
    for (const auto &l : log.lines())
        EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
}

TEST_F(OpPackages, TheFileBehindALinkIsLogged) {
    const std::string link = scratch_dir() + "/libpkg_linked.so";
    std::filesystem::create_symlink(lib("pkg_beta"), link);
    LogCapture log(3);
    // The queued name is the link, and the log must show both the link and the file it leads to.
    ASSERT_EQ(load({link}), names{"beta"});
    EXPECT_TRUE(log.contains("op_package_registry:50:Op pkg " + link + " resolved to " +
                             std::filesystem::canonical(lib("pkg_beta")).string() + "\n"));
}

TEST_F(OpPackages, DeclarationIsReadAndAnInvalidOneDoesNotStopTheLoad) {
    LogCapture log(11);
    ASSERT_EQ(load({lib("pkg_alpha"), lib("pkg_beta")}), (names{"alpha", "beta"}));
    // Both declarations reach the parser, so the fault in one does not stop the other from being
    // read.
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), "pcov2_adapter:254:Parsing json declaration...\n"), 2);
    // One of the two breaks a minimum rule. Both package names were still returned above, and
    // beta's operators are checked below.
    EXPECT_TRUE(log.contains("pcov2_adapter:281::ERROR:Invalid keyword: minimum\n\n"));
    EXPECT_TRUE(log.contains("pcov2_adapter:55::ERROR:Skipping PCOv2 setting because of invalid declaration data\n"));
    EXPECT_TRUE(has_deserializer("BetaPool@qb.qb"));
    EXPECT_EQ(registered_op_count("beta::Norm"), 1u);
}

TEST_F(OpPackages, UnloadRemovesExactlyThePackagesOwnEntries) {
    // Puts the default name "v" in the table, so that the comparison after the unload also shows
    // that it was left alone.
    kxn::register_pkg_name(kxn::default_pkg_name_string());
    ASSERT_EQ(load({lib("pkg_beta")}), names{"beta"});
    const RegistryState before = RegistryState::now();

    const std::string alpha = lib("pkg_alpha");
    ASSERT_EQ(load({alpha}), names{"alpha"});
    // Makes sure that loading alpha changes the snapshot. Otherwise the equality after the unload
    // would hold even if nothing had been removed.
    ASSERT_NE(RegistryState::now(), before);

    LogCapture log(3);
    EXPECT_TRUE(registry_->unload("alpha"));
    EXPECT_EQ(RegistryState::now(), before) << "alpha left entries behind or took beta's or \"v\"";
    EXPECT_TRUE(kxn::is_registered_pkg_name("v"));
    EXPECT_TRUE(kxn::is_registered_pkg_name("beta"));
    EXPECT_FALSE(is_open(alpha));
    EXPECT_TRUE(log.contains("pkg_alpha:2:unloaded\n"));
    EXPECT_TRUE(log.contains("op_package_registry:140:Unloaded package alpha\n"));
    EXPECT_EQ(registry_->packages().count("alpha"), 0u);
    // beta must stay registered, not just present in the list of packages.
    EXPECT_TRUE(registry_->packages().at("beta").ops_registered);
    // The package is gone after the first unload, so a second one reports false.
    EXPECT_FALSE(registry_->unload("alpha"));

    // Loaded again, the package registers afresh: no entry of the closed library is in the way.
    ASSERT_EQ(load({alpha}), names{"alpha"});
    EXPECT_TRUE(has_deserializer("AlphaConv@qb.qb"));
    EXPECT_EQ(registered_op_count("alpha::Gelu"), 1u);
}

TEST_F(OpPackages, DefinitionsWithBadNamesOrTakenKeysAreSkipped) {
    ASSERT_EQ(load({lib("pkg_alpha")}), names{"alpha"});
    // Kept to show later that the refused duplicate did not replace alpha's constructor under the
    // shared key.
    const kxn::RecordCtorFn alpha_conv = deserializer_ctor("AlphaConv@qb.qb");
    const RegistryState with_alpha = RegistryState::now();

    LogCapture log;
    ASSERT_EQ(load({lib("pkg_badnames")}), names{"badnames"});
    // The five names are wrong in different ways: two separators, no package part, no operator
    // part, no separator at all, and a well-formed name whose package is alpha and not badnames.
    for (const char *bad : {"badnames::x::y", "::y", "badnames::", "plain", "alpha::Stolen"})
        EXPECT_TRUE(log.contains(std::string("op_package_ops_opts_registration:32::ERROR:Invalid op definition ") +
                                 bad + " for package badnames. Skipping this op registration.\n"))
            << bad;
    EXPECT_TRUE(log.contains("op_package_ops_opts_registration:40::ERROR:Invalid op definition badnames::Untyped with "
                             "undefined tensor types for package badnames. Skipping this op registration.\n"));
    // A key alpha holds with another constructor is refused by the registry and does not stop the rest.
    EXPECT_TRUE(
        log.contains("deserializer:103::ERROR:Op registration failed: op [[AlphaConv@qb.qb]] has duplication\n"));
    EXPECT_EQ(deserializer_ctor("AlphaConv@qb.qb"), alpha_conv);
    EXPECT_TRUE(has_deserializer("BadnamesOk@t"));
    EXPECT_FALSE(has_deserializer("BadnamesBad@t"));
    EXPECT_EQ(kxn::get_pkg_op_tmp_map().count("badnames"), 0u);

    EXPECT_TRUE(registry_->unload("badnames"));
    // The refused duplicate carried a key that belongs to alpha. Unloading badnames must not take
    // that key away, so the state has to match the one from before badnames was loaded.
    EXPECT_EQ(RegistryState::now(), with_alpha);
}

// message is a printf format whose one %s is filled with the path of the library, since that path
// is known only at run time.
struct RefusedLibrary {
    const char *library;
    const char *message; // %s: the file name
};

void PrintTo(const RefusedLibrary &c, std::ostream *os) {
    *os << c.library;
}

// OpPackages already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. Deriving from TestWithParam would bring in a second Test base.
class RefusedPackages : public OpPackages, public ::testing::WithParamInterface<RefusedLibrary> {};

TEST_P(RefusedPackages, LibraryIsClosedAndLeavesNothingBehind) {
    // alpha is loaded first, so that the comparison also shows that a refused library does no harm
    // to a package already there.
    ASSERT_EQ(load({lib("pkg_alpha")}), names{"alpha"});
    const RegistryState before = RegistryState::now();
    const std::string file = lib(GetParam().library);
    LogCapture log;
    EXPECT_EQ(load({file}), std::nullopt);
    char expected[512];
    // snprintf cuts off a text that is too long for the buffer, so a very long directory path
    // cannot write past its end.
    std::snprintf(expected, sizeof expected, GetParam().message, file.c_str());
    EXPECT_TRUE(log.contains(expected)) << expected;
    EXPECT_FALSE(is_open(file));
    // What its initialisation entered in the temporary map pointed into the closed library.
    EXPECT_EQ(RegistryState::now(), before);
    EXPECT_EQ(registry_->pending_files(), names{file}) << "a failed load keeps the queue";
}

// Each case is named after its library, whose name already consists of letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Init, RefusedPackages,
    ::testing::Values(
        RefusedLibrary{"pkg_noinit", "op_package_registry:66::ERROR:Unable to find the op package initialization "
                                     "function op_pkg_init in op package %s\n"},
        RefusedLibrary{"pkg_nullname", "op_package_registry:74::ERROR:Invalid op package (%s):  Package name null or "
                                       "empty.\n"},
        RefusedLibrary{"pkg_emptyname", "op_package_registry:74::ERROR:Invalid op package (%s):  Package name null or "
                                        "empty.\n"}),
    [](const auto &info) { return std::string(info.param.library); });

TEST_F(OpPackages, MissingFileFailsTheLoad) {
    LogCapture log;
    // The name has no slash, so dlopen would look for it along the library search path. The
    // message repeats the name as it was queued.
    EXPECT_EQ(load({"libpkg_not_there.so"}), std::nullopt);
    EXPECT_TRUE(log.contains("op_package_registry:52::ERROR:Unable to load op pkg libpkg_not_there.so\n"));
}

TEST_F(OpPackages, SameFileTwiceReportsThePackageAgainWithoutRegisteringIt) {
    const std::string alpha = lib("pkg_alpha");
    ASSERT_EQ(load({alpha}), names{"alpha"});
    void *first = handle_of("alpha");
    const RegistryState once = RegistryState::now();

    LogCapture log;
    // The name is reported again because the file was asked for again, while the handle and the
    // tables stay as they were.
    ASSERT_EQ(load({alpha}), names{"alpha"});
    EXPECT_EQ(handle_of("alpha"), first);
    EXPECT_EQ(RegistryState::now(), once);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // With nothing queued the load succeeds with an empty list, which is different from the
    // nullopt of a failure.
    EXPECT_EQ(load({}), names{}) << "requested again is reported once";

    // The second open's reference was released: one unload closes the library.
    EXPECT_TRUE(registry_->unload("alpha"));
    EXPECT_FALSE(is_open(alpha));
}

TEST_F(OpPackages, SecondLibraryWithTheSameNameIsClosedAtOnce) {
    ASSERT_EQ(load({lib("pkg_alpha")}), names{"alpha"});
    void *first = handle_of("alpha");
    const RegistryState before = RegistryState::now();

    const std::string twin = lib("pkg_alpha_twin");
    // The caller gets the name "alpha" although the twin is not used: the package loaded first
    // keeps the name and its handle.
    ASSERT_EQ(load({twin}), names{"alpha"});
    EXPECT_EQ(handle_of("alpha"), first);
    EXPECT_FALSE(is_open(twin));
    EXPECT_EQ(RegistryState::now(), before) << "the twin's list must not stay in the temporary map";
    EXPECT_FALSE(has_deserializer("AlphaTwin@t"));
}

TEST_F(OpPackages, FailedQueueIsRetriedUntilItsFileLoads) {
    const std::string late = scratch_dir() + "/libpkg_late.so";
    const std::string alpha = lib("pkg_alpha");
    // alpha opens, but late does not exist yet. Operators are registered once the whole queue has
    // loaded, so alpha is held as a package with ops_registered still false.
    EXPECT_EQ(load({alpha, late}), std::nullopt);
    ASSERT_EQ(registry_->packages().count("alpha"), 1u);
    EXPECT_FALSE(registry_->packages().at("alpha").ops_registered);
    EXPECT_FALSE(has_deserializer("AlphaConv@qb.qb"));
    EXPECT_EQ(load({}), std::nullopt);
    // Both files stay queued in their first order, including alpha, which is already open.
    EXPECT_EQ(registry_->pending_files(), (names{alpha, late}));

    // Puts a real library where the queued path points, so the same queue can now succeed without
    // being filled again.
    std::filesystem::copy_file(lib("pkg_beta"), late);
    // alpha is registered and reported here and not at its first opening, so a caller sees its
    // name when its operators are ready.
    ASSERT_EQ(load({}), (names{"alpha", "beta"}));
    EXPECT_TRUE(registry_->pending_files().empty());
    EXPECT_TRUE(has_deserializer("AlphaConv@qb.qb"));
    EXPECT_TRUE(has_deserializer("BetaPool@qb.qb"));
    EXPECT_EQ(load({}), names{}) << "names reported with the registration are not reported again";
}

TEST_F(OpPackages, PackageIsNotUnloadedWhileGraphsUseIt) {
    const std::string alpha = lib("pkg_alpha");
    ASSERT_EQ(load({alpha}), names{"alpha"});
    EXPECT_FALSE(registry_->acquire_graph_use("nobody"));
    // Goes from an operator's key to its package and then to the use count, the way a use can be
    // taken when just the operator key is known.
    ASSERT_TRUE(registry_->acquire_graph_use(kxn::pkg_of_registered_op_key("AlphaConv@qb.qb")));
    ASSERT_TRUE(registry_->acquire_graph_use("alpha"));
    EXPECT_EQ(registry_->graph_uses("alpha"), 2u);

    const RegistryState in_use = RegistryState::now();
    {
        LogCapture log;
        EXPECT_FALSE(registry_->unload("alpha"));
        EXPECT_TRUE(
            log.contains("op_package_registry:131::ERROR:Op package alpha is used by 2 graph(s); not unloaded\n"));
        // The refusal comes before the package's own unload function runs, so the package is not
        // left half shut down.
        EXPECT_FALSE(log.contains("pkg_alpha:2:unloaded\n"));
    }
    EXPECT_EQ(RegistryState::now(), in_use);
    EXPECT_TRUE(is_open(alpha));

    registry_->release_graph_use("alpha");
    // One of the two uses is still held, so the unload is refused again.
    EXPECT_FALSE(registry_->unload("alpha"));
    registry_->release_graph_use("alpha");
    // If the count wrapped below zero, it would become a huge number and the unload below would be
    // refused.
    registry_->release_graph_use("alpha"); // never below zero
    EXPECT_EQ(registry_->graph_uses("alpha"), 0u);
    EXPECT_TRUE(registry_->unload("alpha"));
    EXPECT_FALSE(is_open(alpha));
}

TEST_F(OpPackages, PackageFromACallersHandleIsRegisteredButNotKept) {
    const std::string beta = lib("pkg_beta");
    void *handle = ::dlopen(beta.c_str(), RTLD_LAZY);
    ASSERT_NE(handle, nullptr);
    // The caller keeps ownership of the handle. The registry enters the operators and the name but
    // does not list the package, which is why the unload and the handle lookup below find nothing.
    EXPECT_TRUE(registry_->register_pkg(handle));
    EXPECT_TRUE(has_deserializer("BetaPool@qb.qb"));
    EXPECT_TRUE(kxn::is_registered_pkg_name("beta"));
    EXPECT_FALSE(registry_->unload("beta"));
    EXPECT_EQ(handle_of("beta"), nullptr);
    // Must come before the handle is closed, because the entries hold constructor addresses inside
    // the library.
    kxn::clear_pkg_ops_in_op_maps();
    ::dlclose(handle);

    // A null handle would search the whole process for an entry point.
    LogCapture log;
    EXPECT_FALSE(registry_->register_pkg(nullptr));
    EXPECT_TRUE(log.contains("op_package_registry:66::ERROR:Unable to find the op package initialization function "
                             "op_pkg_init in op package UNKNOWN_OP_PKG_FILENAME\n"));
}

TEST_F(OpPackages, WorldWritableLibraryIsNotOpened) {
    const std::string copy = scratch_dir() + "/libpkg_open_to_all.so";
    std::filesystem::copy_file(lib("pkg_alpha"), copy);
    // 0777 includes write permission for all users, which is what the registry refuses to open.
    ASSERT_EQ(::chmod(copy.c_str(), 0777), 0);
    LogCapture log;
    EXPECT_EQ(load({copy}), std::nullopt);
    EXPECT_TRUE(log.contains("op_package_registry:47::ERROR:Refusing op pkg " + copy + ": " +
                             std::filesystem::canonical(copy).string() + " is writable by every user\n"));
    EXPECT_TRUE(log.contains("op_package_registry:52::ERROR:Unable to load op pkg " + copy + "\n"));
    // Opening a library runs its initialisers at once, so the permission check has to come before
    // dlopen.
    EXPECT_FALSE(is_open(copy)) << "refused before its initialisers ran";

    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    // The file is still queued from the failed attempt, so changing its mode to 0755 is enough and
    // no new path is passed.
    EXPECT_EQ(load({}), names{"alpha"});
}

// A registry that goes closes its libraries: what their packages entered goes first, registered or still
// waiting in the temporary map, so that a walk of the tables afterwards reads no key of a closed library.
// A registry made afterwards loads the same files afresh.
TEST_F(OpPackages, RegistryThatGoesTakesItsPackagesEntriesWithIt) {
    // The name "v" belongs to no package here, so it must outlive the registry; the snapshot taken
    // next includes it.
    kxn::register_pkg_name(kxn::default_pkg_name_string());
    const RegistryState before = RegistryState::now();
    const std::string alpha = lib("pkg_alpha"), beta = lib("pkg_beta"), badnames = lib("pkg_badnames");
    ASSERT_EQ(load({alpha, beta}), (names{"alpha", "beta"}));
    // Loaded but not registered: the file queued after it does not exist.
    EXPECT_EQ(load({badnames, scratch_dir() + "/libpkg_absent.so"}), std::nullopt);
    // Confirms that badnames is in the waiting state the test needs: its list is in the temporary
    // map and has not been registered.
    ASSERT_EQ(kxn::get_pkg_op_tmp_map().count("badnames"), 1u);

    registry_.reset();
    EXPECT_FALSE(is_open(alpha));
    EXPECT_FALSE(is_open(beta));
    EXPECT_FALSE(is_open(badnames));
    EXPECT_EQ(RegistryState::now(), before);
    EXPECT_TRUE(kxn::is_registered_pkg_name("v"));

    // A new registry knows nothing of the old one. alpha can register under the same keys because
    // no entries of the closed library are left in the way.
    registry_ = std::make_unique<kxn::OpPackageRegistry>();
    ASSERT_EQ(load({alpha}), names{"alpha"});
    EXPECT_TRUE(has_deserializer("AlphaConv@qb.qb"));
    EXPECT_EQ(registered_op_count("alpha::Gelu"), 1u);
    EXPECT_EQ(kxn::pkg_of_registered_op_key("AlphaConv@qb.qb"), "alpha");
}

TEST_F(OpPackages, RegistryCallsUnloadFunctionsWhenItGoes) {
    const std::string alpha = lib("pkg_alpha");
    ASSERT_EQ(load({alpha}), names{"alpha"});
    // Empties the engine's tables first, so the registry goes while its package has no entries
    // left to remove. The unload function must be called all the same.
    kxn::clear_pkg_ops_in_op_maps();
    LogCapture log;
    registry_.reset();
    // The whole log is compared: the unload function ran once, and nothing else was reported at
    // the capture's default level.
    EXPECT_EQ(log.lines(), names{"pkg_alpha:2:unloaded\n"});
    EXPECT_FALSE(is_open(alpha));
}

} // namespace
