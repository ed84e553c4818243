# Two entry points: `make run` and `make test` (each installs what is missing first).
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests start servers, X servers and sound servers of their own: on a large machine half its
# cores keep them from starving one another. Most of them also wait on those servers a good
# part of their time, so a small machine runs one program more than it has cores.
TEST_JOBS ?= $(shell n=$$(nproc); if [ $$n -gt 4 ]; then echo $$((n / 2)); elif [ $$n -gt 1 ]; then echo $$((n + 1)); else echo 1; fi)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test fuzz bench clean format

deps:
	@scripts/install-deps.sh

# Once per tree: later builds re-run CMake themselves when a CMake file or the set of sources changes.
configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program and what it reads at run time: the tests and benchmarks wait for `make test`.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zembo_runtime
	$(BUILD)/src/app/zembo $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# The fuzz targets for longer than the test suite gives them (FUZZ_SECONDS each).
FUZZ_SECONDS ?= 120
fuzz: build
	cd $(BUILD) && ZEMBO_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j $(TEST_JOBS) --timeout 0

bench: build
	@scripts/run-benches.sh $(BUILD)

format:
	scripts/check-format.sh fix

clean:
	rm -rf $(BUILD)
