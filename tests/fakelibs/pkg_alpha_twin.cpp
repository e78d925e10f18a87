// A second library that calls itself "alpha". It enters its definitions under that name, over whatever
// the real "alpha" left there.

#include "pkg_fake.h"

namespace {
kxn::PkgOpList g_defs;
} // namespace

PKG_EXPORT int op_pkg_init(kxn::OpPkgInitInfo *info) {
    g_defs.push_back(record_def("alpha::Twin", "AlphaTwin@t"));
    kxn::get_pkg_op_tmp_map()["alpha"] = &g_defs;
    info->package_name = "alpha";
    return 0;
}
