// The text forms of the generated program, against golden text written from their definitions.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "GeneratedText.h"
#include "saver_test_util.h"

namespace {

using nyra::saver::StatementBuffer;

// Splits at newlines and drops them, so a final newline yields no extra empty element: "a\n\nb\n"
// gives {"a", "", "b"}. The header test depends on this, because its expected line count and its
// zero-based indices include the blank lines.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The cases show three rules: separators and punctuation such as space, dot, slash and plus become
// an underscore, while parentheses, the hash sign and bytes outside ASCII vanish. A result that
// would begin with a digit gets an underscore in front, as "9" becomes "_9". Different inputs can
// therefore share one identifier, and the result can be empty.
TEST(GeneratedText, SanitizeIdentifier) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"my-graph 1.0", "my_graph_1_0"},
        {"3dconv", "_3dconv"},
        {"a(b)#c", "abc"},
        {"x/y|z:w;v,u+t", "x_y_z_w_v_u_t"},
        {"", ""},
        {"()#", ""},
        {"__keep_Me9", "__keep_Me9"},
        {"\xc3\xa9t\xc3\xa9", "t"},
        {"9", "_9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nyra::saver::sanitizeIdentifier(c.in), c.out) << c.in;
    EXPECT_EQ(nyra::saver::sanitizeIdentifier(nullptr), "");
}

// Control and non-ASCII bytes become octal escapes of three digits. C ends an octal escape after
// three digits, so a digit that follows in the text cannot be absorbed into it, as could happen
// with a hex escape. Question marks are escaped so that no two stand side by side and form a
// trigraph. A percent sign stays single, since this text is not a format.
TEST(GeneratedText, QuoteText) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\n", "\"line\\012\""},
        {"\x7f\x01", "\"\\177\\001\""},
        {"\xc3\xa9", "\"\\303\\251\""},
        {"100%", "\"100%\""},
        {"", "\"\""},
        {"in?\?/put?\?=x", "\"in\\?\\?/put\\?\\?=x\""},
        {"why?", "\"why\\?\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nyra::saver::quoteText(c.in), c.out) << c.in;
    // A null pointer becomes the bare word NULL without quotes, so the generated call passes a
    // null pointer; an empty text becomes an empty literal instead.
    EXPECT_EQ(nyra::saver::quoteText(nullptr), "NULL");
    // The result carries no surrounding quotes, because it is placed inside a larger printf format
    // literal, and its percent signs are doubled for the same reason.
    EXPECT_EQ(nyra::saver::formatEscaped("50% \"x\""), "50%% \\\"x\\\"");
}

// The bytes of a text as two hex digits each.
std::string hexOf(const std::string &bytes) {
    std::string out;
    char digits[3];
    // The unsigned type matters: as a signed char, 0xc3 would widen to a negative int and format
    // as ffffffc3, which the three-byte buffer would cut to "ff".
    for (const unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out;
}

// The compiled literals hold exactly the texts' bytes, under the strict standard (which reads trigraphs)
// as under the GNU one: a program built from quoteText's literals, and from formatEscaped's texts as printf
// formats, prints the bytes it holds, one text a line.
TEST(GeneratedText, CompiledLiteralsHoldTheTextsBytes) {
    const std::vector<std::string> texts = {
        "in?\?/put?\?=x",
        // Every trigraph, and question marks in runs around and after them.
        "?\?= ?\?( ?\?/ ?\?) ?\?' ?\?< ?\?! ?\?> ?\?-",
        "?\?\?/?\?\?=?\?\?\?",
        "ends with ?\?",
        "?",
        "quote \" back \\ ?\?/\n next",
        "50% ?\?( \x01\x7f\xc3\xa9",
    };
    std::string program = "#include <stdio.h>\n\nstatic void hex(const char *p, int n) {\n"
                          "    for (int i = 0; i < n; i++) printf(\"%02x\", (unsigned char)p[i]);\n"
                          "    printf(\"\\n\");\n}\n\nint main(void) {\n    char b[256];\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string n = std::to_string(i);
        program += "    static const char t" + n + "[] = " + nyra::saver::quoteText(texts[i].c_str()) + ";\n";
        // The size comes from sizeof less the terminator and not from strlen, so a literal with a
        // stray zero byte or an extra byte would show in the output.
        program += "    hex(t" + n + ", (int)sizeof t" + n + " - 1);\n";
        // The format is used without arguments, so a percent sign left single would be read as a
        // conversion. The argument b is only an address, hence hex sees the finished text
        // whichever argument is evaluated first.
        program += "    hex(b, snprintf(b, sizeof b, \"" + nyra::saver::formatEscaped(texts[i].c_str()) + "\"));\n";
    }
    program += "    return 0;\n}\n";
    // Two equal lines are expected for each text, first from the quoted literal and then from the
    // printf format, so the seven texts give fourteen lines.
    std::string expected;
    for (const std::string &t : texts)
        expected += hexOf(t) + "\n" + hexOf(t) + "\n";

    const std::string source = testing::TempDir() + "/quoted_literals.c";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the compiler reads it.
    std::ofstream(source) << program;
    for (const char *standard : {"c11", "gnu11"}) {
        SCOPED_TRACE(standard);
        // A binary of its own for each standard keeps the second round from running the program
        // built in the first.
        const std::string binary = testing::TempDir() + "/quoted_literals_" + standard;
        std::string messages;
        // The later -std wins over the helper's own.
        ASSERT_EQ(saver_test::compileProgram(source, binary, messages, std::string("-std=") + standard), 0)
            << messages << "\n"
            << program;
        std::string output;
        ASSERT_EQ(saver_test::runCommand(binary, output), 0) << output;
        EXPECT_EQ(output, expected) << program;
    }
}

