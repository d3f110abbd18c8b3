# The two commands: `make run` and `make test`. Both install what is missing
# first (Debian packages only), then build what they need.

JOBS ?= $(shell nproc)
NATIVE := build/native
ASAN := build/asan
WIN32 := build/win32
FUZZ := build/fuzz
# The corrected game executable that SETUP.EXE carries; the demo build by default.
PAYLOAD_EXE ?=

.PHONY: all deps native asan win32 fuzz-build run test test-native test-asan test-wine bench fuzz clean

all: native win32

deps:
	@./scripts/install-deps.sh

native: deps
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(NATIVE) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)

win32: native
	cmake -S . -B $(WIN32) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DPAYPACK=$(abspath $(NATIVE))/bin/paypack -DPAYLOAD_EXE=$(PAYLOAD_EXE)
	cmake --build $(WIN32) -j $(JOBS)

fuzz-build: deps
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DUPDATER_LIBFUZZER=ON
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_decode fuzz_roundtrip

run: native win32
	./scripts/run.sh

test-native: native
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

test-asan: asan
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

test-wine: win32
	./scripts/test-wine.sh

test: test-native test-asan test-wine

bench: native
	./scripts/bench.sh

fuzz: fuzz-build
	./scripts/fuzz.sh

clean:
	rm -rf build
