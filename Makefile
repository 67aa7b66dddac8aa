# Front for CMake. `make example` runs Veskaro on the bundled example node;
# `make test` builds everything and runs every test, also under the sanitizers.
# `make bench` times whole runs of the built programs beside crashmail and a
# floor program (bench/README.md); it is never part of `make test`.
JOBS ?= 2
BUILD ?= build
SAN_BUILD ?= build-sanitize

.PHONY: all deps build test test-plain test-sanitize example bench clean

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

VESKARO ?= $(BUILD)/veskaro
VESKARO_SETUP ?= $(BUILD)/tools/veskaro-setup
VESKARO_NODELIST ?= $(BUILD)/tools/veskaro-nodelist

bench: build
	@python3 bench/whole_process.py --veskaro $(VESKARO) --setup $(VESKARO_SETUP) \
	  --nodelist $(VESKARO_NODELIST) --out $(BUILD)/bench

example: build
	@scripts/run-example $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
