#include "GeneratedText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace nyra::saver {

namespace {

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The bytes between the quotes of quoteText.
void appendEscaped(std::string &out, const char *text, bool doublePercent) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\' || c == '?') {
            // "\?" keeps "??/", "??=" and the other trigraphs apart under the strict C standards.
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c >= 127) {
            const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                  static_cast<char>('0' + (c & 7))};
            out.append(octal, sizeof octal);
        } else if (c == '%' && doublePercent) {
            out += "%%";
        } else {
            out += static_cast<char>(c);
        }
    }
}

} // namespace

std::string sanitizeIdentifier(const char *text) {
    std::string out;
    if (text == nullptr) return out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (isAsciiAlnum(*p) || *p == '_')
            out += static_cast<char>(*p);
        else if (std::strchr(" /|-:;.,+", *p) != nullptr)
            out += '_';
    }
    if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    return out;
}

std::string quoteText(const char *text) {
    if (text == nullptr) return "NULL";
    std::string out = "\"";
    appendEscaped(out, text, false);
    out += '"';
    return out;
}

std::string formatEscaped(const char *text) {
    std::string out;
    if (text != nullptr) appendEscaped(out, text, true);
    return out;
}

std::string floatToText(float value) {
    if (std::isnan(value)) return "__builtin_nanf(\"\")";
    if (std::isinf(value)) return value > 0 ? "__builtin_inff()" : "(-__builtin_inff())";
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 9);
    return std::string(buffer, result.ptr);
}

std::string joinList(const std::vector<std::string> &items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += items[i];
    }
    return out;
}

void StatementBuffer::declare(const std::string &type, const std::string &name) {
    line(type + " " + name + ";");
}

void StatementBuffer::declareNull(const std::string &type, const std::string &name) {
    line(type + " " + name + " = NULL;");
}

void StatementBuffer::writeLine(const std::string &text) {
    line(text);
}

void StatementBuffer::callMember(const std::string &macro, const std::string &result, const std::string &object,
                                 const std::string &member, const std::vector<std::string> &arguments) {
    line(macro + "(" + result + ", " + object + "." + member + "(" + joinList(arguments) + "));");
}

void StatementBuffer::readStaticArray(const std::string &elementType, const std::string &name, uint32_t elementSize,
                                      uint32_t count, const std::string &stream) {
    line("static " + elementType + " " + name + "[" + std::to_string(count) + "];");
    line("fread(" + name + ", " + std::to_string(elementSize) + ", " + std::to_string(count) + ", " + stream + ");");
}

void StatementBuffer::mallocBuffer(const std::string &type, const std::string &name,
                                   const std::string &sizeExpression) {
    line(type + " " + name + " = (" + type + ")malloc(" + sizeExpression + ");");
}

void StatementBuffer::freeBuffer(const std::string &name) {
    line("free(" + name + ");");
}

void StatementBuffer::openFile(const std::string &stream, const char *path, const std::string &mode) {
    const std::string inner = indent_ + std::string(step_, ' ');
    line("FILE* " + stream + " = fopen(" + quoteText(path) + ", \"" + mode + "\");");
    line("if (!" + stream + ") {");
    text_ += inner + "printf(\"ERROR: File open of " + formatEscaped(path) + " failed on line: %d\\n\", __LINE__);\n";
    text_ += inner + "return -1;\n";
    line("}");
}

void StatementBuffer::writeFile(const std::string &buffer, uint32_t elementSize, const std::string &countExpression,
                                const std::string &stream) {
    line("fwrite(" + buffer + ", " + std::to_string(elementSize) + ", " + countExpression + ", " + stream + ");");
}

void StatementBuffer::closeFile(const std::string &stream) {
    line("fclose(" + stream + ");");
}

void StatementBuffer::arrayInitializer(const std::string &type, const std::string &name,
                                       const std::vector<std::string> &elements) {
    line(type + " " + name + "[] = {" + joinList(elements) + "};");
}

void StatementBuffer::initializer(const std::string &type, const std::string &name,
                                  const std::vector<std::string> &values) {
    line(type + " " + name + " = {" + joinList(values) + "};");
}

