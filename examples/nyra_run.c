// Runs a prepared model through the Nyra API as any client would: the library is loaded at run time, every
// call goes through the provider's interface table, and only the public headers are used.
//
//   nyra_run CONTEXT_BINARY --graph NAME --dims 1x4x8x32 [options]      (nyra_run --help lists the options)
//
// Input and expected-output files hold raw float32 values for one batch, repeated for every batch, or for every
// batch; without an input file the input is made up. The graph's input tensor has id 1 and its output id 2 unless
// --input-id / --output-id say otherwise; the output has the input's dimensions unless --output-dims says
// otherwise.

#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "nyra/NyraInterface.h"
#include "nyra/NyraProfile.h"
#include "nyra_run_text.h"

typedef struct {
    const char *binary;
    const char *graph;
    const char *input;
    const char *output;
    const char *outputFile;
    const char *trace;
    const char *lib;
    uint32_t dims[8];
    uint32_t rank;
    uint32_t outDims[8];
    uint32_t outRank;
    uint32_t iterations;
    uint32_t batch;
    uint32_t inputId;
    uint32_t outputId;
    int logLevel;
    int topClass;
    double tolerance;
} Options;

// Every option with its value, meaning and default: --help prints this table, and the parser knows no other.
static const struct {
    const char *name;
    const char *value;
    const char *meaning;
    const char *byDefault;
} kOptions[] = {
    {"--graph", "NAME", "the graph of the context binary to run", "required"},
    {"--dims", "D0xD1x...", "the dimensions of one batch of the input tensor", "required"},
    {"--output-dims", "D0xD1x...", "the dimensions of one batch of the output tensor", "those of --dims"},
    {"--input", "FILE", "raw float32 input values for one batch, repeated for every batch, or for every batch",
     "values made up by the client"},
    {"--output", "FILE",
     "raw float32 expected output values for one batch, compared with every batch, or for every batch",
     "no comparison"},
    {"--tolerance", "T", "the largest difference by which an output still agrees with the expected one", "1e-3"},
    {"--top-class", NULL,
     "prints each batch's class, the index of its largest output value, and whether it is the expected output's "
     "(needs --output)",
     "not printed"},
    {"--output-file", "FILE", "writes the outputs of all batches as raw float32", "not written"},
    {"--trace", "FILE",
     "writes the detailed profile of the last execution as a Chrome trace (JSON) for chrome://tracing or Perfetto",
     "not written"},
    {"--iterations", "N", "executions timed, and as many again profiled", "10"},
    {"--batch", "B", "batches per execution: dimension 0 of both tensors is multiplied by B", "1"},
    {"--input-id", "ID", "the id of the graph's input tensor", "1"},
    {"--output-id", "ID", "the id of the graph's output tensor", "2"},
    {"--log-level", "LEVEL", "prints the backend's messages up to LEVEL: error, warn, info, verbose or debug", "none"},
    {"--lib", "PATH", "the backend library to load", "$NYRA_LUMO_LIB, else libNyraLumoV73.so"},
    {"--help", NULL, "prints this list and exits", NULL},
};

static void printHelp(const char *self) {
    printf("usage: %s CONTEXT_BINARY --graph NAME --dims D0xD1x... [options]\n\n"
           "Runs a graph of a prepared context binary through the Nyra API and prints the outputs' agreement with\n"
           "the expected ones, the time per execution and the time of each operator.\n\noptions:\n",
           self);
    for (size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
        char left[64];
        snprintf(left, sizeof left, "%s%s%s", kOptions[i].name, kOptions[i].value != NULL ? " " : "",
                 kOptions[i].value != NULL ? kOptions[i].value : "");
        printf("  %-24s %s", left, kOptions[i].meaning);
        if (kOptions[i].byDefault != NULL) printf(" (default: %s)", kOptions[i].byDefault);
        printf("\n");
    }
}

// One line on stderr for a command line the client cannot run; the exit status of such a line is 2.
static int badUsage(const char *self, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", self);
    vfprintf(stderr, format, args);
    fprintf(stderr, " (%s --help lists the options)\n", self);
    va_end(args);
    return -1;
}

