#ifndef TESTS_SUPPORT_CONV_F16_CALL_H
#define TESTS_SUPPORT_CONV_F16_CALL_H

// The fp16 convolution's test model and one composed kernel call of the fp16 matrix-unit family:
// - the model: a valid NHWC convolution of fp16 values at stride 1 (with dilations) or 2, each output the
//   chain sum = bias, then over filter row, filter column and input channel in that order
//   sum = fma(a, w, sum) in single precision, narrowed to fp16 (nearest even, above the range infinity,
//   results below the normal range truncated toward zero), after a clamp at zero where asked; and its
//   double-precision twin for bounds;
// - the call: 16-bit crouton images with their block tables (stored padding filled with NaN codes, so that
//   a read of a cell the convolution does not reach shows), the weights placed in the blocked or packed fp16
//   layout by the layouts' element formulas, compact or split bias words, controls, descriptors and the
//   parameter block with its host record, as the fp16 convolution's setup fills them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/rng.h"
#include "teml/teml_f16.h"

namespace fx::f16conv {

struct Image {
    std::uint32_t h = 0, w = 0, d = 0;
    std::vector<std::uint16_t> v; // fp16 codes, row-major (h, w, d)
    Image() = default;
    Image(std::uint32_t h_, std::uint32_t w_, std::uint32_t d_) : h(h_), w(w_), d(d_), v(std::size_t{h_} * w_ * d_) {}
    std::uint16_t &at(std::uint32_t y, std::uint32_t x, std::uint32_t c) { return v[(std::size_t{y} * w + x) * d + c]; }
    std::uint16_t at(std::uint32_t y, std::uint32_t x, std::uint32_t c) const {
        return v[(std::size_t{y} * w + x) * d + c];
    }
};
struct Filter {
    std::uint32_t fh = 0, fw = 0, din = 0, dout = 0;
    std::vector<std::uint16_t> v; // (fh, fw, din, dout), natural column order
    Filter() = default;
    Filter(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
        : fh(a), fw(b), din(c), dout(d), v(std::size_t{a} * b * c * d) {}
    std::uint16_t at(std::uint32_t r, std::uint32_t c, std::uint32_t i, std::uint32_t o) const {
        return v[((std::size_t{r} * fw + c) * din + i) * dout + o];
    }
};

// The narrowing of a float result to fp16, as stated above.
std::uint16_t narrow(float v);

// out (oh x ow x dout): output (y, x, o) takes taps (r, c) at input (s y + r dh, s x + c dw); channelwise:
// output channel o reads input channel 32 (o / 32) + i for i < filter din.
Image model(const Image &in, const Filter &f, const std::vector<std::uint16_t> &bias, std::uint32_t oh,
            std::uint32_t ow, std::uint32_t stride, bool relu, bool channelwise = false, std::uint32_t dh = 1,
            std::uint32_t dw = 1);
// The same sums exactly in double precision (no narrowing), and the bound a single-precision chain of n
// products of magnitude sum m keeps from them: n u m with u = 2^-24 per step, plus half an fp16 unit.
std::vector<double> exact(const Image &in, const Filter &f, const std::vector<std::uint16_t> &bias, std::uint32_t oh,
                          std::uint32_t ow, std::uint32_t stride);

// Random fp16 codes in [-2, 2].
std::vector<std::uint16_t> random_halves(support::Rng &rng, std::size_t n, float lo = -2.0f, float hi = 2.0f);

// A 16-bit crouton image: 2048-byte blocks (8 rows x 4 columns x 32 channels) and their table in crouton order
// (depth group fastest, then block column, then block row); the valid region starts at (top, left).
struct Crouton {
    std::uint32_t block_rows = 0, block_cols = 0, depth_blocks = 0, top = 0, left = 0;
    std::vector<std::uint16_t> storage;
    std::vector<void *> table;
    std::uint16_t &cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c);
};
Crouton make_crouton(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t top, std::uint32_t left,
                     std::uint16_t fill);
void store_valid(Crouton &ci, const Image &img);
Image load_valid(Crouton &ci, std::uint32_t h, std::uint32_t w, std::uint32_t d);

// The 2x2 (or 1x2, 2x1) space-to-depth image the stride-2 kernels read: pixel (y, x) holds in group
// n k + phase the input pixel (2 y + dy, 2 x + dx - delay) of group k, delay 1 for the odd column phase of an odd
// filter width above 1, 0 outside the input.
Image space_to_depth(const Image &in, std::uint32_t fh, std::uint32_t fw);

enum class Layout { blocked, packed };

// The stored tap of filter element (r, c): columns mirrored; wider than 4 at stride 1 (fold) stored as chunks of 4
// columns from the right, each chunk's rows after the previous one's; stride 2 as the four phase filters, each
// phase's columns from its largest down.
std::uint32_t stored_tap(std::uint32_t H, std::uint32_t W, std::uint32_t stride, bool fold, std::uint32_t r,
                         std::uint32_t c);
// The weight tensor's elements in row-major (H, W, I, O) order of its stored taps (tap k at (k / W, k % W)),
// the channels past the filter's 0: what a weight tensor of dims (H, W, I, O) holds for f.
std::vector<std::uint16_t> stored_elements(const Filter &f, std::uint32_t I, std::uint32_t O, std::uint32_t stride,
                                           bool fold);

struct CallSpec {
    Image input; // the convolved image (stride 2: before its rearrangement)
    Filter filter;
    std::vector<std::uint16_t> bias;
    std::uint32_t out_h = 0, out_w = 0;
    Layout layout = Layout::blocked;
    bool channelwise = false;
    bool v73 = false;
    bool relu = false;
    std::uint32_t in_top = 0, in_left = 0, out_top = 0, out_left = 0;
    std::uint32_t stride = 1;
    std::uint32_t dil_h = 1, dil_w = 1; // dilated: the tap table written here
    // A grouped convolution's group width G (stride 1): the filter holds each group's G input channels (its
    // din is G), stated in the flag word's bits 8-12 and the record.
    std::uint32_t group = 0;
};

struct Call {
    Crouton in, out;
    std::vector<std::uint16_t> weights;
    std::vector<std::uint32_t> bias;
    std::vector<std::int32_t> ctrl;
    std::vector<std::int32_t> taps;
    kxn::fp16::conv_params p{};

    explicit Call(const CallSpec &s);
    int run(const char *entry);
    Image result(std::uint32_t h, std::uint32_t w, std::uint32_t d) { return load_valid(out, h, w, d); }
};

} // namespace fx::f16conv

#endif
