# Top-level entry points: `make` builds both targets, `make test` runs every test of both,
# `make demo` runs the main job, `make release` builds the sysop's archive dist/PASSDOOR.ZIP,
# `make board` runs the door on a board that answers telnet calls (BOARD_OPTIONS="--dropfile
# doorsys": the board writes DOOR.SYS and names it on the door's command line). CMake does the work underneath.
JOBS ?= $(shell nproc)
# Debian's own tools first: the tests need Debian's python3 (with python3-pyte) and ImageMagick,
# whatever other installations come earlier in the caller's PATH.
export PATH := /usr/sbin:/usr/bin:/sbin:/bin:$(PATH)
PYTHON := python3

.PHONY: all dos host test test-host test-dos test-fuzz fuzz fuzz-build demo clean setup
.PHONY: bench
.PHONY: release board

all: dos host

setup:
	@tools/setup.sh

build/dos/Makefile: CMakeLists.txt cmake/dos.cmake cmake/dos-toolchain.cmake | setup
	cmake -S . -B build/dos -DPD_TARGET=dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-toolchain.cmake

build/host/Makefile: CMakeLists.txt cmake/host.cmake | setup
	cmake -S . -B build/host -DPD_TARGET=host -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++

# The fuzzing configuration of the host build: libFuzzer targets only (tests/fuzz).
build/fuzz/Makefile: CMakeLists.txt cmake/host.cmake | setup
	cmake -S . -B build/fuzz -DPD_TARGET=host -DPD_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++

dos: build/dos/Makefile
	cmake --build build/dos -j $(JOBS)

host: build/host/Makefile
	cmake --build build/host -j $(JOBS)

# Seconds any ctest entry may run before it counts as hung (the host tests set their own, shorter
# limit); a hang then fails the run instead of stalling it.
TEST_TIMEOUT ?= 600

test-host: host
	ctest --test-dir build/host --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

fuzz-build: build/fuzz/Makefile
	cmake --build build/fuzz -j $(JOBS) --target pd_fuzz_targets

# Each fuzz target over its saved corpus only.
test-fuzz: fuzz-build
	ctest --test-dir build/fuzz --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

# Each fuzz target for FUZZ_TIME seconds (FUZZ_JOBS at once); see tools/fuzz.py.
FUZZ_TIME ?= 60
FUZZ_JOBS ?= 1
fuzz: setup
	$(MAKE) fuzz-build
	$(PYTHON) tools/fuzz.py --time $(FUZZ_TIME) -j $(FUZZ_JOBS)

# The DOSBox tests install the door from the release archive too.
test-dos: release
	PD_DOS_BUILD=build/dos $(PYTHON) -m unittest discover -s tests/tools
	$(PYTHON) tests/dosbox/run_tests.py --build build/dos

test: setup
	$(MAKE) test-host
	$(MAKE) test-fuzz
	$(MAKE) test-dos

# Benchmarks, not tests: they time and print, they judge nothing. The same interpreter and tools
# as the tests (PATH above). DoorWrite to the local screen on the simulated PC and in DOSBox at
# 3000 (the default) and 10000 cycles, the line rate to a caller at 115200 (and at 2400 and
# 9600 bps on a 1000-cycle machine), the demos' lowest cycles without a missed retrace.
bench: setup
	$(MAKE) all
	$(PYTHON) tools/door_bench.py --cycles 3000 --screen
	$(PYTHON) tools/door_bench.py --cycles 10000 --screen
	$(PYTHON) tools/door_remote_bench.py --cycles "fixed 10000" auto
	$(PYTHON) tools/door_remote_bench.py --cycles "fixed 1000" --baud 9600 --bytes 20000
	$(PYTHON) tools/door_remote_bench.py --cycles "fixed 1000" --baud 2400 --bytes 5000
	$(PYTHON) tools/demo_bench.py --jobs $(JOBS)
	$(PYTHON) tools/shell_bench.py
	$(PYTHON) tools/chat_bench.py
	$(PYTHON) tools/key_poll_bench.py

demo: setup
	$(MAKE) all
	$(PYTHON) tools/demo.py

release: dos
	$(PYTHON) tools/release.py --build build/dos --out dist/PASSDOOR.ZIP

board: setup
	$(MAKE) release
	$(PYTHON) tools/board.py --archive dist/PASSDOOR.ZIP --build build/dos $(BOARD_OPTIONS)

clean:
	rm -rf build dist
