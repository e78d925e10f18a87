// The reference matcher below uses std::regex, whose inlined internals trip a false -Wmaybe-uninitialized
// in sanitizer builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kxn/env_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/environment.h"
#include "kxn/log.h"
#include "support/rng.h"

namespace {

using kxn::EnvOptionSettings;
using kxn::ErrorInjectionSpec;

// Checks how the option string given at open is read and what environment comes out of it.
// Hand-written strings with expected settings come first, then numbers out of range and very long
// input, then random strings compared with a std::regex reference. The last tests go through
// open_env_with_options and look at the environment's fields and the log. The log level, thread
// maxima and debug sink are shared beyond one test, so the fixture sets them up and puts them
// back.
class EnvOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_maxima = kxn::hw_thread_maxima();
        // At level 2 the creation line is not written, so a test can expect an empty log unless
        // something went wrong.
        SetLogPriorityLevel(2);
        // The sink captures this, so TearDown has to remove it through reset_fakes before the
        // fixture is destroyed.
        host::set_debug_sink([this](const host::DebugLine &l) { lines.push_back(l.text); });
    }
    void TearDown() override {
        kxn::hw_thread_maxima() = saved_maxima;
        host::reset_fakes();
        // Some tests raise the level to 3; without this it would carry over into whatever runs
        // next.
        SetLogPriorityLevel(2);
    }
    kxn::HwThreadMaxima saved_maxima;
    // Complete texts including the trailing newline, in the order written. Tests that compare the
    // whole vector clear it first if earlier steps may have logged.
    std::vector<std::string> lines;
};

// One expected injection. Its first flag is left out because expect_settings derives it from the
// position.
struct Ei {
    std::string name;
    int a, b, c;
};

struct ParseCase {
    const char *options; // may be null
    bool create_threads;
    std::uint32_t priority;
    std::vector<Ei> injections;
    // Empty when the key is absent and also when it has no value: an empty path is not reported as
    // an empty string.
    std::optional<std::string> prof_out;
};

// Compares field by field. The size assertion guards the indexing below it, and on failure returns
// from this helper only, so the caller's loop goes on to its next case.
void expect_settings(const EnvOptionSettings &got, const ParseCase &want) {
    EXPECT_EQ(got.create_threads, want.create_threads);
    EXPECT_EQ(got.priority, want.priority);
    ASSERT_EQ(got.error_injections.size(), want.injections.size());
    for (std::size_t i = 0; i < want.injections.size(); ++i) {
        const ErrorInjectionSpec &g = got.error_injections[i];
        const Ei &w = want.injections[i];
        EXPECT_EQ(g.name, w.name) << i;
        EXPECT_EQ(g.a, w.a) << i;
        EXPECT_EQ(g.b, w.b) << i;
        EXPECT_EQ(g.c, w.c) << i;
        // Exactly the first item that was kept carries the flag, whatever was skipped in front of
        // it.
        EXPECT_EQ(g.first, i == 0) << i;
    }
    EXPECT_EQ(got.prof_out, want.prof_out);
}

