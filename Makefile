# The commands a person types. Everything else lives in CMake, npm and the scripts.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build run test test-cpp test-ui test-e2e test-sanitize fuzz clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Starts the local services and the application pointed at them.
run: build
	scripts/run-local $(BUILD)

test: build
	$(MAKE) --no-print-directory test-cpp test-ui test-e2e

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-ui:
	cd ui && npm test --silent

# The real executable in WebKitGTK under Xvfb, driven through WebKitWebDriver; screenshots land in e2e/artifacts.
test-e2e:
	QUORVIX_BIN=$(abspath $(BUILD))/quorvix QUORVIX_SERVER_BIN=$(abspath $(BUILD))/quorvix-server \
	  dbus-run-session -- node --test --test-concurrency=1 e2e/

# The C++ tests built with AddressSanitizer and UndefinedBehaviorSanitizer (the dev preset, in build-dev), then run.
test-sanitize: deps
	cmake --preset dev
	cmake --build build-dev -j$(JOBS)
	ctest --test-dir build-dev --output-on-failure -j$(JOBS)

# libFuzzer campaigns with clang-19, ASan and UBSan, in build-fuzz: FUZZ_SECONDS each (default 600), two at a time.
# An input that fails is kept in fuzz/corpus/<target>, which `make test` replays.
fuzz: deps
	scripts/fuzz build-fuzz

# Start-up, memory and bridge round trips against a bare GTK + WebKitGTK program (bench/run); not part of test.
.PHONY: bench
bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD) ui/dist e2e/artifacts
