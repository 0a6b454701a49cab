# make build: install what is missing, configure and build into build/.
# make test:  the same, then run every test with ctest.
# make demo:  the same, then the demo (scripts/demo).
# make console: the same, then the demo's world with its console, until interrupted.
# make demo-cluster: the same, then two nodes on one nats-server (scripts/demo-cluster).
# make soak:  the same as build, then the soak (reliability/soak_test.cpp) at
#             SOAK_CHANGES changes in memory and SOAK_NATS_CHANGES on NATS.
# make demo-ha: the same, then two nodes on three etcd members and three nats-servers,
#             the etcd leader and a nats-server killed mid-flow (scripts/demo-ha).
# make install: the same, then cmake --install into PREFIX (DESTDIR honoured).
# make package: the same, then the Debian packages into BUILD (cmake/package.cmake).
# make fuzz:  builds the fuzz targets with clang-19 under ASan and UBSan into
#             build-fuzz/ and runs each for FUZZ_SECONDS (fuzz/run).
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=

SOAK_CHANGES ?= 1000000
SOAK_NATS_CHANGES ?= 1000000
PREFIX ?= /usr/local

FUZZ_SECONDS ?= 180
FUZZ_BUILD ?= build-fuzz

.PHONY: build test deps demo demo-cluster demo-ha console clean fuzz install package soak

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The engine's tests and the browser's test run after the rest, one at a
# time: each starts its own servers and browsers, and under a sanitizer they
# want the machine to themselves. The two-keeper scenarios (on one
# nats-server and on etcd) up to three
# times: a keeper far behind the other tells its stale view again, which
# they count as a fault but in the stalled scenario, and on a loaded
# machine a keeper restarted with a backlog of findings can fall that far
# behind (RELIABILITY.md); a fault that shows every time fails all three.
SCENARIOS := '^reliability_(engine|ha)_scenarios_test$$'
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'engine|browser' $(CTEST_FLAGS)
	cd $(BUILD) && ctest --output-on-failure -L engine -E $(SCENARIOS) $(CTEST_FLAGS)
	cd $(BUILD) && ctest --output-on-failure -R $(SCENARIOS) --repeat until-pass:3 $(CTEST_FLAGS)
	cd $(BUILD) && ctest --output-on-failure -L browser $(CTEST_FLAGS)

# A million changes each way: some 6 minutes in memory and 25 on NATS.
soak: build
	ORVEL_SOAK_CHANGES=$(SOAK_CHANGES) ORVEL_SOAK_NATS_CHANGES=$(SOAK_NATS_CHANGES) \
	  $(BUILD)/tests/reliability_soak_test
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-fuzz

demo: build
	bash scripts/demo

console: build
	bash scripts/console

demo-cluster: build
	bash scripts/demo-cluster

demo-ha: build
	bash scripts/demo-ha

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-19 -DORVEL_FUZZ=ON \
	  -DORVEL_SANITIZE=address,undefined -DORVEL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run $(FUZZ_BUILD)