static int parseDims(const char *text, uint32_t *dims, uint32_t *rank) {
    *rank = 0;
    while (*text != '\0') {
        char *end = NULL;
        if (*text < '0' || *text > '9') return -1;
        errno = 0;
        const unsigned long long d = strtoull(text, &end, 10);
        if (errno != 0 || d == 0 || d > 0xffffffffULL || *rank == 8) return -1;
        dims[(*rank)++] = (uint32_t)d;
        text = end;
        if (*text == 'x' || *text == ',') {
            ++text;
            if (*text == '\0') return -1;
        } else if (*text != '\0')
            return -1;
    }
    return *rank == 0 ? -1 : 0;
}

// A whole number in 0 .. 2^32 - 1 and nothing else: no sign, no blanks, no trailing text.
static int parseCount(const char *text, uint32_t *out) {
    if (*text < '0' || *text > '9') return -1;
    char *end = NULL;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > 0xffffffffULL) return -1;
    *out = (uint32_t)v;
    return 0;
}

// A finite number of at least 0 and nothing else.
static int parseTolerance(const char *text, double *out) {
    if (*text == '\0' || *text == ' ' || *text == '\t') return -1;
    char *end = NULL;
    errno = 0;
    const double v = strtod(text, &end);
    if (errno != 0 || *end != '\0' || !isfinite(v) || v < 0) return -1;
    *out = v;
    return 0;
}

static int parseLogLevel(const char *text, int *out) {
    static const char *const names[] = {"none", "error", "warn", "info", "verbose", "debug"};
    for (int i = 0; i < 6; ++i)
        if (strcmp(text, names[i]) == 0) {
            *out = i;
            return 0;
        }
    return -1;
}

// 0 to run, 1 when --help was answered, -1 after a line about what is wrong. An option of the table without a
// value is a switch.
static int parseOptions(int argc, char **argv, Options *o) {
    const char *self = argv[0];
    memset(o, 0, sizeof *o);
    o->iterations = 10;
    o->batch = 1;
    o->inputId = 1;
    o->outputId = 2;
    o->tolerance = 1e-3;
    o->lib = getenv("NYRA_LUMO_LIB") != NULL ? getenv("NYRA_LUMO_LIB") : "libNyraLumoV73.so";
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            printHelp(self);
            return 1;
        }
        if (a[0] != '-' || a[1] == '\0') {
            if (o->binary != NULL)
                return badUsage(self, "a second context binary '%s' (the first is '%s')", a, o->binary);
            o->binary = a;
            continue;
        }
        size_t k = 0;
        while (k < sizeof kOptions / sizeof kOptions[0] && strcmp(a, kOptions[k].name) != 0)
            ++k;
        if (k == sizeof kOptions / sizeof kOptions[0]) return badUsage(self, "unknown option '%s'", a);
        if (kOptions[k].value == NULL) {
            o->topClass = 1;
            continue;
        }
        if (i + 1 >= argc) return badUsage(self, "option %s needs a value", a);
        const char *v = argv[++i];
        // What the value should have been, when it is not.
        const char *want = NULL;
        if (strcmp(a, "--graph") == 0)
            o->graph = v;
        else if (strcmp(a, "--dims") == 0 || strcmp(a, "--output-dims") == 0) {
            const int in = strcmp(a, "--dims") == 0;
            if (parseDims(v, in ? o->dims : o->outDims, in ? &o->rank : &o->outRank) != 0)
                want = "up to 8 dimensions above 0 such as 1x16x16x32";
        } else if (strcmp(a, "--input") == 0)
            o->input = v;
        else if (strcmp(a, "--output") == 0)
            o->output = v;
        else if (strcmp(a, "--output-file") == 0)
            o->outputFile = v;
        else if (strcmp(a, "--trace") == 0)
            o->trace = v;
        else if (strcmp(a, "--lib") == 0)
            o->lib = v;
        else if (strcmp(a, "--iterations") == 0 || strcmp(a, "--batch") == 0) {
            uint32_t *n = strcmp(a, "--batch") == 0 ? &o->batch : &o->iterations;
            if (parseCount(v, n) != 0 || *n == 0) want = "a whole number above 0";
        } else if (strcmp(a, "--input-id") == 0 || strcmp(a, "--output-id") == 0) {
            if (parseCount(v, strcmp(a, "--input-id") == 0 ? &o->inputId : &o->outputId) != 0) want = "a whole number";
        } else if (strcmp(a, "--tolerance") == 0) {
            if (parseTolerance(v, &o->tolerance) != 0) want = "a number of at least 0";
        } else if (strcmp(a, "--log-level") == 0) {
            if (parseLogLevel(v, &o->logLevel) != 0) want = "none, error, warn, info, verbose or debug";
        }
        if (want != NULL) return badUsage(self, "%s '%s' is not %s", a, v, want);
    }
    if (o->binary == NULL) return badUsage(self, "no context binary given");
    if (o->graph == NULL) return badUsage(self, "no --graph given");
    if (o->rank == 0) return badUsage(self, "no --dims given");
    if (o->topClass && o->output == NULL) return badUsage(self, "--top-class needs the expected outputs of --output");
    if (o->outRank == 0) {
        memcpy(o->outDims, o->dims, sizeof o->outDims);
        o->outRank = o->rank;
    }
    return 0;
}

