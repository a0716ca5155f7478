# The two commands: `make run` tries the program against the built-in simulated CP-290,
# `make test` runs the whole test suite. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps bench deb clean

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

# The Debian package: a Release tree of its own without the tests, packed by CPack, then checked
# by lintian, which fails the target on an error (LINTIAN_FAIL_ON=error,warning for warnings
# too, as CI does). Compiled with Debian's hardening flags.
DEB_BUILD ?= build-deb
LINTIAN_FAIL_ON ?= error

deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb: deps
	@scripts/install-deps.sh --package
	@cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVO_TESTS=OFF -DHALVO_WERROR=OFF \
	  -DHALVO_SYSTEM_UNIT_DIR=/lib/systemd/system \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS) --target halvo_installed
	@rm -f $(DEB_BUILD)/*.deb
	@cd $(DEB_BUILD) && cpack -G DEB
	@lintian --fail-on $(LINTIAN_FAIL_ON) --display-info $(DEB_BUILD)/*.deb
	@echo "deb: $$(ls $(DEB_BUILD)/*.deb)"

clean:
	rm -rf $(BUILD) build-asan build-release build-fuzz $(DEB_BUILD)

# A month of cp290 serve against the simulated CP-290 on virtual time, for three seeds in three
# places (summer time in Berlin, polar day in Tromsø, the southern autumn in Sydney): the
# pictures, summaries and fired logs land under $(BUILD)/soak/. Then the process-level soak: the
# built programs as a user runs them (cp290-sim, mosquitto, cp290 serve --mqtt) with real faults,
# PROCESS_SOAK_HOURS simulated hours at PROCESS_SOAK_RATE times the wall's speed (libfaketime).
SOAK_SEEDS ?= 7 8 9
PROCESS_SOAK_HOURS ?= 2
PROCESS_SOAK_RATE ?= 24
PROCESS_SOAK_SEED ?= 7
.PHONY: soak
soak: build
	@scripts/install-deps.sh --soak
	@mkdir -p $(BUILD)/soak
	@set -e; for place in "berlin Europe/Berlin 52.52,13.40 2027-03-20" \
	    "tromso Europe/Oslo 69.65,18.96 2027-05-05" \
	    "sydney Australia/Sydney -33.87,151.21 2027-03-20"; do \
	  set -- $$place; \
	  for seed in $(SOAK_SEEDS); do \
	    out=$(BUILD)/soak/$$1-$$seed; \
	    printf '%s seed %s: ' $$1 $$seed; \
	    $(BUILD)/tests/soak/cp290-soak --days 31 --seed $$seed --zone $$2 --location $$3 \
	      --start $$4 --schedule tests/soak/schedules/$$1.txt --faults all \
	      --fired-log $$out.jsonl --report $$out.svg --json $$out.json > $$out.txt \
	      || { tail -80 $$out.txt; exit 1; }; \
	    tail -1 $$out.txt; \
	  done; \
	done
	@printf 'process soak seed %s: ' $(PROCESS_SOAK_SEED); \
	  tests/soak/process_soak.py --build $(BUILD) --hours $(PROCESS_SOAK_HOURS) \
	    --rate $(PROCESS_SOAK_RATE) --seed $(PROCESS_SOAK_SEED) > $(BUILD)/soak/process.txt \
	    || { tail -80 $(BUILD)/soak/process.txt; exit 1; }; \
	  tail -1 $(BUILD)/soak/process.txt
