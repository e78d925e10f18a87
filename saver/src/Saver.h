#ifndef NYRA_SAVER_SAVER_H
#define NYRA_SAVER_SAVER_H

// The saver's process-wide state: its configuration, the two output files, the registries of saver objects
// and the counters that generated variable names come from.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "OutputFiles.h"
#include "SaverObjects.h"
#include "log/PointerHandleMap.h"
#include "nyra/NyraSaver.h"
#include "nyra/NyraTypes.h"

namespace nyra::saver {

// Statuses of the saver's own making.
constexpr Nyra_ErrorHandle_t kSuccess = 0;
constexpr Nyra_ErrorHandle_t kNotSupported = 1000;
constexpr Nyra_ErrorHandle_t kMemAlloc = 1002;
constexpr Nyra_ErrorHandle_t kInvalidArgument = 1004;
constexpr Nyra_ErrorHandle_t kCannotStart = 4000;
constexpr Nyra_ErrorHandle_t kBackendInvalidArgument = 4004;
constexpr Nyra_ErrorHandle_t kBackendInvalidHandle = 4011;
constexpr Nyra_ErrorHandle_t kQueryRecorded = 4950;
constexpr Nyra_ErrorHandle_t kConfigOrder = 4951;
constexpr Nyra_ErrorHandle_t kBackendWriteFailed = 4999;
constexpr Nyra_ErrorHandle_t kContextInvalidArgument = 5000;
constexpr Nyra_ErrorHandle_t kContextInvalidHandle = 5002;
constexpr Nyra_ErrorHandle_t kContextFromBinaryFailed = 5005;
constexpr Nyra_ErrorHandle_t kContextWriteFailed = 5999;
constexpr Nyra_ErrorHandle_t kGraphInvalidArgument = 6000;
constexpr Nyra_ErrorHandle_t kGraphInvalidHandle = 6001;
constexpr Nyra_ErrorHandle_t kGraphInvalidName = 6003;
constexpr Nyra_ErrorHandle_t kGraphInvalidTensor = 6004;
constexpr Nyra_ErrorHandle_t kGraphWriteFailed = 6999;
constexpr Nyra_ErrorHandle_t kTensorInvalidParam = 7004;
constexpr Nyra_ErrorHandle_t kTensorWriteFailed = 7999;
constexpr Nyra_ErrorHandle_t kProfileInvalidHandle = 12000;
constexpr Nyra_ErrorHandle_t kProfileWriteFailed = 12999;
constexpr Nyra_ErrorHandle_t kDeviceInvalidHandle = 14000;
constexpr Nyra_ErrorHandle_t kDeviceWriteFailed = 14999;

// The saver's 32-bit key held in a client handle; a value no key can be (above 32 bits) gives kForeignKey,
// which no registry holds.
constexpr uint32_t kForeignKey = 0xffffffffu;
inline uint32_t keyOf(const void *handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    return value > 0xfffffffeu ? kForeignKey : static_cast<uint32_t>(value);
}
inline void *handleOf(uint32_t key) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(key));
}

class Saver;

// One recorded call's output. Payloads are queued while the block is composed and reach the data file only
// when the block is complete, followed at once by the block's text; when either write fails, both files are
// cut back to where they were, so the data file always holds exactly what the written statements read.
class CallRecording {
public:
    explicit CallRecording(Saver &saver) : saver_(saver) {}

    // Queues bytes that the generated program reads as elements of elementSize; answers the element count of
    // its fread, the bytes rounded up to whole elements (the data file is padded with zeros to match).
    // A count that does not fit 32 bits answers false and queues nothing.
    bool addPayload(const void *data, uint64_t bytes, uint32_t elementSize, uint32_t *elementCount);

    enum class Outcome { Written, DataFailed, ModelFailed };
    Outcome commit(const std::string &text);

private:
    struct Payload {
        const void *data;
        uint64_t bytes;
        uint32_t elementSize;
        uint32_t count;
    };
    Saver &saver_;
    std::vector<Payload> payloads_;
};

class Saver {
public:
    static Saver &instance();
    Saver(const Saver &) = delete;
    Saver &operator=(const Saver &) = delete;
    ~Saver();

