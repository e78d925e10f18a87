// The C interface's entries over a stand-in registry: handle checks, the restore arguments each entry
// builds, the tagged-buffer walk, and the bindings and checks of the execute entries.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_directory_stub.h"
#include "support/log_capture.h"

namespace {

// A flat float tensor whose storage the caller binds: maximum dims fixed, valid dims settable.
class BoundTensor : public FakeTensor {
public:
    // The maxima are moved in first and the valid dimensions are then copied from them. Members
    // are initialised in declaration order, so max_ must stay declared before valid_. A new tensor
    // therefore starts with its valid dimensions equal to its maxima.
    BoundTensor(std::vector<unsigned> dims, DType dtype = DType::Float32)
        : max_(std::move(dims)), valid_(max_), dtype_(dtype) {}

    unsigned rank() const override { return static_cast<unsigned>(max_.size()); }
    // As a restored tensor: dim and get_dims are the valid dimensions, the maxima stay fixed.
    unsigned dim(unsigned i) const override { return valid_.at(i); }
    // Returns a view into valid_, so a later set_valid_dims changes what an earlier span shows.
    std::span<const unsigned> get_dims() const override { return valid_; }
    unsigned max_dim(unsigned i) const override { return max_.at(i); }
    std::span<const unsigned> get_max_dims() const override { return max_; }
    // Reads as many entries as the tensor has rank, so dims must point to at least that many. The
    // values are not checked against the maxima here; the tests expect the interface to do that
    // before it calls.
    void set_valid_dims(const unsigned *dims) override {
        valid_.assign(dims, dims + max_.size());
        valid_dims_set = true;
    }
    DynamicStatus get_dynamic_state() const override { return DynamicStatus::Full; }
    // Scale 1.0 and offset 0 are fixed whatever the type; the definitions test sees this scale
    // again as a stepsize of 1.0.
    DTypeScaleOffset get_dtype_intfc() const override { return {dtype_, 1.0f, 0}; }
    // Keeps the pointer and copies nothing, so a test can compare it with the address of its own
    // buffer to prove the binding.
    void set_raw_data_despite_danger(void *p) override { data = p; }
    // Counts four bytes per element whatever dtype_ is. Maxima of {1, 1, 1, 4} give 16 bytes, the
    // size the execute tests expect for their input.
    unsigned total_storage_bytes() const override { return 4 * product(max_); }
    // Follows the valid dimensions: with maxima {1, 2, 3, 4} and valid dimensions {1, 1, 2, 1}
    // this is 8 while total_storage_bytes stays 96.
    unsigned valid_storage_bytes() const override { return 4 * product(valid_); }

    // An empty list gives 1, as for a scalar.
    static unsigned product(const std::vector<unsigned> &v) {
        unsigned n = 1;
        for (unsigned d : v)
            n *= d;
        return n;
    }

    void *data = nullptr;
    // Once set it stays set; a test that makes several calls must clear it between them.
    bool valid_dims_set = false;

private:
    std::vector<unsigned> max_;
    std::vector<unsigned> valid_;
    DType dtype_;
};

// A graph whose run, cancel and spill/fill results are chosen by the test, and which records what
// the interface asked of it. It computes nothing.
class TestGraph : public Graph {
public:
    // The id must equal the key the directory files the graph under, because the lookup of an id
    // from a graph is expected to return the handle.
    explicit TestGraph(std::uint32_t id) { graph_id = id; }

    // The tensor is a heap object of its own, so the returned reference still holds after more
    // tensors make the vector grow. The order of calls decides the tensor's index.
    BoundTensor &add(std::vector<Graph::TensorPtr> &v, std::vector<unsigned> dims, DType dtype = DType::Float32) {
        auto *t = new BoundTensor(std::move(dims), dtype);
        v.emplace_back(t);
        return *t;
    }
    BoundTensor &input(std::vector<unsigned> dims) { return add(graph_inputs, std::move(dims)); }
    BoundTensor &output(std::vector<unsigned> dims, DType dtype = DType::Float32) {
        return add(graph_outputs, std::move(dims), dtype);
    }

    // The count goes up before the hook runs, so a hook that throws is counted as well. The hook's
    // full int is returned, which lets a test hand over values wider than the eight bits the
    // interface passes on.
    int execute(KestrelNNEnv &) override {
        ++runs;
        return on_execute ? on_execute() : 0;
    }
    int trigger_cached_acquire_cancel() override { return cancel_result; }
    void trigger_abort() override { aborted = true; }
    // The span is recorded before the result is returned, so it can be inspected even when the
    // setting is told to fail.
    int set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long> addr, unsigned size) override {
        spill_fill = {addr.addr, size};
        return spill_fill_result;
    }
    int set_mc_shared_buffer(const kxn::far_vm_ptr_tmpl_t<unsigned long> &addr, unsigned size) override {
        mc_shared = {addr.addr, size};
        return 0;
    }

    // Left empty, a run succeeds with 0. Tests also use it to look at tensor bindings at the
    // moment the graph runs.
    std::function<int()> on_execute;
    int runs = 0;
    int cancel_result = 0;
    bool aborted = false;
    int spill_fill_result = 0;
    kestrel_nn_wide_iovec_t spill_fill{0, 0};
    kestrel_nn_wide_iovec_t mc_shared{0, 0};
};

// The registry stand-in: graphs by id, and what the last restore was asked.
struct FakeRegistry {
    // Shared ownership: a caller that got a graph from find keeps it alive even if its entry is
    // erased meanwhile.
    std::map<std::uint32_t, std::shared_ptr<KestrelNNGraph>> graphs;
    // A plain copy of the request. The buffers and lists it points to belong to the caller, so
    // after the call its pointers are good for comparing but not for following.
    kxn::GraphRestoreRequest last;
    // The shared-weight descriptors copied by value during the restore, because the list in the
    // request need not outlive the call.
    std::vector<kestrel_nn_wide_iovec_t> last_shared_weights;
    // Counts restores that reach the recording path, refused ones included. Those answered by
    // restore_override are not counted.
    int restores = 0;
    // Non-zero makes the recording restore answer with this status and no graph.
    std::uint8_t restore_status = 0;
    // The id given to the next graph that asks for none, so the first such graph in a test gets
    // 256.
    std::uint32_t next_id = 256;
    bool deleted_all = false;
    std::vector<std::uint32_t> init_aborts;
};
// The registry stand-in as the C interface's directory. A restore_override, when set, answers restores
// in place of the recording one; with refuse_reservations set no reservation can be made.
struct FakeDirectory final : support::ForwardingDirectory {
    // Holds a reference, so the registry must outlive the directory.
    explicit FakeDirectory(FakeRegistry &r) : reg(r) {}
    FakeRegistry &reg;
    std::function<std::pair<KestrelNNGraph *, std::uint8_t>(const kxn::GraphRestoreRequest &)> restore_override;
    bool refuse_reservations = false;

