// The example client of `make run` on the demo context binary: its trace file, its outputs file, its batch
// line, the demo network's class of each input, the tensors it reads from the binary, its log level, and the
// single line and exit status of each command line or input it cannot run.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using examples_test::lines;
using examples_test::readFile;
using examples_test::writeFile;
using ClientRun = examples_test::ProgramRun;

// Runs the client with the arguments.
ClientRun runClient(const std::string &args, const std::string &errPath) {
    return examples_test::runProgram(std::string(NYRA_RUN_PATH) + " " + args, errPath);
}

// Each test makes the demo model in a directory of its own, so that the suite's tests may run at once.
class NyraRun : public testing::Test {
protected:
    void SetUp() override {
        dir_ = examples_test::scratchDir(std::string("nyra_run_") +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(examples_test::makeDemo(dir_, NYRA_DEMO_MAKER_PATH)) << dir_;
        args_ = examples_test::argsOf(dir_ + "/demo_run.args");
    }
    ClientRun run(const std::string &args) const { return runClient(args, dir_ + "/stderr.txt"); }
    static std::string lib() { return std::string(" --lib ") + NYRA_LUMO_LIB_PATH; }
    std::string bin() const { return dir_ + "/demo_context.bin"; }

    std::string dir_, args_;
};

struct ProfileLine {
    std::string name;
    double micros;
};

// The per-operator lines that follow the client's "operators:" line: name, blanks, microseconds, " us".
std::vector<ProfileLine> printedProfile(const std::string &out) {
    std::vector<ProfileLine> ops;
    bool in = false;
    for (const std::string &line : lines(out)) {
        if (line.rfind("operators:", 0) == 0) {
            in = true;
            continue;
        }
        if (!in) continue;
        if (line.rfind("  ", 0) != 0 || line.size() < 5 || line.compare(line.size() - 3, 3, " us") != 0) break;
        const std::string body = line.substr(2, line.size() - 5);
        const size_t cut = body.find_last_of(' ');
        std::string name = body.substr(0, cut);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        ops.push_back({name, std::stod(body.substr(cut + 1))});
    }
    return ops;
}

// With one profiled execution the trace and the printed profile come from the same events: one complete
// event per printed operator, of the same name and (to the printed 0.01 us) the same duration, laid end to
// end on one track.
TEST_F(NyraRun, TraceHoldsOneCompleteEventPerOperatorOfTheProfile) {
    const std::string trace = dir_ + "/trace.json";
    std::remove(trace.c_str());
    const ClientRun r = run(args_ + " --iterations 1 --trace " + trace + lib());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<ProfileLine> profile = printedProfile(r.out);
    ASSERT_GE(profile.size(), 3u) << r.out;

    const std::string text = readFile(trace);
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.HasParseError()) << "offset " << doc.GetErrorOffset() << " of\n" << text;
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("traceEvents") && doc["traceEvents"].IsArray());
    std::vector<const rapidjson::Value *> events;
    for (const rapidjson::Value &e : doc["traceEvents"].GetArray()) {
        ASSERT_TRUE(e.IsObject() && e.HasMember("ph") && e["ph"].IsString());
        ASSERT_TRUE(e.HasMember("pid") && e["pid"].IsInt64() && e.HasMember("tid") && e["tid"].IsInt64());
        if (std::strcmp(e["ph"].GetString(), "X") == 0) events.push_back(&e);
    }
    ASSERT_EQ(events.size(), profile.size()) << text;
    double end = 0.0;
    for (size_t i = 0; i < events.size(); ++i) {
        const rapidjson::Value &e = *events[i];
        ASSERT_TRUE(e["name"].IsString() && e["ts"].IsNumber() && e["dur"].IsNumber()) << i;
        EXPECT_EQ(std::string(e["name"].GetString()), profile[i].name) << i;
        EXPECT_NEAR(e["dur"].GetDouble(), profile[i].micros, 0.0051) << profile[i].name;
        EXPECT_GE(e["dur"].GetDouble(), 0.0) << i;
        EXPECT_NEAR(e["ts"].GetDouble(), end, 0.0011) << i;
        EXPECT_EQ(e["tid"].GetInt64(), (*events[0])["tid"].GetInt64()) << i;
        end = e["ts"].GetDouble() + e["dur"].GetDouble();
    }
}