TEST(GeneratedText, FloatToTextInEveryLocale) {
    const struct {
        float in;
        const char *out;
    } cases[] = {
        {0.1f, "0.100000001"}, {1e9f, "1e+09"}, {1.0f / 255.0f, "0.00392156886"},
        {0.5f, "0.5"},         {1.0f, "1"},     {1e-10f, "1.00000001e-10"},
        {-2.25f, "-2.25"},     {0.0f, "0"},
    };
    // A locale with a decimal comma must not change the program's numbers.
    const char *locales[] = {"C", "de_DE.UTF-8", "fr_FR.UTF-8"};
    for (const char *locale : locales) {
        // When a locale is not installed, setlocale returns null and leaves the current one in
        // force; the cases still run and the trace text tells which situation applied.
        const bool set = std::setlocale(LC_ALL, locale) != nullptr;
        SCOPED_TRACE(testing::Message() << locale << (set ? "" : " (not installed)"));
        for (const auto &c : cases)
            EXPECT_EQ(nyra::saver::floatToText(c.in), c.out);
    }
    // The locale belongs to the whole process, so it is put back before other tests run.
    std::setlocale(LC_ALL, "C");
    // C has no literal for these values, so compiler builtins stand in for them. The negative
    // infinity is in parentheses to remain one operand wherever it is inserted.
    EXPECT_EQ(nyra::saver::floatToText(std::numeric_limits<float>::quiet_NaN()), "__builtin_nanf(\"\")");
    EXPECT_EQ(nyra::saver::floatToText(std::numeric_limits<float>::infinity()), "__builtin_inff()");
    EXPECT_EQ(nyra::saver::floatToText(-std::numeric_limits<float>::infinity()), "(-__builtin_inff())");
}

TEST(GeneratedText, StatementForms) {
    StatementBuffer b(3);
    b.declare("Nyra_BackendHandle_t", "backend_0");
    b.declareNull("Nyra_ProfileHandle_t", "profile_0");
    b.writeLine("// a comment");
    b.callMember("VALIDATE", "error", "interface", "backendCreate", {"loghandle", "NULL", "&backend_0"});
    b.callMember("VALIDATE", "error", "interface", "propertyHasCapability", {});
    // One call gives two statements, a static array and the fread that fills it. The element size
    // 1 and the count 1024 go to fread, while the array length is the count alone.
    b.readStaticArray("uint8_t", "context_0_binary", 1, 1024, "fp");
    b.mallocBuffer("uint8_t*", "binaryBuffer_0", "binarySize_0");
    b.freeBuffer("binaryBuffer_0");
    // Opening a file also writes the null check, which makes the generated main return -1, so this
    // form belongs inside a function that returns int.
    b.openFile("file_0", "context_0.bin", "wb");
    b.writeFile("binaryBuffer_0", 1, "writtenSize_0", "file_0");
    b.closeFile("file_0");
    b.arrayInitializer("uint32_t", "dims_0", {"1", "2"});
    b.arrayInitializer("uint32_t", "empty_0", {});
    b.initializer("Nyra_Version_t", "v_0", {"1", "2", "3"});
    b.floatArray("float", "scales_0", {0.1f, 1.0f});
    b.signedArray("int32_t", "offsets_0", {-3, 0, 7});
    b.newLine();
    const std::string expected =
        "   Nyra_BackendHandle_t backend_0;\n"
        "   Nyra_ProfileHandle_t profile_0 = NULL;\n"
        "   // a comment\n"
        "   VALIDATE(error, interface.backendCreate(loghandle, NULL, &backend_0));\n"
        "   VALIDATE(error, interface.propertyHasCapability());\n"
        "   static uint8_t context_0_binary[1024];\n"
        "   fread(context_0_binary, 1, 1024, fp);\n"
        "   uint8_t* binaryBuffer_0 = (uint8_t*)malloc(binarySize_0);\n"
        "   free(binaryBuffer_0);\n"
        "   FILE* file_0 = fopen(\"context_0.bin\", \"wb\");\n"
        "   if (!file_0) {\n"
        "      printf(\"ERROR: File open of context_0.bin failed on line: %d\\n\", __LINE__);\n"
        "      return -1;\n"
        "   }\n"
        "   fwrite(binaryBuffer_0, 1, writtenSize_0, file_0);\n"
        "   fclose(file_0);\n"
        "   uint32_t dims_0[] = {1, 2};\n"
        "   uint32_t empty_0[] = {};\n"
        "   Nyra_Version_t v_0 = {1, 2, 3};\n"
        "   float scales_0[] = {0.100000001, 1};\n"
        "   int32_t offsets_0[] = {-3, 0, 7};\n"
        "\n";
    // Taking the text also empties the buffer: the second take below holds just the new
    // declaration. Its argument true appends one blank line, which closes a block.
    EXPECT_EQ(b.takeText(false), expected);
    b.declare("int", "x");
    EXPECT_EQ(b.takeText(true), "   int x;\n\n");
}

