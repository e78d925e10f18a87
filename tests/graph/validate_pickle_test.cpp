// Validating pickles and barrels against a described target through the C entry, without a restore.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

using fx::pickle::aux;
using fx::pickle::AuxRecord;
using fx::pickle::tag;

// A tag keeps its first character in the low byte: 'Z', 'q' is 0x715a in the log message expected
// below. The cases treat kHR as the matrix-unit run list and kLR as the element-wise one.
constexpr std::uint32_t kHR = tag('H', 'R');
constexpr std::uint32_t kLR = tag('L', 'R');

// The defaults fit a default make_pickle(), which validates to 0, so a test names just the
// arguments up to the one it changes. Fields not set here are zero.
PickleValidationInfo target(std::uint32_t arch = 73, std::uint32_t teml = 1, std::uint32_t sarn = 1,
                            std::uint32_t rqx = 1, std::uint32_t vtcm_kib = 8192) {
    PickleValidationInfo t{};
    t.vtcm_available = vtcm_kib;
    t.arch_version = arch;
    t.teml_thread_count = teml;
    t.sarn_thread_count = sarn;
    t.num_rqx = rqx;
    return t;
}

// Header value 1 is the memory need in units of 256 bytes while the target counts KiB, so the
// default 16 asks for 4 of the 8192 available. Value 3 is the lowest architecture accepted.
fx::graph::WordStream make_pickle(std::vector<AuxRecord> aux1 = {}, std::uint32_t min_arch = 73,
                                  std::uint32_t vtcm256 = 16) {
    fx::pickle::PickleSpec spec;
    spec.header.values[1] = vtcm256;
    spec.header.values[3] = min_arch;
    spec.aux1 = std::move(aux1);
    return fx::pickle::pickle(spec);
}

// In these tests 0 means the pickle fits the target, 1 that it is refused, and 2 that it is
// accepted by a target offering more than it was made for, such as a newer architecture or a
// second matrix thread with no matrix list.
int validate(const PickleValidationInfo &t, const fx::graph::WordStream &s) {
    const fx::graph::ExactBuffer buf(s);
    return kestrel_nn_validate_pickle(0, &t, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length());
}

// The expected texts include the origin, the number after it and the final newline, so a change to
// any of these in the library's log breaks the match.
const std::string kTemlMessage =
    "validate_pickle:154::ERROR:No Teml threads were specified but the pickle has Teml runlist\n";

TEST(ValidatePickle, TargetAgainstHeaderAndRunLists) {
    struct Case {
        const char *what;
        std::vector<AuxRecord> aux1;
        PickleValidationInfo t;
        int expected;
        std::string message; // empty: nothing logged
    };
    // A missing element-wise thread is refused without a log line, unlike a missing matrix thread,
    // so that case has result 1 and an empty message. The two header cases fail differently:
    // 0x52480000 carries the printable tag 0x5248 but not the low half 0xadfe, while 0x5201adfe
    // has that half and a tag whose low byte, 0x01, is unprintable.
    const Case cases[] = {
        {"same architecture", {}, target(73), 0, ""},
        {"newer architecture", {}, target(75), 2, ""},
        {"older architecture", {}, target(69), 1, "validate_pickle:77::ERROR:Pickle requires min_arch 73, got 69\n"},
        {"two matrix threads, no matrix list", {}, target(73, 2), 2, ""},
        {"matrix list, no matrix thread", {aux(kHR, {5})}, target(73, 0), 1, kTemlMessage},
        {"matrix list, one matrix thread", {aux(kHR, {5})}, target(73, 1), 0, ""},
        {"matrix list, newer architecture", {aux(kHR, {5})}, target(75, 4), 2, ""},
        {"element-wise list, no element-wise thread", {aux(kLR, {3})}, target(73, 1, 0), 1, ""},
        {"element-wise list, one element-wise thread", {aux(kLR, {3})}, target(73, 1, 1), 0, ""},
        {"known records skipped", {aux(tag('P', 'F'), {1, 2, 3}), aux(tag('K', 'A'), {})}, target(), 0, ""},
        {"flagged unknown record", {aux(tag('Z', 'q', true), {9, 9})}, target(), 0, ""},
        {"unflagged unknown record",
         {aux(tag('Z', 'q'), {9})},
         target(),
         1,
         "validate_pickle:99::ERROR:Aux Record not recognized, tag = 0x0000715a\n"},
        {"bad header word",
         {AuxRecord{kHR, {1}, 0x52480000u, std::nullopt}},
         target(),
         1,
         "validate_pickle:93::ERROR:Bad aux header format, header word = 0x52480000\n"},
        {"unprintable tag",
         {AuxRecord{0, {1}, fx::graph::aux_header(0x5201), std::nullopt}},
         target(),
         1,
         "validate_pickle:93::ERROR:Bad aux header format, header word = 0x5201adfe\n"},
    };
    // The capture is created per case, so an expected empty log cannot be spoiled by the message
    // of an earlier one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_EQ(validate(c.t, make_pickle(c.aux1)), c.expected);
        if (c.message.empty()) {
            EXPECT_EQ(log.all(), "");
        } else {
            EXPECT_TRUE(log.contains(c.message)) << log.all();
        }
    }
}