void StatementBuffer::floatArray(const std::string &type, const std::string &name, const std::vector<float> &values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (float v : values)
        texts.push_back(floatToText(v));
    arrayInitializer(type, name, texts);
}

void StatementBuffer::signedArray(const std::string &type, const std::string &name,
                                  const std::vector<int32_t> &values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (int32_t v : values)
        texts.push_back(std::to_string(v));
    arrayInitializer(type, name, texts);
}

std::string StatementBuffer::takeText(bool addNewLine) {
    std::string out = std::move(text_);
    text_.clear();
    if (addNewLine) out += '\n';
    return out;
}

} // namespace nyra::saver

namespace nyra::saver {

std::string programHeader(const char *dataFileName) {
    std::string text = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "NyraInterface.h"

#define VALIDATE(res, value) \
   do { \
      if (res == 0 || res == NYRA_COMMON_ERROR_NOT_SUPPORTED) \
      { \
         res = value; \
         if (res != 0) \
         { \
            if (res == NYRA_COMMON_ERROR_NOT_SUPPORTED) \
            { \
               printf("WARNING! Line %d NYRA feature/API not supported\n", __LINE__); \
            } else { \
               printf("ERROR! Line %d with error value: %d\n", __LINE__, (unsigned int)error); \
            } \
         } \
      } \
   } \
   while(0)

int main(int argc, char** argv) {
   Nyra_ErrorHandle_t error = 0;
   NyraLog_Level_t logLevel = NYRA_LOG_LEVEL_ERROR;
   int logging = 0;
   for (int i = 1; i < argc; i++) {
     char* arg = argv[i];
     if (!strcmp("--logging", arg) || !strcmp("-l", arg)) {
       logging = 1;
       if (i+1 == argc) {
         printf("No log level provided, defaulting to NYRA_LOG_LEVEL_ERROR\n");
         break;
       }
       char* value = argv[++i];
       if (!strcmp("error", value)) {
         logLevel = NYRA_LOG_LEVEL_ERROR;
       } else if (!strcmp("warn", value)) {
         logLevel = NYRA_LOG_LEVEL_WARN;
       } else if (!strcmp("info", value)) {
         logLevel = NYRA_LOG_LEVEL_INFO;
       } else if (!strcmp("debug", value)) {
         logLevel = NYRA_LOG_LEVEL_DEBUG;
       } else if (!strcmp("verbose", value)) {
         logLevel = NYRA_LOG_LEVEL_VERBOSE;
       } else {
         printf("WARNING: Unknown log level provided: %s, defaulting to NYRA_LOG_LEVEL_ERROR\n", value);
       }
     } else {
       printf("Usage: %s [options]\n\n"
              "-l <level>, --logging <level>      Enable logging, acceptable levels are: error,warn,info,debug,verbose\n", argv[0]);
       return -1;
     }
   }

)";
    text += "   FILE* fp = fopen(" + quoteText(dataFileName) + ", \"rb\");\n";
    text += "   if (!fp) {\n";
    text += "     error = -1;\n";
    text += "     printf(\"ERROR! Could not open " + formatEscaped(dataFileName) +
            ", ensure this file is in the current working directory when executing this program.\\n\");\n";
    text += R"(     return error;
   }

   const NyraInterface_t** providerList = NULL;
   uint32_t numProviders;
   VALIDATE(error, NyraInterface_getProviders(&providerList, &numProviders));
   NYRA_INTERFACE_VER_TYPE interface = providerList[0]->NYRA_INTERFACE_VER_NAME;

   Nyra_LogHandle_t loghandle= NULL;
   if (logging) {
     VALIDATE(error, interface.logCreate(NULL, logLevel, &loghandle));
   }
)";
    return text;
}

std::string programFooter() {
    return R"(   if (logging) {
     VALIDATE(error, interface.logFree(loghandle));
   }

   if (fclose(fp)) error = -1;
   return error == 0 || error == NYRA_COMMON_ERROR_NOT_SUPPORTED ? 0 : error;
}
)";
}

} // namespace nyra::saver