TEST(GeneratedText, HeaderAndFooter) {
    const std::vector<std::string> header = linesOf(nyra::saver::programHeader("params.bin"));
    ASSERT_EQ(header.size(), 73u);
    EXPECT_EQ(header[0], "#include <stdio.h>");
    EXPECT_EQ(header[4], "#include \"NyraInterface.h\"");
    EXPECT_EQ(header[6], "#define VALIDATE(res, value) \\");
    EXPECT_EQ(header[22], "   while(0)");
    EXPECT_EQ(header[24], "int main(int argc, char** argv) {");
    EXPECT_EQ(header[52].substr(0, 15), std::string(14, ' ') + "\"");
    EXPECT_EQ(header[57], "   FILE* fp = fopen(\"params.bin\", \"rb\");");
    EXPECT_EQ(header[60], "     printf(\"ERROR! Could not open params.bin, ensure this file is in the current working "
                          "directory when executing this program.\\n\");");
    EXPECT_EQ(header[67], "   NYRA_INTERFACE_VER_TYPE interface = providerList[0]->NYRA_INTERFACE_VER_NAME;");
    EXPECT_EQ(header[69], "   Nyra_LogHandle_t loghandle= NULL;");
    EXPECT_EQ(header[72], "   }");
    // The indices count from zero, so the message adds one to show the line number as an editor
    // would.
    for (int empty : {3, 5, 23, 56, 63, 68})
        EXPECT_EQ(header[empty], "") << "line " << empty + 1;

    // The same file name is needed in two forms: fopen takes a plain literal with a single percent
    // sign, whereas the error message is a printf format and needs it doubled. The quote is
    // escaped in both.
    const std::vector<std::string> withPercent = linesOf(nyra::saver::programHeader("a%b\".bin"));
    EXPECT_EQ(withPercent[57], "   FILE* fp = fopen(\"a%b\\\".bin\", \"rb\");");
    EXPECT_NE(withPercent[60].find("open a%%b\\\".bin, ensure"), std::string::npos);

    const std::vector<std::string> footer = linesOf(nyra::saver::programFooter());
    const std::vector<std::string> expected = {
        "   if (logging) {",
        "     VALIDATE(error, interface.logFree(loghandle));",
        "   }",
        "",
        "   if (fclose(fp)) error = -1;",
        "   return error == 0 || error == NYRA_COMMON_ERROR_NOT_SUPPORTED ? 0 : error;",
        "}"};
    EXPECT_EQ(footer, expected);
}

// Header, statement forms and footer together compile as gnu11 against the public headers.
TEST(GeneratedText, ProgramCompilesAgainstThePublicHeaders) {
    StatementBuffer b(3);
    b.declare("Nyra_BackendHandle_t", "backend_0");
    b.callMember("VALIDATE", "error", "interface", "backendCreate", {"loghandle", "NULL", "&backend_0"});
    b.readStaticArray("uint8_t", "context_0_binary", 1, 16, "fp");
    // Non-finite numbers rely on compiler builtins, and the empty array further down is a GNU
    // extension, so these statements are the ones that tie the program to gnu11.
    b.floatArray("float", "odd_0",
                 {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), 0.1f});
    b.openFile("file_0", "out \"q\" 5%.bin", "wb");
    b.closeFile("file_0");
    b.arrayInitializer("uint32_t", "empty_0", {});
    b.callMember("VALIDATE", "error", "interface", "backendFree", {"backend_0"});
    const std::string program =
        nyra::saver::programHeader("params.bin") + b.takeText(true) + nyra::saver::programFooter();
    std::string output;
    EXPECT_EQ(saver_test::compileProgramText(program, "generated_text_program", output), 0) << output << "\n"
                                                                                            << program;
}

} // namespace
