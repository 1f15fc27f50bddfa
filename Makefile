# Front door. `make run` and `make test` work on a fresh machine: both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

ifeq ($(SAN),1)
  BUILD_DIR := build-san
  CMAKE_FLAGS += -DZORVANE_SANITIZE=ON -DZORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
endif

.PHONY: all deps configure build run test bench bench-memory fuzz thread-safety clean autostart

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The panel application; it prints the page's address (Ctrl+C ends it and cleans up). Only the
# program (with its desktop module and resources) is built, not the tests and benchmarks.
run: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zorvane
	$(BUILD_DIR)/zorvane panel

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@if ls $(BUILD_DIR)/screenshots/*.png >/dev/null 2>&1; then \
	  echo "Screenshots of the panel page (browser test):"; ls -1 $(CURDIR)/$(BUILD_DIR)/screenshots/*.png; fi

# Starts the panel application of this build folder at login (the desktop entry in ~/.config/autostart).
autostart: build
	mkdir -p $(HOME)/.config/autostart
	sed "s|^Exec=zorvane|Exec=$(CURDIR)/$(BUILD_DIR)/zorvane|; s|^Icon=zorvane|Icon=$(CURDIR)/$(BUILD_DIR)/resources/assets/app_icon.png|" \
	  resources/zorvane.desktop >$(HOME)/.config/autostart/zorvane.desktop

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target zorvane_bench
	build-bench/bench/zorvane_bench --benchmark_min_time=0.2

# The dashboard's resident memory over recorded logs (tmux; about 10 s per figure).
bench-memory: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target zorvane
	bench/dashboard_memory.sh build-bench/zorvane

# Each fuzz target for FUZZ_SECONDS (a clang build with libFuzzer, ASan and UBSan, in build-fuzz/);
# FUZZ_TARGETS picks some of them (analyzer_log codex_events config_text hook_input screen_feed).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZORVANE_FUZZ=ON -DZORVANE_BUILD_TESTS=OFF \
	  -DZORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The annotated locks checked by clang's thread-safety analysis: the libraries built with clang
# (in build-tsa/), any finding an error.
thread-safety: deps
	CC=clang CXX=clang++ cmake -S . -B build-tsa -G Ninja -DZORVANE_THREAD_SAFETY=ON -DZORVANE_BUILD_TESTS=OFF \
	  -DZORVANE_BUILD_BENCH=OFF
	cmake --build build-tsa -j $(JOBS) --target zorvane

clean:
	rm -rf build build-san build-bench build-fuzz build-tsa
