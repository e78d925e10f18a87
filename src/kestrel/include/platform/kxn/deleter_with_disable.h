#ifndef KXN_DELETER_WITH_DISABLE_H
#define KXN_DELETER_WITH_DISABLE_H

// The deleter of restored tensors and operators. Objects that live in the record arena are destroyed
// with the arena, all together; their owning pointers carry the deleter with its flag set, so that
// dropping one pointer does not free arena memory.

#include <memory>

namespace kxn {

template <typename T> struct DeleterWithDisable {
    bool disabled = false;

    DeleterWithDisable() = default;
    DeleterWithDisable(std::default_delete<T>) {}
    DeleterWithDisable(bool disable) : disabled(disable) {}

    bool delete_disabled() const { return disabled; }
    // Runs the deleting destructor unless the flag is set or p is null.
    void operator()(const T *p) const {
        if (p != nullptr && !disabled) delete p;
    }
};

} // namespace kxn

#endif
