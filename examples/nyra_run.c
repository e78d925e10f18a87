// Runs a prepared model through the Nyra API as any client would: the library is loaded at run time, every
// call goes through the provider's interface table, and only the public headers are used.
//
//   nyra_run CONTEXT_BINARY --graph NAME --dims 1x4x8x32 [--input FILE] [--output FILE] [--iterations N]
//            [--batch B] [--tolerance T] [--lib PATH]
//
// Input and expected-output files hold raw float32 values for one batch; the input is repeated for every batch
// and, without an input file, made up. The graph's input tensor has id 1 and its output id 2 unless
// --input-id / --output-id say otherwise.

#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "nyra/NyraInterface.h"
#include "nyra/NyraProfile.h"

typedef struct {
    const char *binary;
    const char *graph;
    const char *input;
    const char *output;
    const char *lib;
    uint32_t dims[8];
    uint32_t rank;
    uint32_t iterations;
    uint32_t batch;
    uint32_t inputId;
    uint32_t outputId;
    double tolerance;
} Options;

static int usage(const char *self) {
    fprintf(stderr,
            "usage: %s CONTEXT_BINARY --graph NAME --dims D0xD1x... [--input FILE] [--output FILE]\n"
            "       [--iterations N] [--batch B] [--tolerance T] [--input-id ID] [--output-id ID] [--lib PATH]\n",
            self);
    return 2;
}

static int parseDims(const char *text, Options *o) {
    o->rank = 0;
    while (*text != '\0') {
        char *end = NULL;
        const unsigned long d = strtoul(text, &end, 10);
        if (end == text || d == 0 || d > 0xffffffffUL || o->rank == 8) return -1;
        o->dims[o->rank++] = (uint32_t)d;
        text = end;
        if (*text == 'x' || *text == ',') ++text;
        else if (*text != '\0') return -1;
    }
    return o->rank == 0 ? -1 : 0;
}

static int parseCount(const char *text, uint32_t *out) {
    char *end = NULL;
    const unsigned long v = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v > 0xffffffffUL) return -1;
    *out = (uint32_t)v;
    return 0;
}

static int parseOptions(int argc, char **argv, Options *o) {
    memset(o, 0, sizeof *o);
    o->iterations = 10;
    o->batch = 1;
    o->inputId = 1;
    o->outputId = 2;
    o->tolerance = 1e-3;
    o->lib = getenv("NYRA_LUMO_LIB") != NULL ? getenv("NYRA_LUMO_LIB") : "libNyraLumoV73.so";
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (a[0] != '-') {
            o->binary = a;
            continue;
        }
        if (v == NULL) return -1;
        ++i;
        if (strcmp(a, "--graph") == 0) o->graph = v;
        else if (strcmp(a, "--dims") == 0) {
            if (parseDims(v, o) != 0) return -1;
        } else if (strcmp(a, "--input") == 0) o->input = v;
        else if (strcmp(a, "--output") == 0) o->output = v;
        else if (strcmp(a, "--lib") == 0) o->lib = v;
        else if (strcmp(a, "--iterations") == 0) {
            if (parseCount(v, &o->iterations) != 0 || o->iterations == 0) return -1;
        } else if (strcmp(a, "--batch") == 0) {
            if (parseCount(v, &o->batch) != 0 || o->batch == 0) return -1;
        } else if (strcmp(a, "--input-id") == 0) {
            if (parseCount(v, &o->inputId) != 0) return -1;
        } else if (strcmp(a, "--output-id") == 0) {
            if (parseCount(v, &o->outputId) != 0) return -1;
        } else if (strcmp(a, "--tolerance") == 0) {
            o->tolerance = strtod(v, NULL);
        } else
            return -1;
    }
    return o->binary != NULL && o->graph != NULL && o->rank != 0 ? 0 : -1;
}

// The whole file; NULL when it cannot be read. Its size goes to *size.
static void *readFile(const char *path, uint64_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    void *data = NULL;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long n = ftell(f);
        if (n > 0 && fseek(f, 0, SEEK_SET) == 0) {
            data = malloc((size_t)n);
            if (data != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
                free(data);
                data = NULL;
            }
            *size = (uint64_t)n;
        }
    }
    fclose(f);
    return data;
}

