// Texts of the example programs: the names of the statuses a provider gives no message for, those of the
// statuses the system library answers, data type names, the line of a command line they cannot run, JSON
// strings, and the class an output names.
// Header-only, so that a test can hold the programs' own texts to what they promise.
#ifndef NYRA_RUN_TEXT_H
#define NYRA_RUN_TEXT_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "nyra/NyraTensor.h"

// Statuses that the API's calls can answer but that NyraError_getMessage leaves without a text: those of the
// context-binary container, the perf infrastructure, the global configuration and the recording backend.
// Each has the name the client prints and one sentence, in the form of the provider's own messages.
static const struct {
    uint16_t code;
    const char *text;
} nyraRunExtraStatuses[] = {
    {4950, "SAVER_QUERY_RECORDED: The recording backend recorded the query but cannot answer it; outputs are "
           "left untouched."},
    {4951, "SAVER_CONFIG_ORDER: A recording option was given in an order the recording backend does not accept."},
    {4999, "SAVER_BACKEND_NOT_WRITTEN: The recording backend could not write a backend call to its program."},
    {5999, "SAVER_CONTEXT_NOT_WRITTEN: The recording backend could not write a context or graph call to its "
           "program."},
    {6999, "SAVER_GRAPH_NOT_WRITTEN: The recording backend could not write a graph call to its program."},
    {7999, "SAVER_TENSOR_NOT_WRITTEN: The recording backend could not write a tensor to its program."},
    {11999, "SAVER_LOG_LEVEL_NOT_APPLIED: The recording backend could not apply the log level."},
    {12999, "SAVER_PROFILE_NOT_WRITTEN: The recording backend could not write a profile call to its program."},
    {13000, "PERF_INFRASTRUCTURE_NULL_ID: A power configuration id was asked for without a place to write it."},
    {13001, "PERF_INFRASTRUCTURE_INVALID_ARGUMENT: Invalid power configuration id, device or setting."},
    {13002, "PERF_INFRASTRUCTURE_UNSUPPORTED_OPTION: The power or memory configuration option is not supported."},
    {13003, "PERF_INFRASTRUCTURE_POWER_REQUEST_REFUSED: The platform refused the power request."},
    {13004, "PERF_INFRASTRUCTURE_NOT_SUPPORTED: The setting is not supported on this architecture."},
    {13005, "PERF_INFRASTRUCTURE_ALLOCATION: A memory block of the configuration could not be allocated."},
    {13006, "PERF_INFRASTRUCTURE_FAILED: The power configuration could not be created, applied or released."},
    {14999, "SAVER_DEVICE_NOT_WRITTEN: The recording backend could not write a device call to its program."},
    {15000, "GLOBAL_CONFIG_INVALID_OPTION: Unknown global configuration option."},
    {30000, "CONTEXT_BINARY_INVALID_HANDLE: Invalid system context handle."},
    {30001, "CONTEXT_BINARY_INVALID_ARGUMENT: The context binary is too small, of an unsupported container version "
            "or otherwise unreadable."},
    {30002, "CONTEXT_BINARY_INFO_FAILED: The context binary's information could not be copied, built or unpacked."},
    {30010, "CONTEXT_BINARY_MALFORMED: The context binary's container or information record is malformed "
            "(truncated, padded or damaged)."},
};

// The client's text of a status that the provider has no message for, or NULL. Only the low 16 bits count, as
// for the provider's messages.
static inline const char *nyraRunExtraStatusText(uint64_t status) {
    const uint16_t code = (uint16_t)(status & 0xffffu);
    for (size_t i = 0; i < sizeof nyraRunExtraStatuses / sizeof nyraRunExtraStatuses[0]; ++i)
        if (nyraRunExtraStatuses[i].code == code) return nyraRunExtraStatuses[i].text;
    return NULL;
}

// The other statuses the system library answers, which the backend's provider names: a program that loads the
// system library alone has no provider to ask, so it carries the provider's texts of them.
static const struct {
    uint16_t code;
    const char *text;
} nyraRunSystemStatuses[] = {
    {1002, "NYRA_COMMON_ERROR_MEM_ALLOC: Memory allocation related error."},
    {1004, "NYRA_COMMON_ERROR_INVALID_ARGUMENT: Invalid function argument"},
    {11003, "NYRA_LOG_ERROR_INVALID_ARGUMENT: Invalid argument passed"},
    {11004, "NYRA_LOG_ERROR_INVALID_HANDLE: Invalid log handle passed"},
};

// The name and sentence of a status of the system library, or "unknown status".
static inline const char *nyraRunSystemStatusText(uint64_t status) {
    const char *text = nyraRunExtraStatusText(status);
    const uint16_t code = (uint16_t)(status & 0xffffu);
    for (size_t i = 0; text == NULL && i < sizeof nyraRunSystemStatuses / sizeof nyraRunSystemStatuses[0]; ++i)
        if (nyraRunSystemStatuses[i].code == code) text = nyraRunSystemStatuses[i].text;
    return text != NULL ? text : "unknown status";
}