TEST(ValidatePickle, OnlyTheFirstSectionIsInspected) {
    // A matrix-unit run list named in the second section does not need a matrix thread.
    fx::pickle::PickleSpec spec;
    spec.header.values[3] = 73;
    // Either record would give 1 in the first section: the run list because the target has no
    // matrix thread, the other because its unknown tag is not flagged.
    spec.aux2 = std::vector<AuxRecord>{aux(kHR, {5}), aux(tag('Z', 'q'), {1})};
    EXPECT_EQ(validate(target(73, 0), fx::pickle::pickle(spec)), 0);
}

TEST(ValidatePickle, HeaderRefusals) {
    support::LogCapture log;
    // A need of 4096 in the header is 1024 in the target's unit.
    EXPECT_EQ(validate(target(73, 1, 1, 1, 100), make_pickle({}, 73, 4096)), 1);
    EXPECT_TRUE(log.contains("validate_pickle:72::ERROR:Pickle requires 1024 vtcm, available 100\n")) << log.all();
    // A need equal to what is available is accepted, so the comparison refuses just targets with
    // less.
    EXPECT_EQ(validate(target(73, 1, 1, 1, 1024), make_pickle({}, 73, 4096)), 0);

    fx::pickle::PickleSpec spec;
    spec.header.content_type = 2;
    EXPECT_EQ(validate(target(), fx::pickle::pickle(spec)), 1);
    EXPECT_TRUE(log.contains("validate_pickle:64::ERROR:Expected content type 1, got 2\n")) << log.all();

    // Resetting the spec restores the content type, leaving the size tag as the one defect;
    // otherwise the refusal could come from either.
    spec = {};
    spec.header.size_tag = 0x1234;
    EXPECT_EQ(validate(target(), fx::pickle::pickle(spec)), 1);
    EXPECT_TRUE(log.contains("validate_pickle:59::ERROR:Bad header, code = -3\n")) << log.all();
}

TEST(ValidatePickle, ClassIndexRecords) {
    // The second character picks the kind of name: 'o' lists operator classes and 't' tensor
    // classes, each looked up separately and with its own message.
    auto class_record = [](char second, std::vector<std::string> names) {
        fx::graph::ClassIndexSpec spec;
        spec.names = std::move(names);
        return aux(tag('C', second), fx::graph::class_index_payload(spec));
    };
    support::LogCapture log;
    EXPECT_EQ(validate(target(), make_pickle({class_record('o', {"Const"}), class_record('t', {"s4"})})), 0);
    // The known name comes first, so the lookup has to go on past a match to find the unknown one.
    EXPECT_EQ(validate(target(), make_pickle({class_record('o', {"Const", "NoSuchOpAnywhere"})})), 1);
    EXPECT_TRUE(log.contains("validate_pickle:110::ERROR:op class name not found\n")) << log.all();
    EXPECT_EQ(validate(target(), make_pickle({class_record('t', {"no-such-tensor"})})), 1);
    EXPECT_TRUE(log.contains("validate_pickle:119::ERROR:tensor class name not found\n")) << log.all();
}

TEST(ValidatePickle, MalformedBuffersAreInvalid) {
    const PickleValidationInfo t = target();
    const std::uint8_t two[2] = {0x2b, 0xf7};
    // A null buffer with a nonzero length, a buffer shorter than one word and a null target must
    // each come back as 1 instead of crashing.
    EXPECT_EQ(kestrel_nn_validate_pickle(0, &t, nullptr, 100), 1);
    EXPECT_EQ(kestrel_nn_validate_pickle(0, &t, two, 2), 1);
    EXPECT_EQ(kestrel_nn_validate_pickle(0, nullptr, two, 2), 1);
    fx::graph::WordStream other;
    other.words({0x12345678, 0, 0, 0});
    EXPECT_EQ(validate(t, other), 1);

    // A record whose length runs past the end of the pickle, and a pickle cut inside its header or its
    // records: refused without reading past the buffer.
    support::LogCapture log(0);
    EXPECT_EQ(validate(t, make_pickle({AuxRecord{kHR, {1}, std::nullopt, 0x10000000u}})), 1);
    const fx::graph::WordStream full = make_pickle({aux(kHR, {1, 2, 3, 4})});
    // Three bytes is less than a single word. The last length follows the size of the full pickle,
    // so it stays a real cut if the format grows. The exact-size copy holds just that prefix, and
    // its length is what the validator is told.
    for (std::size_t bytes : {std::size_t{3}, std::size_t{12}, std::size_t{40}, full.size_bytes() / 2}) {
        SCOPED_TRACE(bytes);
        const fx::graph::ExactBuffer cut(full, bytes);
        EXPECT_EQ(kestrel_nn_validate_pickle(0, &t, reinterpret_cast<const std::uint8_t *>(cut.data()), cut.length()),
                  1);
    }
}

