#ifndef KXN_FAR_PTR_H
#define KXN_FAR_PTR_H

// An address in the caller's (far) address space, carried as an integer of type T. On this host the far
// and the engine's address spaces are the same, so the value is directly usable as a pointer.

namespace kxn {

template <typename T> struct far_vm_ptr_tmpl_t {
    T addr = 0;

    void *ptr() const { return reinterpret_cast<void *>(addr); }
};

} // namespace kxn

#endif
