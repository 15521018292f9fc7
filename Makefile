# `make test` and `make run ARGS="..."` set up a fresh Debian machine, build and go.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: deps configure build test run asan bench format format-check clean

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

# Address and undefined-behaviour sanitizers over the whole suite.
asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DZENTRIVO_SANITIZE=ON -DZENTRIVO_LEAN_STARTUP=OFF -DCMAKE_BUILD_TYPE=Debug"

bench: configure
	@cmake --build $(BUILD) -j$(JOBS) $(patsubst bench/%.cpp,--target %,$(wildcard bench/*_bench.cpp)) >&2

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

# Fails and names the files that clang-format would change.
format-check:
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) build-asan build-fuzz

# libFuzzer targets (clang, build-fuzz/), each run FUZZ_SECONDS seconds; a failing
# input is left under fuzz/crashes/. See fuzz/README.md.
FUZZ_SECONDS ?= 60
FUZZ_TIMEOUT ?= 1
.PHONY: fuzz
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TIMEOUT=$(FUZZ_TIMEOUT) JOBS=$(JOBS) scripts/fuzz
