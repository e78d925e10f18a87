// The auxiliary records that fill the reader's own tables before the operators and tensors that refer to
// them: the class indexes ("Co", "Ct") and the temporary-array sizes.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kxn/aux_records.h"
#include "kxn/deserz.h"
#include "kxn/log.h"

namespace kxn {

namespace {

constexpr unsigned kNameBufferWords = 256;
constexpr unsigned kTempArrayWords = 8;

} // namespace

void Deserializer::auxdata_class_index(unsigned n, bool tensor_classes) {
    class_index_present = true;
    const char *const bad = tensor_classes ? "bad Ct Aux Data" : "bad Co Aux Data";
    // A record longer than the rest of the stream cannot be read; refusing it here also keeps its counts
    // from sizing the tables.
    if (std::uint64_t(n) * 4 > remaining_bytes()) throw_underflow();

    // The names are read through a window of 256 words followed by a zero word that ends every scan.
    std::uint32_t buf[kNameBufferWords + 1];
    std::uint64_t in_buf = std::min(n, kNameBufferWords);
    for (std::uint64_t i = 0; i < in_buf; ++i)
        buf[i] = next_word();
    buf[in_buf] = 0;
    std::uint64_t unread = n - in_buf;

    if (n < 2) {
        NN_LOG_ERROR("%s:751::ERROR:%s: Aux Data must be at least 2 words long\n", "deserializer", bad);
        throw std::runtime_error("Aux Data must be at least 2 words long");
    }

    const std::uint64_t count = buf[0];
    const std::uint64_t area_words = buf[1];
    const std::uint64_t half = (count + 1) / 2; // every name takes at least two bytes
    const bool table_empty = tensor_classes ? tensor_types.empty() : op_types.empty();
    if (!(count < n && count + half + 2 <= n && half <= area_words && area_words + 2 + count <= n) || !table_empty) {
        set_pending_error(bad);
        deserialize_skip_words(static_cast<unsigned>(unread));
        return;
    }

    if (tensor_classes)
        tensor_types.reserve(count);
    else
        op_types.reserve(count);

    auto *bytes = reinterpret_cast<const char *>(buf);
    std::uint64_t cur = 8; // the name area starts at payload word 2
    std::uint64_t found = 0;
    while (found < count) {
        std::uint64_t len = std::strlen(bytes + cur);
        if (cur + len == 4 * in_buf) {
            // Cut by the end of the words read so far: keep the words from the one holding the name's
            // start and read on after them, unless the name already fills the whole window.
            if (unread == 0 || cur < 4) break;
            const std::uint64_t first = cur / 4;
            const std::uint64_t kept = in_buf - first;
            std::memmove(buf, buf + first, kept * 4);
            const std::uint64_t more = std::min<std::uint64_t>(kNameBufferWords - kept, unread);
            for (std::uint64_t i = 0; i < more; ++i)
                buf[kept + i] = next_word();
            in_buf = kept + more;
            unread -= more;
            buf[in_buf] = 0;
            cur -= first * 4;
            len = std::strlen(bytes + cur);
        }
        if (len == 0 || cur + len == 4 * in_buf) break;
        const std::string_view name(bytes + cur, len); // NUL-terminated inside buf
        if (tensor_classes) {
            const auto it = tensor_registry->find(name);
            if (it == tensor_registry->end()) {
                NN_LOG_ERROR("%s:830::ERROR:Ct deserialization failed: tensor [%s] not found\n", "deserializer",
                             name.data());
                throw std::runtime_error("tensor class name not found");
            }
            tensor_types.push_back(it->second);
        } else {
            const auto it = op_registry->find(name);
            if (it == op_registry->end()) {
                NN_LOG_ERROR("%s:821::ERROR:Co deserialization failed: op [%s] not found\n", "deserializer",
                             name.data());
                throw std::runtime_error("op class name not found");
            }
            op_types.push_back(&it->second);
        }
        ++found;
        cur += len + 1;
    }

    deserialize_skip_words(static_cast<unsigned>(unread));
    if (found < count) set_pending_error(bad);
}

void Deserializer::auxdata_temparr_sizes(unsigned n) {
    if (n == 0) return;
    std::uint32_t w[kTempArrayWords] = {};
    const unsigned c = std::min(n, kTempArrayWords);
    for (unsigned i = 0; i < c; ++i)
        w[i] = next_word();
    // No table can have more entries than the stream has words (every entry has a record of at least
    // one word), so larger sizes are cut to that instead of exhausting memory.
    const std::uint64_t bound = static_cast<std::uint64_t>(stream_end - stream_start) / 4;
    if (w[0] != 0) tensors.reserve(std::min<std::uint64_t>(w[0], bound));
    if (w[1] != 0) shared_objects.reserve(std::min<std::uint64_t>(w[1], bound));
    if (w[2] != 0) blocktable_links.resize(std::min<std::uint64_t>(w[2], bound));
    if (n > kTempArrayWords) deserialize_skip_words(n - kTempArrayWords);
}

} // namespace kxn
