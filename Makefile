# The two commands a newcomer needs: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps check-deps build build-asan test test-plain test-asan demo fuzz bench clean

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

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Everything CI runs: the plain build's tests, then the same tests under ASan and UBSan.
test: test-plain test-asan

demo: build
	@bash scripts/demo $(BUILD)

fuzz: deps
	@bash scripts/fuzz

bench: build
	cmake --build $(BUILD) --target bench
	@bash bench/run $(BUILD)
	@bash bench/run-bigfiles $(BUILD)
	@bash bench/run-minidump $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
