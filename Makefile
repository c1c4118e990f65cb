# Two entry points for newcomers:
#   make run   installs what is missing, builds and runs Kelo
#              (GAME=folder: the folder with zzt.exe, default the current one;
#               ARGS='...': arguments for kelo86, e.g. ARGS=town.zzt)
#   make test  installs what is missing, builds (the browser build too) and runs every test
#   make web   the browser build alone, into build-web/
BUILD ?= build
GAME ?= .
ARGS ?=
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean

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