TEST_F(EnvOptionsTest, KeysAreFoundAnywhereAndReadAsTheirPatternsSay) {
    const std::optional<std::string> none;
    // A key without a usable value is passed over and the search goes on:
    // "&kesnn_workers=&kesnn_workers=0" turns threads off. The first usable value then wins, so
    // "=1" followed by "=0" leaves them on. Digits stop at the first other character, which makes
    // 0x10 read as 0. Priority keeps 16 bits: 65537 = 0x10001 gives 1, and 2147483647 gives
    // 0xffff.
    const ParseCase cases[] = {
        {nullptr, true, 0, {}, none},
        {"", true, 0, {}, none},
        {"unrelated text", true, 0, {}, none},
        // priority: decimal, low 16 bits, first occurrence wins
        {"&kesnn_env_priority=192", true, 0xc0, {}, none},
        {"&kesnn_env_priority=65537", true, 1, {}, none},
        {"&kesnn_env_priority=2147483647", true, 0xffff, {}, none},
        {"&kesnn_env_priority=5&kesnn_env_priority=7", true, 5, {}, none},
        {"&kesnn_env_priority=-5", true, 0, {}, none},
        {"&kesnn_env_priority=&kesnn_env_priority=9", true, 9, {}, none},
        {"&kesnn_env_priority=0x10", true, 0, {}, none},
        {"&kesnn_env_priority=0192", true, 0xc0, {}, none},
        // workers: only 0 turns the threads off
        {"kesnn_workers=0", true, 0, {}, none},
        {"abc&kesnn_workers=0xyz", false, 0, {}, none},
        {"&kesnn_workers=5", true, 0, {}, none},
        {"&kesnn_workers=", true, 0, {}, none},
        {"&kesnn_workers=00000", false, 0, {}, none},
        {"&kesnn_workers=&kesnn_workers=0", false, 0, {}, none},
        {"&kesnn_workers=1&kesnn_workers=0", true, 0, {}, none},
        {"&KESNN_WORKERS=0", true, 0, {}, none},
        {"&kesnn_workers =0", true, 0, {}, none},
        // profile output: up to the next '&', '=' or ','
        {"&kesnn_prof_out=/tmp/p.json&kesnn_workers=0", false, 0, {}, std::string("/tmp/p.json")},
        {"&kesnn_prof_out=a,b", true, 0, {}, std::string("a")},
        {"&kesnn_prof_out=a=b", true, 0, {}, std::string("a")},
        {"&kesnn_prof_out=with space\n", true, 0, {}, std::string("with space\n")},
        {"&kesnn_prof_out=", true, 0, {}, none},
        {"&kesnn_prof_out==x&kesnn_prof_out=y", true, 0, {}, std::string("y")},
        {"&kesnn_prof_out=x&kesnn_prof_out=y", true, 0, {}, std::string("x")},
        // error injection: every complete item, left to right
        {"&kesnn_ei=foo,1,-2,3&kesnn_ei=bar_9,0,0,-0", true, 0, {{"foo", 1, -2, 3}, {"bar_9", 0, 0, 0}}, none},
        {"&kesnn_ei=foo,1,2", true, 0, {}, none},
        {"&kesnn_ei=foo,1,2,", true, 0, {}, none},
        {"&kesnn_ei=foo,1,2,3x", true, 0, {{"foo", 1, 2, 3}}, none},
        {"&kesnn_ei=foo,1,2,3,4", true, 0, {{"foo", 1, 2, 3}}, none},
        {"&kesnn_ei=foo-bar,1,2,3", true, 0, {}, none},
        {"&kesnn_ei=,1,2,3", true, 0, {}, none},
        {"&kesnn_ei=a,-,2,3", true, 0, {}, none},
        {"&kesnn_ei=a,--1,2,3", true, 0, {}, none},
        {"&kesnn_ei=a,+1,2,3", true, 0, {}, none},
        {"&kesnn_ei=a, 1,2,3", true, 0, {}, none},
        {"&kesnn_ei=&kesnn_ei=a,1,2,3", true, 0, {{"a", 1, 2, 3}}, none},
        {"&kesnn_ei=a,1,2,3&kesnn_ei=a,4,5,6", true, 0, {{"a", 1, 2, 3}, {"a", 4, 5, 6}}, none},
        {"&kesnn_ei=a,1,2,3&kesnn_ei=b,1", true, 0, {{"a", 1, 2, 3}}, none},
        {"x&kesnn_ei=a,1,2,3&kesnn_ei=b,4,5,6y", true, 0, {{"a", 1, 2, 3}, {"b", 4, 5, 6}}, none},
        {"&kesnn_ei=a,-2147483648,2147483647,007", true, 0, {{"a", -2147483647 - 1, 2147483647, 7}}, none},
        {"&kesnn_ei=a,1,2,3&kesnn_env_priority=192&kesnn_prof_out=f&kesnn_workers=0",
         false,
         0xc0,
         {{"a", 1, 2, 3}},
         std::string("f")},
    };
    for (const ParseCase &c : cases) {
        // The null row needs its own text, as building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(c.options ? std::string("\"") + c.options + "\"" : "null");
        EnvOptionSettings s;
        s.create_threads = false; // the parse starts from the defaults, not from what out held
        s.priority = 77;
        ASSERT_TRUE(kxn::parse_env_options(c.options, s));
        expect_settings(s, c);
    }
    // lines is not cleared inside the loop, so this covers every row: malformed items are dropped
    // without a message.
    EXPECT_TRUE(lines.empty());
}

