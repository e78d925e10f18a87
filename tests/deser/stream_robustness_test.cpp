// A valid composed graph stream, cut short or with one word corrupted at every position, must end in
// one of the reader's own failures: never a crash, a hang or a read outside the buffer (the buffers are
// exact-size allocations, so the sanitizer build catches any over-read).

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>

#include "deser/deser_test_util.h"
#include "kxn/aux_records.h"
#include "kxn/deserz.h"
#include "kxn/pickle_header.h"
#include "support/graph_writer.h"

namespace {

void *ctor_r(void *place, kxn::Deserz &) {
    return place;
}
void factory_mark() {}

const char *const kOps[] = {"rb_conv@q8.q8", "rb_add@q8.q8q8", "rb_late@f.f"};
const char *const kCodes[] = {"rbA", "rbB", "rbC"};

void register_types() {
    static const bool done = [] {
        for (const char *k : kOps)
            kxn::deserialize_op_register(nullptr, k, kxn::op_deserializer_fn{nullptr, ctor_r, 0x32}, false, "");
        for (const char *c : kCodes)
            kxn::deserialize_tensor_register(typeid(int), c, reinterpret_cast<kxn::TensorFactoryFn>(&factory_mark));
        return true;
    }();
    (void)done;
}

// Body items: a kind word, then the item.
enum : std::uint32_t { kWord = 1, kU64, kBuf, kStr, kShared, kOpType, kTensorType, kSkip, kArray, kX3, kEnd = 0xE0D };

fx::graph::WordStream compose(std::size_t body_repeats) {
    fx::graph::WordStream body;
    fx::graph::aux_temparr_sizes(body, {40, 10, 4});
    fx::graph::aux_class_index(body, false, {{kOps[0], kOps[1]}, {}, {}, {}});
    fx::graph::aux_class_index(body, true, {{kCodes[0], kCodes[1]}, {}, {}, {}});
    fx::graph::aux_const_extents_present(body, {7, 7});
    fx::graph::ConstExtentSpec ce;
    ce.extents = {{6, 0, 0, 2}};
    ce.mempools = {{1, 1, 0, 1}, {2, 1, 1, 1}};
    fx::graph::aux_const_extent(body, fx::graph::const_extent_descriptor(ce));
    body.word(kxn::kAuxSectionEnd);
    const std::string text = "a string of some length";
    for (std::size_t rep = 0; rep < body_repeats; ++rep) {
        body.word(kWord).word(0x12345678);
        body.word(kU64).u64(0x1122334455667788ull);
        body.word(kBuf).buf_withlen(text.data(), 1 + rep % 23);
        body.word(kShared).shared_ref(0);
        body.word(kShared).shared_ref(1);
        body.word(kShared).shared_ref(1, true);
        body.word(kOpType).word(1);
        body.word(kTensorType).word(rep % 2);
        body.word(kSkip).word(3).fill(3, 0x5C1F);
        body.word(kArray).word(5).words({1, 2, 3, 4, 5});
        body.word(kX3).words({7, 8, 9});
    }
    body.word(kOpType).word(2).str(kOps[2]);       // a new type introduced by its key
    body.word(kTensorType).word(2).str(kCodes[2]); // and a new tensor type by its code
    body.word(kStr).str(text);
    body.word(kEnd);
    return fx::graph::pickle(body);
}

enum class Outcome { Success, Status, Pending, Stopped };

// Reads the stream the way the graph would; the counts, lengths and indices it meets drive it.
Outcome read_graph(kxn::Deserializer &r) {
    kxn::PickleHeaderInfo info;
    if (decode_pickle_header(r, info) != 0) return Outcome::Status;

    for (std::uint32_t w = r.next_word(); w != kxn::kAuxSectionEnd; w = r.next_word()) {
        if (!kxn::aux_header_valid(w)) return Outcome::Status;
        const std::uint32_t n = r.next_word();
        switch (kxn::aux_header_tag(w)) {
        case kxn::kAuxTagCo:
            r.auxdata_class_index(n, false);
            break;
        case kxn::kAuxTagCt:
            r.auxdata_class_index(n, true);
            break;
        case kxn::kAuxTagNt:
            r.auxdata_temparr_sizes(n);
            break;
        case kxn::kAuxTagKS:
            if (r.auxdata_read_const_extent_descriptor(n) != 0) return Outcome::Status;
            break;
        case kxn::kAuxTagKA:
            r.const_extents_present = true;
            r.deserialize_skip_words(n);
            break;
        default:
            return Outcome::Status;
        }
    }

    std::vector<char> buf(8192);
    std::vector<unsigned> arr;
    int object = 0;
    for (;;) {
        const std::uint32_t kind = r.next_word();
        switch (kind) {
        case kWord:
            r.next_word();
            break;
        case kU64:
            r.deserialize_uint64();
            break;
        case kBuf:
            r.deserialize_buf_withlen(static_cast<unsigned>(buf.size()), buf.data());
            break;
        case kStr:
            r.deserialize_str();
            break;
        case kShared: {
            const void *where = nullptr;
            auto [obj, slot] = r.deserialize_shared_obj_func(&where);
            if (slot != nullptr) *slot = &object;
            (void)obj;
            break;
        }
        case kOpType: {
            const std::uint32_t idx = r.next_word() & 0x0FFFFFFF;
            if (idx >= r.op_types.size()) kxn::deserialize_op_idx_slow(r, idx);
            break;
        }
        case kTensorType: {
            bool anonymous = false;
            std::uint32_t w = r.next_word();
            (void)kxn::tensor_factory_lookup(r, w & 0x7FFFFFFF);
            (void)anonymous;
            break;
        }
        case kSkip:
            r.deserialize_skip_words(r.next_word());
            break;
        case kArray: {
            const std::uint32_t n = r.next_word();
            if (n > 4096) return Outcome::Stopped; // the record reader's own bound
            arr.resize(n);
            r.deserialize_uint32_arr_sizet(arr.data(), n);
            break;
        }
        case kX3:
            r.deserialize_uint32_x3();
            break;
        case kEnd:
            return r.pending_error != nullptr ? Outcome::Pending : Outcome::Success;
        default:
            return Outcome::Stopped;
        }
    }
}

const std::set<std::string> kReaderFailures = {
    "deserialize underflow",     "Deserializing too many bytes",  "object failed to resolve",
    "Op deserialization failed", "tensor deserialization failed", "Aux Data must be at least 2 words long",
    "op class name not found",   "tensor class name not found",
};

// Runs the reading over the first `bytes` bytes; returns the outcome, or fails the test on anything
// that is not one of the reader's failures.
std::optional<Outcome> run(const fx::graph::WordStream &s, std::size_t bytes, std::string &failure) {
    fx::graph::ExactBuffer buf(s, bytes);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    try {
        return read_graph(r);
    } catch (const std::length_error &e) {
        failure = e.what();
        EXPECT_EQ(failure, "deserialize underflow");
    } catch (const std::runtime_error &e) {
        failure = e.what();
        EXPECT_EQ(kReaderFailures.count(failure), 1u) << failure;
    }
    return std::nullopt;
}

TEST(StreamRobustness, ComposedStreamReadsBack) {
    register_types();
    const fx::graph::WordStream s = compose(20);
    std::string failure;
    deser_test::LogCapture quiet(0);
    EXPECT_EQ(run(s, s.size_bytes(), failure), Outcome::Success) << failure;
}

TEST(StreamRobustness, EveryTruncationFails) {
    register_types();
    const fx::graph::WordStream s = compose(20);
    deser_test::LogCapture quiet(0);
    for (std::size_t words = 0; words < s.size_words(); ++words) {
        for (std::size_t extra : {0u, 2u}) { // whole words, and a stream ending inside a word
            std::string failure;
            const std::optional<Outcome> o = run(s, 4 * words + extra, failure);
            EXPECT_TRUE(!o || *o != Outcome::Success) << "cut at word " << words;
            quiet.clear();
        }
    }
}

TEST(StreamRobustness, EveryCorruptedWordEndsInTheReadersFailures) {
    register_types();
    const fx::graph::WordStream good = compose(20);
    deser_test::LogCapture quiet(0);
    for (std::size_t i = 0; i < good.size_words(); ++i) {
        for (std::uint32_t v : {0u, 0xFFFFFFFFu, good[i] ^ 0xFFFFFFFFu, good[i] + 1, good[i] ^ 0x80000000u, 0x7FFFFFFFu,
                                3u, 0x40000000u}) {
            fx::graph::WordStream s = good;
            s[i] = v;
            std::string failure;
            run(s, s.size_bytes(), failure);
            quiet.clear();
            if (HasFailure()) {
                ADD_FAILURE() << "word " << i << " = 0x" << std::hex << v;
                return;
            }
        }
    }
}

TEST(StreamRobustness, LargeStreamCutAroundItsWindows) {
    register_types();
    const fx::graph::WordStream s = compose(2500); // several 32 KiB windows
    ASSERT_GT(s.size_bytes(), 4u * 32768);
    deser_test::LogCapture quiet(0);
    std::string failure;
    EXPECT_EQ(run(s, s.size_bytes(), failure), Outcome::Success) << failure;
    // Cuts every 997 words, and at every word within 16 of a 32 KiB step from the stream start.
    std::set<std::size_t> cuts;
    for (std::size_t w = 0; w < s.size_words(); w += 997)
        cuts.insert(w);
    for (std::size_t b = 0; b < s.size_words() + 8192; b += 8192)
        for (std::size_t w = b > 16 ? b - 16 : 0; w < b + 16 && w < s.size_words(); ++w)
            cuts.insert(w);
    EXPECT_GT(cuts.size(), 300u);
    for (std::size_t words : cuts) {
        const std::optional<Outcome> o = run(s, 4 * words, failure);
        EXPECT_TRUE(!o || *o != Outcome::Success) << "cut at word " << words;
        quiet.clear();
    }
}

} // namespace
