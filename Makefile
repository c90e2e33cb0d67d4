# The two commands of the README and their set-up.
BUILD ?= build
TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
SANITIZE ?=

.PHONY: test test-tsan run deps configure build bench clean

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 900

# The threaded parts (verification session, taps, range server, copy engine) under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_SANITIZE=thread -DKESTRIX_BENCH=OFF
	cmake --build build-tsan -j$(JOBS) --target test_verify test_copy test_job
	cd build-tsan && for t in test_verify test_copy test_job; do \
	  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="die_after_fork=0 halt_on_error=1" ./$$t || exit 1; done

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
