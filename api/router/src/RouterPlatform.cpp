// Start-up of the router: chip detection, the table of what each core type supports, and the platform
// information block that describes the hardware to clients.

#include <new>

#include "log/ApiLog.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/soc/SocInfo.h"

namespace nyra::lumo {

namespace {

// Used when the platform names no chip.
constexpr uint32_t kFallbackSocModel = 30;

// Models the block describes from a fixed row instead of their SoC record (the fallback has no record).
struct FixedDescription {
    uint32_t model;
    uint32_t vtcmSizeMb;
    uint32_t arch;
};
constexpr FixedDescription kFixedDescriptions[] = {{kFallbackSocModel, 8, 73}};

const FixedDescription *fixedDescription(uint32_t model) {
    for (const FixedDescription &f : kFixedDescriptions)
        if (f.model == model) return &f;
    return nullptr;
}

constexpr uint32_t kDeviceTypeNeuralDsp = 0;
constexpr uint32_t kCoreTypeNeuralDsp = 0;

size_t alignUp(size_t n, size_t a) {
    return (n + a - 1) & ~(a - 1);
}

// Where the core records start: after the header, all device records and all extensions.
size_t coreRecordsOffset(size_t numDevices) {
    return alignUp(sizeof(NyraDevice_PlatformInfo_t) +
                       numDevices * (sizeof(NyraDevice_HardwareDeviceInfo_t) + sizeof(PlatformDeviceExtension)),
                   alignof(NyraDevice_CoreInfo_t));
}

size_t blockSize(const std::vector<PlatformDeviceDescription> &devices) {
    // Every device's cores count, not a fixed number per device.
    size_t size = coreRecordsOffset(devices.size());
    for (const PlatformDeviceDescription &d : devices)
        size += d.cores * sizeof(NyraDevice_CoreInfo_t);
    return size;
}

} // namespace

Status RouterKestrel::init() {
    uint32_t model = getPlatformSocModel();
    if (model == 0) {
        apiLog(kApiLogVerbose, " <V> No SoC detected, using the default SoC model %u\n", kFallbackSocModel);
        model = kFallbackSocModel;
    }
    std::vector<uint8_t> block;
    const Status s = loadPlatformInfo({model}, block);
    if (s != status::kSuccess) {
        apiLog(kApiLogError, " <E> Init support device platform info failed\n");
        return s;
    }
    platformInfo_.swap(block);
    return status::kSuccess;
}

Status DspStartup::run() {
    const SocRecord &soc = currentSocRecord(socInfoInstance());
    if (soc.model == 0) {
        apiLog(kApiLogError, " <E> Chip family id translated to unknown PelmarModel %d\n", 0);
        return 3;
    }
    if (!isSocSupported(socInfoInstance(), soc.model)) {
        apiLog(kApiLogError, " <E> Chip family id translated to unsupported PelmarModel %d\n", soc.model);
        return 3;
    }
    if (setPlatformSocModel(static_cast<uint32_t>(soc.model)) != 0) {
        apiLog(kApiLogError, " <E> Fail to set platform socModel\n");
        return 4;
    }
    return status::kSuccess;
}

Status RouterKestrel::startup(std::map<uint32_t, object::LumoFeatures> &features) {
    if (getPlatformSocModel() == 0) {
        DspStartup startup;
        if (const Status s = startup.run(); s != status::kSuccess) {
            apiLog(kApiLogError, " <E> Lumo startup on load failed\n");
            return s;
        }
    }
    if (const Status s = initSupportedFeatures(features, getPlatformSocModel()); s != status::kSuccess) {
        apiLog(kApiLogError, " <E> Fail to initialize supported LUMO features with err %d\n", static_cast<int>(s));
        return s;
    }
    return status::kSuccess;
}

Status RouterKestrel::initSupportedFeatures(std::map<uint32_t, object::LumoFeatures> &features, uint32_t socModel) {
    const SocRecord &soc = socRecordById(socInfoInstance(), static_cast<int32_t>(socModel));
    if (soc.model == 0) {
        apiLog(kApiLogError, " <E> Unsupported PelmarModel = %d by LUMO backend\n", static_cast<int>(socModel));
        return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
    }
    for (uint32_t i = 0; i < soc.dspInfos.size(); ++i) {
        const DspInfo &core = soc.dspInfos[i];
        auto it = features.find(i);
        if (it == features.end()) it = features.emplace(i, object::LumoFeatures::makeDefault()).first;
        object::LumoFeatures &f = it->second;
        const std::vector<uint32_t> &counts = core.supportedCoreCounts();
        const uint32_t values[object::LumoFeatures::kCount] = {core.arch,
                                                               core.vtcmSizeMb() << 20,
                                                               core.fp16Supported() ? 1u : 0u,
                                                               core.dlbcSupported() ? 1u : 0u,
                                                               core.dlbcWeightsSupported() ? 1u : 0u,
                                                               core.sparseWeightsSupported() ? 1u : 0u,
                                                               counts.empty() ? 1u : counts.front(),
                                                               core.slcAllocatorSupported() ? 1u : 0u};
        for (uint32_t id = 0; id < object::LumoFeatures::kCount; ++id)
            f.features[id] = {id, values[id]};
        f.trailing = socModel;
    }
    return status::kSuccess;
}

Status RouterKestrel::loadPlatformInfo(const std::vector<uint32_t> &socModels, std::vector<uint8_t> &out) {
    if (socModels.empty()) {
        apiLog(kApiLogError, " <E> No soc provided, unable to load PlatformInfo\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    std::vector<PlatformDeviceDescription> devices;
    for (const uint32_t listed : socModels) {
        const uint32_t model = listed & 0xFFu;
        if (const FixedDescription *f = fixedDescription(model)) {
            devices.push_back({1, f->vtcmSizeMb, static_cast<uint32_t>(defaultSocModel(socInfoInstance())), f->arch});
            continue;
        }
        const SocRecord &soc = socRecordById(socInfoInstance(), static_cast<int32_t>(model));
        if (soc.model == 0) {
            apiLog(kApiLogError, " <E> Unsupported PelmarModel by LUMO backend\n");
            return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
        }
        // One device per DSP of the chip, with the cores its record lists (one when it lists none).
        for (const DspInfo &dsp : soc.dspInfos) {
            if (dsp.arch == 0) {
                apiLog(kApiLogError, " <E> Unsupported DSP type\n");
                return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
            }
            const uint32_t cores =
                soc.dspInfos.size() > 1 && !dsp.rqxCoreIds.empty() ? static_cast<uint32_t>(dsp.rqxCoreIds.size()) : 1u;
            devices.push_back({cores, dsp.vtcmSizeMb(), model, dsp.arch});
        }
    }

    return buildPlatformInfo(devices, out);
}

Status RouterKestrel::buildPlatformInfo(const std::vector<PlatformDeviceDescription> &devices,
                                        std::vector<uint8_t> &out) {
    const size_t size = blockSize(devices);
    apiLog(kApiLogVerbose, " <V> Allocating PlatformInfo struct size %u\n", static_cast<unsigned>(size));
    std::vector<uint8_t> block;
    try {
        block.assign(size, 0);
    } catch (const std::bad_alloc &) {
        return status::kMemAlloc;
    }
    auto *header = reinterpret_cast<NyraDevice_PlatformInfo_t *>(block.data());
    auto *records = reinterpret_cast<NyraDevice_HardwareDeviceInfo_t *>(header + 1);
    auto *extensions = reinterpret_cast<PlatformDeviceExtension *>(records + devices.size());
    auto *cores = reinterpret_cast<NyraDevice_CoreInfo_t *>(block.data() + coreRecordsOffset(devices.size()));
    header->version = kPlatformInfoVersion;
    header->v1.numHwDevices = static_cast<uint32_t>(devices.size());
    header->v1.hwDevices = records;
    for (size_t i = 0; i < devices.size(); ++i) {
        const PlatformDeviceDescription &d = devices[i];
        NyraDevice_HardwareDeviceInfo_t &r = records[i];
        r.version = kPlatformInfoVersion;
        r.v1.deviceId = static_cast<uint32_t>(i);
        r.v1.deviceType = kDeviceTypeNeuralDsp;
        r.v1.numCores = d.cores;
        r.v1.cores = cores;
        r.v1.deviceInfoExtension = &extensions[i];
        extensions[i] = {kDeviceTypeNeuralDsp, d.vtcmSizeMb, d.socModel, 1, 1, {0, 0}, d.arch};
        for (uint32_t c = 0; c < d.cores; ++c, ++cores) {
            cores->version = kPlatformInfoVersion;
            cores->v1 = {c + 1, kCoreTypeNeuralDsp, nullptr};
        }
    }
    out.swap(block);
    return status::kSuccess;
}

} // namespace nyra::lumo

namespace nyra::lumo {

Status RouterKestrel::initDeviceSettings(DeviceSettings &deviceSettings, const object::LumoFeatures &features) {
    deviceSettings.setUint32(device_setting::kArch, features.value(object::feature::kArch), kSettingOverride,
                             kKeepMark);
    deviceSettings.setUint32(device_setting::kVtcmSize, features.value(object::feature::kVtcmSize), kSettingOverride,
                             kKeepMark);
    return status::kSuccess;
}

Status RouterKestrel::applyDeviceCustomConfig(uint32_t option) {
    switch (option) {
    case 0:
        apiLog(kApiLogWarning, " <W> Specified config SOC, ignoring on real target\n");
        return status::kSuccess;
    case 1:
        apiLog(kApiLogWarning, " <W> Specified config ARCH, ignoring on real target\n");
        return status::kSuccess;
    default:
        apiLog(kApiLogError, " <E> Unsupported config option %d\n", static_cast<int>(option));
        return NYRA_DEVICE_ERROR_INVALID_CONFIG;
    }
}

void RouterKestrel::platformExtensionSize(uint32_t &size, NyraDevice_HardwareDeviceInfo_t *records, uint32_t index,
                                          uint8_t *base) {
    size = sizeof(PlatformDeviceExtension);
    if (records != nullptr && base != nullptr)
        records[index].v1.deviceInfoExtension = reinterpret_cast<PlatformDeviceExtension *>(base) + index;
}

void RouterKestrel::addDeviceSize(uint32_t &size) {
    size += sizeof(NyraDevice_HardwareDeviceInfo_t) + sizeof(PlatformDeviceExtension);
}

} // namespace nyra::lumo
