// Sizes of contexts created together, and their reduction to the shared buffers.

#include <gtest/gtest.h>

#include "nyra/context/ContextRecords.h"
#include "support/api_log_capture.h"

namespace {

using nyra::ContextRecords;
using nyra::lumo::object::SharedResourceInfo_t;

TEST(ContextRecords, ReductionTakesMaximaSumsAndPerContextIo) {
    ContextRecords r;
    r.addContext(2, 100);
    r.addContext(1, 100);
    r.addContext(3, 200);
    r.addSharedWeightsSize(1, 40);
    r.addSharedWeightsSize(3, 70);
    r.addGraphRecord(1, "b");
    r.addGraphRecord(1, "a");
    r.setGraphIoSize(1, "a", 3);
    r.setGraphIoSize(1, "b", 5);
    r.addGraphWeightsSize(1, "a", 10);
    r.addGraphWeightsSize(1, "a", 30);
    r.setGraphSpillFillSize(1, "b", 256);
    r.setGraphSpillFillSize(1, "b", 512);
    r.addGraphRecord(2, "c");
    r.setGraphIoSize(2, "c", 6);
    r.setGraphSpillFillSize(2, "c", 1024);
    r.addGraphRecord(3, "d");
    r.setGraphSpillFillSize(3, "d", 2048);
    r.addGraphWeightsSize(3, "d", 20);

    SharedResourceInfo_t s;
    r.computeSharedResources(s, true);
    EXPECT_EQ(s.maxSharedWeightsSize, 70u);
    EXPECT_EQ(s.totalSharedWeightsSize, 110u);
    EXPECT_EQ(s.maxWeightsSize, 30u);
    EXPECT_EQ(s.totalWeightsSize, 60u);
    EXPECT_EQ(s.maxSpillFillSize, 2048u);
    EXPECT_EQ(s.maxIoSize, 6u);
    EXPECT_EQ(s.maxContextIoSize, 8u) << "the largest per-context sum";
    EXPECT_EQ(s.totalIoSize, 14u);
    ASSERT_EQ(s.priorityGroups.size(), 2u);
    EXPECT_EQ(s.priorityGroups.at(100).contextIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(s.priorityGroups.at(100).maxSpillFillSize, 1024u);
    EXPECT_EQ(s.priorityGroups.at(200).maxSpillFillSize, 2048u);

    SharedResourceInfo_t ungrouped;
    r.computeSharedResources(ungrouped, false);
    EXPECT_TRUE(ungrouped.priorityGroups.empty());
    EXPECT_EQ(ungrouped.maxContextIoSize, 8u);
}

TEST(ContextRecords, RepeatedAddsKeepWhatIsRecorded) {
    ContextRecords r;
    r.addContext(1, 100);
    r.addContext(1, 200);
    r.addGraphRecord(1, "g");
    r.setGraphIoSize(1, "g", 9);
    r.addGraphRecord(1, "g");
    EXPECT_EQ(r.records().at(1).priority, 100u);
    EXPECT_EQ(r.records().at(1).graphs.at("g").ioSize, 9u);
    r.updatePriority(1, 0x7FFFFFFF);
    SharedResourceInfo_t s;
    r.computeSharedResources(s, true);
    ASSERT_EQ(s.priorityGroups.size(), 1u);
    EXPECT_EQ(s.priorityGroups.begin()->first, 0x7FFFFFFF);
}

TEST(ContextRecords, ContextWithoutGraphsStillJoinsItsGroup) {
    ContextRecords r;
    r.addContext(4, 0);
    r.addSharedWeightsSize(4, 12);
    SharedResourceInfo_t s;
    r.computeSharedResources(s, true);
    EXPECT_EQ(s.maxSharedWeightsSize, 12u);
    EXPECT_EQ(s.maxContextIoSize, 0u);
    EXPECT_EQ(s.priorityGroups.at(0).contextIds, std::vector<uint32_t>{4});
    EXPECT_EQ(s.priorityGroups.at(0).maxSpillFillSize, 0u);

    ContextRecords none;
    SharedResourceInfo_t z;
    z.maxIoSize = 5;
    none.computeSharedResources(z, true);
    EXPECT_EQ(z.maxIoSize, 0u);
    EXPECT_TRUE(z.priorityGroups.empty());
}

TEST(ContextRecords, UnknownContextsAndGraphsAreLoggedAndChangeNothing) {
    support::ApiLogCapture log;
    ContextRecords r;
    r.addContext(1, 100);
    r.addSharedWeightsSize(9, 1);
    EXPECT_TRUE(log.contains(" <E> Context 9 not present in the records\n"));
    r.addGraphRecord(9, "g");
    r.setGraphIoSize(1, "missing", 4);
    EXPECT_TRUE(log.contains(" <E> Graph missing not present in the records\n"));
    r.updatePriority(9, 100);
    EXPECT_TRUE(log.contains(" <W> Cannot update priority as Context 9 is not present in the records\n"));
    r.updatePriority(1, 150);
    EXPECT_TRUE(log.contains(" <V> Updated context 1 priority to 150\n"));
    EXPECT_EQ(r.records().size(), 1u);
    EXPECT_TRUE(r.records().at(1).graphs.empty());
}

} // namespace
