#ifndef KXN_OPS_ACTIVATION_CLAMP_H
#define KXN_OPS_ACTIVATION_CLAMP_H

// The clamp of v::Clamp and its implementation, instantiated in clamp.cpp for the flat float tensors.

// lo when x < lo, else the smaller of x and hi, hi for a NaN x (signalling ones too) and for x equal to hi
// (so -0 against an upper limit of +0 gives +0): what fminf(x, hi) may answer, fixed, since the library's
// fminf answers the second of two zeros and the compiler may exchange its operands.
template <typename T> struct clamp_operation {
    static constexpr const char *name = "clamp";
    T operator()(T x, T lo, T hi) const { return x < lo ? lo : x < hi ? x : hi; }
};

// out = the clamp of every element of in to [lo, hi], the first elements of the two limit tensors: 0, or -1
// (logged) when hi > lo does not hold.
template <typename T, typename Op> int clamp_impl(T &out, const T &in, const T &lo_t, const T &hi_t);

#endif