// The whole file, or NULL with a line on stderr that names it (`what` says what it was to be).
static void *readFile(const char *self, const char *path, const char *what, uint64_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot read the %s %s: %s\n", self, what, path, strerror(errno));
        return NULL;
    }
    void *data = NULL;
    long n = -1;
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    if (n == 0)
        fprintf(stderr, "%s: the %s %s is empty\n", self, what, path);
    else if (n < 0 || fseek(f, 0, SEEK_SET) != 0)
        fprintf(stderr, "%s: cannot read the %s %s: %s\n", self, what, path, strerror(errno));
    else {
        data = malloc((size_t)n);
        if (data == NULL || fread(data, 1, (size_t)n, f) != (size_t)n) {
            fprintf(stderr, "%s: cannot read the %s %s: %s\n", self, what, path,
                    data == NULL ? "out of memory" : "read failed");
            free(data);
            data = NULL;
        }
        *size = (uint64_t)n;
    }
    fclose(f);
    return data;
}

// A file of raw float32 values for one batch or for every batch of a tensor of `perBatch` values a batch, or
// NULL after a line on stderr; `values` is its count of values. `of` names the tensor's dimensions.
static float *readBatches(const char *self, const char *path, const char *what, uint64_t perBatch, uint32_t batches,
                          const char *of, uint64_t *values) {
    uint64_t bytes = 0;
    float *data = readFile(self, path, what, &bytes);
    if (data == NULL) return NULL;
    if (bytes != perBatch * sizeof(float) && bytes != perBatch * batches * sizeof(float)) {
        fprintf(stderr, "%s: the %s %s holds %llu bytes, not the %llu float32 values of %s%s\n", self, what, path,
                (unsigned long long)bytes, (unsigned long long)perBatch, of,
                batches == 1 ? "" : " nor those of every batch");
        free(data);
        return NULL;
    }
    *values = bytes / sizeof(float);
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

// The backend's messages, on stderr, up to the level --log-level asks for (none by default: the client's own
// line says what failed).
static int gLogLevel;

static void logLine(const char *format, NyraLog_Level_t level, uint64_t timestamp, va_list args) {
    (void)timestamp;
    if ((int)level <= gLogLevel) vfprintf(stderr, format, args);
}

// The provider's message of a status, else the client's own name and sentence for it.
static const char *statusText(const NyraInterface_Table_t *t, Nyra_ErrorHandle_t status) {
    const char *text = NULL;
    if (t->errorGetMessage(status, &text) == NYRA_SUCCESS && text != NULL) return text;
    text = nyraRunExtraStatusText(status);
    return text != NULL ? text : "unknown status";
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

// Writes the operators of one execution as a Chrome trace: one complete event per operator, in microseconds.
// The profile gives each operator's duration but not its start, so the operators are laid end to end in the
// profile's (graph) order on the track of the thread that made the call. 0, or -1 after a line on stderr.
static int writeTrace(const char *self, const char *path, const char *graph, const char *const *names,
                      const uint64_t *cycles, uint32_t numOps, double cyclesPerMicro) {
    FILE *f = fopen(path, "w");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot write the trace %s: %s\n", self, path, strerror(errno));
        return -1;
    }
    const long pid = (long)getpid();
    fprintf(f, "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n");
    fprintf(f, "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%ld,\"tid\":1,\"args\":{\"name\":", pid);
    nyraRunWriteJsonString(f, graph);
    fprintf(f,
            "}},\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%ld,\"tid\":1,\"args\":{\"name\":"
            "\"NyraGraph_execute\"}}",
            pid);
    double ts = 0.0;
    for (uint32_t i = 0; i < numOps; ++i) {
        const double dur = (double)cycles[i] / cyclesPerMicro;
        fprintf(f, ",\n{\"name\":");
        nyraRunWriteJsonString(f, names[i] != NULL ? names[i] : "?");
        fprintf(f,
                ",\"cat\":\"operator\",\"ph\":\"X\",\"ts\":%.3f,\"dur\":%.3f,\"pid\":%ld,\"tid\":1,"
                "\"args\":{\"cycles\":%llu}}",
                ts, dur, pid, (unsigned long long)cycles[i]);
        ts += dur;
    }
    fprintf(f, "\n]}\n");
    const int failed = ferror(f);
    if (fclose(f) != 0 || failed) {
        fprintf(stderr, "%s: cannot write the trace %s\n", self, path);
        return -1;
    }
    return 0;
}

// What the operators take of an execution: `iterations` more executions with a detailed profile, whose
// per-operator events (cycles) are summed by operator. Profiling adds its own work to each call, so the call's
// time stays the one measured without it; the profiled calls give each operator's. The engine runs the graph
// once per batch and the profile holds the operators of its last run, so with several batches the operators'
// time is one batch's and is set against the call's time per batch. With `trace`, the last execution's
// operators are written there. Returns 0 on success, -1 when the profile cannot be read, -2 when the trace
// cannot be written.
static int reportOperators(const char *self, const NyraInterface_Table_t *t, Nyra_BackendHandle_t backend,
                           Nyra_GraphHandle_t graph, Nyra_Tensor_t *in, Nyra_Tensor_t *out, const Options *o,
                           double callSeconds) {
    Nyra_ProfileHandle_t profile = NULL;
    if (t->profileCreate(backend, NYRA_PROFILE_LEVEL_DETAILED, &profile) != NYRA_SUCCESS) return -1;
    uint64_t *cycles = NULL, *lastCycles = NULL;
    const char **names = NULL;
    uint32_t numOps = 0;
    const uint32_t iterations = o->iterations;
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
            lastCycles = calloc(numOps + 1, sizeof *lastCycles);
            names = calloc(numOps + 1, sizeof *names);
            if (cycles == NULL || lastCycles == NULL || names == NULL) rc = -1;
        }
        for (uint32_t i = 0; i < numOps && rc == 0; ++i) {
            NyraProfile_EventData_t d;
            lastCycles[i] = 0;
            if (i >= numSubs || t->profileGetEventData(subs[i], &d) != NYRA_SUCCESS) continue;
            cycles[i] += d.value;
            lastCycles[i] = d.value;
            if (names[i] == NULL && d.identifier != NULL) names[i] = strdup(d.identifier);
        }
    }
    const double seconds = nowSeconds() - start;
    const double cyclesPerMicro = seconds > 0 ? (double)(cycleCounter() - startCycles) / (seconds * 1e6) : 0;
    const int inTime = haveCycleCounter() && cyclesPerMicro > 0;
    if (rc == 0) {
        uint64_t total = 0;
        // The names' column is as wide as the longest name, so that the times stand in one column.
        int width = 40;
        for (uint32_t i = 0; i < numOps; ++i) {
            total += cycles[i];
            const size_t len = names[i] != NULL ? strlen(names[i]) : 1;
            if (len > (size_t)width) width = len < 120 ? (int)len : 120;
        }
        const double callMicros = callSeconds * 1e6 / o->batch;
        char per[96];
        if (o->batch == 1)
            snprintf(per, sizeof per, "per execution");
        else
            snprintf(per, sizeof per, "per batch (the profile holds the last of the call's %u)", o->batch);
        if (inTime) {
            const double opsMicros = (double)total / iterations / cyclesPerMicro;
            if (o->batch == 1)
                printf("operators: %.1f us %s (%.0f%% of the call), by operator:\n", opsMicros, per,
                       100.0 * opsMicros / callMicros);
            else
                printf("operators: %.1f us %s, %.0f%% of the call's %.1f us per batch, by operator:\n", opsMicros, per,
                       100.0 * opsMicros / callMicros, callMicros);
            for (uint32_t i = 0; i < numOps; ++i)
                printf("  %-*s %8.2f us\n", width, names[i] != NULL ? names[i] : "?",
                       (double)cycles[i] / iterations / cyclesPerMicro);
        } else {
            printf("operators: %.0f cycles %s, by operator:\n", (double)total / iterations, per);
            for (uint32_t i = 0; i < numOps; ++i)
                printf("  %-*s %10.0f cycles\n", width, names[i] != NULL ? names[i] : "?",
                       (double)cycles[i] / iterations);
        }
        if (o->trace != NULL) {
            if (!inTime) {
                fprintf(stderr,
                        "%s: cannot write the trace %s: the operators' cycles cannot be turned into time "
                        "on this host\n",
                        self, o->trace);
                rc = -2;
            } else if (writeTrace(self, o->trace, o->graph, names, lastCycles, numOps, cyclesPerMicro) != 0)
                rc = -2;
            else
                printf("trace: %s holds the %u operators of the last execution%s\n", o->trace, numOps,
                       o->batch == 1 ? "" : "'s last batch");
        }
    }
    for (uint32_t i = 0; names != NULL && i < numOps; ++i)
        free((void *)names[i]);
    free(names);
    free(cycles);
    free(lastCycles);
    t->profileFree(profile);
    return rc;
}

