#ifndef KXN_INTERFACE_H
#define KXN_INTERFACE_H

// How a tensor's stored element codes relate to real values. Quantized tensors carry a scale/offset
// interface (real = scale x (code - offset)); unquantized ones a plain interface that holds only the
// element type. Every interface object starts with the element type's information word.
//
// Code that does not know a tensor's element type at compile time goes through the per-type method entry
// of kxn::ifc_method_table, which a tensor hands out together with its interface object (InterfaceRef).
// A method entry is itself an Interface (its first field is the information word), so for unquantized
// tensors the entry stands in for the interface object. Typed code uses the classes below and their
// accessors Acsr (reads and writes an element in place) and AcsrRO (holds a copy of a code).

#include <bit>
#include <cstdint>
#include <type_traits>

#include "kxn/dtype.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"

namespace kxn {
class Deserz;
class GraphCore;
} // namespace kxn

class Interface {
public:
    static constexpr kxn::QParms null_parms{0, 1.0f, 1.0f};

    // The element type's method entry, with this object when the type is quantized, else the entry twice.
    // An element type above 9 gives entry 0.
    kxn::InterfaceRef get_refobj() const;
    DType dtype() const { return kxn::info_dtype(info); }

    std::uint32_t info; // DType_info of the element type
};

namespace kxn {

// One element type's float access to elements through an interface object.
struct IfcMethodEntry : ::Interface {
    float (*read_float)(const ::Interface *ifc, const void *element);
    void (*write_float)(const ::Interface *ifc, void *element, float value);
    // {offset, scale, reciprocal}: the interface object's own for scale/offset types, else null_parms.
    const QParms *(*parameters)(const ::Interface *ifc);
    // offset x 67169 XOR (scale bits << 1); null for unquantized types.
    unsigned (*hash)(const ::Interface *ifc);
    // Offsets first, then scales; null for unquantized types.
    int (*compare)(const ::Interface *a, const ::Interface *b);
};

// Indexed by DType 0 to 9.
extern const IfcMethodEntry ifc_method_table[10];

inline const IfcMethodEntry &ifc_entry(DType d) {
    const unsigned code = static_cast<unsigned>(d);
    return ifc_method_table[code <= 9 ? code : 0];
}

namespace ifc_detail {
template <typename T> constexpr DType scale_offset_dtype() {
    if constexpr (std::is_same_v<T, unsigned char>)
        return DType::QUInt8;
    else if constexpr (std::is_same_v<T, unsigned short>)
        return DType::QUInt16;
    else if constexpr (std::is_same_v<T, short>)
        return DType::QInt16;
    else if constexpr (std::is_same_v<T, int>)
        return DType::QInt32;
    else if constexpr (std::is_same_v<T, signed char>)
        return DType::QInt8;
    else
        static_assert(sizeof(T) == 0, "no quantized element type has this code type");
}
template <typename T> constexpr DType plain_dtype() {
    if constexpr (std::is_same_v<T, float>)
        return DType::Float32;
    else if constexpr (std::is_same_v<T, int>)
        return DType::Int32;
    else if constexpr (std::is_same_v<T, long long>)
        return DType::Int64;
    else
        static_assert(sizeof(T) == 0, "no plain interface for this type");
}
} // namespace ifc_detail

} // namespace kxn

// The interface of float, int and long long tensors: only the information word.
template <typename T> class PlainInterface : public Interface {
public:
    static constexpr DType kDType = kxn::ifc_detail::plain_dtype<T>();

    PlainInterface() : Interface{kxn::dtype_info_word(kDType)} {}
    explicit PlainInterface(const OutputDef &) : PlainInterface() {}
    explicit PlainInterface(kxn::Deserz &) : PlainInterface() {}

    static constexpr std::uint32_t get_dt_info() { return kxn::dtype_info_word(kDType); }
    static constexpr DType get_dtype() { return kDType; }
    static constexpr unsigned element_size() { return sizeof(T); }
    static constexpr bool is_quantized() { return false; }
    static const kxn::QParms *get_qparms() { return &Interface::null_parms; }
    static kxn::IfcMethodEntry get_method_table() { return kxn::ifc_entry(kDType); }
    static constexpr std::uint32_t interface_hash() { return static_cast<std::uint32_t>(kDType); }
    static float convert_to_float(const T &v) { return static_cast<float>(v); }
    // Integers: nearest, ties to even, saturated; a NaN gives -1.
    static T convert_from_float(const float &x) {
        if constexpr (std::is_same_v<T, float>)
            return x;
        else if constexpr (std::is_same_v<T, int>)
            return kxn::round_to_int32_sat(x);
        else
            return kxn::round_to_int64_sat(x);
    }
    static float read_float(const Interface *ifc, const void *element) {
        return kxn::ifc_entry(kDType).read_float(ifc, element);
    }
    static void write_float(const Interface *ifc, void *element, float value) {
        kxn::ifc_entry(kDType).write_float(ifc, element, value);
    }

    class AcsrRO;
    class Acsr {
    public:
        Acsr(void *element, const PlainInterface *ifc) : p_(static_cast<T *>(element)), ifc_(ifc) {}
        Acsr(const Acsr &) = default;

        T value() const { return *p_; }
        float as_float() const { return convert_to_float(*p_); }
        operator float() const { return as_float(); }
        void set_value(T v) { *p_ = v; }
        void set_float(float x) { *p_ = convert_from_float(x); }
        float operator=(float x) {
            set_float(x);
            return x;
        }
        // Plain codes are copied unchanged.
        Acsr &operator=(const Acsr &o) {
            *p_ = *o.p_;
            return *this;
        }
        Acsr &operator=(const AcsrRO &o) {
            *p_ = o.value();
            return *this;
        }

    private:
        friend class AcsrRO;
        T *p_;
        const PlainInterface *ifc_;
    };
    class AcsrRO {
    public:
        AcsrRO(const void *element, const PlainInterface *ifc) : v_(*static_cast<const T *>(element)), ifc_(ifc) {}
        AcsrRO(const Acsr &a) : v_(a.value()), ifc_(a.ifc_) {}

        T value() const { return v_; }
        float as_float() const { return convert_to_float(v_); }
        operator float() const { return as_float(); }

    private:
        T v_;
        const PlainInterface *ifc_;
    };
};

