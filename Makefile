# Front for CMake. `make example` builds only the three programs (in
# $(EXAMPLE_BUILD), no tests, no benchmarks) and runs Veskaro on the bundled
# example node;
# `make test` builds everything and runs every test, also under the sanitizers.
# `make crash-test` kills Veskaro at every write-side system call and checks
# the node after each kill (VESKARO_BIN=... to test another binary,
# CRASH_ARGS=--quick or e.g. CRASH_ARGS="--jobs move -v").
# `make bench` times whole runs of the built programs beside crashmail and a
# floor program (bench/README.md); it is never part of `make test`.
# `make build` only builds; `make deps` installs what is missing (apt-get).
JOBS ?= 2
BUILD ?= build
SAN_BUILD ?= build-sanitize
EXAMPLE_BUILD ?= build-example
VESKARO_BIN ?= $(BUILD)/veskaro
VESKARO_SETUP ?= $(BUILD)/tools/veskaro-setup
VESKARO_NODELIST ?= $(BUILD)/tools/veskaro-nodelist
# The labels the sanitizer build leaves out (peers, package, crash and
# budget runs test the plain build's binaries); scripts/run-tests reads it.
SANITIZE_EXCLUDE := $(shell sed -n 's/^sanitize_exclude="\(.*\)"/\1/p' scripts/run-tests)

.PHONY: all deps build test test-plain test-sanitize example crash-test bench clean

all: build

deps:
	@scripts/install-deps --peers

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

test-sanitize:
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKARO_SANITIZE=ON -DVESKARO_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600 -LE '$(SANITIZE_EXCLUDE)'

test: deps
	@scripts/run-tests

crash-test: build
	@python3 tests/crash/crash_harness.py --veskaro $(VESKARO_BIN) --setup $(VESKARO_SETUP) $(CRASH_ARGS)

bench: build
	@python3 bench/whole_process.py --veskaro $(VESKARO_BIN) --setup $(VESKARO_SETUP) \
	  --nodelist $(VESKARO_NODELIST) --out $(BUILD)/bench
	@python3 bench/status_bench.py --status $(BUILD)/tools/veskaro-status --setup $(VESKARO_SETUP) \
	  --out $(BUILD)/bench

# Only what the three programs need: a compiler, CMake and Ninja; no debug
# information, which would cost a quarter of the compile time.
example:
	@scripts/install-deps --build-only
	@cmake -S . -B $(EXAMPLE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
	  -DVESKARO_TESTS=OFF -DVESKARO_BENCH=OFF >/dev/null
	@cmake --build $(EXAMPLE_BUILD) -j $(JOBS) --target veskaro veskaro-setup veskaro-nodelist
	@scripts/run-example $(EXAMPLE_BUILD)

clean:
	rm -rf build build-* $(BUILD) $(SAN_BUILD) $(EXAMPLE_BUILD)
