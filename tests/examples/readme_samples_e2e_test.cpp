// The README's sample outputs are what the programs print on the demo binary, run as `make run` runs them: each
// sample's lines stand in the program's output in the same order and next to each other, a "..." line standing
// for lines left out; only the figures of time (microseconds and shares of the call) may differ.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using examples_test::lines;
using examples_test::ProgramRun;

// The README's indented blocks, each without its indentation.
std::vector<std::vector<std::string>> indentedBlocks(const std::string &text) {
    std::vector<std::vector<std::string>> blocks;
    bool open = false;
    for (const std::string &line : lines(text)) {
        if (line.rfind("    ", 0) != 0) {
            open = false;
            continue;
        }
        if (!open) blocks.emplace_back();
        open = true;
        blocks.back().push_back(line.substr(4));
    }
    return blocks;
}

// A line with its figures of time replaced and its runs of blanks (the columns that align them) made one.
std::string withoutTimes(const std::string &line) {
    static const std::regex time(R"([0-9]+(\.[0-9]+)?(?= us|%))");
    static const std::regex blanks(" +");
    std::string s = std::regex_replace(std::regex_replace(line, time, "#"), blanks, " ");
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Where the sample differs from the output, or "" when each run of its lines between "..." lines stands in the
// output, the runs in order.
std::string disagreement(const std::vector<std::string> &sample, const std::vector<std::string> &output) {
    std::vector<std::string> out;
    for (const std::string &line : output)
        out.push_back(withoutTimes(line));
    // "..." stands at the indentation of the lines it leaves out.
    const auto leftOut = [&](size_t k) {
        const size_t at = sample[k].find_first_not_of(' ');
        return at != std::string::npos && sample[k].compare(at, std::string::npos, "...") == 0;
    };
    size_t from = 0, k = 0;
    while (k < sample.size()) {
        std::vector<std::string> run;
        for (; k < sample.size() && !leftOut(k); ++k)
            run.push_back(withoutTimes(sample[k]));
        for (; k < sample.size() && leftOut(k); ++k) {
        }
        if (run.empty()) continue;
        size_t at = from;
        for (; at + run.size() <= out.size(); ++at) {
            size_t same = 0;
            while (same < run.size() && out[at + same] == run[same])
                ++same;
            if (same == run.size()) break;
        }
        if (at + run.size() > out.size())
            return "the output holds no run of lines \"" + run.front() + "\" ... \"" + run.back() + "\" after line " +
                   std::to_string(from);
        from = at + run.size();
    }
    return "";
}

TEST(ReadmeSamples, AreWhatTheProgramsPrintOnTheDemoBinary) {
    const std::string dir = examples_test::scratchDir("readme_samples");
    // The demo is made where `make run` makes it, relative to where the programs run, so that the paths they
    // print are the README's.
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/build/demo").c_str()), 0);
    const std::string in = "cd " + dir + " && ";
    ASSERT_EQ(std::system((in + NYRA_DEMO_MAKER_PATH + " build/demo >/dev/null").c_str()), 0);
    const std::string run = std::string(NYRA_RUN_PATH), lumo = std::string(" --lib ") + NYRA_LUMO_LIB_PATH;
    struct Sample {
        const char *key; // a line that only this sample's block starts with
        std::string command;
        int status;
    };
    // The commands of `make run`, with its RUN_ITERATIONS.
    const Sample samples[] = {
        {"graph demo_chain: ", run + " $(cat build/demo/demo_run.args) --iterations 100" + lumo, 0},
        {"graph demo_cnn: ", run + " $(cat build/demo/demo_cnn.args) --iterations 100" + lumo, 0},
        {"context binary build/demo/demo_context.bin ",
         std::string(NYRA_SYSTEM_REPORT_PATH) + " build/demo/demo_context.bin --lib " + NYRA_SYSTEM_LIB_PATH, 0},
    };
    const std::vector<std::vector<std::string>> blocks = indentedBlocks(examples_test::readFile(NYRA_README_PATH));
    ASSERT_FALSE(blocks.empty()) << NYRA_README_PATH;
    for (const Sample &s : samples) {
        const std::vector<std::string> *block = nullptr;
        int found = 0;
        for (const std::vector<std::string> &b : blocks)
            for (const std::string &line : b)
                if (line.rfind(s.key, 0) == 0) {
                    block = &b;
                    ++found;
                }
        ASSERT_EQ(found, 1) << "README blocks with a line that starts \"" << s.key << "\"";
        const ProgramRun r = examples_test::runProgram(in + s.command, dir + "/stderr.txt");
        ASSERT_EQ(r.status, s.status) << s.command << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << s.command;
        std::string sample;
        for (const std::string &line : *block)
            sample += "    " + line + "\n";
        EXPECT_EQ(disagreement(*block, lines(r.out)), "") << "README sample:\n" << sample << "output:\n" << r.out;
    }
}

// The comparison itself: times may differ, the other figures and the order may not, and "..." leaves lines out.
TEST(ReadmeSamples, OnlyTimesMayDifferFromTheOutput) {
    const std::vector<std::string> out = {"provider P, API 5.36.0",
                                          "time per execution: 17.6 us over 100 executions (batch 1): call",
                                          "operators: 12.2 us per execution (69% of the call), by operator:",
                                          "  a:OpId_1 (cycles)        0.94 us",
                                          "  bb:OpId_2 (cycles)      12.50 us",
                                          "  c:OpId_3 (cycles)        1.00 us"};
    struct Case {
        std::vector<std::string> sample;
        bool agrees;
    };
    const Case cases[] = {
        {{"time per execution: 991.9 us over 100 executions (batch 1): call",
          "operators: 1.0 us per execution (5% of the call), by operator:"},
         true},
        {{"provider P, API 5.36.0", "...", "  c:OpId_3 (cycles) 7.77 us"}, true},
        {{"...", "  bb:OpId_2 (cycles) 1.00 us", "  ..."}, true},
        {{"provider P, API 5.36.0", "provider P..."}, false},
        {{"time per execution: 17.6 us over 10 executions (batch 1): call"}, false},
        {{"provider P, API 5.36.1"}, false},
        {{"provider P, API 5.36.0", "  a:OpId_1 (cycles) 0.94 us"}, false},
        {{"  c:OpId_3 (cycles) 1.00 us", "...", "  a:OpId_1 (cycles) 0.94 us"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(disagreement(c.sample, out).empty(), c.agrees) << testing::PrintToString(c.sample);
}

} // namespace
