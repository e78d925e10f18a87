// Package "alpha": one operator from a registration record (with a hook), one simple operator, a valid
// declaration and an unload function. Hook and unload report through the engine log.

#include "pkg_fake.h"

namespace {

struct AlphaGelu {};

kxn::PkgOpList g_defs;

int alpha_hook() {
    nyradsp_log(0, "pkg_alpha:1:hook ran\n");
    return 0;
}
void alpha_unload() {
    nyradsp_log(0, "pkg_alpha:2:unloaded\n");
}

constexpr const char kDeclaration[] = R"({
  "declaration_version": 1,
  "operators": {
    "Gelu": {
      "inputs": ["in"],
      "outputs": ["out"],
      "kernels": [{
        "operand_ranks": {"in": 4, "out": 4},
        "operand_types": {"in": "Float16", "out": "Float16"},
        "implementations": [{"symbol": "alpha_gelu_f16", "cost": 10}]
      }]
    }
  }
})";

} // namespace

PKG_EXPORT int op_pkg_init(kxn::OpPkgInitInfo *info) {
    g_defs.push_back(record_def("alpha::Conv", "AlphaConv@qb.qb", &alpha_hook));
    g_defs.push_back(simple_def("alpha::Gelu", "AlphaGelu@fH*2", &typeid(AlphaGelu)));
    kxn::get_pkg_op_tmp_map()["alpha"] = &g_defs;
    info->package_name = "alpha";
    info->unload = &alpha_unload;
    info->json_declaration = kDeclaration;
    return 0;
}
