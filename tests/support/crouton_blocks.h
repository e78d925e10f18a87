#ifndef TESTS_SUPPORT_CROUTON_BLOCKS_H
#define TESTS_SUPPORT_CROUTON_BLOCKS_H

// One batch of a crouton tensor as plain blocks for the block kernels' suites: blocks of 8 rows x bw
// columns x 32 channels, the table in block-row, block-column, channel-group order, every element reached
// where the layout places it (16-bit column pairs interleaved channel by channel).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crouton/crouton.h"

namespace fx {

class CroutonBlocks {
public:
    CroutonBlocks(unsigned bytes, std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint8_t fill)
        : bytes_(bytes), bw_(bytes == 1 ? 8 : 4), hb_((h + 7) / 8), wb_((w + bw_ - 1) / bw_), groups_((d + 31) / 32),
          data_(std::size_t(hb_) * wb_ * groups_ * 2048, fill) {
        for (std::size_t k = 0; k < data_.size(); k += 2048)
            tab_.push_back(data_.data() + k);
    }
    std::uint32_t rows() const { return 8 * hb_; }
    std::uint32_t cols() const { return bw_ * wb_; }
    std::uint32_t chans() const { return 32 * groups_; }
    std::uint32_t get(std::uint32_t r, std::uint32_t c, std::uint32_t ch) const {
        const std::uint8_t *p = at(r, c, ch);
        return bytes_ == 1 ? p[0] : std::uint32_t(p[0] | p[1] << 8);
    }
    void set(std::uint32_t r, std::uint32_t c, std::uint32_t ch, std::uint32_t v) {
        std::uint8_t *p = const_cast<std::uint8_t *>(at(r, c, ch));
        p[0] = std::uint8_t(v);
        if (bytes_ == 2) p[1] = std::uint8_t(v >> 8);
    }
    // The descriptor of the whole batch, with the extent to produce.
    kxn::crouton_desc desc(std::uint32_t w, std::uint32_t h, std::uint32_t d) const {
        return {tab_.data(), groups_, wb_ * groups_, w, h, d};
    }
    const std::vector<std::uint8_t> &bytes() const { return data_; }

private:
    const std::uint8_t *at(std::uint32_t r, std::uint32_t c, std::uint32_t ch) const {
        const std::size_t blk = (std::size_t(r / 8) * wb_ + c / bw_) * groups_ + ch / 32;
        const std::uint32_t k = ch % 32, col = c % bw_;
        const std::size_t in =
            bytes_ == 1 ? 256 * (r % 8) + 32 * col + k : 256 * (r % 8) + 2 * (64 * (col / 2) + 2 * k + col % 2);
        return data_.data() + 2048 * blk + in;
    }
    unsigned bytes_, bw_;
    std::uint32_t hb_, wb_, groups_;
    std::vector<std::uint8_t> data_;
    std::vector<void *> tab_;
};

} // namespace fx

#endif
