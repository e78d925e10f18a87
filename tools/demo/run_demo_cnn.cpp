// Runs the demo network of a context binary through the public API as a client does (the library loaded with
// dlopen, every call through the provider's interface table) on the seeded inputs the demo model maker wrote,
// and prints the outputs' agreement with the float model's, whether each input's top class is the float
// model's, the time per execution and the operators' share of it from a detailed profile.
//
//   run_demo_cnn CONTEXT_BINARY INPUTS EXPECTED --lib PATH [--graph NAME] [--iterations N] [--tolerance T]
//
// INPUTS holds the inputs (1x32x32x32 float32 each) one after another, EXPECTED the float model's 10
// probabilities for each.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"

namespace {

// Both sizes count float values, not bytes. The file checks, the tensor sizes and the strides into
// the loaded data are computed from them, while the dimension arrays in run spell out the input
// shape again and must agree with it.
constexpr uint32_t kInputElements = 32 * 32 * 32, kClasses = 10;

// Returns an empty vector for a file that cannot be opened and for one whose size is not a
// multiple of four, so run has one case to reject. A 12-byte file gives three floats; a 10-byte
// one gives none, not two.
std::vector<float> readFloats(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return bytes.size() % sizeof(float) == 0 ? v : std::vector<float>{};
}

// Seconds on a monotonic clock with an arbitrary origin, so only the difference of two calls means
// anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t cycleCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    // A constant zero makes every difference zero, which reportOperators takes as the sign to
    // print raw cycles instead of microseconds.
    return 0;
#endif
}

// The tensor borrows dims and data: both must outlive every execution that uses it. dims must hold
// four entries, since the rank is fixed at 4.
Nyra_Tensor_t floatTensor(uint32_t id, Nyra_TensorType_t type, uint32_t *dims, float *data, uint32_t count) {
    Nyra_Tensor_t t;
    // Clears the members not assigned below, which would otherwise hold indeterminate values.
    std::memset(&t, 0, sizeof t);
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.id = id;
    t.v1.type = type;
    t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v1.dataType = NYRA_DATATYPE_FLOAT_32;
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    t.v1.rank = 4;
    t.v1.dimensions = dims;
    t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v1.clientBuf.data = data;
    // The size is in bytes: 32768 input values give 131072, 10 output values give 40.
    t.v1.clientBuf.dataSize = count * static_cast<uint32_t>(sizeof(float));
    return t;
}

void logLine(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
    std::vfprintf(stderr, format, args);
}

uint32_t topClass(const float *v) {
    // On a tie max_element returns the first maximum, so the lowest class index wins for both the
    // output and the expected values.
    return static_cast<uint32_t>(std::max_element(v, v + kClasses) - v);
}

struct Options {
    std::string binary, inputs, expected, lib, graph = "demo_cnn";
    uint32_t iterations = 100;
    double tolerance = 0.05;
};

// Fills o over its defaults and returns false for anything main should answer with the usage text.
// Options and positional arguments may be mixed, and a repeated option keeps its last value.
bool parse(int argc, char **argv, Options &o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        char *end = nullptr;
        if (a == "--lib" && hasValue) {
            o.lib = argv[++i];
        } else if (a == "--graph" && hasValue) {
            o.graph = argv[++i];
        } else if (a == "--iterations" && hasValue) {
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            // Rejects trailing characters such as "10x", and zero, because the iteration count
            // later serves as a divisor.
            if (*end != '\0' || n == 0 || n > 1000000) return false;
            o.iterations = static_cast<uint32_t>(n);
        } else if (a == "--tolerance" && hasValue) {
            o.tolerance = std::strtod(argv[++i], &end);
            // Written as a negated comparison so that NaN, which strtod accepts, is rejected along
            // with negative values.
            if (*end != '\0' || !(o.tolerance >= 0)) return false;
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3 || o.lib.empty()) return false;
    o.binary = positional[0];
    o.inputs = positional[1];
    o.expected = positional[2];
    return true;
}

