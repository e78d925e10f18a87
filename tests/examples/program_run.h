#ifndef TESTS_EXAMPLES_PROGRAM_RUN_H
#define TESTS_EXAMPLES_PROGRAM_RUN_H

// Running the example programs as a user does, from a shell, with stdout and stderr apart.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace examples_test {

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs a shell command line; stderr goes through errPath. status is the exit code, -1 when it did not exit.
inline ProgramRun runProgram(const std::string &command, const std::string &errPath) {
    ProgramRun r;
    FILE *pipe = popen(("{ " + command + "; } 2>" + errPath).c_str(), "r");
    if (pipe == nullptr) return r;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        r.out += chunk;
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = readFile(errPath);
    return r;
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A fresh directory holding the demo model (NYRA_DEMO_MAKER_PATH OUTPUT_DIR); false when it cannot be made.
// Built by appending: gcc 12 takes a temporary string followed by a literal for an overflow it is not.
// A scratch directory for one case: named by the process too, so that two builds' suites running at once on
// one machine never share one.
inline std::string scratchDir(const std::string &name) {
    return testing::TempDir() + "/" + name + "_" + std::to_string(getpid());
}

inline bool makeDemo(const std::string &dir, const std::string &maker) {
    std::string command = "rm -rf ";
    command.append(dir).append(" && mkdir -p ").append(dir).append(" && ").append(maker).append(" ").append(dir);
    return std::system(command.append(" >/dev/null").c_str()) == 0;
}

// A file's text without its trailing blanks and line ends (the demo's .args files end in one).
inline std::string argsOf(const std::string &path) {
    std::string args = readFile(path);
    while (!args.empty() && (args.back() == '\n' || args.back() == ' '))
        args.pop_back();
    return args;
}

// Bytes of a seeded generator, the same for a seed on every run.
inline std::string noise(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

// What both programs say of a file that the system library cannot read as a context binary.
inline const std::string kMalformed = "is not a context binary the system library can read: 30010 "
                                      "(CONTEXT_BINARY_MALFORMED: ";

// A command line a program cannot run: its exit status and what its one line on stderr says.
struct FailureCase {
    std::string args;
    int status;
    std::string says;
};

} // namespace examples_test

#endif