TEST(ValidatePickle, Barrels) {
    const fx::graph::WordStream p = make_pickle();
    const fx::graph::WordStream three = fx::pickle::core_barrel({p, p, p});
    support::LogCapture log;
    // Three pickles on three cores fit; with two cores the same barrel is refused, though each
    // pickle alone would pass.
    EXPECT_EQ(validate(target(73, 1, 1, 3), three), 0);
    EXPECT_EQ(validate(target(73, 1, 1, 2), three), 1);
    EXPECT_TRUE(
        log.contains("validate_pickle:41::ERROR:Number of pickles in the barrel are greater than number of RQXs\n"));

    // The first pickle answers 2: the others are not looked at (the third would be refused), and the core
    // count is not checked.
    log.clear();
    // The first element asks for 70 on a 73 target, the newer-architecture answer 2. The third,
    // asking for 99, would give 1, as would three pickles on one core.
    const fx::graph::WordStream newer = fx::pickle::core_barrel({make_pickle({}, 70), p, make_pickle({}, 99)});
    EXPECT_EQ(validate(target(73, 1, 1, 1), newer), 2);
    EXPECT_EQ(log.all(), "");
    // A refused element is reported at once.
    EXPECT_EQ(validate(target(73, 1, 1, 3), fx::pickle::core_barrel({p, make_pickle({}, 99), p})), 1);

    // The metadata blob and elements that are no pickle are skipped.
    fx::graph::BarrelSpec spec;
    spec.blobs = {{fx::pickle::kMetadataBlob, {1, 2, 3, 4}, std::nullopt}, {0x10000, p.data(), std::nullopt}};
    // The mode is the number of elements. Two are listed for a target with one core and the answer
    // is still 0, so a skipped element does not count against the cores.
    spec.mode = 2;
    EXPECT_EQ(validate(target(73, 1, 1, 1), fx::graph::barrel(spec)), 0);

    // No elements at all.
    spec.mode = 0;
    // The count governs, not the blobs still in the spec: zero elements are not more than zero
    // cores.
    EXPECT_EQ(validate(target(73, 1, 1, 0), fx::graph::barrel(spec)), 0);
}

TEST(ValidatePickle, BarrelElementsOutsideTheBufferAreSkipped) {
    const fx::graph::WordStream p = make_pickle({}, 99); // would be refused if it were read
    fx::graph::BarrelSpec spec;
    spec.mode = 2;
    spec.blobs = {{0x10000, make_pickle().data(), std::nullopt}, {0x20000, p.data(), 0x10000000u}};
    // The first element is valid and is the one validated; a 99 read from the second would have
    // turned the answer into 1.
    EXPECT_EQ(validate(target(73, 1, 1, 1), fx::graph::barrel(spec)), 0);
    // More elements counted than the table holds pairs for.
    spec.mode = 50;
    EXPECT_EQ(validate(target(73, 1, 1, 1), fx::graph::barrel(spec)), 0);
    // A blob id with its top byte set.
    spec.mode = 2;
    // This blob has no override and lies within the buffer, so its id alone must cause the skip.
    spec.blobs[1] = {0x01020000, p.data(), std::nullopt};
    EXPECT_EQ(validate(target(73, 1, 1, 1), fx::graph::barrel(spec)), 0);
}

TEST(ValidatePickle, BarrelWithoutContentRecord) {
    struct Case {
        const char *what;
        fx::graph::WordStream barrel;
    };
    fx::graph::BarrelSpec short_toc;
    short_toc.blobs = {{0x10001, make_pickle().data(), std::nullopt}};
    short_toc.toc_length = 4;
    fx::graph::WordStream tiny;
    tiny.words({fx::graph::kBarrelMagic, 8, 0, 0, 0, 0, 0});
    // Copied from the short table and then given back its normal length, so the two-word header is
    // the one thing wrong.
    fx::graph::BarrelSpec no_header = short_toc;
    no_header.toc_length.reset();
    no_header.header_words = 2;
    const Case cases[] = {
        {"content record of four words", fx::graph::barrel(short_toc)},
        {"31 bytes", tiny},
        {"header too short for the record", fx::graph::barrel(no_header)},
    };
    // The barrels built around a valid pickle are refused too, because the content record is
    // needed before any element can be found.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_EQ(validate(target(), c.barrel), 1);
        EXPECT_TRUE(log.contains("c_interface:2541::ERROR:Unable to get content record from barrel.\n")) << log.all();
    }
}

} // namespace
