# qvKorvex: `make run` builds the release tree and starts the daemon;
# `make test` builds the sanitizer tree and runs every test.
JOBS    ?= $(shell nproc)
ARGS    ?=
CMAKE   ?= cmake
GEN     := -G Ninja

.PHONY: all setup release run test tsan fuzz bench clean

all: release

setup:
	@bash scripts/setup

release: setup
	$(CMAKE) -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TESTS=OFF
	$(CMAKE) --build build/release -j $(JOBS)

run: release
	./build/release/bin/qvKorvex $(ARGS)

test: setup
	$(CMAKE) -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON
	$(CMAKE) --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

# ThreadSanitizer run of the threaded components (tests labelled "threads").
tsan: setup
	$(CMAKE) -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVEX_TSAN=ON
	$(CMAKE) --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -L threads

fuzz: setup
	CC=clang CXX=clang++ $(CMAKE) -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVEX_FUZZ=ON
	$(CMAKE) --build build/fuzz -j $(JOBS)

bench: release
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
