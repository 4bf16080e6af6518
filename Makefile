# The two commands a newcomer needs: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BACKEND_BUILD ?= build-nullos
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps check-deps build build-asan build-tsan test test-plain test-asan test-tsan test-backend demo \
	package fuzz bench clean

all: build

deps:
	@bash scripts/install-deps

check-deps: deps
	@bash scripts/check-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer: only the threaded tests are built and run, to keep CI's time.
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tsan_tests

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L threaded

# The platform on the test backend for no system (tests/support/nullos) instead of posix/: only the
# platform libraries and that backend's own test are built, and the test shows every call fails
# cleanly.
test-backend: deps
	cmake -S . -B $(BACKEND_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKIVO_OS_BACKEND=tests/support/nullos
	cmake --build $(BACKEND_BUILD) -j $(JOBS) --target os_backend_tests
	cd $(BACKEND_BUILD) && ctest --output-on-failure -j $(JOBS) -L os-backend

# Everything CI runs: the plain build's tests, the same tests under ASan and UBSan, the threaded
# tests under ThreadSanitizer, and the platform on the test backend.
test: test-plain test-asan test-tsan test-backend

demo: build
	@bash scripts/demo $(BUILD)

# The Debian package of the plain build, in $(BUILD)/, checked by lintian.
package: build
	cmake --build $(BUILD) --target package
	lintian --fail-on error,warning $(BUILD)/kivodiagnose_*.deb

fuzz: deps
	@bash scripts/fuzz

bench: build
	cmake --build $(BUILD) --target bench
	@bash bench/run $(BUILD)
	@bash bench/run-bigfiles $(BUILD)
	@bash bench/run-integrity $(BUILD)
	@bash bench/run-minidump $(BUILD)
	@bash bench/run-redact $(BUILD)
	@bash bench/run-download $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BACKEND_BUILD) build-fuzz
