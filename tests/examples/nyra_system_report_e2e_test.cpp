// The system library's report of `make run` follows the example client's conventions: --help, unknown options
// refused, and for each input it cannot read one line with the reason or the status by name, and a non-zero exit
// status (2 for the command line, 1 otherwise).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using examples_test::lines;
using examples_test::ProgramRun;
using examples_test::readFile;
using examples_test::writeFile;

class SystemReport : public testing::Test {
protected:
    void SetUp() override {
        dir_ = examples_test::scratchDir(std::string("nyra_system_report_") +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(examples_test::makeDemo(dir_, NYRA_DEMO_MAKER_PATH)) << dir_;
    }
    ProgramRun run(const std::string &args) const {
        std::string command = NYRA_SYSTEM_REPORT_PATH;
        command.append(" ").append(args);
        return examples_test::runProgram(command, dir_ + "/stderr.txt");
    }
    static std::string lib() { return std::string(" --lib ").append(NYRA_SYSTEM_LIB_PATH); }
    std::string bin() const { return dir_ + "/demo_context.bin"; }

    std::string dir_;
};

TEST_F(SystemReport, HelpListsTheOptions) {
    for (const char *help : {"--help", "-h"}) {
        const ProgramRun r = run(help);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\n  --lib PATH "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(default: libNyraSystem.so)"), std::string::npos) << r.out;
    }
}

// The demo binary's three graphs, each with its tensors; the option may stand before the binary.
TEST_F(SystemReport, ReportsEveryGraphOfTheDemoBinary) {
    const ProgramRun r = run(lib() + " " + bin());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n  3 graph(s)\n"), std::string::npos) << r.out;
    for (const char *graph : {"demo_chain", "demo_small", "demo_cnn"})
        EXPECT_NE(r.out.find(std::string("\n  graph ") + graph + " (record version 1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    output output: FLOAT_32 [1x1x1x10], 40 bytes\n"), std::string::npos) << r.out;
}

TEST_F(SystemReport, WhatCannotBeReadGivesOneLineAndANonZeroExit) {
    const std::string binary = readFile(bin());
    ASSERT_GT(binary.size(), 600u);
    const std::string truncated = dir_ + "/truncated.bin", random = dir_ + "/random.bin", empty = dir_ + "/empty.bin";
    ASSERT_TRUE(writeFile(truncated, binary.substr(0, binary.size() / 2)));
    ASSERT_TRUE(writeFile(random, examples_test::noise(4096, 777)));
    ASSERT_TRUE(writeFile(empty, ""));
    const std::string &malformed = examples_test::kMalformed;
    const examples_test::FailureCase cases[] = {
        {lib(), 2, "no context binary given"},
        {bin() + lib() + " --frob", 2, "unknown option '--frob'"},
        {bin() + lib() + " -x", 2, "unknown option '-x'"},
        {bin() + lib() + " " + bin(), 2, "a second context binary '" + bin() + "'"},
        {bin() + " --lib", 2, "option --lib needs a value"},
        {dir_ + "/missing.bin" + lib(), 1,
         "cannot read the context binary " + dir_ + "/missing.bin: No such file or directory"},
        {dir_ + lib(), 1, "cannot read the context binary " + dir_ + ": Is a directory"},
        {empty + lib(), 1, "the context binary " + empty + " is empty"},
        {truncated + lib(), 1, truncated + " " + malformed},
        {random + lib(), 1, random + " " + malformed},
        {bin() + " --lib " + dir_ + "/libNone.so", 1, "cannot load the system library " + dir_ + "/libNone.so: "},
        {bin() + " --lib " + NYRA_LUMO_LIB_PATH, 1, std::string(NYRA_LUMO_LIB_PATH) + " offers no system provider"},
    };
    for (const examples_test::FailureCase &c : cases) {
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        const std::vector<std::string> errLines = lines(r.err);
        ASSERT_EQ(errLines.size(), 1u) << c.args << "\n" << r.err;
        EXPECT_NE(errLines[0].find(c.says), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

} // namespace
