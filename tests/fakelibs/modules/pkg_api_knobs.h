#ifndef TESTS_FAKELIBS_MODULES_PKG_API_KNOBS_H
#define TESTS_FAKELIBS_MODULES_PKG_API_KNOBS_H

// The knobs of the test op package "tpkg" (pkg_api_twice.cpp): what its provider and slots answer, which
// tables it declares, and what was called. The test reaches them through the loaded module.

#include <cstdint>

struct TestPackageKnobs {
    // What the package answers.
    uint64_t providerStatus;
    uint32_t version[3];
    int missingSlot; // 1 initialize, 2 terminate, 3 queryPackageInfo
    bool nullValidator;
    uint64_t initStatus;
    uint64_t queryStatus;
    int infoForm;       // 0 normal, 1 no description, 2 null name, 3 empty name
    const char *name;   // the description's package name; null keeps "tpkg"
    int apiForm;        // 0 the backend's API, 1 newer, 2 none, 3 older
    int orderForm;      // 0 none, 1 its own order, 2 the same order under another package's key, 3 an empty map
    int perChannelForm; // 0 none, 1 "<name>::Conv2d", 2 "v::Conv2d", 3 "other::Conv2d"
    bool axisParams;    // declares "axis" as an axis parameter
    uint64_t terminateStatus;
    uint64_t logStatus;
    // The answers of the first logTerminate calls, in order (later calls answer logStatus).
    uint64_t logTerminateAnswers[4];
    // What was called.
    int initCalls, terminateCalls, queryCalls;
    int logInitCalls, logSetLevelCalls, logTerminateCalls;
    int clearCalls[5];
    bool initialized;
};

using TestPackageResetFn = void (*)();

#endif
