// libNyraSystem through its provider only, loaded as a client loads it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "nyra/NyraSystemInterface.h"
#include "support/context_writer.h"
#include "system/system_provider.h"

namespace {

using support::Bytes;

class SystemProvider : public testing::Test {
protected:
    void SetUp() override {
        p_ = systemtest::loadSystemProvider();
        ASSERT_NE(p_, nullptr);
        t_ = &p_->table;
    }
    NyraSystemContext_Handle_t create() {
        NyraSystemContext_Handle_t h = 0;
        EXPECT_EQ(t_->systemContextCreate(&h), 0u);
        EXPECT_NE(h, 0u);
        return h;
    }
    const NyraSystemInterface_t *p_ = nullptr;
    const NyraSystemInterface_Table_t *t_ = nullptr;
};

// An exact-size copy, so that a sanitizer build sees any read past the end.
std::unique_ptr<uint8_t[]> exactCopy(const uint8_t *src, size_t size) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(out.get(), src, size);
    return out;
}

void clearBlobSize(NyraSystemContext_BinaryInfo_t *info) {
    switch (info->version) {
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1:
        info->contextBinaryInfoV1.contextBlobSize = 0;
        break;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2:
        info->contextBinaryInfoV2.contextBlobSize = 0;
        break;
    default:
        info->contextBinaryInfoV3.contextBlobSize = 0;
        break;
    }
}

// The sample information in a container; what the reader will give back is left in *info.
Bytes sampleContainer(support::ContainerLayout layout, uint32_t infoVersion, support::OwnedBinaryInfo *info) {
    support::fillSampleBinaryInfo(info->get(), infoVersion);
    const auto placement =
        layout.minor == 3 ? support::BlobPlacement::AfterRecord : support::BlobPlacement::InBlobField;
    Bytes c = support::composeContainer(layout, **info, support::sampleBlob(64), placement);
    // Short headers carry only a 32-bit blob size, which the fixture writer leaves 0.
    if (layout.minor < 2) clearBlobSize(info->get());
    return c;
}

