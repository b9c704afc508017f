# A thin wrapper over CMake: `make run` starts the program on the sample data,
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test sanitize-test monkey fuzz bench format check-tools

all: build

check-tools:
	@command -v cmake >/dev/null || { echo "cmake is missing: apt-get install cmake"; exit 1; }
	@command -v g++ >/dev/null || { echo "g++ is missing: apt-get install g++"; exit 1; }
	@test -f /usr/include/gtest/gtest.h || { echo "GoogleTest is missing: apt-get install libgtest-dev"; exit 1; }

$(BUILD)/CMakeCache.txt: | check-tools
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: check-tools $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd sample && ../$(BUILD)/zorvek

test: build
	@command -v tmux >/dev/null || { echo "tmux is missing: apt-get install tmux"; exit 1; }
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-test:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DZORVEK_SANITIZE=ON $(CMAKE_FLAGS)"

# Random keys over random data files, in many tmux sessions at once.
monkey:
	$(MAKE) build BUILD=build-sanitize CMAKE_FLAGS="-DZORVEK_SANITIZE=ON $(CMAKE_FLAGS)"
	tests/e2e/monkey.sh build-sanitize/zorvek $(or $(SESSIONS),240)

# The libFuzzer targets (clang): corpus replay, then FUZZ_SECONDS of fuzzing each.
fuzz:
	fuzz/run.sh $(or $(FUZZ_SECONDS),60)

# The scan beside rg, grep, wc -l and cat on generated files, on a Release build.
# BENCH_ARGS for a quick run, e.g. BENCH_ARGS="256 --sizes 64,256 --runs 3".
bench:
	$(MAKE) build BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)"
	bench/scan_side_by_side.py build-release $(BENCH_ARGS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
