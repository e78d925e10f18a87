// Debug operators that write a tensor's contents to the engine log while the graph runs: every element
// with its coordinates, or the whole tensor as nested brackets with aligned columns under an identifier.

#include <sys/types.h>

#include <array>
#include <cstdint>

#include <cstdio>

#include "debug_op_util.h"
#include "each_coord.h"

#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace {

constexpr const char *kFile = "pprint";
using kxn::debug_ops::read_real;

// Dims 0 to 3 as the walk asks for them: past the rank they count as 1, so that lower ranks are printed
// and the tensor's dim array is never read past its end.
unsigned dim_at(const Tensor &t, unsigned i) {
    return i < t.rank() ? t.dim(i) : 1u;
}
std::array<unsigned, 4> dims_of(const Tensor &t) {
    return {dim_at(t, 0), dim_at(t, 1), dim_at(t, 2), dim_at(t, 3)};
}

} // namespace

int pprint_impl(Tensor const &t) {
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:21:pprint execute\n", kFile);
        nyradsp_log(11, "%s:22:in addr=%p\n", kFile, static_cast<const void *>(&t));
        nyradsp_log(11, "%s:23:in rank=%zd %zdx%zdx%zdx%zd\n", kFile, ssize_t(t.rank()), ssize_t(dim_at(t, 0)),
                    ssize_t(dim_at(t, 1)), ssize_t(dim_at(t, 2)), ssize_t(dim_at(t, 3)));
    }
    kxn::codeop::each_coord(dims_of(t), [&](const long *c) {
        const float v = read_real(t, 4, c);
        NN_LOG(1, "%s:29:[%zdx%zdx%zdx%zd]: %f\n", kFile, ssize_t(c[0]), ssize_t(c[1]), ssize_t(c[2]), ssize_t(c[3]),
               double(v));
    });
    return 0;
}

namespace {

// The parameter tensor's element i as a real value, back to an integer toward zero.
std::int32_t param(const ConcreteTensor<Tdefs::Int32> &p, unsigned i) {
    const auto *data = static_cast<const std::int32_t *>(*p.data_ptr());
    return kxn::debug_ops::trunc_to_i32(static_cast<float>(data[i]));
}

} // namespace

// The pieces carry no file prefix: each is a format of its own, emitted at the printout's level.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
int pprint_id_impl(Tensor const &t, ConcreteTensor<Tdefs::Int32> const &params) {
    const std::int32_t id = param(params, 0), level = param(params, 1), width = param(params, 2);
    const std::int32_t precision = param(params, 3);
    const bool on = GetLogPriorityLevel() >= level;
    const auto emit = [&](const char *piece) {
        if (on) nyradsp_log(level, piece);
    };
    if (on)
        nyradsp_log(level, "%s:51:printing #%d (rank=%zd %zdx%zdx%zdx%zd)\n", kFile, id, ssize_t(t.rank()),
                    ssize_t(dim_at(t, 0)), ssize_t(dim_at(t, 1)), ssize_t(dim_at(t, 2)), ssize_t(dim_at(t, 3)));
    int m = 0;
    kxn::codeop::each_coord(dims_of(t), [&](const long *c) {
        char buf[20];
        const int len = std::snprintf(buf, sizeof buf, "%.*f", precision, double(read_real(t, 4, c)));
        if (len > m) m = len;
    });
    // The printout nests brackets between the levels (every level's, even around an empty one), so it walks
    // the levels itself.
    kxn::debug_ops::Coords c{};
    const bool wrap = width != 0 && dim_at(t, 3) > static_cast<std::uint32_t>(width);
    for (c[0] = 0; c[0] < long(dim_at(t, 0)); ++c[0]) {
        emit("\n[");
        for (c[1] = 0; c[1] < long(dim_at(t, 1)); ++c[1]) {
            emit("\n  [");
            for (c[2] = 0; c[2] < long(dim_at(t, 2)); ++c[2]) {
                emit(wrap ? "\n    [" : "\n    ");
                for (c[3] = 0; c[3] < long(dim_at(t, 3)); ++c[3]) {
                    if (wrap && c[3] % width == 0) emit("\n      ");
                    if (on) nyradsp_log(level, "%*.*f", m + 2, precision, double(read_real(t, 4, c.data())));
                }
                c[3] = 0;
                if (wrap) emit("\n    ]");
            }
            c[2] = 0;
            emit("\n  ]");
        }
        c[1] = 0;
        emit("\n]");
    }
    emit("\n\n");
    return 0;
}
#pragma GCC diagnostic pop

namespace {

class PPrintOp final : public kxn::TypicalOpIoBase<0, 1> {
public:
    explicit PPrintOp(kxn::Deserz &d) : TypicalOpIoBase(d) {
        if (!kxn::debug_ops::has_element_type(inputs[0])) kxn::debug_ops::refuse(kFile, "the tensor holds no elements");
    }

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 6; }
    const char *get_description() const override { return ""; }

private:
    int run() const {
        pprint_impl(*inputs[0]);
        return 0;
    }
};

class PPrintIdOp final : public kxn::TypicalOpIoBase<0, 2> {
public:
    explicit PPrintIdOp(kxn::Deserz &d) : TypicalOpIoBase(d) {
        if (!kxn::debug_ops::has_element_type(inputs[0])) kxn::debug_ops::refuse(kFile, "the tensor holds no elements");
        // The four parameters are read from the parameter tensor's storage whatever its current dims.
        const auto *p = dynamic_cast<const ConcreteTensor<Tdefs::Int32> *>(inputs[1]);
        if (p == nullptr || p->total_storage_elements() < 4)
            kxn::debug_ops::refuse(kFile, "the parameters are not four 32-bit integers");
    }

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 6; }
    const char *get_description() const override { return ""; }

private:
    int run() const {
        pprint_id_impl(*inputs[0], static_cast<const ConcreteTensor<Tdefs::Int32> &>(*inputs[1]));
        return 0;
    }
};

constexpr kxn::OpImplDef kPPrintOps[] = {
    kxn::op_entry<PPrintOp>("v::PPrint", "PPrint@t"),
    kxn::op_entry<PPrintIdOp>("v::PPrint_id", "PPrint_id@t.fi"),
};

} // namespace

KXN_OP_FILE("debug/pprint", kPPrintOps)
