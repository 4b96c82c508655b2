# make test   install missing packages, build, run every suite (normal build and ASan+UBSan build)
# make demo   run the command-line host on generated media
# make test-cluster  a publication job array on a one-node Slurm cluster started by the test
# make bench  build and run every benchmark (one per Bench/*.cpp), all of them even when one fails;
#             BENCH_RUNS=N sets the runs per side of the benchmarks against a peer (default 3)
.PHONY: all deps build build-asan test test-normal test-asan test-cluster demo bench clean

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

# A publication array on a one-node Slurm cluster that the test starts itself (munge, slurmctld, slurmd).
test-cluster: build
	Tests/Cluster/publish-array.sh build

demo: build
	build/vadirozev demo demo

bench: build
	@failed=""; \
	for source in Bench/*.cpp; do \
	  [ -e "$$source" ] || continue; \
	  b=build/Bench/$$(basename "$$source" .cpp); echo "== $$b"; \
	  if [ ! -x "$$b" ]; then echo "make bench: $$b was not built from $$source"; failed="$$failed $$b"; \
	  elif ! "$$b"; then failed="$$failed $$b"; fi; \
	done; \
	if [ -n "$$failed" ]; then echo "make bench: failed:$$failed"; exit 1; fi

clean:
	rm -rf build build-asan
