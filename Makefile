# The two commands of the README and their set-up.
BUILD ?= build
TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
SANITIZE ?=

.PHONY: test test-tsan run deps configure build bench clean

# What every test process needs: no display, the web engine's sandbox off (tests run as root),
# one locale, and the sanitizers' options with the suppressions of uninstrumented libraries.
TEST_ENV = QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 LC_ALL=C.UTF-8 \
	TSAN_OPTIONS="die_after_fork=0 halt_on_error=1 allocator_may_return_null=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	ASAN_OPTIONS=allocator_may_return_null=1

test: deps build
	cd $(BUILD) && env $(TEST_ENV) ctest --output-on-failure -j$(JOBS) --timeout 900

# Every test under ThreadSanitizer, one process per test (a report fails the test).
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_SANITIZE=thread -DKESTRIX_BENCH=OFF
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && env $(TEST_ENV) ctest --output-on-failure -j$(JOBS) --timeout 900

# Builds the program and opens its window from the source tree; without a display it says so in
# one line and fails.
run:
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
	$(error make run needs a display: DISPLAY and WAYLAND_DISPLAY are empty (start it from a desktop session, or under xvfb-run))
endif
	@$(MAKE) --no-print-directory deps configure
	cmake --build $(BUILD) -j$(JOBS) --target kestrix
	$(BUILD)/TarvoApp/kestrix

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
