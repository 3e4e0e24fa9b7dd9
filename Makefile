# The two commands of the README, plus the sanitizer build and the benchmarks.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
ARGS        ?=
PREFIX      ?= /usr/local

ifeq ($(CI),true)
CMAKE_FLAGS += -DVARNO_WERROR=ON
endif

.PHONY: all deps configure build test run cli install test-asan bench clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Starts the archive manager; ARGS names an archive to open and list.
run: build
	$(BUILD)/VarnoPlus $(ARGS)

cli: build
	$(BUILD)/varno-cli $(ARGS)

# The programs, desktop entry, MIME types, icons and manual page under PREFIX (DESTDIR stages).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The engine, the command-line tool and their tests under AddressSanitizer and UBSan.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNO_SANITIZE=ON \
	      -DVARNO_GUI=OFF -DVARNO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done
	@for s in bench/*.sh; do echo "== $$s"; $$s $(BUILD)/varno-cli; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
