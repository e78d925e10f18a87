#ifndef NYRA_FOUNDATION_FILEUTILS_H
#define NYRA_FOUNDATION_FILEUTILS_H

// Thin wrappers over the C library's files, paths and dynamic loader. None of them logs.

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

struct SplitPath {
    std::string baseName;
    std::string extension; // without the dot
    std::string directory; // without the final '/'
};

bool fileExists(const std::string &path);
bool removeFile(const std::string &path);
FILE *openFile(const std::string &path, const std::string &mode);
bool splitPath(const std::string &path, SplitPath *out);
bool hasExtension(const std::string &path);
std::string joinPath(const SplitPath &parts);
std::string directoryOf(const std::string &path);
std::string fileNameOf(const std::string &path);
bool isDirectory(const std::string &path);
bool renameFile(const std::string &source, const std::string &target, bool replace);
std::string currentDirectory();
std::string errorText(int errorNumber);
int openDescriptor(const std::string &path, int flags, mode_t mode);
ssize_t readDescriptor(int descriptor, void *buffer, size_t count);
// -1 when a seek fails.
int64_t descriptorFileSize(int descriptor);

// Portable loader flags: bit 0 bind now, bit 1 local, bit 2 global, bit 3 open nothing.
inline constexpr int kLibraryNow = 1 << 0;
inline constexpr int kLibraryLocal = 1 << 1;
inline constexpr int kLibraryGlobal = 1 << 2;
inline constexpr int kLibraryNoOpen = 1 << 3;
// Handle value that looks a symbol up over every loaded library.
inline void *const kDefaultLibraryHandle = reinterpret_cast<void *>(4);

void *openLibrary(const std::string &path, int flags);
void *dynamicSymbol(void *library, const std::string &symbol);
uintptr_t symbolAddressOf(const void *address);
const char *loaderErrorText();
int closeLibrary(void *library);
// The file name of the loaded library that holds `address`; gives the loader's answer (0 when unknown).
int libraryPathOf(const void *address, std::string *path);

} // namespace nyra

#endif