// The interface of quantized tensors: the information word, then offset, scale and the reciprocal of the
// scale, which is always computed here and never read from a stream.
template <typename T> class ScaleOffsetInterface : public Interface {
public:
    using code_type = T;
    static constexpr DType kDType = kxn::ifc_detail::scale_offset_dtype<T>();

    ScaleOffsetInterface() : Interface{get_dt_info()}, parms{0, 1.0f, 1.0f} {}
    ScaleOffsetInterface(int offset, float scale) : Interface{get_dt_info()}, parms(kxn::make_qparms(offset, scale)) {}
    // From the output description's offset and scale; a zero scale is noted at debug level (the
    // reciprocal is then infinite).
    explicit ScaleOffsetInterface(const OutputDef &def);
    // Reads the offset word, then the scale word.
    explicit ScaleOffsetInterface(kxn::Deserz &d);

    static constexpr std::uint32_t get_dt_info() { return kxn::dtype_info_word(kDType); }
    static constexpr DType get_dtype() { return kDType; }
    static constexpr unsigned element_size() { return sizeof(T); }
    static constexpr bool is_quantized() { return true; }
    const kxn::QParms *get_qparms() const { return &parms; }
    static kxn::IfcMethodEntry get_method_table() { return kxn::ifc_entry(kDType); }
    T convert_from_float(float x) const { return kxn::quantize<T>(x, parms); }
    float convert_to_float(T code) const { return kxn::dequantize<T>(code, parms); }
    std::uint32_t interface_hash() const { return kxn::qparms_hash(parms) ^ static_cast<std::uint32_t>(kDType); }
    // Equal offsets and scales equal as floats (a NaN scale is never equal).
    bool compare_eq(const ScaleOffsetInterface &o) const { return kxn::qparms_equal(parms, o.parms); }

    class AcsrRO;
    class Acsr {
    public:
        Acsr(void *element, const ScaleOffsetInterface *ifc) : p_(static_cast<T *>(element)), ifc_(ifc) {}
        Acsr(const Acsr &) = default;

        T value() const { return *p_; }
        float as_float() const { return ifc_->convert_to_float(*p_); }
        operator float() const { return as_float(); }
        void set_value(T v) { *p_ = v; }
        void set_float(float x) { *p_ = ifc_->convert_from_float(x); }
        float operator=(float x) {
            set_float(x);
            return x;
        }
        // The other element's real value, requantized through this interface.
        Acsr &operator=(const Acsr &o) {
            if (this != &o) set_float(o.as_float());
            return *this;
        }
        Acsr &operator=(const AcsrRO &o) {
            set_float(o.as_float());
            return *this;
        }

    private:
        friend class AcsrRO;
        T *p_;
        const ScaleOffsetInterface *ifc_;
    };
    class AcsrRO {
    public:
        AcsrRO(const void *element, const ScaleOffsetInterface *ifc)
            : v_(*static_cast<const T *>(element)), ifc_(ifc) {}
        AcsrRO(const Acsr &a) : v_(a.value()), ifc_(a.ifc_) {}

        T value() const { return v_; }
        float as_float() const { return ifc_->convert_to_float(v_); }
        operator float() const { return as_float(); }

    private:
        T v_;
        const ScaleOffsetInterface *ifc_;
    };

    kxn::QParms parms; // offset, scale, reciprocal
};

namespace kxn {

// Interface records in the graph's record arena: a plain copy of the exemplar, without a record destructor.
// Equal exemplars give separate records.
template <typename I> struct make_interface;
template <typename T> struct make_interface<ScaleOffsetInterface<T>> {
    static const ScaleOffsetInterface<T> *from_exemplar(GraphCore &g, const ScaleOffsetInterface<T> &ex);
    static const ScaleOffsetInterface<T> *to_crate(GraphCore &g, const ScaleOffsetInterface<T> &ex) {
        return from_exemplar(g, ex);
    }
};

// Interface readers, handed to the layouts' deserializing constructors; where is the tensor's interface
// field. A scale/offset reader reads a shared-object reference and, for a new interface, its offset and
// scale; a plain reader reads nothing and answers the element type's method entry.
template <typename T> const ::Interface *read_scale_offset_interface(Deserz &d, const ::Interface **where);
template <DType D> const ::Interface *read_plain_interface(Deserz &, const ::Interface **) {
    return &ifc_entry(D);
}

// Interface makers for tensors built from an output description.
template <typename T> const ::Interface *make_scale_offset_interface(GraphCore &g, const OutputDef &def) {
    return make_interface<ScaleOffsetInterface<T>>::from_exemplar(g, ScaleOffsetInterface<T>(def));
}
template <DType D> const ::Interface *make_plain_interface(GraphCore &, const OutputDef &) {
    return &ifc_entry(D);
}

} // namespace kxn

extern template class ScaleOffsetInterface<unsigned char>;
extern template class ScaleOffsetInterface<signed char>;
extern template class ScaleOffsetInterface<unsigned short>;
extern template class ScaleOffsetInterface<short>;
extern template class ScaleOffsetInterface<int>;

#endif
