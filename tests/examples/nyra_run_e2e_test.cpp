// The example client of `make run` on the demo context binary: its trace file, its outputs file, its batch
// line, the demo network's class of each input, and the single line and exit status of each command line or
// input it cannot run.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ClientRun {
    int status = -1;
    std::string out, err;
};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs the client with the arguments, stdout and stderr apart; status is the exit code.
ClientRun runClient(const std::string &args, const std::string &errPath) {
    ClientRun r;
    FILE *pipe = popen((std::string(NYRA_RUN_PATH) + " " + args + " 2>" + errPath).c_str(), "r");
    if (pipe == nullptr) return r;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        r.out += chunk;
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = readFile(errPath);
    return r;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Each test makes the demo model in a directory of its own, so that the suite's tests may run at once.
class NyraRun : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "/nyra_run_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()), 0);
        ASSERT_EQ(std::system((std::string(NYRA_DEMO_MAKER_PATH) + " " + dir_ + " >/dev/null").c_str()), 0);
        args_ = readFile(dir_ + "/demo_run.args");
        while (!args_.empty() && (args_.back() == '\n' || args_.back() == ' '))
            args_.pop_back();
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
    std::string cnnArgs = readFile(dir_ + "/demo_cnn.args");
    while (!cnnArgs.empty() && (cnnArgs.back() == '\n' || cnnArgs.back() == ' '))
        cnnArgs.pop_back();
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
    for (const char *option :
         {"--graph", "--dims", "--output-dims", "--input", "--output", "--tolerance", "--output-file", "--trace",
          "--iterations", "--batch", "--input-id", "--output-id", "--log-level", "--lib", "--top-class"}) {
        bool listed = false;
        for (const std::string &line : lines(r.out))
            listed |=
                line.rfind(std::string("  ") + option + " ", 0) == 0 && line.find("(default: ") != std::string::npos;
        EXPECT_TRUE(listed) << option << "\n" << r.out;
    }
}

// Each command line or input the client cannot run gives one line on stderr that names what is wrong, and a
// non-zero exit status: 2 for the command line, 1 for what the files or the backend refuse.
TEST_F(NyraRun, WhatCannotRunGivesOneLineAndANonZeroExit) {
    const std::string binary = readFile(bin());
    ASSERT_GT(binary.size(), 600u);
    const std::string truncated = dir_ + "/truncated.bin", padded = dir_ + "/padded.bin",
                      damaged = dir_ + "/damaged.bin", random = dir_ + "/random.bin";
    ASSERT_TRUE(writeFile(truncated, binary.substr(0, binary.size() / 2)));
    ASSERT_TRUE(writeFile(padded, binary + std::string(64, '\x5a')));
    std::string flipped = binary;
    for (size_t i = 0; i < 64; ++i)
        flipped[i] = static_cast<char>(~flipped[i]);
    ASSERT_TRUE(writeFile(damaged, flipped));
    std::string noise(4096, '\0');
    unsigned seed = 12345;
    for (char &c : noise)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    ASSERT_TRUE(writeFile(random, noise));

    const std::string graph = " --graph demo_chain --dims 1x16x16x32";
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {bin() + graph + " --frob 3", 2, "unknown option '--frob'"},
        {bin() + graph + " --tolerance abc", 2, "--tolerance 'abc' is not a number"},
        {bin() + graph + " --tolerance 1e-3x", 2, "--tolerance '1e-3x' is not a number"},
        {bin() + graph + " --iterations 1x", 2, "--iterations '1x' is not a whole number"},
        {bin() + graph + " --iterations -1", 2, "--iterations '-1' is not a whole number"},
        {bin() + graph + " --batch 0", 2, "--batch '0' is not a whole number above 0"},
        {bin() + " --graph demo_chain --dims 1x16x", 2, "--dims '1x16x' is not"},
        {bin() + " --graph demo_chain", 2, "no --dims"},
        {bin() + graph + " --iterations", 2, "option --iterations needs a value"},
        {bin() + graph + " --dims 65536x65536x65536", 2, "larger than a tensor's 4 GiB"},
        {dir_ + "/missing.bin" + graph, 1, "cannot read the context binary " + dir_ + "/missing.bin"},
        {truncated + graph, 1, "30010 (CONTEXT_BINARY_MALFORMED: "},
        {padded + graph, 1, "30010 (CONTEXT_BINARY_MALFORMED: "},
        {damaged + graph, 1, "is not a context binary the backend accepts: "},
        {random + graph, 1, "is not a context binary the backend accepts: "},
        {bin() + " --graph nope --dims 1x16x16x32", 1, "holds no graph 'nope': 6003 (NYRA_GRAPH_ERROR_INVALID_NAME"},
        {bin() + " --graph demo_chain --dims 1x16x16x31", 1, "6004 (NYRA_GRAPH_ERROR_INVALID_TENSOR"},
        {bin() + graph + " --output-dims 1x10", 1, "output 2 of 1x10"},
        {bin() + graph + " --input " + dir_ + "/demo_run.args", 1, "not the 8192 float32 values of --dims"},
        {bin() + graph + " --batch 2 --input " + dir_ + "/demo_cnn_expected.f32", 1,
         "not the 8192 float32 values of --dims 1x16x16x32 nor those of every batch"},
        {bin() + graph + " --top-class", 2, "--top-class needs the expected outputs of --output"},
    };
    for (const Case &c : cases) {
        const ClientRun r = run(lib() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        const std::vector<std::string> errLines = lines(r.err);
        ASSERT_EQ(errLines.size(), 1u) << c.args << "\n" << r.err;
        EXPECT_NE(errLines[0].find(c.says), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(errLines[0].find("unknown status"), std::string::npos) << c.args << "\n" << r.err;
    }
}

} // namespace
