#ifndef TESTS_SUPPORT_CHOSEN_FORM_H
#define TESTS_SUPPORT_CHOSEN_FORM_H

// The check of an operator whose compile may bind its run-list entry to a faster form than its general
// one: whether compile chose it, and that both forms give the same codes over the operands at hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"

namespace fx {

// Calls f(address, element bytes, signed) for every valid element of a rank-4 tensor of 8- or 16-bit codes.
template <typename F> void for_each_valid_code(const Tensor &t, F &&f) {
    const DType type = t.get_dtype_intfc().dtype;
    const unsigned bytes = type == DType::QUInt8 ? 1 : 2;
    long c[4];
    for (c[0] = 0; c[0] < long(t.dim(0)); ++c[0])
        for (c[1] = 0; c[1] < long(t.dim(1)); ++c[1])
            for (c[2] = 0; c[2] < long(t.dim(2)); ++c[2])
                for (c[3] = 0; c[3] < long(t.dim(3)); ++c[3])
                    f(t.element_addr(4, c, nullptr), bytes, type == DType::QInt16);
}

inline std::vector<std::int64_t> valid_codes(const Tensor &t) {
    std::vector<std::int64_t> v;
    for_each_valid_code(t, [&v](const void *p, unsigned bytes, bool is_signed) {
        if (bytes == 1)
            v.push_back(*static_cast<const std::uint8_t *>(p));
        else if (is_signed)
            v.push_back(*static_cast<const std::int16_t *>(p));
        else
            v.push_back(*static_cast<const std::uint16_t *>(p));
    });
    return v;
}

// After the run (the run-list entry compile made): compile again and compare its choice with faster; run
// that entry, then the general form (the operator's execute) over output elements overwritten in between,
// and compare the two code for code.
inline ::testing::AssertionResult same_codes_as_general(Graph &g, const Op &op, bool faster) {
    const kxn::Executable::ExecType e = op.compile(g);
    const bool chose = e.func != kxn::Executable::execute_address(&op);
    if (chose != faster) return ::testing::AssertionFailure() << "faster form chosen: " << chose;
    auto *o = const_cast<Tensor *>(op.get_input_output(0, false));
    if (e.func(e.data, &g, 0) != 0) return ::testing::AssertionFailure() << "the entry failed";
    const std::vector<std::int64_t> chosen = valid_codes(*o);
    for_each_valid_code(*o, [](void *p, unsigned bytes, bool) { std::memset(p, 0xA5, bytes); });
    if (op.execute(&g, 0) != 0) return ::testing::AssertionFailure() << "the general form failed";
    const std::vector<std::int64_t> general = valid_codes(*o);
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (chosen[i] != general[i])
            return ::testing::AssertionFailure()
                   << "element " << i << ": chosen form " << chosen[i] << ", general " << general[i];
    return ::testing::AssertionSuccess();
}

} // namespace fx

#endif
