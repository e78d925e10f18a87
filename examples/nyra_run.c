// Runs a prepared model through the Nyra API as any client would: the library is loaded at run time, every
// call goes through the provider's interface table, and only the public headers are used.
//
//   nyra_run CONTEXT_BINARY --graph NAME [options]      (nyra_run --help lists the options)
//
// The graph's input and output tensors (ids, names, data types, dimensions) are read from the context binary
// through the system library before anything runs, so that the tensors are bound as the graph declares them and
// a command line or file that does not fit the graph is named with the shape the graph expects. Input and
// expected-output files hold raw float32 values for one batch, repeated for every batch, or for every batch;
// without an input file the input is made up.

#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "nyra/NyraInterface.h"
#include "nyra/NyraProfile.h"
#include "nyra_binary_info.h"
#include "nyra_run_text.h"

// Past these a run is a mistake rather than a measurement: every execution is made twice (timed, then
// profiled) and runs the graph once per batch, so larger counts run for hours or fill the memory.
#define NYRA_RUN_MAX_ITERATIONS 100000u
#define NYRA_RUN_MAX_BATCH 10000u
// The client's tensors have at most this many dimensions.
#define NYRA_RUN_MAX_RANK 8u

typedef struct {
    const char *binary;
    const char *graph;
    const char *input;
    const char *output;
    const char *outputFile;
    const char *trace;
    const char *lib;
    const char *systemLib;
    uint32_t dims[NYRA_RUN_MAX_RANK];
    uint32_t rank;
    uint32_t outDims[NYRA_RUN_MAX_RANK];
    uint32_t outRank;
    uint32_t iterations;
    uint32_t batch;
    uint32_t inputId;
    uint32_t outputId;
    int inputIdGiven;
    int outputIdGiven;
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
    {"--dims", "D0xD1x...",
     "the dimensions of one batch of the input tensor, checked against the graph's (dimension 0 may be a "
     "multiple of the graph's)",
     "the graph's, from the context binary"},
    {"--output-dims", "D0xD1x...", "the dimensions of one batch of the output tensor, checked against the graph's",
     "the graph's, from the context binary"},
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
    {"--iterations", "N", "executions timed, and as many again profiled: 1 to 100000", "10"},
    {"--batch", "B", "batches per execution, 1 to 10000: dimension 0 of both tensors is multiplied by B", "1"},
    {"--input-id", "ID", "the id of the graph's input tensor, checked against the context binary", "the graph's"},
    {"--output-id", "ID", "the id of the graph's output tensor, checked against the context binary", "the graph's"},
    {"--log-level", "LEVEL", "prints the backend's messages up to LEVEL: none, error, warn, info, verbose or debug",
     "error"},
    {"--lib", "PATH", "the backend library to load", "$NYRA_LUMO_LIB, else libNyraLumoV73.so"},
    {"--system-lib", "PATH", "the system library that reads the graphs' tensors from the context binary",
     "libNyraSystem.so beside --lib, else by that name"},
    {"--help", NULL, "prints this list and exits", NULL},
};

