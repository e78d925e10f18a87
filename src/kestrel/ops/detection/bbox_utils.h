#ifndef KXN_OPS_DETECTION_BBOX_UTILS_H
#define KXN_OPS_DETECTION_BBOX_UTILS_H

// The routines of the regular (sort-based) suppression, one instance per score kind: per-class rows of
// packed score words become a sorted list of candidate records, a greedy per-class suppression with a
// per-class cap, a total cap and a decaying IoU threshold selects among them, and the feature rows of the
// selected detections are copied. The candidate record is also a tensor format (the regular score select
// writes it, the post operator reads it), so its layout is fixed below.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "detection/detection.h"
#include "detection_tensors.h"
#include "element_access.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace kxn::detection {

// 16 bytes, little-endian: box index, list position, class index (from the first gathered class row) and the
// score (1, 2 or 4 bytes at offset 12; the rest is padding).
struct DetectionCandidate {
    std::int32_t box;
    std::int32_t position;
    std::int32_t cls;
    std::uint8_t score[4];
};
static_assert(sizeof(DetectionCandidate) == 16 && offsetof(DetectionCandidate, box) == 0 &&
              offsetof(DetectionCandidate, position) == 4 && offsetof(DetectionCandidate, cls) == 8 &&
              offsetof(DetectionCandidate, score) == 12);

// The score kinds: 8-bit and 16-bit codes, binary16 scores kept as float32 values, binary16 scores kept as
// their half bits.
enum class Score { u8, u16, f32, f16 };

template <Score S> struct ScoreTraits;
template <> struct ScoreTraits<Score::u8> {
    using compared = std::uint32_t;
    static constexpr unsigned box_shift = 8;
    static compared of_word(std::int32_t w) { return static_cast<std::uint32_t>(w) & 0xFFu; }
    static void put(DetectionCandidate &r, std::int32_t w) {
        std::memset(r.score, 0, 4);
        r.score[0] = static_cast<std::uint8_t>(w);
    }
    static compared of(const DetectionCandidate &r) { return r.score[0]; }
};
template <> struct ScoreTraits<Score::u16> {
    using compared = std::uint32_t;
    static constexpr unsigned box_shift = 16;
    static compared of_word(std::int32_t w) { return static_cast<std::uint32_t>(w) & 0xFFFFu; }
    static void put(DetectionCandidate &r, std::int32_t w) {
        std::memset(r.score, 0, 4);
        const auto c = static_cast<std::uint16_t>(w);
        std::memcpy(r.score, &c, 2);
    }
    static compared of(const DetectionCandidate &r) {
        std::uint16_t c;
        std::memcpy(&c, r.score, 2);
        return c;
    }
};
template <> struct ScoreTraits<Score::f32> {
    using compared = float;
    static constexpr unsigned box_shift = 16;
    static compared of_word(std::int32_t w) { return half_value(static_cast<std::uint16_t>(w)); }
    static void put(DetectionCandidate &r, std::int32_t w) {
        const float v = of_word(w);
        std::memcpy(r.score, &v, 4);
    }
    static compared of(const DetectionCandidate &r) {
        float v;
        std::memcpy(&v, r.score, 4);
        return v;
    }
};
template <> struct ScoreTraits<Score::f16> {
    using compared = float;
    static constexpr unsigned box_shift = 16;
    static compared of_word(std::int32_t w) { return half_value(static_cast<std::uint16_t>(w)); }
    static void put(DetectionCandidate &r, std::int32_t w) {
        std::memset(r.score, 0, 4);
        const auto c = static_cast<std::uint16_t>(w);
        std::memcpy(r.score, &c, 2);
    }
    static compared of(const DetectionCandidate &r) {
        std::uint16_t c;
        std::memcpy(&c, r.score, 2);
        return half_value(c);
    }
};

// The box index a filtered word carries.
template <Score S> std::int32_t word_box(std::int32_t w) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(w) >> ScoreTraits<S>::box_shift);
}

// a before b: a higher score, or neither higher (a NaN included) and a lower class.
template <Score S> bool candidate_before(const DetectionCandidate &a, const DetectionCandidate &b) {
    const auto sa = ScoreTraits<S>::of(a), sb = ScoreTraits<S>::of(b);
    if (sa > sb) return true;
    return !(sb > sa) && a.cls < b.cls;
}

// Whether box b suppresses box a at threshold t, in float32 without division; corner pairs in either order.
inline bool iou_exceeds(const float *a, const float *b, float t) {
    const float alo0 = std::min(a[0], a[2]), ahi0 = std::max(a[0], a[2]);
    const float alo1 = std::min(a[1], a[3]), ahi1 = std::max(a[1], a[3]);
    const float blo0 = std::min(b[0], b[2]), bhi0 = std::max(b[0], b[2]);
    const float blo1 = std::min(b[1], b[3]), bhi1 = std::max(b[1], b[3]);
    const float area_a = (ahi0 - alo0) * (ahi1 - alo1);
    const float area_b = (bhi0 - blo0) * (bhi1 - blo1);
    const float ilo0 = std::max(alo0, blo0), ihi0 = std::min(ahi0, bhi0);
    const float ilo1 = std::max(alo1, blo1), ihi1 = std::min(ahi1, bhi1);
    if (ilo0 >= ihi0 || ilo1 >= ihi1) return false;
    if (area_a <= 0.0f || area_b <= 0.0f) return false;
    const float inter = (ihi0 - ilo0) * (ihi1 - ilo1);
    const float uni = (area_a + area_b) - inter;
    return inter > t * uni;
}

