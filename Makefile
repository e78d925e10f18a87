# Set-up, build and test. `make test` is what CI runs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
WERROR     ?= $(if $(filter true,$(CI)),ON,OFF)
CMAKE      ?= cmake
GEN        := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build test asan bench format format-check clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	$(CMAKE) -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_WERROR=$(WERROR)

build: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

asan: deps
	$(CMAKE) -S . -B $(ASAN_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_SANITIZE=ON \
	    -DNYRA_BUILD_BENCH=OFF -DNYRA_WERROR=$(WERROR)
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1200

bench: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@tools/check-format.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
