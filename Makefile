# make test   install missing packages, build, run the suites in three builds: normal (build/: every
#             suite), ASan+UBSan (build-asan/: all but the `browser` and `corpus` labels) and
#             ThreadSanitizer (build-tsan/: the `threads` label); labels: cmake/VaDirozEvTests.cmake.
#             `make test-normal`, `test-asan`, `test-tsan` run one build each.
# make demo   build the library and the command-line host alone (build-host/, with only the packages they
#             need) and publish a generated video in demo/
# make install PREFIX=DIR  install that build (the host in DIR/bin; default PREFIX /usr/local)
# make test-cluster  a publication job array on a one-node Slurm cluster started by the test
# make bench  build and run every benchmark (one per Bench/*.cpp), all of them even when one fails;
#             BENCH_RUNS=N sets the runs per side of the benchmarks against a peer (default 3)
.PHONY: all deps build build-host build-asan build-tsan test test-normal test-asan test-tsan test-cluster demo install bench clean

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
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

# The library and the host, without the tests and benchmarks.
build-host:
	@scripts/install-deps.sh host
	cmake -S . -B build-host $(CMAKE_FLAGS) -DBUILD_TESTING=OFF
	cmake --build build-host -j$(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DVADIROZEV_SANITIZE=address
	cmake --build build-asan -j$(JOBS)

build-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DVADIROZEV_SANITIZE=thread
	cmake --build build-tsan -j$(JOBS)

test-normal: build
	ctest --test-dir build $(CTEST_FLAGS)

test-asan: build-asan
	$(SANITIZER_ENV) ctest --test-dir build-asan $(CTEST_FLAGS) -LE '^(browser|corpus)$$'

# The tests write ThreadSanitizer's reports to build-tsan/tsan-reports (their exit status stays their
# own, as do those of the host processes they start): any report fails the run.
test-tsan: build-tsan
	rm -rf build-tsan/tsan-reports && mkdir -p build-tsan/tsan-reports
	@status=0; ctest --test-dir build-tsan $(CTEST_FLAGS) -L '^threads$$' || status=$$?; \
	reports=$$(find build-tsan/tsan-reports -type f | sort); \
	if [ -n "$$reports" ]; then \
	  for report in $$reports; do echo "== $$report"; cat "$$report"; done; \
	  echo "make test-tsan: ThreadSanitizer reports:" $$reports; exit 1; \
	fi; \
	exit $$status

test: test-normal
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan

# A publication array on a one-node Slurm cluster that the test starts itself (munge, slurmctld, slurmd).
test-cluster: build
	Tests/Cluster/publish-array.sh build

demo: build-host
	build-host/vadirozev demo -y demo

install: build-host
	cmake --install build-host --prefix $(PREFIX)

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
	rm -rf build build-host build-asan build-tsan
