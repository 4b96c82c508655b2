# make test   install missing packages, build, run every suite (normal build and ASan+UBSan build)
# make demo   run the command-line host on generated media
# make bench  build and run the benchmarks
.PHONY: all deps build build-asan test test-normal test-asan demo bench clean

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
CTEST_FLAGS = --output-on-failure --no-tests=error -j$(JOBS)
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DVADIROZEV_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)

test-normal: build
	ctest --test-dir build $(CTEST_FLAGS)

test-asan: build-asan
	$(SANITIZER_ENV) ctest --test-dir build-asan $(CTEST_FLAGS)

test: test-normal
	$(MAKE) --no-print-directory test-asan

demo:
	@echo "make demo: the command-line host is not built yet."

bench: build
	@set -e; benches=$$(find build/Bench -maxdepth 1 -type f -executable 2>/dev/null | sort); \
	if [ -z "$$benches" ]; then echo "make bench: nothing to do (no benchmarks yet)."; exit 0; fi; \
	for b in $$benches; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-asan
