// A client linked with one installed library: it calls the library's provider entry point and prints what the
// provider is called and which file the entry point was found in, so that a test can tell that the installed
// copy answered.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#if defined(CLIENT_OF_SYSTEM)
#include "nyra/NyraSystemInterface.h"
#else
// As the programs the saver writes include it: through the second include directory the package gives.
#include "NyraInterface.h"
#endif

static int printFile(void *entry) {
    Dl_info info;
    if (dladdr(entry, &info) == 0 || info.dli_fname == NULL) {
        fprintf(stderr, "the entry point lies in no loaded file\n");
        return 1;
    }
    printf("entry point in %s\n", info.dli_fname);
    return 0;
}

int main(void) {
    uint32_t count = 0;
#if defined(CLIENT_OF_SYSTEM)
    const NyraSystemInterface_t **providers = NULL;
    if (NyraSystemInterface_getProviders(&providers, &count) != 0 || count == 0 || providers[0] == NULL) {
        fprintf(stderr, "no system provider\n");
        return 1;
    }
    printf("provider %s, system API %u.%u.%u\n", providers[0]->providerName, providers[0]->systemApiVersion.major,
           providers[0]->systemApiVersion.minor, providers[0]->systemApiVersion.patch);
    return printFile((void *)&NyraSystemInterface_getProviders);
#else
    const NyraInterface_t **providers = NULL;
    if (NyraInterface_getProviders(&providers, &count) != 0 || count == 0 || providers[0] == NULL) {
        fprintf(stderr, "no provider\n");
        return 1;
    }
    printf("provider %s, API %u.%u.%u\n", providers[0]->providerName, providers[0]->backendApiVersion.major,
           providers[0]->backendApiVersion.minor, providers[0]->backendApiVersion.patch);
    return printFile((void *)&NyraInterface_getProviders);
#endif
}
