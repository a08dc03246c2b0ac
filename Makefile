# The two entry points: `make run` builds the program alone and extracts the
# bundled sample archive; `make check` builds everything with g++, runs every
# test, builds the program again with clang++, a warning failing either build,
# builds, installs and removes the Debian package, and then cross-builds the
# Windows program and runs its tests under wine (what CI runs).
# `make test` is the quicker loop: one build, every test.
BUILD_DIR ?= build
SAMPLE ?= examples/sample.crlvn
JOBS ?= $(shell nproc)

# ccache, once installed, makes a second run rebuild only what changed, also
# from another clone of the tree.
ifneq ($(shell command -v ccache 2>/dev/null),)
LAUNCHER := -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
# The compiler's own dependency list instead of a second preprocessor run,
# so that a cold cache costs little.
export CCACHE_DEPEND := 1
endif

.PHONY: deps configure build program run test check bench clean package package-test
.PHONY: windows-deps windows-configure windows-smoke windows windows-check

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) \
	  $(CONFIGURE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The program and the libraries it links, no tests or benchmarks.
program: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target coralvane

run: program
	CRLVNCLI_ALLOW_ROOT=1 ./$(BUILD_DIR)/coralvane extract --yes --verify \
	  --outputdir ./sample-output $(SAMPLE)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The check's builds optimise as the others do but leave out debug
# information, which is a third of their compile time.
CHECK_FLAGS := -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"

# While the Linux builds and tests run, the Windows libraries (when not built
# yet) build on the cores those leave idle; windows-check waits for them.
check: deps
	./scripts/windows-deps.sh --start
	CXXFLAGS="$(CXXFLAGS) -Werror" $(MAKE) test BUILD_DIR=build-check-gcc JOBS=$(JOBS) \
	  CONFIGURE_FLAGS='$(CHECK_FLAGS)'
	cmake -S . -B build-check-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) \
	  $(CHECK_FLAGS) \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$(CXXFLAGS) -Werror"
	cmake --build build-check-clang -j $(JOBS) --target coralvane
	BUILD_DIR=build-check-gcc JOBS=$(JOBS) ./scripts/package-test.sh
	CXXFLAGS="$(CXXFLAGS) -Werror" $(MAKE) windows-check \
	  WINDOWS_BUILD_DIR=build-check-windows JOBS=$(JOBS)

# The Debian package: the program, its manual page and documents.
package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target coralvane coralvane_docs
	cd $(BUILD_DIR) && cpack -G DEB

# Builds the package, checks it, installs it, runs it and removes it again.
package-test: configure
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) ./scripts/package-test.sh

bench: build
	BUILD_DIR=$(BUILD_DIR) ./bench/run.sh
	BUILD_DIR=$(BUILD_DIR) ./bench/extract_bench.sh
	BUILD_DIR=$(BUILD_DIR) ./bench/db_import_bench.sh
	./$(BUILD_DIR)/bench/search_replace_bench

clean:
	rm -rf $(BUILD_DIR) build-check-gcc build-check-clang build-check-windows $(WINDOWS_BUILD_DIR)

# The Windows cross-build (HACKING.md, "Windows build"): its libraries are
# built once into a prefix outside the clone, then reused.
WINDOWS_BUILD_DIR ?= build-windows
WINDOWS_SMOKE ?= OFF

windows-deps:
	./scripts/windows-deps.sh

windows-configure: windows-deps
	cmake -S . -B $(WINDOWS_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCORALVANE_TESTS=ON -DCORALVANE_BENCH=OFF -DCORALVANE_WINDOWS_SMOKE=$(WINDOWS_SMOKE)

# Links every library into a Windows program and a GoogleTest program,
# checks that they import system DLLs only, and runs both under wine.
windows-smoke: WINDOWS_SMOKE = ON
windows-smoke: windows-configure
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) --target windows_smoke windows_smoke_test
	./scripts/check-windows-imports.sh $(WINDOWS_BUILD_DIR)/windows_smoke.exe \
	  $(WINDOWS_BUILD_DIR)/windows_smoke_test.exe
	./scripts/with-wine.sh ctest --test-dir $(WINDOWS_BUILD_DIR) --output-on-failure -V \
	  -R '^windows_smoke'

# coralvane.exe, checked to import system DLLs only, and the zip of it with
# the README, the manual and the libraries' licences.
windows: windows-configure
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) --target coralvane coralvane_manual
	./scripts/check-windows-imports.sh $(WINDOWS_BUILD_DIR)/coralvane.exe
	cd $(WINDOWS_BUILD_DIR) && cpack -G ZIP

# The program, the zip and the unit tests, run under wine.
windows-check: windows
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	./scripts/with-wine.sh ctest --test-dir $(WINDOWS_BUILD_DIR) --output-on-failure \
	  -j $(JOBS) --timeout 300

# libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang++), each run for FUZZ_SECONDS (default 600); see fuzz/run.sh.
.PHONY: fuzz
fuzz:
	./fuzz/run.sh