    // Serialises a whole call (its naming and its writes) against calls from other threads.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(mutex_); }

    Nyra_ErrorHandle_t initialize(const NyraSaver_Config_t **config);
    Nyra_ErrorHandle_t ensureStarted();
    bool started() const { return started_; }

    // base, "_" and the base's own counter; never a name already declared in the current output file.
    std::string uniqueName(const std::string &base);
    // The identifier itself when the current output file does not declare it yet, else it with the first
    // free numeric suffix; either way it is declared from now on.
    std::string claimIdentifier(const std::string &identifier);
    // Gives back an identifier claimed for a block that was not written.
    void releaseIdentifier(const std::string &identifier) { declared_.erase(identifier); }

    uint32_t getBackendId() const { return backendId_; }
    bool writeModel(const std::string &text) { return model_.write(text); }
    bool writeData(const void *data, uint32_t elementSize, uint32_t count) {
        return data_.write(data, elementSize, count);
    }
    ModelFileWriter &modelWriter() { return model_; }
    DataFileWriter &dataWriter() { return data_; }
    const std::string &outputDirectory() const { return directory_; }
    const std::string &modelFileName() const { return modelFileName_; }
    const std::string &dataFileName() const { return dataFileName_; }

    // Registries (handles 0 on failure, empty pointers when unknown).
    uint32_t createContext();
    std::shared_ptr<SaverContext> getContext(uint32_t handle) { return contexts_.get(handle); }
    uint32_t createProfile();
    std::shared_ptr<SaverProfile> getProfile(uint32_t handle) { return profiles_.get(handle); }
    uint32_t createDevice();
    std::shared_ptr<SaverDevice> getDevice(uint32_t handle) { return devices_.get(handle); }
    void registerGraph(uint32_t graph, uint32_t context) { graphToContext_[graph] = context; }
    uint32_t getContextHandleOfGraph(uint32_t graph) const;
    std::shared_ptr<SaverGraph> getGraph(uint32_t graph);

    // Records the free of the context and removes it with its graphs.
    Nyra_ErrorHandle_t releaseContext(uint32_t context, Nyra_ProfileHandle_t profile);
    // Records the free of the profile and removes it.
    Nyra_ErrorHandle_t releaseProfile(uint32_t profile);
    bool removeContext(uint32_t context);
    bool removeProfile(uint32_t profile) { return profiles_.remove(profile) == 1; }

    // Backends: handles 1, 2, 3, ... never reused, each with its generated variable name.
    uint32_t addBackend(const std::string &variableName);
    bool removeBackend(uint32_t handle) { return backends_.erase(handle) == 1; }
    // The text by which a statement names the backend: "NULL" for the NULL handle, else its variable;
    // an unknown handle logs and answers 4011.
    Nyra_ErrorHandle_t getBackendName(Nyra_BackendHandle_t backend, std::string *name);
    // A profile's variable, or "NULL" for the NULL handle and any unknown one.
    std::string profileArgument(Nyra_ProfileHandle_t profile);

private:
    Saver();
    bool switchFiles(bool headerGiven, bool headerValue, bool footerGiven, bool footerValue);
    void placeWriters();

    std::recursive_mutex mutex_;
    bool started_ = false;
    // The graph issuer goes after the contexts, whose destruction returns their graph handles to it.
    nyra::log::PointerHandleMap<SaverGraph> graphIssuer_;
    nyra::log::PointerHandleMap<SaverContext> contexts_;
    nyra::log::PointerHandleMap<SaverProfile> profiles_;
    nyra::log::PointerHandleMap<SaverDevice> devices_;
    std::unordered_map<uint32_t, uint32_t> graphToContext_;
    std::map<std::string, uint32_t> nameCounters_;
    std::set<std::string> declared_;
    std::string directory_ = "./saver_output/";
    bool directoryGiven_ = false;
    std::string modelFileName_ = "saver_output.c";
    std::string dataFileName_ = "params.bin";
    ModelFileWriter model_;
    DataFileWriter data_;
    uint32_t backendId_ = 0;
    uint32_t nextBackend_ = 1;
    std::map<uint32_t, std::string> backends_;
};

} // namespace nyra::saver

#endif