TEST_F(SystemProvider, ProviderRecordAndTable) {
    EXPECT_EQ(p_->backendId, 0u);
    EXPECT_STREQ(p_->providerName, "SYSTEM_VOSK_CORVEX");
    EXPECT_EQ(p_->systemApiVersion.major, 1u);
    EXPECT_EQ(p_->systemApiVersion.minor, 4u);
    EXPECT_EQ(p_->systemApiVersion.patch, 0u);
    const auto *slots = reinterpret_cast<void *const *>(t_);
    static_assert(sizeof(NyraSystemInterface_Table_t) == NYRA_SYSTEM_INTERFACE_SLOT_COUNT * sizeof(void *));
    for (int i = 0; i < NYRA_SYSTEM_INTERFACE_SLOT_COUNT; ++i)
        EXPECT_EQ(slots[i] != nullptr, i < 8) << "slot " << i;

    void *lib = dlopen(NYRA_SYSTEM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto get = reinterpret_cast<NyraSystemInterface_GetProvidersFn_t>(dlsym(lib, "NyraSystemInterface_getProviders"));
    const NyraSystemInterface_t **list = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(get(nullptr, &count), 1004u);
    EXPECT_EQ(get(&list, nullptr), 1004u);
    dlclose(lib);
}

// Every information version in every container minor and byte order reads back as it was written, and the
// same system context then reads another binary.
TEST_F(SystemProvider, BinaryInfoReadsBackWhatWasWritten) {
    struct Layout {
        const char *name;
        support::ContainerLayout layout;
    };
    const Layout layouts[] = {{"2.0", {2, 0}},
                              {"2.1", {2, 1}},
                              {"2.2", {2, 2}},
                              {"2.3", {2, 3}},
                              {"2.3 big-endian", {2, 3, 0, true}},
                              {"2.3 padded", {2, 3, 0, false, 24}}};
    const NyraSystemContext_Handle_t h = create();
    for (const Layout &l : layouts) {
        for (uint32_t version = 1; version <= 3; ++version) {
            SCOPED_TRACE(testing::Message() << l.name << " information version " << version);
            support::OwnedBinaryInfo written;
            const Bytes c = sampleContainer(l.layout, version, &written);
            const NyraSystemContext_BinaryInfo_t *info = nullptr;
            uint64_t infoSize = 0;
            ASSERT_EQ(t_->systemContextGetBinaryInfo(h, c.data(), c.size(), &info, &infoSize), 0u);
            ASSERT_NE(info, nullptr);
            // The record's length: after the header, before the blob of a 2.3 container.
            EXPECT_GT(infoSize, 0u);
            EXPECT_LE(infoSize, c.size() - (l.layout.minor == 3 ? 40 + 64 : 12));
            EXPECT_EQ(support::diffBinaryInfo(*info, *written), "");
            const NyraSystemContext_BinaryInfo_t *metadata = nullptr;
            ASSERT_EQ(t_->systemContextGetMetadata(h, c.data(), c.size(), &metadata), 0u);
            EXPECT_EQ(metadata, info);
            EXPECT_EQ(support::diffBinaryInfo(*metadata, *written), "");
        }
    }
    EXPECT_EQ(t_->systemContextFree(h), 0u);
}

TEST_F(SystemProvider, ContextErrors) {
    support::OwnedBinaryInfo written;
    const Bytes good = sampleContainer({}, 2, &written);
    const NyraSystemContext_BinaryInfo_t *info = nullptr;
    uint64_t size = 0;

    EXPECT_EQ(t_->systemContextCreate(nullptr), 30001u);
    // Handle 0 is refused before the other arguments are looked at.
    EXPECT_EQ(t_->systemContextGetBinaryInfo(0, nullptr, 0, nullptr, nullptr), 30000u);
    EXPECT_EQ(t_->systemContextGetMetadata(0, nullptr, 0, nullptr), 30000u);

    const NyraSystemContext_Handle_t h = create();
    EXPECT_EQ(t_->systemContextGetBinaryInfo(h, good.data(), 0, &info, &size), 30001u);
    EXPECT_EQ(t_->systemContextGetBinaryInfo(h, nullptr, good.size(), &info, &size), 30001u);
    EXPECT_EQ(t_->systemContextGetBinaryInfo(h, good.data(), good.size(), nullptr, &size), 30001u);
    EXPECT_EQ(t_->systemContextGetBinaryInfo(h, good.data(), good.size(), &info, nullptr), 30001u);
    EXPECT_EQ(t_->systemContextGetMetadata(h, good.data(), good.size(), nullptr), 30001u);

    // Not a context binary: refused, and the handle reads a good one afterwards.
    const Bytes junk(200, 0x41);
    EXPECT_EQ(t_->systemContextGetBinaryInfo(h, junk.data(), junk.size(), &info, &size), 30010u);
    EXPECT_EQ(t_->systemContextGetMetadata(h, junk.data(), junk.size(), &info), 30010u);
    ASSERT_EQ(t_->systemContextGetBinaryInfo(h, good.data(), good.size(), &info, &size), 0u);
    EXPECT_EQ(support::diffBinaryInfo(*info, *written), "");

    EXPECT_EQ(t_->systemContextFree(h), 0u);
    EXPECT_EQ(t_->systemContextGetBinaryInfo(h, good.data(), good.size(), &info, &size), 30000u);
    EXPECT_EQ(t_->systemContextGetMetadata(h, good.data(), good.size(), &info), 30000u);
    EXPECT_EQ(t_->systemContextFree(h), 0u);
    EXPECT_EQ(t_->systemContextFree(0x7eadbeefu), 0u);
    EXPECT_EQ(t_->systemContextFree(0), 30000u);
}

// A cut container is refused at every length; damaged header and record bytes give a status, never a read
// outside the buffer (the sanitizer build checks that).
TEST_F(SystemProvider, DamagedBinariesAreRefused) {
    const support::ContainerLayout layouts[] = {{2, 0}, {2, 2}, {2, 3}, {2, 3, 0, true}};
    const NyraSystemContext_Handle_t h = create();
    for (const auto &layout : layouts) {
        SCOPED_TRACE(testing::Message() << "minor " << int(layout.minor) << " big-endian " << layout.bigEndian);
        support::OwnedBinaryInfo written;
        const Bytes c = sampleContainer(layout, 3, &written);
        const NyraSystemContext_BinaryInfo_t *info = nullptr;
        uint64_t size = 0;
        for (size_t len = 1; len < c.size(); ++len) {
            auto cut = exactCopy(c.data(), len);
            ASSERT_EQ(t_->systemContextGetBinaryInfo(h, cut.get(), len, &info, &size), 30010u) << "length " << len;
        }
        const size_t record = layout.minor == 3 ? c.size() - 64 : c.size();
        for (size_t at = 0; at < record; ++at) {
            auto damaged = exactCopy(c.data(), c.size());
            damaged[at] ^= 0xA5;
            const auto status = t_->systemContextGetBinaryInfo(h, damaged.get(), c.size(), &info, &size);
            ASSERT_TRUE(status == 0u || status == 30010u) << "byte " << at << " status " << status;
            // The versions and (minor 3) the size fields are always checked.
            if (at == 3 || at == 7 || (layout.minor == 3 && at >= 16 && at < 40)) {
                EXPECT_EQ(status, 30010u) << "byte " << at;
            }
        }
        ASSERT_EQ(t_->systemContextGetBinaryInfo(h, c.data(), c.size(), &info, &size), 0u);
        EXPECT_EQ(support::diffBinaryInfo(*info, *written), "");
    }
    EXPECT_EQ(t_->systemContextFree(h), 0u);
}

TEST_F(SystemProvider, TwoThreadsReadIntoTwoContexts) {
    support::OwnedBinaryInfo first, second;
    const Bytes a = sampleContainer({2, 3}, 3, &first);
    const Bytes b = sampleContainer({2, 1}, 1, &second);
    auto run = [&](const Bytes &c, support::OwnedBinaryInfo *written, std::string *diff) {
        NyraSystemContext_Handle_t h = 0;
        if (t_->systemContextCreate(&h) != 0) {
            *diff = "create";
            return;
        }
        for (int i = 0; i < 50 && diff->empty(); ++i) {
            const NyraSystemContext_BinaryInfo_t *info = nullptr;
            uint64_t size = 0;
            if (t_->systemContextGetBinaryInfo(h, c.data(), c.size(), &info, &size) != 0) {
                *diff = "read";
                break;
            }
            *diff = support::diffBinaryInfo(*info, **written);
        }
        t_->systemContextFree(h);
    };
    std::string diffA, diffB;
    std::thread ta(run, std::cref(a), &first, &diffA);
    std::thread tb(run, std::cref(b), &second, &diffB);
    ta.join();
    tb.join();
    EXPECT_EQ(diffA, "");
    EXPECT_EQ(diffB, "");
}

// Handles come from a counter: churning many contexts never hands out the handle of a live one.
TEST_F(SystemProvider, HandleChurnNeverReusesALiveHandle) {
    std::set<NyraSystemContext_Handle_t> live;
    std::vector<NyraSystemContext_Handle_t> order;
    for (int i = 0; i < 10000; ++i) {
        const NyraSystemContext_Handle_t h = create();
        ASSERT_TRUE(live.insert(h).second) << "handle " << h << " handed out while live";
        order.push_back(h);
        if (i % 3 == 2) {
            // Free an older one, keeping a spread of live handles.
            const NyraSystemContext_Handle_t old = order[static_cast<size_t>(i) / 2];
            if (live.erase(old) != 0) {
                ASSERT_EQ(t_->systemContextFree(old), 0u);
            }
        }
    }
    for (NyraSystemContext_Handle_t h : live)
        EXPECT_EQ(t_->systemContextFree(h), 0u);
}

Nyra_Tensor_t tensorOf(uint32_t format, Nyra_DataType_t type, uint32_t rank, uint32_t *dims) {
    Nyra_Tensor_t t{};
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.dataFormat = static_cast<Nyra_TensorDataFormat_t>(format);
    t.v1.dataType = type;
    t.v1.rank = rank;
    t.v1.dimensions = dims;
    return t;
}

TEST_F(SystemProvider, MemoryFootprints) {
    uint32_t nhwc[] = {1, 224, 224, 3};
    uint32_t small[] = {1, 4, 16, 4};
    uint32_t hd[] = {1, 1080, 1920, 4};
    uint32_t two[] = {1, 2, 2, 1};
    uint32_t flat2[] = {4, 4};
    uint32_t big[] = {65536, 65536};      // 2^34 bytes of float32: wraps to 0 in 32 bits
    uint32_t edge[] = {1, 65536, 16384};  // exactly 2^32 bytes of float32
    uint32_t below[] = {1, 65535, 16384}; // 2^32 - 2^16 bytes
    uint32_t uv[] = {1, 540, 960, 2};
    struct Case {
        const char *name;
        Nyra_Tensor_t tensor;
        uint64_t status;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"float32 1x224x224x3", tensorOf(0, NYRA_DATATYPE_FLOAT_32, 4, nhwc), 0, 602112},
        {"rank 0 is the element size", tensorOf(0, NYRA_DATATYPE_INT_16, 0, nullptr), 0, 2},
        {"bool", tensorOf(0, NYRA_DATATYPE_BOOL_8, 2, flat2), 0, 16},
        {"uint64", tensorOf(0, NYRA_DATATYPE_UINT_64, 2, flat2), 0, 128},
        {"rank 2 without dimensions", tensorOf(0, NYRA_DATATYPE_FLOAT_32, 2, nullptr), 30002, 0},
        {"rank 0 with dimensions", tensorOf(0, NYRA_DATATYPE_FLOAT_32, 0, flat2), 30002, 0},
        {"4-bit type", tensorOf(0, NYRA_DATATYPE_SFIXED_POINT_4, 2, flat2), 30002, 0},
        {"string type", tensorOf(0, NYRA_DATATYPE_STRING, 2, flat2), 30002, 0},
        {"undefined type", tensorOf(0, NYRA_DATATYPE_UNDEFINED, 2, flat2), 30002, 0},
        {"format 1", tensorOf(1, NYRA_DATATYPE_FLOAT_32, 2, flat2), 30002, 0},
        {"format 2", tensorOf(2, NYRA_DATATYPE_FLOAT_32, 2, flat2), 30002, 0},
        {"format 3", tensorOf(3, NYRA_DATATYPE_FLOAT_32, 2, flat2), 30002, 0},
        {"format 8", tensorOf(8, NYRA_DATATYPE_FLOAT_32, 2, flat2), 30002, 0},
        {"above 2^32 - 1", tensorOf(0, NYRA_DATATYPE_FLOAT_32, 2, big), 30002, 0},
        {"exactly 2^32", tensorOf(0, NYRA_DATATYPE_FLOAT_32, 3, edge), 30002, 0},
        {"just below 2^32", tensorOf(0, NYRA_DATATYPE_FLOAT_32, 3, below), 0, 4294901760ull},
        {"RGBA8888 4x16", tensorOf(4, NYRA_DATATYPE_UINT_8, 4, small), 0, 8192},
        {"RGBA8888 1080x1920", tensorOf(4, NYRA_DATATYPE_UINT_8, 4, hd), 0, 8392704},
        {"NV12 2x2", tensorOf(5, NYRA_DATATYPE_UINT_8, 4, two), 0, 16384},
        {"NV12 1080x1920", tensorOf(5, NYRA_DATATYPE_UINT_8, 4, hd), 0, 3153920},
        {"NV12_Y 1080x1920", tensorOf(6, NYRA_DATATYPE_UINT_8, 4, hd), 0, 3153920},
        // The UV plane's H and W are half the image's: 540x960 doubled is the NV12 1080x1920 image.
        {"NV12_UV 540x960", tensorOf(7, NYRA_DATATYPE_UINT_8, 4, uv), 0, 3153920},
        {"Flarc of rank 2", tensorOf(4, NYRA_DATATYPE_UINT_8, 2, flat2), 30002, 0},
        {"Flarc without dimensions", tensorOf(5, NYRA_DATATYPE_UINT_8, 4, nullptr), 30002, 0},
    };
    for (const Case &c : cases) {
        uint64_t bytes = 0xDEAD;
        EXPECT_EQ(t_->systemTensorGetMemoryFootprint(c.tensor, &bytes), c.status) << c.name;
        EXPECT_EQ(bytes, c.status == 0 ? c.bytes : 0xDEADu) << c.name;
    }
    EXPECT_EQ(t_->systemTensorGetMemoryFootprint(cases[0].tensor, nullptr), 30001u);
}

