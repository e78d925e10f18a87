// No exception crosses an exported function of the three libraries. Each library is loaded as its clients load
// it, and the calling thread's next allocation is made to fail inside one representative entry of each: the
// engine's C interface, the API's interface table, the saver's table and the system library's table. Each entry
// answers its failure status for exhausted memory, logs one line naming what was thrown, and the process goes on.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/NyraSaver.h"
#include "nyra/NyraSystemInterface.h"
#include "nyra/kestrel_nn.h"

// The fault: while armed with k, the calling thread's k-th allocation through operator new from then on throws
// std::bad_alloc (the suite arms it with an allocation that reaches the barrier: a failure of another may be
// absorbed by the entry's own handling, or answered with the failing step's own status). The program's operator new
// replaces the libraries' too, so the libraries need no hook of their own.
namespace {
thread_local unsigned t_allocationsBeforeFault = 0;
}

void *operator new(std::size_t n) {
    if (t_allocationsBeforeFault != 0 && --t_allocationsBeforeFault == 0) throw std::bad_alloc();
    if (void *p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    return ::operator new(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return ::operator new(n, std::nothrow);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

namespace {

// Runs call with its k-th allocation failing; g_fired tells whether the call made that many.
unsigned g_faultAt = 1;
bool g_fired = false;
void withFailingAllocation(const std::function<void()> &call) {
    t_allocationsBeforeFault = g_faultAt;
    call();
    g_fired = t_allocationsBeforeFault == 0;
    t_allocationsBeforeFault = 0;
}

void *load(const char *path) {
    // Never unmapped: the libraries keep process-lifetime singletons.
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) ADD_FAILURE() << dlerror();
    return lib;
}

// Lines the libraries' log callbacks were given.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;
void keep(const char *format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(g_linesMutex);
    g_lines.emplace_back(text);
}
void engineLog(int, const char *format, va_list args) {
    keep(format, args);
}
void clientLog(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
    keep(format, args);
}
bool logged(const std::string &part) {
    std::lock_guard lock(g_linesMutex);
    for (const std::string &l : g_lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}
std::string allLines() {
    std::lock_guard lock(g_linesMutex);
    std::string s;
    for (const std::string &l : g_lines)
        s += l;
    return s;
}

const NyraInterface_Table_t *providerTable(void *lib) {
    if (lib == nullptr) return nullptr;
    auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    if (get == nullptr || get(&list, &n) != NYRA_SUCCESS || n == 0) return nullptr;
    return &list[0]->table;
}

// A fresh directory for the saver's files.
std::string saverDirectory() {
    static int serial = 0;
    const std::string dir =
        ::testing::TempDir() + "entry_barrier_saver_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    mkdir(dir.c_str(), 0755);
    return dir;
}

struct Case {
    const char *library;
    const char *entry;
    Nyra_ErrorHandle_t want;
    // The call under the fault: its status, through the library as loaded; a warm-up call beforehand makes
    // the fault land in the entry's own work rather than in first-use set-up.
    std::function<Nyra_ErrorHandle_t(bool armed)> call;
    const char *line;    // a part of the line the library's log callback receives; null: on standard error
    const char *errLine; // a part of the line on standard error; null: none looked for
    unsigned fault = 1;  // the allocation that fails (the API's first one is a step it absorbs)
};

TEST(EntryBarrier, ExhaustedMemoryInsideAnEntryBecomesItsFailureStatus) {
    void *lumo = load(NYRA_LUMO_LIB_PATH);
    void *saver = load(NYRA_SAVER_LIB_PATH);
    void *system = load(NYRA_SYSTEM_LIB_PATH);
    ASSERT_TRUE(lumo != nullptr && saver != nullptr && system != nullptr);

    auto setLog = reinterpret_cast<decltype(&kestrel_nn_set_log_callback)>(dlsym(lumo, "kestrel_nn_set_log_callback"));
    auto queryOp = reinterpret_cast<decltype(&kestrel_nn_query_op)>(dlsym(lumo, "kestrel_nn_query_op"));
    ASSERT_TRUE(setLog != nullptr && queryOp != nullptr);
    const NyraInterface_Table_t *api = providerTable(lumo);
    const NyraInterface_Table_t *saverTable = providerTable(saver);
    ASSERT_TRUE(api != nullptr && saverTable != nullptr);
    auto initializeSaver = reinterpret_cast<decltype(&NyraSaver_initialize)>(dlsym(saver, "NyraSaver_initialize"));
    auto getSystem = reinterpret_cast<decltype(&NyraSystemInterface_getProviders)>(
        dlsym(system, "NyraSystemInterface_getProviders"));
    ASSERT_TRUE(initializeSaver != nullptr && getSystem != nullptr);
    const NyraSystemInterface_t **systems = nullptr;
    uint32_t nSystems = 0;
    ASSERT_EQ(getSystem(&systems, &nSystems), 0u);
    ASSERT_EQ(nSystems, 1u);
    const NyraSystemInterface_Table_t &sys = systems[0]->table;

    // The saver takes its directory once per process, before its first recording.
    static const std::string dir = saverDirectory();
    static const Nyra_ErrorHandle_t saverStart = [&] {
        NyraSaver_Config_t where{};
        where.option = NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
        where.outputDirectory = dir.c_str();
        const NyraSaver_Config_t *saverConfig[] = {&where, nullptr};
        return initializeSaver(saverConfig);
    }();
    ASSERT_EQ(saverStart, 0u);
    Nyra_LogHandle_t saverLog = nullptr;
    ASSERT_EQ(saverTable->logCreate(&clientLog, NYRA_LOG_LEVEL_ERROR, &saverLog), 0u);

    static int serial = 0;
    const Case cases[] = {
        {"engine", "kestrel_nn_query_op", static_cast<Nyra_ErrorHandle_t>(-1),
         [&](bool armed) -> Nyra_ErrorHandle_t {
             // A name never asked for before, so that the entry stores it.
             const std::string name = "EntryBarrierUnknownOp" + std::to_string(++serial);
             uint32_t registered = 7;
             int st = 0;
             if (!armed) return static_cast<Nyra_ErrorHandle_t>(queryOp(0, name.c_str(), &registered));
             withFailingAllocation([&] { st = queryOp(0, name.c_str(), &registered); });
             return static_cast<Nyra_ErrorHandle_t>(st);
         },
         "kestrel_nn_query_op: std::bad_alloc", nullptr},
        {"API", "backendCreate", NYRA_COMMON_ERROR_MEM_ALLOC,
         [&](bool armed) -> Nyra_ErrorHandle_t {
             Nyra_BackendHandle_t backend = nullptr;
             Nyra_ErrorHandle_t st = 0;
             if (!armed) {
                 st = api->backendCreate(nullptr, nullptr, &backend);
                 if (st == NYRA_SUCCESS) st = api->backendFree(backend);
                 return st;
             }
             withFailingAllocation([&] { st = api->backendCreate(nullptr, nullptr, &backend); });
             if (st == NYRA_SUCCESS) (void)api->backendFree(backend);
             return st;
         },
         nullptr, "ended by an exception: std::bad_alloc", 2},
        {"saver", "backendCreate", 1002,
         [&](bool armed) -> Nyra_ErrorHandle_t {
             Nyra_BackendHandle_t backend = nullptr;
             Nyra_ErrorHandle_t st = 0;
             if (!armed) return saverTable->backendCreate(saverLog, nullptr, &backend);
             withFailingAllocation([&] { st = saverTable->backendCreate(saverLog, nullptr, &backend); });
             return st;
         },
         "ended by an exception: std::bad_alloc", nullptr},
        {"system", "contextCreate", 1002,
         [&](bool armed) -> Nyra_ErrorHandle_t {
             NyraSystemContext_Handle_t handle = 0;
             Nyra_ErrorHandle_t st = 0;
             if (!armed) {
                 st = sys.systemContextCreate(&handle);
                 if (st == 0) st = sys.systemContextFree(handle);
                 return st;
             }
             withFailingAllocation([&] { st = sys.systemContextCreate(&handle); });
             if (st == 0) (void)sys.systemContextFree(handle);
             return st;
         },
         nullptr, "systemContextCreate ended by an exception: std::bad_alloc"},
    };
    setLog(&engineLog);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.entry);
        ASSERT_EQ(c.call(false), 0u) << "the entry without the fault";
        // An allocation of the entry fails: the barrier logs it and the entry answers its status for exhausted
        // memory.
        g_faultAt = c.fault;
        {
            std::lock_guard lock(g_linesMutex);
            g_lines.clear();
        }
        ::testing::internal::CaptureStderr();
        const Nyra_ErrorHandle_t st = c.call(true);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(g_fired) << "the entry allocated nothing";
        EXPECT_EQ(st, c.want);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << allLines();
        }
        if (c.errLine != nullptr) {
            EXPECT_NE(err.find(c.errLine), std::string::npos) << err;
        }
        // The library goes on serving.
        EXPECT_EQ(c.call(false), 0u) << "the entry after the fault";
    }
    setLog(nullptr);
    EXPECT_EQ(saverTable->logFree(saverLog), 0u);
}

} // namespace
