# Set-up, build and test. `make test` is what CI runs.
BUILD      ?= build
INSTALL_BUILD ?= build-install
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?= test_platform test_profiling test_profiling_e2e test_graph test_graph_e2e test_validation test_system \
              test_saver test_saver_e2e
FUZZ_BUILD ?= build-fuzz
CLANG_BUILD ?= build-clang
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= pickle_restore context_binary context_create op_validation
JOBS       ?= $(shell nproc)
WERROR     ?= $(if $(filter true,$(CI)),ON,OFF)
CMAKE      ?= cmake
GEN        := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build test install run clang-test asan tsan bench fuzz fuzz-deps format format-check clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	$(CMAKE) -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_WERROR=$(WERROR)

build: configure
	@tools/build-progress.sh $(BUILD) -j $(JOBS)

# The console shows progress, the failures and the summary; tools/run-ctest.sh says where the whole output is.
test: build
	@tools/run-ctest.sh $(BUILD) -j $(JOBS) --timeout 600

# The libraries, public headers, example programs, CMake package and pkg-config files under PREFIX, from a build
# of their own that holds nothing else (no tests, benchmarks or test library); the libraries and programs are
# installed stripped.
PREFIX ?= /usr/local
install: deps
	$(CMAKE) -S . -B $(INSTALL_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_BUILD_TESTS=OFF \
	    -DNYRA_BUILD_BENCH=OFF -DNYRA_WERROR=$(WERROR)
	$(CMAKE) --build $(INSTALL_BUILD) -j $(JOBS)
	$(CMAKE) --install $(INSTALL_BUILD) --prefix $(PREFIX) --strip

# The prepared demo models end to end through the API: the example client runs demo_chain, then demo_cnn on its
# ten inputs as ten batches; each run loads the library, creates a context from the demo context binary and
# prints the outputs' agreement with the float model's (for the network also whether each input's top class is
# the float model's), the time per execution and the per-operator profile. RUN_ITERATIONS executions are timed.
RUN_ITERATIONS ?= 100
DEMO_DIR := $(BUILD)/demo
run: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target NyraLumoV73 NyraSystem nyra_run nyra_system_report make_demo_context
	@mkdir -p $(DEMO_DIR)
	$(BUILD)/tools/demo/make_demo_context $(DEMO_DIR)
	$(BUILD)/examples/nyra_run $$(cat $(DEMO_DIR)/demo_run.args) --iterations $(RUN_ITERATIONS) \
	    --lib $(BUILD)/libNyraLumoV73.so
	$(BUILD)/examples/nyra_run $$(cat $(DEMO_DIR)/demo_cnn.args) --iterations $(RUN_ITERATIONS) \
	    --lib $(BUILD)/libNyraLumoV73.so
	$(BUILD)/examples/nyra_system_report $(DEMO_DIR)/demo_context.bin --lib $(BUILD)/libNyraSystem.so

# A sanitizer report ends the program that made it, so the test fails (the build also compiles undefined
# behaviour checks as non-recoverable).
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The same tests built by clang-16 under AddressSanitizer and UndefinedBehaviorSanitizer; CI's second build.
# Its Highway fallback is the emulated vector target, which gcc-12 never builds, so kernel code that only
# holds on one lane is caught here too.
# Each test binary runs whole in one process, its tests shuffled (the two largest as a few shards, the isolated
# binaries one process per test), so that state one test leaves behind meets the others; TEST_SEED repeats an order.
ifndef TEST_SEED
TEST_SEED := $(shell shuf -i 1-99999 -n 1)
endif
clang-test: fuzz-deps
	$(CMAKE) -S . -B $(CLANG_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
	    -DCMAKE_CXX_COMPILER=clang++-16 -DNYRA_SANITIZE=ON -DNYRA_BUILD_BENCH=OFF -DNYRA_WERROR=$(WERROR) \
	    -DNYRA_TEST_WHOLE_BINARIES=ON
	$(CMAKE) --build $(CLANG_BUILD) -j $(JOBS)
	@echo "test order: seed $(TEST_SEED) (make clang-test TEST_SEED=$(TEST_SEED) repeats it)"
	@$(SANITIZER_ENV) GTEST_RANDOM_SEED=$(TEST_SEED) tools/run-ctest.sh $(CLANG_BUILD) -j $(JOBS) --timeout 1200

# The same under gcc's sanitizers.
asan: deps
	$(CMAKE) -S . -B $(ASAN_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_SANITIZE=ON \
	    -DNYRA_BUILD_BENCH=OFF -DNYRA_WERROR=$(WERROR)
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	@$(SANITIZER_ENV) tools/run-ctest.sh $(ASAN_BUILD) -j $(JOBS) --timeout 1200

# ThreadSanitizer build of the suites whose code several client threads run at once, run through ctest so that
# only a failing case's output is shown: the tree holds only those suites, and ctest lists the others as not
# built.
tsan: deps
	$(CMAKE) -S . -B $(TSAN_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_TSAN=ON \
	    -DNYRA_BUILD_BENCH=OFF -DNYRA_WERROR=$(WERROR)
	$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure \
	    --no-tests=error -j $(JOBS) --timeout 1200 -E '_NOT_BUILT$$|^exports_'

# libFuzzer targets in a clang-16 build with ASan and UBSan, each run for FUZZ_SECONDS from the seed corpus
# the fixture writers make; a finding fails the run and leaves its input in $(FUZZ_BUILD)/artifacts/.
fuzz-deps:
	@tools/install-deps.sh fuzz

fuzz: fuzz-deps
	$(CMAKE) -S . -B $(FUZZ_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
	    -DCMAKE_CXX_COMPILER=clang++-16 -DNYRA_SANITIZE=ON -DNYRA_FUZZ=ON -DNYRA_BUILD_BENCH=OFF \
	    -DNYRA_WERROR=$(WERROR)
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target write_fuzz_corpus $(addsuffix _fuzzer,$(FUZZ_TARGETS))
	@tools/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@tools/check-format.sh

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(CLANG_BUILD)
