// Information-log records as the router reports them, and the engine's op-package services through the
// router.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/Router.h"
#include "support/api_log_capture.h"

namespace {

using nyra::lumo::InfoLogRecord;
using nyra::lumo::RouterKestrel;

// Builds a record by byte position: the code at 0, the operation id at 8 and the text from 16 on.
// These offsets have to match the ones the router reads. memcpy is used because the storage is raw
// bytes.
InfoLogRecord infoRecord(uint32_t code, uint32_t operationId, const std::string &text) {
    InfoLogRecord r;
    std::memcpy(r.bytes.data(), &code, 4);
    std::memcpy(r.bytes.data() + 8, &operationId, 4);
    // The copy stops at the end of the record, and no terminator is added after the text.
    std::memcpy(r.bytes.data() + 16, text.data(), std::min(text.size(), r.bytes.size() - 16));
    return r;
}

TEST(RouterInfoLog, OperationMessagesNameTheirOperation) {
    nyra::lumo::object::LumoGraph graph;
    graph.nodeNames[7] = "conv_1";
    graph.nodeNames[8] = "";
    RouterKestrel router;
    support::ApiLogCapture log;
    // Four records give two lines. Id 7 has a name and is reported; id 8 has an empty name and id
    // 9 has none, so both are dropped silently. Code 2 gets the debug line even though its
    // operation is known.
    router.logInfoLog({infoRecord(1, 7, "too many channels"), infoRecord(1, 8, "no name"),
                       infoRecord(1, 9, "not in the graph"), infoRecord(2, 7, "other code")},
                      graph);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{" <E> \"conv_1\" generated: too many channels\n",
                                                     " <D> Unknown info code in kestrel_nn_get_info_log response.\n"}));

    // A text that fills the record to its end is cut there.
    const InfoLogRecord full = infoRecord(1, 7, std::string(600, 'x'));
    // Of the 600 characters 512 are left, so text() has to stop at the record's end without
    // finding a terminator.
    EXPECT_EQ(full.text().size(), 512u);
}

TEST(RouterOpPackages, EngineOpPackageServices) {
    RouterKestrel router;
    support::ApiLogCapture log;
    char name[256] = {};
    EXPECT_EQ(router.getDefaultOpPackageName(name, sizeof name), 0u);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_TRUE(log.contains(" <V> RouterKestrel getting default OpPackage name in KesNN\n"));

    // One byte has room for a terminator but for no character of the name.
    char tiny[1] = {};
    EXPECT_EQ(router.getDefaultOpPackageName(tiny, sizeof tiny), 4005u);
    EXPECT_TRUE(log.contains(" <E> RouterKestrel failed to get default OpPackage name\n"));

    char loaded[64] = {};
    EXPECT_EQ(router.loadOpPackage("/nonexistent/libNoSuchPackage.so", loaded, sizeof loaded, nullptr), 4005u);
    // The verbose line announces the attempt, so it appears even when loading fails.
    EXPECT_TRUE(log.contains(" <V> RouterKestrel loading OpPackage in KesNN\n"));
    EXPECT_TRUE(log.contains(" <E> RouterKestrel failed to load and register OpPackage \n"));

    // The engine forgets a package it does not hold without complaint.
    EXPECT_EQ(router.unloadOpPackage("no.such.package", 0), 0u);
    EXPECT_TRUE(log.contains(" <V> RouterKestrel unloading OpPackage in KesNN\n"));

    EXPECT_EQ(router.clearOpPackageMaps(), 0u);
    EXPECT_TRUE(log.contains(" <V> RouterKestrel clearing all OpPackage maps in KesNN\n"));
}

} // namespace
