#ifndef TESTS_SAVER_SAVER_CHILD_H
#define TESTS_SAVER_SAVER_CHILD_H

// Runs a saver scenario in a child process, as a client that loads the saver library: the saver's state is
// process-wide and its footer is written at exit, so every scenario gets a fresh process and a fresh working
// directory, and the parent reads the files the child left.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/NyraSaver.h"
#include "saver_test_util.h"

namespace savertest {

using saver_test::freadBytes;
using saver_test::readFile;

// A handle value as a client would pass it.
inline void *handle(uintptr_t value) {
    return reinterpret_cast<void *>(value);
}

// The lines the child's logger received, as "<level>:<text>".
inline std::vector<std::string> &childLog() {
    static std::vector<std::string> lines;
    return lines;
}

inline void captureLine(const char *format, NyraLog_Level_t level, uint64_t, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    childLog().push_back(std::to_string(static_cast<int>(level)) + ":" + text);
}

class Client {
public:
    const NyraInterface_t *provider = nullptr;
    const NyraInterface_Table_t *t = nullptr;
    Nyra_ErrorHandle_t (*initializeFn)(const NyraSaver_Config_t **) = nullptr;

    Nyra_ErrorHandle_t initialize(std::vector<NyraSaver_Config_t> records) {
        std::vector<const NyraSaver_Config_t *> pointers;
        for (const auto &r : records)
            pointers.push_back(&r);
        pointers.push_back(nullptr);
        return initializeFn(pointers.data());
    }
    // Lets the saver log to the child's capture, at every level.
    void captureLog() {
        Nyra_LogHandle_t handle = nullptr;
        t->logCreate(captureLine, NYRA_LOG_LEVEL_DEBUG, &handle);
    }
    bool logged(const std::string &line) const {
        for (const auto &l : childLog())
            if (l == line) return true;
        return false;
    }

    void expect(bool ok, const std::string &what) {
        if (!ok) failures += what + "\n";
    }
    template <typename A, typename B> void expectEq(const A &actual, const B &expected, const std::string &what) {
        if (!(actual == expected)) {
            std::ostringstream s;
            s << what << ": got " << actual << ", expected " << expected;
            expect(false, s.str());
        }
    }
    std::string failures;
};

struct ChildResult {
    std::string failures; // empty when every expectation held
    int status = -1;      // the child's wait status
};

inline std::string freshDirectory(const std::string &name) {
    const char *base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr ? base : "/tmp") + "/saver_" + name + "_XXXXXX";
    std::vector<char> buffer(dir.begin(), dir.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

// Loads the saver library in a child whose working directory is dir, runs the body and exits normally
// (so the saver finishes its files).
inline ChildResult runSaverChild(const std::string &dir, const std::function<void(Client &)> &body) {
    int pipeFds[2];
    ChildResult result;
    if (pipe(pipeFds) != 0) {
        result.failures = "pipe failed";
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        Client client;
        if (chdir(dir.c_str()) != 0) client.failures = "chdir failed\n";
        void *lib = dlopen(NYRA_SAVER_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
        auto get =
            lib ? reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders")) : nullptr;
        client.initializeFn = lib ? reinterpret_cast<Nyra_ErrorHandle_t (*)(const NyraSaver_Config_t **)>(
                                        dlsym(lib, "NyraSaver_initialize"))
                                  : nullptr;
        const NyraInterface_t **list = nullptr;
        uint32_t count = 0;
        if (get == nullptr || client.initializeFn == nullptr || get(&list, &count) != 0 || count != 1) {
            client.failures += "the saver library did not load\n";
        } else {
            client.provider = list[0];
            client.t = &list[0]->table;
            body(client);
        }
        const std::string &f = client.failures;
        if (!f.empty() && write(pipeFds[1], f.data(), f.size()) < 0) std::_Exit(3);
        close(pipeFds[1]);
        std::exit(0);
    }
    close(pipeFds[1]);
    char chunk[512];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        result.failures.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    waitpid(pid, &result.status, 0);
    if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0)
        result.failures += "the child did not exit cleanly\n";
    return result;
}

inline bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The recorded blocks of a generated program: what stands between its 73-line header and 7-line footer.
inline std::vector<std::string> recordedLines(const std::string &program) {
    std::vector<std::string> all = lines(program);
    if (all.size() < 80) return {};
    return std::vector<std::string>(all.begin() + 73, all.end() - 7);
}

} // namespace savertest

#endif
