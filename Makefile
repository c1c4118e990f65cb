# Two entry points for newcomers:
#   make run   installs what is missing, builds and runs Kelo
#              (GAME=folder: the folder with zzt.exe, default the current one;
#               ARGS='...': arguments for kelo86, e.g. ARGS=town.zzt)
#   make test  installs what is missing, builds and runs every test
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
test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS); status=$$?; \
	  python3 $(CURDIR)/tools/test-summary.py $(abspath $(BUILD)); exit $$status

clean:
	rm -rf $(BUILD)