// Every dimension counts, wherever the product stands: a zero dimension gives an empty tensor even after
// the others have passed 2^32, and a product past 2^64 is not read modulo 2^64.
TEST_F(SystemProvider, FlatFootprintReadsEveryDimension) {
    struct Case {
        const char *name;
        std::vector<uint32_t> dims;
        uint64_t status;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"zero last after 2^34", {65536, 65536, 0}, 0, 0},
        {"zero first", {0, 65536, 65536}, 0, 0},
        {"zero between", {65536, 0, 65536}, 0, 0},
        {"zero last after 2^64", {65536, 65536, 65536, 65536, 0}, 0, 0},
        {"zero after the largest dimensions", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}, 0, 0},
        {"exactly 2^64 bytes", {65536, 65536, 65536, 16384}, 30002, 0},
        {"2^64 + 4 bytes", {2147549185u, 2147418113u}, 30002, 0}, // (2^31 + 2^16 + 1)(2^31 - 2^16 + 1) = 2^62 + 1
        {"largest dimensions", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 30002, 0},
        {"2^32 then shrunk by ones", {65536, 16384, 1, 1}, 30002, 0},
        {"ones around a fitting product", {1, 1, 1073741823u, 1}, 0, 4294967292ull},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> dims = c.dims;
        const Nyra_Tensor_t t = tensorOf(0, NYRA_DATATYPE_FLOAT_32, static_cast<uint32_t>(dims.size()), dims.data());
        uint64_t bytes = 0xDEAD;
        EXPECT_EQ(t_->systemTensorGetMemoryFootprint(t, &bytes), c.status) << c.name;
        EXPECT_EQ(bytes, c.status == 0 ? c.bytes : 0xDEADu) << c.name;
    }
}

