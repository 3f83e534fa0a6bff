# qvKorvex: `make run` builds the daemon and the six rcon tools in the
# release tree and starts the daemon; `make test` builds the sanitizer tree
# and runs every test.
JOBS    ?= $(shell nproc)
ARGS    ?=
FUZZ_SECONDS ?= 60
CMAKE   ?= cmake
GEN     := -G Ninja
# A compiler cache, where setup installed one, speeds up rebuilds of the same sources.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Paths below the checkout are hashed relative to it, so checkouts side by side share the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all setup setup-test setup-bench configure-release programs release run test tsan stress fuzz bench clean

# What `make run` builds: the daemon and the six rcon tools, nothing else.
PROGRAMS := qvKorvex velmor dastri fenlow gorvin jaskel lumbra

all: release

# What each purpose installs is listed in scripts/setup.
setup:
	@bash scripts/setup run
setup-test:
	@bash scripts/setup test
setup-bench:
	@bash scripts/setup bench

configure-release: setup
	$(CMAKE) -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TESTS=OFF

programs: configure-release
	$(CMAKE) --build build/release -j $(JOBS) --target $(PROGRAMS)

# Everything of the release tree: the programs, the script tools, the benches.
release: configure-release
	$(CMAKE) --build build/release -j $(JOBS)

run: programs
	./build/release/bin/qvKorvex $(ARGS)

test: setup-test
	$(CMAKE) -S . -B build/test $(GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON
	$(CMAKE) --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

# ThreadSanitizer run of the threaded components (tests labelled "threads").
tsan: setup-test
	$(CMAKE) -S . -B build/tsan $(GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DKORVEX_TSAN=ON
	$(CMAKE) --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -L threads

# The stress test's long form (tests/stress): STRESS_MINUTES of churn and
# load, daemon runs of a minute each, STRESS_CLIENTS TCP clients, on the
# sanitizer tree; STRESS_TREE=tsan for ThreadSanitizer, release for the
# optimised build (its own tree, with the tests).
STRESS_MINUTES ?= 10
STRESS_CLIENTS ?= 32
STRESS_TREE ?= test
STRESS_DIR_test := build/test
STRESS_DIR_tsan := build/tsan
STRESS_DIR_release := build/stress-release
STRESS_FLAGS_test := -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON
STRESS_FLAGS_tsan := -DCMAKE_BUILD_TYPE=Debug -DKORVEX_TSAN=ON
STRESS_FLAGS_release := -DCMAKE_BUILD_TYPE=RelWithDebInfo
stress: setup-test
	$(CMAKE) -S . -B $(STRESS_DIR_$(STRESS_TREE)) $(GEN) $(LAUNCHER) $(STRESS_FLAGS_$(STRESS_TREE))
	$(CMAKE) --build $(STRESS_DIR_$(STRESS_TREE)) -j $(JOBS) --target stress_tests
	KORVEX_STRESS_SECONDS=$$(( $(STRESS_MINUTES) * 60 )) KORVEX_STRESS_RUN_SECONDS=60 \
	  KORVEX_STRESS_CLIENTS=$(STRESS_CLIENTS) $(STRESS_DIR_$(STRESS_TREE))/bin/stress_tests

# Builds every fuzz target with clang and runs each for FUZZ_SECONDS.
fuzz: setup-test
	CC=clang CXX=clang++ $(CMAKE) -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVEX_FUZZ=ON \
	  -DKORVEX_FUZZ_SECONDS=$(FUZZ_SECONDS)
	$(CMAKE) --build build/fuzz -j $(JOBS)
	cd build/fuzz && ctest --output-on-failure -j $(JOBS) -L fuzz

bench: setup-bench release
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
