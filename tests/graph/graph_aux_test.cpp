// Auxiliary-data sections: the walk over record headers and what each tag does to the graph and the
// reader, including the records that are refused and those that are logged and skipped.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/runtime_allocator.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

using fx::pickle::aux;
using fx::pickle::tag;

constexpr std::uint32_t kEnd = fx::pickle::kSectionEnd;
constexpr std::uint32_t kSentinel = 0x5E5E5E5E; // follows every section: must be left unread

struct Section {
    std::unique_ptr<Graph> graph = std::make_unique<Graph>();
    std::unique_ptr<fx::graph::ExactBuffer> buffer;
    std::unique_ptr<kxn::Deserializer> reader;
    int result = -1;

    // Runs the walk over the section's words, the first of which the caller has "already read".
    // pad words follow the sentinel, standing for the rest of a serialized graph.
    void run(const fx::graph::WordStream &s, std::size_t pad = 0) {
        fx::graph::WordStream all = s;
        all.word(kSentinel).fill(pad);
        buffer = std::make_unique<fx::graph::ExactBuffer>(all);
        reader = std::make_unique<kxn::Deserializer>(buffer->data(), buffer->length(), graph.get());
        const std::uint32_t first = reader->next_word();
        result = graph->handle_auxdata_deser(*reader, first, kEnd);
    }
    // The words the walk left unread (the sentinel included when it stopped at the end marker).
    std::size_t unread_words() const { return reader->remaining_bytes() / 4; }
};

fx::graph::WordStream section(const std::vector<fx::pickle::AuxRecord> &records) {
    fx::graph::WordStream s;
    return fx::pickle::aux_section(s, records, kEnd);
}

struct Case {
    const char *name;
    fx::graph::WordStream words;
    int result;
    const char *line; // logged, or null
    std::function<void(Section &)> check = nullptr;
    // Words left after the walk when it did not reach the end marker; unset: just the sentinel.
    std::optional<std::size_t> unread = std::nullopt;
    std::size_t pad = 0;
};