// The number of values of one batch of a tensor, or 0 when the whole call's bytes would not fit the tensor's
// 32-bit size.
static uint64_t valuesPerBatch(const uint32_t *dims, uint32_t rank, uint32_t batch) {
    uint64_t n = 1;
    for (uint32_t k = 0; k < rank; ++k) {
        if (n > UINT32_MAX / dims[k]) return 0;
        n *= dims[k];
    }
    if ((uint64_t)dims[0] * batch > UINT32_MAX || n * batch > UINT32_MAX / sizeof(float)) return 0;
    return n;
}

static void dimsText(const uint32_t *dims, uint32_t rank, char *text, size_t size) {
    size_t used = 0;
    text[0] = '\0';
    for (uint32_t k = 0; k < rank && used < size; ++k)
        used += (size_t)snprintf(text + used, size - used, "%s%u", k == 0 ? "" : "x", dims[k]);
}

// Prints each batch's class (the index of its largest output value) beside the expected output's, and returns
// the number of batches whose class is the expected one's. The expected values are one batch's or every batch's.
static uint32_t reportTopClass(const float *output, const float *expected, uint64_t expectedValues, uint64_t perBatch,
                               uint32_t batches) {
    char classes[256];
    size_t used = 0;
    uint32_t same = 0;
    int cut = 0;
    classes[0] = '\0';
    for (uint32_t b = 0; b < batches; ++b) {
        const uint64_t got = nyraRunTopIndex(output + (uint64_t)b * perBatch, perBatch);
        const uint64_t want = nyraRunTopIndex(expected + ((uint64_t)b * perBatch) % expectedValues, perBatch);
        same += got == want;
        char one[64];
        if (got == want)
            snprintf(one, sizeof one, "%s%llu", b == 0 ? "" : " ", (unsigned long long)got);
        else
            snprintf(one, sizeof one, "%s%llu (expected %llu)", b == 0 ? "" : " ", (unsigned long long)got,
                     (unsigned long long)want);
        // Many batches are cut short in the line, not in the count.
        if (!cut && used + strlen(one) + 5 <= sizeof classes)
            used += (size_t)snprintf(classes + used, sizeof classes - used, "%s", one);
        else if (!cut) {
            snprintf(classes + used, sizeof classes - used, " ...");
            cut = 1;
        }
    }
    printf("top class: the expected output's in %u of %u batch%s (by batch: %s)\n", same, batches,
           batches == 1 ? "" : "es", classes);
    return same;
}

