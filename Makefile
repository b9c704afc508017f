# SPDX-License-Identifier: MIT
# A thin wrapper over CMake: `make run` builds the program alone and starts it
# on the sample data; `make test` builds and runs every test. `make help` lists
# the rest.
BUILD ?= build
# The parallelism of builds and test runs; make -j and MAKEFLAGS do not reach
# cmake --build or ctest.
JOBS ?= $(or $(CMAKE_BUILD_PARALLEL_LEVEL),$(shell nproc 2>/dev/null || echo 2))
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
MAKEFLAGS += --no-print-directory

.PHONY: all build run test unit sanitize-test scalar-test tsan-test arm64-test windows-test windows-package monkey fuzz bench install \
        package format check-format clean help check-tools configure configure-tests

all: build

help:
	@echo "make run            build the program alone and start it on the sample data (sample/)"
	@echo "make test           build and run every test, then print the figures they measured"
	@echo "make unit           build and run the unit tests alone (ctest -L unit)"
	@echo "make build          build the program, and the tests and benchmarks once configured"
	@echo "make sanitize-test  the tests again under AddressSanitizer and UndefinedBehaviorSanitizer"
	@echo "make scalar-test    the search and data-file tests built without vector kernels"
	@echo "make tsan-test      the search, data-file and mapped-check tests under ThreadSanitizer"
	@echo "make arm64-test     the unit tests cross built for AArch64, run under qemu-aarch64"
	@echo "make windows-test   the unit tests and a session in tmux, cross built for 64-bit Windows, run under wine"
	@echo "make windows-package  zorvek.exe for 64-bit Windows with the README, licence and sample, zipped"
	@echo "make monkey         random keys over random data files in tmux (SESSIONS=N, default 240)"
	@echo "make fuzz           the libFuzzer targets with clang (FUZZ_SECONDS=N each, default 60)"
	@echo "make bench          the scan beside rg, grep, wc -l, cat and the bare read, as ratios (BENCH_ARGS='256 --runs 3')"
	@echo "make install        the package's hardened build: the program and zorvek-check, their man pages, README, changelog and example (PREFIX, DESTDIR)"
	@echo "make package        build the hardened Debian package into $(PACKAGE_BUILD)/package/"
	@echo "make format         clang-format every source file in place"
	@echo "make check-format   fail if a source file is not formatted"
	@echo "make clean          remove the build directories"
	@echo "Variables: BUILD=dir (default build), JOBS=n (default CMAKE_BUILD_PARALLEL_LEVEL, else nproc), CMAKE_FLAGS='-D...', CTEST_FLAGS='-R ...'"

check-tools:
	@command -v cmake >/dev/null || { echo "cmake is missing: apt-get install cmake"; exit 1; }
	@command -v g++ >/dev/null || command -v c++ >/dev/null \
	  || { echo "g++ is missing: apt-get install g++"; exit 1; }

# Configures $(BUILD) afresh whenever CMAKE_FLAGS differ from the last
# configure's: a flag left out must not live on in the cache. $(1) is
# BUILD_TESTING for a build directory that does not exist yet.
define configure
	@flags='$(CMAKE_FLAGS)'; stamp='$(BUILD)/.make-cmake-flags'; \
	if [ ! -f '$(BUILD)/CMakeCache.txt' ] || [ "$$(cat "$$stamp" 2>/dev/null)" != "$$flags" ]; then \
	  rm -f '$(BUILD)/CMakeCache.txt' "$$stamp"; \
	  cmake -S . -B '$(BUILD)' -DBUILD_TESTING=$(1) $(CMAKE_FLAGS) && echo "$$flags" > "$$stamp"; \
	fi
endef

configure: check-tools
	$(call configure,OFF)

# The tests need their build directory configured with them.
configure-tests: check-tools
	$(call configure,ON)
	@grep -q '^BUILD_TESTING:BOOL=ON' '$(BUILD)/CMakeCache.txt' \
	  || cmake -S . -B '$(BUILD)' -DBUILD_TESTING=ON

build: configure
	cmake --build '$(BUILD)' -j $(JOBS)