static double nowSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// The engine's cycle counts are the host's time-stamp counter; the client reads the same counter to turn them
// into time. Elsewhere the operators are reported in cycles only.
static int haveCycleCounter(void) {
#if defined(__x86_64__) || defined(__i386__)
    return 1;
#else
    return 0;
#endif
}

static uint64_t cycleCounter(void) {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return 0;
#endif
}

static Nyra_Tensor_t floatTensor(uint32_t id, Nyra_TensorType_t type, uint32_t *dims, uint32_t rank, float *data,
                                 uint64_t count) {
    Nyra_Tensor_t t;
    memset(&t, 0, sizeof t);
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.id = id;
    t.v1.type = type;
    t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v1.dataType = NYRA_DATATYPE_FLOAT_32;
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    t.v1.rank = rank;
    t.v1.dimensions = dims;
    t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v1.clientBuf.data = data;
    t.v1.clientBuf.dataSize = (uint32_t)(count * sizeof(float));
    return t;
}

// The backend's error lines, on stderr; warnings and below are not asked for.
static void logLine(const char *format, NyraLog_Level_t level, uint64_t timestamp, va_list args) {
    (void)level;
    (void)timestamp;
    vfprintf(stderr, format, args);
}

static const char *statusText(const NyraInterface_Table_t *t, Nyra_ErrorHandle_t status) {
    const char *text = NULL;
    if (t->errorGetMessage(status, &text) != NYRA_SUCCESS || text == NULL) return "unknown status";
    return text;
}

// The sub-events of the first event of `type` among `ids`; none when it is not there.
static void subEventsOf(const NyraInterface_Table_t *t, const Nyra_ProfileEventId_t *ids, uint32_t n, uint32_t type,
                        const Nyra_ProfileEventId_t **subs, uint32_t *numSubs) {
    *numSubs = 0;
    for (uint32_t i = 0; i < n; ++i) {
        NyraProfile_EventData_t d;
        if (t->profileGetEventData(ids[i], &d) != NYRA_SUCCESS || d.type != type) continue;
        if (t->profileGetSubEvents(ids[i], subs, numSubs) != NYRA_SUCCESS) *numSubs = 0;
        return;
    }
}

