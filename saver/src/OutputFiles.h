#ifndef NYRA_SAVER_OUTPUTFILES_H
#define NYRA_SAVER_OUTPUTFILES_H

// The saver's two output files: the generated C program and the headerless data file its fread statements
// read. Every write is flushed at once; failures are logged and answered with false.

#include <cstdint>
#include <cstdio>
#include <string>

namespace nyra::saver {

// The path a writer opens: the file name alone, or joined to a directory the client gave.
std::string outputPath(const std::string &directory, const std::string &fileName);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    // The directory is empty when the file goes to the working directory.
    void setLocation(const std::string &directory, const std::string &fileName) {
        directory_ = directory;
        fileName_ = fileName;
    }
    const std::string &fileName() const { return fileName_; }
    bool isOpen() const { return file_ != nullptr; }
    bool close();
    // The file's length, and cutting it back to an earlier one (for a call whose block could not be written).
    bool length(uint64_t *out);
    bool truncate(uint64_t length);

protected:
    bool openWith(const char *mode);
    bool writeElements(const void *data, uint32_t elementSize, uint32_t count, const char *mismatch);

private:
    std::FILE *file_ = nullptr;
    std::string directory_;
    std::string fileName_;
};

class ModelFileWriter : public OutputFile {
public:
    ~ModelFileWriter();
    bool open() { return openWith(header_ ? "wb" : "ab"); }
    bool write(const std::string &text);
    bool writeHeader(const std::string &dataFileName);
    bool writeFooter();
    // Writes the footer (under its flag) and closes; what fails is logged only.
    void finish();

    void setHeader(bool on) { header_ = on; }
    void setFooter(bool on) { footer_ = on; }
    bool header() const { return header_; }
    bool footer() const { return footer_; }

private:
    bool header_ = true;
    bool footer_ = true;
};

class DataFileWriter : public OutputFile {
public:
    bool open() { return openWith(append_ ? "ab" : "wb"); }
    // count elements of elementSize bytes; a count of 0 writes nothing and succeeds.
    bool write(const void *data, uint32_t elementSize, uint32_t count);
    void setAppend(bool on) { append_ = on; }
    bool append() const { return append_; }

private:
    bool append_ = false;
};

} // namespace nyra::saver

#endif
