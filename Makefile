# The two commands: `make run` tries the program against the built-in simulated CP-290,
# `make test` runs the whole test suite. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps bench clean

deps:
	@scripts/install-deps.sh

# A user's own build takes warnings as warnings; the test build (and CI) takes them as errors.
WERROR ?= OFF

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/halvo

test: WERROR = ON
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Benchmarks build a Release tree of their own, so the test build keeps its settings.
BENCH_BUILD ?= build-release

bench: deps
	@scripts/install-deps.sh --bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVO_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@BUILD=$(BENCH_BUILD) bench/run

clean:
	rm -rf $(BUILD) build-asan build-release build-fuzz
