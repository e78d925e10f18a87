#ifndef TESTS_OPS_NORM_FP16_NORM_FIXTURE_H
#define TESTS_OPS_NORM_FP16_NORM_FIXTURE_H

// What the fp16 normalization suites share: operands written from values (32-bit tensors of either type
// code, scalars), random halves, the unit of a half, the Welford tables of a depth as their meaning defines
// them, and elements split into pieces with the moments of each piece and of all of them in double.

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace fp16norm_fx {

using Codes = std::vector<std::uint16_t>;

inline std::vector<std::string> variants(std::initializer_list<const char *> names) {
    std::vector<std::string> r;
    for (const char *n : names)
        for (const std::string &s : fx::registered_variants(n))
            r.push_back(s);
    return r;
}
inline std::string code_of(const std::string &sig, unsigned i) {
    return fx::signature_codes(sig)->at(i);
}
// A 32-bit tensor of float values under either code: an Int32 tensor holds their bit patterns.
inline fx::TensorArg words(const std::string &code, const fx::Dims &d, std::vector<float> v) {
    v.resize(fx::count(d), 0.0f);
    if (code[1] == 'i') {
        std::vector<std::int32_t> bits;
        for (const float f : v)
            bits.push_back(std::bit_cast<std::int32_t>(f));
        return fx::TensorArg(code, d).data(bits);
    }
    return fx::TensorArg(code, d).data(v);
}
inline fx::TensorArg scalar(float v) {
    return words("ff", {1, 1, 1, 1}, {v});
}
inline fx::TensorArg ints(std::vector<std::int32_t> v) {
    if (v.empty()) return fx::TensorArg("fi", {1, 1, 1, 0});
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}
// Halves of both signs from 2^-4 up to the code top (below 2^3 by default).
inline Codes random_codes(support::Rng &rng, std::size_t n, unsigned top = 0x4800) {
    Codes c(n);
    for (auto &x : c)
        x = static_cast<std::uint16_t>((rng.uniform<unsigned>(0, 1) << 15) | rng.uniform<unsigned>(0x2C00, top));
    return c;
}
// The unit in the last place of a half of magnitude v (the subnormal unit below 2^-14).
inline double half_ulp(double v) {
    const double a = std::fabs(v);
    return a < 0x1p-14 ? 0x1p-24 : std::ldexp(1.0, std::ilogb(a) - 10);
}

// The chunk weight rows of a depth: row q holds 1 / (q + 1) in every lane.
inline std::vector<float> chunk_weights(unsigned D) {
    std::vector<float> v;
    for (unsigned q = 0; q < (D + 31) / 32; ++q)
        v.insert(v.end(), 32, 1.0f / float(q + 1));
    return v;
}
// The lane-merge tables of a depth: level l + 1 merges lane groups of 2^l; lane k of vector l holds the
// factor of merge k mod 2^(4 - l), from the groups' channel counts (lane j counts full / 32 + (j < rest)):
// the mean factor n_hi / (n_lo + n_hi), the M2 factor n_lo n_hi / (n_lo + n_hi), 0 for empty groups.
inline std::vector<float> lane_tables(unsigned D, bool m2) {
    std::vector<float> v(5 * 32);
    const auto n = [D](unsigned j) { return double(D / 32 + (j < D % 32 ? 1 : 0)); };
    for (unsigned l = 0; l < 5; ++l)
        for (unsigned k = 0; k < 32; ++k) {
            const unsigned i = k % (1u << (4 - l)), lo = (2u << l) * i;
            double nlo = 0, nhi = 0;
            for (unsigned j = 0; j < (1u << l); ++j) {
                nlo += n(lo + j);
                nhi += n(lo + (1u << l) + j);
            }
            const double s = nlo + nhi;
            v[l * 32 + k] = s == 0 ? 0.0f : float(m2 ? nlo * nhi / s : nhi / s);
        }
    return v;
}

inline void moments_of(const std::vector<double> &v, double &mean, double &m2) {
    mean = 0;
    for (double x : v)
        mean += x;
    mean /= double(v.size());
    m2 = 0;
    for (double x : v)
        m2 += (x - mean) * (x - mean);
}

// Groups (channels, positions) of elements split into pieces of the given counts: each piece's mean and
// M2 per group (as floats), the moments of each group's elements together, and the merge factors of the
// pieces taken in order (32 lanes a step).
struct SplitMoments {
    std::vector<unsigned> counts;
    std::vector<std::vector<float>> mean, m2; // [piece][group]
    std::vector<double> all_mean, all_m2;     // [group]
    SplitMoments(support::Rng &rng, unsigned groups, std::vector<unsigned> n) : counts(std::move(n)) {
        std::vector<std::vector<double>> values(groups);
        for (const unsigned count : counts) {
            mean.emplace_back();
            m2.emplace_back();
            for (unsigned g = 0; g < groups; ++g) {
                std::vector<double> v(count);
                const double centre = rng.uniform_real(-3.0f, 3.0f);
                for (double &x : v)
                    x = centre + rng.uniform_real(-1.0f, 1.0f);
                double mu, ss;
                moments_of(v, mu, ss);
                mean.back().push_back(float(mu));
                m2.back().push_back(float(ss));
                values[g].insert(values[g].end(), v.begin(), v.end());
            }
        }
        for (const auto &v : values) {
            double mu, ss;
            moments_of(v, mu, ss);
            all_mean.push_back(mu);
            all_m2.push_back(ss);
        }
    }
    unsigned total() const {
        unsigned n = 0;
        for (unsigned c : counts)
            n += c;
        return n;
    }
    fx::TensorArg factors(const std::string &code, bool m2_factors) const {
        std::vector<float> v;
        double na = counts[0];
        for (std::size_t k = 1; k < counts.size(); ++k) {
            const double nb = counts[k];
            v.insert(v.end(), 32, float(m2_factors ? na * nb / (na + nb) : nb / (na + nb)));
            na += nb;
        }
        if (v.empty()) v.assign(32, 0.0f);
        return words(code, {1, 1, 1, static_cast<std::uint32_t>(v.size())}, v);
    }
};

} // namespace fp16norm_fx

#endif
