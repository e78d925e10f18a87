#ifndef NYRA_SAVER_GENERATEDTEXT_H
#define NYRA_SAVER_GENERATEDTEXT_H

// The text forms of the generated C program: identifiers, string literals, numbers and the statements that
// every recorded call is composed of.

#include <cstdint>
#include <string>
#include <vector>

namespace nyra::saver {

// A C identifier made from a client's name: letters, digits and "_" kept, each of " /|-:;.,+" turned into "_",
// every other byte dropped, and "_" put before a leading digit.
std::string sanitizeIdentifier(const char *text);

// The text as a C string literal whose compiled bytes are exactly the text's; "NULL" (unquoted) for NULL.
std::string quoteText(const char *text);

// What quoteText puts between the quotes, with each "%" doubled: the text as it appears inside a printf format.
std::string formatEscaped(const char *text);

// A float as %.9g prints it in the C locale, whatever the process's locale. Not-a-number and the infinities,
// which have no C literal, become constant expressions gcc accepts in any initialiser.
std::string floatToText(float value);

// The statements of one recorded call, each on its own line after the current indent.
class StatementBuffer {
public:
    explicit StatementBuffer(unsigned indentWidth = 3) : indent_(indentWidth, ' '), step_(indentWidth) {}

    void declare(const std::string &type, const std::string &name);
    void declareNull(const std::string &type, const std::string &name);
    void writeLine(const std::string &text);
    void callMember(const std::string &macro, const std::string &result, const std::string &object,
                    const std::string &member, const std::vector<std::string> &arguments);
    void readStaticArray(const std::string &elementType, const std::string &name, uint32_t elementSize, uint32_t count,
                         const std::string &stream);
    void mallocBuffer(const std::string &type, const std::string &name, const std::string &sizeExpression);
    void freeBuffer(const std::string &name);
    void openFile(const std::string &stream, const char *path, const std::string &mode);
    void writeFile(const std::string &buffer, uint32_t elementSize, const std::string &countExpression,
                   const std::string &stream);
    void closeFile(const std::string &stream);
    void arrayInitializer(const std::string &type, const std::string &name, const std::vector<std::string> &elements);
    void initializer(const std::string &type, const std::string &name, const std::vector<std::string> &values);
    void floatArray(const std::string &type, const std::string &name, const std::vector<float> &values);
    void signedArray(const std::string &type, const std::string &name, const std::vector<int32_t> &values);
    void newLine() { text_ += '\n'; }
    // The whole text, after one more "\n" when addNewLine is set.
    std::string takeText(bool addNewLine);

private:
    void line(const std::string &body) {
        text_ += indent_;
        text_ += body;
        text_ += '\n';
    }

    std::string text_;
    std::string indent_;
    unsigned step_;
};

// The elements joined by ", ".
std::string joinList(const std::vector<std::string> &items);

} // namespace nyra::saver

namespace nyra::saver {

// The generated program's fixed opening (its 73 lines, reading the named data file) and closing (7 lines).
std::string programHeader(const char *dataFileName);
std::string programFooter();

} // namespace nyra::saver

#endif