static void printHelp(const char *self) {
    printf("usage: %s CONTEXT_BINARY --graph NAME [options]\n\n"
           "Runs a graph of a prepared context binary through the Nyra API and prints the outputs' agreement with\n"
           "the expected ones, the time per execution and the time of each operator. The graph's input and output\n"
           "tensors are read from the context binary.\n\noptions:\n",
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

static int parseDims(const char *text, uint32_t *dims, uint32_t *rank) {
    *rank = 0;
    while (*text != '\0') {
        char *end = NULL;
        if (*text < '0' || *text > '9') return -1;
        errno = 0;
        const unsigned long long d = strtoull(text, &end, 10);
        if (errno != 0 || d == 0 || d > 0xffffffffULL || *rank == NYRA_RUN_MAX_RANK) return -1;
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

// -1 to run, else the exit status to end with: 0 when --help was answered, 2 after a line about what is wrong.
// An option of the table without a value is a switch.
static int parseOptions(int argc, char **argv, Options *o) {
    const char *self = argv[0];
    memset(o, 0, sizeof *o);
    o->iterations = 10;
    o->batch = 1;
    o->tolerance = 1e-3;
    // The backend's errors are shown; its warnings (the API's own notes on every run) only when asked for.
    o->logLevel = 1;
    o->lib = getenv("NYRA_LUMO_LIB") != NULL ? getenv("NYRA_LUMO_LIB") : "libNyraLumoV73.so";
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            printHelp(self);
            return 0;
        }
        if (a[0] != '-' || a[1] == '\0') {
            if (o->binary != NULL)
                return nyraRunBadUsage(self, "a second context binary '%s' (the first is '%s')", a, o->binary);
            o->binary = a;
            continue;
        }
        size_t k = 0;
        while (k < sizeof kOptions / sizeof kOptions[0] && strcmp(a, kOptions[k].name) != 0)
            ++k;
        if (k == sizeof kOptions / sizeof kOptions[0]) return nyraRunBadUsage(self, "unknown option '%s'", a);
        if (kOptions[k].value == NULL) {
            o->topClass = 1;
            continue;
        }
        if (i + 1 >= argc) return nyraRunBadUsage(self, "option %s needs a value", a);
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
        else if (strcmp(a, "--system-lib") == 0)
            o->systemLib = v;
        else if (strcmp(a, "--iterations") == 0) {
            if (parseCount(v, &o->iterations) != 0 || o->iterations == 0 || o->iterations > NYRA_RUN_MAX_ITERATIONS)
                want = "a whole number from 1 to 100000";
        } else if (strcmp(a, "--batch") == 0) {
            if (parseCount(v, &o->batch) != 0 || o->batch == 0 || o->batch > NYRA_RUN_MAX_BATCH)
                want = "a whole number from 1 to 10000";
        } else if (strcmp(a, "--input-id") == 0 || strcmp(a, "--output-id") == 0) {
            const int in = strcmp(a, "--input-id") == 0;
            if (parseCount(v, in ? &o->inputId : &o->outputId) != 0) want = "a whole number";
            *(in ? &o->inputIdGiven : &o->outputIdGiven) = 1;
        } else if (strcmp(a, "--tolerance") == 0) {
            if (parseTolerance(v, &o->tolerance) != 0) want = "a number of at least 0";
        } else if (strcmp(a, "--log-level") == 0) {
            if (parseLogLevel(v, &o->logLevel) != 0) want = "none, error, warn, info, verbose or debug";
        }
        if (want != NULL) return nyraRunBadUsage(self, "%s '%s' is not %s", a, v, want);
    }
    if (o->binary == NULL) return nyraRunBadUsage(self, "no context binary given");
    if (o->graph == NULL) return nyraRunBadUsage(self, "no --graph given");
    if (o->topClass && o->output == NULL)
        return nyraRunBadUsage(self, "--top-class needs the expected outputs of --output");
    return -1;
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

// One side of the call, the input or the output: the tensor as the graph declares it and as the client binds it.
typedef struct {
    const Nyra_TensorV1_t *declared;
    uint8_t *dynamic; // the graph's marks of the dimensions a call may shrink, or NULL
    uint32_t dims[NYRA_RUN_MAX_RANK];
    uint32_t rank;
    char label[256];       // "input 'input' (id 1)"
    char what[320];        // "input 'input' (id 1) of graph 'demo_chain'"
    char declaredText[96]; // the graph's dimensions
    char text[96];         // one batch's, as bound
} Side;

// The graph's only tensor of one direction, of float32 values and 1 to 8 dimensions, into `side`; -1 after a
// line on stderr. The client binds one input and one output.
static int soleTensor(const char *self, const char *graph, const char *role, uint32_t count,
                      const Nyra_Tensor_t *tensors, int idGiven, uint32_t id, Side *side) {
    memset(side, 0, sizeof *side);
    if (count != 1 || tensors == NULL) {
        char ids[128] = "";
        size_t used = 0;
        for (uint32_t k = 0; tensors != NULL && k < count && used < sizeof ids; ++k)
            used += (size_t)snprintf(ids + used, sizeof ids - used, "%s%u", k == 0 ? " (ids " : ", ", tensors[k].v1.id);
        if (count > 1 && used < sizeof ids) snprintf(ids + used, sizeof ids - used, ")");
        fprintf(stderr, "%s: graph '%s' has %u %ss%s: the client binds one input and one output\n", self, graph, count,
                role, ids);
        return -1;
    }
    const Nyra_TensorV1_t *t = &tensors[0].v1;
    side->declared = t;
    if (tensors[0].version == NYRA_TENSOR_VERSION_2) side->dynamic = tensors[0].v2.isDynamicDimensions;
    snprintf(side->label, sizeof side->label, "%s '%.200s' (id %u)", role, t->name != NULL ? t->name : "(unnamed)",
             t->id);
    snprintf(side->what, sizeof side->what, "%s of graph '%s'", side->label, graph);
    nyraRunDimsText(t->dimensions, t->rank, side->declaredText, sizeof side->declaredText);
    if (idGiven && t->id != id) {
        fprintf(stderr, "%s: graph '%s' has no %s %u, only %s\n", self, graph, role, id, side->label);
        return -1;
    }
    if (t->dataType != NYRA_DATATYPE_FLOAT_32) {
        fprintf(stderr, "%s: %s holds %s values: the client binds float32 tensors only\n", self, side->what,
                nyraRunDataTypeName(t->dataType));
        return -1;
    }
    if (t->dimensions == NULL || t->rank == 0 || t->rank > NYRA_RUN_MAX_RANK) {
        fprintf(stderr, "%s: %s has %u dimensions: the client binds 1 to %u\n", self, side->what, t->rank,
                NYRA_RUN_MAX_RANK);
        return -1;
    }
    return 0;
}

// Whether dimensions fit the graph's tensor as the API takes them: the same rank, dimension 0 a multiple of the
// graph's (the call's batches), every other dimension equal; a tensor with dimensions the graph marks dynamic
// takes each at most the graph's. A dimension the graph leaves 0 takes any value.
static int dimsFit(const Side *s, const uint32_t *dims, uint32_t rank) {
    const Nyra_TensorV1_t *t = s->declared;
    if (rank != t->rank) return 0;
    int dynamic = 0;
    for (uint32_t k = 0; s->dynamic != NULL && k < rank; ++k)
        dynamic |= s->dynamic[k] != 0;
    for (uint32_t k = 0; k < rank; ++k) {
        const uint32_t g = t->dimensions[k];
        if (g == 0) continue;
        if (dynamic ? dims[k] > g : (k == 0 ? dims[0] % g != 0 : dims[k] != g)) return 0;
    }
    return 1;
}

// Binds one side's dimensions: those given (checked against the graph's), else the graph's with dimension 0
// multiplied by `factor`, the batches the input's dimension 0 holds. -1 after a line on stderr.
static int bindDims(const char *self, Side *s, const char *option, const uint32_t *given, uint32_t givenRank,
                    uint64_t factor) {
    if (givenRank != 0) {
        char text[96];
        nyraRunDimsText(given, givenRank, text, sizeof text);
        if (!dimsFit(s, given, givenRank)) {
            fprintf(stderr, "%s: %s %s does not fit %s, which is %s\n", self, option, text, s->what, s->declaredText);
            return -1;
        }
        memcpy(s->dims, given, givenRank * sizeof *given);
        s->rank = givenRank;
    } else {
        s->rank = s->declared->rank;
        for (uint32_t k = 0; k < s->rank; ++k)
            s->dims[k] = s->declared->dimensions[k] != 0 ? s->declared->dimensions[k] : 1;
        const uint64_t first = (uint64_t)s->dims[0] * factor;
        s->dims[0] = first > UINT32_MAX ? UINT32_MAX : (uint32_t)first;
    }
    nyraRunDimsText(s->dims, s->rank, s->text, sizeof s->text);
    return 0;
}

// Whether a file of `bytes` holds one batch or every batch of a side; else a line on stderr that sets its size
// beside the shape the graph expects.
static int fileFits(const char *self, const char *path, const char *what, uint64_t bytes, const Side *s,
                    uint64_t perBatch, uint32_t batch) {
    const uint64_t one = perBatch * sizeof(float);
    if (bytes == one || bytes == one * batch) return 1;
    char holds[96], every[96] = "";
    if (bytes % sizeof(float) == 0)
        snprintf(holds, sizeof holds, "%llu float32 values (%llu bytes)", (unsigned long long)(bytes / sizeof(float)),
                 (unsigned long long)bytes);
    else
        snprintf(holds, sizeof holds, "%llu bytes, not whole float32 values", (unsigned long long)bytes);
    if (batch > 1)
        snprintf(every, sizeof every, ", or %llu for all %u batches", (unsigned long long)(perBatch * batch), batch);
    fprintf(stderr, "%s: the %s %s holds %s; %s is float32 %s: %llu values a batch%s\n", self, what, path, holds,
            s->what, s->text, (unsigned long long)perBatch, every);
    return 0;
}

// The bytes this process can still take: the memory the system reports available and, below it, what the
// address-space limit leaves. UINT64_MAX when neither is known.
static uint64_t memoryAvailable(void) {
    uint64_t available = UINT64_MAX;
    FILE *f = fopen("/proc/meminfo", "r");
    if (f != NULL) {
        char line[128];
        unsigned long long kb = 0;
        while (fgets(line, sizeof line, f) != NULL)
            if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                available = (uint64_t)kb * 1024;
                break;
            }
        fclose(f);
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        unsigned long long pages = 0;
        FILE *s = fopen("/proc/self/statm", "r");
        if (s != NULL) {
            if (fscanf(s, "%llu", &pages) != 1) pages = 0;
            fclose(s);
        }
        const uint64_t used = (uint64_t)pages * (uint64_t)sysconf(_SC_PAGESIZE);
        const uint64_t left = (uint64_t)limit.rlim_cur > used ? (uint64_t)limit.rlim_cur - used : 0;
        if (left < available) available = left;
    }
    return available;
}

// The system library beside the backend library when --lib names a path and one is there, else by its name.
static const char *systemLibrary(const Options *o, char *path, size_t size) {
    if (o->systemLib != NULL) return o->systemLib;
    const char *slash = strrchr(o->lib, '/');
    if (slash != NULL) {
        const int n = snprintf(path, size, "%.*slibNyraSystem.so", (int)(slash - o->lib + 1), o->lib);
        if (n > 0 && (size_t)n < size && access(path, F_OK) == 0) return path;
    }
    return "libNyraSystem.so";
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
    if (parsed >= 0) return parsed;
    const char *self = argv[0];

    // The binary, the graph's tensors and every file are read and checked before the backend is loaded, so that
    // what does not fit the graph is named alone, with the shape the graph expects.
    int rc = 1;
    uint64_t binarySize = 0, inputBytes = 0, expectedBytes = 0;
    float *input = NULL, *output = NULL, *expected = NULL, *fileInput = NULL;
    FILE *inputFile = NULL, *expectedFile = NULL;
    const NyraSystemInterface_Table_t *sysTable = NULL;
    NyraSystemContext_Handle_t systemContext = 0;
    void *lib = NULL;
    const NyraInterface_Table_t *t = NULL;
    Nyra_LogHandle_t logger = NULL;
    Nyra_BackendHandle_t backend = NULL;
    Nyra_DeviceHandle_t device = NULL;
    Nyra_ContextHandle_t context = NULL;
    Side inSide, outSide;
    void *binary = nyraReadFile(self, o.binary, "context binary", &binarySize);
    if (binary == NULL) goto done;
    char systemPath[4096];
    sysTable = nyraLoadSystemLibrary(self, systemLibrary(&o, systemPath, sizeof systemPath));
    if (sysTable == NULL) goto done;
    NyraBinaryGraphs graphs;
    const Nyra_ErrorHandle_t read = nyraReadBinaryGraphs(sysTable, binary, binarySize, &systemContext, &graphs);
    if (read != 0) {
        fprintf(stderr, "%s: %s is not a context binary the system library can read: %llu (%s)\n", self, o.binary,
                (unsigned long long)read, nyraRunSystemStatusText(read));
        goto done;
    }
    const NyraSystemContext_GraphInfoV1_t *g = NULL;
    for (uint32_t k = 0; k < graphs.numGraphs && g == NULL; ++k)
        if (nyraBinaryGraph(&graphs, k)->graphName != NULL &&
            strcmp(nyraBinaryGraph(&graphs, k)->graphName, o.graph) == 0)
            g = nyraBinaryGraph(&graphs, k);
    if (g == NULL) {
        char names[512] = "";
        size_t used = 0;
        for (uint32_t k = 0; k < graphs.numGraphs && used < sizeof names; ++k) {
            const char *name = nyraBinaryGraph(&graphs, k)->graphName;
            used += (size_t)snprintf(names + used, sizeof names - used, "%s'%s'", k == 0 ? "" : ", ",
                                     name != NULL ? name : "(unnamed)");
        }
        fprintf(stderr, "%s: %s holds no graph '%s' (its graphs: %s)\n", self, o.binary, o.graph,
                graphs.numGraphs == 0 ? "none" : names);
        goto done;
    }
    if (soleTensor(self, o.graph, "input", g->numGraphInputs, g->graphInputs, o.inputIdGiven, o.inputId, &inSide) !=
            0 ||
        soleTensor(self, o.graph, "output", g->numGraphOutputs, g->graphOutputs, o.outputIdGiven, o.outputId,
                   &outSide) != 0 ||
        bindDims(self, &inSide, "--dims", o.dims, o.rank, 1) != 0)
        goto done;
    // The batches that the input's dimension 0 holds hold as many outputs.
    const uint32_t declaredFirst = inSide.declared->dimensions[0];
    const uint64_t factor =
        declaredFirst != 0 && inSide.dims[0] % declaredFirst == 0 ? inSide.dims[0] / declaredFirst : 1;
    if (bindDims(self, &outSide, "--output-dims", o.outDims, o.outRank, factor) != 0) goto done;

    const uint64_t perBatch = valuesPerBatch(inSide.dims, inSide.rank, o.batch);
    const uint64_t outPerBatch = valuesPerBatch(outSide.dims, outSide.rank, o.batch);
    if (perBatch == 0 || outPerBatch == 0) {
        fprintf(stderr, "%s: the %s tensor of %s times batch %u is larger than a tensor's 4 GiB\n", self,
                perBatch == 0 ? "input" : "output", perBatch == 0 ? inSide.text : outSide.text, o.batch);
        rc = 2;
        goto done;
    }
    const uint64_t count = perBatch * o.batch, outCount = outPerBatch * o.batch;
    if (o.input != NULL) {
        inputFile = nyraOpenFile(self, o.input, "input file", &inputBytes);
        if (inputFile == NULL || !fileFits(self, o.input, "input file", inputBytes, &inSide, perBatch, o.batch))
            goto done;
    }
    if (o.output != NULL) {
        expectedFile = nyraOpenFile(self, o.output, "expected output file", &expectedBytes);
        if (expectedFile == NULL ||
            !fileFits(self, o.output, "expected output file", expectedBytes, &outSide, outPerBatch, o.batch))
            goto done;
    }
    // The tensors of every batch and the files are held at once: their size is set against the memory before
    // any of it is taken.
    const uint64_t need = (count + outCount) * sizeof(float) + inputBytes + expectedBytes;
    const uint64_t available = memoryAvailable();
    if (need > available) {
        fprintf(stderr,
                "%s: %u batch%s of graph '%s' need %.1f MiB for the tensors and files, more than the %.1f MiB this "
                "process can still take\n",
                self, o.batch, o.batch == 1 ? "" : "es", o.graph, (double)need / 1048576.0,
                (double)available / 1048576.0);
        goto done;
    }
    input = malloc(count * sizeof(float));
    output = calloc(outCount, sizeof(float));
    if (input == NULL || output == NULL) {
        fprintf(stderr, "%s: out of memory for the tensors of %u batch%s\n", self, o.batch, o.batch == 1 ? "" : "es");
        goto done;
    }
    if (inputFile != NULL) {
        fileInput = nyraReadOpened(self, inputFile, o.input, "input file", inputBytes);
        inputFile = NULL;
        if (fileInput == NULL) goto done;
    }
    const uint64_t inputValues = inputBytes / sizeof(float);
    for (uint64_t i = 0; i < count; ++i)
        input[i] = fileInput != NULL ? fileInput[i % inputValues] : (float)((int)(i % 61) - 30) / 10.0f;
    if (expectedFile != NULL) {
        expected = nyraReadOpened(self, expectedFile, o.output, "expected output file", expectedBytes);
        expectedFile = NULL;
        if (expected == NULL) goto done;
    }
    const uint64_t expectedValues = expectedBytes / sizeof(float);

    lib = dlopen(o.lib, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "%s: cannot load %s: %s\n", self, o.lib, dlerror());
        goto done;
    }
    NyraInterface_GetProvidersFn_t getProviders = NULL;
    *(void **)&getProviders = dlsym(lib, "NyraInterface_getProviders");
    const NyraInterface_t **providers = NULL;
    uint32_t numProviders = 0;
    if (getProviders == NULL || getProviders(&providers, &numProviders) != NYRA_SUCCESS || numProviders == 0) {
        fprintf(stderr, "%s: %s offers no provider\n", self, o.lib);
        goto done;
    }
    t = &providers[0]->table;
    gLogLevel = o.logLevel;
    printf("provider %s, API %u.%u.%u\n", providers[0]->providerName, providers[0]->backendApiVersion.major,
           providers[0]->backendApiVersion.minor, providers[0]->backendApiVersion.patch);
    printf("graph %s: %s float32 %s, %s float32 %s\n", o.graph, inSide.label, inSide.text, outSide.label, outSide.text);

    CHECK(t->logCreate(logLine, o.logLevel > 0 ? (NyraLog_Level_t)o.logLevel : NYRA_LOG_LEVEL_ERROR, &logger),
          "cannot create a log");
    CHECK(t->backendCreate(logger, NULL, &backend), "cannot create a backend");
    CHECK(t->deviceCreate(logger, NULL, &device), "cannot create a device");
    CHECK(t->contextCreateFromBinary(backend, device, NULL, binary, binarySize, &context, NULL),
          "%s is not a context binary the backend accepts", o.binary);
    Nyra_GraphHandle_t graph = NULL;
    CHECK(t->graphRetrieve(context, o.graph, &graph), "%s holds no graph '%s'", o.binary, o.graph);

    uint32_t dims[NYRA_RUN_MAX_RANK], outDims[NYRA_RUN_MAX_RANK];
    memcpy(dims, inSide.dims, sizeof dims);
    memcpy(outDims, outSide.dims, sizeof outDims);
    dims[0] *= o.batch;
    outDims[0] *= o.batch;
    Nyra_Tensor_t in = floatTensor(inSide.declared->id, NYRA_TENSOR_TYPE_APP_WRITE, dims, inSide.rank, input, count);
    Nyra_Tensor_t out =
        floatTensor(outSide.declared->id, NYRA_TENSOR_TYPE_APP_READ, outDims, outSide.rank, output, outCount);

    // The first execution is checked; the rest are timed.
    CHECK(t->graphExecute(graph, &in, 1, &out, 1, NULL, NULL),
          "graph '%s' does not run on float32 input %u of %s and output %u of %s (batch %u)", o.graph,
          inSide.declared->id, inSide.text, outSide.declared->id, outSide.text, o.batch);
    if (o.outputFile != NULL) {
        FILE *f = fopen(o.outputFile, "wb");
        const int written = f != NULL && fwrite(output, sizeof(float), outCount, f) == outCount;
        if ((f != NULL && fclose(f) != 0) || !written) {
            fprintf(stderr, "%s: cannot write the outputs to %s: %s\n", self, o.outputFile, strerror(errno));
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
    const int reported = reportOperators(self, t, backend, graph, &in, &out, &o, perExecution);
    if (reported == -1) {
        fprintf(stderr, "%s: the detailed profile of the execution could not be read\n", self);
        if (o.trace != NULL) rc = rc == 0 ? 1 : rc;
    } else if (reported != 0)
        rc = rc == 0 ? 1 : rc;

done:
    if (context != NULL && t->contextFree(context, NULL) != NYRA_SUCCESS) rc = rc == 0 ? 1 : rc;
    if (device != NULL) t->deviceFree(device);
    if (backend != NULL) t->backendFree(backend);
    if (logger != NULL) t->logFree(logger);
    if (systemContext != 0) sysTable->systemContextFree(systemContext);
    if (inputFile != NULL) fclose(inputFile);
    if (expectedFile != NULL) fclose(expectedFile);
    free(binary);
    free(fileInput);
    free(expected);
    free(input);
    free(output);
    return rc;
}
