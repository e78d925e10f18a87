// A debug operator that a graph may carry to verify, while it runs, that a tensor it computed equals a
// reference tensor exactly. A difference stops the run at this operator.

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <utility>

#include "element_access.h"
#include "kxn/deserz.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace {

constexpr const char *kFile = "check";
constexpr unsigned kMaxCheckedRank = 5;

using kxn::ops::read_real;

// The first differing element, in row-major order; its value in each tensor. False when all are equal.
bool find_mismatch(const Tensor &found, const Tensor &expected, unsigned rank, long *coords, float &f, float &e) {
    for (unsigned i = 0; i < rank; ++i)
        coords[i] = 0;
    for (;;) {
        f = read_real(found, rank, coords);
        e = read_real(expected, rank, coords);
        // NaN compares unequal to everything, itself included, so a NaN on either side is a difference.
        if (!(f == e)) return true;
        unsigned k = rank;
        while (k > 0) {
            --k;
            if (static_cast<unsigned long>(++coords[k]) < found.dim(k)) break;
            coords[k] = 0;
            if (k == 0) return false;
        }
    }
}

} // namespace

template <typename T> int check_impl(const T &found, const T &expected) {
    NN_LOG(11, "%s:39:ins=%p,%p\n", kFile, static_cast<const void *>(&found), static_cast<const void *>(&expected));
    const int ft = static_cast<int>(found.get_dtype_intfc().dtype);
    const int et = static_cast<int>(expected.get_dtype_intfc().dtype);
    if (ft != et) {
        NN_LOG_ERROR("%s:41::ERROR:check fail get_dtype() %d != %d \n", kFile, ft, et);
        return -1;
    }
    const unsigned rank = found.rank();
    if (rank != expected.rank()) {
        NN_LOG_ERROR("%s:42::ERROR:check fail rank() %d != %d \n", kFile, static_cast<int>(rank),
                     static_cast<int>(expected.rank()));
        return -1;
    }
    if (static_cast<int>(rank) <= 0) {
        NN_LOG_ERROR("%s:102::ERROR:Unable to check rank %d Tensors\n", kFile, static_cast<int>(rank));
        return -1;
    }
    for (unsigned i = 0; i < rank; ++i) {
        if (found.dim(i) != expected.dim(i)) {
            NN_LOG_ERROR("%s:45::ERROR:check fail dim(i) %d != %d \n", kFile, static_cast<int>(found.dim(i)),
                         static_cast<int>(expected.dim(i)));
            return -1;
        }
    }
    for (unsigned i = 0; i < rank; ++i)
        NN_LOG(11, "%s:50:Check execute... dims[%d] = %zd, %zd\n", kFile, static_cast<int>(i),
               static_cast<ssize_t>(found.dim(i)), static_cast<ssize_t>(expected.dim(i)));
    if (rank > kMaxCheckedRank) {
        NN_LOG_ERROR("%s:102::ERROR:Unable to check rank %d Tensors\n", kFile, static_cast<int>(rank));
        return -1;
    }
    // An empty tensor has no element to compare; a zero inner dimension likewise ends the walk at once.
    bool empty = false;
    for (unsigned i = 0; i < rank; ++i)
        empty = empty || found.dim(i) == 0;
    long c[kMaxCheckedRank] = {};
    float f = 0.0f, e = 0.0f;
    if (!empty && find_mismatch(found, expected, rank, c, f, e)) {
        const double ed = e, fd = f;
        const int c0 = static_cast<int>(c[0]), c1 = static_cast<int>(c[1]), c2 = static_cast<int>(c[2]);
        const int c3 = static_cast<int>(c[3]), c4 = static_cast<int>(c[4]);
        switch (rank) {
        case 1:
            NN_LOG_ERROR("%s:95::ERROR:data mismatch at (%d), expected %f, found %f\n", kFile, c0, ed, fd);
            return -1;
        case 2:
            NN_LOG_ERROR("%s:88::ERROR:data mismatch at (%d,%d), expected %f, found %f\n", kFile, c0, c1, ed, fd);
            return -1;
        case 3:
            NN_LOG_ERROR("%s:80::ERROR:data mismatch at (%d,%d,%d), expected %f, found %f\n", kFile, c0, c1, c2, ed,
                         fd);
            return -1;
        case 4:
            NN_LOG(11, "%s:72:data mismatch at (%d,%d,%d,%d), expected %f, found %f\n", kFile, c0, c1, c2, c3, ed, fd);
            return 3;
        default:
            NN_LOG(11, "%s:66:data mismatch at (%d,%d,%d,%d,%d), expected %f, found %f\n", kFile, c0, c1, c2, c3, c4,
                   ed, fd);
            return 3;
        }
    }
    NN_LOG(11, "%s:110:check node OK\n", kFile);
    return 0;
}
template int check_impl<Tensor>(const Tensor &, const Tensor &);

namespace {

// No outputs, the tensor under test and the expected tensor as inputs.
class CheckOp final : public kxn::TypicalOpIoBase<0, 2> {
public:
    explicit CheckOp(kxn::Deserz &d) : TypicalOpIoBase(d) {}

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 6; }
    const char *get_description() const override { return ""; }

private:
    int run() const { return check_impl<Tensor>(*inputs[0], *inputs[1]); }
};

constexpr kxn::OpImplDef kCheckOps[] = {
    kxn::op_entry<CheckOp>("v::Check", "Check@t*2"),
};

} // namespace

KXN_OP_FILE("debug/check", kCheckOps)