    // Zero stands for failure here, and a refused reservation uses up no ids.
    std::uint32_t reserve_ids(unsigned n) override { return refuse_reservations ? 0 : next_ids(n); }
    // Draws from the same counter as reserve_ids but ignores refuse_reservations.
    std::uint32_t get_avail_id(unsigned n) override { return next_ids(n); }
    std::pair<KestrelNNGraph *, std::uint8_t> init_graph(KestrelNNEnv &, std::uint32_t id, const optionpair *,
                                                         unsigned) override {
        // Id 0 asks the registry to choose; any other value is used as given.
        if (id == 0) id = reg.next_id++;
        return {add(id), 0};
    }
    // The override goes first and skips all recording. Otherwise the request is noted before the
    // status is looked at, so a test can see the arguments of a refused restore too.
    std::pair<KestrelNNGraph *, std::uint8_t> deserialize_graph(const kxn::GraphRestoreRequest &r) override {
        if (restore_override) return restore_override(r);
        ++reg.restores;
        reg.last = r;
        // Cleared on each recorded restore so that descriptors from an earlier one do not mix in;
        // a request without shared weights leaves the list empty.
        reg.last_shared_weights.clear();
        if (r.shared_weights != nullptr)
            for (const kestrel_nn_wide_iovec_t *iov : *r.shared_weights)
                reg.last_shared_weights.push_back(*iov);
        if (reg.restore_status != 0) return {nullptr, reg.restore_status};
        // An explicit id does not advance next_id: restoring as 300 leaves the next chosen id
        // where it was.
        return {add(r.id != 0 ? r.id : reg.next_id++), 0};
    }
    // An unknown id gives an empty pointer, which the interface is expected to turn into its
    // no-graph answer.
    std::shared_ptr<KestrelNNGraph> find(std::uint32_t id) override {
        auto it = reg.graphs.find(id);
        return it != reg.graphs.end() ? it->second : nullptr;
    }
    // erase returns the number of entries removed, so a second delete of the same id gives -1.
    int delete_graph(std::uint32_t id) override { return reg.graphs.erase(id) != 0 ? 0 : -1; }
    int delete_all() override {
        reg.graphs.clear();
        reg.deleted_all = true;
        return 0;
    }
    // Any id is recorded, whether or not a graph has it, since an initialisation may be aborted
    // before its graph is registered.
    void trigger_init_abort(std::uint32_t id) override { reg.init_aborts.push_back(id); }

    // Hands out n consecutive ids and returns the first. With next_id at 258, a request for three
    // returns 258 and leaves 261.
    std::uint32_t next_ids(unsigned n) {
        const std::uint32_t first = reg.next_id;
        reg.next_id += n;
        return first;
    }
    // The raw pointer is taken before the owner is moved into the map and holds until that entry
    // is erased or replaced. Adding under an id already in use replaces the earlier graph.
    TestGraph *add(std::uint32_t id) {
        auto g = std::make_shared<TestGraph>(id);
        TestGraph *p = g.get();
        reg.graphs[id] = std::move(g);
        return p;
    }
};

// Gives each test its own registry, directory and environment, with the directory installed behind
// the C functions. Tests call the public entries and then check what arrived in reg_ or in the
// graph.
class CApi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env_), 0); }
    // The environment is closed while the directory is still installed, and the graphs go after
    // it.
    void TearDown() override {
        EXPECT_EQ(kestrel_nn_close(env_), 0);
        reg_.graphs.clear();
    }

    // A graph created through the interface, with its handle.
    TestGraph &make_graph(std::uint32_t &handle) {
        // The directory stores the buffer's address and length without reading the bytes, so their
        // content plays no part in the result.
        const std::uint8_t pickle[16] = {};
        EXPECT_EQ(kestrel_nn_deserialize(env_, &handle, 0, pickle, sizeof pickle, nullptr, 0), 0);
        // The cast holds because add, the one place that fills the map, creates TestGraph objects.
        // at throws if the restore registered nothing under the handle.
        return *static_cast<TestGraph *>(reg_.graphs.at(handle).get());
    }

    // The length is given apart from the dimensions so a test can make the two disagree. Empty
    // dims give rank 0, which suits outputs, whose shape the execute call fills in. The caller
    // must not pass more dimensions than the descriptor has room for.
    static kestrel_nn_tensordef def(void *data, std::uint32_t len, std::vector<std::uint32_t> dims) {
        kestrel_nn_tensordef d{};
        for (std::size_t i = 0; i < dims.size(); ++i)
            d.dims[i] = dims[i];
        d.rank = static_cast<std::uint32_t>(dims.size());
        d.data = data;
        d.data_len = len;
        return d;
    }

    // These three members depend on their order: the directory refers to the registry and the
    // installer to the directory. They are destroyed in reverse, so the directory is uninstalled
    // before it and the registry go away.
    FakeRegistry reg_;
    FakeDirectory directory_{reg_};
    support::ScopedGraphDirectory installed_{directory_};
    std::uint64_t env_ = 0;
};