// What the operators take of an execution: `iterations` more executions with a detailed profile, whose
// per-operator events (cycles) are summed by operator. Profiling adds its own work to each call, so the call's
// time stays the one measured without it; the profiled calls give each operator's. Returns 0 on success.
static int reportOperators(const NyraInterface_Table_t *t, Nyra_BackendHandle_t backend, Nyra_GraphHandle_t graph,
                           Nyra_Tensor_t *in, Nyra_Tensor_t *out, uint32_t iterations, double callSeconds) {
    Nyra_ProfileHandle_t profile = NULL;
    if (t->profileCreate(backend, NYRA_PROFILE_LEVEL_DETAILED, &profile) != NYRA_SUCCESS) return -1;
    uint64_t *cycles = NULL;
    const char **names = NULL;
    uint32_t numOps = 0;
    int rc = 0;
    const double start = nowSeconds();
    const uint64_t startCycles = cycleCounter();
    for (uint32_t k = 0; k < iterations && rc == 0; ++k) {
        const Nyra_ProfileEventId_t *ids = NULL, *subs = NULL;
        uint32_t n = 0, numSubs = 0;
        if (t->graphExecute(graph, in, 1, out, 1, profile, NULL) != NYRA_SUCCESS ||
            t->profileGetEvents(profile, &ids, &n) != NYRA_SUCCESS) {
            rc = -1;
            break;
        }
        // "Accelerator (execute) time (cycles)": one sub-event per operator.
        subEventsOf(t, ids, n, 3003, &subs, &numSubs);
        if (cycles == NULL) {
            numOps = numSubs;
            cycles = calloc(numOps + 1, sizeof *cycles);
            names = calloc(numOps + 1, sizeof *names);
            if (cycles == NULL || names == NULL) rc = -1;
        }
        for (uint32_t i = 0; i < numSubs && i < numOps && rc == 0; ++i) {
            NyraProfile_EventData_t d;
            if (t->profileGetEventData(subs[i], &d) != NYRA_SUCCESS) continue;
            cycles[i] += d.value;
            if (names[i] == NULL && d.identifier != NULL) names[i] = strdup(d.identifier);
        }
    }
    const double seconds = nowSeconds() - start;
    const double cyclesPerMicro = seconds > 0 ? (double)(cycleCounter() - startCycles) / (seconds * 1e6) : 0;
    if (rc == 0) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < numOps; ++i)
            total += cycles[i];
        const double callMicros = callSeconds * 1e6;
        if (haveCycleCounter() && cyclesPerMicro > 0) {
            const double opsMicros = (double)total / iterations / cyclesPerMicro;
            printf("operators: %.1f us per execution (%.0f%% of the call), by operator:\n", opsMicros,
                   100.0 * opsMicros / callMicros);
            for (uint32_t i = 0; i < numOps; ++i)
                printf("  %-40s %8.2f us\n", names[i] != NULL ? names[i] : "?",
                       (double)cycles[i] / iterations / cyclesPerMicro);
        } else {
            printf("operators: %.0f cycles per execution, by operator:\n", (double)total / iterations);
            for (uint32_t i = 0; i < numOps; ++i)
                printf("  %-40s %10.0f cycles\n", names[i] != NULL ? names[i] : "?",
                       (double)cycles[i] / iterations);
        }
    }
    for (uint32_t i = 0; names != NULL && i < numOps; ++i)
        free((void *)names[i]);
    free(names);
    free(cycles);
    t->profileFree(profile);
    return rc;
}

#define CHECK(call, what)                                                                                              \
    do {                                                                                                               \
        const Nyra_ErrorHandle_t st_ = (call);                                                                         \
        if (st_ != NYRA_SUCCESS) {                                                                                     \
            fprintf(stderr, "%s failed: %llu (%s)\n", what, (unsigned long long)st_, statusText(t, st_));              \
            goto done;                                                                                                 \
        }                                                                                                              \
    } while (0)

