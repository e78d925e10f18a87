#ifndef NYRA_TESTS_SAVER_TEST_UTIL_H
#define NYRA_TESTS_SAVER_TEST_UTIL_H

// Helpers of the saver's suites: the lines the saver logs, and C compilation of generated programs.

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "SaverLog.h"
#include "nyra/NyraTensor.h"

namespace saver_test {

// The saver's log lines (formats filled in, with their levels) while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        Nyra_LogHandle_t handle = nullptr;
        nyra::saver::logCreate(&LogCapture::record, NYRA_LOG_LEVEL_DEBUG, &handle);
    }
    ~LogCapture() {
        while (nyra::saver::logFree(nullptr) == 0) {
        }
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    struct Line {
        int level;
        std::string text;
    };
    static std::vector<Line> &lines() {
        static std::vector<Line> l;
        return l;
    }
    // The texts alone, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Line &l : lines())
            out.push_back(l.text);
        return out;
    }

private:
    static void record(const char *format, NyraLog_Level_t level, uint64_t, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        lines().push_back({static_cast<int>(level), text});
    }
};

// A version-1 tensor in raw client memory, without quantization, as a client would pass it.
inline Nyra_Tensor_t rawTensor(const char *name, Nyra_DataType_t type, uint32_t *dims, uint32_t rank, void *data,
                               uint32_t size) {
    Nyra_Tensor_t t{};
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.name = name;
    t.v1.type = NYRA_TENSOR_TYPE_APP_WRITE;
    t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v1.dataType = type;
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    t.v1.rank = rank;
    t.v1.dimensions = dims;
    t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v1.clientBuf.data = data;
    t.v1.clientBuf.dataSize = size;
    return t;
}

// Runs a shell command, giving its exit status and what it printed.
inline int runCommand(const std::string &command, std::string &output) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    return pclose(pipe);
}

// Compiles a C program as gnu11 against the public headers (syntax only when no output is named).
inline int compileProgram(const std::string &source, const std::string &output, std::string &messages,
                          const std::string &extra = "") {
    std::ostringstream command;
    command << NYRA_TEST_C_COMPILER << " -std=gnu11 -I" << NYRA_PUBLIC_INCLUDE_DIR << "/nyra -I"
            << NYRA_PUBLIC_INCLUDE_DIR << " " << source << " "
            << (output.empty() ? std::string("-fsyntax-only") : "-o " + output + " " + NYRA_TEST_PROGRAM_FLAGS) << " "
            << extra;
    return runCommand(command.str(), messages);
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes a generated program reads from its data file: the sum of element size times count over its freads.
inline uint64_t freadBytes(const std::string &program) {
    uint64_t total = 0;
    size_t at = 0;
    while ((at = program.find("fread(", at)) != std::string::npos) {
        const size_t close = program.find(");", at);
        const std::string args = program.substr(at + 6, close - at - 6);
        const size_t c1 = args.find(", ");
        const size_t c2 = args.find(", ", c1 + 2);
        const size_t c3 = args.find(", ", c2 + 2);
        total += std::stoull(args.substr(c1 + 2, c2 - c1 - 2)) * std::stoull(args.substr(c2 + 2, c3 - c2 - 2));
        at = close;
    }
    return total;
}

inline int compileProgramText(const std::string &program, const std::string &name, std::string &messages) {
    const std::string source = testing::TempDir() + "/" + name + ".c";
    std::ofstream(source) << program;
    return compileProgram(source, "", messages);
}

} // namespace saver_test

#endif

#ifdef NYRA_SAVER_SAVER_H
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "nyra/NyraSaver.h"

namespace saver_test {

// Points the process's saver at a fresh pair of files in a directory of the test's own, started, and reads
// back what the recorded calls wrote.
class RecordingFiles {
public:
    explicit RecordingFiles(const std::string &name, uint32_t backendId = 0)
        : dir_(testing::TempDir() + "/saver_" + name), model_(name + ".c"), data_(name + ".bin") {
        mkdir(dir_.c_str(), 0755);
        NyraSaver_Config_t directory{};
        directory.option = NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
        directory.outputDirectory = dir_.c_str();
        NyraSaver_Config_t files{};
        files.option = NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG;
        files.fileConfig = {model_.c_str(), data_.c_str()};
        NyraSaver_Config_t id{};
        id.option = NYRA_SAVER_CONFIG_OPTION_BACKEND_ID;
        id.backendId = backendId;
        const NyraSaver_Config_t *config[] = {&directory, &files, &id, nullptr};
        status_ = NyraSaver_initialize(config);
        if (status_ == 0) status_ = nyra::saver::Saver::instance().ensureStarted();
        headerSize_ = read(modelPath()).size();
    }
    Nyra_ErrorHandle_t status() const { return status_; }
    std::string dir() const { return dir_; }
    std::string modelPath() const { return dir_ + "/" + model_; }
    std::string dataPath() const { return dir_ + "/" + data_; }
    // What the recorded calls added after the program header.
    std::string blocks() const { return read(modelPath()).substr(headerSize_); }
    uint64_t dataLength() const { return read(dataPath()).size(); }
    std::string data() const { return read(dataPath()); }

    static std::string read(const std::string &path) { return readFile(path); }

private:
    std::string dir_, model_, data_;
    Nyra_ErrorHandle_t status_ = 0;
    size_t headerSize_ = 0;
};

} // namespace saver_test
#endif
