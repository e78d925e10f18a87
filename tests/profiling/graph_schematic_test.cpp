// The graph schematic around a finalize with an op-trace profile: the option set before the engine
// finalizes, the Python lines appended after it, the dependency file, and graph names that try to leave the
// working directory.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "nyra/foundation/FileUtils.h"
#include "nyra/profiling/GraphSchematic.h"
#include "support/api_log_capture.h"

namespace {

using namespace nyra::nyra_profile;
using nyra::lumo::object::LumoGraph;

// A missing file reads as an empty string, just like an empty one, so tests that need the
// difference ask fileExists.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the old content. The temporary stream closes at the end of the statement, so the text
// is in the file before the next call reads it.
void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs each test in a fresh directory that is the working directory, since the files are named after the
// graph relative to it.
class GraphSchematic : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        saved_ = cwd;
        std::string t = ::testing::TempDir() + "nyra_schem_XXXXXX";
        // mkdtemp writes the final name into t, so dir_ is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t;
        // Tests run one level down: a path that climbs out with ../ then lands in dir_, where a
        // test can look for it and TearDown still removes it.
        ASSERT_EQ(::mkdir((dir_ + "/work").c_str(), 0755), 0);
        ASSERT_EQ(::chdir((dir_ + "/work").c_str()), 0);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, and puts back the working directory that the
        // whole process shares.
        ASSERT_EQ(::chdir(saved_.c_str()), 0);
        (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // A setter that records the option and, as the engine would, creates the schematic file.
    GraphOptionSetter engine(std::string &seen, nyra::Status answer = 0) {
        // seen is captured by reference and must outlive the setter. A non-zero answer records the
        // option but creates no file.
        return [&seen, answer](const char *name, const char *value) {
            seen = std::string(name) + "=" + value;
            if (answer == 0) writeFile(value, "SCHEMATIC\n");
            return answer;
        };
    }

    std::string saved_, dir_;
};

// Ids are set as 255 then 3 but come out in ascending order, as sixteen hex digits. After the
// table and the graph name comes the dependency file's text plus one line break, and that file is
// then removed.
TEST_F(GraphSchematic, AppendsTranslationsNameAndDependencies) {
    LumoGraph graph("net", 3, 1, 0);
    graph.setNodeName(255, "conv1");
    graph.setNodeName(3, "in");
    std::string seen;
    SchematicSettings settings;
    schematicOptionStep(settings, engine(seen), graph, true, 5);
    EXPECT_EQ(seen, "python_out=net_schematic.bin");
    ASSERT_TRUE(settings.enabled.has_value());
    EXPECT_TRUE(*settings.enabled);
    writeFile("net_schematic.bin.grdep.py", "deps = 1\n");
    EXPECT_EQ(dumpGraphSchematic(settings, engine(seen), graph, true, 5), 0u);
    EXPECT_EQ(readFile("net_schematic.bin"), "SCHEMATIC\n"
                                             "nyra_name_translations = {\n"
                                             "0x0000000000000003: 'in',\n"
                                             "0x00000000000000ff: 'conv1',\n"
                                             "}\n"
                                             "nyra_graph_name = \"net\"\n"
                                             "deps = 1\n\n");
    EXPECT_FALSE(nyra::fileExists("net_schematic.bin.grdep.py"));
}

TEST_F(GraphSchematic, EmptyTableMissingFilesAndFlagClear) {
    LumoGraph graph("g", 1, 1, 0);
    SchematicSettings settings;
    // An existing but empty schematic is enough to be appended to; a graph without node names
    // still gets an empty table.
    writeFile("g_schematic.bin", "");
    EXPECT_EQ(dumpGraphSchematic(settings, nullptr, graph, true, 5), 0u);
    EXPECT_EQ(readFile("g_schematic.bin"), "nyra_name_translations = {\n}\nnyra_graph_name = \"g\"\n");

    // No schematic: nothing written, the dependency file is removed all the same.
    LumoGraph other("h", 1, 1, 0);
    writeFile("h_schematic.bin.grdep.py", "x");
    EXPECT_EQ(dumpGraphSchematic(settings, nullptr, other, true, 5), 0u);
    EXPECT_FALSE(nyra::fileExists("h_schematic.bin"));
    EXPECT_FALSE(nyra::fileExists("h_schematic.bin.grdep.py"));

    // Flag clear: no option, no file touched.
    std::string seen;
    // Written again because the dump above removed it; with the flag clear it has to survive.
    writeFile("h_schematic.bin.grdep.py", "x");
    schematicOptionStep(settings, engine(seen), other, false, 5);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(*settings.enabled);
    EXPECT_EQ(dumpGraphSchematic(settings, nullptr, other, false, 5), 0u);
    EXPECT_TRUE(nyra::fileExists("h_schematic.bin.grdep.py"));
}

TEST_F(GraphSchematic, OptionStepWarnings) {
    support::ApiLogCapture log;
    LumoGraph graph("g", 1, 1, 0);
    SchematicSettings settings;
    std::string seen;
    // A graph handle of 0 only warns: the answer is still 0 and the setter is not called.
    EXPECT_EQ(handlePythonOutOption(settings, engine(seen), graph, "g_schematic.bin", 0), 0u);
    EXPECT_TRUE(log.contains(" <W> Graph cannot be null\n"));
    EXPECT_TRUE(seen.empty());

    EXPECT_EQ(handlePythonOutOption(settings, engine(seen), graph, dir_ + "/none/x_schematic.bin", 5), 1u);
    EXPECT_TRUE(log.contains(" <W> Cannot create file " + dir_ + "/none/x_schematic.bin: permission denied\n"));
    EXPECT_TRUE(log.contains(" <W> Set option python_out fail\n"));

    // The failure before logged the same fail line, which would satisfy the next check. The
    // setter's own answer, 7, must come back unchanged.
    log.clear();
    EXPECT_EQ(handlePythonOutOption(settings, engine(seen, 7), graph, "g_schematic.bin", 5), 7u);
    EXPECT_TRUE(log.contains(" <W> Set option python_out fail\n"));

    // The settings' output path replaces the default one.
    settings.outputPath = dir_ + "/chosen.bin";
    schematicOptionStep(settings, engine(seen), graph, true, 5);
    EXPECT_EQ(seen, "python_out=" + dir_ + "/chosen.bin");
}

TEST_F(GraphSchematic, GraphNamesNeverLeaveTheDirectoryAndNamesAreEscaped) {
    struct Case {
        const char *name;
        const char *file;
    };
    // Each slash becomes an underscore and dots stay, so ../escape turns into .._escape, a plain
    // name inside the working directory.
    const Case cases[] = {
        {"../escape", ".._escape_schematic.bin"},
        {"sub/dir/net", "sub_dir_net_schematic.bin"},
        {"/abs", "_abs_schematic.bin"},
        {"..", ".._schematic.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(schematicFileName(c.name), c.file);
        LumoGraph graph(c.name, std::strlen(c.name), 1, 0);
        std::string seen;
        SchematicSettings settings;
        // A dependency file outside the directory must survive.
        writeFile(dir_ + "/escape_schematic.bin.grdep.py", "keep");
        // Had the slash of ../escape survived, the fake engine would write escape_schematic.bin
        // into dir_ and the dump would delete the kept file beside it.
        schematicOptionStep(settings, engine(seen), graph, true, 5);
        EXPECT_EQ(seen, std::string("python_out=") + c.file);
        EXPECT_EQ(dumpGraphSchematic(settings, nullptr, graph, true, 5), 0u);
        EXPECT_TRUE(nyra::fileExists(c.file));
        EXPECT_TRUE(nyra::fileExists(dir_ + "/escape_schematic.bin.grdep.py"));
    }
    EXPECT_FALSE(nyra::fileExists(dir_ + "/escape_schematic.bin"));

    // Quotes, backslashes and line breaks cannot end the Python strings.
    LumoGraph graph("q\"\n", 3, 1, 0);
    // Unescaped, the quote would close the Python string and the line break would start a
    // statement of its own. The node name sits in single quotes and the graph name in double ones,
    // so each has its own kind of quote escaped with a backslash.
    graph.setNodeName(1, "a'\nimport os #\\");
    writeFile(schematicFileName(graph.name), "");
    EXPECT_EQ(dumpGraphSchematic(schematicState(), nullptr, graph, true, 5), 0u);
    EXPECT_EQ(readFile(schematicFileName(graph.name)), "nyra_name_translations = {\n"
                                                       "0x0000000000000001: 'a\\'\\nimport os #\\\\',\n"
                                                       "}\n"
                                                       "nyra_graph_name = \"q\\\"\\n\"\n");
}

// Only the context-free hook returns a status; for the others it is enough that they can be called
// without any set-up.
TEST(GraphSchematicHooks, DoNothingAndAnswerZero) {
    EXPECT_EQ(schematicContextFreeHook(schematicState()), 0u);
    schematicGraphCreatedHook();
    schematicGuardedMapCreatedHook();
    schematicGuardedMapDestroyedHook();
    schematicContextFreeEmptyHook();
}

} // namespace
