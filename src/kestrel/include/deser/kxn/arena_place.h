#ifndef KXN_ARENA_PLACE_H
#define KXN_ARENA_PLACE_H

// Where restored objects go. A segment reader has a pre-reserved part of the arena's raw area and builds
// objects there directly; when that area is full, and for the owning reader, objects become records of
// the reader's arena. The arena itself is not locked, so a segment reader (which runs next to other
// readers) holds crate_fallback_mutex() while it uses the arena.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "kxn/crate.h"
#include "kxn/deleter_with_disable.h"
#include "kxn/deserz.h"

namespace kxn {

std::recursive_mutex &crate_fallback_mutex();

// size bytes at the given alignment from the reader's pre-reserved area, or null when it has no room.
inline void *take_dcrate_out(Deserz &d, std::size_t size, std::size_t align) {
    if (d.dcrate_out_pos == nullptr) return nullptr;
    const auto pos = reinterpret_cast<std::uintptr_t>(d.dcrate_out_pos);
    const auto end = reinterpret_cast<std::uintptr_t>(d.dcrate_out_end);
    const std::uintptr_t p = (pos + (align - 1)) & ~std::uintptr_t(align - 1);
    if (p < pos || p > end || size > end - p) return nullptr;
    d.dcrate_out_pos = reinterpret_cast<char *>(p + size);
    return reinterpret_cast<void *>(p);
}

// The arena a reader places records in; throws when the reader has none (no graph attached).
inline Crate &reader_crate(Deserz &d) {
    if (d.crate == nullptr) throw std::logic_error("reader without a record arena");
    return *d.crate;
}

template <typename T> void destroy_record(GraphCore *, void *p) {
    static_cast<T *>(p)->~T();
}
template <typename T> void *construct_from_reader(void *place, Deserz &d) {
    return ::new (place) T(d);
}

// Constructs a T from args: in the pre-reserved area when it has room (no record destructor), else in a
// new arena record, with a record destructor when with_dtor is set.
template <typename T, typename... Args> T *place_restored(Deserz &d, bool with_dtor, Args &&...args) {
    if (void *p = take_dcrate_out(d, sizeof(T), alignof(T))) return ::new (p) T(std::forward<Args>(args)...);
    Crate &c = reader_crate(d);
    std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
    if (!d.is_owner()) lock.lock();
    const Crate::recposn pos = c.add_record_slot(sizeof(T), alignof(T));
    T *obj;
    try {
        obj = ::new (pos.addr) T(std::forward<Args>(args)...);
    } catch (...) {
        c.recover_ctor_throw(pos);
        throw;
    }
    c.install_dtor(pos, with_dtor ? &destroy_record<T> : nullptr);
    return obj;
}

// Constructs a T from the stream (T(Deserz&)): in the pre-reserved area when it has room, else through the
// arena's emplace_explicit with T's size/alignment code and no destructor.
template <typename T> T *place_from_stream(Deserz &d) {
    if (void *p = take_dcrate_out(d, sizeof(T), alignof(T))) return ::new (p) T(d);
    Crate &c = reader_crate(d);
    std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
    if (!d.is_owner()) lock.lock();
    return static_cast<T *>(c.emplace_explicit(d, &construct_from_reader<T>, nullptr, size_align_code_of<T>()));
}

// The tensor registry's deserializing factory of class T: the tensor lives in the arena, so the owning
// pointer never deletes it.
template <typename T, typename Base = ::Tensor>
std::unique_ptr<Base, DeleterWithDisable<Base>> tensor_deser_factory(Deserz &d) {
    return std::unique_ptr<Base, DeleterWithDisable<Base>>(place_from_stream<T>(d), DeleterWithDisable<Base>(true));
}

} // namespace kxn

#endif
