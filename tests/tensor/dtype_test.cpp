/*
 * Checks that type codes map to their names and information words, and that the kxn helpers can
 * take those words apart again. The low byte is the element size, the next byte the code, and the
 * bits above it the kind: 0x00050302 is size 2, code 3, kind 5.
 */
#include "kxn/dtype.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DTypeRow {
    int code;
    const char *name;
    unsigned info;
};

// Every named code and a few that are not: names, information words, and the fields read back from them.
TEST(DType, NamesAndInformationWords) {
    static const DTypeRow rows[] = {
        {0, "UNKNOWN", 0},          {1, "QUInt8", 0x00010101}, {2, "QUInt16", 0x00010202}, {3, "QInt16", 0x00050302},
        {4, "Float32", 0x00060404}, {5, "Int32", 0x00040504},  {6, "QInt32", 0x00050604},  {7, "QInt8", 0x00050701},
        {8, "Float16", 0x00020802}, {9, "Int64", 0x00040908},  {10, "Bad_DType", 0},       {254, "Bad_DType", 0},
        {255, "Multi", 0},          {256, "Bad_DType", 0},     {-1, "Bad_DType", 0},
    };
    for (const auto &r : rows) {
        // Codes must keep their full width: cut to 8 bits, 256 would read as UNKNOWN and -1 as
        // Multi.
        const auto d = static_cast<DType>(r.code);
        SCOPED_TRACE("code " + std::to_string(r.code));
        EXPECT_STREQ(DType_name(d), r.name);
        EXPECT_EQ(DType_info(d), r.info);
        EXPECT_EQ(kxn::dtype_info_word(d), r.info);
        // Several codes share the word 0, so it cannot be turned back into one code.
        if (r.info != 0) {
            EXPECT_EQ(kxn::info_dtype(r.info), d);
            EXPECT_EQ(kxn::info_element_size(r.info), kxn::dtype_element_size(d));
        }
    }
}

TEST(DType, KindBits) {
    EXPECT_TRUE(kxn::info_is_quantized(DType_info(DType::QInt32)));
    EXPECT_FALSE(kxn::info_is_quantized(DType_info(DType::Int32)));
    // Float16 is floating point without the signed bit that Float32 carries.
    EXPECT_EQ(kxn::info_kind(DType_info(DType::Float16)), kxn::DTYPE_KIND_FLOAT);
    EXPECT_EQ(kxn::info_kind(DType_info(DType::Float32)), kxn::DTYPE_KIND_FLOAT | kxn::DTYPE_KIND_SIGNED);
    EXPECT_EQ(kxn::dtype_element_size(DType::Int64), 8u);
    EXPECT_EQ(kxn::dtype_element_size(DType::Multi), 0u);
}

} // namespace
