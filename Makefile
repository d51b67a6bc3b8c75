# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all setup build run test bench package tsan asan asan-full fuzz soak clean

all: build

setup:
	@./scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# Only what `make run` starts: the client, the server, the master, the assets
# and the default map (no test programs or benchmarks).
RUN_TARGETS = quarrytide quarrytide-server quarrytide-master assets qt_default_map

run: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target $(RUN_TARGETS)
	@./scripts/run.sh $(BUILD)/run

# Every test: the Release tree, then the tests that also run under the
# sanitizers (labelled asan and tsan) in their own trees.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@$(MAKE) --no-print-directory asan tsan

bench: build
	@$(BUILD)/bench/qt_bench --benchmark_counters_tabular=true

# The three Debian packages (quarrytide, quarrytide-server, quarrytide-master)
# in $(BUILD)/packages. Installing without packages:
#   cmake --install $(BUILD) --prefix PREFIX [--component client|server|master]
package: build
	@cd $(BUILD) && cpack -G DEB

# Sanitizer configurations, each in its own build tree with only the
# programs its labelled tests need: ThreadSanitizer for the map and chunk
# concurrency tests, AddressSanitizer with UBSan for the decoders of outside
# input, the client against the hostile server, the server's rules, config files and
# chat commands, and the master against bad requests.
TSAN_TARGETS = unit_tests core_tests quarrytide-server quarrytide-master
ASAN_TARGETS = unit_tests core_tests server_tests quarrytide quarrytide-server qt-hostile-server assets qt_default_map integration_tests quarrytide-master

tsan: setup
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j$(JOBS) --target $(TSAN_TARGETS)
	@cd build-tsan && ctest --output-on-failure -L tsan -j$(JOBS)

asan: setup
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_SANITIZE=address >/dev/null
	@cmake --build build-asan -j$(JOBS) --target $(ASAN_TARGETS)
	@cd build-asan && ctest --output-on-failure -L asan -j$(JOBS)

# Every unit, integration and end-to-end test (all but the GL group) in
# the AddressSanitizer + UBSan tree: longer than make test can afford, so
# run on its own. The windowed client's GL driver leaks at exit, so leak
# checking is off for the whole run.
asan-full: setup
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_SANITIZE=address >/dev/null
	@cmake --build build-asan -j$(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -L 'unit|integration|e2e' -j$(JOBS)

# Fuzzing: every fuzz/fuzz_*.cpp, built with clang (libFuzzer, ASan, UBSan)
# in build-fuzz/, each run for FUZZ_TIME seconds (or FUZZ_RUNS executions)
# with its corpus kept in build-fuzz/corpus/<name>/, seeded from our own
# encoders, generators and assets (qt-fuzz-seeds; the assets come from the
# Release tree). FUZZ_ONLY picks targets by pattern. A finding leaves its
# input in build-fuzz/.
FUZZ_TIME ?= 60
FUZZ_RUNS ?=
FUZZ_ONLY ?= fuzz_*
FUZZ_LIMIT = $(if $(FUZZ_RUNS),-runs=$(FUZZ_RUNS),-max_total_time=$(FUZZ_TIME))
fuzz: build
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_SANITIZE=fuzzer >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target qt_fuzz qt-fuzz-seeds
	@build-fuzz/fuzz/qt-fuzz-seeds build-fuzz/seeds $(BUILD)/run data/config.ini
	@set -e; for f in build-fuzz/fuzz/$(FUZZ_ONLY); do \
		[ -f $$f ] && [ -x $$f ] || continue; \
		name=$$(basename $$f); corpus=$(CURDIR)/build-fuzz/corpus/$$name; mkdir -p $$corpus; \
		cp -n build-fuzz/seeds/$$name/* $$corpus/ 2>/dev/null || true; \
		echo "fuzz: $$name ($(FUZZ_LIMIT))"; \
		(cd build-fuzz && ./fuzz/$$name $(FUZZ_LIMIT) -print_final_stats=1 -artifact_prefix=$(CURDIR)/build-fuzz/ $$corpus); \
	done

# Soak: our server with SOAK_BOTS bots and the client joined and playing by
# scripted input for SOAK_MINUTES minutes under a private Xvfb; resident
# memory, frame times and leak counts in build/soak/soak.txt. Not part of
# make test.
SOAK_MINUTES ?= 30
SOAK_BOTS ?= 16
soak: build
	@python3 scripts/soak.py --minutes $(SOAK_MINUTES) --bots $(SOAK_BOTS) --out $(BUILD)/soak

clean:
	rm -rf $(BUILD) build-tsan build-asan build-fuzz
