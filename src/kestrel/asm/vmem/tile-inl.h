// Per-target bodies of the 2-byte tile order changes; included only by the kernel dispatch, once per target.
// A row is read whole into registers and written back, so the change is in place without a bounce buffer,
// and each column pair is one zip (or unzip) of 128-bit vectors.

#if defined(KXN_ASM_TILE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_TILE_INL_H_
#undef KXN_ASM_TILE_INL_H_
#else
#define KXN_ASM_TILE_INL_H_
#endif

#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "vmem/tile.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::tileExt_priv::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A plain row is 4 columns of 32 channels; interleaved, columns 2p and 2p + 1 alternate in pair p.
#if HWY_TARGET == HWY_SCALAR

void rows_to_interleaved_u16(unsigned char *tile, unsigned rows) {
    for (unsigned r = 0; r < rows && r < 8; ++r) {
        std::uint16_t plain[128], *row = reinterpret_cast<std::uint16_t *>(tile + r * kTileRowBytes);
        std::memcpy(plain, row, kTileRowBytes);
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned k = 0; k < 32; ++k)
                row[kxn::crouton_offset(2, 0, c, k)] = plain[32 * c + k];
    }
}

void rows_to_plain_u16(unsigned char *tile, unsigned rows) {
    for (unsigned r = 0; r < rows && r < 8; ++r) {
        std::uint16_t il[128], *row = reinterpret_cast<std::uint16_t *>(tile + r * kTileRowBytes);
        std::memcpy(il, row, kTileRowBytes);
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned k = 0; k < 32; ++k)
                row[32 * c + k] = il[kxn::crouton_offset(2, 0, c, k)];
    }
}

#else

void rows_to_interleaved_u16(unsigned char *tile, unsigned rows) {
    const hn::FixedTag<std::uint16_t, 8> d;
    for (unsigned r = 0; r < rows && r < 8; ++r) {
        std::uint16_t *row = reinterpret_cast<std::uint16_t *>(tile + r * kTileRowBytes);
        hn::Vec<decltype(d)> v[16];
        for (unsigned i = 0; i < 16; ++i)
            v[i] = hn::LoadU(d, row + 8 * i);
        for (unsigned p = 0; p < 2; ++p)
            for (unsigned q = 0; q < 4; ++q) {
                const auto even = v[8 * p + q], odd = v[8 * p + 4 + q];
                hn::StoreU(hn::InterleaveLower(d, even, odd), d, row + 64 * p + 16 * q);
                hn::StoreU(hn::InterleaveUpper(d, even, odd), d, row + 64 * p + 16 * q + 8);
            }
    }
}

void rows_to_plain_u16(unsigned char *tile, unsigned rows) {
    const hn::FixedTag<std::uint16_t, 8> d;
    for (unsigned r = 0; r < rows && r < 8; ++r) {
        std::uint16_t *row = reinterpret_cast<std::uint16_t *>(tile + r * kTileRowBytes);
        hn::Vec<decltype(d)> v[16];
        for (unsigned i = 0; i < 16; ++i)
            v[i] = hn::LoadU(d, row + 8 * i);
        for (unsigned p = 0; p < 2; ++p)
            for (unsigned q = 0; q < 4; ++q) {
                const auto lo = v[8 * p + 2 * q], hi = v[8 * p + 2 * q + 1];
                hn::StoreU(hn::ConcatEven(d, hi, lo), d, row + 64 * p + 8 * q);
                hn::StoreU(hn::ConcatOdd(d, hi, lo), d, row + 64 * p + 32 + 8 * q);
            }
    }
}

#endif

} // namespace kxn::tileExt_priv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
