# A thin wrapper over CMake: `make run` starts the program on the sample data,
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test sanitize-test scalar-test tsan-test monkey fuzz bench format check-tools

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

# The search and data-file tests with the vector kernels left out, as on a
# CPU without them.
scalar-test: check-tools
	cmake -S . -B build-scalar -DZORVEK_SIMD=OFF $(CMAKE_FLAGS)
	cmake --build build-scalar -j $(JOBS) --target unit_tests
	build-scalar/tests/unit_tests --gtest_filter='Search*:DataFile*:ScanKernels*'

# The same tests under ThreadSanitizer: the search's threads share the file's
# rounds.
tsan-test: check-tools
	cmake -S . -B build-tsan -DZORVEK_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target unit_tests
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/unit_tests --gtest_filter='Search*:DataFile*:ScanKernels*'

# Random keys over random data files, in many tmux sessions at once.
monkey:
	$(MAKE) build BUILD=build-sanitize CMAKE_FLAGS="-DZORVEK_SANITIZE=ON $(CMAKE_FLAGS)"
	tests/e2e/monkey.sh build-sanitize/zorvek $(or $(SESSIONS),240)

# The libFuzzer targets (clang): corpus replay, then FUZZ_SECONDS of fuzzing each.
fuzz:
	fuzz/run.sh $(or $(FUZZ_SECONDS),60)

bench: build
	bench/scan_vs_grep.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
