#ifndef TESTS_FAKELIBS_PKG_FAKE_H
#define TESTS_FAKELIBS_PKG_FAKE_H

// Building blocks of the fake op packages. A package links against nothing: every engine function it uses
// is bound when the engine loads it, from the process that loads it. The functions here have internal
// linkage, so each package's constructors and factories have addresses of their own.

#include <memory>
#include <typeinfo>

#include "kxn/crate.h"
#include "kxn/log.h"
#include "kxn/op_package.h"

#define PKG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Record constructors and factories that are never run: the suites look at the registries only.
[[maybe_unused]] void *pkg_ctor(void *place, kxn::Deserz &) {
    return place;
}
[[maybe_unused]] void pkg_dtor(kxn::GraphCore *, void *) {}
// The simple-operator class is not needed to be registered, only a factory address of this package.
[[maybe_unused]] void pkg_factory_body() {}
[[maybe_unused]] const kxn::SimpleOpFactoryFn pkg_factory = reinterpret_cast<kxn::SimpleOpFactoryFn>(&pkg_factory_body);

// A definition made from a registration record.
[[maybe_unused]] std::unique_ptr<kxn::PackageOpStorageBase>
record_def(const char *name, const char *key, kxn::OpHookFn hook = nullptr, kxn::RecordCtorFn ctor = &pkg_ctor) {
    kxn::op_reg_parms parms;
    parms.hook = hook;
    parms.ctor = ctor;
    parms.dtor = &pkg_dtor;
    parms.size_align = kxn::make_size_align_code(32, 8);
    return std::make_unique<kxn::PackageOpStorageBase>(name, key, parms);
}

// A definition made from a simple-operator factory (null: a definition the engine refuses).
[[maybe_unused]] std::unique_ptr<kxn::PackageOpStorageBase> simple_def(const char *name, const char *key,
                                                                       const std::type_info *type,
                                                                       kxn::SimpleOpFactoryFn factory = pkg_factory) {
    return std::make_unique<kxn::PackageOpStorageBase>(name, key, factory, type, nullptr, &pkg_ctor,
                                                       kxn::cost_function_t{}, 7ul);
}

} // namespace

#endif