// Runs the same two bad handles, 0 and an unregistered one, through each graph entry in the table
// and checks the result together with the logged line, whose number tells the entries apart.
TEST_F(CApi, MissingAndUnknownGraphHandlesGetTheNoGraphAnswer) {
    std::uint32_t handle = 0;
    make_graph(handle);
    struct Case {
        const char *what;
        std::function<int(std::uint32_t)> call;
        int result;
        std::string line; // empty: no message
    };
    // A local copy, so the lambdas in the table can capture the handle by reference.
    std::uint64_t env = env_;
    std::uint32_t out = 0;
    kestrel_nn_iodef defs[2];
    const Case cases[] = {
        {"execute", [&](std::uint32_t g) { return kestrel_nn_execute(env, g, nullptr, 0, nullptr, 0); }, -1,
         "c_interface:1129::ERROR:No graph specified.\n"},
        {"execute_novalidate",
         [&](std::uint32_t g) { return kestrel_nn_execute_novalidate(env, g, nullptr, 0, nullptr, 0); }, -1,
         "c_interface:1129::ERROR:No graph specified.\n"},
        {"get_id_from_graph", [&](std::uint32_t g) { return kestrel_nn_get_id_from_graph(env, &out, g); }, -1,
         "c_interface:415::ERROR:No graph specified.\n"},
        {"trigger_graph_abort", [&](std::uint32_t g) { return kestrel_nn_trigger_graph_abort(env, g); }, -1,
         "c_interface:1878::ERROR:No graph specified.\n"},
        {"get_defs_for_inputs",
         [&](std::uint32_t g) {
             // This entry returns nothing, so the lambda supplies the -1 the table expects; the
             // log line is what really tests the call.
             kestrel_nn_get_defs_for_inputs(env, g, defs);
             return -1;
         },
         -1, "c_interface:613::ERROR:No graph specified.\n"},
        {"get_defs_for_outputs",
         [&](std::uint32_t g) {
             kestrel_nn_get_defs_for_outputs(env, g, defs);
             return -1;
         },
         -1, "c_interface:627::ERROR:No graph specified.\n"},
        {"get_input_tensor", [&](std::uint32_t g) { return kestrel_nn_get_input_tensor(g, 0) ? 0 : -1; }, -1,
         "c_interface:571::ERROR:No graph specified.\n"},
        {"get_output_tensor", [&](std::uint32_t g) { return kestrel_nn_get_output_tensor(g, 0) ? 0 : -1; }, -1,
         "c_interface:582::ERROR:No graph specified.\n"},
    };
    // The fixture holds a single graph at this point, so any other non-zero number is unknown.
    // With handle 256 this is 1256.
    const std::uint32_t unknown = handle + 1000;
    for (const Case &c : cases) {
        for (std::uint32_t g : {0u, unknown}) {
            SCOPED_TRACE(std::string(c.what) + " with handle " + std::to_string(g));
            // A new capture for each call, so a line logged by an earlier entry cannot satisfy the
            // check.
            support::LogCapture log;
            EXPECT_EQ(c.call(g), c.result);
            EXPECT_TRUE(log.contains(c.line));
        }
    }
    // An unknown handle deletes nothing; a known one is looked up by its graph's id.
    EXPECT_EQ(kestrel_nn_delete(env_, unknown), -1);
    // The failed delete must leave the one registered graph in place.
    EXPECT_EQ(reg_.graphs.size(), 1u);
    EXPECT_EQ(kestrel_nn_get_id_from_graph(env_, &out, handle), 0);
    EXPECT_EQ(out, handle);
    EXPECT_EQ(kestrel_nn_delete(env_, handle), 0);
    EXPECT_TRUE(reg_.graphs.empty());
    // The deleted handle is now unknown.
    support::LogCapture log;
    EXPECT_EQ(kestrel_nn_execute(env_, handle, nullptr, 0, nullptr, 0), -1);
    EXPECT_TRUE(log.contains("c_interface:1129::ERROR:No graph specified.\n"));
}

// Compares addresses, so the entries must return the graph's own tensors. The graph has one tensor
// on each side, so 1 is just past the end, and -1 tests the lower bound of the signed index.
TEST_F(CApi, InputAndOutputTensorsByIndex) {
    std::uint32_t handle = 0;
    TestGraph &g = make_graph(handle);
    BoundTensor &in = g.input({1, 2, 2, 4});
    BoundTensor &out = g.output({1, 1, 1, 8});
    EXPECT_EQ(kestrel_nn_get_input_tensor(handle, 0), &in);
    EXPECT_EQ(kestrel_nn_get_output_tensor(handle, 0), &out);
    for (int index : {1, -1}) {
        EXPECT_EQ(kestrel_nn_get_input_tensor(handle, index), nullptr) << index;
        EXPECT_EQ(kestrel_nn_get_output_tensor(handle, index), nullptr) << index;
    }
}

TEST_F(CApi, LookupsAbortsAndDeleteAll) {
    std::uint32_t a = 0, b = 0;
    TestGraph &ga = make_graph(a);
    make_graph(b);
    std::uint32_t found = 0;
    EXPECT_EQ(kestrel_nn_get_graph_from_id(env_, &found, b), 0);
    EXPECT_EQ(found, b);
    {
        support::LogCapture log;
        EXPECT_EQ(kestrel_nn_get_graph_from_id(env_, &found, 4242), -1);
        EXPECT_TRUE(log.contains("c_interface:404::ERROR:Can't find graph id 4242\n"));
    }
    {
        // A failed cancellation is logged but does not stop the abort: the graph is still told to
        // abort and the entry still returns 0.
        ga.cancel_result = -1;
        support::LogCapture log(3);
        EXPECT_EQ(kestrel_nn_trigger_graph_abort(env_, a), 0);
        EXPECT_TRUE(ga.aborted);
        EXPECT_TRUE(log.contains("c_interface:1881::ERROR:Graph failed to trigger KAP cached acquire cancellation due "
                                 "to an API error or unsupport\n"));
        EXPECT_TRUE(log.contains("c_interface:1886:Graph abort in KesNN triggered\n"));
    }
    // No graph has id 999; the entry passes the id on and succeeds without looking it up.
    EXPECT_EQ(kestrel_nn_trigger_graph_init_abort(env_, 999), 0);
    EXPECT_EQ(reg_.init_aborts, std::vector<std::uint32_t>{999});
    std::uint32_t first = 0;
    // Graphs a and b took 256 and 257, so the reservation starts at 258 and covers three ids. The
    // next available id must then be 261, which is first + 3.
    EXPECT_EQ(kestrel_nn_reserve_ids(env_, &first, 3), 0);
    EXPECT_EQ(kestrel_nn_get_avail_id(env_, 1), static_cast<int>(first + 3));
    // A reservation the registry cannot make is not reported as id 0.
    directory_.refuse_reservations = true;
    // A marker value that shows the output is left alone when the reservation fails.
    first = 77;
    EXPECT_EQ(kestrel_nn_reserve_ids(env_, &first, 70000), -1);
    EXPECT_EQ(first, 77u);
    // For delete, handle 0 means all graphs, unlike the execute and query entries, where it means
    // that no graph was given.
    EXPECT_EQ(kestrel_nn_delete(env_, 0), 0);
    EXPECT_TRUE(reg_.deleted_all);
    EXPECT_TRUE(reg_.graphs.empty());
}