// The detailed profile's per-operator events ("Accelerator (execute) time (cycles)" sub-events) of
// `iterations` executions, summed by operator and printed per execution.
bool reportOperators(const NyraInterface_Table_t *t, Nyra_BackendHandle_t backend, Nyra_GraphHandle_t graph,
                     Nyra_Tensor_t *in, Nyra_Tensor_t *out, uint32_t iterations, double callSeconds) {
    Nyra_ProfileHandle_t profile = nullptr;
    if (t->profileCreate(backend, NYRA_PROFILE_LEVEL_DETAILED, &profile) != NYRA_SUCCESS) return false;
    std::vector<std::string> names;
    std::vector<uint64_t> cycles;
    bool ok = true;
    // The clock and the cycle counter are read side by side here and after the loop, so that their
    // ratio gives the counter's rate.
    const double start = now();
    const uint64_t startCycles = cycleCounter();
    for (uint32_t k = 0; k < iterations && ok; ++k) {
        const Nyra_ProfileEventId_t *ids = nullptr, *subs = nullptr;
        uint32_t n = 0, numSubs = 0;
        if (t->graphExecute(graph, in, 1, out, 1, profile, nullptr) != NYRA_SUCCESS ||
            t->profileGetEvents(profile, &ids, &n) != NYRA_SUCCESS) {
            ok = false;
            break;
        }
        // Looks for the first event of type 3003 and takes its sub-events. If none is found or the
        // query fails, numSubs is 0 and this execution adds nothing to the sums.
        for (uint32_t i = 0; i < n; ++i) {
            NyraProfile_EventData_t d;
            if (t->profileGetEventData(ids[i], &d) != NYRA_SUCCESS || d.type != 3003) continue;
            if (t->profileGetSubEvents(ids[i], &subs, &numSubs) != NYRA_SUCCESS) numSubs = 0;
            break;
        }
        // The first execution that yields sub-events fixes the number of slots. Later ones are
        // added by position, which relies on the operators coming in the same order each time; any
        // beyond the slots are dropped.
        if (names.empty()) {
            names.resize(numSubs, "?");
            cycles.resize(numSubs, 0);
        }
        for (uint32_t i = 0; i < numSubs && i < names.size(); ++i) {
            NyraProfile_EventData_t d;
            if (t->profileGetEventData(subs[i], &d) != NYRA_SUCCESS) continue;
            cycles[i] += d.value;
            // The name is copied into a string because the table is printed after the profile has
            // been freed.
            if (names[i] == "?" && d.identifier != nullptr) names[i] = d.identifier;
        }
    }
    const double seconds = now() - start;
    // Counter ticks per microsecond: 3e9 ticks in one second give 3000. Event values are converted
    // as ticks of the same counter, so a total of 6,000,000 over 100 iterations becomes 60,000 per
    // execution, or 20 us.
    const double perMicro = seconds > 0 ? double(cycleCounter() - startCycles) / (seconds * 1e6) : 0;
    t->profileFree(profile);
    if (!ok) return false;
    uint64_t total = 0;
    for (uint64_t c : cycles)
        total += c;
    if (perMicro > 0) {
        const double opsMicros = double(total) / iterations / perMicro;
        // The share sets profiled operator time against callSeconds, which was measured without a
        // profile, so it is an approximation.
        std::printf("operators: %.1f us per execution (%.0f%% of the call), by operator:\n", opsMicros,
                    100.0 * opsMicros / (callSeconds * 1e6));
        for (size_t i = 0; i < names.size(); ++i)
            std::printf("  %-64s %8.2f us\n", names[i].c_str(), double(cycles[i]) / iterations / perMicro);
    } else {
        std::printf("operators: %.0f cycles per execution, by operator:\n", double(total) / iterations);
        for (size_t i = 0; i < names.size(); ++i)
            std::printf("  %-64s %10.0f cycles\n", names[i].c_str(), double(cycles[i]) / iterations);
    }
    return true;
}

