/*
 * Keeps the process-wide recording state and moves it through its stages. initialize checks and
 * stores the configuration, ensureStarted opens the model and data files on first need, and a
 * later initialize with a file config switches to a new pair through switchFiles. The naming
 * methods share declared_, which describes the current model file only. CallRecording writes a
 * call's payloads before its text, so that a failure can be undone by cutting the files back.
 */
#include "Saver.h"

#include <cstring>
#include <ctime>

#include "SaverLog.h"
#include "SaverRecorders.h"

namespace nyra::saver {
namespace {

constexpr const char *kDefaultDirectory = "./saver_output/";
constexpr const char *kDefaultModelFile = "saver_output.c";
constexpr const char *kDefaultDataFile = "params.bin";

// Both separators count on every platform; initialize uses this to refuse file names that carry a
// path.
bool hasSlash(const char *name) {
    return std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr;
}

// The result becomes part of both file names. If the local time cannot be had, a text of the same
// shape filled with zeros is used.
std::string timestampNow() {
    std::tm local{};
    if (localTimeOf(std::time(nullptr), &local) == nullptr) return "00-00-0000_00:00:00";
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%m-%d-%Y_%H:%M:%S", &local);
    return std::string(text, n);
}

} // namespace

// Built on the first call, with initialization that C++ makes thread-safe, and destroyed at normal
// process exit, which runs the destructor below.
Saver &Saver::instance() {
    static Saver saver;
    return saver;
}

Saver::Saver() {
    placeWriters();
}

// The data file is closed only if open, since a process can end without ensureStarted ever having
// run.
Saver::~Saver() {
    backends_.clear();
    if (data_.isOpen()) data_.close();
    model_.finish();
}

// Until a directory has been configured the writers get an empty string, not the default text held
// in directory_. This only sets locations, so it has to run before the writers are opened.
void Saver::placeWriters() {
    const std::string directory = directoryGiven_ ? directory_ : std::string();
    model_.setLocation(directory, modelFileName_);
    data_.setLocation(directory, dataFileName_);
}

// Does the work once; later calls return at the first line. Locations are set here again so that
// the names chosen by the last initialize take effect.
Nyra_ErrorHandle_t Saver::ensureStarted() {
    if (started_) return kSuccess;
    placeWriters();
    if (!model_.open()) return kCannotStart;
    // A start that fails after the model file was opened closes it again, so that the next call can retry.
    if (!model_.writeHeader(dataFileName_) || !data_.open()) {
        // The condition above stops at the first failure, so after a failed header the data file
        // was never opened.
        if (data_.isOpen()) data_.close();
        model_.close();
        return kCannotStart;
    }
    // Only the set of names is emptied. nameCounters_ goes on counting, so uniqueName does not
    // start again at 0.
    declared_.clear();
    started_ = true;
    return kSuccess;
}

// A null config is accepted and means an empty list. Any refused entry or broken ordering rule
// returns before phase 3, leaving the earlier configuration intact. When an option appears twice,
// the later entry generally replaces the earlier one.
Nyra_ErrorHandle_t Saver::initialize(const NyraSaver_Config_t **config) {
    // Phase 1: scan into locals; nothing of the saver changes before phase 3.
    std::string modelName = kDefaultModelFile;
    std::string dataName = kDefaultDataFile;
    std::string directory;
    bool directoryGiven = false, timestamp = false, backendGiven = false, fileConfigGiven = false;
    // The Given flags tell an option that is absent from one set to its default: absent leaves the
    // writers' settings alone, while an explicit true is passed on.
    bool headerGiven = false, headerValue = true, footerGiven = false, footerValue = true;
    uint32_t backendId = 0;
    std::string stamp;
    for (size_t i = 0; config != nullptr && config[i] != nullptr; ++i) {
        const NyraSaver_Config_t &c = *config[i];
        switch (c.option) {
        case NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY:
            directoryGiven = true;
            if (c.outputDirectory == nullptr) {
                saverLog(2, "NULL output path provided, defaulting to ./saver_output/");
                directory = kDefaultDirectory;
            } else if (c.outputDirectory[0] == '\0') {
                saverLog(2, "Empty output path provided, defaulting to ./saver_output/");
                directory = kDefaultDirectory;
            } else {
                directory = c.outputDirectory;
            }
            break;
        case NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP:
            // A zero value does not cancel an earlier entry that asked for the timestamp.
            if (c.appendTimestamp != 0) {
                timestamp = true;
                stamp = timestampNow();
            }
            break;
        case NYRA_SAVER_CONFIG_OPTION_BACKEND_ID:
            backendGiven = true;
            backendId = c.backendId;
            break;
        case NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG:
            // The two names come as a pair; one alone is refused.
            if (c.fileConfig.modelFileName == nullptr || c.fileConfig.dataFileName == nullptr) {
                saverError("Model filename or data filename are NULL");
                return kInvalidArgument;
            }
            if (hasSlash(c.fileConfig.modelFileName) || hasSlash(c.fileConfig.dataFileName)) {
                saverError("Model filename or data filename contain slashes");
                return kInvalidArgument;
            }
            modelName = c.fileConfig.modelFileName;
            dataName = c.fileConfig.dataFileName;
            fileConfigGiven = true;
            break;
        case NYRA_SAVER_CONFIG_WRITE_OUTPUT_HEADER:
            headerGiven = true;
            headerValue = c.writeOutputHeader != 0;
            break;
        case NYRA_SAVER_CONFIG_WRITE_OUTPUT_FOOTER:
            footerGiven = true;
            footerValue = c.writeOutputFooter != 0;
            break;
        default:
            // One unknown option rejects the whole list, including the valid entries before it.
            saverLog(1, "Unknown Saver config option provided: %ld", static_cast<long>(c.option));
            return kInvalidArgument;
        }
    }

    // Phase 2: ordering rules.
    const char *broken = nullptr;
    // Only the first broken rule is reported. After the start, a backend id alone answers 4951,
    // but together with a file config it passes. The timestamp is refused after the start even
    // with a file config.
    if (started_ && timestamp)
        broken = "NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP must be provided before any other NYRA APIs are called";
    else if (started_ && !fileConfigGiven && backendGiven)
        broken = "NYRA_SAVER_CONFIG_OPTION_BACKEND_ID must be provided concurrently with "
                 "NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG if provided after any other NYRA APIs have been called";
    else if (started_ && !fileConfigGiven && directoryGiven)
        broken = "NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY must be provided concurrently with "
                 "NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG if provided after any other NYRA APIs have been called";
    else if (!fileConfigGiven && headerGiven)
        broken = "NYRA_SAVER_CONFIG_WRITE_OUTPUT_HEADER must be provided concurrently with "
                 "NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG";
    else if (!fileConfigGiven && footerGiven)
        broken = "NYRA_SAVER_CONFIG_WRITE_OUTPUT_FOOTER must be provided concurrently with "
                 "NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG";
    if (broken != nullptr) {
        saverError(broken);
        return kConfigOrder;
    }

    // Phase 3: apply.
    if (directoryGiven) {
        directory_ = directory;
        // Stays true for later calls, so a directory given once remains in use until another
        // replaces it.
        directoryGiven_ = true;
    }
    if (backendGiven) backendId_ = backendId;
    if (timestamp) {
        // Both names share one stamp, which keeps the pair recognisable. The stamp takes
        // precedence over names from a file config in the same list.
        modelFileName_ = "saver_output_" + stamp + ".c";
        dataFileName_ = "params_" + stamp + ".bin";
    } else {
        modelFileName_ = modelName;
        dataFileName_ = dataName;
    }
    // Comes after the fields are set, because switchFiles reads the new directory and names
    // through placeWriters.
    if (started_ && fileConfigGiven)
        return switchFiles(headerGiven, headerValue, footerGiven, footerValue) ? kSuccess : kBackendWriteFailed;
    if (!started_) {
        if (headerGiven) {
            // Nothing is open yet, so these settings reach the writers before ensureStarted opens
            // them. Switching the header off also puts the data writer in append mode: a
            // headerValue of false calls setAppend(true).
            model_.setHeader(headerValue);
            data_.setAppend(!headerValue);
        }
        if (footerGiven) model_.setFooter(footerValue);
    }
    return kSuccess;
}

// Ends the current program and begins the next. The old footer is written and both files are
// closed before any location or setting changes, so the new options affect the new pair only. The
// first step that fails is logged and ends the switch.
bool Saver::switchFiles(bool headerGiven, bool headerValue, bool footerGiven, bool footerValue) {
    if (!model_.writeFooter()) {
        saverError("Failure when writing model footer");
        return false;
    }
    if (!model_.close()) {
        saverError("Failure when closing model file");
        return false;
    }
    if (!data_.close()) {
        saverError("Failure when closing data file");
        return false;
    }
    // Must follow the two closes, as it points the writers at the new names.
    placeWriters();
    if (headerGiven) {
        model_.setHeader(headerValue);
        data_.setAppend(!headerValue);
    }
    if (footerGiven) model_.setFooter(footerValue);
    // The new file is a new program: nothing is declared in it yet.
    declared_.clear();
    // Same order as in ensureStarted: the model file first, then its header, which is given the
    // data file's name, then the data file.
    if (!model_.open()) {
        saverError("Failure when opening model file");
        return false;
    }
    if (!model_.writeHeader(dataFileName_)) {
        saverError("Failure when writing model header");
        return false;
    }
    if (!data_.open()) {
        saverError("Failure when opening data file");
        return false;
    }
    return true;
}

// For base "profile" the first names are profile_0 and profile_1. If claimIdentifier has already
// taken profile_0, the insert fails and the loop moves on to profile_1. The counter advances on
// each try, so a skipped number is not tried again.
std::string Saver::uniqueName(const std::string &base) {
    uint32_t &counter = nameCounters_[base];
    for (;;) {
        std::string name = base + "_" + std::to_string(counter++);
        if (declared_.insert(name).second) return name;
    }
}

// Three claims of "x" give x, x_1 and x_2. No counter is kept: the search starts at 1 each time,
// so a name returned through releaseIdentifier can be handed out again.
std::string Saver::claimIdentifier(const std::string &identifier) {
    if (declared_.insert(identifier).second) return identifier;
    for (uint32_t n = 1;; ++n) {
        std::string name = identifier + "_" + std::to_string(n);
        if (declared_.insert(name).second) return name;
    }
}

// All contexts share graphIssuer_ for their graph handles, which lets graphToContext_ use the
// graph handle alone as its key. Any exception, such as a failed allocation, becomes handle 0.
uint32_t Saver::createContext() {
    try {
        return contexts_.add(std::make_shared<SaverContext>(uniqueName("context"), graphIssuer_));
    } catch (...) {
        return 0;
    }
}

// If adding fails after the name was drawn, the name stays declared; the next profile simply gets
// a higher number.
uint32_t Saver::createProfile() {
    try {
        return profiles_.add(std::make_shared<SaverProfile>(uniqueName("profile")));
    } catch (...) {
        return 0;
    }
}

// Follows the same rule as the other creators: callers must test for 0 before using the handle.
uint32_t Saver::createDevice() {
    try {
        return devices_.add(std::make_shared<SaverDevice>(uniqueName("device")));
    } catch (...) {
        return 0;
    }
}

// The 0 for an unknown graph is unambiguous because creators use 0 only to report failure.
uint32_t Saver::getContextHandleOfGraph(uint32_t graph) const {
    const auto it = graphToContext_.find(graph);
    return it == graphToContext_.end() ? 0 : it->second;
}

// Finds the owning context first and then asks it for the graph. Either step can come up empty,
// and both cases answer a null pointer.
std::shared_ptr<SaverGraph> Saver::getGraph(uint32_t graph) {
    const uint32_t context = getContextHandleOfGraph(graph);
    if (context == 0) return nullptr;
    const std::shared_ptr<SaverContext> owner = getContext(context);
    return owner ? owner->getGraph(graph) : nullptr;
}

// The local shared pointer keeps the context readable after the registry drops it, since its graph
// handles are still needed. Without erasing them, getContextHandleOfGraph would go on naming a
// context that no longer exists.
bool Saver::removeContext(uint32_t context) {
    const std::shared_ptr<SaverContext> owner = getContext(context);
    if (!owner || contexts_.remove(context) != 1) return false;
    for (const uint32_t graph : owner->graphHandles())
        graphToContext_.erase(graph);
    return true;
}

// Records first, while the context is still registered, and removes it whatever the recording
// answered. With recordContextFree answering 1000, the context is gone afterwards and the caller
// still receives 1000. A failed removal replaces that status with kMemAlloc.
Nyra_ErrorHandle_t Saver::releaseContext(uint32_t context, Nyra_ProfileHandle_t profile) {
    const std::shared_ptr<SaverContext> owner = getContext(context);
    if (!owner) {
        saverError("No context associated with the provided handle.");
        return kContextInvalidHandle;
    }
    const Nyra_ErrorHandle_t status = recordContextFree(*owner, profile);
    if (!removeContext(context)) {
        saverError("Could not deallocate the context.");
        return kMemAlloc;
    }
    return status;
}

// Counting starts at 1, which keeps 0 free for the NULL handle.
uint32_t Saver::addBackend(const std::string &variableName) {
    const uint32_t handle = nextBackend_++;
    backends_[handle] = variableName;
    return handle;
}

Nyra_ErrorHandle_t Saver::getBackendName(Nyra_BackendHandle_t backend, std::string *name) {
    if (backend == nullptr) {
        *name = "NULL";
        return kSuccess;
    }
    // keyOf turns values too large for a key into kForeignKey instead of cutting them to 32 bits,
    // so 0x100000001 is not mistaken for backend 1. On failure the output string is left alone.
    const auto it = backends_.find(keyOf(backend));
    if (it == backends_.end()) {
        saverError("No backend associated with the provided handle");
        return kBackendInvalidHandle;
    }
    *name = it->second;
    return kSuccess;
}

// Unlike getBackendName this has no error path: an unknown profile is written as NULL without a
// log message, and the call around it is still recorded.
std::string Saver::profileArgument(Nyra_ProfileHandle_t profile) {
    if (profile == nullptr) return "NULL";
    const std::shared_ptr<SaverProfile> p = getProfile(keyOf(profile));
    return p ? p->variableName : "NULL";
}

// Ten bytes read as 4-byte elements give 10 / 4 = 2, plus 1 for the remainder, so 3. Adding the
// remainder separately avoids the overflow that rounding up by addition could cause. Only the
// pointer is queued, so the data must stay valid and unchanged until commit.
bool CallRecording::addPayload(const void *data, uint64_t bytes, uint32_t elementSize, uint32_t *elementCount) {
    if (elementSize == 0) return false;
    const uint64_t count = bytes / elementSize + (bytes % elementSize != 0 ? 1 : 0);
    if (count > 0xffffffffu) return false;
    payloads_.push_back({data, bytes, elementSize, static_cast<uint32_t>(count)});
    *elementCount = static_cast<uint32_t>(count);
    return true;
}

// Data goes first and text last, so no statement is written whose payload is missing. payloads_ is
// not emptied afterwards, so one object serves one block.
CallRecording::Outcome CallRecording::commit(const std::string &text) {
    DataFileWriter &data = saver_.dataWriter();
    ModelFileWriter &model = saver_.modelWriter();
    uint64_t dataLength = 0, modelLength = 0;
    // Both lengths must be readable before the first write; otherwise a failure is reported
    // without cutting either file.
    const bool known = data.length(&dataLength) && model.length(&modelLength);
    for (const Payload &p : payloads_) {
        // Ten bytes in 4-byte elements split into 2 whole elements and a rest of 2 bytes. The
        // whole count fits 32 bits because addPayload refused anything larger.
        const uint64_t whole = p.bytes / p.elementSize;
        const uint32_t rest = static_cast<uint32_t>(p.bytes % p.elementSize);
        bool ok = saver_.writeData(p.data, p.elementSize, static_cast<uint32_t>(whole));
        if (ok && rest != 0) {
            // The last element is partial: its bytes, then zeros up to the element size.
            unsigned char last[64] = {};
            std::vector<unsigned char> wide;
            unsigned char *tail = last;
            // Elements of up to 64 bytes use the stack buffer; larger ones need a zeroed heap
            // buffer of the full element size.
            if (p.elementSize > sizeof last) {
                wide.assign(p.elementSize, 0);
                tail = wide.data();
            }
            // Copies only the rest, starting after the whole elements, so nothing past the end of
            // the client's data is read. In the example, bytes 8 and 9 are followed by two zeros.
            std::memcpy(tail, static_cast<const unsigned char *>(p.data) + whole * p.elementSize, rest);
            ok = saver_.writeData(tail, p.elementSize, 1);
        }
        if (!ok) {
            // The model file has not been touched yet, so cutting the data file back also removes
            // the payloads of this block that did succeed.
            if (known) data.truncate(dataLength);
            return Outcome::DataFailed;
        }
    }
    // The text may have been written in part when this fails, so both files go back to their
    // starting lengths.
    if (!saver_.writeModel(text)) {
        if (known) {
            data.truncate(dataLength);
            model.truncate(modelLength);
        }
        return Outcome::ModelFailed;
    }
    return Outcome::Written;
}

} // namespace nyra::saver
