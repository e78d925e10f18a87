#ifndef TESTS_OPS_DETECTION_REGULAR_NMS_MODEL_H
#define TESTS_OPS_DETECTION_REGULAR_NMS_MODEL_H

// The regular suppression as its description reads, in double precision, for one batch: candidates in
// order of score (then class), a same-class overlap above the running threshold suppresses, the threshold
// decays on every same-class comparison that does not suppress while it is above one half, a class at its
// cap is passed over and the total cap ends the walk. Tests give distinct scores where the order matters
// and boxes whose overlaps stay clear of the thresholds.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace model {

using Box = std::array<double, 4>;

struct Candidate {
    int box, cls;
    double score;
    std::uint32_t code; // what the score output receives
};

inline double overlap_ratio(const Box &a, const Box &b) {
    const auto lo = [](double x, double y) { return x < y ? x : y; };
    const auto hi = [](double x, double y) { return x < y ? y : x; };
    const double a0 = lo(a[0], a[2]), a2 = hi(a[0], a[2]), a1 = lo(a[1], a[3]), a3 = hi(a[1], a[3]);
    const double b0 = lo(b[0], b[2]), b2 = hi(b[0], b[2]), b1 = lo(b[1], b[3]), b3 = hi(b[1], b[3]);
    const double w = lo(a2, b2) - hi(a0, b0), h = lo(a3, b3) - hi(a1, b1);
    const double area_a = (a2 - a0) * (a3 - a1), area_b = (b2 - b0) * (b3 - b1);
    if (w <= 0 || h <= 0 || area_a <= 0 || area_b <= 0) return -1; // never suppresses
    return w * h / (area_a + area_b - w * h);
}

inline std::vector<Candidate> regular_select(std::vector<Candidate> cands, const std::vector<Box> &boxes, double iou,
                                             double decay, int per_class, int total, int classes) {
    std::stable_sort(cands.begin(), cands.end(), [](const Candidate &a, const Candidate &b) {
        return a.score > b.score || (a.score == b.score && a.cls < b.cls);
    });
    std::vector<Candidate> kept;
    std::vector<int> taken(static_cast<std::size_t>(classes), 0);
    double t = iou;
    for (const Candidate &c : cands) {
        if (static_cast<int>(kept.size()) >= total) break;
        if (taken[c.cls] == per_class) continue;
        bool gone = false;
        for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
            if (k->cls != c.cls) continue;
            if (overlap_ratio(boxes[c.box], boxes[k->box]) > t) {
                gone = true;
                break;
            }
            if (t > 0.5 && decay < 1.0) t *= decay;
        }
        if (gone) continue;
        kept.push_back(c);
        ++taken[c.cls];
    }
    return kept;
}

// The candidates (anchor numbers, in their order) the fast forms keep over one batch's n boxes (four floats
// each): a candidate is dropped when it overlaps a kept one by more than the running threshold, which decays by
// eta for every kept one it passes while above 0.5; at most maxdet are kept.
inline std::vector<std::int32_t> fast_keep(const std::vector<std::int32_t> &cands, const float *boxes, std::uint32_t n,
                                           double iou, double eta, std::size_t maxdet) {
    std::vector<Box> mb;
    for (std::uint32_t a = 0; a < n; ++a)
        mb.push_back({boxes[4 * a], boxes[4 * a + 1], boxes[4 * a + 2], boxes[4 * a + 3]});
    std::vector<std::int32_t> kept;
    double t = iou;
    for (std::int32_t a : cands) {
        if (kept.size() >= std::min(maxdet, cands.size())) break;
        bool gone = false;
        for (auto k = kept.rbegin(); k != kept.rend() && !gone; ++k) {
            if (overlap_ratio(mb[a], mb[*k]) > t)
                gone = true;
            else if (eta < 1.0 && t > 0.5)
                t *= eta;
        }
        if (!gone) kept.push_back(a);
    }
    return kept;
}

} // namespace model

#endif
