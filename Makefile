# Mixora: `make test` and `make demo` install what is missing, configure, build and run.
# Release build (make build, make bench): build/release. Sanitized test builds (make test):
# build/asan (ASan + UBSan, every test) and build/tsan (ThreadSanitizer: the threaded
# transports and the registry they feed).

JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan
TSAN_DIR := build/tsan
# Tests of code that shares data between threads (the transports, the Vorta server and the
# registry fed by the transports' threads), run once more under ThreadSanitizer.
TSAN_TARGETS := mxo_core_tests mxo_socket_peer mxo_shm_peer vorta_tests
TSAN_TESTS := Socket|SharedMemory|InProcess|VortaServer|FenloRegistry
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
GENERATOR = $$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: deps build test bench fuzz demo clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DMXO_BUILD_BENCH=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

test: deps
	@cmake -S . -B $(TEST_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DMXO_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)
	@cmake -S . -B $(TSAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DMXO_TSAN=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	@ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

bench: build
	@for b in $(RELEASE_DIR)/bench/mxo_*_bench; do echo "== $$b"; "$$b" || exit 1; done

# libFuzzer needs clang: a build of its own, sanitized, every target instrumented for coverage.
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DMXO_SANITIZE=ON -DMXO_FUZZ=ON -DMXO_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target mxo_fuzz_all
	@scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

demo: build
	@scripts/demo.sh $(RELEASE_DIR)/host/mixora-host host/sessions/demo.json

clean:
	rm -rf build