#define CHECK(call, ...)                                                                                               \
    do {                                                                                                               \
        const Nyra_ErrorHandle_t st_ = (call);                                                                         \
        if (st_ != NYRA_SUCCESS) {                                                                                     \
            fprintf(stderr, "%s: ", argv[0]);                                                                          \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fprintf(stderr, ": %llu (%s)\n", (unsigned long long)st_, statusText(t, st_));                             \
            goto done;                                                                                                 \
        }                                                                                                              \
    } while (0)

int main(int argc, char **argv) {
    Options o;
    const int parsed = parseOptions(argc, argv, &o);
    if (parsed != 0) return parsed > 0 ? 0 : 2;

    // Every input is read and checked before the library is loaded, so that a wrong file or size is named alone.
    int rc = 1;
    uint64_t binarySize = 0;
    float *input = NULL, *output = NULL, *expected = NULL, *fileInput = NULL;
    void *lib = NULL;
    const NyraInterface_Table_t *t = NULL;
    Nyra_LogHandle_t logger = NULL;
    Nyra_BackendHandle_t backend = NULL;
    Nyra_DeviceHandle_t device = NULL;
    Nyra_ContextHandle_t context = NULL;
    char inText[96], outText[96];
    dimsText(o.dims, o.rank, inText, sizeof inText);
    dimsText(o.outDims, o.outRank, outText, sizeof outText);
    const uint64_t perBatch = valuesPerBatch(o.dims, o.rank, o.batch);
    const uint64_t outPerBatch = valuesPerBatch(o.outDims, o.outRank, o.batch);
    if (perBatch == 0 || outPerBatch == 0) {
        fprintf(stderr, "%s: %s tensor of %s times batch %u is larger than a tensor's 4 GiB\n", argv[0],
                perBatch == 0 ? "the input" : "the output", perBatch == 0 ? inText : outText, o.batch);
        return 2;
    }
    void *binary = readFile(argv[0], o.binary, "context binary", &binarySize);
    if (binary == NULL) goto done;
    const uint64_t count = perBatch * o.batch, outCount = outPerBatch * o.batch;
    input = malloc(count * sizeof(float));
    output = calloc(outCount, sizeof(float));
    if (input == NULL || output == NULL) {
        fprintf(stderr, "%s: out of memory for the tensors\n", argv[0]);
        goto done;
    }
    uint64_t inputValues = 0, expectedValues = 0;
    if (o.input != NULL) {
        char of[112];
        snprintf(of, sizeof of, "--dims %s", inText);
        fileInput = readBatches(argv[0], o.input, "input file", perBatch, o.batch, of, &inputValues);
        if (fileInput == NULL) goto done;
    }
    for (uint64_t i = 0; i < count; ++i)
        input[i] = fileInput != NULL ? fileInput[i % inputValues] : (float)((int)(i % 61) - 30) / 10.0f;
    if (o.output != NULL) {
        expected =
            readBatches(argv[0], o.output, "expected output file", outPerBatch, o.batch, outText, &expectedValues);
        if (expected == NULL) goto done;
    }

    lib = dlopen(o.lib, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "%s: cannot load %s: %s\n", argv[0], o.lib, dlerror());
        goto done;
    }
    NyraInterface_GetProvidersFn_t getProviders = NULL;
    *(void **)&getProviders = dlsym(lib, "NyraInterface_getProviders");
    const NyraInterface_t **providers = NULL;
    uint32_t numProviders = 0;
    if (getProviders == NULL || getProviders(&providers, &numProviders) != NYRA_SUCCESS || numProviders == 0) {
        fprintf(stderr, "%s: %s offers no provider\n", argv[0], o.lib);
        goto done;
    }
    t = &providers[0]->table;
    gLogLevel = o.logLevel;
    printf("provider %s, API %u.%u.%u\n", providers[0]->providerName, providers[0]->backendApiVersion.major,
           providers[0]->backendApiVersion.minor, providers[0]->backendApiVersion.patch);

    CHECK(t->logCreate(logLine, o.logLevel > 0 ? (NyraLog_Level_t)o.logLevel : NYRA_LOG_LEVEL_ERROR, &logger),
          "cannot create a log");
    CHECK(t->backendCreate(logger, NULL, &backend), "cannot create a backend");
    CHECK(t->deviceCreate(logger, NULL, &device), "cannot create a device");
    CHECK(t->contextCreateFromBinary(backend, device, NULL, binary, binarySize, &context, NULL),
          "%s is not a context binary the backend accepts", o.binary);
    Nyra_GraphHandle_t graph = NULL;
    CHECK(t->graphRetrieve(context, o.graph, &graph), "%s holds no graph '%s'", o.binary, o.graph);

    uint32_t dims[8], outDims[8];
    memcpy(dims, o.dims, sizeof dims);
    memcpy(outDims, o.outDims, sizeof outDims);
    dims[0] *= o.batch;
    outDims[0] *= o.batch;
    Nyra_Tensor_t in = floatTensor(o.inputId, NYRA_TENSOR_TYPE_APP_WRITE, dims, o.rank, input, count);
    Nyra_Tensor_t out = floatTensor(o.outputId, NYRA_TENSOR_TYPE_APP_READ, outDims, o.outRank, output, outCount);

    // The first execution is checked; the rest are timed.
    CHECK(t->graphExecute(graph, &in, 1, &out, 1, NULL, NULL),
          "graph '%s' does not run on float32 input %u of %s and output %u of %s (batch %u)", o.graph, o.inputId,
          inText, o.outputId, outText, o.batch);
    if (o.outputFile != NULL) {
        FILE *f = fopen(o.outputFile, "wb");
        const int written = f != NULL && fwrite(output, sizeof(float), outCount, f) == outCount;
        if ((f != NULL && fclose(f) != 0) || !written) {
            fprintf(stderr, "%s: cannot write the outputs to %s: %s\n", argv[0], o.outputFile, strerror(errno));
            goto done;
        }
    }
    const double start = nowSeconds();
    for (uint32_t k = 0; k < o.iterations; ++k)
        CHECK(t->graphExecute(graph, &in, 1, &out, 1, NULL, NULL), "graph '%s' failed in a timed execution", o.graph);
    const double perExecution = (nowSeconds() - start) / o.iterations;

    if (expected != NULL) {
        uint64_t agree = 0;
        double worst = 0.0;
        for (uint64_t i = 0; i < outCount; ++i) {
            const double d = fabs((double)output[i] - (double)expected[i % expectedValues]);
            if (d <= o.tolerance) ++agree;
            if (d > worst || d != d) worst = d;
        }
        printf("agreement: %llu of %llu outputs within %g of the expected values (largest difference %g)\n",
               (unsigned long long)agree, (unsigned long long)outCount, o.tolerance, worst);
        rc = agree == outCount ? 0 : 3;
        if (o.topClass && reportTopClass(output, expected, expectedValues, outPerBatch, o.batch) != o.batch) rc = 3;
    } else {
        printf("outputs: %llu values, first %g, last %g\n", (unsigned long long)outCount, (double)output[0],
               (double)output[outCount - 1]);
        rc = 0;
    }
    if (o.outputFile != NULL)
        printf("outputs written to %s: %llu float32 values\n", o.outputFile, (unsigned long long)outCount);
    printf("time per execution: %.1f us over %u executions (batch %u): the whole NyraGraph_execute call\n",
           perExecution * 1e6, o.iterations, o.batch);
    const int reported = reportOperators(argv[0], t, backend, graph, &in, &out, &o, perExecution);
    if (reported == -1) {
        fprintf(stderr, "%s: the detailed profile of the execution could not be read\n", argv[0]);
        if (o.trace != NULL) rc = rc == 0 ? 1 : rc;
    } else if (reported != 0)
        rc = rc == 0 ? 1 : rc;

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