// The outputs file holds every batch's outputs as float32, each batch within the demo's tolerance of the
// expected output of one batch; the operators' line says that its time is one batch's.
TEST_F(NyraRun, OutputFileHoldsEveryBatchAndTheOperatorsLineSaysPerBatch) {
    const std::string outputs = dir_ + "/outputs.f32";
    std::remove(outputs.c_str());
    const ClientRun r = run(args_ + " --iterations 2 --batch 3 --output-file " + outputs + lib());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("operators: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" us per batch (the profile holds the last of the call's 3), "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("of the call's "), std::string::npos) << r.out;

    const std::string expectedBytes = readFile(dir_ + "/demo_expected.f32");
    const std::string got = readFile(outputs);
    ASSERT_EQ(got.size(), 3 * expectedBytes.size());
    const size_t n = expectedBytes.size() / sizeof(float);
    std::vector<float> expected(n), values(3 * n);
    std::memcpy(expected.data(), expectedBytes.data(), expectedBytes.size());
    std::memcpy(values.data(), got.data(), got.size());
    const size_t at = args_.find("--tolerance ");
    ASSERT_NE(at, std::string::npos);
    const double tolerance = std::stod(args_.substr(at + 12));
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_LE(std::fabs(static_cast<double>(values[i]) - expected[i % n]), tolerance) << i;
}

std::vector<float> floatsOf(const std::string &bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// The demo network's ten inputs and expected probabilities are the ten batches of one call: each batch's class
// (the largest probability) is printed beside the expected one's, and a batch whose expected class is moved
// elsewhere is named as not the expected output's, which fails the run.
TEST_F(NyraRun, TopClassOfEachBatchIsSetAgainstTheExpectedOutputs) {
    std::string cnnArgs = examples_test::argsOf(dir_ + "/demo_cnn.args");
    const std::string expectedPath = dir_ + "/demo_cnn_expected.f32";
    std::vector<float> expected = floatsOf(readFile(expectedPath));
    constexpr size_t kClasses = 10, kBatches = 10;
    ASSERT_EQ(expected.size(), kClasses * kBatches);
    std::vector<size_t> classes;
    std::string byBatch;
    for (size_t b = 0; b < kBatches; ++b) {
        const float *p = &expected[b * kClasses];
        classes.push_back(static_cast<size_t>(std::max_element(p, p + kClasses) - p));
        byBatch += (b == 0 ? "" : " ") + std::to_string(classes.back());
    }
    const ClientRun r = run(cnnArgs + " --iterations 1" + lib());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("agreement: 100 of 100 outputs within "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntop class: the expected output's in 10 of 10 batches (by batch: " + byBatch + ")\n"),
              std::string::npos)
        << r.out;

    // Batch 4's largest expected probability moved to another class, the rest left as they are.
    const size_t moved = (classes[4] + 1) % kClasses;
    std::swap(expected[4 * kClasses + classes[4]], expected[4 * kClasses + moved]);
    const std::string changed = dir_ + "/changed_expected.f32";
    ASSERT_TRUE(writeFile(
        changed, std::string(reinterpret_cast<const char *>(expected.data()), expected.size() * sizeof(float))));
    const std::string changedArgs = cnnArgs.replace(cnnArgs.find(expectedPath), expectedPath.size(), changed);
    const ClientRun m = run(changedArgs + " --iterations 1 --tolerance 1" + lib());
    EXPECT_EQ(m.status, 3) << m.out << m.err;
    EXPECT_NE(m.out.find("agreement: 100 of 100 outputs within 1 "), std::string::npos) << m.out;
    EXPECT_NE(m.out.find("top class: the expected output's in 9 of 10 batches (by batch: "), std::string::npos)
        << m.out;
    EXPECT_NE(m.out.find(" " + std::to_string(classes[4]) + " (expected " + std::to_string(moved) + ") "),
              std::string::npos)
        << m.out;
}

TEST_F(NyraRun, HelpListsEveryOptionWithItsDefault) {
    const ClientRun r = run("--help");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char *option : {"--graph", "--dims", "--output-dims", "--input", "--output", "--tolerance",
                               "--output-file", "--trace", "--iterations", "--batch", "--input-id", "--output-id",
                               "--log-level", "--lib", "--system-lib", "--top-class"}) {
        bool listed = false;
        for (const std::string &line : lines(r.out))
            listed |=
                line.rfind(std::string("  ") + option + " ", 0) == 0 && line.find("(default: ") != std::string::npos;
        EXPECT_TRUE(listed) << option << "\n" << r.out;
    }
}

// Each command line or input the client cannot run gives one line on stderr that names what is wrong (for what
// does not fit the graph, the shape the context binary declares beside the one given), and a non-zero exit
// status: 2 for the command line, 1 for what the files, the binary or the backend refuse. All of it is found
// before the backend is loaded.
TEST_F(NyraRun, WhatCannotRunGivesOneLineAndANonZeroExit) {
    const std::string binary = readFile(bin());
    ASSERT_GT(binary.size(), 600u);
    const std::string truncated = dir_ + "/truncated.bin", padded = dir_ + "/padded.bin",
                      damaged = dir_ + "/damaged.bin", random = dir_ + "/random.bin", empty = dir_ + "/empty.bin";
    ASSERT_TRUE(writeFile(truncated, binary.substr(0, binary.size() / 2)));
    ASSERT_TRUE(writeFile(padded, binary + std::string(64, '\x5a')));
    std::string flipped = binary;
    for (size_t i = 0; i < 64; ++i)
        flipped[i] = static_cast<char>(~flipped[i]);
    ASSERT_TRUE(writeFile(damaged, flipped));
    ASSERT_TRUE(writeFile(random, examples_test::noise(4096, 12345)));
    ASSERT_TRUE(writeFile(empty, ""));
    const std::string input = readFile(dir_ + "/demo_input.f32");
    ASSERT_EQ(input.size(), 8192u * 4);
    const std::string halfInput = dir_ + "/half_input.f32", oddInput = dir_ + "/odd_input.f32";
    ASSERT_TRUE(writeFile(halfInput, input.substr(0, input.size() / 2)));
    ASSERT_TRUE(writeFile(oddInput, input.substr(0, input.size() - 1)));

    const std::string graph = " --graph demo_chain";
    const std::string chainInput = "input 'input' (id 1) of graph 'demo_chain'";
    const std::string &malformed = examples_test::kMalformed;
    const examples_test::FailureCase cases[] = {
        {bin() + graph + " --frob 3", 2, "unknown option '--frob'"},
        {bin() + graph + " --tolerance abc", 2, "--tolerance 'abc' is not a number"},
        {bin() + graph + " --tolerance 1e-3x", 2, "--tolerance '1e-3x' is not a number"},
        {bin() + graph + " --iterations 1x", 2, "--iterations '1x' is not a whole number"},
        {bin() + graph + " --iterations -1", 2, "--iterations '-1' is not a whole number"},
        {bin() + graph + " --iterations 0", 2, "--iterations '0' is not a whole number from 1 to 100000"},
        {bin() + graph + " --iterations 100001", 2, "--iterations '100001' is not a whole number from 1 to 100000"},
        {bin() + graph + " --iterations 4294967295", 2, "--iterations '4294967295' is not a whole number from 1"},
        {bin() + graph + " --iterations 99999999999999999999", 2, "--iterations '99999999999999999999' is not"},
        {bin() + graph + " --batch 0", 2, "--batch '0' is not a whole number from 1 to 10000"},
        {bin() + graph + " --batch 10001", 2, "--batch '10001' is not a whole number from 1 to 10000"},
        {bin() + graph + " --batch 100000", 2, "--batch '100000' is not a whole number from 1 to 10000"},
        {bin() + graph + " --dims 1x16x", 2, "--dims '1x16x' is not"},
        {bin() + " --dims 1x16x16x32", 2, "no --graph given"},
        {graph, 2, "no context binary given"},
        {bin() + graph + " --iterations", 2, "option --iterations needs a value"},
        {bin() + graph + " --top-class", 2, "--top-class needs the expected outputs of --output"},
        {bin() + " --graph demo_cnn --dims 10000x32x32x32 --batch 10000", 2, "larger than a tensor's 4 GiB"},
        {dir_ + "/missing.bin" + graph, 1,
         "cannot read the context binary " + dir_ + "/missing.bin: No such file or directory"},
        {dir_ + graph, 1, "cannot read the context binary " + dir_ + ": Is a directory"},
        {empty + graph, 1, "the context binary " + empty + " is empty"},
        {truncated + graph, 1, malformed},
        {padded + graph, 1, malformed},
        {damaged + graph, 1, malformed},
        {random + graph, 1, malformed},
        {bin() + graph + " --system-lib " + dir_ + "/libNone.so", 1, "cannot load the system library"},
        {bin() + " --graph nope", 1, "holds no graph 'nope' (its graphs: 'demo_chain', 'demo_small', 'demo_cnn')"},
        {bin() + graph + " --dims 1x16x16x31", 1,
         "--dims 1x16x16x31 does not fit " + chainInput + ", which is 1x16x16x32"},
        {bin() + graph + " --dims 16x16x32", 1, "--dims 16x16x32 does not fit " + chainInput + ", which is 1x16x16x32"},
        {bin() + graph + " --output-dims 1x10", 1,
         "--output-dims 1x10 does not fit output 'output' (id 2) of graph 'demo_chain', which is 1x16x16x32"},
        {bin() + graph + " --input-id 5", 1, "graph 'demo_chain' has no input 5, only input 'input' (id 1)"},
        {bin() + graph + " --output-id 1", 1, "graph 'demo_chain' has no output 1, only output 'output' (id 2)"},
        {bin() + graph + " --input " + dir_ + "/missing.f32", 1,
         "cannot read the input file " + dir_ + "/missing.f32: No such file or directory"},
        {bin() + graph + " --input " + empty, 1, "the input file " + empty + " is empty"},
        {bin() + graph + " --input " + halfInput, 1,
         "holds 4096 float32 values (16384 bytes); " + chainInput + " is float32 1x16x16x32: 8192 values a batch"},
        {bin() + graph + " --input " + oddInput, 1,
         "holds 32767 bytes, not whole float32 values; " + chainInput + " is float32 1x16x16x32: 8192 values a batch"},
        {bin() + graph + " --input " + random, 1, "holds 1024 float32 values (4096 bytes); " + chainInput},
        {bin() + graph + " --batch 2 --input " + dir_ + "/demo_cnn_expected.f32", 1,
         "holds 100 float32 values (400 bytes); " + chainInput +
             " is float32 1x16x16x32: 8192 values a batch, or 16384 for all 2 batches"},
        {bin() + graph + " --output " + dir_ + "/demo_cnn_expected.f32", 1,
         "the expected output file " + dir_ +
             "/demo_cnn_expected.f32 holds 100 float32 values (400 bytes); output 'output' (id 2) of graph "
             "'demo_chain' is float32 1x16x16x32: 8192 values a batch"},
        {bin() + " --graph demo_cnn --output " + dir_ + "/demo_expected.f32", 1,
         "output 'output' (id 2) of graph 'demo_cnn' is float32 1x1x1x10: 10 values a batch"},
    };
    for (const examples_test::FailureCase &c : cases) {
        const ClientRun r = run(lib() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        const std::vector<std::string> errLines = lines(r.err);
        ASSERT_EQ(errLines.size(), 1u) << c.args << "\n" << r.err;
        EXPECT_NE(errLines[0].find(c.says), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(errLines[0].find("unknown status"), std::string::npos) << c.args << "\n" << r.err;
        // Nothing was loaded or run: the provider's line never came.
        EXPECT_EQ(r.out.find("provider "), std::string::npos) << c.args << "\n" << r.out;
    }
}

// The graph's shapes come from the binary: without --dims and --output-dims the client binds the graph's, and
// an input of batches in dimension 0 (a multiple of the graph's) gets as many outputs.
TEST_F(NyraRun, BindsTheGraphsTensorsAsTheBinaryDeclaresThem) {
    const ClientRun chain = run(bin() + " --graph demo_chain --iterations 1" + lib());
    ASSERT_EQ(chain.status, 0) << chain.out << chain.err;
    EXPECT_NE(chain.out.find("\ngraph demo_chain: input 'input' (id 1) float32 1x16x16x32, output 'output' (id 2) "
                             "float32 1x16x16x32\n"),
              std::string::npos)
        << chain.out;
    EXPECT_NE(chain.out.find("\noutputs: 8192 values, "), std::string::npos) << chain.out;

    const ClientRun tripled = run(bin() + " --graph demo_chain --dims 3x16x16x32 --iterations 1" + lib());
    ASSERT_EQ(tripled.status, 0) << tripled.out << tripled.err;
    EXPECT_NE(tripled.out.find("float32 3x16x16x32, output 'output' (id 2) float32 3x16x16x32\n"), std::string::npos)
        << tripled.out;
    EXPECT_NE(tripled.out.find("\noutputs: 24576 values, "), std::string::npos) << tripled.out;

    const ClientRun cnn = run(bin() + " --graph demo_cnn --batch 2 --iterations 1" + lib());
    ASSERT_EQ(cnn.status, 0) << cnn.out << cnn.err;
    EXPECT_NE(cnn.out.find("\ngraph demo_cnn: input 'input' (id 1) float32 1x32x32x32, output 'output' (id 2) "
                           "float32 1x1x1x10\n"),
              std::string::npos)
        << cnn.out;
    EXPECT_NE(cnn.out.find("\noutputs: 20 values, "), std::string::npos) << cnn.out;
    EXPECT_EQ(readFile(dir_ + "/demo_cnn.args").find("-dims"), std::string::npos);
}

// The backend's errors are shown by default and its warnings only when --log-level asks for them: a run that
// succeeds prints nothing on stderr unless asked.
TEST_F(NyraRun, DefaultLogLevelShowsErrorsOnly) {
    const ClientRun quiet = run(args_ + " --iterations 1" + lib());
    ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const ClientRun warned = run(args_ + " --iterations 1 --log-level warn" + lib());
    ASSERT_EQ(warned.status, 0) << warned.out << warned.err;
    EXPECT_NE(warned.err.find(" <W> "), std::string::npos) << warned.err;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NYRA_RUN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NYRA_RUN_SANITIZED 1
#endif
#endif

// The memory that every batch's tensors need is set against what the process may take before any of it is
// taken: under an address-space limit of 200 MiB, 2000 batches of the network's 128 KiB input are refused in
// one line, and 20 batches run.
TEST_F(NyraRun, BatchesThatDoNotFitTheMemoryAreRefusedBeforeTheyAreTaken) {
#ifdef NYRA_RUN_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
#else
    const std::string limited = "ulimit -v 204800; ";
    const ClientRun big = examples_test::runProgram(
        limited + NYRA_RUN_PATH + " " + bin() + " --graph demo_cnn --batch 2000" + lib(), dir_ + "/stderr.txt");
    EXPECT_EQ(big.status, 1) << big.out << big.err;
    const std::vector<std::string> errLines = lines(big.err);
    ASSERT_EQ(errLines.size(), 1u) << big.err;
    EXPECT_NE(errLines[0].find("2000 batches of graph 'demo_cnn' need 250.1 MiB for the tensors and files, more than "
                               "the "),
              std::string::npos)
        << big.err;
    EXPECT_EQ(big.out, "");
    const ClientRun small = examples_test::runProgram(limited + NYRA_RUN_PATH + " " + bin() +
                                                          " --graph demo_cnn --batch 20 --iterations 1" + lib(),
                                                      dir_ + "/stderr.txt");
    EXPECT_EQ(small.status, 0) << small.out << small.err;
#endif
}

} // namespace
