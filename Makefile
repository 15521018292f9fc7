# `make test` and `make run ARGS="..."` set up a fresh Debian machine, build and go.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: deps configure build test run asan bench format format-check clean windows test-windows

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >&2

configure: deps $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j$(JOBS) >&2

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target zentrivo >&2
	@$(BUILD)/zentrivo $(ARGS)

# Address and undefined-behaviour sanitizers over the whole suite (build-asan/):
# -O1 with line tables, the test program run in parallel shards (scripts/asan).
ASAN_BUILD ?= build-asan
asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DZENTRIVO_SANITIZE=ON -DZENTRIVO_LEAN_STARTUP=OFF -DZENTRIVO_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
	  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS) >&2
	@JOBS=$(JOBS) scripts/asan $(ASAN_BUILD)

bench: configure
	@cmake --build $(BUILD) -j$(JOBS) $(patsubst bench/%.cpp,--target %,$(wildcard bench/*_bench.cpp)) \
	  --target grep_cli >&2

# Windows x86-64: cross-built with mingw-w64 (libraries cached outside the clone by
# scripts/build-windows-deps), tested under wine.
WIN_BUILD ?= build-windows

windows: deps
	@JOBS=$(JOBS) scripts/build-windows-deps
	@[ -f $(WIN_BUILD)/build.ninja ] || cmake -S . -B $(WIN_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >&2
	@cmake --build $(WIN_BUILD) -j$(JOBS) >&2

test-windows: windows
	@JOBS=$(JOBS) scripts/test-windows $(WIN_BUILD)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

# Fails and names the files that clang-format would change.
format-check:
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz $(WIN_BUILD)

# libFuzzer targets (clang, build-fuzz/), each run FUZZ_SECONDS seconds; a failing
# input is left under fuzz/crashes/. See fuzz/README.md.
FUZZ_SECONDS ?= 60
FUZZ_TIMEOUT ?= 1
FUZZ_SEED ?= 0
.PHONY: fuzz
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TIMEOUT=$(FUZZ_TIMEOUT) FUZZ_SEED=$(FUZZ_SEED) JOBS=$(JOBS) scripts/fuzz
