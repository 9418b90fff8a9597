# The two set-up commands of the README. Both install what is missing first (as root).
#   make run       builds the public edition and starts it from its program folder
#   make test      builds both editions and runs every test
# and what CI runs after them:
#   make sanitize  builds the public edition's test programs with AddressSanitizer and
#                  UndefinedBehaviorSanitizer in build/sanitize and runs every test (the asset
#                  painter runs sanitized too); make sanitize-build only builds them
#   make tsan      the same with ThreadSanitizer in build/tsan; make tsan-build only builds them
#   make fuzz-check  builds the libFuzzer targets of tests/fuzz with clang-16 in build/fuzz and runs
#                  each over its seed corpus plus a few seconds of fuzzing (one CTest test each)
# and by hand:
#   make fuzz      the same targets, each fuzzed for FUZZ_SECONDS (default 60), one after the
#                  other; findings land in build/fuzz/fuzz-artifacts (tests/fuzz/README.md)
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PUBLIC_DIR := build/public
STAFF_DIR := build/staff
SANITIZE_DIR := build/sanitize
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
# Line tables only: stack traces and sanitizer reports keep their files and lines, and a cold
# build takes about a third less time than with full debug information.
DEBUG_INFO := -O2 -g1 -DNDEBUG
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(DEBUG_INFO)" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(DEBUG_INFO)"
# The sanitized build compiles at -O1, as the sanitizers advise: a third less compile time than
# -O2, and reports whose frames are not folded away.
SANITIZE_DEBUG_INFO := -O1 -g1 -DNDEBUG
SANITIZE_CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SANITIZE_DEBUG_INFO)" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SANITIZE_DEBUG_INFO)"

# A failure is run again at most twice. A test that passes only on a retry is a fault to mend:
# .ci/run ends by listing every one of them (scripts/ctest-retries reads CTest's output).
CTEST_FLAGS := --output-on-failure -j $(JOBS) --repeat until-pass:3
# The GUI tests run side by side, each on an X server of its own from a pool.
CTEST_X := $(CURDIR)/scripts/ctest-x $(CTEST_FLAGS)

# Third-party findings only (Tcl/Tk, fontconfig, Paho, OpenSSL); each is explained in its file.
SUPPRESSIONS := $(CURDIR)/tools/sanitizers
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(SUPPRESSIONS)/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=suppressions=$(SUPPRESSIONS)/ubsan.supp:print_stacktrace=1:halt_on_error=1
# A race report fails the test (its exit status). The longest history keeps the earlier access's
# stack restorable, so that a report from a library's pool thread names the library's frames, on
# which its suppression matches.
TSAN_ENV := TSAN_OPTIONS=suppressions=$(SUPPRESSIONS)/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:print_suppressions=0:history_size=7

# The Windows build, cross-compiled with mingw-w64 (scripts/build-windows-deps builds the
# libraries once into a cache outside the clone):
#   make windows       wendral.exe of both editions in build/windows-public and build/windows-staff
#   make test-windows  the whole suite built for Windows, under wine and Xvfb (the wine prefix is
#                      build/wine-prefix); each test program is one CTest test there, and the
#                      tests of Linux-only facilities are left out (tests/support/README.md)
WINDOWS_PUBLIC_DIR := build/windows-public
WINDOWS_STAFF_DIR := build/windows-staff
WINDOWS_CMAKE_FLAGS = $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
  -DWENDRAL_WINDOWS_DEPS=$(shell scripts/build-windows-deps --prefix)

.PHONY: run test sanitize sanitize-build tsan tsan-build test-windows-build deps public staff fuzz fuzz-check fuzz-build windows windows-deps windows-public windows-staff test-windows

run: deps public
	cd $(PUBLIC_DIR)/bin && ./wendral

test: deps public staff
	cd $(PUBLIC_DIR) && $(CTEST_X)
	cd $(STAFF_DIR) && $(CTEST_X)

# Only what the tests run is built sanitized: the benchmarks are the plain editions' business.
sanitize-build: deps
	cmake -S . -B $(SANITIZE_DIR) $(SANITIZE_CMAKE_FLAGS) -DWENDRAL_STAFF=OFF -DWENDRAL_SANITIZE=ON
	$(SANITIZE_ENV) cmake --build $(SANITIZE_DIR) -j $(JOBS) --target test_programs

sanitize: sanitize-build
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) $(CTEST_X)

# The asset painter runs under ThreadSanitizer at build time, hence the options for the build too.
tsan-build: deps
	cmake -S . -B $(TSAN_DIR) $(SANITIZE_CMAKE_FLAGS) -DWENDRAL_STAFF=OFF -DWENDRAL_TSAN=ON
	$(TSAN_ENV) cmake --build $(TSAN_DIR) -j $(JOBS) --target test_programs

tsan: tsan-build
	cd $(TSAN_DIR) && $(TSAN_ENV) $(CTEST_X)

deps:
	scripts/install-deps

public:
	cmake -S . -B $(PUBLIC_DIR) $(CMAKE_FLAGS) -DWENDRAL_STAFF=OFF
	cmake --build $(PUBLIC_DIR) -j $(JOBS)

staff:
	cmake -S . -B $(STAFF_DIR) $(CMAKE_FLAGS) -DWENDRAL_STAFF=ON
	cmake --build $(STAFF_DIR) -j $(JOBS)

windows: windows-public windows-staff

windows-deps:
	JOBS=$(JOBS) scripts/build-windows-deps

windows-public: windows-deps
	cmake -S . -B $(WINDOWS_PUBLIC_DIR) $(WINDOWS_CMAKE_FLAGS) -DWENDRAL_STAFF=OFF
	cmake --build $(WINDOWS_PUBLIC_DIR) -j $(JOBS) --target wendral

windows-staff: windows-deps
	cmake -S . -B $(WINDOWS_STAFF_DIR) $(WINDOWS_CMAKE_FLAGS) -DWENDRAL_STAFF=ON
	cmake --build $(WINDOWS_STAFF_DIR) -j $(JOBS) --target wendral

test-windows-build: windows-public
	cmake --build $(WINDOWS_PUBLIC_DIR) -j $(JOBS) --target test_programs

test-windows: test-windows-build
	cd $(WINDOWS_PUBLIC_DIR) && X_PREPARE="$(CURDIR)/scripts/wine-run --make-prefix" $(CTEST_X)

# The fuzz targets need clang (libFuzzer); only the libraries they link are built.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(patsubst tests/fuzz/fuzz_%.cpp,%,$(wildcard tests/fuzz/fuzz_*.cpp))
FUZZ_SYMBOLIZER := $(firstword $(shell command -v llvm-symbolizer-16 llvm-symbolizer))
FUZZ_ENV := ASAN_OPTIONS=external_symbolizer_path=$(FUZZ_SYMBOLIZER) \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$(FUZZ_SYMBOLIZER)

fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_FLAGS) -DWENDRAL_STAFF=OFF \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DWENDRAL_BUILD_TESTS=OFF -DWENDRAL_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

fuzz-check: fuzz-build
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS) -L fuzz

fuzz: fuzz-build
	set -e; for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/fuzz-corpus/$$target; \
	  $(FUZZ_ENV) $(FUZZ_DIR)/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=1 -rss_limit_mb=2048 \
	    -print_final_stats=1 $$(test -f tests/fuzz/fuzz_$$target.dict && echo -dict=tests/fuzz/fuzz_$$target.dict) \
	    -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts/$$target- \
	    $(FUZZ_DIR)/fuzz-corpus/$$target tests/fuzz/corpus/$$target; \
	done