// What the gathering reads of one batch. rows: C class rows of E words; counts: the count row's entries
// from class_start on (C of them, filtered mode only).
template <Score S> struct GatherArgs {
    const std::int32_t *rows;
    std::int32_t C, E;
    bool dense;
    const std::int32_t *counts;
    typename ScoreTraits<S>::compared threshold;
    std::int32_t background_class;
    float include_background, soft_nms_sigma;
};

// A class count as the number of words of its row that are read: a negative count gives none, and one past
// the row's length is held to it, so that every position fits the 14 bits of a key and no word past the row
// is read.
inline std::int32_t clamped_count(std::int32_t n, std::int32_t E) {
    return std::clamp(n, 0, std::max(E, 0));
}

// Whether the 8-bit counting sort replaces the record sort.
inline bool counting_path(bool dense, std::int32_t C, std::int32_t E, float include_background) {
    return !dense && E <= 16383 && C <= 1023 && !(include_background == 0.0f);
}

// What one batch's gathering needs: records (the record path), or keys (the 8-bit counting path, which
// stages them in generation order and sorts them into a second area).
struct GatherRoom {
    std::size_t records = 0, keys = 0;
};
template <Score S> GatherRoom gather_room(const GatherArgs<S> &g) {
    GatherRoom room;
    const bool keys = S == Score::u8 && counting_path(g.dense, g.C, g.E, g.include_background);
    for (std::int32_t c = 0; c < g.C; ++c) {
        if (!keys && g.include_background == 0.0f && c == g.background_class) continue;
        const std::size_t n = g.dense ? static_cast<std::size_t>(std::max(g.E, 0))
                                      : static_cast<std::size_t>(clamped_count(g.counts[c], g.E));
        (keys ? room.keys : room.records) += n;
    }
    return room;
}

// The gathered candidates of one batch, in order: n records at records, or (keys set) n sorted keys at
// sorted_keys, each decoded by candidate_of_key. n is -1 when soft NMS is asked for, which logs the refusal
// and gathers nothing.
struct Gathered {
    int n = 0;
    bool keys = false;
};
// A key's candidate: class index bits 14-23, list position bits 0-13, box index and score from the word.
template <Score S> DetectionCandidate candidate_of_key(const std::int32_t *rows, std::int32_t E, std::uint32_t key) {
    const auto c = static_cast<std::int32_t>((key >> 14) & 0x3FFu);
    const auto j = static_cast<std::int32_t>(key & 0x3FFFu);
    const std::int32_t w = rows[static_cast<std::size_t>(c) * E + j];
    DetectionCandidate r{word_box<S>(w), j, c, {}};
    ScoreTraits<S>::put(r, w);
    return r;
}

// records holds room.records entries; stage and sorted_keys room.keys words each, apart.
template <Score S>
Gathered gather_regular_candidates(const GatherArgs<S> &g, DetectionCandidate *records, std::uint32_t *stage,
                                   std::uint32_t *sorted_keys) {
    using T = ScoreTraits<S>;
    if (g.soft_nms_sigma > 0.0f) {
        NN_LOG_ERROR("%s:227::ERROR:Currently do not support soft nms\n", "bbox_utils");
        return {-1, false};
    }
    if constexpr (S == Score::u8) {
        if (counting_path(g.dense, g.C, g.E, g.include_background)) {
            std::int32_t n = 0;
            for (std::int32_t c = 0; c < g.C; ++c) {
                const std::int32_t count = clamped_count(g.counts[c], g.E);
                const std::int32_t *row = g.rows + static_cast<std::size_t>(c) * g.E;
                for (std::int32_t j = 0; j < count; ++j)
                    stage[n++] = (T::of_word(row[j]) << 24) | (static_cast<std::uint32_t>(c) << 14) |
                                 static_cast<std::uint32_t>(j);
            }
            counting_sort_bytes_desc(sorted_keys, stage, n, 24);
            return {n, true};
        }
    }
    std::size_t n = 0;
    for (std::int32_t c = 0; c < g.C; ++c) {
        if (g.include_background == 0.0f && c == g.background_class) continue;
        const std::int32_t *row = g.rows + static_cast<std::size_t>(c) * g.E;
        if (g.dense) {
            const auto zero = typename T::compared{};
            for (std::int32_t e = 0; e < g.E; ++e) {
                const auto s = T::of_word(row[e]);
                if (!(s >= g.threshold) || (s == zero && g.threshold == zero)) continue;
                records[n] = DetectionCandidate{e, e, c, {}};
                T::put(records[n++], row[e]);
            }
        } else {
            const std::int32_t count = clamped_count(g.counts[c], g.E);
            for (std::int32_t j = 0; j < count; ++j) {
                records[n] = DetectionCandidate{word_box<S>(row[j]), j, c, {}};
                T::put(records[n++], row[j]);
            }
        }
    }
    std::sort(records, records + n, candidate_before<S>);
    return {static_cast<int>(n), false};
}

