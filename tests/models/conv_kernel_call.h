#ifndef TESTS_SUPPORT_CONV_KERNEL_CALL_H
#define TESTS_SUPPORT_CONV_KERNEL_CALL_H

// One call of a matrix-unit integer convolution entry, composed from the model's terms: crouton images
// with their block tables, placed weights, bias-and-scale blocks, controls, the descriptors and the
// parameter block with its host record, the way a setup routine fills them.

#include <cstdint>
#include <memory>
#include <vector>

#include "models/conv_model.h"
#include "support/rng.h"
#include "teml/teml.h"

namespace fx::conv {

// An 8-bit crouton image: 2048-byte blocks (8 rows x 8 columns x 32 channels) and their table in crouton
// order; the valid region starts at (top, left) of the padded extent.
struct CroutonImage {
    std::uint32_t block_rows = 0, block_cols = 0, depth_blocks = 0, top = 0, left = 0;
    std::vector<std::uint8_t> storage;
    std::vector<void *> table;
    std::uint8_t &cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c);
    std::uint8_t cell(std::uint32_t Y, std::uint32_t X, std::uint32_t c) const;
};
// Padded to whole blocks around h x w x d at (top, left), plus extra block rows and columns; every byte fill.
CroutonImage make_crouton(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t top, std::uint32_t left,
                          std::uint8_t fill, std::uint32_t extra_rows = 0, std::uint32_t extra_cols = 0);
void store_valid(CroutonImage &ci, const Image &img);
Image load_valid(const CroutonImage &ci, std::uint32_t h, std::uint32_t w, std::uint32_t d);

struct KernelCallSpec {
    Image input;
    Filter filter;
    Requant requant;
    std::uint32_t out_h = 0, out_w = 0;
    Layout layout = Layout::wb;
    unsigned fold = 0;
    bool channelwise = false;
    std::uint32_t in_top = 0, in_left = 0, out_top = 0, out_left = 0; // pads (their phases matter)
    std::uint8_t in_fill = 0xA5, out_fill = 0x5A;                     // stored padding and untouched output bytes
    std::uint32_t flags = 0;                                          // the weight-format flag word
    std::vector<std::uint32_t> control_words{0};                      // controls {P = count, words}
    // 2: the call convolves `input` at stride 2 through its 2x2 space-to-depth image, with the weights placed
    // in their phase order, the way the stride-2 setup fills the block.
    std::uint32_t stride = 1;
    // 4: the filter's values (-8..7) as 4-bit weights in the 1x1 output-group pairing of the layout (with
    // pad_even, the packer's zero run after an odd count of runs, stated in the weights' output depth).
    unsigned weight_bits = 8;
    bool pad_even = false;
};

// The composed call. Addresses stay valid while it lives.
struct KernelCall {
    CroutonImage in, out;
    std::unique_ptr<std::uint8_t[]> weight_storage; // 128-byte aligned copy of the placed weights
    std::size_t weight_bytes = 0;
    std::vector<std::int32_t> bias;
    std::vector<std::int32_t> ctrl;
    kxn::conv_params p{};
    std::vector<std::int32_t> taps; // the dilated entries' tap table (empty: none)

    explicit KernelCall(const KernelCallSpec &s);
    // Calls the named entry of the table with this call's arguments.
    int run(const char *entry);
    // Calls share `share` of `shares` of the same entry's call.
    int run_share(const char *entry, std::uint32_t share, std::uint32_t shares);
    // The same entry's call spread through sp.
    int run_spread(const char *entry, const kxn::teml_spreader &sp);
    Image result(std::uint32_t h, std::uint32_t w, std::uint32_t d) const { return load_valid(out, h, w, d); }
};

// A call of random codes over the whole range, with scales and biases that spread the outputs over 0..255.
KernelCallSpec random_spec(support::Rng &rng, std::uint32_t fh, std::uint32_t fw, std::uint32_t din, std::uint32_t dout,
                           std::uint32_t oh, std::uint32_t ow, Layout layout, unsigned fold = 0,
                           bool channelwise = false, std::uint32_t stride = 1);

} // namespace fx::conv

#endif
