# Thin wrapper around CMake. `make` builds build/tarvex (optimised, with debug info).
BUILD ?= build
JOBS ?= $(shell nproc)
DIR ?= .

.PHONY: all deps configure run test bench clean

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@./scripts/install-deps

run: all
	./$(BUILD)/tarvex "$(DIR)"

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: all
	./scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)