// The handle a call just found is the one the next call looks up first: once closed it is refused all the
// same, and the environment found before it stays usable.
TEST_F(CApi, AnEnvironmentFoundJustBeforeItsCloseIsRefusedAfterIt) {
    std::uint64_t a = 0, b = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &a), 0);
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &b), 0);
    std::uint32_t count = 0;
    // The order of these two lookups matters: b is found last, so closing it tests the case where
    // the most recent lookup result has just become invalid.
    ASSERT_EQ(kestrel_nn_get_thread_count(a, KESTREL_NN_THREADS_VEXA, &count), 0);
    ASSERT_EQ(kestrel_nn_get_thread_count(b, KESTREL_NN_THREADS_VEXA, &count), 0);
    EXPECT_EQ(kestrel_nn_close(b), 0);
    // Three different entries are tried on the closed handle, so refusal does not depend on which
    // one is called.
    EXPECT_EQ(kestrel_nn_get_thread_count(b, KESTREL_NN_THREADS_VEXA, &count), -1);
    EXPECT_EQ(kestrel_nn_set_thread_count(b, KESTREL_NN_THREADS_VEXA, 1), -1);
    EXPECT_EQ(kestrel_nn_execute(b, 1, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(kestrel_nn_get_thread_count(a, KESTREL_NN_THREADS_VEXA, &count), 0);
    // The one found last, closed while another was found in between and then found again.
    ASSERT_EQ(kestrel_nn_get_thread_count(env_, KESTREL_NN_THREADS_VEXA, &count), 0);
    // Makes a the most recent lookup again, after env_ was found in between, just before a is
    // closed.
    ASSERT_EQ(kestrel_nn_get_thread_count(a, KESTREL_NN_THREADS_VEXA, &count), 0);
    EXPECT_EQ(kestrel_nn_close(a), 0);
    EXPECT_EQ(kestrel_nn_get_thread_count(a, KESTREL_NN_THREADS_VEXA, &count), -1);
    EXPECT_EQ(kestrel_nn_get_thread_count(env_, KESTREL_NN_THREADS_VEXA, &count), 0);
}

TEST_F(CApi, EnvironmentHandlesAreCheckedOnUse) {
    std::uint64_t other = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &other), 0);
    EXPECT_NE(other, env_);
    EXPECT_EQ(kestrel_nn_close(other), 0);
    // A closed or invented environment creates nothing and runs nothing.
    const std::uint8_t pickle[16] = {};
    std::uint32_t g = 0;
    // A handle that was valid once, the zero handle and a made-up number must be treated alike.
    for (std::uint64_t bad : {other, std::uint64_t(0), std::uint64_t(0x1234)}) {
        EXPECT_EQ(kestrel_nn_deserialize(bad, &g, 0, pickle, sizeof pickle, nullptr, 0), -1);
        // This entry reports a bad environment as 1 where deserialize reports it as -1; callers
        // may depend on the difference.
        EXPECT_EQ(kestrel_nn_init(bad, &g, 0, nullptr, 0), 1);
        EXPECT_EQ(g, 0u);
    }
    // The refusals must come before the registry is asked.
    EXPECT_EQ(reg_.restores, 0);
    EXPECT_EQ(kestrel_nn_close(other), 0); // a second close is harmless
    std::uint32_t h = 0;
    // The graph belongs to the open environment and its handle is good, so the refusal below can
    // come only from the closed environment.
    TestGraph &t = make_graph(h);
    EXPECT_EQ(kestrel_nn_execute(other, h, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(t.runs, 0);
    // Without a place to store the handle, open must fail.
    EXPECT_EQ(kestrel_nn_open("", nullptr), -1);
}

// Each form of deserialize is called once with good arguments, and the request the directory
// recorded is compared field by field.
TEST_F(CApi, DeserializeFormsFillTheRestoreArguments) {
    const std::uint8_t pickle[32] = {};
    std::uint32_t g = 0;
    // A non-zero id is a request for that very id, so the graph comes back as 300 and not as the
    // registry's next number.
    ASSERT_EQ(kestrel_nn_deserialize(env_, &g, 300, pickle, sizeof pickle, nullptr, 0), 0);
    EXPECT_EQ(g, 300u);
    EXPECT_EQ(reg_.last.buf, pickle);
    EXPECT_EQ(reg_.last.len, sizeof pickle);
    EXPECT_EQ(reg_.last.weights_address.addr, 0u);
    EXPECT_FALSE(reg_.last.single_buf);
    EXPECT_EQ(reg_.last.shared_weights, nullptr);

    std::vector<std::uint8_t> weights(100);
    const std::uint64_t wa = reinterpret_cast<std::uintptr_t>(weights.data());
    ASSERT_EQ(kestrel_nn_deserialize_weight_buf(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, wa, 100), 0);
    EXPECT_EQ(reg_.last.weights_address.addr, wa);
    EXPECT_EQ(reg_.last.weights_len, 100u);

    // Two refused single buffers: a null one, and one at the highest address whose 8 bytes would
    // run past the end of the address space.
    EXPECT_EQ(kestrel_nn_deserialize_single_buf(env_, &g, 0, nullptr, 0, nullptr, 8), -1);
    EXPECT_EQ(kestrel_nn_deserialize_single_buf(env_, &g, 0, nullptr, 0,
                                                reinterpret_cast<const std::uint8_t *>(~std::uintptr_t(0)), 8),
              -1);
    // Taken after the two refusals, so the comparison below covers just the accepted call.
    const int restores = reg_.restores;
    ASSERT_EQ(kestrel_nn_deserialize_single_buf(env_, &g, 0, nullptr, 0, pickle, sizeof pickle), 0);
    EXPECT_EQ(reg_.restores, restores + 1);
    EXPECT_TRUE(reg_.last.single_buf);

    // The values are not followed as addresses here. The test checks that the two array pointers
    // and their count of 2 reach the request unchanged.
    const std::uint64_t addrs[2] = {1, 2}, lens[2] = {3, 4};
    ASSERT_EQ(
        kestrel_nn_deserialize_share_weights(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, addrs, 0, lens, 0, 2), 0);
    EXPECT_EQ(reg_.last.named_addresses, reinterpret_cast<const unsigned long long *>(addrs));
    EXPECT_EQ(reg_.last.named_lengths, reinterpret_cast<const unsigned long long *>(lens));
    EXPECT_EQ(reg_.last.n_named, 2u);
}

// One registry status can become different results depending on the entry, so each row lists the
// expected answer for three of them.
TEST_F(CApi, RegistryStatusesAreMappedPerEntry) {
    const std::uint8_t pickle[32] = {};
    struct Case {
        std::uint8_t status;
        int deserialize, weight_buf, graph;
    };
    // The eight-bit status is read as signed by two of the entries: 95 stays 95, while 255 becomes
    // -1. The weight-buffer entry turns all three failures into 1.
    for (const Case c : {Case{95, 95, 1, 95}, Case{255, -1, 1, -1}, Case{1, 1, 1, 1}}) {
        SCOPED_TRACE(int(c.status));
        reg_.restore_status = c.status;
        // The marker shows that a restore the registry refused sets the output to 0. A refusal
        // during the tagged-buffer walk leaves it as it was.
        std::uint32_t g = 77;
        EXPECT_EQ(kestrel_nn_deserialize(env_, &g, 0, pickle, sizeof pickle, nullptr, 0), c.deserialize);
        EXPECT_EQ(g, 0u);
        g = 77;
        EXPECT_EQ(kestrel_nn_deserialize_weight_buf(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, 0, 0),
                  c.weight_buf);
        EXPECT_EQ(g, 0u);
        EXPECT_EQ(kestrel_nn_deserialize_graph(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, nullptr, 0), c.graph);
    }
}

// Covers the walk in four stages: tags that must be refused, a buffer ending at the highest
// address, the pairing of the named-weight arrays, and a call that uses many tags at once.
TEST_F(CApi, TaggedBufferWalk) {
    const std::uint8_t pickle[32] = {};
    std::vector<std::uint8_t> a(64), b(128), spill(256);
    auto tag = [](std::uint32_t t, const void *p, std::uint64_t len) {
        return kestrel_nn_tagged_iovec_t{t, 0, {reinterpret_cast<std::uintptr_t>(p), len}};
    };
    // The highest 64-bit address. A span of 4 from top - 3 has its end wrap to 0 and is refused;
    // the same span from top - 4 ends at top itself.
    const std::uint64_t top = ~std::uint64_t(0);
    // The expected message contains the address of a buffer allocated at run time, so that part of
    // the text has to be built here.
    auto hex = [](const void *p) {
        char b[32];
        std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
        return std::string(b);
    };
    struct Refused {
        const char *what;
        kestrel_nn_tagged_iovec_t t;
        std::string line;
    };
    // The length 1ull << 32 is 4294967296, one more than the largest 32-bit value, so these rows
    // sit exactly on the first refused length.
    const Refused refused[] = {
        {"tag 7", tag(7, a.data(), 1), "c_interface:2526::ERROR:Unknown tag option in the arguments.\n"},
        {"tag 12", tag(12, a.data(), 1), "c_interface:2526::ERROR:Unknown tag option in the arguments.\n"},
        {"weights wrapping",
         {IOVEC_PARAMS_WEIGHTS, 0, {top - 3, 4}},
         "c_interface:2430::ERROR:IOVEC_PARAMS_WEIGHTS span is expected to be <= 4294967295\n"},
        {"weights length above 32 bits", tag(IOVEC_PARAMS_WEIGHTS, a.data(), 1ull << 32),
         "c_interface:2430::ERROR:IOVEC_PARAMS_WEIGHTS span is expected to be <= 4294967295\n"},
        {"spill/fill length", tag(IOVEC_SPILL_FILL, a.data(), 1ull << 32),
         "c_interface:2467::ERROR:IOVEC_SPILL_FILL size is expected to be <= 4294967295, actual = 4294967296\n"},
        {"weights descriptor length above 32 bits", tag(IOVEC_WEIGHTS, a.data(), 1ull << 32),
         "c_interface:2455::ERROR:IOVEC_WEIGHTS span is expected to be <= 4294967295\n"},
        {"weights descriptor wrapping",
         {IOVEC_WEIGHTS, 0, {top - 3, 4}},
         "c_interface:2455::ERROR:IOVEC_WEIGHTS span is expected to be <= 4294967295\n"},
        {"shared weights length above 32 bits", tag(IOVEC_WEIGHTS_SHARED, a.data(), 1ull << 32),
         "c_interface:2521::ERROR:IOVEC_WEIGHTS_SHARED span is expected to be <= 4294967295\n"},
        {"vtcm backup length above 32 bits", tag(IOVEC_SHARED_VTCM_BACKUP_BUF, a.data(), 1ull << 32),
         "c_interface:2517::ERROR:IOVEC_SHARED_VTCM_BACKUP_BUF out of 32-bit address space val: 0x" + hex(a.data()) +
             ", len: 100000000\n"},
        {"vtcm backup wrapping",
         {IOVEC_SHARED_VTCM_BACKUP_BUF, 0, {top, 2}},
         "c_interface:2517::ERROR:IOVEC_SHARED_VTCM_BACKUP_BUF out of 32-bit address space val: 0xffffffffffffffff, "
         "len: 2\n"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        // A good tag comes first, which shows that one bad tag refuses the whole call and that
        // nothing gathered before it reaches the registry.
        const kestrel_nn_tagged_iovec_t tags[2] = {tag(IOVEC_WEIGHTS_SHARED, a.data(), 64), r.t};
        std::uint32_t g = 55;
        support::LogCapture log;
        EXPECT_EQ(kestrel_nn_deserialize_graph(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, tags, 2), -1);
        EXPECT_TRUE(log.contains(r.line));
        EXPECT_EQ(g, 55u); // not written
        EXPECT_EQ(reg_.restores, 0);
    }
    // A buffer that ends exactly at the top of the address space is accepted.
    {
        const kestrel_nn_tagged_iovec_t tags[1] = {{IOVEC_PARAMS_WEIGHTS, 0, {top - 4, 4}}};
        std::uint32_t g = 0;
        EXPECT_EQ(kestrel_nn_deserialize_graph(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, tags, 1), 0);
        EXPECT_EQ(reg_.last.weights_address.addr, top - 4);
        EXPECT_EQ(reg_.last.weights_len, 4u);
    }
    // The named-weight arrays each carry their own count; counts that differ are refused.
    const std::uint64_t addrs[3] = {1, 2, 3}, lens[2] = {4, 5};
    {
        // For these two tags the length field counts array elements, not bytes: three addresses
        // against two lengths.
        const kestrel_nn_tagged_iovec_t tags[2] = {tag(IOVEC_WEIGHTS_ARRAY, addrs, 3),
                                                   tag(IOVEC_WEIGHTS_LENGTH, lens, 2)};
        std::uint32_t g = 0;
        const int before = reg_.restores;
        EXPECT_EQ(kestrel_nn_deserialize_graph(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, tags, 2), -1);
        EXPECT_EQ(reg_.restores, before);
        // An address array without a matching length array is refused even when its count is 0.
        const kestrel_nn_tagged_iovec_t only[1] = {tag(IOVEC_WEIGHTS_ARRAY, addrs, 0)};
        EXPECT_EQ(kestrel_nn_deserialize_graph(env_, &g, 0, pickle, sizeof pickle, nullptr, 0, only, 1), -1);
    }
    // Everything together: the restore gets each buffer, shared weights in order; spill/fill and the
    // multi-core buffer are handed to the new graph.
    const kestrel_nn_tagged_iovec_t tags[] = {
        tag(IOVEC_WEIGHTS_SHARED, a.data(), 64),
        tag(IOVEC_WEIGHTS, b.data(), 128),
        tag(IOVEC_WEIGHTS_ARRAY, addrs, 2),
        tag(IOVEC_WEIGHTS_LENGTH, lens, 2),
        tag(IOVEC_SPILL_FILL, spill.data(), 256),
        tag(IOVEC_MC_SHARED_BUF, b.data(), 16),
        tag(IOVEC_SHARED_VTCM_BACKUP_BUF, a.data(), 32),
        tag(IOVEC_WEIGHTS_SHARED, b.data(), 128),
        tag(IOVEC_SINGLE_BUF, pickle, 24),
    };
    // The plain buffer arguments are null and 0, so the graph's bytes come from the single-buffer
    // tag alone, with that tag's length of 24.
    std::uint32_t g = 0;
    ASSERT_EQ(kestrel_nn_deserialize_graph(env_, &g, 0, nullptr, 0, nullptr, 0, tags, std::size(tags)), 0);
    // The two shared-weight tags stand first and eighth, with other tags between them; they must
    // arrive in the caller's order.
    ASSERT_EQ(reg_.last_shared_weights.size(), 2u);
    EXPECT_EQ(reg_.last_shared_weights[0].address, tags[0].iov.address);
    EXPECT_EQ(reg_.last_shared_weights[1].address, tags[7].iov.address);
    EXPECT_EQ(reg_.last.weights.address, tags[1].iov.address);
    EXPECT_EQ(reg_.last.n_named, 2u);
    EXPECT_EQ(reg_.last.vtcm_backup.length, 32u);
    EXPECT_TRUE(reg_.last.single_buf);
    EXPECT_EQ(reg_.last.buf, pickle);
    EXPECT_EQ(reg_.last.len, 24u);
    auto &graph = *static_cast<TestGraph *>(reg_.graphs.at(g).get());
    // Spill/fill and the multi-core buffer are not checked in the restore request but on the
    // graph, which has to exist before they can be set.
    EXPECT_EQ(graph.spill_fill.address, tags[4].iov.address);
    EXPECT_EQ(graph.spill_fill.length, 256u);
    EXPECT_EQ(graph.mc_shared.length, 16u);

    // A failed spill/fill setting is the result; the graph stays registered.
    reg_.graphs.clear();
    const kestrel_nn_tagged_iovec_t sf[1] = {tag(IOVEC_SPILL_FILL, spill.data(), 256)};
    // The graph is created inside the call, so its failure result has to be planted during the
    // restore, before the interface applies the spill/fill tag.
    directory_.restore_override = [this](const kxn::GraphRestoreRequest &r) {
        TestGraph *p = directory_.add(r.id);
        p->spill_fill_result = 7;
        return std::pair<KestrelNNGraph *, std::uint8_t>{p, 0};
    };
    EXPECT_EQ(kestrel_nn_deserialize_graph(env_, &g, 900, pickle, sizeof pickle, nullptr, 0, sf, 1), 7);
    EXPECT_EQ(reg_.graphs.count(900), 1u);
    directory_.restore_override = nullptr;
}

TEST_F(CApi, ExecuteBindsCallerBuffersAndWritesOutputsBack) {
    std::uint32_t h = 0;
    TestGraph &g = make_graph(h);
    BoundTensor &in = g.input({1, 1, 1, 4});
    BoundTensor &out = g.output({1, 2, 2, 1}, DType::Int32);
    float idata[5] = {};
    std::int32_t odata[4] = {};
    // These checks run inside the execute call, so they prove that both buffers were bound before
    // the graph started and not merely by the time it returned.
    g.on_execute = [&] {
        EXPECT_EQ(in.data, idata);
        EXPECT_EQ(out.data, odata);
        return 3;
    };
    // Five floats make 20 bytes against the tensor's 16. Too much input data is a warning, and the
    // run goes ahead.
    kestrel_nn_tensordef i = def(idata, 20, {1, 1, 1, 4});
    kestrel_nn_tensordef o = def(odata, 16, {});
    {
        support::LogCapture log(11);
        EXPECT_EQ(kestrel_nn_execute(env_, h, &i, 1, &o, 1), 3);
        EXPECT_TRUE(log.contains("c_interface:919:Warning: Can only support 16 bytes of data for input 0, but got 20 "
                                 "bytes\n"));
    }
    EXPECT_EQ(g.runs, 1);
    // The shape is written back although the run returned 3. The descriptor was passed with rank
    // 0; {1, 2, 2, 1} holds four elements of 4 bytes, hence the 16 below.
    EXPECT_EQ(o.rank, 4u);
    EXPECT_EQ(o.dims[1], 2u);
    EXPECT_EQ(o.dims[2], 2u);
    EXPECT_EQ(o.data_valid_len, 16u);
    EXPECT_EQ(o.elementtype, static_cast<std::uint32_t>(DType::Int32));
    // The graph's 8-bit status arrives sign-extended.
    g.on_execute = [] { return 255; };
    EXPECT_EQ(kestrel_nn_execute(env_, h, &i, 1, &o, 1), -1);
    EXPECT_EQ(kestrel_nn_execute_novalidate(env_, h, &i, 1, &o, 1), -1);
    // Just the low byte counts: 0x102 keeps 0x02, so the caller sees 2.
    g.on_execute = [] { return 0x102; };
    EXPECT_EQ(kestrel_nn_execute(env_, h, &i, 1, &o, 1), 2);
}

// Each case breaks one rule for a graph that needs 16 input bytes and outputs of 8 and 12 bytes. A
// wrong count or rank gives -1, a short buffer gives 6, and the graph must not run.
TEST_F(CApi, ExecuteRefusals) {
    std::uint32_t h = 0;
    TestGraph &g = make_graph(h);
    BoundTensor &in = g.input({1, 1, 1, 4});
    g.output({1, 1, 1, 2});
    g.output({1, 1, 1, 3});
    float idata[4] = {}, o0[2] = {}, o1[3] = {};
    struct Case {
        const char *what;
        bool novalidate;
        kestrel_nn_tensordef in;
        std::uint32_t n_in, n_out;
        std::uint32_t o0_len, o1_len;
        int result;
        std::vector<std::string> lines;
    };
    const std::string setup_in = "c_interface:1069::ERROR:Error with setting up inputs\n";
    const std::string setup_out = "c_interface:1075::ERROR:Error with setting up outputs\n";
    // When both outputs are short both are logged, so the check goes on past the first failure
    // before the setup error is reported.
    const Case cases[] = {
        {"input count",
         false,
         def(idata, 16, {1, 1, 1, 4}),
         2,
         2,
         8,
         12,
         -1,
         {"c_interface:1063::ERROR:Execute with 2 in, 2 out; graph expects 1 in and 2 out\n"}},
        {"output count",
         true,
         def(idata, 16, {1, 1, 1, 4}),
         1,
         1,
         8,
         12,
         -1,
         {"c_interface:1063::ERROR:Execute with 1 in, 1 out; graph expects 1 in and 2 out\n"}},
        {"input one byte short",
         false,
         def(idata, 15, {1, 1, 1, 4}),
         1,
         2,
         8,
         12,
         6,
         {"c_interface:915::ERROR:Expected 16 bytes of data for input 0, but only found 15 bytes\n", setup_in}},
        {"input short, unchecked entry",
         true,
         def(idata, 15, {1, 1, 1, 4}),
         1,
         2,
         8,
         12,
         6,
         {"c_interface:915::ERROR:Expected 16 bytes of data for input 0, but only found 15 bytes\n", setup_in}},
        {"rank",
         false,
         def(idata, 16, {4}),
         1,
         2,
         8,
         12,
         -1,
         {"c_interface:935::ERROR:Provided rank of 1 for Input[0] does not match expected rank of 4\n", setup_in}},
        {"two outputs short",
         false,
         def(idata, 16, {1, 1, 1, 4}),
         1,
         2,
         7,
         11,
         6,
         {"c_interface:1015::ERROR:Need 8 bytes of data for output 0, but only found 7 bytes\n",
          "c_interface:1015::ERROR:Need 12 bytes of data for output 1, but only found 11 bytes\n", setup_out}},
        {"output short, unchecked entry",
         true,
         def(idata, 16, {1, 1, 1, 4}),
         1,
         2,
         8,
         11,
         6,
         {"c_interface:1015::ERROR:Need 12 bytes of data for output 1, but only found 11 bytes\n", setup_out}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that a pointer bound by an earlier case cannot pass for a binding made by
        // this one.
        in.data = nullptr;
        // Rebuilt for each case, because the execute entries write into the output descriptors.
        kestrel_nn_tensordef outs[2] = {def(o0, c.o0_len, {}), def(o1, c.o1_len, {})};
        support::LogCapture log;
        const int rc = c.novalidate ? kestrel_nn_execute_novalidate(env_, h, &c.in, c.n_in, outs, c.n_out)
                                    : kestrel_nn_execute(env_, h, &c.in, c.n_in, outs, c.n_out);
        EXPECT_EQ(rc, c.result);
        for (const std::string &l : c.lines)
            EXPECT_TRUE(log.contains(l)) << l;
        EXPECT_EQ(g.runs, 0);
        // Picks out the rank case by the source number in its first expected line.
        if (c.lines.front().find(":935:") != std::string::npos) {
            EXPECT_EQ(in.data, idata); // bound before the check
        }
        // Of the cases with result 6, just the one with two short outputs expects three lines.
        // Even though the call is refused, both descriptors then hold the sizes needed, 8 and 12.
        if (c.result == 6 && c.lines.size() == 3) {
            EXPECT_EQ(outs[0].data_valid_len, 8u);
            EXPECT_EQ(outs[1].data_valid_len, 12u);
        }
    }
    // The unchecked entry does not compare ranks.
    const kestrel_nn_tensordef flat = def(idata, 16, {4});
    kestrel_nn_tensordef outs[2] = {def(o0, 8, {}), def(o1, 12, {})};
    // The same 16 bytes described with rank 1 pass here, while the checked entry refuses them in
    // the table above.
    EXPECT_EQ(kestrel_nn_execute_novalidate(env_, h, &flat, 1, outs, 2), 0);
    EXPECT_EQ(g.runs, 1);
    // Null arrays with non-zero counts are refused.
    EXPECT_EQ(kestrel_nn_execute(env_, h, nullptr, 1, outs, 2), -1);
    // flat also has the wrong rank for the checked entry, but what this call passes as missing is
    // the output array, with a count of 2.
    EXPECT_EQ(kestrel_nn_execute(env_, h, &flat, 1, nullptr, 2), -1);
}

TEST_F(CApi, DynamicInputDimensionsAreBoundedByTheTensorsMaxima) {
    std::uint32_t h = 0;
    TestGraph &g = make_graph(h);
    // With this option the caller's dimensions become the tensor's valid dimensions, within its
    // maxima, so they may differ from call to call.
    g.options.dynamic_graph_input = 1;
    BoundTensor &in = g.input({1, 2, 3, 4});
    float data[24] = {};
    for (bool novalidate : {false, true}) {
        SCOPED_TRACE(novalidate ? "novalidate" : "execute");
        auto run = [&](const kestrel_nn_tensordef &d) {
            return novalidate ? kestrel_nn_execute_novalidate(env_, h, &d, 1, nullptr, 0)
                              : kestrel_nn_execute(env_, h, &d, 1, nullptr, 0);
        };
        // The tensor is shared by both passes, so the flag from the first must not count for the
        // second.
        in.valid_dims_set = false;
        {
            support::LogCapture log;
            // The third dimension is 4 where the maximum is 3. On the second pass the valid value
            // is already down to 2, so the logged maximum of 3 shows that the fixed maxima are the
            // bound.
            EXPECT_EQ(run(def(data, 96, {1, 2, 4, 4})), -1);
            EXPECT_TRUE(log.contains("c_interface:955::ERROR:Provided Input[0] dim 4 exceeds maximum of 3\n"));
            EXPECT_FALSE(in.valid_dims_set);
        }
        // Two floats need 8 bytes, and 8 is enough although the tensor at its maxima would need
        // 96.
        EXPECT_EQ(run(def(data, 8, {1, 1, 2, 1})), 0);
        EXPECT_TRUE(in.valid_dims_set);
        EXPECT_EQ(in.valid_storage_bytes(), 8u);
    }
    // One accepted run for each entry; the oversized dimensions did not reach the graph.
    EXPECT_EQ(g.runs, 2);
}

// Under dynamic inputs the caller's buffer must hold what the dimensions it gives describe.
TEST_F(CApi, DynamicInputBufferMustHoldItsDimensions) {
    std::uint32_t h = 0;
    TestGraph &g = make_graph(h);
    g.options.dynamic_graph_input = 1;
    g.input({1, 2, 3, 4});
    float data[24] = {};
    support::LogCapture log;
    // The dimensions describe two floats, so 8 bytes are needed and the buffer is one short. They
    // are within the maxima, which leaves the length as the reason for the refusal.
    const kestrel_nn_tensordef d = def(data, 7, {1, 1, 2, 1});
    EXPECT_EQ(kestrel_nn_execute(env_, h, &d, 1, nullptr, 0), kxn::kStatusBufferTooSmall);
    EXPECT_TRUE(log.contains("c_interface:958::ERROR:Expected 8 bytes of data for input 0, but only found 7 bytes\n"))
        << log.all();
    EXPECT_EQ(g.runs, 0);
}

// C callers cannot catch C++ exceptions, so each entry has to turn one into its own failure
// result. Throws are planted in the graph's run and in the directory's restore.
TEST_F(CApi, NoExceptionCrossesTheInterface) {
    std::uint32_t h = 0;
    TestGraph &g = make_graph(h);
    g.on_execute = []() -> int { throw std::runtime_error("boom"); };
    support::LogCapture log;
    // The graph has no tensors, so zero counts are correct and the call gets as far as the
    // throwing hook.
    EXPECT_EQ(kestrel_nn_execute(env_, h, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(kestrel_nn_execute_novalidate(env_, h, nullptr, 0, nullptr, 0), -1);
    directory_.restore_override = [](const kxn::GraphRestoreRequest &) -> std::pair<KestrelNNGraph *, std::uint8_t> {
        throw std::bad_alloc();
    };
    const std::uint8_t pickle[16] = {};
    std::uint32_t out = 0;
    EXPECT_EQ(kestrel_nn_deserialize(env_, &out, 0, pickle, sizeof pickle, nullptr, 0), -1);
    // This entry reports the exception as 1, as it does for a failed registry status, while the
    // other two restore entries give -1.
    EXPECT_EQ(kestrel_nn_deserialize_weight_buf(env_, &out, 0, pickle, sizeof pickle, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(kestrel_nn_deserialize_graph(env_, &out, 0, pickle, sizeof pickle, nullptr, 0, nullptr, 0), -1);
}

TEST_F(CApi, DefinitionsStopAtAnInvalidElementType) {
    std::uint32_t h = 0;
    TestGraph &g = make_graph(h);
    g.input({1, 1, 1, 4});
    g.output({1, 2, 3, 4}, DType::QUInt8);
    // A value the interface does not accept as an element type, placed second so that the valid
    // definition before it can be checked as well.
    g.output({1, 1, 1, 1}, static_cast<DType>(10));
    kestrel_nn_iodef defs[2];
    // The fill pattern makes an untouched definition recognisable: its rank still reads
    // 0xABABABAB.
    std::memset(defs, 0xAB, sizeof defs);
    support::LogCapture log;
    kestrel_nn_get_defs_for_outputs(env_, h, defs);
    EXPECT_TRUE(log.contains("c_interface:595::ERROR:Invalid element type 10\n"));
    EXPECT_EQ(defs[0].rank, 4u);
    EXPECT_EQ(defs[0].max_sizes[3], 4u);
    // The entry just past the rank is set to 0, replacing the fill pattern.
    EXPECT_EQ(defs[0].max_sizes[4], 0u);
    EXPECT_EQ(defs[0].elementtype, static_cast<std::uint32_t>(DType::QUInt8));
    EXPECT_EQ(defs[0].stepsize, 1.0f);
    EXPECT_EQ(defs[1].rank, 0xABABABABu); // untouched
    // Reuses the array, so the type changing from QUInt8 to Float32 shows that the first
    // definition was written again.
    kestrel_nn_get_defs_for_inputs(env_, h, defs);
    EXPECT_EQ(defs[0].elementtype, static_cast<std::uint32_t>(DType::Float32));
}

// Uses handle 0 and no fixture, so the log settings must work without an open environment.
TEST(CApiLog, LevelAndCallbackAreForwarded) {
    const int saved = GetLogPriorityLevel();
    EXPECT_EQ(kestrel_nn_set_log_level(0, 7), 0);
    std::int32_t level = 0;
    EXPECT_EQ(kestrel_nn_get_log_level(0, &level), 0);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(GetLogPriorityLevel(), 7);
    // The level is shared by the whole process, so it is put back for the tests that run later.
    SetLogPriorityLevel(saved);
    const kestrel_nn_log_callback_t before = kestrel_nn_get_log_callback();
    // A lambda without captures converts to a plain function pointer, which is what the C
    // interface takes.
    auto cb = [](int, const char *, va_list) {};
    EXPECT_EQ(kestrel_nn_set_log_callback(cb), 0);
    EXPECT_EQ(kestrel_nn_get_log_callback(), static_cast<kestrel_nn_log_callback_t>(cb));
    EXPECT_EQ(GetLogCallbackFunc(), static_cast<NnLogCallback>(cb));
    // The callback is process-wide too, and the earlier one has to be restored before the next
    // test logs.
    kestrel_nn_set_log_callback(before);
}

} // namespace
