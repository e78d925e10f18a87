#include "OutputFiles.h"

#include <unistd.h>

#include "GeneratedText.h"
#include "SaverLog.h"

namespace nyra::saver {

std::string outputPath(const std::string &directory, const std::string &fileName) {
    if (directory.empty()) return fileName;
    if (directory.back() == '/') return directory + fileName;
    return directory + "/" + fileName;
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::openWith(const char *mode) {
    if (file_ != nullptr) {
        saverError("File has already been opened");
        return false;
    }
    const std::string path = outputPath(directory_, fileName_);
    file_ = std::fopen(path.c_str(), mode);
    if (file_ == nullptr) {
        saverLog(1, "Could not open file: %s", path.c_str());
        return false;
    }
    // Unbuffered: each write reaches the file at once, and a failed one leaves nothing behind in the stream.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

bool OutputFile::writeElements(const void *data, uint32_t elementSize, uint32_t count, const char *mismatch) {
    if (file_ == nullptr) {
        saverError("Could not write data, FILE* is NULL");
        return false;
    }
    const size_t written = count == 0 ? 0 : std::fwrite(data, elementSize, count, file_);
    if (written != count) {
        saverLog(1, mismatch, static_cast<long>(written), static_cast<long>(count));
        return false;
    }
    if (std::fflush(file_) != 0) {
        saverError("Failed to flush the file stream");
        return false;
    }
    return true;
}

bool OutputFile::close() {
    if (file_ == nullptr) {
        saverError("Could not close file, FILE* is NULL");
        return false;
    }
    if (std::fclose(file_) != 0) {
        saverError("Failed to close the file");
        // The stream is gone either way after fclose; keeping it would close it twice.
        file_ = nullptr;
        return false;
    }
    file_ = nullptr;
    return true;
}

bool OutputFile::length(uint64_t *out) {
    if (file_ == nullptr || std::fflush(file_) != 0) return false;
    if (std::fseek(file_, 0, SEEK_END) != 0) return false;
    const long at = std::ftell(file_);
    if (at < 0) return false;
    *out = static_cast<uint64_t>(at);
    return true;
}

bool OutputFile::truncate(uint64_t length) {
    if (file_ == nullptr || std::fflush(file_) != 0) return false;
    std::clearerr(file_);
    if (::ftruncate(fileno(file_), static_cast<off_t>(length)) != 0) return false;
    return std::fseek(file_, 0, SEEK_END) == 0;
}

bool ModelFileWriter::write(const std::string &text) {
    return writeElements(text.data(), 1, static_cast<uint32_t>(text.size()),
                         "Size of string written(%ld) does not match size of original string(%ld)");
}

bool ModelFileWriter::writeHeader(const std::string &dataFileName) {
    if (!header_) return true;
    return write(programHeader(dataFileName.c_str()));
}

bool ModelFileWriter::writeFooter() {
    if (!footer_) return true;
    return write(programFooter());
}

ModelFileWriter::~ModelFileWriter() {
    finish();
}

void ModelFileWriter::finish() {
    if (!isOpen()) return;
    writeFooter();
    close();
}

bool DataFileWriter::write(const void *data, uint32_t elementSize, uint32_t count) {
    return writeElements(data, elementSize, count,
                         "Number of elements written(%ld) does not match number of elements requested(%ld)");
}

} // namespace nyra::saver
