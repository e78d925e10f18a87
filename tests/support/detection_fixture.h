#ifndef TESTS_SUPPORT_DETECTION_FIXTURE_H
#define TESTS_SUPPORT_DETECTION_FIXTURE_H

// The operands that graph preparation writes for the detection operators, composed from boxes, scores and
// parameters: packed score words per class row (dense codes or half bits; filtered (box << 8) | code,
// (box << 16) | code or (box << 16) | half bits, with their class-count rows), the quantized threshold
// scalar, the 1x1x1x1 float or Int32 parameter scalars, and a reader of the 16-byte candidate records.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/op_tester.h"

namespace fx::detection {

inline TensorArg float_scalar(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}
inline TensorArg int_scalar(std::int32_t v) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}
inline std::uint16_t half_bits(float v) {
    return Float16(v).bits;
}
// A half threshold scalar ("fe").
inline TensorArg half_scalar(float v) {
    return TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({half_bits(v)});
}
// A quantized threshold of the score type whose real value is the code qc: element 0 is
// clamp(rint(offset + qc / scale), 0, top).
inline TensorArg code_threshold(const char *code, double qc, float scale, std::int32_t offset) {
    const double top = std::string_view(code) == "fB" ? 255.0 : 65535.0;
    const double q = std::clamp(std::nearbyint(offset + qc / static_cast<double>(scale)), 0.0, top);
    TensorArg t(code, {1, 1, 1, 1});
    t.quant(scale, offset);
    if (top == 255.0)
        t.data<std::uint8_t>({static_cast<std::uint8_t>(q)});
    else
        t.data<std::uint16_t>({static_cast<std::uint16_t>(q)});
    return t;
}

// Words of one filtered list entry.
inline std::int32_t filtered_u8(std::uint32_t box, std::uint8_t code) {
    return static_cast<std::int32_t>((box << 8) | code);
}
inline std::int32_t filtered_u16(std::uint32_t box, std::uint16_t code) {
    return static_cast<std::int32_t>((box << 16) | code);
}
inline std::int32_t filtered_half(std::uint32_t box, float score) {
    return static_cast<std::int32_t>((box << 16) | half_bits(score));
}

// Packed score words, shape (1, B, rows, E): "fs" for quantized scores, "fi" for half ones.
inline TensorArg packed_words(const char *code, std::uint32_t B, std::uint32_t rows, std::uint32_t E,
                              const std::vector<std::int32_t> &words) {
    return TensorArg(code, {1, B, rows, E}).data<std::int32_t>(words);
}

// The scalar inputs 6 .. 14 of the regular suppression, in order.
struct RegularParams {
    float detections_per_class = -1, keep_class_ids = 1, background_class = 0, include_background = 1, shared_boxes = 1,
          threshold_decay = 1, soft_nms_sigma = 0, class_start = 0, count_row = -1;
    std::vector<TensorArg> tensors(bool int_per_class = false) const {
        std::vector<TensorArg> v;
        v.push_back(int_per_class ? int_scalar(static_cast<std::int32_t>(detections_per_class))
                                  : float_scalar(detections_per_class));
        for (float x : {keep_class_ids, background_class, include_background, shared_boxes, threshold_decay,
                        soft_nms_sigma, class_start, count_row})
            v.push_back(float_scalar(x));
        return v;
    }
};

// One 16-byte candidate record as the score select writes it and the post operators read it.
struct CandidateRecord {
    std::int32_t box, position, cls;
    std::uint8_t score[4];
};
static_assert(sizeof(CandidateRecord) == 16);
inline std::vector<CandidateRecord> read_candidates(const std::vector<std::int32_t> &words, std::size_t from,
                                                    std::size_t n) {
    std::vector<CandidateRecord> out(n);
    std::memcpy(out.data(), words.data() + from, n * sizeof(CandidateRecord));
    return out;
}

// The Int32 class or count output of a case as the float-typed one the float-class keys write.
inline TensorArg float_valued(const TensorArg &ints) {
    std::vector<float> v;
    for (std::size_t i = 0; i < ints.elements(); ++i)
        v.push_back(static_cast<float>(ints.get<std::int32_t>(i)));
    return TensorArg("ff", ints.dims()).data<float>(v);
}

// The case under every registered key of these names whose codes keep its operands' types (the memory
// letters are the keys'); the keys run join ran. A name may have no such key.
inline ::testing::AssertionResult run_keys_of(const OpTester &t, const std::vector<std::string> &names,
                                              std::set<std::string> &ran) {
    for (const std::string &name : names)
        for (const std::string &key : registered_variants(name)) {
            OpTester each = t;
            if (!each.recode_for(key)) continue;
            const ::testing::AssertionResult r = each.run();
            if (!r) return ::testing::AssertionFailure() << key << ": " << r.message();
            ran.insert(key);
        }
    return ::testing::AssertionSuccess();
}

// The registered keys of these name prefixes that no case ran.
inline std::vector<std::string> keys_not_run(const std::vector<std::string> &prefixes, const std::set<std::string> &ran,
                                             bool (*belongs)(const std::string &) = nullptr) {
    std::vector<std::string> left;
    for (const std::string &p : prefixes)
        for (const std::string &k : registered_keys_with_prefix(p))
            if (ran.count(k) == 0 && (belongs == nullptr || belongs(k))) left.push_back(k);
    return left;
}

} // namespace fx::detection

#endif
