#ifndef KXN_OPS_SHARED_CAST_COMMON_H
#define KXN_OPS_SHARED_CAST_COMMON_H

// What the cast operators share: the operator class over one (output, input) implementation, the element
// count of a flat cast, and the tile walk of the tiled forms.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "kxn/typical_op.h"

namespace kxn::cast {

// Operands a cast cannot convert safely (fewer input elements or blocks than the output asks for).
inline constexpr int kBadShape = 7;

using CastImpl = int (*)(Tensor &out, const Tensor &in);

template <typename T> bool is_a(const Tensor *t) {
    return t != nullptr && dynamic_cast<const T *>(t) != nullptr;
}

// One output, one input, each of the registration's exact type (checked when the graph is restored, so a
// signature that names other types than the record holds fails the restore); the implementation then
// sees them through the base class.
template <typename Out, typename In, CastImpl Impl, unsigned Flags = 4>
class CastOp final : public TypicalOpIoBase<1, 1> {
public:
    explicit CastOp(Deserz &d) : TypicalOpIoBase(d) {
        if (!is_a<Out>(outputs[0].get()) || !is_a<In>(inputs[0])) {
            NN_LOG_ERROR("cast:30::ERROR:cast operands are not of the signature's types\n");
            throw std::runtime_error("cast operands are not of the signature's types");
        }
    }
    int execute(OpGraph * /*graph*/, OsS /*context*/) const override { return run(); }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    int run() const { return Impl(*outputs[0], *inputs[0]); }
};

// The four dims of a tensor, missing trailing ones counted as 1.
struct Dims4 {
    std::uint32_t b, h, w, d;
    std::uint64_t count() const { return std::uint64_t{b} * h * w * d; }
};
inline Dims4 dims4(const Tensor &t) {
    const auto s = t.get_dims();
    std::uint32_t v[4] = {1, 1, 1, 1};
    for (std::size_t i = 0; i < s.size() && i < 4; ++i)
        v[i] = s[i];
    return {v[0], v[1], v[2], v[3]};
}

// The element count of a flat cast: the output's four dims, provided both storages hold that many
// elements; -1 otherwise (logged).
inline std::int64_t flat_count(const Tensor &out, const Tensor &in, const char *file) {
    const std::uint64_t n = dims4(out).count();
    if (n > out.total_storage_elements() || n > in.total_storage_elements()) {
        NN_LOG_ERROR("%s:60::ERROR:cast of %llu elements from storage of %u into storage of %u\n", file,
                     static_cast<unsigned long long>(n), in.total_storage_elements(), out.total_storage_elements());
        return -1;
    }
    return static_cast<std::int64_t>(n);
}

template <typename T> T *data_of(Tensor &t) {
    return static_cast<T *>(t.raw_data());
}
template <typename T> const T *data_of(const Tensor &t) {
    return static_cast<const T *>(const_cast<Tensor &>(t).raw_data());
}

// Row flags of a tile request: the row count in the low bits, 0 for a whole tile of 8.
inline unsigned row_flags(unsigned rows) {
    return rows >= 8 ? 0u : rows;
}

// A tile of the output to write into: the tensor's own block when it hands them out (flag 0x100, nothing
// read), otherwise the local buffer, which put() then stores.
class OutTile {
public:
    OutTile(Tensor &t) : t_(t), blocked_((t.tile_support_bits() & tileExt_priv::TILE_BLOCKED) != 0) {}
    unsigned char *get(unsigned rows, unsigned b, int h, int w, int d) {
        p_ = blocked_ ? static_cast<unsigned char *>(t_.read_tile(0x100 | row_flags(rows), buf_, b, h, w, d)) : buf_;
        return p_;
    }
    void put(unsigned rows, unsigned b, int h, int w, int d) {
        if (p_ == buf_) t_.write_tile(row_flags(rows), buf_, b, h, w, d);
    }

private:
    Tensor &t_;
    bool blocked_;
    unsigned char *p_ = nullptr;
    alignas(128) unsigned char buf_[2048];
};

// Calls f(b, h, rows, w, d, in_d) for every tile origin of the dims: batches, rows in steps of 8, columns
// in steps of step_w, and each of out's depth blocks that holds valid channels; rows is the number of rows
// of the tile inside the tensor, in_d the depth at which in holds the same valid channels as out at d.
template <typename F> void for_each_tile(const Tensor &out, const Tensor &in, const Dims4 &D, unsigned step_w, F &&f) {
    const TileDepthWalk z = tile_depth_walk(out, in, D.d);
    for (std::uint32_t b = 0; b < D.b; ++b)
        for (std::uint32_t h = 0; h < D.h; h += 8) {
            const unsigned rows = std::min<std::uint32_t>(8, D.h - h);
            for (std::uint32_t w = 0; w < D.w; w += step_w)
                for (long d = z.first; d < z.end; d += 32)
                    f(b, static_cast<int>(h), rows, static_cast<int>(w), static_cast<int>(d),
                      static_cast<int>(d + z.shift));
        }
}

} // namespace kxn::cast

#endif
