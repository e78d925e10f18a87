// What every layout family shares out of line: the reshaping refusal, the storage-size refusal and the
// arena block tables of crouton tensors.

#include <cstring>
#include <stdexcept>

#include "layout_impl.h"

namespace kxn::layout_detail {

void throw_no_reshape() {
    throw std::runtime_error("change_pad or shape w/o prepare");
}

void throw_bad_shape() {
    throw std::runtime_error("bad shape");
}

Crate &crate_of(GraphCore &g) {
    Crate *c = graph_crate(g);
    if (c == nullptr) throw std::logic_error("graph without a record arena");
    return *c;
}

void **new_block_table(Crate &c, unsigned n) {
    if (n == 0) return nullptr;
    const Crate::recposn pos = c.add_record_slot(n * static_cast<unsigned>(sizeof(void *)), alignof(void *));
    c.install_dtor(pos, nullptr);
    std::memset(pos.addr, 0, n * sizeof(void *));
    return static_cast<void **>(pos.addr);
}

} // namespace kxn::layout_detail