run: configure
	cmake --build '$(BUILD)' -j $(JOBS) --target zorvek
	cd sample && '$(abspath $(BUILD))/zorvek'

# The figures the tests print ("figure: ...") are gathered from ctest's log,
# whether the tests passed or not.
test: configure-tests
	cmake --build '$(BUILD)' -j $(JOBS)
	@status=0; ctest --test-dir '$(BUILD)' --output-on-failure -j $(JOBS) $(CTEST_FLAGS) || status=$$?; \
	echo "Figures measured:"; \
	grep -h '^figure: ' '$(BUILD)/Testing/Temporary/LastTest.log' | sed 's/^figure: /  /' | sort; \
	exit $$status

unit:
	$(MAKE) test CTEST_FLAGS="-L unit $(CTEST_FLAGS)"

sanitize-test:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DZORVEK_SANITIZE=ON $(CMAKE_FLAGS)"

# The search and data-file tests with the vector kernels left out, as on a
# CPU without them.
scalar-test:
	$(MAKE) configure-tests BUILD=build-scalar CMAKE_FLAGS="-DZORVEK_SIMD=OFF $(CMAKE_FLAGS)"
	cmake --build build-scalar -j $(JOBS) --target unit_tests
	build-scalar/tests/unit_tests --gtest_filter='Search*:DataFile*:ScanKernels*:Filters*:JobPool*:CpuBudget*'

# The same tests under ThreadSanitizer: the search's threads share the file's
# rounds, and the checker's chunks their counts.
tsan-test:
	$(MAKE) configure-tests BUILD=build-tsan CMAKE_FLAGS="-DZORVEK_TSAN=ON $(CMAKE_FLAGS)"
	cmake --build build-tsan -j $(JOBS) --target unit_tests
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/unit_tests --gtest_filter='Search*:DataFile*:ScanKernels*:Filters*:JobPool*:CpuBudget*:CheckMapped*'

# The unit tests built for 64-bit ARM with Debian's cross compiler and run
# under qemu-aarch64, the NEON kernel compared with the plain one among them.
# Left out: under qemu a program killed by SIGQUIT has qemu's own core-dump
# notice written after its last bytes, and qemu keeps the two highest
# real-time signals for itself, so their default action cannot be seen there.
ARM64_EXCLUDED = TerminalTty.FatalSignalsGiveTheTerminalBackAndEndByTheSignal|FatalSignals.NamesEverySignalWhoseDefaultEndsTheProcess
arm64-test:
	$(MAKE) configure-tests BUILD=build-arm64 \
	  CMAKE_FLAGS="-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(CMAKE_FLAGS)"
	cmake --build build-arm64 -j $(JOBS)
	QEMU_LD_PREFIX=/usr/aarch64-linux-gnu ctest --test-dir build-arm64 -L unit -j $(JOBS) \
	  --output-on-failure --no-tests=error -E '^($(ARM64_EXCLUDED))$$' $(CTEST_FLAGS)

# The unit tests cross built for 64-bit Windows with mingw-w64 and run under
# wine, in a wine prefix of their own inside the build directory, then a
# session of zorvek.exe in tmux, and zorvek.exe beside the Linux build of
# $(BUILD) given the same keys, cell for cell. The tests that need fork,
# signals, /proc, POSIX file types or a tty are not built for Windows at all
# (tests/CMakeLists.txt); the fake terminal runs its scripts in-process there.
# Left out besides: none yet.
WINDOWS_EXCLUDED =
WINDOWS_ENV = WINEPREFIX='$(CURDIR)/build-windows/wine' WINEDEBUG=-all
windows-test:
	$(MAKE) configure-tests BUILD=build-windows \
	  CMAKE_FLAGS="-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/x86_64-w64-mingw32.cmake $(CMAKE_FLAGS)"
	$(WINDOWS_ENV) cmake --build build-windows -j $(JOBS)
	$(WINDOWS_ENV) ctest --test-dir build-windows -L unit -j $(JOBS) --output-on-failure \
	  --no-tests=error $(if $(WINDOWS_EXCLUDED),-E '^($(WINDOWS_EXCLUDED))$$') $(CTEST_FLAGS)
	$(WINDOWS_ENV) bash tests/e2e/windows/session_test.sh build-windows/zorvek.exe
	$(MAKE) configure-tests
	cmake --build '$(BUILD)' -j $(JOBS) --target zorvek
	$(WINDOWS_ENV) bash tests/e2e/windows/same_screens_test.sh build-windows/zorvek.exe '$(BUILD)/zorvek'

