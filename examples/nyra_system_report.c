/* Prints what the system library reports of a context binary: its versions, its graphs with their input and
   output tensors (data types, dimensions and memory footprints). Public headers and the provider table only.

     nyra_system_report CONTEXT_BINARY [--lib PATH]      (nyra_system_report --help lists the options) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nyra/NyraSystemInterface.h"
#include "nyra_binary_info.h"
#include "nyra_run_text.h"

static void printHelp(const char *self) {
    printf("usage: %s CONTEXT_BINARY [options]\n\n"
           "Prints what the system library reads of a context binary: its versions and its graphs with their input\n"
           "and output tensors (data types, dimensions and memory footprints).\n\noptions:\n"
           "  %-24s %s\n  %-24s %s\n",
           self, "--lib PATH", "the system library to load (default: libNyraSystem.so)", "--help",
           "prints this list and exits");
}

static void printTensors(const NyraSystemInterface_Table_t *t, const char *what, uint32_t count,
                         const Nyra_Tensor_t *tensors) {
    for (uint32_t i = 0; tensors != NULL && i < count; ++i) {
        const Nyra_TensorV1_t *v = &tensors[i].v1;
        char dims[96];
        nyraRunDimsText(v->dimensions, v->rank, dims, sizeof dims);
        printf("    %s %s: %s [%s]", what, v->name != NULL ? v->name : "(unnamed)", nyraRunDataTypeName(v->dataType),
               v->dimensions != NULL && v->rank != 0 ? dims : "");
        uint64_t bytes = 0;
        if (t->systemTensorGetMemoryFootprint(tensors[i], &bytes) == 0)
            printf(", %llu bytes\n", (unsigned long long)bytes);
        else
            printf(", footprint unknown\n");
    }
}

static void printVersion(const char *what, Nyra_Version_t v) {
    printf("  %s %u.%u.%u\n", what, v.major, v.minor, v.patch);
}

int main(int argc, char **argv) {
    const char *self = argv[0];
    const char *binary = NULL;
    const char *lib = "libNyraSystem.so";
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            printHelp(self);
            return 0;
        }
        if (strcmp(a, "--lib") == 0) {
            if (i + 1 >= argc) return nyraRunBadUsage(self, "option %s needs a value", a);
            lib = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0')
            return nyraRunBadUsage(self, "unknown option '%s'", a);
        else if (binary != NULL)
            return nyraRunBadUsage(self, "a second context binary '%s' (the first is '%s')", a, binary);
        else
            binary = a;
    }
    if (binary == NULL) return nyraRunBadUsage(self, "no context binary given");

    uint64_t size = 0;
    void *data = nyraReadFile(self, binary, "context binary", &size);
    if (data == NULL) return 1;
    const NyraSystemInterface_Table_t *t = nyraLoadSystemLibrary(self, lib);
    if (t == NULL) {
        free(data);
        return 1;
    }
    NyraSystemContext_Handle_t context = 0;
    NyraBinaryGraphs info;
    const Nyra_ErrorHandle_t status = nyraReadBinaryGraphs(t, data, size, &context, &info);
    if (status != 0) {
        fprintf(stderr, "%s: %s is not a context binary the system library can read: %llu (%s)\n", self, binary,
                (unsigned long long)status, nyraRunSystemStatusText(status));
        if (context != 0) t->systemContextFree(context);
        free(data);
        return 1;
    }

    printf("context binary %s (binary information version %d)\n", binary, info.version);
    printVersion("core API", info.coreApi);
    printVersion("backend API", info.backendApi);
    printVersion("context blob", info.contextBlob);
    printf("  %u graph(s)\n", info.numGraphs);
    for (uint32_t g = 0; g < info.numGraphs; ++g) {
        const NyraSystemContext_GraphInfoV1_t *v = nyraBinaryGraph(&info, g);
        printf("  graph %s (record version %d)\n", v->graphName != NULL ? v->graphName : "(unnamed)",
               (int)info.graphs[g].version);
        printTensors(t, "input", v->numGraphInputs, v->graphInputs);
        printTensors(t, "output", v->numGraphOutputs, v->graphOutputs);
    }
    t->systemContextFree(context);
    free(data);
    return 0;
}
