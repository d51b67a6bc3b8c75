# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all setup build run test bench tsan asan fuzz clean

all: build

setup:
	@./scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@./scripts/run.sh $(BUILD)/run

# Every test: the Release tree, then the tests that also run under the
# sanitizers (labelled asan and tsan) in their own trees.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@$(MAKE) --no-print-directory asan tsan

bench: build
	@$(BUILD)/bench/qt_bench --benchmark_counters_tabular=true

# Sanitizer configurations, each in its own build tree with only the
# programs its labelled tests need: ThreadSanitizer for the map and chunk
# concurrency tests, AddressSanitizer with UBSan for the decoders of outside
# input and the client against the hostile server.
TSAN_TARGETS = unit_tests core_tests
ASAN_TARGETS = unit_tests core_tests quarrytide qt-hostile-server assets qt_default_map

tsan: setup
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j$(JOBS) --target $(TSAN_TARGETS)
	@cd build-tsan && ctest --output-on-failure -L tsan -j$(JOBS)

asan: setup
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_SANITIZE=address >/dev/null
	@cmake --build build-asan -j$(JOBS) --target $(ASAN_TARGETS)
	@cd build-asan && ctest --output-on-failure -L asan -j$(JOBS)

# Fuzzing: every fuzz/fuzz_*.cpp, built with clang (libFuzzer, ASan, UBSan)
# in build-fuzz/, each run for FUZZ_TIME seconds with its corpus kept in
# build-fuzz/corpus/<name>/. A crash leaves its input in build-fuzz/.
FUZZ_TIME ?= 60
fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_SANITIZE=fuzzer >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target qt_fuzz
	@set -e; for f in build-fuzz/fuzz/fuzz_*; do \
		name=$$(basename $$f); mkdir -p build-fuzz/corpus/$$name; \
		echo "fuzz: $$name for $(FUZZ_TIME) s"; \
		(cd build-fuzz && ./fuzz/$$name -max_total_time=$(FUZZ_TIME) -print_final_stats=1 corpus/$$name); \
	done

clean:
	rm -rf $(BUILD) build-tsan build-asan build-fuzz
