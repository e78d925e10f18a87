// Files and a context binary's graphs as the example programs read them: the graphs with their input and output
// tensors come from the system library, through its provider table. Every failure is one line on stderr that
// names the file or library and the reason.
#ifndef NYRA_BINARY_INFO_H
#define NYRA_BINARY_INFO_H

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "nyra/NyraSystemInterface.h"
#include "nyra_run_text.h"

// Opens a file and finds its size: NULL after a line on stderr that names it (`what` says what it was to be),
// also when it is empty.
static inline FILE *nyraOpenFile(const char *self, const char *path, const char *what, uint64_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot read the %s %s: %s\n", self, what, path, strerror(errno));
        return NULL;
    }
    struct stat st;
    int error = 0;
    long n = -1;
    if (fstat(fileno(f), &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0)
        error = errno;
    if (error != 0)
        fprintf(stderr, "%s: cannot read the %s %s: %s\n", self, what, path, strerror(error));
    else if (n == 0)
        fprintf(stderr, "%s: the %s %s is empty\n", self, what, path);
    else {
        *size = (uint64_t)n;
        return f;
    }
    fclose(f);
    return NULL;
}

// The `size` bytes of a file that nyraOpenFile opened, which it closes; NULL after a line on stderr.
static inline void *nyraReadOpened(const char *self, FILE *f, const char *path, const char *what, uint64_t size) {
    void *data = size <= SIZE_MAX ? malloc((size_t)size) : NULL;
    if (data == NULL)
        fprintf(stderr, "%s: cannot read the %s %s: out of memory for its %llu bytes\n", self, what, path,
                (unsigned long long)size);
    else if (fread(data, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "%s: cannot read the %s %s: %s\n", self, what, path,
                ferror(f) ? strerror(errno) : "it became shorter while it was read");
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

// The whole file, or NULL after a line on stderr.
static inline void *nyraReadFile(const char *self, const char *path, const char *what, uint64_t *size) {
    FILE *f = nyraOpenFile(self, path, what, size);
    return f != NULL ? nyraReadOpened(self, f, path, what, *size) : NULL;
}

// The table of the system library at `path` (a file name alone is looked for where the loader looks), or NULL
// after a line on stderr.
static inline const NyraSystemInterface_Table_t *nyraLoadSystemLibrary(const char *self, const char *path) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "%s: cannot load the system library %s: %s\n", self, path, dlerror());
        return NULL;
    }
    NyraSystemInterface_GetProvidersFn_t getProviders = NULL;
    *(void **)&getProviders = dlsym(lib, "NyraSystemInterface_getProviders");
    const NyraSystemInterface_t **providers = NULL;
    uint32_t count = 0;
    if (getProviders == NULL || getProviders(&providers, &count) != 0 || count == 0 || providers == NULL ||
        providers[0] == NULL) {
        fprintf(stderr, "%s: %s offers no system provider\n", self, path);
        return NULL;
    }
    return &providers[0]->table;
}

// What the programs read of a context binary's information.
typedef struct {
    int version;
    Nyra_Version_t coreApi, backendApi, contextBlob;
    uint32_t numGraphs;
    const NyraSystemContext_GraphInfo_t *graphs;
} NyraBinaryGraphs;

// Reads a context binary's information through a new system context, which the caller frees (it holds what
// `out` points to) whenever *context is not 0. The status of the system library.
static inline Nyra_ErrorHandle_t nyraReadBinaryGraphs(const NyraSystemInterface_Table_t *t, const void *binary,
                                                      uint64_t size, NyraSystemContext_Handle_t *context,
                                                      NyraBinaryGraphs *out) {
    memset(out, 0, sizeof *out);
    *context = 0;
    Nyra_ErrorHandle_t status = t->systemContextCreate(context);
    const NyraSystemContext_BinaryInfo_t *info = NULL;
    uint64_t infoSize = 0;
    if (status == 0) status = t->systemContextGetBinaryInfo(*context, binary, size, &info, &infoSize);
    if (status != 0) return status;
    out->version = (int)info->version;
    // The same fields in each version's record, at different places.
#define NYRA_BINARY_GRAPHS_OF(record)                                                                                  \
    do {                                                                                                               \
        out->coreApi = (record).coreApiVersion;                                                                        \
        out->backendApi = (record).backendApiVersion;                                                                  \
        out->contextBlob = (record).contextBlobVersion;                                                                \
        out->numGraphs = (record).graphs != NULL ? (record).numGraphs : 0;                                             \
        out->graphs = (record).graphs;                                                                                 \
    } while (0)
    switch (info->version) {
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1:
        NYRA_BINARY_GRAPHS_OF(info->contextBinaryInfoV1);
        break;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2:
        NYRA_BINARY_GRAPHS_OF(info->contextBinaryInfoV2);
        break;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3:
        NYRA_BINARY_GRAPHS_OF(info->contextBinaryInfoV3);
        break;
    default:
        break;
    }
#undef NYRA_BINARY_GRAPHS_OF
    return 0;
}

// Graph k's fields: versions 2 and 3 of a graph record begin with those of version 1.
static inline const NyraSystemContext_GraphInfoV1_t *nyraBinaryGraph(const NyraBinaryGraphs *g, uint32_t k) {
    return &g->graphs[k].graphInfoV1;
}

#endif