// The name of a data type as the public header spells it, without its prefix.
static inline const char *nyraRunDataTypeName(Nyra_DataType_t type) {
    switch (type) {
    case NYRA_DATATYPE_INT_8:
        return "INT_8";
    case NYRA_DATATYPE_INT_16:
        return "INT_16";
    case NYRA_DATATYPE_INT_32:
        return "INT_32";
    case NYRA_DATATYPE_INT_64:
        return "INT_64";
    case NYRA_DATATYPE_UINT_8:
        return "UINT_8";
    case NYRA_DATATYPE_UINT_16:
        return "UINT_16";
    case NYRA_DATATYPE_UINT_32:
        return "UINT_32";
    case NYRA_DATATYPE_UINT_64:
        return "UINT_64";
    case NYRA_DATATYPE_FLOAT_16:
        return "FLOAT_16";
    case NYRA_DATATYPE_FLOAT_32:
        return "FLOAT_32";
    case NYRA_DATATYPE_FLOAT_64:
        return "FLOAT_64";
    case NYRA_DATATYPE_SFIXED_POINT_4:
        return "SFIXED_POINT_4";
    case NYRA_DATATYPE_SFIXED_POINT_8:
        return "SFIXED_POINT_8";
    case NYRA_DATATYPE_SFIXED_POINT_16:
        return "SFIXED_POINT_16";
    case NYRA_DATATYPE_SFIXED_POINT_32:
        return "SFIXED_POINT_32";
    case NYRA_DATATYPE_UFIXED_POINT_4:
        return "UFIXED_POINT_4";
    case NYRA_DATATYPE_UFIXED_POINT_8:
        return "UFIXED_POINT_8";
    case NYRA_DATATYPE_UFIXED_POINT_16:
        return "UFIXED_POINT_16";
    case NYRA_DATATYPE_UFIXED_POINT_32:
        return "UFIXED_POINT_32";
    case NYRA_DATATYPE_BOOL_8:
        return "BOOL_8";
    case NYRA_DATATYPE_STRING:
        return "STRING";
    default:
        return "UNDEFINED";
    }
}

// One line on stderr for a command line the program cannot run, ending on where the options are listed; 2, the
// exit status of such a line.
static inline int nyraRunBadUsage(const char *self, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", self);
    vfprintf(stderr, format, args);
    fprintf(stderr, " (%s --help lists the options)\n", self);
    va_end(args);
    return 2;
}

// Dimensions as "1x16x16x32", cut short where the text is full; "(none)" for a tensor without them.
static inline void nyraRunDimsText(const uint32_t *dims, uint32_t rank, char *text, size_t size) {
    size_t used = 0;
    text[0] = '\0';
    if (dims == NULL || rank == 0) {
        snprintf(text, size, "(none)");
        return;
    }
    for (uint32_t k = 0; k < rank && used < size; ++k)
        used += (size_t)snprintf(text + used, size - used, "%s%u", k == 0 ? "" : "x", dims[k]);
}

// The length of the well-formed UTF-8 sequence at s (1 to 4), or 0 when s does not start one.
static inline int nyraRunUtf8Length(const unsigned char *s) {
    const unsigned char c = s[0];
    int n = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf)
        n = 2, cp = c & 0x1fu;
    else if (c >= 0xe0 && c <= 0xef)
        n = 3, cp = c & 0x0fu;
    else if (c >= 0xf0 && c <= 0xf4)
        n = 4, cp = c & 0x07u;
    else
        return 0;
    for (int k = 1; k < n; ++k) {
        if ((s[k] & 0xc0u) != 0x80u) return 0;
        cp = cp << 6 | (s[k] & 0x3fu);
    }
    // Overlong forms, surrogates and values above the last code point are not text.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

// Writes text as a JSON string, quotes included. The names come from the context binary, so anything that is
// not well-formed UTF-8 becomes U+FFFD rather than making the file unreadable.
static inline void nyraRunWriteJsonString(FILE *f, const char *text) {
    fputc('"', f);
    for (const unsigned char *s = (const unsigned char *)text; *s != '\0';) {
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            fputc('\\', f);
            fputc(c, f);
            ++s;
        } else if (c < 0x20 || c == 0x7f) {
            fprintf(f, "\\u%04x", c);
            ++s;
        } else if (c < 0x80) {
            fputc(c, f);
            ++s;
        } else {
            const int n = nyraRunUtf8Length(s);
            if (n == 0) {
                fputs("\\ufffd", f);
                ++s;
            } else {
                fwrite(s, 1, (size_t)n, f);
                s += n;
            }
        }
    }
    fputc('"', f);
}

// The index of the largest of n values, the first of equal ones; a NaN is never the largest. 0 when every value
// is NaN.
static inline uint64_t nyraRunTopIndex(const float *values, uint64_t n) {
    uint64_t best = 0;
    int found = 0;
    for (uint64_t i = 0; i < n; ++i)
        if (values[i] == values[i] && (!found || values[i] > values[best])) {
            best = i;
            found = 1;
        }
    return best;
}

#endif