int main(int argc, char **argv) {
    Options o;
    if (parseOptions(argc, argv, &o) != 0) return usage(argv[0]);

    void *lib = dlopen(o.lib, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", o.lib, dlerror());
        return 1;
    }
    NyraInterface_GetProvidersFn_t getProviders = NULL;
    *(void **)&getProviders = dlsym(lib, "NyraInterface_getProviders");
    const NyraInterface_t **providers = NULL;
    uint32_t numProviders = 0;
    if (getProviders == NULL || getProviders(&providers, &numProviders) != NYRA_SUCCESS || numProviders == 0) {
        fprintf(stderr, "%s offers no provider\n", o.lib);
        return 1;
    }
    const NyraInterface_Table_t *t = &providers[0]->table;
    printf("provider %s, API %u.%u.%u\n", providers[0]->providerName, providers[0]->backendApiVersion.major,
           providers[0]->backendApiVersion.minor, providers[0]->backendApiVersion.patch);

    int rc = 1;
    uint64_t binarySize = 0, inputBytes = 0, expectedBytes = 0;
    void *binary = readFile(o.binary, &binarySize);
    float *input = NULL, *output = NULL, *expected = NULL, *fileInput = NULL;
    Nyra_LogHandle_t logger = NULL;
    Nyra_BackendHandle_t backend = NULL;
    Nyra_DeviceHandle_t device = NULL;
    Nyra_ContextHandle_t context = NULL;
    if (binary == NULL) {
        fprintf(stderr, "cannot read %s\n", o.binary);
        goto done;
    }

    uint64_t perBatch = 1;
    for (uint32_t k = 0; k < o.rank; ++k)
        perBatch *= o.dims[k];
    const uint64_t count = perBatch * o.batch;
    input = malloc(count * sizeof(float));
    output = malloc(count * sizeof(float));
    if (input == NULL || output == NULL) goto done;
    if (o.input != NULL) {
        fileInput = readFile(o.input, &inputBytes);
        if (fileInput == NULL || inputBytes != perBatch * sizeof(float)) {
            fprintf(stderr, "%s does not hold %llu float32 values\n", o.input, (unsigned long long)perBatch);
            goto done;
        }
    }
    for (uint64_t i = 0; i < count; ++i)
        input[i] = fileInput != NULL ? fileInput[i % perBatch] : (float)((int)(i % 61) - 30) / 10.0f;
    if (o.output != NULL) {
        expected = readFile(o.output, &expectedBytes);
        if (expected == NULL || expectedBytes != perBatch * sizeof(float)) {
            fprintf(stderr, "%s does not hold %llu float32 values\n", o.output, (unsigned long long)perBatch);
            goto done;
        }
    }

    CHECK(t->logCreate(logLine, NYRA_LOG_LEVEL_ERROR, &logger), "NyraLog_create");
    CHECK(t->backendCreate(logger, NULL, &backend), "NyraBackend_create");
    CHECK(t->deviceCreate(logger, NULL, &device), "NyraDevice_create");
    CHECK(t->contextCreateFromBinary(backend, device, NULL, binary, binarySize, &context, NULL),
          "NyraContext_createFromBinary");
    Nyra_GraphHandle_t graph = NULL;
    CHECK(t->graphRetrieve(context, o.graph, &graph), "NyraGraph_retrieve");

    uint32_t dims[8];
    memcpy(dims, o.dims, sizeof dims);
    dims[0] *= o.batch;
    uint32_t outDims[8];
    memcpy(outDims, dims, sizeof outDims);
    Nyra_Tensor_t in = floatTensor(o.inputId, NYRA_TENSOR_TYPE_APP_WRITE, dims, o.rank, input, count);
    Nyra_Tensor_t out = floatTensor(o.outputId, NYRA_TENSOR_TYPE_APP_READ, outDims, o.rank, output, count);

    // The first execution is checked; the rest are timed.
    CHECK(t->graphExecute(graph, &in, 1, &out, 1, NULL, NULL), "NyraGraph_execute");
    const double start = nowSeconds();
    for (uint32_t k = 0; k < o.iterations; ++k)
        CHECK(t->graphExecute(graph, &in, 1, &out, 1, NULL, NULL), "NyraGraph_execute");
    const double perExecution = (nowSeconds() - start) / o.iterations;

    if (expected != NULL) {
        uint64_t agree = 0;
        double worst = 0.0;
        for (uint64_t i = 0; i < count; ++i) {
            const double d = fabs((double)output[i] - (double)expected[i % perBatch]);
            if (d <= o.tolerance) ++agree;
            if (d > worst || d != d) worst = d;
        }
        printf("agreement: %llu of %llu outputs within %g of the expected values (largest difference %g)\n",
               (unsigned long long)agree, (unsigned long long)count, o.tolerance, worst);
        rc = agree == count ? 0 : 3;
    } else {
        printf("outputs: %llu values, first %g, last %g\n", (unsigned long long)count, (double)output[0],
               (double)output[count - 1]);
        rc = 0;
    }
    printf("time per execution: %.1f us over %u executions (batch %u): the whole NyraGraph_execute call\n",
           perExecution * 1e6, o.iterations, o.batch);
    if (reportOperators(t, backend, graph, &in, &out, o.iterations, perExecution) != 0)
        fprintf(stderr, "the detailed profile of the execution could not be read\n");

done:
    if (context != NULL && t->contextFree(context, NULL) != NYRA_SUCCESS) rc = rc == 0 ? 1 : rc;
    if (device != NULL) t->deviceFree(device);
    if (backend != NULL) t->backendFree(backend);
    if (logger != NULL) t->logFree(logger);
    free(binary);
    free(fileInput);
    free(expected);
    free(input);
    free(output);
    return rc;
}
