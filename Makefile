# The two commands of the README, plus the benchmark. Each installs what it needs first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Our own builds stop on any warning of our code; a plain CMake build only reports them.
WERROR := -DTALVEX_WERROR=ON

.PHONY: all deps build test demo package bench asan tsan fuzz cross clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The bundled demo: a small invented chat store made by our generator, exported into demo-export/.
demo: build
	@rm -rf demo-export
	@$(BUILD)/talvex_make_demo $(BUILD)/demo-source >/dev/null
	@$(BUILD)/talvex --source $(BUILD)/demo-source/ChatStorage.sqlite --out demo-export

# The Debian package, $(BUILD)/talvex_<version>_<arch>.deb, checked as installed into a scratch root.
package: build
	@rm -f $(BUILD)/talvex_*.deb
	cd $(BUILD) && cpack -G DEB
	packaging/check-package $(BUILD) $(BUILD)/talvex_*.deb

# Every bench/run-* script, each printing its figures and their ratio to the named limit.
bench: build
	@for script in bench/run-*; do echo "== $$script"; $$script $(BUILD) || exit 1; done

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own build folder.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=address,undefined $(WERROR)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The window back end's tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=thread $(WERROR)
	cmake --build build-tsan -j $(JOBS) --target window_test export_test
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/window_test
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/export_test --gtest_filter='Parallel*:TakerThreads*:SideBySide*'

# Every fuzz target of fuzz/ for FUZZ_SECONDS each (several at a time, FUZZ_JOBS), built with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in its own build folder.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DTALVEX_FUZZ=ON $(WERROR)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	fuzz/run build-fuzz $(FUZZ_SECONDS)

# The other systems' sides, checked on Linux: Windows cross-built with MinGW-w64 in
# build-windows/ against the libraries scripts/build-windows-deps cross-builds from Debian's
# source packages (cached under ~/.cache/talvex-windows), talvex.exe linked and tested under
# Wine, and the macOS folder dialog compiled against GNUstep's AppKit.
CROSS_JOBS ?= 4
cross: deps
	prefix="$$(JOBS=$(CROSS_JOBS) scripts/build-windows-deps build-windows/deps)" && \
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Debug -DTALVEX_WINDOWS_CHECK=ON -DTALVEX_WINDOWS_PREFIX="$$prefix" $(WERROR)
	cmake --build build-windows -j $(CROSS_JOBS)
	cmake --build build-windows --target windows_packages
	cd build-windows && ctest --output-on-failure
	scripts/check-mac-picker

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-windows
