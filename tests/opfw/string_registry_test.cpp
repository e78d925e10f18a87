// Interned operator names: the registry's storage rules, the name hash, tags and package-qualified names.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "kxn/op_registry.h"
#include "opfw/opfw_test_util.h"

namespace {

using Registry = kxn::OpnameRegistry;

TEST(NameHash, MatchesTheDefinition) {
    struct Case {
        const char *text;
        unsigned hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 21571}, // 97 * 897 + 98 = 87107, mod 65536
        {"\xff", 255}, // bytes count unsigned
    };
    for (const Case &c : cases)
        EXPECT_EQ(Registry::get_hash(c.text), c.hash) << c.text;
    // Against a 64-bit evaluation of h = h * 897 + c, mod 65536 at the end.
    const std::string long_name = "v::SomeRatherLongOperatorName.variant.tcm@qb*3.s4.t";
    unsigned long long h = 0;
    for (unsigned char c : long_name)
        h = (h * 897 + c) & 0xFFFFFFFFull;
    EXPECT_EQ(Registry::get_hash(long_name), h % 65536);
}

TEST(StringRegistry, InternsOnceAndKeepsTexts) {
    Registry r;
    EXPECT_EQ(r.map_str(""), &Registry::empty_string_node);
    EXPECT_EQ(r.map_str(std::string()), Registry::map_empty_str());
    EXPECT_EQ(r.size(), 0u);

    const Registry::Entry *relu = r.map_str("Relu");
    EXPECT_EQ(r.map_str(std::string("Relu")), relu);
    EXPECT_EQ(r.map_str(std::string_view("Relu!", 4)), relu);
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(relu->second, Registry::get_hash("Relu"));
    EXPECT_STREQ(Registry::c_str(relu), "Relu"); // NUL-terminated in chunk storage
    EXPECT_EQ(Registry::unmap(relu), "Relu");
    EXPECT_EQ(Registry::unmap_sv(relu).size(), 4u);

    EXPECT_EQ(r.map_str_checked("Relu"), relu);
    EXPECT_EQ(r.map_str_checked("Never"), &Registry::empty_string_node);
    EXPECT_EQ(r.size(), 1u);
}

TEST(StringRegistry, ChunkLimits) {
    Registry r;
    // 4087 bytes and the terminator fill a chunk exactly; one byte more is refused.
    const std::string fits(4087, 'a');
    const Registry::Entry *e = r.map_str(fits);
    EXPECT_EQ(Registry::unmap(e), fits);
    EXPECT_EQ(r.chunk_count(), 1u);
    EXPECT_EQ(opfw_test::what_of([&] { r.map_str(std::string(4088, 'b')); }), "string too long");
    EXPECT_THROW(r.need_bulk(4089), std::length_error);
    EXPECT_EQ(r.size(), 1u);

    // The chunk is full: the next text starts a new one, and the earlier text stays where it was.
    const Registry::Entry *x = r.map_str("x");
    EXPECT_EQ(r.chunk_count(), 2u);
    EXPECT_EQ(Registry::unmap(e), fits);
    EXPECT_EQ(Registry::c_str(x)[1], '\0');

    // Texts share a chunk while they fit; a text that does not fit leaves the rest of the chunk empty.
    Registry s;
    char *first = s.need_bulk(4000);
    char *second = s.need_bulk(88);
    EXPECT_EQ(second, first + 4000);
    char *third = s.need_bulk(1);
    EXPECT_EQ(s.chunk_count(), 2u);
    EXPECT_NE(third, second + 88);

    s.clear();
    EXPECT_EQ(s.chunk_count(), 1u);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.need_bulk(10), first); // the kept chunk is reused from its start
}

TEST(StringTag, ProcessWideTags) {
    const kxn::string_tag_t a = kxn::string_tag_t::map_str("opfw::TagText");
    EXPECT_EQ(kxn::string_tag_t::globalStringReg, kxn::string_tag_t::get_stringreg_func());
    EXPECT_EQ(kxn::string_tag_t::map_str(std::string("opfw::TagText")), a);
    EXPECT_EQ(kxn::string_tag_t::map_str_checked("opfw::TagText"), a);
    EXPECT_EQ(kxn::string_tag_t::map_str_checked("opfw::NeverInterned").node(), &Registry::empty_string_node);
    EXPECT_EQ(kxn::string_tag_t().node(), &Registry::empty_string_node);

    EXPECT_TRUE(a == std::string_view("opfw::TagText"));
    EXPECT_FALSE(a == std::string_view("opfw::TagTex"));
    EXPECT_TRUE(a == std::string("opfw::TagText"));
    EXPECT_TRUE(a == "opfw::TagText");
    EXPECT_FALSE(a == "opfw::TagTextX");
    EXPECT_TRUE(kxn::string_tag_t() == std::string_view());
    EXPECT_TRUE(kxn::string_tag_t() == "");
}

TEST(StringTag, PackageQualifiedNames) {
    struct Case {
        const char *op;
        const char *package;
        const char *name;
    } cases[] = {
        {"Relu", "v", "v::Relu"},
        {"Relu", "mypkg", "mypkg::Relu"},
        {"other::Relu", "v", "other::Relu"}, // already qualified
        {"$Internal", "v", "$Internal"},
        {"Relu", "", "::Relu"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " in " + c.package);
        const kxn::string_tag_t t = kxn::make_opname(c.op, c.package);
        EXPECT_TRUE(t == c.name);
        EXPECT_EQ(t, kxn::string_tag_t::map_str(c.name));
    }
}

} // namespace