std::vector<Case> cases() {
    std::vector<Case> v;
    auto add = [&](Case c) { v.push_back(std::move(c)); };
    auto words = [](std::initializer_list<std::uint32_t> w) {
        fx::graph::WordStream s;
        s.words(w);
        return s;
    };

    add({"empty section", words({kEnd}), 0, nullptr});
    // The rest of the graph must be able to hold that many operator records of two words or more.
    add({"Teml run list size", section({aux(tag('H', 'R'), {12})}), 0, nullptr,
         [](Section &s) {
             EXPECT_EQ(s.graph->run_lists.sets[GraphData::kMatrixList].ops.size(), 12u);
             for (const Op *op : s.graph->run_lists.sets[GraphData::kMatrixList].ops)
                 EXPECT_EQ(op, nullptr);
         },
         std::nullopt, 24});
    add({"Sarn run list size", section({aux(tag('L', 'R'), {3})}), 0, nullptr,
         [](Section &s) { EXPECT_EQ(s.graph->run_lists.sets[GraphData::kEltwiseList].ops.size(), 3u); }, std::nullopt,
         6});
    // A run-list size is refused unread when its length word is wrong.
    add({"Sarn run list of two words", section({aux(tag('L', 'R'), {3, 4})}), 95,
         "graph_auxdata:90::ERROR:incorrect payload size when decoding size of Sarn runlist.\n", nullptr,
         std::size_t(4)});
    add({"Teml run list larger than the stream", section({aux(tag('H', 'R'), {0x7FFFFFFF})}), 95,
         "graph_auxdata:81::ERROR:Teml runlist size 2147483647 exceeds the serialized graph.\n", nullptr,
         std::size_t(2)});
    add({"self-slice counts", section({aux(tag('S', 's'), {3, 0, 0, 0, 0, 4, 9})}), 0, nullptr, [](Section &s) {
             EXPECT_EQ(s.graph->run_lists.self_slice_counts[0], 3u);
             EXPECT_EQ(s.graph->run_lists.self_slice_counts[1], 4u);
         }});
    add({"self-slice counts both zero", section({aux(tag('S', 's'), {0, 1, 2, 3, 4, 0})}), 95,
         "graph_auxdata:118::ERROR:invalid payload for AuxData Ss\n", nullptr, std::size_t(2)});
    // Eleven words are not read at all, so the walk stops with all of them still unread.
    add({"self-slice record of eleven words", section({aux(tag('S', 's'), std::vector<std::uint32_t>(11, 1))}), 95,
         "graph_auxdata:118::ERROR:invalid payload for AuxData Ss\n", nullptr, std::size_t(13)});
    add({"apertures of two words are skipped", section({aux(tag('A', 'S', true), {1, 2}), aux(tag('W', 'C'), {1})}), 0,
         "graph_auxdata:102::ERROR:Incorrect payload size when decoding aperture sizes, defaulting to single "
         "aperture\n",
         [](Section &s) {
             EXPECT_EQ(s.graph->weights_compressed, 1u);
             const auto *ra = dynamic_cast<fa::RuntimeAllocator *>(s.graph->allocator.get());
             EXPECT_EQ(ra->aperture_sizes[0], 0u);
         }});
    add({"apertures", section({aux(tag('A', 'S', true), {65536, 2, 3})}), 0, nullptr, [](Section &s) {
             const auto *ra = dynamic_cast<fa::RuntimeAllocator *>(s.graph->allocator.get());
             EXPECT_EQ(ra->aperture_sizes[0], 65536u);
             EXPECT_EQ(ra->aperture_sizes[2], 3u);
         }});
    add({"unknown mandatory tag", section({aux(tag('Q', 'q'), {1})}), 95,
         "graph_auxdata:214::ERROR:unrecognized aux data tag 0x7151\n", nullptr, std::size_t(3)});
    add({"unknown optional tag is skipped", section({aux(tag('Q', 'q', true), {1, 2, 3}), aux(tag('C', 'F'), {6})}), 0,
         nullptr, [](Section &s) { EXPECT_EQ(s.graph->weights_compression_format, 6u); }});
    add({"header without complement", words({0x43570000u, 1, 1, kEnd}), 95,
         "graph_auxdata:30::ERROR:bad aux header format, header word = 0x43570000\n", nullptr, std::size_t(4)});
    add({"second character a space", words({fx::graph::aux_header(0x2057), 0, kEnd}), 95,
         "graph_auxdata:30::ERROR:bad aux header format, header word = 0x2057dfa8\n", nullptr, std::size_t(3)});
    add({"second character DEL", words({fx::graph::aux_header(0x7F57), 0, kEnd}), 95,
         "graph_auxdata:30::ERROR:bad aux header format, header word = 0x7f5780a8\n", nullptr, std::size_t(3)});
    add({"a word without a tag first", words({0x1234, kEnd}), 95,
         "graph_auxdata:39::ERROR:unexpected aux data header 0x00001234\n", nullptr, std::size_t(2)});
    add({"a word without a tag after a record", words({fx::graph::aux_header(tag('K', 'M')), 1, 7, 0xFFFF, kEnd}), 95,
         "graph_auxdata:39::ERROR:unexpected aux data header 0x0000ffff\n", nullptr, std::size_t(2)});
    add({"input types are appended", section({aux(tag('U', 'I', true), {1, 2, 3})}), 0, nullptr, [](Section &s) {
             EXPECT_EQ(s.graph->options.flarcd_buffer_input_types, (std::vector<std::uint32_t>{9, 1, 2, 3}));
         }});
    add({"output types are appended", section({aux(tag('U', 'O', true), {4})}), 0, nullptr,
         [](Section &s) { EXPECT_EQ(s.graph->options.flarcd_buffer_output_types, (std::vector<std::uint32_t>{4})); }});
    add({"weights-compressed of two words is skipped", section({aux(tag('W', 'C'), {1, 1}), aux(tag('C', 'F'), {2})}),
         0, "graph_auxdata:127::ERROR:Incorrect payload size when decoding if weights are compressed\n",
         [](Section &s) {
             EXPECT_EQ(s.graph->weights_compressed, 0u);
             EXPECT_EQ(s.graph->weights_compression_format, 2u);
         }});
    add({"compression format of no words is skipped", section({aux(tag('C', 'F'), {})}), 0,
         "graph_auxdata:136::ERROR:Incorrect payload size when decoding weights compression format\n"});
    add({"persistent state", section({aux(tag('P', 'S'), {2, 7, 9})}), 0, nullptr, [](Section &s) {
             EXPECT_EQ(s.graph->persistent_state_count, 2u);
             EXPECT_EQ(s.graph->persistent_state_word, 7u);
         }});
    add({"persistent state of one word is skipped", section({aux(tag('P', 'S'), {2})}), 0,
         "graph_auxdata:197::ERROR:Incorrect payload size when decoding if graph has persistent state tensors.\n",
         [](Section &s) { EXPECT_EQ(s.graph->persistent_state_count, 0u); }});
    add({"swizzle flag of two words is skipped", section({aux(tag('R', 'M', true), {1, 2})}), 0,
         "graph_auxdata:145::ERROR:Incorrect payload size when decoding if DLBC RM Swizz is disabled\n"});
    // One-word records of another length: the first word counts, the rest is skipped; none reads nothing.
    add({"checksum and PF flag of odd lengths",
         section({aux(tag('G', 'c', true), {0xABCD, 5, 6}), aux(tag('P', 'F'), {}), aux(tag('K', 'M'), {1, 2})}), 0,
         nullptr, [](Section &s) {
             EXPECT_EQ(s.graph->graph_checksum, 0xABCDu);
             EXPECT_EQ(s.graph->pf_flag, 0);
         }});
    add({"reader flags and modes",
         section({aux(tag('K', 'A'), {1}), aux(tag('D', 'Y'), {}), aux(tag('S', 'I', true), {3}),
                  aux(tag('M', 'o', true), {4, 8, 8}), aux(tag('D', 's', true), {0x137C, 8, 0})}),
         0, nullptr, [](Section &s) {
             EXPECT_TRUE(s.reader->const_extents_present);
             EXPECT_TRUE(s.reader->dynamic_shapes_present);
             EXPECT_EQ(s.graph->aux_si_flag, 1);
             EXPECT_EQ(s.graph->aux_modes, 4u);
         }});
    {
        fx::graph::WordStream s;
        fx::graph::ClassIndexSpec names;
        names.names = {"s4", "nf"};
        fx::graph::aux_class_index(s, true, names);
        fx::graph::aux_temparr_sizes(s, {40, 5});
        s.word(kEnd);
        add({"class index and table sizes", s, 0, nullptr,
             [](Section &sec) {
                 EXPECT_TRUE(sec.reader->class_index_present);
                 EXPECT_EQ(sec.reader->tensor_types.size(), 2u);
                 EXPECT_GE(sec.reader->tensors.capacity(), 40u);
             },
             std::nullopt, 40});
    }
    add({"const-extent descriptor that does not read", section({aux(tag('K', 'S'), {1, 2})}), 95, nullptr, nullptr,
         std::size_t(4)});
    return v;
}