# One static zorvek.exe, stripped, with the README, the licence and the
# sample data, in a zip: Windows opens it without any other tool.
VERSION := $(shell grep -m1 -o 'zorvek VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
WINDOWS_PACKAGE = build-windows-package/zorvek-$(VERSION)-windows-x86_64
windows-package:
	$(MAKE) configure BUILD=build-windows-package \
	  CMAKE_FLAGS="-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)"
	cmake --build build-windows-package -j $(JOBS) --target zorvek
	rm -rf '$(WINDOWS_PACKAGE)' '$(WINDOWS_PACKAGE).zip'
	mkdir -p '$(WINDOWS_PACKAGE)'
	x86_64-w64-mingw32-strip -o '$(WINDOWS_PACKAGE)/zorvek.exe' build-windows-package/zorvek.exe
	cp README.md LICENSE sample/ZORVEK_2006.dat '$(WINDOWS_PACKAGE)/'
	cd build-windows-package && cmake -E tar cf '$(notdir $(WINDOWS_PACKAGE)).zip' --format=zip \
	  '$(notdir $(WINDOWS_PACKAGE))'
	@echo "built $(WINDOWS_PACKAGE).zip"

monkey:
	$(MAKE) configure-tests BUILD=build-sanitize CMAKE_FLAGS="-DZORVEK_SANITIZE=ON $(CMAKE_FLAGS)"
	cmake --build build-sanitize -j $(JOBS) --target zorvek
	tests/e2e/monkey.sh build-sanitize/zorvek $(or $(SESSIONS),240)

fuzz:
	JOBS=$(JOBS) fuzz/run.sh $(or $(FUZZ_SECONDS),60)

# The scan beside rg, grep, wc -l and cat on generated files, on a Release build.
# BENCH_ARGS for a quick run, e.g. BENCH_ARGS="256 --sizes 64,256 --runs 3".
bench:
	$(MAKE) build BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DZORVEK_BENCHMARKS=ON $(CMAKE_FLAGS)"
	bench/scan_side_by_side.py build-release $(BENCH_ARGS)

# The package and `make install` ship one build, each in a directory of its
# own: Release, with the hardening flags Debian gives its packages, and every
# file time the last commit's, so that two builds of one commit are byte for
# byte the same. Configured afresh each time, since the flags come from
# outside the cache; $(1) is the build directory, $(2) the install prefix,
# which the installed docs name. The commands that follow it on its line
# see the same SOURCE_DATE_EPOCH.
define configure_hardened
command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags is missing: apt-get install dpkg-dev"; exit 1; }; \
	rm -f '$(1)/CMakeCache.txt'; \
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	export SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct 2>/dev/null || date +%s); \
	cmake -S . -B '$(1)' -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX='$(2)' \
	  -DZORVEK_REQUIRE_CHECKER=ON \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" $(CMAKE_FLAGS)
endef

INSTALL_BUILD ?= build-install
install: check-tools
	$(call configure_hardened,$(INSTALL_BUILD),$(abspath $(PREFIX))) \
	&& cmake --build '$(INSTALL_BUILD)' -j $(JOBS) --target zorvek zorvek-check \
	&& DESTDIR='$(DESTDIR)' cmake --install '$(INSTALL_BUILD)' --strip

PACKAGE_BUILD ?= build-package
package: check-tools
	$(call configure_hardened,$(PACKAGE_BUILD),/usr) \
	&& cmake --build '$(PACKAGE_BUILD)' -j $(JOBS) --target zorvek zorvek-check \
	&& cd '$(PACKAGE_BUILD)' && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

check-format:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf build build-*$(if $(filter-out build,$(BUILD)), '$(BUILD)')
