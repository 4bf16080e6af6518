# The two commands a newcomer needs: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps check-deps build build-asan build-tsan test test-plain test-asan test-tsan demo package fuzz bench clean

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

# Everything CI runs: the plain build's tests, the same tests under ASan and UBSan, and the
# threaded tests under ThreadSanitizer.
test: test-plain test-asan test-tsan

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
