# Thin wrapper around CMake. `make` builds build/tarvex (optimised, with debug
# info) and nothing else; `make test` and `make bench` build everything.
BUILD ?= build
JOBS ?= $(shell nproc)
DIR ?= .
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
# `make install` puts the program, stripped, into $(DESTDIR)$(PREFIX)/bin, its
# manual page into $(DESTDIR)$(PREFIX)/share/man/man1 and the bash and zsh
# completions below $(DESTDIR)$(PREFIX)/share.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all run everything test bench install deb clean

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

# The Debian package, in build-deb/: the program, its manual page and the
# completions, with its dependencies declared.
deb:
	@./scripts/install-deps --package
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_TESTS=OFF -DTARVEX_DEB=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr -DTARVEX_ZSH_COMPLETIONS=share/zsh/vendor-completions >/dev/null
	cmake --build build-deb -j $(JOBS) --target tarvex deb_files
	cd build-deb && cpack -G DEB >/dev/null
	@ls build-deb/tarvex_*.deb

clean:
	rm -rf $(BUILD) build-deb
