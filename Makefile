# Thin wrapper around CMake. `make` builds build/tarvex (optimised, with debug info).
BUILD ?= build
JOBS ?= $(shell nproc)
DIR ?= .
# `make install` puts the program into $(DESTDIR)$(PREFIX)/bin and its manual
# page into $(DESTDIR)$(PREFIX)/share/man/man1.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure run test bench install clean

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

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD)
