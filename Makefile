# make build: install what is missing, configure and build into build/.
# make test:  the same, then run every test with ctest.
# make demo:  the same, then the demo (scripts/demo).
# make console: the same, then the demo's world with its console, until interrupted.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: build test deps demo console clean

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

clean:
	rm -rf build build-asan build-tsan

demo: build
	bash scripts/demo

console: build
	bash scripts/console
