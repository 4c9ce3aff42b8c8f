# Mixora: `make test` and `make demo` install what is missing, configure, build and run.
# Release build (make build, make bench, make scale): build/release. Sanitized test builds
# (make test): build/asan (ASan + UBSan, every test) and build/tsan (ThreadSanitizer: the threaded
# transports and the registry they feed); make test also builds the fuzz targets with clang in
# build/fuzz, so that a warning only clang gives cannot break `make fuzz` unseen.

JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan
TSAN_DIR := build/tsan
# Tests of code that shares data between threads (the transports, the Vorta server and the
# registry fed by the transports' threads; the Fenlo processing on an audio thread of its own
# while the message thread and the host's threads apply, audition, save and restore; the service
# clients' request threads; the page bridge's server threads; the plug-in catalogue's scan thread),
# run once more under ThreadSanitizer.
TSAN_TARGETS := mxo_core_tests mxo_socket_peer mxo_shm_peer vorta_tests fenlo_effect_tests fenlo_instrument_tests fenlo_midi_tests \
	mxo_host_tests mxo_planner_tests mxo_hosting_tests
TSAN_TESTS := Socket|SharedMemory|InProcess|VortaServer|FenloRegistry|FenloAudioThread\.|SessionRunner\.|FenloAndVorta\.|FenloStateTest\.ARestoreFromAnotherThread|FenloMidiStateTest\.ARestoreFromTheHostsThread|FenloMidiProcessorTest\.TheAudioThreadRunsBeside|AuditionHandoff\.TheAudioThreadNeverSeesAHalfWrittenAudition|ProxyClient\.|VortaAccount\.|ServiceStatusTest\.|TurnLoop\.|MainRoad\.|WebBridge\.|VortaEditorTest\.|PluginCatalogueTest\.|CatalogueScanTest\.|HostingProbe\.|HostedSlot|SlotEdits|PluginReporter|FenloProcessorVariant\.AHostedPlugin|FenloMessagingTest\.TheVortasHostedPlugin
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
GENERATOR = $$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# libFuzzer needs clang: a build of its own, sanitized, every target instrumented for coverage,
# configured and built alike by `make fuzz` and `make test`.
FUZZ_CONFIGURE = cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMXO_SANITIZE=ON -DMXO_FUZZ=ON -DMXO_BUILD_TESTS=OFF
FUZZ_BUILD = cmake --build $(FUZZ_DIR) -j $(JOBS) --target mxo_fuzz_all

SCALE_DIR := build/scale
# make scale SCALE_ARGS="--tracks 32 --seconds 5": what scripts/scale-session.mjs takes.
SCALE_ARGS ?=

.PHONY: deps build test bench scale fuzz demo clean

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
	@$(FUZZ_CONFIGURE) >/dev/null
	@$(FUZZ_BUILD)

bench: build
	@for b in $(RELEASE_DIR)/bench/mxo_*_bench; do echo "== $$b"; "$$b" || exit 1; done

# A session of one Fenlo with every module on and one of 64 in mixora-host, as fast as possible:
# seconds of audio per CPU second per track, and their ratio.
scale: deps
	@cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DMXO_BUILD_BENCH=ON >/dev/null
	@echo "Building mixora-host and Brevant Fenlo (compiler output: $(RELEASE_DIR)/scale-build.log)..."
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target mixora-host BrevantFenlo_VST3 BrevantFenlo_Helpers \
		>$(RELEASE_DIR)/scale-build.log 2>&1 || { tail -n 30 $(RELEASE_DIR)/scale-build.log; exit 1; }
	@node scripts/scale-session.mjs $(RELEASE_DIR)/host/mixora-host \
		"$(RELEASE_DIR)/fenlo/BrevantFenlo_artefacts/Release/VST3/Brevant Fenlo.vst3" $(SCALE_DIR) $(SCALE_ARGS)

fuzz: deps
	@$(FUZZ_CONFIGURE) >/dev/null
	@$(FUZZ_BUILD)
	@scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

demo: deps
	@cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DMXO_BUILD_BENCH=ON >/dev/null
	@scripts/demo.sh $(RELEASE_DIR) $(JOBS)

clean:
	rm -rf build
