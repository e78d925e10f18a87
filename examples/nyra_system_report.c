/* Prints what the system library reports of a context binary: its versions, its graphs with their input and
   output tensors (data types, dimensions and memory footprints). Public headers and the provider table only. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nyra/NyraSystemInterface.h"

static void *readFile(const char *path, uint64_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    void *data = NULL;
    long end = -1;
    if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
    if (end > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)end);
        if (data != NULL && fread(data, 1, (size_t)end, f) != (size_t)end) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    *size = end > 0 ? (uint64_t)end : 0;
    return data;
}

static const char *dataTypeName(Nyra_DataType_t type) {
    switch (type) {
    case NYRA_DATATYPE_INT_8: return "INT_8";
    case NYRA_DATATYPE_INT_16: return "INT_16";
    case NYRA_DATATYPE_INT_32: return "INT_32";
    case NYRA_DATATYPE_INT_64: return "INT_64";
    case NYRA_DATATYPE_UINT_8: return "UINT_8";
    case NYRA_DATATYPE_UINT_16: return "UINT_16";
    case NYRA_DATATYPE_UINT_32: return "UINT_32";
    case NYRA_DATATYPE_UINT_64: return "UINT_64";
    case NYRA_DATATYPE_FLOAT_16: return "FLOAT_16";
    case NYRA_DATATYPE_FLOAT_32: return "FLOAT_32";
    case NYRA_DATATYPE_FLOAT_64: return "FLOAT_64";
    case NYRA_DATATYPE_SFIXED_POINT_4: return "SFIXED_POINT_4";
    case NYRA_DATATYPE_SFIXED_POINT_8: return "SFIXED_POINT_8";
    case NYRA_DATATYPE_SFIXED_POINT_16: return "SFIXED_POINT_16";
    case NYRA_DATATYPE_SFIXED_POINT_32: return "SFIXED_POINT_32";
    case NYRA_DATATYPE_UFIXED_POINT_4: return "UFIXED_POINT_4";
    case NYRA_DATATYPE_UFIXED_POINT_8: return "UFIXED_POINT_8";
    case NYRA_DATATYPE_UFIXED_POINT_16: return "UFIXED_POINT_16";
    case NYRA_DATATYPE_UFIXED_POINT_32: return "UFIXED_POINT_32";
    case NYRA_DATATYPE_BOOL_8: return "BOOL_8";
    case NYRA_DATATYPE_STRING: return "STRING";
    default: return "UNDEFINED";
    }
}

static void printTensors(const NyraSystemInterface_Table_t *t, const char *what, uint32_t count,
                         const Nyra_Tensor_t *tensors) {
    for (uint32_t i = 0; tensors != NULL && i < count; ++i) {
        const Nyra_TensorV1_t *v = &tensors[i].v1;
        printf("    %s %s: %s [", what, v->name != NULL ? v->name : "(unnamed)", dataTypeName(v->dataType));
        for (uint32_t d = 0; v->dimensions != NULL && d < v->rank; ++d)
            printf("%s%u", d == 0 ? "" : "x", v->dimensions[d]);
        uint64_t bytes = 0;
        if (t->systemTensorGetMemoryFootprint(tensors[i], &bytes) == 0)
            printf("], %llu bytes\n", (unsigned long long)bytes);
        else
            printf("], footprint unknown\n");
    }
}

static void printVersion(const char *what, Nyra_Version_t v) {
    printf("  %s %u.%u.%u\n", what, v.major, v.minor, v.patch);
}

int main(int argc, char **argv) {
    const char *binary = NULL;
    const char *lib = "libNyraSystem.so";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--lib") == 0 && i + 1 < argc)
            lib = argv[++i];
        else
            binary = argv[i];
    }
    if (binary == NULL) {
        fprintf(stderr, "usage: %s context.bin [--lib libNyraSystem.so]\n", argv[0]);
        return 2;
    }
    void *handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", lib, dlerror());
        return 1;
    }
    NyraSystemInterface_GetProvidersFn_t getProviders;
    *(void **)&getProviders = dlsym(handle, "NyraSystemInterface_getProviders");
    const NyraSystemInterface_t **providers = NULL;
    uint32_t count = 0;
    if (getProviders == NULL || getProviders(&providers, &count) != 0 || count == 0) {
        fprintf(stderr, "%s gives no system provider\n", lib);
        return 1;
    }
    const NyraSystemInterface_Table_t *t = &providers[0]->table;

    uint64_t size = 0;
    void *data = readFile(binary, &size);
    if (data == NULL) {
        fprintf(stderr, "cannot read %s\n", binary);
        return 1;
    }
    NyraSystemContext_Handle_t context = 0;
    const NyraSystemContext_BinaryInfo_t *info = NULL;
    uint64_t infoSize = 0;
    Nyra_ErrorHandle_t status = t->systemContextCreate(&context);
    if (status == 0) status = t->systemContextGetBinaryInfo(context, data, size, &info, &infoSize);
    if (status != 0) {
        fprintf(stderr, "%s: not readable as a context binary (status %llu)\n", binary, (unsigned long long)status);
        free(data);
        return 1;
    }

    uint32_t numGraphs = 0;
    const NyraSystemContext_GraphInfo_t *graphs = NULL;
    printf("context binary %s (binary information version %d)\n", binary, (int)info->version);
    /* The same fields in each version's record, at different places. */
#define NYRA_REPORT_VERSIONS(record)                                                                                   \
    do {                                                                                                               \
        printVersion("core API", (record).coreApiVersion);                                                            \
        printVersion("backend API", (record).backendApiVersion);                                                      \
        printVersion("context blob", (record).contextBlobVersion);                                                    \
        numGraphs = (record).numGraphs;                                                                                \
        graphs = (record).graphs;                                                                                      \
    } while (0)
    switch (info->version) {
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1: NYRA_REPORT_VERSIONS(info->contextBinaryInfoV1); break;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2: NYRA_REPORT_VERSIONS(info->contextBinaryInfoV2); break;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3: NYRA_REPORT_VERSIONS(info->contextBinaryInfoV3); break;
    default: break;
    }
#undef NYRA_REPORT_VERSIONS
    printf("  %u graph(s)\n", numGraphs);
    for (uint32_t g = 0; graphs != NULL && g < numGraphs; ++g) {
        /* Versions 2 and 3 of a graph record begin with the fields of version 1. */
        const NyraSystemContext_GraphInfoV1_t *v = &graphs[g].graphInfoV1;
        printf("  graph %s (record version %d)\n", v->graphName != NULL ? v->graphName : "(unnamed)",
               (int)graphs[g].version);
        printTensors(t, "input", v->numGraphInputs, v->graphInputs);
        printTensors(t, "output", v->numGraphOutputs, v->graphOutputs);
    }
    t->systemContextFree(context);
    free(data);
    return 0;
}