TEST(GraphAux, EveryTagAndEveryRefusal) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(2);
        Section s;
        s.graph->allocator = fa::RuntimeAllocator::make_allocator(*s.graph, false);
        s.graph->options.flarcd_buffer_input_types = {9};
        s.run(c.words, c.pad);
        EXPECT_EQ(s.result, c.result);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        } else if (c.result == 0) {
            for (const std::string &l : log.lines())
                EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
        }
        EXPECT_EQ(s.unread_words(), c.unread.value_or(1) + c.pad);
        if (c.check) c.check(s);
    }
}

// A payload that runs past the stream is the reader's over-read: it throws, the graph's constructor turns
// that into a failed restore.
TEST(GraphAux, PayloadPastTheStreamThrows) {
    for (std::uint32_t t : {tag('K', 'M'), tag('U', 'I', true), tag('Q', 'q', true)}) {
        SCOPED_TRACE(t);
        support::LogCapture log(0);
        fx::graph::WordStream s;
        s.word(fx::graph::aux_header(t)).word(1000).word(1);
        fx::graph::ExactBuffer buf(s);
        Graph g;
        kxn::Deserializer d(buf.data(), buf.length(), &g);
        const std::uint32_t first = d.next_word();
        EXPECT_THROW(g.handle_auxdata_deser(d, first, kEnd), std::length_error);
    }
}

} // namespace
