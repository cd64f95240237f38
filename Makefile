# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_GEN   = -G Ninja

# ccache hits across checkouts in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build run test test-asan fuzz fuzz-run bench screenshot clean

all: build

deps:
	@tools/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tarnwick

# The benchmarks are built (not run), so a change cannot leave one broken; the fuzzers run for a
# few seconds each, then unit, peer and GUI tests (xvfb-run gives the display).
test: build fuzz
	cmake --build $(BUILD) --target benches -j $(JOBS)
	tools/run-fuzzers $(FUZZ_BUILD)
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j $(JOBS) --timeout 600

# The SSH tests unwind allocation stacks in full: libssh has no frame pointers, and the leak
# suppressions name the callers beyond it. The rest keep the fast unwinder: the full one takes
# the loader's lock on every allocation and, with the GL driver's threads, can hang a GUI test.
ASAN_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 $(ASAN_ENV) xvfb-run -a ctest --output-on-failure -j $(JOBS) --timeout 900 -E '^ssh\.'
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 $(ASAN_ENV) xvfb-run -a ctest --output-on-failure -j $(JOBS) --timeout 900 -R '^ssh\.'

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-run: fuzz
	tools/run-fuzzers $(FUZZ_BUILD)

bench: build
	cmake --build $(BUILD) --target benches -j $(JOBS)
	tools/run-benchmarks $(BUILD)

screenshot: build
	@if [ ! -f src/ui/CMakeLists.txt ]; then \
	  echo "make screenshot: the window is not built yet; no screenshot can be taken." >&2; exit 1; fi
	xvfb-run -a -s "-screen 0 1600x1000x24" $(BUILD)/tarnwick --screenshot $(BUILD)/screenshot.png

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
