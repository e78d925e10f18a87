/*
 * Each call appends its run's words in call order and returns the programme for chaining; tensor()
 * then lays the collected words out as one row.
 */
#include "support/inverse_programme_writer.h"

namespace fx::op {

InverseProgramme &InverseProgramme::update_row(std::int32_t r) {
    return word(r);
}

InverseProgramme &InverseProgramme::data_rows(std::int32_t n) {
    if (n <= 255) return word(-n);
    word(-256);
    return word(n);
}

InverseProgramme &InverseProgramme::update_run(std::int32_t s, std::uint32_t c) {
    word(static_cast<std::int32_t>(~((c - 1) << 8)));
    return word(s);
}

InverseProgramme &InverseProgramme::strided_run(std::int32_t s, std::uint32_t c, std::int32_t stride) {
    const std::uint32_t f =
        stride > 0 ? static_cast<std::uint32_t>(stride) : static_cast<std::uint32_t>(stride + 0x800000);
    // For s 5, c 3, stride -2: f is 0x7FFFFE, so the word is ~0x7FFFFE01 = 0x800001FE, still
    // negative.
    word(static_cast<std::int32_t>(~((f << 8) | (c - 2))));
    return word(s);
}

fx::TensorArg InverseProgramme::tensor() const {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(words_.size())}).data<std::int32_t>(words_);
}

} // namespace fx::op
