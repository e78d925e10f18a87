/*
 * Provides the per-dtype functions that read, write, hash and compare elements through an
 * Interface, and the scale/offset interfaces that carry quantization parameters. Templates produce
 * one function set per dtype, and ifc_method_table collects them so that code knowing the dtype
 * only at run time can dispatch. Interface objects are placed in the graph's arena, either copied
 * from an exemplar or restored from a stream, where a shared object is built once and then
 * published for later references.
 */
#include "kxn/interface.h"

#include <bit>
#include <new>

#include "kxn/arena_place.h"
#include "kxn/crate.h"
#include "kxn/deserz.h"
#include "kxn/log.h"

namespace kxn {

namespace {

// The code type of a scale/offset element type (void for the others).
template <DType D> struct SoCode { using type = void; };
template <> struct SoCode<DType::QUInt8> { using type = unsigned char; };
template <> struct SoCode<DType::QUInt16> { using type = unsigned short; };
template <> struct SoCode<DType::QInt16> { using type = short; };
template <> struct SoCode<DType::QInt32> { using type = int; };
template <> struct SoCode<DType::QInt8> { using type = signed char; };

// This one test decides both where parameters come from and whether a table entry gets hash and
// compare functions. A new scale/offset dtype therefore needs a SoCode line, and a new code type
// also needs the two instantiations further down.
template <DType D> constexpr bool is_scale_offset = !std::is_void_v<typename SoCode<D>::type>;

// For a scale/offset dtype, ifc must really be the matching ScaleOffsetInterface, as the cast is
// unchecked. For other dtypes ifc is never touched and the shared null_parms is returned.
template <DType D> const QParms &parms_of(const ::Interface *ifc) {
    if constexpr (is_scale_offset<D>)
        return static_cast<const ScaleOffsetInterface<typename SoCode<D>::type> *>(ifc)->parms;
    else
        return ::Interface::null_parms;
}

template <DType D> float read_fn(const ::Interface *ifc, const void *p) {
    return ElementCodec<D>::read(parms_of<D>(ifc), p);
}
template <DType D> void write_fn(const ::Interface *ifc, void *p, float x) {
    ElementCodec<D>::write(parms_of<D>(ifc), p, x);
}
template <DType D> const QParms *parameters_fn(const ::Interface *ifc) {
    return &parms_of<D>(ifc);
}
template <DType D> unsigned hash_fn(const ::Interface *ifc) {
    return qparms_hash(parms_of<D>(ifc));
}
template <DType D> int compare_fn(const ::Interface *a, const ::Interface *b) {
    return qparms_compare(parms_of<D>(a), parms_of<D>(b));
}

// Dtypes without scale and offset get null hash and compare pointers, so callers must test these
// before calling, as find_content_hash does.
template <DType D> constexpr IfcMethodEntry entry() {
    if constexpr (is_scale_offset<D>)
        return {{dtype_info_word(D)}, &read_fn<D>, &write_fn<D>, &parameters_fn<D>, &hash_fn<D>, &compare_fn<D>};
    else
        return {{dtype_info_word(D)}, &read_fn<D>, &write_fn<D>, &parameters_fn<D>, nullptr, nullptr};
}

} // namespace

// Entries stand in the order of the DType codes 0 to 9. The assertion below checks the count, not
// the order, so a swapped pair would still compile.
constinit const IfcMethodEntry ifc_method_table[10] = {
    entry<DType::UNKNOWN>(), entry<DType::QUInt8>(), entry<DType::QUInt16>(), entry<DType::QInt16>(),
    entry<DType::Float32>(), entry<DType::Int32>(),  entry<DType::QInt32>(),  entry<DType::QInt8>(),
    entry<DType::Float16>(), entry<DType::Int64>(),
};
static_assert(sizeof(ifc_method_table) / sizeof(ifc_method_table[0]) == 10, "one entry per DType 0..9");

template <typename T>
const ScaleOffsetInterface<T> *
make_interface<ScaleOffsetInterface<T>>::from_exemplar(GraphCore &g, const ScaleOffsetInterface<T> &ex) {
    Crate *c = graph_crate(g);
    if (c == nullptr) throw std::logic_error("graph without a record arena");
    // The slot is reserved with the type's own size and alignment, the copy is built in place, and
    // the null destructor means none is run for the record.
    const Crate::recposn pos = c->add_record_slot(sizeof(ScaleOffsetInterface<T>), alignof(ScaleOffsetInterface<T>));
    auto *rec = ::new (pos.addr) ScaleOffsetInterface<T>(ex);
    c->install_dtor(pos, nullptr);
    return rec;
}

template <typename T> const ::Interface *read_scale_offset_interface(Deserz &d, const ::Interface **where) {
    const auto [obj, slot] = d.deserialize_shared_obj_func(reinterpret_cast<const void **>(where),
                                                           shared_object_kind<ScaleOffsetInterface<T>>());
    // Without a slot, obj is already the answer and no body is read here. With a slot, the body
    // comes next in the stream and must be published, or later references could not find it.
    if (slot == nullptr) return static_cast<const ::Interface *>(obj);
    const ::Interface *ifc = place_from_stream<ScaleOffsetInterface<T>>(d);
    Deserz::publish_shared_obj(slot, ifc);
    return ifc;
}

#define KXN_SCALE_OFFSET_INSTANCES(T)                                                                                  \
    template struct make_interface<ScaleOffsetInterface<T>>;                                                           \
    template const ::Interface *read_scale_offset_interface<T>(Deserz &, const ::Interface **);
KXN_SCALE_OFFSET_INSTANCES(unsigned char)
KXN_SCALE_OFFSET_INSTANCES(signed char)
KXN_SCALE_OFFSET_INSTANCES(unsigned short)
KXN_SCALE_OFFSET_INSTANCES(short)
KXN_SCALE_OFFSET_INSTANCES(int)
#undef KXN_SCALE_OFFSET_INSTANCES

} // namespace kxn

kxn::InterfaceRef Interface::get_refobj() const {
    const kxn::IfcMethodEntry &e = kxn::ifc_entry(dtype());
    if (kxn::info_kind(e.info) & kxn::DTYPE_KIND_QUANTIZED) return {&e, this};
    // Unquantized dtypes need no object of their own, so the table entry doubles as the interface.
    // Calls such as parameters(r.obj) still work because their functions ignore the object.
    return {&e, &e};
}

template <typename T>
ScaleOffsetInterface<T>::ScaleOffsetInterface(const OutputDef &def)
    : Interface{get_dt_info()}, parms(kxn::make_qparms(def.offset, def.scale)) {
    // A zero scale is logged but not refused; construction carries on with the parameters already
    // made.
    if (def.scale == 0.0f) NN_LOG(11, "%s:866:Oops: zero stepsize\n", "tensor");
}

template <typename T> ScaleOffsetInterface<T>::ScaleOffsetInterface(kxn::Deserz &d) : Interface{get_dt_info()} {
    // Offset precedes scale in the stream, and separate statements keep the two reads in that
    // order. The scale travels as raw float bits, so 0x3F000000 restores exactly 0.5.
    const auto offset = static_cast<std::int32_t>(d.next_word());
    const float scale = std::bit_cast<float>(d.next_word());
    parms = kxn::make_qparms(offset, scale);
}

template class ScaleOffsetInterface<unsigned char>;
template class ScaleOffsetInterface<signed char>;
template class ScaleOffsetInterface<unsigned short>;
template class ScaleOffsetInterface<short>;
template class ScaleOffsetInterface<int>;
