/*
 * Turns three lists of rows into compile-time tag types, checks and tables, so that a tensor type
 * is described in one place. KXN_TENSOR_TYPES joins the lists, and each later macro expands the
 * joined rows again and picks the columns it needs. The first expansion makes the Tdefs structs;
 * row_consistent, the code comparison and the text table then read those rows back, so the structs
 * have to come before them. The row checks and counts run in the compiler, and a row that
 * contradicts itself stops the build. At run time code walks the same types through
 * tensor_type_table, whose TensorTypeDesc entries add the two function pointers that construct
 * tensors.
 */
#ifndef KXN_TENSOR_TYPES_H
#define KXN_TENSOR_TYPES_H

// The engine's 77 tensor types as data. Each Tdefs::T binds a layout, an element type, an interface kind
// (scale/offset or plain) and a memory class; its code is what true_name() answers and what operator type
// signatures and serialized graphs name the type by (lower-case first letter main memory, upper-case TCM;
// a digit after the layout letter is the rank; the last letter the element type). ConcreteTensor<T>
// (kxn/concrete_tensor.h) is the class of each. Every row also carries its format word, checked at
// compile time against the one computed from the row's other columns.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>

#include "kxn/allocator.h"
#include "kxn/deser_registry.h"
#include "kxn/dtype.h"
#include "kxn/float16.h"
#include "kxn/layout_crouton.h"
#include "kxn/layout_flat.h"
#include "kxn/layout_weights.h"

// Declarations are enough here because these types appear below only behind pointers, references
// and the unique_ptr in a function pointer type. They stand at global scope on purpose: declared
// inside kxn they would be new, unrelated types. Code that destroys a returned unique_ptr<Tensor>
// needs the full definition of Tensor.
class Op;
class Tensor;
struct OutputDef;