// A number outside the int range skips its item with the conversion's error; the next item that applies
// is then the first.
TEST_F(EnvOptionsTest, ErrorInjectionNumberOutOfRangeSkipsTheItem) {
    // Each string puts the bad number in a different position. 2147483648 and -2147483649 lie one
    // past either end of int, whose exact limits are accepted in the table above.
    const char *cases[] = {
        "&kesnn_ei=foo,12345678901,2,3&kesnn_ei=bar,1,2,3",
        "&kesnn_ei=foo,1,2147483648,3&kesnn_ei=bar,1,2,3",
        "&kesnn_ei=foo,1,2,-2147483649&kesnn_ei=bar,1,2,3",
    };
    for (const char *options : cases) {
        SCOPED_TRACE(options);
        // Cleared per case so that exactly one error line can be expected from each.
        lines.clear();
        EnvOptionSettings s;
        ASSERT_TRUE(kxn::parse_env_options(options, s));
        // bar must come out flagged as first: the skipped foo leaves the list empty and does not
        // use the flag up.
        expect_settings(s, {options, true, 0, {{"bar", 1, 2, 3}}, std::nullopt});
        // The final word is the what() text of the out_of_range that libstdc++ throws from
        // std::stoi.
        EXPECT_EQ(lines,
                  std::vector<std::string>{"c_interface:121::ERROR:Problem with error injection parameters: stoi\n"});
    }
}

// A worker or priority number that an int cannot hold makes the open fail rather than guess.
TEST_F(EnvOptionsTest, WorkerOrPriorityBeyondIntIsRefused) {
    // 2147483648 is one above the largest priority accepted. In the last string a valid worker
    // count does not rescue the bad priority: either number out of range refuses the whole string,
    // where a bad injection costs just its own item.
    const char *cases[] = {"&kesnn_workers=99999999999", "&kesnn_env_priority=2147483648",
                           "&kesnn_workers=0&kesnn_env_priority=123456789012345678901234567890"};
    for (const char *options : cases) {
        SCOPED_TRACE(options);
        EnvOptionSettings s;
        EXPECT_FALSE(kxn::parse_env_options(options, s));
    }
}

// Client strings of any length are read without recursion or over-read.
TEST_F(EnvOptionsTest, LongStrings) {
    // About a million characters, enough to exhaust the stack of a matcher that recurses per
    // character, as libstdc++'s std::regex does. The expected values are therefore written out
    // here instead of taken from reference_parse.
    const std::size_t n = 1 << 20;
    EnvOptionSettings s;
    std::string opt = "&kesnn_prof_out=" + std::string(n, 'a');
    ASSERT_TRUE(kxn::parse_env_options(opt.c_str(), s));
    ASSERT_TRUE(s.prof_out.has_value());
    EXPECT_EQ(s.prof_out->size(), n);

    // The value is still 0 however many digits it has, so overflow must be judged by value and not
    // by digit count.
    opt = "&kesnn_workers=" + std::string(n, '0');
    ASSERT_TRUE(kxn::parse_env_options(opt.c_str(), s));
    EXPECT_FALSE(s.create_threads);

    opt = "&kesnn_env_priority=" + std::string(n, '1');
    // The same length in ones does not fit an int, and the parse has to fail rather than wrap.
    EXPECT_FALSE(kxn::parse_env_options(opt.c_str(), s));

    opt = "&kesnn_ei=" + std::string(n, 'n') + ",1,2,3";
    ASSERT_TRUE(kxn::parse_env_options(opt.c_str(), s));
    ASSERT_EQ(s.error_injections.size(), 1u);
    EXPECT_EQ(s.error_injections[0].name.size(), n);

    opt.clear();
    for (int i = 0; i < 50000; ++i)
        opt += "&kesnn_ei=e,1,2," + std::to_string(i);
    ASSERT_TRUE(kxn::parse_env_options(opt.c_str(), s));
    // s still held the single item of the previous parse, so an exact 50000 also shows that
    // results are replaced, not appended to.
    ASSERT_EQ(s.error_injections.size(), 50000u);
    EXPECT_EQ(s.error_injections.back().c, 49999);

    // A key cut off at the very end of the string.
    for (const char *tail : {"&kesnn_ei=a,1,2,-", "&kesnn_ei=a,1,", "&kesnn_ei=a", "&kesnn_ei=", "&kesnn_e",
                             "&kesnn_prof_out=", "&kesnn_workers=", "&kesnn_env_priority="}) {
        SCOPED_TRACE(tail);
        const std::string exact(tail); // a heap copy exactly as long as the text, so ASan sees an over-read
        // An incomplete key is no error: the parse succeeds and simply finds nothing.
        ASSERT_TRUE(kxn::parse_env_options(exact.c_str(), s));
        // On the first pass s enters with 50000 items, so this also fails if a string without
        // items leaves old ones behind.
        EXPECT_TRUE(s.error_injections.empty());
    }
}

