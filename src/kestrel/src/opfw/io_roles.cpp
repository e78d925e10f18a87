/*
 * Keeps one shared table from an operator's class to a set of role bits: registration ORs bits in,
 * and the query looks up the operator's exact dynamic class, both under the same mutex.
 */
#include "kxn/io_roles.h"

#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "kxn/op.h"

namespace kxn {

namespace {

struct Roles {
    std::mutex lock;
    std::unordered_map<std::type_index, unsigned> bits;
};

Roles &roles() {
    // Built on first use, so registrations made during static initialization of other files find
    // it ready.
    static Roles r;
    return r;
}

} // namespace

void register_io_role(const std::type_info &type, IoRole role) {
    Roles &r = roles();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.bits[std::type_index(type)] |= static_cast<unsigned>(role);
}

bool has_io_role(const Op &op, IoRole role) {
    Roles &r = roles();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.bits.find(std::type_index(typeid(op)));
    return it != r.bits.end() && (it->second & static_cast<unsigned>(role)) != 0;
}

} // namespace kxn