// clang-format off
// X(type, code, layout, DType, element type, quantized, TCM, format word)
#define KXN_FLAT_TENSOR_TYPES(X)                                                                                      \
    X(QuantUint8, "fB", Flat_8, QUInt8, unsigned char, 1, 0, 0x10020401u)                                             \
    X(QuantUint8_TCM, "FB", Flat_8, QUInt8, unsigned char, 1, 1, 0x10030401u)                                         \
    X(QuantInt8, "fb", Flat_8, QInt8, signed char, 1, 0, 0x10020407u)                                                 \
    X(QuantInt8_TCM, "Fb", Flat_8, QInt8, signed char, 1, 1, 0x10030407u)                                             \
    X(QuantUint8_5D, "f5B", Flat5D_8, QUInt8, unsigned char, 1, 0, 0x10020501u)                                       \
    X(QuantUint8_5D_TCM, "F5B", Flat5D_8, QUInt8, unsigned char, 1, 1, 0x10030501u)                                   \
    X(QuantInt8_5D, "f5b", Flat5D_8, QInt8, signed char, 1, 0, 0x10020507u)                                           \
    X(QuantInt8_5D_TCM, "F5b", Flat5D_8, QInt8, signed char, 1, 1, 0x10030507u)                                       \
    X(QuantUint16, "fH", Flat_16, QUInt16, unsigned short, 1, 0, 0x10020442u)                                         \
    X(QuantUint16_TCM, "FH", Flat_16, QUInt16, unsigned short, 1, 1, 0x10030442u)                                     \
    X(QuantInt16, "fh", Flat_16, QInt16, short, 1, 0, 0x10020443u)                                                    \
    X(QuantInt16_TCM, "Fh", Flat_16, QInt16, short, 1, 1, 0x10030443u)                                                \
    X(PlainFloat16, "fe", Flat_16, Float16, Float16, 0, 0, 0x10000448u)                                               \
    X(PlainFloat16_TCM, "Fe", Flat_16, Float16, Float16, 0, 1, 0x10010448u)                                           \
    X(F16Weights, "fw", Flat_16, Float16, Float16, 0, 0, 0x10000448u)                                                 \
    X(F16Weights_TCM, "Fw", Flat_16, Float16, Float16, 0, 1, 0x10010448u)                                             \
    X(QuantUint16_5D, "f5H", Flat5D_16, QUInt16, unsigned short, 1, 0, 0x10020542u)                                   \
    X(QuantUint16_5D_TCM, "F5H", Flat5D_16, QUInt16, unsigned short, 1, 1, 0x10030542u)                               \
    X(QuantInt16_5D, "f5h", Flat5D_16, QInt16, short, 1, 0, 0x10020543u)                                              \
    X(QuantInt16_5D_TCM, "F5h", Flat5D_16, QInt16, short, 1, 1, 0x10030543u)                                          \
    X(PlainFloat16_5D, "f5e", Flat5D_16, Float16, Float16, 0, 0, 0x10000548u)                                         \
    X(PlainFloat16_5D_TCM, "F5e", Flat5D_16, Float16, Float16, 0, 1, 0x10010548u)                                     \
    X(PlainFloat, "ff", Flat_32, Float32, float, 0, 0, 0x10000484u)                                                   \
    X(PlainFloat_TCM, "Ff", Flat_32, Float32, float, 0, 1, 0x10010484u)                                               \
    X(Int32, "fi", Flat_32, Int32, int, 0, 0, 0x10000485u)                                                            \
    X(Int32_TCM, "Fi", Flat_32, Int32, int, 0, 1, 0x10010485u)                                                        \
    X(WFloat, "ft", Flat_32, Int32, int, 0, 0, 0x10000485u)                                                           \
    X(WFloat_TCM, "Ft", Flat_32, Int32, int, 0, 1, 0x10010485u)                                                       \
    X(QuantInt32, "fs", Flat_32, QInt32, int, 1, 0, 0x10020486u)                                                      \
    X(QuantInt32_TCM, "Fs", Flat_32, QInt32, int, 1, 1, 0x10030486u)                                                  \
    X(PlainFloat5D, "f5f", Flat5D_32, Float32, float, 0, 0, 0x10000584u)                                              \
    X(PlainFloat_5D_TCM, "F5f", Flat5D_32, Float32, float, 0, 1, 0x10010584u)                                         \
    X(Int32_5D, "f5i", Flat5D_32, Int32, int, 0, 0, 0x10000585u)                                                      \
    X(Int32_5D_TCM, "F5i", Flat5D_32, Int32, int, 0, 1, 0x10010585u)                                                  \
    X(Int32_6D, "f6i", Flat6D_32, Int32, int, 0, 0, 0x10000685u)                                                      \
    X(Int64, "fl", Flat_64, Int64, long long, 0, 0, 0x100004C9u)                                                      \
    X(Int64_TCM, "Fl", Flat_64, Int64, long long, 0, 1, 0x100104C9u)

