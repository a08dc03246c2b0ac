# The two entry points: `make run` builds the tool and extracts the bundled
# sample archive; `make test` builds everything and runs every test.
BUILD_DIR ?= build
SAMPLE ?= examples/sample.crlvn
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	CRLVNCLI_ALLOW_ROOT=1 ./$(BUILD_DIR)/coralvane extract --yes --verify \
	  --outputdir ./sample-output $(SAMPLE)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	BUILD_DIR=$(BUILD_DIR) ./bench/run.sh
	BUILD_DIR=$(BUILD_DIR) ./bench/extract_bench.sh

clean:
	rm -rf $(BUILD_DIR)

# libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang++), each run for FUZZ_SECONDS (default 600); see fuzz/run.sh.
.PHONY: fuzz
fuzz:
	./fuzz/run.sh