TEST_F(SystemProvider, LogHandles) {
    NyraSystemLog_Handle_t h = 77;
    EXPECT_EQ(t_->systemLogCreate(nullptr, static_cast<NyraLog_Level_t>(0), &h), 11003u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(t_->systemLogSetLogLevel(h, NYRA_LOG_LEVEL_INFO), 11004u);
    EXPECT_EQ(t_->systemLogCreate(nullptr, static_cast<NyraLog_Level_t>(6), &h), 11003u);
    // No output handle: nothing is made.
    EXPECT_EQ(t_->systemLogCreate(nullptr, NYRA_LOG_LEVEL_INFO, nullptr), 11003u);

    NyraSystemLog_Handle_t a = 0, b = 0;
    ASSERT_EQ(t_->systemLogCreate(nullptr, NYRA_LOG_LEVEL_WARN, &a), 0u);
    ASSERT_EQ(t_->systemLogCreate([](const char *, NyraLog_Level_t, uint64_t, va_list) {}, NYRA_LOG_LEVEL_DEBUG, &b),
              0u);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(t_->systemLogSetLogLevel(a, NYRA_LOG_LEVEL_DEBUG), 0u);
    EXPECT_EQ(t_->systemLogSetLogLevel(a, static_cast<NyraLog_Level_t>(0)), 11003u);
    EXPECT_EQ(t_->systemLogFree(a), 0u);
    EXPECT_EQ(t_->systemLogFree(a), 11004u);
    EXPECT_EQ(t_->systemLogSetLogLevel(a, NYRA_LOG_LEVEL_INFO), 11004u);
    EXPECT_EQ(t_->systemLogFree(b), 0u);
    EXPECT_EQ(t_->systemLogFree(0), 11004u);
}

} // namespace