// Several rows here differ in less than one might expect. The 4x1 and 2x2 croutons share both code
// and format word and are told apart only by layout and name; the wide 8-bit crouton has the
// format word of the ordinary one and differs in its code. WFloatCrouton and Int32Crouton agree in
// everything but name and code. Neither the code nor the format word can therefore serve as a
// unique key for a type.
#define KXN_CROUTON_TENSOR_TYPES(X)                                                                                   \
    X(QUint8Crouton, "cB", Crouton_8, QUInt8, unsigned char, 1, 0, 0x101E0401u)                                       \
    X(QUint8Crouton_TCM, "CB", Crouton_8, QUInt8, unsigned char, 1, 1, 0x101F0401u)                                   \
    X(QInt8Crouton, "cb", Crouton_8, QInt8, signed char, 1, 0, 0x101E0407u)                                           \
    X(QInt8Crouton_TCM, "Cb", Crouton_8, QInt8, signed char, 1, 1, 0x101F0407u)                                       \
    X(QUint16Crouton, "cH", Crouton_16, QUInt16, unsigned short, 1, 0, 0x101E0442u)                                   \
    X(QUint16Crouton_TCM, "CH", Crouton_16, QUInt16, unsigned short, 1, 1, 0x101F0442u)                               \
    X(QInt16Crouton, "ch", Crouton_16, QInt16, short, 1, 0, 0x101E0443u)                                              \
    X(QInt16Crouton_TCM, "Ch", Crouton_16, QInt16, short, 1, 1, 0x101F0443u)                                          \
    X(F16Crouton, "ce", Crouton_16, Float16, Float16, 0, 0, 0x101C0448u)                                              \
    X(F16Crouton_TCM, "Ce", Crouton_16, Float16, Float16, 0, 1, 0x101D0448u)                                          \
    X(FloatCrouton, "cf", Crouton_32, Float32, float, 0, 0, 0x101C0484u)                                              \
    X(FloatCrouton_TCM, "Cf", Crouton_32, Float32, float, 0, 1, 0x101D0484u)                                          \
    X(Int32Crouton, "ci", Crouton_32, Int32, int, 0, 0, 0x101C0485u)                                                  \
    X(Int32Crouton_TCM, "Ci", Crouton_32, Int32, int, 0, 1, 0x101D0485u)                                              \
    X(WFloatCrouton, "ct", Crouton_32, Int32, int, 0, 0, 0x101C0485u)                                                 \
    X(WFloatCrouton_TCM, "Ct", Crouton_32, Int32, int, 0, 1, 0x101D0485u)                                             \
    X(QInt32Crouton, "cs", Crouton_32, QInt32, int, 1, 0, 0x101E0486u)                                                \
    X(QInt32Crouton_TCM, "Cs", Crouton_32, QInt32, int, 1, 1, 0x101F0486u)                                            \
    X(QUint8Crouton4x1, "c#B", Crouton4x1_8, QUInt8, unsigned char, 1, 0, 0x101E0401u)                                \
    X(QUint8Crouton4x1_TCM, "C#B", Crouton4x1_8, QUInt8, unsigned char, 1, 1, 0x101F0401u)                            \
    X(QUint8Crouton2x2, "c#B", Crouton2x2_8, QUInt8, unsigned char, 1, 0, 0x101E0401u)                                \
    X(QUint8Crouton2x2_TCM, "C#B", Crouton2x2_8, QUInt8, unsigned char, 1, 1, 0x101F0401u)                            \
    X(QUint8WideCrouton, "wB", WideCrouton_8, QUInt8, unsigned char, 1, 0, 0x101E0401u)                               \
    X(QUint8WideCrouton_TCM, "WB", WideCrouton_8, QUInt8, unsigned char, 1, 1, 0x101F0401u)                           \
    X(QInt32WideCrouton, "ws", WideCrouton_32, QInt32, int, 1, 0, 0x101E0486u)                                        \
    X(QInt32WideCrouton_TCM, "Ws", WideCrouton_32, QInt32, int, 1, 1, 0x101F0486u)                                    \
    X(QUint8WideCrouton2x2, "w#B", WideCrouton2x2_8, QUInt8, unsigned char, 1, 0, 0x101E0401u)                        \
    X(QUint8WideCrouton2x2_TCM, "W#B", WideCrouton2x2_8, QUInt8, unsigned char, 1, 1, 0x101F0401u)