// What the regular expressions of the option string, applied as written, make of a string.
EnvOptionSettings reference_parse(const std::string &s, bool &ok) {
    EnvOptionSettings out;
    ok = true;
    // The three numbers may be negative, and nothing is required after the last one, so
    // "foo,1,2,3x" matches with 3 and the x is ignored.
    const std::regex ei("&kesnn_ei=([a-zA-Z0-9_]+),(\\-?\\d+),(\\-?\\d+),(\\-?\\d+)");
    const std::regex prof("&kesnn_prof_out=([^&=,]+)");
    const std::regex workers("&kesnn_workers=(\\d+)");
    const std::regex prio("&kesnn_env_priority=([0-9]+)");
    // The iterator resumes after each match, which gives the items left to right without overlap.
    for (auto it = std::sregex_iterator(s.begin(), s.end(), ei); it != std::sregex_iterator(); ++it) {
        // Inside the loop, so that a number out of range loses its own item and the later ones are
        // still read.
        try {
            const int a = std::stoi((*it)[2]);
            const int b = std::stoi((*it)[3]);
            const int c = std::stoi((*it)[4]);
            // Reached after all three conversions have succeeded, so no partial item is stored.
            // The flag is worked out from the list before the push: true while nothing has been
            // kept.
            out.error_injections.push_back({(*it)[1], a, b, c, out.error_injections.empty()});
        } catch (const std::out_of_range &) {
        }
    }
    std::smatch m;
    if (std::regex_search(s, m, prof)) out.prof_out = m[1];
    // One try for both keys: an overflowing worker count also skips the priority. That is enough
    // because the caller compares no fields once ok is false.
    try {
        if (std::regex_search(s, m, workers)) out.create_threads = std::stoi(m[1]) != 0;
        // Converted as an int first and then cut to 16 bits, so 65537 becomes 1 while 3000000000
        // throws and is refused.
        if (std::regex_search(s, m, prio)) out.priority = static_cast<std::uint16_t>(std::stoi(m[1]));
    } catch (const std::out_of_range &) {
        ok = false;
    }
    return out;
}

// Random strings built from fragments of the keys and the characters that end their values: the reader
// gives what the patterns give.
TEST_F(EnvOptionsTest, AgreesWithTheKeyPatternsOnRandomStrings) {
    // "&kesnn_" followed by "ei=" forms a whole key from two pieces, and "x,1,2,3" after it
    // completes an item. The comma is listed twice and so drawn twice as often. 3000000000 fits an
    // unsigned 32-bit number but not an int, which catches a reader that checks against the wrong
    // limit.
    const char *fragments[] = {"&kesnn_ei=",
                               "&kesnn_prof_out=",
                               "&kesnn_workers=",
                               "&kesnn_env_priority=",
                               "&kesnn_",
                               "ei=",
                               ",",
                               ",",
                               "-",
                               "0",
                               "1",
                               "7",
                               "99999999999",
                               "a",
                               "Z",
                               "_",
                               "&",
                               "=",
                               " ",
                               "x,1,2,3",
                               "3000000000"};
    // The seed is a constant and the trace prints the string that was built, so a mismatch can be
    // copied into the table of cases above.
    support::Rng rng(0x5EED0E57);
    // Both bounds are inclusive, hence the -1. A length of 0 gives the empty string.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1), len(0, 14);
    for (int iter = 0; iter < 4000; ++iter) {
        std::string s;
        for (std::size_t k = len(rng); k > 0; --k)
            s += fragments[pick(rng)];
        SCOPED_TRACE("\"" + s + "\"");
        bool ref_ok = false;
        const EnvOptionSettings want = reference_parse(s, ref_ok);
        EnvOptionSettings got;
        const bool ok = kxn::parse_env_options(s.c_str(), got);
        ASSERT_EQ(ok, ref_ok);
        // After a refusal the settings are unspecified for this comparison: the reference may have
        // stopped halfway through.
        if (!ok) continue;
        ASSERT_EQ(got.create_threads, want.create_threads);
        ASSERT_EQ(got.priority, want.priority);
        ASSERT_EQ(got.prof_out, want.prof_out);
        ASSERT_EQ(got.error_injections.size(), want.error_injections.size());
        for (std::size_t i = 0; i < got.error_injections.size(); ++i) {
            const auto &g = got.error_injections[i];
            const auto &w = want.error_injections[i];
            ASSERT_TRUE(g.name == w.name && g.a == w.a && g.b == w.b && g.c == w.c && g.first == w.first) << i;
        }
    }
}