// Returns 0 when all outputs and top classes agree, 3 when they do not, 2 when an execution fails
// during comparison or timing, and 1 for bad files, failed setup or a failed context release.
int run(const Options &o, const NyraInterface_Table_t *t) {
    std::ifstream bf(o.binary, std::ios::binary);
    const std::vector<char> binary((std::istreambuf_iterator<char>(bf)), std::istreambuf_iterator<char>());
    std::vector<float> inputs = readFloats(o.inputs), expected = readFloats(o.expected);
    const size_t n = inputs.size() / kInputElements;
    // The division rounds down, so multiplying back exposes a partial input: 65540 values give n =
    // 2, but 2 * 32768 is 65536. Two inputs need exactly 20 expected values.
    if (binary.empty() || n == 0 || inputs.size() != n * kInputElements || expected.size() != n * kClasses) {
        std::fprintf(stderr, "%s, %s and %s do not hold a binary, %u-value inputs and %u-value outputs for them\n",
                     o.binary.c_str(), o.inputs.c_str(), o.expected.c_str(), kInputElements, kClasses);
        return 1;
    }
    Nyra_BackendHandle_t backend = nullptr;
    Nyra_DeviceHandle_t device = nullptr;
    Nyra_ContextHandle_t context = nullptr;
    Nyra_GraphHandle_t graph = nullptr;
    // Stays 1 through setup and comparison, so a failed setup step needs no assignment, and the
    // code below reads 1 as "no execution has failed yet".
    int rc = 1;
    uint32_t inDims[4] = {1, 32, 32, 32}, outDims[4] = {1, 1, 1, kClasses};
    std::vector<float> out(kClasses);
    const auto failed = [](const char *what, Nyra_ErrorHandle_t st) {
        std::fprintf(stderr, "%s failed: %llu\n", what, static_cast<unsigned long long>(st));
    };
    // Error lines only, as the example client asks for them.
    Nyra_LogHandle_t logger = nullptr;
    // The result is not checked, as logging is not essential to the run.
    t->logCreate(logLine, NYRA_LOG_LEVEL_ERROR, &logger);
    Nyra_ErrorHandle_t st = t->backendCreate(logger, nullptr, &backend);
    if (st != NYRA_SUCCESS) {
        failed("NyraBackend_create", st);
        if (logger != nullptr) t->logFree(logger);
        return 1;
    }
    // Each step needs the handles of the ones before it. The first failure skips the rest and
    // falls through to the shared release code, where null handles mark what was never created.
    if ((st = t->deviceCreate(nullptr, nullptr, &device)) != NYRA_SUCCESS) {
        failed("NyraDevice_create", st);
    } else if ((st = t->contextCreateFromBinary(backend, device, nullptr, binary.data(), binary.size(), &context,
                                                nullptr)) != NYRA_SUCCESS) {
        failed("NyraContext_createFromBinary", st);
    } else if ((st = t->graphRetrieve(context, o.graph.c_str(), &graph)) != NYRA_SUCCESS) {
        failed("NyraGraph_retrieve", st);
    } else {
        size_t agree = 0, sameClass = 0;
        double worst = 0;
        for (size_t k = 0; k < n && rc == 1; ++k) {
            // The tensor points straight into the loaded data; input k starts at value k * 32768.
            Nyra_Tensor_t in =
                floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, &inputs[k * kInputElements], kInputElements);
            Nyra_Tensor_t outT = floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out.data(), kClasses);
            if ((st = t->graphExecute(graph, &in, 1, &outT, 1, nullptr, nullptr)) != NYRA_SUCCESS) {
                failed("NyraGraph_execute", st);
                rc = 2;
                break;
            }
            const float *e = &expected[k * kClasses];
            for (uint32_t c = 0; c < kClasses; ++c) {
                const double d = std::fabs(double(out[c]) - double(e[c]));
                if (d <= o.tolerance) ++agree;
                // A NaN difference fails the tolerance test and is stored here; as no later
                // comparison with NaN is true, it stays and shows up as the largest difference.
                if (d > worst || d != d) worst = d;
            }
            if (topClass(out.data()) == topClass(e)) ++sameClass;
        }
        if (rc == 1) {
            std::printf("agreement: %zu of %zu outputs within %g of the expected values (largest difference %g)\n",
                        agree, n * kClasses, o.tolerance, worst);
            std::printf("top class: the float model's on %zu of %zu inputs\n", sameClass, n);
            // A disagreement does not stop the run: timing and profile are still reported, and the
            // code 3 is kept unless an execution fails.
            rc = agree == n * kClasses && sameClass == n ? 0 : 3;
            // The first input is timed, without a profile, then profiled.
            Nyra_Tensor_t in = floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, inputs.data(), kInputElements);
            Nyra_Tensor_t outT = floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out.data(), kClasses);
            const double start = now();
            for (uint32_t k = 0; k < o.iterations && rc != 2; ++k)
                if (t->graphExecute(graph, &in, 1, &outT, 1, nullptr, nullptr) != NYRA_SUCCESS) rc = 2;
            const double perExecution = (now() - start) / o.iterations;
            if (rc != 2) {
                std::printf("time per execution: %.1f us over %u executions (batch 1): the whole NyraGraph_execute "
                            "call\n",
                            perExecution * 1e6, o.iterations);
                // The profile is extra information, so failing to read it prints a message but
                // leaves the exit code alone.
                if (!reportOperators(t, backend, graph, &in, &outT, o.iterations, perExecution))
                    std::fprintf(stderr, "the detailed profile of the execution could not be read\n");
            }
        }
    }
    // Handles are released in the reverse order of creation, the logger last because the backend
    // was created with it. A failed context release turns only a success into 1, keeping the more
    // specific codes 2 and 3.
    if (context != nullptr && t->contextFree(context, nullptr) != NYRA_SUCCESS && rc == 0) rc = 1;
    if (device != nullptr) t->deviceFree(device);
    t->backendFree(backend);
    if (logger != nullptr) t->logFree(logger);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s CONTEXT_BINARY INPUTS EXPECTED --lib PATH [--graph NAME] [--iterations N] "
                     "[--tolerance T]\n",
                     argv[0]);
        return 2;
    }
    // RTLD_NOW makes unresolved symbols fail here, with a message, rather than in the middle of a
    // run. The library is left loaded until exit, since the interface table and its functions
    // belong to it.
    void *lib = dlopen(o.lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", o.lib.c_str(), dlerror());
        return 1;
    }
    // dlsym returns an object pointer, so the address is stored through a void ** instead of being
    // cast to a function pointer.
    NyraInterface_GetProvidersFn_t getProviders = nullptr;
    *reinterpret_cast<void **>(&getProviders) = dlsym(lib, "NyraInterface_getProviders");
    const NyraInterface_t **providers = nullptr;
    uint32_t numProviders = 0;
    if (getProviders == nullptr || getProviders(&providers, &numProviders) != NYRA_SUCCESS || numProviders == 0) {
        std::fprintf(stderr, "%s offers no provider\n", o.lib.c_str());
        return 1;
    }
    std::printf("graph %s (%s)\n", o.graph.c_str(), providers[0]->providerName);
    // Only the first provider is used, and its table is passed by address, not copied.
    return run(o, &providers[0]->table);
}
