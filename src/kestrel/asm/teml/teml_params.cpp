// The fillers of the 13-word parameter block, the scale encoder and the 16-bit weight index permutation.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "kxn/log.h"
#include "teml/teml.h"

namespace kxn {
namespace {

constexpr const char *kFile = "teml";

using u32 = std::uint32_t;

// The format word decoded once for a filler. s is the number of zero bits below the row mask: m =
// 56 (binary 111000) has s = 3, and any mask not listed also gets 3.
struct fmt_bits {
    u32 m;     // row mask, bits 5-10
    u32 s;     // column bits of the row mask
    u32 F;     // 2 when bit 2 doubles the weight bytes
    u32 K;     // non-zero for 16-bit activations
    bool half; // bit 0: 16-bit activation addresses
    explicit fmt_bits(u32 fmt)
        : m((fmt >> 5) & 63), s(m == 32   ? 5
                                : m == 48 ? 4
                                : m == 60 ? 2
                                : m == 62 ? 1
                                          : 3),
          F((fmt & 4) ? 2 : 1), K(fmt & 12), half(fmt & 1) {}
    // Puts row r above column c and scales the cell by its 32 bytes, wrapping both. With m = 56, r
    // = 66 and c = 7 the row becomes 2, the cell 2 * 8 + 7 = 23 and the offset 736. The masking is
    // why callers pass R + 63 for row R - 1 and n + 127 for column n - 1: 64 and 128 vanish.
    u32 cell(u32 r, u32 c) const { return ((m & (r << s)) | (c & ((1u << s) - 1))) * 32; }
};

// The half-word re-encoding of an 8-bit-style cell offset.
constexpr u32 re(u32 x) {
    // Bits 0-4 move up by two and bits 5-6 drop to bits 0-1, while bit 7 and above stay: 736
    // becomes 643. A second pass would turn 643 into 652, so a word must go through this only
    // once.
    return (x & ~127u) | ((x * 4) & 124) | ((x >> 5) & 3);
}

// The index of the last group of four channels within one block: din = 10 gives 2, and 32 or more
// gives 7. din must be at least 1, because zero wraps to a huge index.
constexpr u32 last_quad(u32 din) {
    return din > 31 ? 7 : (din - 1) >> 2;
}

// Swaps the depth bits of an offset and leaves its row and column bits alone.
constexpr u32 low5(u32 w, u32 v) {
    return (w & ~31u) | (v & 31);
}

// The start wraps at 2048 bytes, so a5 = 70 gives the same 192 as a5 = 6.
void output_pair(teml_params *p, const fmt_bits &f, u32 a5) {
    p->w[teml_out_start] = (a5 * 32) & 0x7FF;
    p->w[teml_out_range] = f.m * 32;
}

void reencode_output(teml_params *p) {
    p->w[teml_out_start] = re(p->w[teml_out_start]);
    p->w[teml_out_range] = re(p->w[teml_out_range]);
}

void reencode(teml_params *p, std::initializer_list<unsigned> words) {
    for (unsigned k : words)
        p->w[k] = re(p->w[k]);
}

// The 4-bit and 2-bit stride-1 fillers share the 16-bit activation forms with t bytes per tap.
void lowbit_stride1(teml_params *p, const fmt_bits &f, u32 fw, u32 R, u32 a6, u32 per_tap, u32 first_group) {
    // The low 31 takes the full 32-channel depth, whatever the input depth is.
    p->w[teml_win_range] = f.m * 32 + 31;
    // 16-bit activations use two cell columns per filter column, so wider filters are cut after
    // four columns. first_group is the bytes of those four: 4 * 512 = 2048 for 4-bit weights and 4
    // * 256 = 1024 for 2-bit ones.
    if (fw > 4) {
        p->w[teml_weight_range] = first_group * R - 1;
        p->w[teml_win_start] = f.cell(R + 63, 7);
        // a6 rows form the upper part. With none, the upper and fourth words are not written and
        // keep whatever the caller's block held, so nothing later may re-encode them either.
        if (a6 != 0) {
            p->w[teml_upper_range] = p->w[teml_win_range];
            p->w[teml_upper_weight_range] = first_group * a6 - 1;
            p->w[teml_upper_start] = f.cell(8 - a6, 7);
        }
        // The remaining columns: 4-bit weights with fw = 7 and R = 3 give 512 * 3 * 3 - 1 = 4607,
        // after 6143 for the first four.
        p->w[teml_third_weight_range] = per_tap * (fw - 4) * R - 1;
        // 2 * fw + 119 is 2 * (fw - 4) - 1 plus 128, the last cell column of the remainder: fw = 7
        // gives column 5.
        p->w[teml_third_start] = f.cell(R + 63, 2 * fw + 119);
        if (a6 != 0) {
            p->w[teml_fourth_weight_range] = per_tap * (fw - 4) * a6 - 1;
            p->w[teml_fourth_start] = f.cell(8 - a6, 2 * fw + 119);
        }
    } else {
        p->w[teml_weight_range] = per_tap * fw * R - 1;
        p->w[teml_win_start] = f.cell(R + 63, 2 * fw + 127);
        if (a6 != 0) {
            p->w[teml_upper_range] = p->w[teml_win_range];
            p->w[teml_upper_weight_range] = per_tap * fw * a6 - 1;
            p->w[teml_upper_start] = f.cell(8 - a6, 2 * fw + 127);
        }
    }
}

// Its conditions must match those under which the words were written. The third and fourth windows
// have starts but no ranges of their own.
void reencode_lowbit_stride1(teml_params *p, bool two_groups, u32 a6) {
    reencode(p, {teml_win_start, teml_win_range});
    if (a6 != 0) reencode(p, {teml_upper_start, teml_upper_range});
    if (two_groups) {
        reencode(p, {teml_third_start});
        if (a6 != 0) reencode(p, {teml_fourth_start});
    }
    reencode_output(p);
}

// Counts of even and odd filter rows (Re, Ro) and columns (Ce, Co). Five rows split into 3 even
// and 2 odd; a single row leaves Ro = 0.
struct phases {
    u32 Re, Ro, Ce, Co;
    phases(u32 fh, u32 fw) : Re((fh + 1) >> 1), Ro(fh >> 1), Ce((fw + 1) >> 1), Co(fw >> 1) {}
};

// The column extents of the even and odd column phases.
std::pair<u32, u32> column_extents(u32 fmt, u32 fw, const phases &ph) {
    // For fw = 5 the pairs are {6, 4} with bit 3 alone, {5, 3} with bits 2 and 3, and {3, 2}
    // otherwise. The first belongs to the even columns.
    switch (fmt & 12) {
    case 8:
        return {(fw + 1) & ~1u, fw & ~1u};
    case 12:
        return {((fw + 1) & ~1u) - 1, (fw & ~1u) - 1};
    default:
        return {ph.Ce, ph.Co};
    }
}

// The order is even rows with even columns, even rows with odd columns, then the same two for odd
// rows. phase_ranges fills its words in the same order, so the two must change together.
void phase_windows(teml_params *p, const fmt_bits &f, const phases &ph, u32 e1, u32 e2) {
    p->w[teml_win_start] = f.cell(ph.Re + 63, e1 + 127);
    p->w[teml_upper_start] = f.cell(ph.Re + 63, e2 + 127);
    p->w[teml_third_start] = f.cell(ph.Ro + 63, e1 + 127);
    p->w[teml_fourth_start] = f.cell(ph.Ro + 63, e2 + 127);
}

// Each word is a byte count less one. A phase without taps, such as the odd rows of a one-row
// filter, wraps to all ones.
void phase_ranges(teml_params *p, u32 per_tap, const phases &ph) {
    p->w[teml_weight_range] = per_tap * ph.Ce * ph.Re - 1;
    p->w[teml_upper_weight_range] = per_tap * ph.Co * ph.Re - 1;
    p->w[teml_third_weight_range] = per_tap * ph.Ce * ph.Ro - 1;
    p->w[teml_fourth_weight_range] = per_tap * ph.Co * ph.Ro - 1;
}

constexpr u32 stride2_reencoded_words[] = {teml_win_start,   teml_win_range,   teml_upper_start,
                                           teml_upper_range, teml_third_start, teml_fourth_start};

void reencode_stride2(teml_params *p) {
    for (u32 k : stride2_reencoded_words)
        p->w[k] = re(p->w[k]);
    reencode_output(p);
}

} // namespace

// Splits the filter into a6 upper rows and the R remaining ones, and into two column groups when
// 16-bit activations meet more than four columns. Plain words are built first, then narrowed for a
// group, then re-encoded.
void set_teml_params_stride1(teml_params *p, u32 fmt, u32 fh, u32 fw, u32 din, u32 a5, u32 a6, u32 a7) {
    const fmt_bits f(fmt);
    // The group size travels in bits 8-12 of a7, which also supplies the flags word.
    const u32 G = (a7 >> 8) & 31;
    const u32 cw = f.K != 0 ? 2 * fw : fw;
    const u32 R = fh - a6;
    const u32 dq = last_quad(din);
    // Weight bytes per tap, before the doubling by F: 128 for each four input channels, so din =
    // 10 gives 3 * 128 = 384. lim is the highest channel offset in a window, full depth unless a
    // group narrows it.
    u32 Cg = (dq + 1) * 128, lim = 31;
    if (G > 2) {
        // A group takes its depth from G and not from din: G = 8 gives 256 bytes a tap and a limit
        // of 7.
        Cg = G * 32;
        lim = G - 1;
    } else if (G == 2 && f.F == 2) {
        Cg = 64;
        lim = 1;
    }
    const bool group = G > 2 || (G == 2 && f.F == 2);
    const u32 Wb = Cg * f.F;
    const bool two_groups = f.K != 0 && fw > 4;
    // The low five bits hold the last channel read, rounded up to a whole four: din = 10 gives 2 *
    // 4 + 3 = 11.
    const u32 range = f.m * 32 | dq * 4 | 3;
    u32 flag = a7;
    if (two_groups) {
        p->w[teml_weight_range] = Wb * R * 4 - 1;
        p->w[teml_win_range] = range;
        p->w[teml_win_start] = f.cell(R + 63, 7);
        if (a6 != 0) {
            p->w[teml_upper_range] = range;
            p->w[teml_upper_weight_range] = Wb * a6 * 4 - 1;
            p->w[teml_upper_start] = f.cell(8 - a6, 7);
        }
        p->w[teml_third_weight_range] = Wb * R * (fw - 4) - 1;
        p->w[teml_third_start] = f.cell(R + 63, 2 * fw + 119);
        if (a6 != 0) {
            p->w[teml_fourth_weight_range] = Wb * a6 * (fw - 4) - 1;
            p->w[teml_fourth_start] = f.cell(8 - a6, 2 * fw + 119);
        }
    } else {
        p->w[teml_weight_range] = Wb * R * fw - 1;
        p->w[teml_win_range] = range;
        p->w[teml_win_start] = f.cell(R + 63, cw + 127);
        if (a6 != 0) {
            p->w[teml_upper_range] = range;
            p->w[teml_upper_weight_range] = Wb * a6 * fw - 1;
            p->w[teml_upper_start] = f.cell(8 - a6, cw + 127);
        }
    }
    // For G = 8 the low bits of each range become 7 and those of each start 24, the complement
    // within 31. This must come before the half-word re-encoding, which moves those bits
    // elsewhere.
    if (group) {
        p->w[teml_win_range] = low5(p->w[teml_win_range], lim);
        p->w[teml_win_start] = low5(p->w[teml_win_start], lim ^ 31);
        if (a6 != 0) {
            p->w[teml_upper_range] = low5(p->w[teml_upper_range], lim);
            p->w[teml_upper_start] = low5(p->w[teml_upper_start], lim ^ 31);
        }
        if (two_groups) {
            p->w[teml_third_start] = low5(p->w[teml_third_start], lim ^ 31);
            if (a6 != 0) p->w[teml_fourth_start] = low5(p->w[teml_fourth_start], lim ^ 31);
        }
        // The group size is now in the windows, so it is taken out of the flags.
        flag &= ~0x1F00u;
    }
    p->w[teml_flags] = flag;
    output_pair(p, f, a5);
    if (f.half) reencode_lowbit_stride1(p, two_groups, a6);
}

// a5 changes meaning with the format: for 16-bit activations it is the output offset, for 8-bit
// ones the last column of the first part.
void set_teml_params_convw4b_stride1(teml_params *p, u32 fmt, u32 fh, u32 fw, u32 din, u32 a5, u32 a6, u32 a7) {
    const fmt_bits f(fmt);
    const u32 R = fh - a6;
    bool two_groups = false;
    if (f.K != 0) {
        two_groups = fw > 4;
        lowbit_stride1(p, f, fw, R, a6, 512, 2048);
        p->w[teml_flags] = a7;
        p->w[teml_out_start] = (a5 * 32) & 0x7E0;
    } else {
        // 8-bit activations split the filter by columns at a5 instead of by rows.
        const u32 dq = last_quad(din);
        const u32 Cw = (dq + 1) * 128;
        p->w[teml_win_range] = f.m * 32 | dq * 4 | 3;
        p->w[teml_upper_range] = p->w[teml_win_range];
        // The row is 8 - a6 modulo 8, so a6 = 3 starts at row 5 and a6 = 0 at row 0.
        p->w[teml_win_start] = f.cell((0u - a6) & 7, a5);
        // With 1024 bytes a column, fw = 5 and a5 = 2, the first part is 3 columns (3071) and the
        // upper one 2 (2047).
        p->w[teml_weight_range] = Cw * (a5 + 1) - 1;
        p->w[teml_upper_weight_range] = Cw * (fw - a5 - 1) - 1;
        p->w[teml_upper_start] = f.cell(R + 63, a5 + 9 - fw);
        // When the first part already takes every column, the upper range has wrapped to all ones,
        // and bit 6 of the flags marks the case.
        p->w[teml_flags] = a5 + 1 < fw ? a7 : a7 | 64;
        p->w[teml_out_start] = 0;
    }
    p->w[teml_out_range] = f.m * 32;
    if (f.half) {
        reencode(p, {teml_win_start, teml_win_range});
        if (f.K == 0 || a6 != 0) reencode(p, {teml_upper_start});
        if (a6 != 0) reencode(p, {teml_upper_range});
        if (two_groups) {
            reencode(p, {teml_third_start});
            if (a6 != 0) reencode(p, {teml_fourth_start});
        }
        reencode_output(p);
    }
}

// The input depth is ignored, since a tap has a fixed 256 bytes.
void set_teml_params_convw2b_stride1(teml_params *p, u32 fmt, u32 fh, u32 fw, u32, u32 a5, u32 a6, u32 a7) {
    const fmt_bits f(fmt);
    lowbit_stride1(p, f, fw, fh - a6, a6, 256, 1024);
    p->w[teml_flags] = a7;
    output_pair(p, f, a5);
    if (f.half) reencode_lowbit_stride1(p, f.K != 0 && fw > 4, a6);
}

void set_teml_params_conv1x1(teml_params *p, u32 fmt, u32 din, u32 a3, u32 a4, u32 a5) {
    const fmt_bits f(fmt);
    const u32 G = (a5 >> 8) & 31;
    // The last four channels of the last block, not of the first: din = 40 leaves 8 channels there
    // and gives 1, where last_quad would give 7.
    u32 dq1 = ((din + 31) >> 2) & 7;
    u32 lim = 31, Cw;
    if (G > 2) {
        lim = G - 1;
        Cw = f.F * G * 32;
    } else {
        Cw = (dq1 + 1) * 128 * f.F;
        // Bit 5 doubles the weights of a tap: din = 20 goes from 640 to 1280 bytes when F is 1.
        // Past 32 channels the size is fixed at 2048, whatever F is, and the depth is set to full
        // below to match.
        if (a5 & 32) Cw = din > 32 ? 2048 : Cw * 2;
        if (G == 2 && (fmt & 4)) {
            lim = 1;
            Cw = f.F * 64;
        }
    }
    if ((a5 & 32) && din > 32) dq1 = 7;
    const bool group = G > 2 || (G == 2 && (fmt & 4));
    u32 flag = a5;
    p->w[teml_weight_range] = Cw - 1;
    p->w[teml_win_start] = f.cell((0u - a4) & 7, 0);
    p->w[teml_win_range] = f.m * 32 | dq1 * 4 | 3;
    // Replaces the depth taken from din by the group's own, still in the plain encoding that low5
    // expects.
    if (group) {
        p->w[teml_win_range] = f.m * 32 | lim;
        p->w[teml_win_start] = low5(p->w[teml_win_start], lim ^ 31);
        flag &= ~0x1F00u;
    }
    p->w[teml_flags] = flag;
    output_pair(p, f, a3);
    if (f.half) {
        reencode(p, {teml_win_start, teml_win_range});
        reencode_output(p);
    }
}

void set_teml_params_convw4b1x1(teml_params *p, u32 fmt, u32 din, u32 a3, u32 a4, u32 a5, u32 a6) {
    const fmt_bits f(fmt);
    u32 dq1, Cw;
    // The depth follows din only when format bits 0 and 3 are both clear or flag bit 6 is set.
    // Otherwise the tap is a fixed full-depth run of 512 bytes, or 1024 with flag bit 5.
    if ((fmt & 9) == 0 || (a6 & 64)) {
        dq1 = ((din + 31) >> 2) & 7;
        Cw = (dq1 + 1) * 128 * f.F;
        if (a6 & 32) {
            if (din > 32) {
                Cw = 2048;
                dq1 = 7;
            } else {
                Cw *= 2;
            }
        }
    } else {
        dq1 = 7;
        Cw = (a6 & 32) ? 1024 : 512;
    }
    p->w[teml_weight_range] = Cw - 1;
    p->w[teml_win_start] = f.cell((0u - a5) & 7, a4);
    p->w[teml_win_range] = f.m * 32 | dq1 * 4 | 3;
    p->w[teml_flags] = a6;
    output_pair(p, f, a3);
    if (f.half) {
        reencode(p, {teml_win_start, teml_win_range});
        reencode_output(p);
    }
}

void set_teml_params_convw2b1x1(teml_params *p, u32 fmt, u32, u32 a3, u32 a4, u32 a5) {
    const fmt_bits f(fmt);
    p->w[teml_out_start] = 0;
    p->w[teml_out_range] = f.m * 32;
    p->w[teml_win_start] = f.cell((0u - a4) & 7, a3);
    p->w[teml_win_range] = f.m * 32 | 31;
    p->w[teml_weight_range] = (a5 & 32) ? 511 : 255;
    p->w[teml_flags] = a5;
    if (f.half) {
        // The output start needs no re-encoding here, because zero maps to itself.
        p->w[teml_win_start] = re(p->w[teml_win_start]);
        p->w[teml_out_range] = re(p->w[teml_out_range]);
        // The row mask is not cleared below bit 7 here.
        p->w[teml_win_range] = (f.m * 32) | (f.m & 3) | 124;
    }
}

void set_teml_params_stride2(teml_params *p, u32 fmt, u32 fh, u32 fw, u32 din, u32 a5) {
    const fmt_bits f(fmt);
    const phases ph(fh, fw);
    const auto [e1, e2] = column_extents(fmt, fw, ph);
    const u32 dq = last_quad(din);
    phase_windows(p, f, ph, e1, e2);
    p->w[teml_win_range] = p->w[teml_upper_range] = f.m * 32 | dq * 4 | 3;
    // A shift of 7 is 128 bytes per four channels and 8 is twice that: din = 16 gives 512 bytes a
    // tap, or 1024 with format bit 2.
    phase_ranges(p, (dq + 1) << (f.F == 2 ? 8 : 7), ph);
    p->w[teml_flags] = 0;
    output_pair(p, f, a5);
    if (f.half) reencode_stride2(p);
}

void set_teml_params_convw4b_stride2(teml_params *p, u32 fmt, u32 fh, u32 fw, u32 din, u32 a5) {
    const fmt_bits f(fmt);
    const phases ph(fh, fw);
    if ((fmt & 12) != 0) {
        const auto [e1, e2] = column_extents(fmt, fw, ph);
        p->w[teml_win_range] = p->w[teml_upper_range] = f.m * 32 | 31;
        phase_windows(p, f, ph, e1, e2);
        phase_ranges(p, 512, ph);
        p->w[teml_out_start] = (a5 * 32) & 0x7E0;
    } else {
        // 8-bit activations split the last filter column off.
        const u32 dq = last_quad(din);
        const u32 Cw = (dq + 1) << (f.F == 2 ? 8 : 7);
        p->w[teml_win_range] = p->w[teml_upper_range] = f.m * 32 | dq * 4 | 3;
        // The words pair up differently from phase_windows: the first and upper windows are the
        // even and odd rows of the first Ce - 1 columns, the third and fourth the even and odd
        // rows of a single column.
        p->w[teml_win_start] = f.cell(ph.Re + 63, 9 - ph.Ce);
        p->w[teml_upper_start] = f.cell(ph.Ro + 63, 9 - ph.Ce);
        // The same value as f.cell(ph.Re + 63, 0), with the scaling by 32 folded into the shift.
        p->w[teml_third_start] = (f.m * 32) & ((ph.Re + 63) << (f.s + 5));
        p->w[teml_fourth_start] = f.cell(ph.Ro + 63, fw & 1);
        // With fh = fw = 5 and 1024 bytes a tap, Ce = 3, Re = 3 and Ro = 2, so the four ranges are
        // 6143, 4095, 3071 and 2047.
        p->w[teml_weight_range] = Cw * (ph.Ce - 1) * ph.Re - 1;
        p->w[teml_upper_weight_range] = Cw * (ph.Ce - 1) * ph.Ro - 1;
        p->w[teml_third_weight_range] = Cw * ph.Re - 1;
        p->w[teml_fourth_weight_range] = Cw * ph.Ro - 1;
        p->w[teml_out_start] = 0;
    }
    p->w[teml_out_range] = f.m * 32;
    p->w[teml_flags] = 0;
    if (f.half) reencode_stride2(p);
}

void set_teml_params_convw2b_stride2(teml_params *p, u32 fmt, u32 fh, u32 fw, u32, u32 a5) {
    const fmt_bits f(fmt);
    const phases ph(fh, fw);
    // The extents are rounded to even numbers for every format, so column_extents is not
    // consulted: fw = 5 gives 6 and 4.
    phase_windows(p, f, ph, (fw + 1) & ~1u, fw & ~1u);
    p->w[teml_win_range] = p->w[teml_upper_range] = f.m * 32 | 31;
    phase_ranges(p, 256, ph);
    p->w[teml_flags] = 0;
    output_pair(p, f, a5);
    if (f.half) {
        reencode_stride2(p);
        p->w[teml_win_range] = p->w[teml_upper_range] = (f.m * 32) | (f.m & 3) | 124;
    }
}

// The weight range spans all a2 * a3 taps and the upper weight range just one: 3 by 3 taps of 1024
// bytes give 9215 and 1023. The window starts at zero, which re-encoding would not change.
void set_teml_params_dilatedConv(teml_params *p, u32 fmt, u32 a2, u32 a3, u32 din, u32 a5, u32 a6) {
    const fmt_bits f(fmt);
    const u32 dq = last_quad(din);
    const u32 C = ((dq + 1) * 128) * f.F;
    p->w[teml_win_start] = 0;
    p->w[teml_win_range] = f.m * 32 | dq * 4 | 3;
    p->w[teml_weight_range] = a2 * a3 * C - 1;
    p->w[teml_upper_weight_range] = C - 1;
    p->w[teml_flags] = a6;
    output_pair(p, f, a5);
    if (f.half) {
        reencode(p, {teml_win_range});
        reencode_output(p);
    }
}

void set_teml_params_convw4b_dilatedConv(teml_params *p, u32 fmt, u32 a2, u32 a3, u32, u32 a5, u32 a6) {
    const fmt_bits f(fmt);
    p->w[teml_win_start] = 0;
    p->w[teml_win_range] = f.m * 32 | 31;
    p->w[teml_weight_range] = 512 * a2 * a3 - 1;
    p->w[teml_upper_weight_range] = 511;
    p->w[teml_flags] = a6;
    output_pair(p, f, a5);
    if (f.half) {
        reencode_output(p);
        // Equals the re-encoding of a full-depth range, because 124 already covers bits 5 and 6: m
        // = 62 gives 2046 either way. Passing it through re as well would scramble it.
        p->w[teml_win_range] = (f.m * 32) | (f.m & 3) | 124;
    }
}

// Packs the scale into 16 bits and halves the bias for each doubling needed to bring a small scale
// into range. bias must point to a value; it is left alone when the scale needs no doubling.
std::int16_t compute_scale(float scale, std::int32_t *bias) {
    // Negative scales also land here. The scale becomes the smallest one encoded and the bias
    // keeps only its sign, as -1 or 0.
    if (scale < 0x1p-64f) {
        NN_LOG(11, "%s:81:WARNING: tiny scale factor: %a/%x\n", kFile, static_cast<double>(scale),
               static_cast<unsigned>(*bias));
        scale = 0x1p-24f;
        *bias = *bias < 0 ? -1 : 0;
    }
    // Adds half of the lowest mantissa bit that survives the shift by 13, so the result is rounded
    // and not cut off.
    u32 v = std::bit_cast<u32>(scale) + 0x1000;
    // 0x33800000 is the bit pattern of 2^-24, so doubling stops once that is reached. A scale of
    // 2^-26 takes two rounds and turns a bias of 100 into 25; each halving truncates toward zero.
    while (static_cast<std::int32_t>(v) <= 0x337FFFFF) {
        v = std::bit_cast<u32>(2.0f * std::bit_cast<float>(v));
        *bias /= 2;
        NN_LOG(11, "%s:97:Scaled up scaling factor, scaled down bias: %a/%lx\n", kFile,
               static_cast<double>(std::bit_cast<float>(v)), static_cast<unsigned long>(static_cast<long>(*bias)));
    }
    // Rebases the exponent so that 2^-24 encodes as 0, and keeps ten mantissa bits. A scale of 1.0
    // gives 24 * 1024 = 24576.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((v + 0xC800000u) >> 13));
}

// Finds where tap (a, b) of a c by d filter lands when even rows precede odd ones and, within
// each, even columns precede odd ones, with the columns of a row reversed. In a 3 by 3 filter, tap
// (2, 1) gets n = 4 + 2 - 1 = 5, so q = 1 and r = 2. d must not be zero.
u32 weight_index(u32 *q, u32 *r, u32 a, u32 b, u32 c, u32 d) {
    const u32 ceil_c = (c + 1) / 2, floor_c = c / 2, ceil_d = (d + 1) / 2, floor_d = d / 2;
    const bool a_odd = a & 1, b_odd = b & 1;
    const u32 n = (a_odd ? ceil_c * d : 0) + (b_odd ? ceil_d * (a_odd ? floor_c : ceil_c) : 0) +
                  (b_odd ? floor_d : ceil_d) * (1 + a / 2) - 1 - b / 2;
    *q = n / d;
    *r = n % d;
    return *q;
}

} // namespace kxn