TEST_F(EnvOptionsTest, OpenCreatesTheEnvironmentWithTheParsedSettings) {
    // Changed for this test alone; TearDown puts the saved values back.
    kxn::hw_thread_maxima() = {1, 1, 0};
    SetLogPriorityLevel(3);
    {
        // The block ends this environment before the loop below opens others.
        std::unique_ptr<KestrelNNEnv> env(kxn::open_env_with_options("&kesnn_workers=0&kesnn_env_priority=192"));
        ASSERT_NE(env, nullptr);
        // An unchecked downcast: it relies on the open returning a KestrelEnvImpl, whose fields
        // the base type does not offer here.
        auto *impl = static_cast<KestrelEnvImpl *>(env.get());
        EXPECT_EQ(impl->threads_started, 0u);
        EXPECT_EQ(impl->get_num_vexa_threads(), 0u);
        // Compares the whole log, so with workers off the creation line is the one line written.
        // The priority is printed in hex: 192 shows as c0.
        EXPECT_EQ(lines, std::vector<std::string>{"c_interface:151:Creating environment "
                                                  "(&kesnn_workers=0&kesnn_env_priority=192): Create-threads: 0, "
                                                  "Priority: c0\n"});
    }
    // The cast gives the null entry the type const char *, without which the braced list would
    // have no common element type.
    for (const char *options : {static_cast<const char *>(nullptr), "", "&kesnn_env_priority=150"}) {
        SCOPED_TRACE(options ? options : "null");
        lines.clear();
        std::unique_ptr<KestrelNNEnv> env(kxn::open_env_with_options(options));
        ASSERT_NE(env, nullptr);
        auto *impl = static_cast<KestrelEnvImpl *>(env.get());
        EXPECT_EQ(impl->get_num_vexa_threads(), 1u); // workers on
        // Null and empty strings give the default worker priority. A given one is raised by one
        // for the environment: 150 is stored as 151.
        EXPECT_EQ(impl->priority, options && *options ? 151 : kxn::kDefaultWorkerPriority);
        ASSERT_FALSE(lines.empty());
        const std::string shown = options ? options : "(null)";
        // The line shows the parsed number, not the one the worker gets: 150 is 96 in hex, and 0
        // appears when the default is in use.
        const std::string prio = options && *options ? "96" : "0";
        EXPECT_EQ(lines[0],
                  "c_interface:151:Creating environment (" + shown + "): Create-threads: 1, Priority: " + prio + "\n");
    }
    // Below priority 3 the creation line is not written.
    SetLogPriorityLevel(2);
    lines.clear();
    std::unique_ptr<KestrelNNEnv> env(kxn::open_env_with_options("&kesnn_workers=0"));
    ASSERT_NE(env, nullptr);
    EXPECT_TRUE(lines.empty());
}

TEST_F(EnvOptionsTest, OpenFailsWithTheCreationError) {
    kxn::hw_thread_maxima() = {1, 0, 0};
    // The environment cannot start its worker.
    host::fail_next_thread_creates(1);
    EXPECT_EQ(kxn::open_env_with_options(nullptr), nullptr);
    ASSERT_FALSE(lines.empty());
    // Looks at the last line, as the failing thread start may log lines of its own before it.
    EXPECT_EQ(lines.back(), "c_interface:158::ERROR:Error creating environment\n");
    // This also removes the debug sink, so it has to be set again or the second half would capture
    // nothing.
    host::reset_fakes();
    host::set_debug_sink([this](const host::DebugLine &l) { lines.push_back(l.text); });

    // A priority the string cannot express as an int.
    lines.clear();
    // With workers off no thread is involved: the failure comes from the parse, yet the caller
    // sees the same null and the same message.
    EXPECT_EQ(kxn::open_env_with_options("&kesnn_workers=0&kesnn_env_priority=99999999999"), nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"c_interface:158::ERROR:Error creating environment\n"});
}

} // namespace
