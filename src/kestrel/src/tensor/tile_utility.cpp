// Two general tensor utilities: a dims comparison with its log lines, and the element-by-element copy
// with value conversion that layout-independent code falls back on.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <sys/types.h>

#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/tensor_info.h"
#include "kxn/tile_access.h"

namespace kxn {

int check_dims(const Tensor &lhs, const Tensor &rhs) {
    const unsigned lr = lhs.rank(), rr = rhs.rank();
    if (lr != rr) {
        NN_LOG_ERROR("%s:19::ERROR:rank don't match lhs=%zd rhs=%zd\n", "tensor_utility", ssize_t(lr), ssize_t(rr));
        return 31;
    }
    for (unsigned i = 0; i < rr; ++i) {
        const unsigned l = lhs.dim(i), r = rhs.dim(i);
        if (l != r) {
            NN_LOG_ERROR("%s:25::ERROR:dim=%d lhs[dim]=%zd rhs[dim=%zd]\n", "tensor_utility", int(i), ssize_t(l),
                         ssize_t(r));
            return 2;
        }
    }
    return 0;
}

void tensor_copy_4d(Tensor &dst, const Tensor &src) {
    const std::array<unsigned, 4> s = get_dims_rank4(src);
    const std::span<const unsigned> dd = dst.get_dims();
    const unsigned e1 = dd.size() > 1 ? dd[1] : 1u;
    const unsigned e2 = dd.size() > 2 ? dd[2] : 1u;
    const unsigned e3 = dd.size() > 3 ? dd[3] : 1u;
    std::uint64_t n_src = 1, n_dst = 1;
    for (unsigned v : s)
        n_src *= v;
    for (unsigned v : dd)
        n_dst *= v;
    // The destination is walked as an odometer over its dims 1 to 3 with dim 0 unbounded: only a
    // destination of the same element count, addressed by four coordinates, stays inside itself.
    if (n_src != n_dst || dd.size() > 4) {
        NN_LOG_ERROR("%s:40::ERROR:tensor_copy_4d element count mismatch dst=%llu src=%llu\n", "tensor_utility",
                     static_cast<unsigned long long>(n_dst), static_cast<unsigned long long>(n_src));
        throw std::length_error("tensor_copy_4d: element counts differ");
    }
    if (n_src == 0) return;

    long c[4] = {0, 0, 0, 0};
    long sc[4];
    for (sc[0] = 0; sc[0] < long(s[0]); ++sc[0])
        for (sc[1] = 0; sc[1] < long(s[1]); ++sc[1])
            for (sc[2] = 0; sc[2] < long(s[2]); ++sc[2])
                for (sc[3] = 0; sc[3] < long(s[3]); ++sc[3]) {
                    InterfaceRef in, out;
                    const void *a = src.element_addr(4, sc, &in);
                    const float v = in.entry->read_float(in.obj, a);
                    void *a2 = dst.element_addr(4, c, &out);
                    out.entry->write_float(out.obj, a2, v);
                    if (++c[3] == long(e3)) {
                        c[3] = 0;
                        if (++c[2] == long(e2)) {
                            c[2] = 0;
                            if (++c[1] == long(e1)) {
                                c[1] = 0;
                                ++c[0];
                            }
                        }
                    }
                }
}

} // namespace kxn
