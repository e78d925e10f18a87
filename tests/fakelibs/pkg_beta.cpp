// Package "beta": two operators and a declaration the schema refuses (rank 3), which does not keep the
// package from loading. Its definitions are entered from static initialisation.

#include "pkg_fake.h"

namespace {

struct BetaNorm {};

kxn::PkgOpList g_defs;

const bool g_entered = [] {
    g_defs.push_back(record_def("beta::Pool", "BetaPool@qb.qb"));
    g_defs.push_back(simple_def("beta::Norm", "BetaNorm@f*2", &typeid(BetaNorm)));
    kxn::get_pkg_op_tmp_map()["beta"] = &g_defs;
    return true;
}();

constexpr const char kDeclaration[] = R"({"declaration_version": 1, "operators": {"Pool": {"inputs": ["x"],
  "kernels": [{"operand_ranks": {"x": 3}, "operand_types": {"x": "QUInt8"}, "implementations": [{"symbol": "pool"}]}]}}})";

} // namespace

PKG_EXPORT int op_pkg_init(kxn::OpPkgInitInfo *info) {
    info->package_name = "beta";
    info->json_declaration = kDeclaration;
    return 0;
}
