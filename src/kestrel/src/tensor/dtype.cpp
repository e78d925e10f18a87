/*
 * Maps a DType to its info word or a printable name, where unlisted codes give "Bad_DType" instead
 * of reading past the table.
 */
#include "kxn/dtype.h"

const char *DType_name(DType d) {
    static constexpr const char *names[10] = {"UNKNOWN", "QUInt8", "QUInt16", "QInt16",  "Float32",
                                              "Int32",   "QInt32", "QInt8",   "Float16", "Int64"};
    const unsigned code = static_cast<unsigned>(d);
    if (code < 10u) return names[code];
    if (code == 255u) return "Multi";
    return "Bad_DType";
}

unsigned DType_info(DType d) {
    return kxn::dtype_info_word(d);
}
