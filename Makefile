# The two commands: `make run` and `make test`. Both install what is missing
# first (Debian packages only), then build what they need. The builds
# themselves are the presets of CMakePresets.json (native, asan, win32, fuzz),
# each in build/<preset>; `cmake --preset X && cmake --build --preset X` does
# the same without make.

JOBS ?= $(shell nproc)
# A maker's corrected game executable: `make win32 PAYLOAD_EXE=...` also
# stamps it into build/release/SETUP.EXE (scripts/stamp-release.sh).
PAYLOAD_EXE ?=
# Configure and build without progress lines; warnings and errors (standard
# error) still show.
CONFIGURE = cmake --preset $(1) >/dev/null
BUILD = cmake --build --preset $(1) -j $(JOBS) -- --quiet

.PHONY: all deps deps-kit native asan win32 kit fuzz-build run test test-native test-asan test-wine bench fuzz clean

all: native win32

deps:
	@./scripts/install-deps.sh

deps-kit:
	@./scripts/install-deps.sh --kit

native: deps
	@$(call CONFIGURE,native)
	@$(call BUILD,native)

asan: deps
	@$(call CONFIGURE,asan)
	@$(call BUILD,asan)

# The template and the demo's SETUP.EXE, stamped by the native build's paypack
# (the preset names it), and paypack.exe for makers on Windows.
win32: native
	@$(call CONFIGURE,win32)
	@$(call BUILD,win32)
	@$(call CONFIGURE,paypack-win64)
	@$(call BUILD,paypack-win64)
ifneq ($(PAYLOAD_EXE),)
	@./scripts/stamp-release.sh "$(PAYLOAD_EXE)"
endif

# The release kit a studio downloads: build/kit/updater-kit-VERSION.tar.gz
# and .zip (scripts/make-kit.py). Its own small package set and builds: the
# template alone, a static paypack, paypack.exe.
kit: deps-kit
	@$(call CONFIGURE,kit-win32)
	@$(call BUILD,kit-win32)
	@$(call CONFIGURE,kit-linux)
	@$(call BUILD,kit-linux)
	@$(call CONFIGURE,paypack-win64)
	@$(call BUILD,paypack-win64)
	@python3 scripts/make-kit.py

# Both fuzz builds: ASan for the memory checks, fuzz-fast for the volume.
fuzz-build: deps
	@$(call CONFIGURE,fuzz)
	@$(call BUILD,fuzz)
	@$(call CONFIGURE,fuzz-fast)
	@$(call BUILD,fuzz-fast)

run: native win32
	./scripts/run.sh

test-native: native
	ctest --preset native -j $(JOBS)

test-asan: asan
	ctest --preset asan -j $(JOBS)

test-wine: win32
	./scripts/test-wine.sh

test: native asan win32 kit
	@python3 scripts/run_tests.py --jobs $(JOBS)

bench: native
	./scripts/bench.sh

fuzz: fuzz-build
	./scripts/fuzz.sh

clean:
	rm -rf build
