# Thin wrapper around CMake. `make` builds build/tarvex (optimised, with debug
# info) and nothing else; `make test` and `make bench` build everything.
BUILD ?= build
JOBS ?= $(shell nproc)
DIR ?= .
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
# `make install` puts the program, stripped, into $(DESTDIR)$(PREFIX)/bin and
# its manual page into $(DESTDIR)$(PREFIX)/share/man/man1.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all run everything test bench install clean

all:
	@./scripts/install-deps --program
	$(CONFIGURE) -DTARVEX_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tarvex

run: all
	./$(BUILD)/tarvex "$(DIR)"

# The program, the tests, the benchmarks and the toolkit demo.
everything:
	@./scripts/install-deps
	$(CONFIGURE) -DTARVEX_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: everything
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: everything
	./scripts/run-bench $(BUILD)

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

clean:
	rm -rf $(BUILD)
