# Front for CMake. `make example` runs Veskaro on the bundled example node;
# `make test` builds everything and runs every test, also under the sanitizers.
# `make crash-test` kills Veskaro at every write-side system call and checks
# the node after each kill (VESKARO_BIN=... to test another binary,
# CRASH_ARGS=--quick or e.g. CRASH_ARGS="--jobs move -v").
JOBS ?= 2
BUILD ?= build
SAN_BUILD ?= build-sanitize
VESKARO_BIN ?= $(BUILD)/veskaro
VESKARO_SETUP ?= $(BUILD)/tools/veskaro-setup

.PHONY: all deps build test test-plain test-sanitize example crash-test clean

all: build

deps:
	@scripts/install-deps --peers

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKARO_SANITIZE=ON -DVESKARO_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600 -LE interop

test:
	@scripts/run-tests

crash-test: build
	@python3 tests/crash/crash_harness.py --veskaro $(VESKARO_BIN) --setup $(VESKARO_SETUP) $(CRASH_ARGS)

example: build
	@scripts/run-example $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
