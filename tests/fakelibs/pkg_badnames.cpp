// Package "badnames": one good operator among definitions the engine must skip: names without the
// package's prefix, a simple operator without a factory, and a key that package "alpha" already holds.

#include "pkg_fake.h"

namespace {

struct Untyped {};

kxn::PkgOpList g_defs;

} // namespace

PKG_EXPORT int op_pkg_init(kxn::OpPkgInitInfo *info) {
    for (const char *bad : {"badnames::x::y", "::y", "badnames::", "plain", "alpha::Stolen"})
        g_defs.push_back(record_def(bad, "BadnamesBad@t"));
    g_defs.push_back(record_def("badnames::Ok", "BadnamesOk@t"));
    g_defs.push_back(simple_def("badnames::Untyped", "BadnamesUntyped@t", &typeid(Untyped), nullptr));
    g_defs.push_back(record_def("badnames::Dup", "AlphaConv@qb.qb"));
    kxn::get_pkg_op_tmp_map()["badnames"] = &g_defs;
    info->package_name = "badnames";
    return 0;
}
