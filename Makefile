# Two entry points: `make run` and `make test` (each installs what is missing first).
BUILD ?= build
JOBS ?= $(shell nproc)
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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@scripts/run-benches.sh $(BUILD)

format:
	scripts/check-format.sh fix

clean:
	rm -rf $(BUILD)
