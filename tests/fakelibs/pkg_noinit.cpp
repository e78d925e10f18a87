// A library without "op_pkg_init". Its static initialisation still enters definitions.

#include "pkg_fake.h"

namespace {
kxn::PkgOpList g_defs;
const bool g_entered = [] {
    g_defs.push_back(record_def("ghost::Op", "GhostOp@t"));
    kxn::get_pkg_op_tmp_map()["ghost"] = &g_defs;
    return true;
}();
} // namespace

PKG_EXPORT int op_pkg_no_init_here() {
    return 0;
}
