/*
 * Swaps the active kernel table for a copy whose stubs log their own index, so a test can see
 * which kernels an operator chose. Construction copies the entries, replaces function pointers by
 * signature and installs the copy; a call through a stub appends its index to a log, and names()
 * turns the indices back into names. The log is static and shared by all objects, and since
 * destruction reinstates the previous table, nested objects must end in reverse order.
 */
#ifndef TESTS_OPS_CONV_RECORDING_H
#define TESTS_OPS_CONV_RECORDING_H

// A kernel table for the convolution operators that records which entry each call reaches, by name, and
// computes nothing: the family's own table with every five- and six-argument entry replaced. In place for
// the object's lifetime.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ops/conv/conv_exec.h"
#include "teml/teml.h"

namespace convtest {

class RecordingKernels {
public:
    RecordingKernels() {
        const kxn::teml_kernel_entry *family = kxn::teml_kernel_table();
        static const auto five = fives(std::make_index_sequence<kxn::teml_kernel_count>{});
        static const auto six = sixes(std::make_index_sequence<kxn::teml_kernel_count>{});
        for (std::size_t i = 0; i < kxn::teml_kernel_count; ++i) {
            entries_[i] = family[i];
            // Both stub arrays cover every index, so five[i] always belongs to family[i]; an entry
            // of another signature keeps its own function and is not logged.
            if (family[i].sig == kxn::teml_sig::k5) entries_[i].fn = five[i];
            if (family[i].sig == kxn::teml_sig::k6) entries_[i].fn = six[i];
        }
        // The log outlives each object, so without this names() would start with an earlier
        // object's calls.
        calls().clear();
        table_ = {entries_.data(), entries_.size()};
        previous_ = kxn::conv::set_active_kernel_table(&table_);
    }
    ~RecordingKernels() { kxn::conv::set_active_kernel_table(previous_); }
    // table_ points into this object's own entries_, so a copied table_ would still refer to the
    // source object.
    RecordingKernels(const RecordingKernels &) = delete;
    RecordingKernels &operator=(const RecordingKernels &) = delete;

    // The names of the entries called so far, in call order.
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> n;
        for (std::size_t i : calls())
            n.emplace_back(entries_[i].name);
        return n;
    }

private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::size_t> &calls() {
        static std::vector<std::size_t> c;
        return c;
    }
    static void record(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex());
        calls().push_back(i);
    }
    // A plain function pointer carries no state, so the index is a template argument: rec5<3> logs
    // 3.
    template <std::size_t I>
    static int rec5(const kxn::conv_out_desc *, const kxn::conv_in_desc *, std::uintptr_t, std::uintptr_t,
                    const kxn::teml_params *) {
        record(I);
        return 0;
    }
    template <std::size_t I>
    static int rec6(const kxn::conv_out_desc *, const kxn::conv_in_desc *, std::uintptr_t, std::uintptr_t,
                    const kxn::teml_params *, const std::int32_t *) {
        record(I);
        return 0;
    }
    template <std::size_t... I> static std::array<void (*)(), sizeof...(I)> fives(std::index_sequence<I...>) {
        return {reinterpret_cast<void (*)()>(&rec5<I>)...};
    }
    template <std::size_t... I> static std::array<void (*)(), sizeof...(I)> sixes(std::index_sequence<I...>) {
        return {reinterpret_cast<void (*)()>(&rec6<I>)...};
    }

    std::array<kxn::teml_kernel_entry, kxn::teml_kernel_count> entries_{};
    kxn::conv::KernelTable table_{};
    const kxn::conv::KernelTable *previous_ = nullptr;
};

} // namespace convtest

#endif
