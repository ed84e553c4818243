# Two entry points: `make run` and `make test` (each installs what is missing first).
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests start servers, X servers and sound servers of their own: on a large machine half its
# cores keep them from starving one another.
TEST_JOBS ?= $(shell n=$$(nproc); if [ $$n -gt 4 ]; then echo $$((n / 2)); else echo $$n; fi)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench clean format

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@# moc misses new Q_OBJECT headers that a re-glob adds unless its stamp is gone
	@find $(BUILD) -path '*_autogen/timestamp' -delete
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/zembo $(ARGS)

test: build
	@# A test that fails is run once more: one that fails twice fails the run.
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 --repeat until-pass:2

bench: build
	@scripts/run-benches.sh $(BUILD)

format:
	scripts/check-format.sh fix

clean:
	rm -rf $(BUILD)
