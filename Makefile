# The two entry points: `make run` builds the program alone and extracts the
# bundled sample archive; `make test` builds everything and runs every test.
BUILD_DIR ?= build
SAMPLE ?= examples/sample.crlvn
JOBS ?= $(shell nproc)

.PHONY: deps configure build program run test bench clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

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

bench: build
	BUILD_DIR=$(BUILD_DIR) ./bench/run.sh
	BUILD_DIR=$(BUILD_DIR) ./bench/extract_bench.sh
	BUILD_DIR=$(BUILD_DIR) ./bench/db_import_bench.sh

clean:
	rm -rf $(BUILD_DIR)
