// The debug op hook: in a debugging run every exec entry goes through it. It runs the entry it wraps, applies
// the random operator delay, and with op_debug set describes the operator in the log and dumps each of its
// outputs into op_debug_dumpdir.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/graph_exec.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kFile = "debug_op_hook";
constexpr std::size_t kLineBytes = 100; // each line of the description is cut to this

const char *list_name(std::uint8_t list) {
    switch (list) {
    case GraphData::kMainList:
        return "main";
    case GraphData::kVectorList:
        return "vec";
    case GraphData::kMatrixList:
        return "mtx";
    default:
        return "<unknown>";
    }
}

template <typename... A> void append_line(std::string &text, const char *format, A... args) {
    char line[kLineBytes];
    std::snprintf(line, sizeof line, format, args...);
    text += line;
}

// A dump file for writing, created owner-only (tensor contents are the model's data) and never through a
// symbolic link planted at its name; an existing file is replaced, so a later run dumps afresh.
std::FILE *open_dump_file(const std::string &name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, "w");
    if (f == nullptr) ::close(fd);
    return f;
}

std::string dump_name(const char *dir, const char *prefix, const char *kind, unsigned long long id, int index) {
    std::vector<char> buf(std::strlen(dir) + 256);
    std::snprintf(buf.data(), buf.size(), "%s/%s%s_%016llx_%02d.%s", dir, prefix, kind, id, index,
                  std::strcmp(kind, "meta") == 0 ? "py" : "raw");
    return buf.data();
}

int debug_op_hook(void const *data, kxn::OpGraph *core, kxn::OsS context) {
    const auto *r = static_cast<const GraphData::DebugHookRecord *>(data);
    Graph *const g = static_cast<Graph *>(core);
    const int status = r->func != nullptr ? r->func(r->arg, core, context) : 0;
    if (g->options.op_delay_seed != 0) kxn::do_random_op_delay(*g);
    if (g->options.op_debug == 0 || (status & 0xFF) != 0) return status;

    const Op *op = r->op;
    const kxn::OpExtraInfo &info = g->get_extra_info(op);
    std::string text;
    append_line(text, "Debugging op @ %p\n", static_cast<const void *>(op));
    append_line(text, "Contained in graph @ %p\n", static_cast<const void *>(g));
    append_line(text, "ID 0x%016llx: list=%s, gate=%d, done=%d\n", info.op_id, list_name(r->list),
                info.checkpoints.first, info.checkpoints.second);
    const std::string &dir = g->options.op_debug_dumpdir;
    if (!dir.empty() && op != nullptr) {
        const unsigned n = op->num_inputs_outputs().second;
        append_line(text, "%zd outputs:\n", static_cast<std::ptrdiff_t>(n));
        for (unsigned i = 0; i < n; ++i) {
            const Tensor *t = op->get_input_output(i, false);
            append_line(text, "  %d: %p\n", static_cast<int>(i), static_cast<const void *>(t));
            if (t != nullptr) kxn::dump_op_output(dir.c_str(), "", info.op_id, static_cast<int>(i), *t);
        }
    }
    if (GetLogPriorityLevel() > 10) NN_LOG(11, "%s:167:%s\n", kFile, text.c_str());
    return 0;
}

} // namespace

namespace kxn {

Executable::ExecuteFn debug_op_hook_function() {
    return &debug_op_hook;
}

void dump_op_output(const char *dir, const char *prefix, unsigned long long id, int index, const Tensor &t) {
    std::FILE *meta = open_dump_file(dump_name(dir, prefix, "meta", id, index));
    if (meta == nullptr) return;
    std::FILE *values = open_dump_file(dump_name(dir, prefix, "data", id, index));
    if (values == nullptr) {
        std::fclose(meta);
        return;
    }
    const std::span<const unsigned> dims = t.get_dims();
    std::size_t d[4];
    for (unsigned k = 0; k < 4; ++k)
        d[k] = k < dims.size() ? dims[k] : 1;
    std::fprintf(meta, "{\t'id':0x%016llx, 'out_idx':%d,\n", id, index);
    std::fprintf(meta, "\t'dims':[%zd,%zd,%zd,%zd],\n", static_cast<std::ptrdiff_t>(d[0]),
                 static_cast<std::ptrdiff_t>(d[1]), static_cast<std::ptrdiff_t>(d[2]),
                 static_cast<std::ptrdiff_t>(d[3]));
    std::fprintf(meta, "}\n");
    std::size_t total = 1;
    bool fits = true;
    for (std::size_t x : d)
        fits = fits && !__builtin_mul_overflow(total, x, &total);
    std::vector<float> v;
    try {
        if (fits) v.assign(total, 0.0f);
    } catch (const std::exception &) {
        // No memory for the values: the description stays, the values file stays empty.
    }
    if (!v.empty()) {
        std::size_t k = 0;
        long c[4];
        for (c[0] = 0; c[0] < static_cast<long>(d[0]); ++c[0])
            for (c[1] = 0; c[1] < static_cast<long>(d[1]); ++c[1])
                for (c[2] = 0; c[2] < static_cast<long>(d[2]); ++c[2])
                    for (c[3] = 0; c[3] < static_cast<long>(d[3]); ++c[3]) {
                        kxn::InterfaceRef ir;
                        const void *p = t.element_addr(4, c, &ir);
                        v[k++] = p != nullptr && ir.entry != nullptr ? ir.entry->read_float(ir.obj, p) : 0.0f;
                    }
        std::fwrite(v.data(), sizeof(float), v.size(), values);
    }
    std::fclose(meta);
    std::fclose(values);
}

} // namespace kxn
