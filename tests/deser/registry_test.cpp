// The op and tensor registries and the type references of the stream that go through them.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "deser/deser_test_util.h"
#include "kxn/deserz.h"
#include "kxn/registry_seeds.h"
#include "support/graph_writer.h"

namespace {

using deser_test::LogCapture;

// ctor_a and ctor_b do the same thing; only their different addresses matter, because the registry
// tells a repeated registration from a conflicting one by the constructor.
void *ctor_a(void *place, kxn::Deserz &) {
    return place;
}
void *ctor_b(void *place, kxn::Deserz &) {
    return place;
}
void dtor_a(kxn::GraphCore *, void *) {}

// Distinct factory values for identity checks; never called.
void factory_mark_1() {}
void factory_mark_2() {}
// Converting a function pointer to another type and comparing it is allowed, but calling it
// through the wrong type is undefined, so these values must only be compared.
kxn::TensorFactoryFn fake_factory(void (*mark)()) {
    return reinterpret_cast<kxn::TensorFactoryFn>(mark);
}

// Exists only to give a type name that nothing else registers.
struct OpTypeA {};

// Returns the message of what f throws. The fixed text for no exception makes a missing throw fail
// the comparison with a readable value.
std::string what_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(RegistryKeys, OrderedByLengthThenMiddleByteThenBytes) {
    const kxn::DeserKeyLess less;
    // The middle byte is the one at length / 2: for "ba" and "ab" that is index 1, where 'a' < 'b'
    // puts "ba" first, against plain byte order.
    struct Case {
        const char *a, *b;
        bool a_first;
    } cases[] = {
        {"zz", "aaa", true},  // shorter first whatever the bytes
        {"ba", "ab", true},   // same length: middle byte 'a' < 'b'
        {"abc", "xbz", true}, // equal middle bytes: bytewise
        {"xbz", "abc", false}, {"", "a", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(less(c.a, c.b), c.a_first);
        EXPECT_EQ(less(c.b, c.a), !c.a_first);
    }
    // A key must not come before itself, or a map using this order could not find it again.
    EXPECT_FALSE(less("", ""));
    EXPECT_FALSE(less("same", "same"));
}

TEST(OpRegistry, RegistrationDuplicatesAndPackageEntries) {
    // fa and fb differ only in their constructor, which is enough to make the second one a
    // conflict.
    const kxn::op_deserializer_fn fa{dtor_a, ctor_a, 0x32};
    const kxn::op_deserializer_fn fb{dtor_a, ctor_b, 0x32};
    kxn::deserialize_op_register(nullptr, "test_op@a.b", fa, false, "ignored");
    auto &reg = kxn::op_deser_registry();
    ASSERT_EQ(reg.count("test_op@a.b"), 1u);
    EXPECT_EQ(reg.at("test_op@a.b").fn.ctor, &ctor_a);

    // The same constructor again is accepted and changes nothing.
    kxn::deserialize_op_register(nullptr, "test_op@a.b", fa, true, "");
    // The repeat asked for the package flag and did not get it. Had the flag changed, the erase
    // below would remove this entry too.
    EXPECT_FALSE(reg.at("test_op@a.b").from_op_package);

    LogCapture log;
    EXPECT_EQ(what_of([&] { kxn::deserialize_op_register(nullptr, "test_op@a.b", fb, false, ""); }),
              "duplicate op key");
    EXPECT_TRUE(log.contains("deserializer:103::ERROR:Op registration failed: op [[test_op@a.b]] has duplication\n"));
    EXPECT_EQ(what_of([&] { kxn::deserialize_op_register(nullptr, "", fa, false, ""); }), "nullptr op type_info");
    EXPECT_TRUE(log.contains("deserializer:110::ERROR:Op registration failed: op's type_info is nullptr\n"));

    // An empty key stands for the type's mangled name.
    kxn::deserialize_op_register(&typeid(OpTypeA), "", fa, false, "");
    EXPECT_EQ(reg.count(typeid(OpTypeA).name()), 1u);

    kxn::deserialize_op_register(nullptr, "test_pkg::op", fb, true, "");
    erase_pkg_op_deserializers();
    EXPECT_EQ(reg.count("test_pkg::op"), 0u);
    EXPECT_EQ(reg.count("test_op@a.b"), 1u);
}

// A second tensor factory for the same code is dropped without an exception, where an op with
// another constructor throws.
TEST(TensorRegistry, FirstRegistrationStays) {
    kxn::deserialize_tensor_register(typeid(int), "tQ1", fake_factory(factory_mark_1));
    kxn::deserialize_tensor_register(typeid(int), "tQ1", fake_factory(factory_mark_2));
    EXPECT_EQ(kxn::tensor_deser_registry().at("tQ1"), fake_factory(factory_mark_1));
}

// The built-in entries come from the layers above as seeds. A registry that was used before they came (a static
// constructor that ran first) takes them as they are installed and keeps what it had; one found empty takes them
// again; installing the same seeds twice changes nothing.
TEST(RegistrySeeds, AreEnteredIntoAUsedRegistryAndIntoAnEmptyOne) {
    auto &ops = kxn::op_deser_registry();
    auto &tensors = kxn::tensor_deser_registry();
    // The registries are shared by the whole test program, so they are copied here and put back at
    // the end. Between the two only EXPECT is used: a failed ASSERT would return early and leave
    // them changed for later tests.
    const kxn::OpDeserMap saved_ops = ops;
    const kxn::TensorDeserMap saved_tensors = tensors;
    ASSERT_EQ(ops.count("Const"), 1u);
    ASSERT_EQ(tensors.count("s4"), 1u);

    // Static, so the seed function can name it without a capture and can still use it when it runs
    // again later.
    static const kxn::op_deserializer_fn probe{dtor_a, ctor_a, 0x32};
    kxn::install_registry_seeds(
        {[](kxn::OpDeserMap &m) {
             m.insert_or_assign("seed_probe@deser", kxn::OpRegistryEntry{probe, false});
         },
         [](kxn::TensorDeserMap &m) { m.insert_or_assign("tSP", fake_factory(factory_mark_2)); }});
    EXPECT_EQ(ops.count("seed_probe@deser"), 1u);
    EXPECT_EQ(ops.count("Const"), 1u) << "installing seeds must not clear the entries made before";
    EXPECT_EQ(tensors.at("tSP"), fake_factory(factory_mark_2));
    EXPECT_EQ(tensors.count("s4"), 1u);

    ops.clear();
    tensors.clear();
    // The accessor does the refill: called on an empty registry, it runs the current seeds, which
    // are now just the probe. That is why it is called here instead of using ops.
    EXPECT_EQ(kxn::op_deser_registry().size(), 1u);
    EXPECT_EQ(kxn::tensor_deser_registry().size(), 1u);

    // The engine's own seeds again: an empty registry takes the built-in entries once more.
    ops.clear();
    tensors.clear();
    // Installing different seeds replaces the current ones and fills the empty maps at once, so no
    // accessor call is needed.
    kxn::install_builtin_registry_seeds();
    EXPECT_EQ(ops.count("Const"), 1u);
    EXPECT_EQ(ops.count("Shape"), 1u);
    EXPECT_EQ(tensors.count("s4"), 1u);
    EXPECT_EQ(ops.count("seed_probe@deser"), 0u);
    // Other entries remain, so the registry is not empty and only new seeds could bring Const
    // back.
    ops.erase("Const");
    kxn::install_builtin_registry_seeds();
    EXPECT_EQ(ops.count("Const"), 0u) << "the same seeds installed again are no new seeds";

    ops = saved_ops;
    tensors = saved_tensors;
}

TEST(OpTypeReferences, SlowLookupAppendsAtTheTableSize) {
    const kxn::op_deserializer_fn fa{dtor_a, ctor_a, 0x32};
    kxn::deserialize_op_register(nullptr, "slow_op@x", fa, false, "");
    fx::graph::WordStream s;
    s.str("slow_op@x").str("slow_op@x").str("missing_op@y").word(0x77);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    LogCapture log(5);

    EXPECT_EQ(kxn::deserialize_op_idx_slow(r, 0), 0u);
    ASSERT_EQ(r.op_types.size(), 1u);
    // The reader's table points at the registry's own entry, not at a copy, so the entry must
    // outlive the reader's use of it.
    EXPECT_EQ(r.op_types[0], &kxn::op_deser_registry().at("slow_op@x"));
    char line[256];
    std::snprintf(line, sizeof line, "deserializer:143:Deserialization found op [[slow_op@x]] (fn=%p) idx=0!\n",
                  static_cast<const void *>(&r.op_types[0]->fn));
    EXPECT_TRUE(log.contains(line));

    // An index past the table size would leave the caller reading beyond the table.
    EXPECT_EQ(what_of([&] { kxn::deserialize_op_idx_slow(r, 5); }), "Op deserialization failed");
    EXPECT_EQ(r.op_types.size(), 1u);
    // The refused call with index 5 read no name, so the second "slow_op@x" is still next. Index 1
    // equals the table size and is accepted, even for an op already listed.
    EXPECT_EQ(kxn::deserialize_op_idx_slow(r, 1), 1u);

    EXPECT_EQ(what_of([&] { kxn::deserialize_op_idx_slow(r, 2); }), "Op deserialization failed");
    EXPECT_TRUE(log.contains("deserializer:132::ERROR:Op deserialization failed: op [[missing_op@y]] not found\n"));
    // The unknown name, unlike the refused index, has been consumed.
    EXPECT_EQ(r.next_word(), 0x77u);
}

TEST(TensorTypeReferences, IndexCodeAndExtraWord) {
    kxn::deserialize_tensor_register(typeid(int), "tR1", fake_factory(factory_mark_1));
    kxn::deserialize_tensor_register(typeid(int), "tR2", fake_factory(factory_mark_2));
    fx::graph::WordStream s;
    // The table is empty, so index 0 is not known yet and a type name follows. The extra word is
    // present only while class_index_present is false.
    s.word(0).str("tR1").word(0xEEEE); // new type, extra word (no class index yet)
    // The top bit marks the tensor as anonymous and the remaining bits are the index.
    s.word(0x80000000u).word(0xEEEE);  // known index 0, anonymous
    s.word(9).str("tR2");              // new type: the index in the word is not used
    s.word(1);                         // known index 1
    s.word(2).str("tQ_unknown");
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    bool anonymous = true;
    EXPECT_EQ(kxn::deserialize_tensor_header(r, anonymous), fake_factory(factory_mark_1));
    EXPECT_FALSE(anonymous);
    EXPECT_EQ(kxn::deserialize_tensor_header(r, anonymous), fake_factory(factory_mark_1));
    EXPECT_TRUE(anonymous);
    r.class_index_present = true;
    EXPECT_EQ(kxn::deserialize_tensor_header(r, anonymous), fake_factory(factory_mark_2));
    EXPECT_EQ(r.tensor_types.size(), 2u);
    EXPECT_EQ(kxn::deserialize_tensor_header(r, anonymous), fake_factory(factory_mark_2));

    for (int level : {1, 0}) {
        SCOPED_TRACE(level);
        fx::graph::ExactBuffer again(s);
        kxn::Deserializer q(again.data(), again.length(), nullptr);
        q.class_index_present = true;
        // The last reference takes 5 words: the code, the string's length word and 10 characters
        // in 3 words. This reader's table is empty, so the code 2 still means a new type.
        q.deserialize_skip_words(static_cast<unsigned>(s.size_words() - 5)); // at the unknown code
        LogCapture log(level);
        EXPECT_EQ(what_of([&] { kxn::deserialize_tensor_header(q, anonymous); }), "tensor deserialization failed");
        EXPECT_EQ(log.contains("deserializer:180:WARNING:tensor deserialization failed: tensor [[tQ_unknown] not "
                               "found\n"),
                  level > 0);
    }
}

TEST(TensorTable, OwnerAppendsSegmentStoresAtItsIndex) {
    fx::graph::WordStream s;
    s.fill(4);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer owner(buf.data(), buf.length(), nullptr);
    // Any two distinct addresses will do, as enter_tensor only stores the pointers.
    const Tensor *t1 = reinterpret_cast<const Tensor *>(&owner);
    const Tensor *t2 = reinterpret_cast<const Tensor *>(&s);
    kxn::Deserz::enter_tensor(owner.tensors, owner, t1);
    EXPECT_EQ(owner.tensors.size(), 1u);
    EXPECT_GE(owner.tensors.capacity(), 4096u);
    // Tensor indexes start at 1, so after one tensor the next index is 2.
    EXPECT_EQ(owner.next_tensor_index, 2u);

    kxn::Deserz seg(&owner, buf.data(), buf.length(), nullptr);
    // A segment writes into the owner's table without growing it, so the table needs its full size
    // first. Index 5 goes to slot 4, and index 11 would need slot 10 of 10, which throws.
    owner.tensors.resize(10);
    seg.next_tensor_index = 5;
    kxn::Deserz::enter_tensor(owner.tensors, seg, t2);
    EXPECT_EQ(owner.tensors[4], t2);
    EXPECT_EQ(seg.next_tensor_index, 6u);
    seg.next_tensor_index = 11;
    EXPECT_THROW(kxn::Deserz::enter_tensor(owner.tensors, seg, t2), std::out_of_range);
}

} // namespace
