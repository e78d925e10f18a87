/*
 * Works in two steps around the engine's finalize. schematicOptionStep picks a path and hands it
 * to the engine through the caller's setter, and dumpGraphSchematic later appends Python text to
 * the schematic if that file exists. Both derive the default file name from the graph name through
 * the same helpers, so the second step finds what the first one asked for. Problems in either step
 * are logged or passed over, and never fail the finalize.
 */
#include "nyra/profiling/GraphSchematic.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "log/ApiLog.h"
#include "nyra/foundation/FileUtils.h"

namespace nyra::nyra_profile {

namespace {

constexpr const char *kSchematicSuffix = "_schematic.bin";
constexpr const char *kDependencySuffix = "_schematic.bin.grdep.py";

std::mutex &optionStepMutex() {
    static std::mutex m;
    return m;
}

// A Python string literal body: the quote, backslashes and control characters escaped, the rest as it stands.
std::string pythonEscaped(const std::string &text, char quote) {
    std::string out;
    out.reserve(text.size());
    // The unsigned copy matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, pass the below-0x20 test and be escaped. Only the delimiting quote is escaped, so
    // a double quote stays as it is inside a single-quoted literal.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            // Holds the longest result, four characters and the terminator: byte 0x1b becomes
            // \x1b.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

// Writes by length rather than as a C string, and flushes so that finished lines reach the file
// even if the process dies later.
void writeLine(FILE *f, const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// The directory part of a path as the writability test sees it: "./" for none.
std::string directoryForAccess(const std::string &path) {
    // "out/g.bin" gives "out", and a bare "g.bin" gives the current directory.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "./";
    return path.substr(0, slash);
}

} // namespace

// One instance for the whole process, built on first use; callers get a reference, so a change
// made through it is seen by all of them.
SchematicSettings &schematicState() {
    static SchematicSettings settings;
    return settings;
}

std::string schematicFileStem(const std::string &graphName) {
    std::string stem = graphName;
    // A NUL has to go too, since it would end the name early once passed on as a C string: "a/b"
    // becomes "a_b".
    for (char &c : stem)
        if (c == '/' || c == '\0') c = '_';
    return stem;
}

std::string schematicFileName(const std::string &graphName) {
    return schematicFileStem(graphName) + kSchematicSuffix;
}

std::string schematicDependencyFileName(const std::string &graphName) {
    return schematicFileStem(graphName) + kDependencySuffix;
}

Status handlePythonOutOption(SchematicSettings &, const GraphOptionSetter &setOption,
                             const nyra::lumo::object::LumoGraph &graph, const std::string &path,
                             uint64_t engineGraphId) {
    (void)graph;
    if (engineGraphId == 0) {
        apiLog(kApiLogWarning, " <%c> Graph cannot be null\n", 'W');
        return status::kSuccess;
    }
    // Tests the directory and not the file, which need not exist yet.
    if (::access(directoryForAccess(path).c_str(), W_OK) != 0) {
        apiLog(kApiLogWarning, " <W> Cannot create file %s: permission denied\n", path.c_str());
        apiLog(kApiLogWarning, " <W> Set option %s fail\n", "python_out");
        return 1;
    }
    // An empty setter would throw when called, so it is reported as not supported instead.
    const Status st = setOption ? setOption("python_out", path.c_str()) : Status{NYRA_COMMON_ERROR_NOT_SUPPORTED};
    if (st != status::kSuccess) apiLog(kApiLogWarning, " <W> Set option %s fail\n", "python_out");
    return st;
}

void schematicOptionStep(SchematicSettings &settings, const GraphOptionSetter &setOption,
                         const nyra::lumo::object::LumoGraph &graph, bool enabled, uint64_t engineGraphId) {
    // Held across the setter call as well, so storing the flag and setting the option happen as
    // one step.
    std::lock_guard lock(optionStepMutex());
    settings.enabled = enabled;
    if (!enabled) return;
    // A configured path is used as given; only the default name is made from the graph name.
    const std::string path = settings.outputPath ? *settings.outputPath : schematicFileName(graph.name);
    (void)handlePythonOutOption(settings, setOption, graph, path, engineGraphId);
}

Status dumpGraphSchematic(SchematicSettings &, const GraphOptionSetter &, const nyra::lumo::object::LumoGraph &graph,
                          bool enabled, uint64_t) {
    if (!enabled) return status::kSuccess;
    const std::string schematic = schematicFileName(graph.name);
    const std::string dependency = schematicDependencyFileName(graph.name);
    // Without a schematic from the engine nothing is written, and no file is created in its place.
    if (fileExists(schematic)) {
        // Append mode keeps what the engine wrote and puts the Python lines after it.
        FILE *out = openFile(schematic, "a");
        if (out != nullptr) {
            writeLine(out, "nyra_name_translations = {");
            for (const auto &[id, name] : graph.nodeNames) {
                // The text needs 21 characters and a terminator: id 5 gives 0x0000000000000005
                // followed by a colon, a space and the opening quote.
                char key[32];
                std::snprintf(key, sizeof key, "0x%016" PRIx64 ": '", static_cast<uint64_t>(id));
                writeLine(out, key + pythonEscaped(name, '\'') + "',");
            }
            writeLine(out, "}");
            writeLine(out, "nyra_graph_name = \"" + pythonEscaped(graph.name, '"') + "\"");
            if (fileExists(dependency)) {
                if (FILE *in = openFile(dependency, "r"); in != nullptr) {
                    char buffer[4096];
                    size_t n;
                    // Copied in blocks as raw bytes, so the dependency file's size and line
                    // lengths don't matter.
                    while ((n = std::fread(buffer, 1, sizeof buffer, in)) != 0)
                        std::fwrite(buffer, 1, n, out);
                    std::fputc('\n', out);
                    std::fclose(in);
                }
            }
            std::fclose(out);
        }
    }
    // Removed even when no schematic was there to take its contents, so that it isn't left behind
    // for a later finalize of a graph with the same name.
    if (fileExists(dependency)) removeFile(dependency);
    return status::kSuccess;
}

Status schematicContextFreeHook(SchematicSettings) {
    return status::kSuccess;
}
void schematicGraphCreatedHook() {}
void schematicGuardedMapCreatedHook() {}
void schematicGuardedMapDestroyedHook() {}
void schematicContextFreeEmptyHook() {}

} // namespace nyra::nyra_profile
