# Thin front of the CMake build: configures once per build folder, then forwards.
#   make          build everything (build/)
#   make test     install what is missing, build, check the back-end's boundary
#                 (scripts/check-backend), run every test through CTest
#   make sanitize the same under AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize/)
#   make demo     build the tools and plug-ins alone and run them on the sample installer
#   make install  install the tools, the platform library, the plug-ins, manual pages and bash
#                 completion: PREFIX (or prefix, default /usr/local), DESTDIR, and GNU's bindir,
#                 libdir, datarootdir, mandir
#   make bench    build and run the benchmarks
#   make fuzz     build the libFuzzer targets (build-fuzz/) and run each for FUZZ_SECONDS
#   make format   format the sources with .clang-format
#   make format-check  fail when a source is not formatted as .clang-format says
# WERROR=ON (as CI sets it) turns compiler warnings into errors.

BUILD    ?= build
SANITIZE ?= build-sanitize
FUZZ     ?= build-fuzz
FUZZ_SECONDS ?= 600
WERROR   ?=
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake
PREFIX   ?= /usr/local
prefix   ?= $(PREFIX)
# GNU's directory variables, passed on when given (CMake's defaults follow prefix).
INSTALL_DIRS = -DCMAKE_INSTALL_PREFIX=$(prefix) \
	$(call INSTALL_DIR,BINDIR,$(bindir)) $(call INSTALL_DIR,LIBDIR,$(libdir)) \
	$(call INSTALL_DIR,DATAROOTDIR,$(datarootdir)) $(call INSTALL_DIR,MANDIR,$(mandir))
INSTALL_DIR = $(if $(2),-DCMAKE_INSTALL_$(1)=$(2),-UCMAKE_INSTALL_$(1))
# A WERROR given on the command line is applied to an existing build folder too.
RECONFIGURE = $(if $(WERROR),cmake $(1) -DXCOD_WERROR=$(WERROR) >/dev/null)
SOURCES = find platform plugin_frame ZI_common sweeper phrasebook host tests bench \
	  -name '*.cpp' -o -name '*.h'

.PHONY: all deps tools test sanitize fuzz demo install bench format format-check clean

all: deps $(BUILD)/CMakeCache.txt
	$(call RECONFIGURE,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@bash scripts/install-deps

# The programs the demo runs and make install installs, without the tests and the benchmarks.
tools: deps $(BUILD)/CMakeCache.txt
	$(call RECONFIGURE,$(BUILD))
	cmake --build $(BUILD) --target tools -j $(JOBS)

# The set-up runs before any configure, also under make -j.
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(if $(WERROR),-DXCOD_WERROR=$(WERROR))

$(SANITIZE)/CMakeCache.txt: | deps
	cmake -S . -B $(SANITIZE) $(CMAKE_FLAGS) -DXCOD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  $(if $(WERROR),-DXCOD_WERROR=$(WERROR))

# The fuzz targets are built with clang for i386 (its libFuzzer runtime exists there).
$(FUZZ)/CMakeCache.txt: | deps
	cmake -S . -B $(FUZZ) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-clang.cmake -DXCOD_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo

test: all
	python3 scripts/check-backend $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps $(SANITIZE)/CMakeCache.txt
	$(call RECONFIGURE,$(SANITIZE))
	cmake --build $(SANITIZE) -j $(JOBS)
	python3 scripts/check-backend $(SANITIZE)
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz: deps $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS)
	bash scripts/fuzz $(FUZZ) $(FUZZ_SECONDS)

demo: tools
	bash scripts/demo $(BUILD)

install: deps $(BUILD)/CMakeCache.txt
	cmake $(BUILD) $(INSTALL_DIRS) >/dev/null
	cmake --build $(BUILD) --target tools -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

bench: all
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	bash scripts/bench $(BUILD)

format:
	$(SOURCES) | xargs clang-format -i

format-check:
	$(SOURCES) | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZ)