// Not every row has a TCM partner: dwUWeights and Predicate stand alone, so code must not assume
// that rows come in main/TCM pairs. Predicate also has another layout kind than its neighbours:
// the third byte of its word is 0x32, which gives kind 12 after the two low bits are dropped,
// where the quantized weights in main memory have 0x1A and so kind 6.
#define KXN_WEIGHT_TENSOR_TYPES(X)                                                                                    \
    X(SWeights, "xwb", Weights_8, QInt8, signed char, 1, 0, 0x101A0407u)                                              \
    X(SWeights_TCM, "Xwb", Weights_8, QInt8, signed char, 1, 1, 0x101B0407u)                                          \
    X(pkSWeights, "xpb", packedWeights_8, QInt8, signed char, 1, 0, 0x101A0407u)                                      \
    X(pkSWeights_TCM, "Xpb", packedWeights_8, QInt8, signed char, 1, 1, 0x101B0407u)                                  \
    X(shflSWeights, "xsb", shuffledWeights_8, QInt8, signed char, 1, 0, 0x101A0407u)                                  \
    X(shflSWeights_TCM, "Xsb", shuffledWeights_8, QInt8, signed char, 1, 1, 0x101B0407u)                              \
    X(dwUWeights, "xdB", dwconvWeights_8, QUInt8, unsigned char, 1, 0, 0x101A0401u)                                   \
    X(WeightsF16, "xwe", Weights_F16, Float16, Float16, 0, 0, 0x10180448u)                                            \
    X(WeightsF16_TCM, "Xwe", Weights_F16, Float16, Float16, 0, 1, 0x10190448u)                                        \
    X(pkWeightsF16, "xpe", packedWeights_F16, Float16, Float16, 0, 0, 0x10180448u)                                    \
    X(pkWeightsF16_TCM, "Xpe", packedWeights_F16, Float16, Float16, 0, 1, 0x10190448u)                                \
    X(Predicate, "qH", R4Singular_16, QUInt16, unsigned short, 1, 0, 0x10320442u)

// The order of this join, flat then crouton then weight, becomes the index order of the arrays
// built from it. Inserting a row shifts the index of all rows after it.
#define KXN_TENSOR_TYPES(X) KXN_FLAT_TENSOR_TYPES(X) KXN_CROUTON_TENSOR_TYPES(X) KXN_WEIGHT_TENSOR_TYPES(X)
// clang-format on

namespace kxn {

// Unlike Op, Tensor and OutputDef, this class belongs to kxn. TensorMakerFn takes it by reference,
// so the declaration suffices.
class GraphCore;

// The information word: 0x10000000 | memory class << 16 | rank << 8 | 0x10 | DType.
constexpr std::uint32_t tensor_info_word(DType d, unsigned rank, MemoryClass mc) {
    // DType has to stay below 16, or it would run into the fixed 0x10 bit. For rank 4 and Float32,
    // whose value 4 shows in the low six bits of 0x84 in the PlainFloat row, the word is
    // 0x10000414 plus the memory class bits. Quantization and layout have no bits of their own
    // here, so QuantUint8 and QUint8Crouton get the same word, while their format codes differ.
    return 0x10000000u | static_cast<unsigned>(mc) << 16 | rank << 8 | 0x10u | static_cast<unsigned>(d);
}

// The format code, from its least significant byte: DType | log2(element size) << 6; the rank; TCM,
// quantized and the layout kind (bits 0, 1 and 2-5); 0x10, the family of layout tensors.
constexpr std::uint32_t tensor_format_code(DType d, unsigned element_size, unsigned rank, MemoryClass mc,
                                           bool quantized, Ldefs::Family family) {
    // The logarithm is rounded down and capped at 3, so it fits the two bits above the DType:
    // sizes 1, 2, 4 and 8 give 0, 1, 2 and 3.
    const unsigned lg = element_size >= 8 ? 3 : element_size >= 4 ? 2 : element_size >= 2 ? 1 : 0;
    // For QUint8Crouton_TCM this is 1 for TCM, 2 for quantized and 7 << 2 for the crouton kind,
    // together 31, the 0x1F in its row. The brackets around both conditionals are needed because
    // ?: binds more loosely than the | operator.
    const unsigned kind = (mc == MemoryClass::TCM ? 1u : 0u) | (quantized ? 2u : 0u) | Ldefs::format_kind(family) << 2;
    // The fields are joined without masking, so DType must fit six bits and rank one byte.
    // Int64_TCM, for example, has kind 1, rank 4, DType 9 and logarithm 3: 9 | 3 << 6 is 0xC9, and
    // the whole word is 0x100104C9.
    return 0x10000000u | kind << 16 | rank << 8 | (static_cast<unsigned>(d) | lg << 6);
}

} // namespace kxn