// The same into vectors, decoded to records in order (for callers with heap memory and the tests).
template <Score S> int gather_regular_candidates(const GatherArgs<S> &g, std::vector<DetectionCandidate> &out) {
    const GatherRoom room = gather_room(g);
    out.assign(room.records, DetectionCandidate{});
    std::vector<std::uint32_t> stage(room.keys), sorted(room.keys);
    const Gathered r = gather_regular_candidates(g, out.data(), stage.data(), sorted.data());
    if (r.n < 0) {
        out.clear();
        return -1;
    }
    if (r.keys) {
        out.resize(static_cast<std::size_t>(r.n));
        for (int i = 0; i < r.n; ++i)
            out[i] = candidate_of_key<S>(g.rows, g.E, sorted[i]);
    } else {
        out.resize(static_cast<std::size_t>(r.n));
    }
    return r.n;
}

// What the selection reads of one batch: box rows (4 floats each) and the limits. counters holds one zero
// word per class row, selected room for M records.
struct SelectArgs {
    const float *boxes;
    float iou_threshold, threshold_decay;
    std::int32_t per_class, total;
    std::int32_t *counters;
};

// The greedy per-class selection over n candidates in order, the i-th given by at(i): the number of records
// written to selected (0 to total). The decayed threshold carries over to later candidates of the batch.
template <typename At> int select_regular_nms(std::size_t n, At at, const SelectArgs &a, DetectionCandidate *selected) {
    if (a.total <= 0) return 0;
    float t = a.iou_threshold;
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DetectionCandidate c = at(i);
        if (a.counters[c.cls] == a.per_class) continue;
        const float *box = a.boxes + 4 * static_cast<std::size_t>(c.box);
        bool suppressed = false;
        for (int k = count - 1; k >= 0; --k) {
            if (selected[k].cls != c.cls) continue;
            if (iou_exceeds(box, a.boxes + 4 * static_cast<std::size_t>(selected[k].box), t)) {
                suppressed = true;
                break;
            }
            if (t > 0.5f && a.threshold_decay < 1.0f) t *= a.threshold_decay;
        }
        if (suppressed) continue;
        selected[count++] = c;
        ++a.counters[c.cls];
        if (count == a.total) break;
    }
    return count;
}
inline int select_regular_nms(const DetectionCandidate *cands, std::size_t n, const SelectArgs &a,
                              DetectionCandidate *selected) {
    return select_regular_nms(
        n, [cands](std::size_t i) { return cands[i]; }, a, selected);
}

// Copies, for each output feature tensor and the input feature at its place, the elements (batch, src, i, j)
// of the input to (batch, r, i, j) of the output for the rows r < rows, src = source_row(r). Unequal lists
// log the mismatch and pair the first of each. Elements outside the input (a source row at or past its
// dims[1], i or j past its dims) are written as 0; rows, i and j are taken within the output's dims.
template <typename SourceRow>
void copy_selected_features(InputList in, OutputList out, long batch, std::int32_t rows, SourceRow source_row) {
    if (in.size() != out.size())
        NN_LOG_ERROR("%s:502::ERROR:Must have same number of in/out features\n", "non_max_supression");
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t f = 0; f < n; ++f) {
        Tensor &o = *out[f];
        const Tensor &x = *in[f];
        const auto od = o.get_dims();
        const auto xd = x.get_dims();
        const auto dim = [](std::span<const unsigned> d, unsigned k) -> long { return k < d.size() ? d[k] : 1; };
        if (batch >= dim(od, 0)) continue;
        const long D2 = od.size() > 2 ? od[2] : 1, D3 = od.size() > 3 ? od[3] : 1;
        const long R = std::min<long>(rows, dim(od, 1));
        for (long r = 0; r < R; ++r) {
            const long src = source_row(static_cast<std::int32_t>(r));
            const bool row_in = batch < dim(xd, 0) && src >= 0 && src < dim(xd, 1);
            for (long i = 0; i < D2; ++i)
                for (long j = 0; j < D3; ++j) {
                    const long to[4] = {batch, r, i, j};
                    const long from[4] = {batch, src, i, j};
                    const bool inside = row_in && i < dim(xd, 2) && j < dim(xd, 3);
                    kxn::ops::write_real(o, 4, to, inside ? kxn::ops::read_real(x, 4, from) : 0.0f);
                }
        }
    }
}

} // namespace kxn::detection

#endif
