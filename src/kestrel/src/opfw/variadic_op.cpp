// The variadic I/O base: counts from the record, arrays from the arena.

#include "kxn/variadic_op.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "kxn/arena_place.h"
#include "kxn/deserz.h"
#include "kxn/status.h"

namespace kxn {

namespace {

// An array of bytes at align: from the reader's pre-reserved area when it fits there, else a plain-data
// slot of the arena (no destructor; it goes with the arena).
void *reserve_array(Deserz &d, std::size_t bytes, std::size_t align) {
    if (void *p = take_dcrate_out(d, bytes, align)) return p;
    Crate &c = reader_crate(d);
    std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
    if (!d.is_owner()) lock.lock();
    const Crate::recposn pos = c.add_record_slot(static_cast<unsigned>(bytes), static_cast<unsigned>(align));
    c.install_dtor(pos, nullptr);
    return pos.addr;
}

} // namespace

VariadicOpBase::~VariadicOpBase() {
    for (std::uint32_t k = n_outputs; k-- > 0;)
        outputs[k].reset();
}

void VariadicOpBase::deserialize_helper(Deserz &d, unsigned long) {
    const std::uint32_t w = d.next_word();
    const std::uint32_t n_in = w & 0xFFFFu;
    const std::uint32_t n_out = w >> 16;
    // Each reference is a word and each tensor record at least one: counts that the stream cannot hold
    // are refused before they size anything.
    if (4 * (std::uint64_t(n_in) + n_out) > d.remaining_bytes()) Deserz::throw_underflow();

    if (n_in != 0) {
        void *a = reserve_array(d, sizeof(Tensor const *) * std::size_t(n_in), alignof(Tensor const *));
        inputs = static_cast<Tensor const **>(a);
        std::fill_n(inputs, n_in, nullptr);
        n_inputs = n_in;
    }
    d.deserialize_tensor_refs(d.owner->tensors, inputs, n_in);

    if (n_out != 0) {
        void *a = reserve_array(d, sizeof(TensorPtr) * std::size_t(n_out), alignof(TensorPtr));
        TensorPtr *outs = static_cast<TensorPtr *>(a);
        for (std::uint32_t k = 0; k < n_out; ++k)
            ::new (static_cast<void *>(outs + k)) TensorPtr();
        // Stored before reading, so that a failing record releases the outputs read so far.
        outputs = outs;
        n_outputs = n_out;
        for (std::uint32_t k = 0; k < n_out; ++k)
            outputs[k] = deserialize_tensor(d);
    }
}

int VariadicOpBase::allocate(OpGraph &) {
    return kxn::kStatusFailed;
}
int VariadicOpBase::set_input(unsigned, Tensor const *) {
    return 0;
}
bool VariadicOpBase::is_valid() const {
    return false;
}
std::pair<unsigned, unsigned> VariadicOpBase::num_inputs_outputs() const {
    return {0, 0};
}
void VariadicOpBase::enumerate_blocks(MemBlockEnumerator &, bool) const {}
void VariadicOpBase::serialize(SerOpsInterface &) const {}
Tensor const *VariadicOpBase::get_input_output(unsigned, bool) const {
    return nullptr;
}
int VariadicOpBase::swap_output(unsigned, TensorPtr &) {
    return 0;
}
int VariadicOpBase::assign_input_pointers(OpIoPtrs const &) {
    return kxn::kStatusFailed;
}
void VariadicOpBase::output_allocate_fixed(OpIoPtrs const &, unsigned, OutputFactoryFn const *) {}

} // namespace kxn
