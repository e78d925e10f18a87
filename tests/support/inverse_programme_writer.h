#ifndef TESTS_SUPPORT_INVERSE_PROGRAMME_WRITER_H
#define TESTS_SUPPORT_INVERSE_PROGRAMME_WRITER_H

// The run-encoded programme of the inverse row scatter as the graph preparation writes it, one call per
// run, and its words as a flat Int32 tensor:
//
//     fx::op::InverseProgramme().data_rows(3).update_row(0).update_run(10, 3).tensor()

#include <cstdint>
#include <vector>

#include "support/op_tester.h"

namespace fx::op {

class InverseProgramme {
public:
    // Update row r.
    InverseProgramme &update_row(std::int32_t r);
    // n data rows: -n up to 255, else -256 then n.
    InverseProgramme &data_rows(std::int32_t n);
    // c (2 or more) contiguous update rows from s: ~((c - 1) << 8), then s.
    InverseProgramme &update_run(std::int32_t s, std::uint32_t c);
    // c (3 to 257) update rows s, s + stride, ...: ~((f << 8) | (c - 2)), f = stride for a positive stride,
    // stride + 0x800000 for a negative one; then s.
    InverseProgramme &strided_run(std::int32_t s, std::uint32_t c, std::int32_t stride);
    InverseProgramme &word(std::int32_t w) {
        words_.push_back(w);
        return *this;
    }
    const std::vector<std::int32_t> &words() const { return words_; }
    fx::TensorArg tensor() const;

private:
    std::vector<std::int32_t> words_;
};

} // namespace fx::op

#endif
