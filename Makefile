# Thin front of the CMake build: configures once per build folder, then forwards.
#   make          build everything (build/)
#   make test     install what is missing, build, run every test through CTest
#   make sanitize the same under AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize/)
#   make demo     run the plug-ins through the host on the sample installer
#   make bench    build and run the benchmarks
#   make format   format the sources with .clang-format

BUILD    ?= build
SANITIZE ?= build-sanitize
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake

.PHONY: all deps test sanitize demo bench format clean

all: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

$(SANITIZE)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE) $(CMAKE_FLAGS) -DXCOD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps $(SANITIZE)/CMakeCache.txt
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

demo: all
	bash scripts/demo $(BUILD)

bench: all
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	bash scripts/bench $(BUILD)

format:
	find platform plugin_frame ZI_common sweeper phrasebook host tests bench \
	  -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SANITIZE)
