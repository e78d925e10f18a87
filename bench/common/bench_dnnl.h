#ifndef NYRA_BENCH_BENCH_DNNL_H
#define NYRA_BENCH_BENCH_DNNL_H

// oneDNN, where installed, as a second peer beside XNNPACK for convolutions and matrix products: bench-only,
// never a library dependency (under NYRA_BENCH_ONEDNN). Its CPU engine runs on OpenMP: a row sets the team's
// size before it builds its primitive, 1 for the one-thread rows and the split's thread count for the workers'.

#ifdef NYRA_BENCH_ONEDNN

#include <omp.h>

#include <oneapi/dnnl/dnnl.hpp>

namespace bench_dnnl {

inline dnnl::engine &engine() {
    static dnnl::engine e(dnnl::engine::kind::cpu, 0);
    return e;
}

// The OpenMP team that the row's primitives run on.
inline void use_threads(unsigned n) {
    omp_set_num_threads(static_cast<int>(n == 0 ? 1 : n));
}

} // namespace bench_dnnl

#endif

#endif
