# The commands a person types. Everything else lives in CMake (CMakePresets.json), npm and the scripts.
# The `ci` and `run` presets build in BUILD; bench/ and the end-to-end tests look for the programs there.
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra cache settings after the preset's, e.g. CMAKE_FLAGS=-DQUORVIX_KNOWLEDGE_URL=https://...
CMAKE_FLAGS ?=
# What `make lint` compares with; empty: the merge base with origin/main when HEAD is ahead of it, else the previous
# commit.
LINT_BASE ?=

.PHONY: all deps test-deps configure build run package test test-cpp test-ui test-e2e test-sanitize fuzz lint clean

all: build

# What building and running need; test-deps adds what the tests need.
deps:
	scripts/install-deps

test-deps:
	scripts/install-deps --test

configure: test-deps
	cmake --preset ci -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Builds only what runs (the interface, the application and its server, no tests) and opens the application, which
# starts its own local services.
run: deps
	cmake --preset run -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target quorvix quorvix-server
	$(BUILD)/quorvix

# The Debian package, $(BUILD)/quorvix_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

test: build
	cmake --build $(BUILD) --target package
	$(MAKE) --no-print-directory test-cpp test-ui test-e2e

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-ui:
	cd ui && npm run lint --silent && npm test --silent

# The real executable in WebKitGTK under Xvfb, driven through WebKitWebDriver; screenshots land in e2e/artifacts.
# The package test installs $(BUILD)'s package into a temporary root and runs that copy.
test-e2e:
	QUORVIX_BIN=$(abspath $(BUILD))/quorvix QUORVIX_SERVER_BIN=$(abspath $(BUILD))/quorvix-server \
	  QUORVIX_BUILD_DIR=$(abspath $(BUILD)) \
	  dbus-run-session -- node --test --test-concurrency=1 e2e/

# The C++ tests built with AddressSanitizer and UndefinedBehaviorSanitizer (the dev preset, in build-dev), then run.
test-sanitize: test-deps
	cmake --preset dev
	cmake --build build-dev -j$(JOBS)
	ctest --test-dir build-dev --output-on-failure -j$(JOBS)

# libFuzzer campaigns with clang-19, ASan and UBSan, in build-fuzz: FUZZ_SECONDS each (default 600), two at a time.
# An input that fails is kept in fuzz/corpus/<target>, which `make test` replays.
fuzz: test-deps
	scripts/fuzz build-fuzz

# Start-up, memory and bridge round trips against a bare GTK + WebKitGTK program (bench/run); not part of test.
.PHONY: bench
bench: build
	bench/run $(BUILD)

# quorvix-server under concurrent students, beside the bare HTTPS layer (the floor); not part of test (see bench/README.md).
# STUDENTS=50,200  MODELS=nopause,paced  CONNECTIONS=kept,fresh  SECONDS=15  DATABASE=postgresql://...  BALANCER=1 (two
# instances on DATABASE behind haproxy with server/haproxy.cfg)  KILL=1 (with BALANCER: SIGKILL one halfway)  ABUSE=1
# (each row without and with one abusive student)  CONNECTION_MEMORY=N  REGISTRATION_FLOOD=N (0 skips it)
# HASHING_THREADS=2 (per instance, for the login stampede's bound)  COUNT_SYNCS=1 (syncs per acknowledged write)
# SYNC_DELAY_MS=N (each sync N ms slower, as on a disk with an expensive flush).
.PHONY: bench-server
bench-server:
	cmake --preset ci -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target quorvix-server quorvix-server-floor -j$(JOBS)
	node bench/server-load.mjs $(BUILD)/quorvix-server $(BUILD)/quorvix-server-floor \
	  $(if $(STUDENTS),--students $(STUDENTS)) $(if $(DATABASE),--database $(DATABASE)) \
	  $(if $(MODELS),--models $(MODELS)) $(if $(CONNECTIONS),--connections $(CONNECTIONS)) \
	  $(if $(SECONDS),--seconds $(SECONDS)) $(if $(BALANCER),--balancer server/haproxy.cfg) \
	  $(if $(KILL),--kill-one) $(if $(ABUSE),--abuse) $(if $(HASHING_THREADS),--hashing-threads $(HASHING_THREADS)) \
	  $(if $(CONNECTION_MEMORY),--connection-memory $(CONNECTION_MEMORY)) \
	  $(if $(REGISTRATION_FLOOD),--registration-flood $(REGISTRATION_FLOOD)) \
	  $(if $(SERVER_ARGS),--server-args "$(SERVER_ARGS)") \
	  $(if $(COUNT_SYNCS),--count-syncs) $(if $(SYNC_DELAY_MS),--sync-delay-ms $(SYNC_DELAY_MS))

# clang-format on the changed lines and clang-tidy on the changed files of C++ since LINT_BASE (scripts/lint).
lint: configure
	scripts/lint $(BUILD) $(LINT_BASE)

clean:
	rm -rf $(BUILD) ui/dist e2e/artifacts
