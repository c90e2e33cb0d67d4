# The two commands of the README and their set-up.
BUILD ?= build
TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
SANITIZE ?=

.PHONY: test test-tsan run deps configure build bench clean

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 900

# Every test under ThreadSanitizer, one process per test (a report fails the test).
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_SANITIZE=thread -DKESTRIX_BENCH=OFF
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && ctest --output-on-failure -j$(JOBS) --timeout 900

run: deps build
	@echo "Kestrix has no application window yet: the engine library and its tests are built (make test)."

deps:
	bash scripts/install-deps

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) -DKESTRIX_SANITIZE="$(SANITIZE)"

build: configure
	cmake --build $(BUILD) -j$(JOBS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BENCH=ON
	cmake --build build-bench -j$(JOBS)

clean:
	rm -rf $(BUILD) build-bench
