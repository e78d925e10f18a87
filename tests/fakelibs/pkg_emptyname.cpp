// A library whose "op_pkg_init" names no package (empty name), after entering definitions.

#include "pkg_fake.h"

namespace {
kxn::PkgOpList g_defs;
} // namespace

PKG_EXPORT int op_pkg_init(kxn::OpPkgInitInfo *info) {
    g_defs.push_back(record_def("ghost::Op", "GhostOp@t"));
    kxn::get_pkg_op_tmp_map()["ghost"] = &g_defs;
    info->package_name = "";
    return 0;
}