namespace Tdefs {

// Each struct holds only aliases and static constants, so it serves as a template argument and
// needs no object. The code column must be a string literal, because type_name is built by joining
// adjacent literals: QuantUint8 yields "CODE_TO_TENSORTYPE:fB ConcreteTensor<Tdefs::QuantUint8>".
// The 0 or 1 in the TCM column selects the memory class. The format word is taken as written and
// is compared with the computed one only later, by row_consistent.
#define KXN_TDEF(T_, C_, L_, D_, E_, Q_, M_, F_)                                                                       \
    struct T_ {                                                                                                        \
        using layout = Ldefs::L_;                                                                                      \
        using element_type = E_;                                                                                       \
        static constexpr DType dtype = DType::D_;                                                                      \
        static constexpr bool quantized = Q_;                                                                          \
        static constexpr MemoryClass memclass = M_ ? MemoryClass::TCM : MemoryClass::Main;                             \
        static constexpr const char *code = C_;                                                                        \
        static constexpr const char *name = #T_;                                                                       \
        static constexpr const char *type_name = "CODE_TO_TENSORTYPE:" C_ " ConcreteTensor<Tdefs::" #T_ ">";           \
        static constexpr std::uint32_t format = F_;                                                                    \
    };
// No semicolon follows because the macro body already ends each struct with its own.
KXN_TENSOR_TYPES(KXN_TDEF)
#undef KXN_TDEF

} // namespace Tdefs

