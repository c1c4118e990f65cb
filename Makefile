# Two entry points for newcomers:
#   make run   installs what is missing, builds and runs Kelo
#              (GAME=folder: the folder with zzt.exe, default the current one;
#               ARGS='...': arguments for kelo86, e.g. ARGS=town.zzt)
#   make test  installs what is missing, builds (the browser build too) and runs every test
#   make web   the browser build alone, into build-web/
#   make package  builds the Debian package kelo_VERSION_ARCH.deb (Release) into
#              this folder: apt-get install ./kelo_*.deb installs it
BUILD ?= build
GAME ?= .
ARGS ?=
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

PACKAGE_BUILD ?= build-package

.PHONY: deps configure build run test package clean

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@GAME='$(GAME)' tools/run.sh $(abspath $(BUILD)) $(ARGS)

# ctest's status is kept; the last line says how many tests skipped and why.
test: build web
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS); status=$$?; \
	  python3 $(CURDIR)/tools/test-summary.py $(abspath $(BUILD)); exit $$status

package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target kelo86 kelo-run kelo_dist
	@rm -f $(PACKAGE_BUILD)/kelo_*.deb
	@cd $(PACKAGE_BUILD) && cpack -G DEB >/dev/null
	@cp $(PACKAGE_BUILD)/kelo_*.deb .
	@ls kelo_*.deb

clean:
	rm -rf $(BUILD)

# The browser build (build-web/): emscripten, the page and its npm packages.
WEB_BUILD ?= build-web
.PHONY: web
web: deps
	@tools/install-web-deps.sh
	@cd web && npm ci --no-audit --no-fund --loglevel=error
	@NODE_PATH=/usr/share/nodejs emcmake cmake -S web -B $(WEB_BUILD) -G Ninja $(WEB_CMAKE_FLAGS) >/dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS)
