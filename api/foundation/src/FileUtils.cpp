/*
 * Thin wrappers over the C library, POSIX file calls and the dynamic loader, plus path helpers
 * that work on text alone. The path helpers treat '/' as the only separator and never look at the
 * disk. Failures come back as false, null, -1 or empty text in the style of the wrapped call.
 * Handles and descriptors that are opened here belong to the caller.
 */
#include "nyra/foundation/FileUtils.h"

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nyra {

bool fileExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string &path) {
    return std::remove(path.c_str()) == 0;
}

FILE *openFile(const std::string &path, const std::string &mode) {
    return std::fopen(path.c_str(), mode.c_str());
}

// Cuts at the last slash and then at the last dot of what follows: "a/b.tar.gz" gives directory
// "a", base name "b.tar" and extension "gz". A null out is accepted and does nothing.
bool splitPath(const std::string &path, SplitPath *out) {
    if (out == nullptr) return true;
    out->baseName.clear();
    out->extension.clear();
    out->directory.clear();
    const size_t slash = path.rfind('/');
    std::string name = path;
    if (slash != std::string::npos) {
        out->directory = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    // Searching the name rather than the path keeps a dot in a directory from counting:
    // "v1.2/data" has no extension.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        out->baseName = name.substr(0, dot);
        out->extension = name.substr(dot + 1);
    } else {
        out->baseName = name;
    }
    return true;
}

bool hasExtension(const std::string &path) {
    SplitPath parts;
    splitPath(path, &parts);
    return !parts.extension.empty();
}

std::string joinPath(const SplitPath &parts) {
    std::string path;
    if (!parts.directory.empty()) path = parts.directory + "/";
    path += parts.baseName;
    if (!parts.extension.empty()) path += "." + parts.extension;
    return path;
}

// A path without a slash comes back whole, unlike in splitPath, which leaves the directory empty.
std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string fileNameOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isDirectory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool renameFile(const std::string &source, const std::string &target, bool replace) {
    // The result is ignored because a target that does not exist is no error; the rename decides
    // the outcome.
    if (replace) std::remove(target.c_str());
    return std::rename(source.c_str(), target.c_str()) == 0;
}

// Gives an empty string when getcwd fails, for instance when the path does not fit the buffer.
std::string currentDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string errorText(int errorNumber) {
    return std::strerror(errorNumber);
}

int openDescriptor(const std::string &path, int flags, mode_t mode) {
    return ::open(path.c_str(), flags, mode);
}

ssize_t readDescriptor(int descriptor, void *buffer, size_t count) {
    return ::read(descriptor, buffer, count);
}

// Finds the size by seeking to the end, then returns to the starting offset so that later reads
// continue where they were. A descriptor that cannot seek, such as a pipe, gives -1.
int64_t descriptorFileSize(int descriptor) {
    const off_t here = ::lseek(descriptor, 0, SEEK_CUR);
    if (here < 0) return -1;
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end < 0) return -1;
    if (::lseek(descriptor, here, SEEK_SET) < 0) return -1;
    return end;
}

void *openLibrary(const std::string &path, int flags) {
    // This flag overrides the others, so a null result here does not mean that the loader reported
    // an error.
    if ((flags & kLibraryNoOpen) != 0) return nullptr;
    // The host loader's own numbers for bind-now, local and global.
    int mode = 0;
    if ((flags & kLibraryNow) != 0) mode |= RTLD_NOW;
    if ((flags & kLibraryLocal) != 0) mode |= RTLD_LOCAL;
    if ((flags & kLibraryGlobal) != 0) mode |= RTLD_GLOBAL;
    if ((mode & RTLD_NOW) == 0) mode |= RTLD_LAZY; // the host loader wants one binding mode
    return ::dlopen(path.c_str(), mode);
}

void *dynamicSymbol(void *library, const std::string &symbol) {
    return ::dlsym(library == kDefaultLibraryHandle ? RTLD_DEFAULT : library, symbol.c_str());
}

// Gives the start of the symbol that dladdr finds for the address, so a pointer into the middle of
// a function yields its entry. The result is 0 when no symbol matches.
uintptr_t symbolAddressOf(const void *address) {
    if (address == nullptr) return 0;
    Dl_info info{};
    if (::dladdr(address, &info) == 0) return 0;
    return reinterpret_cast<uintptr_t>(info.dli_saddr);
}

const char *loaderErrorText() {
    // Reading the error also clears it, so a second call without a new failure returns null.
    return ::dlerror();
}

int closeLibrary(void *library) {
    return library == nullptr ? 0 : ::dlclose(library);
}

// The path is cleared first, so a failed lookup never leaves an old value behind. The return value
// is dladdr's own, nonzero when found.
int libraryPathOf(const void *address, std::string *path) {
    if (path != nullptr) path->clear();
    if (address == nullptr) return 0;
    Dl_info info{};
    const int found = ::dladdr(address, &info);
    if (found != 0 && path != nullptr && info.dli_fname != nullptr) *path = info.dli_fname;
    return found;
}

} // namespace nyra