namespace kxn {

namespace tensor_types_detail {

// Each row turns into +1 whatever its columns hold, so a list expands to 0 +1 +1 and so on, a
// constant the compiler adds up.
#define KXN_TDEF_COUNT(...) +1
inline constexpr unsigned kFlatCount = 0 KXN_FLAT_TENSOR_TYPES(KXN_TDEF_COUNT);
inline constexpr unsigned kCroutonCount = 0 KXN_CROUTON_TENSOR_TYPES(KXN_TDEF_COUNT);
inline constexpr unsigned kWeightCount = 0 KXN_WEIGHT_TENSOR_TYPES(KXN_TDEF_COUNT);
#undef KXN_TDEF_COUNT
// Pins the size of each list separately, so a row moved from one list to another is noticed
// although the total stays 77. Adding or removing a type means updating this line and the total
// below.
static_assert(kFlatCount == 37 && kCroutonCount == 28 && kWeightCount == 12, "37 flat, 28 crouton, 12 weight types");

// Compares the columns of one row with each other and with the properties of its layout. It is
// constexpr so that the static_assert made for each row can call it.
template <typename T> constexpr bool row_consistent() {
    using L = typename T::layout;
    // Only the first letter of the code is tested. The rank digit and the element letter are not
    // compared with anything, so they have to be right in the row itself.
    const bool upper = T::code[0] >= 'A' && T::code[0] <= 'Z';
    // The element type, the layout and the DType must agree on the size in bytes, and the
    // quantized column must match what the DType's information word says. Signedness is not part
    // of the comparison: short and unsigned short are both 2 bytes, so that choice rests on the
    // row. The last term recomputes the format word, which also ties the layout's rank and family
    // to the row.
    return sizeof(typename T::element_type) == L::elem_bytes && dtype_element_size(T::dtype) == L::elem_bytes &&
           info_is_quantized(dtype_info_word(T::dtype)) == T::quantized && upper == (T::memclass == MemoryClass::TCM) &&
           tensor_format_code(T::dtype, L::elem_bytes, L::Rank, T::memclass, T::quantized, L::family) == T::format;
}
// The row's name is put into the message, so a failed build says which row to look at.
#define KXN_TDEF_CHECK(T, ...) static_assert(row_consistent<Tdefs::T>(), "tensor type row " #T " is inconsistent");
KXN_TENSOR_TYPES(KXN_TDEF_CHECK)
#undef KXN_TDEF_CHECK

#define KXN_TDEF_CODE(T, C, ...) std::string_view(C),
inline constexpr std::string_view kCodes[] = {KXN_TENSOR_TYPES(KXN_TDEF_CODE)};
#undef KXN_TDEF_CODE
// Codes name one type each, except the two interleaved 8-bit croutons, which share "c#B" and "C#B".
constexpr bool codes_unique_but_interleaved() {
    // Compares each code with those before it, which covers each pair once and never an entry with
    // itself. Testing kCodes[i] against the shared codes is enough, since at that point both
    // entries are equal. The exemption goes by the text of the code, not by the type.
    for (std::size_t i = 0; i < std::size(kCodes); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (kCodes[i] == kCodes[j] && kCodes[i] != "c#B" && kCodes[i] != "C#B") return false;
    return true;
}
static_assert(codes_unique_but_interleaved(), "a tensor type code is used twice");

} // namespace tensor_types_detail

// The sum is 37 + 28 + 12. It counts types that have a Tdefs struct, so the two extra names in the
// text table below are not included.
inline constexpr unsigned kTensorTypeCount =
    tensor_types_detail::kFlatCount + tensor_types_detail::kCroutonCount + tensor_types_detail::kWeightCount;
static_assert(kTensorTypeCount == 77);

// The code-to-name texts of every tensor type, and of two type names that no class implements.
#define KXN_TDEF_TEXT(T, ...) Tdefs::T::type_name,
// Each expanded row brings its own trailing comma, which is why the first extra literal follows
// the macro directly. Entries 0 to 76 match the row order; entries 77 and 78 have no Tdefs struct
// behind them and must not be used as type indices.
inline constexpr const char *code_to_type_name_texts[] = {
    KXN_TENSOR_TYPES(KXN_TDEF_TEXT) "CODE_TO_TENSORTYPE:xwB ConcreteTensor<Tdefs::UWeights>",
    "CODE_TO_TENSORTYPE:XdB ConcreteTensor<Tdefs::dwUWeights_TCM>"};
#undef KXN_TDEF_TEXT
// Also guards the comma between the two extra literals: without it they would merge into one
// string and the size would be 78 instead of 79.
static_assert(std::size(code_to_type_name_texts) == kTensorTypeCount + 2);

using TensorMakerFn = std::unique_ptr<Tensor> (*)(const Op *op, const OutputDef &def, GraphCore &g);

// One tensor type as data, for code that walks all types.
struct TensorTypeDesc {
    const char *name; // the Tdefs name
    // Not a unique key: the 4x1 and 2x2 croutons share theirs, so a search by code can meet two
    // entries.
    const char *code;
    // Does not identify the type even together with the layout: WFloat and Int32 are both Int32 in
    // Flat_32.
    DType dtype;
    MemoryClass memclass;
    bool quantized;
    // Enters the format word through Ldefs::format_kind, from bit 18 upwards.
    Ldefs::Family family;
    // 4 for most rows, 5 for the 5D flat types and 6 for Int32_6D.
    unsigned rank;
    // In bytes: 1, 2, 4 or 8. The format word stores its logarithm instead.
    unsigned element_size;
    std::uint32_t info;   // get_tensor_info
    // Shared by some types, such as WFloat and Int32 with 0x10000485, so it describes a format
    // rather than naming a type.
    std::uint32_t format; // get_tensor_format_code
    unsigned tile_bits;
    // Compare the objects pointed to, not the addresses: C++ does not promise a single type_info
    // object per type.
    const std::type_info *type;
    // A factory here does not mean that the type's code is registered; "Ft", for instance, has a
    // row above but is never entered in the registry.
    TensorFactoryFn deserialize; // the deserializing factory (every type has one)
    // Code that walks the table has to test this pointer before calling it. The unique_ptr that a
    // maker returns hands ownership to the caller.
    TensorMakerFn make;          // construction for an operator output; null for the weight types
};

// The 77 types in the order of the lists above.
std::span<const TensorTypeDesc> tensor_type_table();

} // namespace kxn

#endif
