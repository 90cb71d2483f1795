# The front door: `make demo`, `make test` and the rest below. Everything
# is built with CMake; this file only names the usual runs. `make help`
# prints each target with the note on its rule line ("## ..."); a target
# whose name is made from a list says its names first ("## a, b: ...").

# The builds' own directory changes would only bury the output.
MAKEFLAGS += --no-print-directory

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

RELEASE_DIR := build/release
TEST_DIR := build/tests
ASAN_DIR := build/asan
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
LINT_DIR := build/lint
PACKAGE_DIR := build/package

CMAKE_RELEASE := cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF
CMAKE_TESTS := cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
CMAKE_ASAN := cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARNOCK_SANITIZE=ON

# BENCH_ARGS=--quick for a short run; bench/run.py --help names the rest.
BENCH_ARGS ?=

# Fuzzing: seeds come from example/ and the real listings in tests/data.
SAMPLES := tests/data
FUZZ_TARGETS := line_reader conversion
FUZZ_SECONDS ?= 300
SMOKE_RUNS ?= 3000
# The line reader repeats its input to reach long lines, so short inputs
# do; the whole run needs room for a settings line at the length limit.
MAX_LEN_line_reader := 8192
MAX_LEN_conversion := 40000
CMAKE_FUZZ := cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_TESTS=OFF -DVARNOCK_FUZZ=ON

# Cross builds for ARM, 32-bit PC and RISC-V Linux with Debian's cross
# compilers, one toolchain file each; their programs and tests run under
# qemu-user, on the oldest processor a build is for where qemu has a model
# of it (the ARM floors are tested by test-release).
CROSS_ARCHES := arm64 armhf i686 riscv64
TOOLCHAIN_arm64 := cmake/toolchain-aarch64-linux-gnu.cmake
TOOLCHAIN_armhf := cmake/toolchain-arm-linux-gnueabihf.cmake
TOOLCHAIN_i686 := cmake/toolchain-i686-linux-gnu.cmake
TOOLCHAIN_riscv64 := cmake/toolchain-riscv64-linux-gnu.cmake
QEMU_CPU_i686 := pentium2
QEMU_CPU_riscv64 := sifive-u54
# make package ARCH=arm64 packages a cross build; empty for this machine.
ARCH ?=
ifneq ($(ARCH),)
  ifeq ($(filter $(ARCH),$(CROSS_ARCHES)),)
    $(error ARCH=$(ARCH): the package is built for this machine or one of: $(CROSS_ARCHES))
  endif
  PACKAGE_DIR := build/package-$(ARCH)
endif

# Windows builds with Debian's mingw-w64; their programs run under wine.
TOOLCHAIN_windows := cmake/toolchain-x86_64-w64-mingw32.cmake
TOOLCHAIN_windows-x86 := cmake/toolchain-i686-w64-mingw32.cmake

LINT_SOURCES = $(shell git ls-files '*.cc' '*.h')
SCRIPT_FOLDERS := tests bench fuzz packaging scripts .ci
SHELL_SCRIPTS = $(shell git ls-files $(SCRIPT_FOLDERS) | xargs grep -lE '^\#!/bin/(ba)?sh' --)

.PHONY: all program demo test test-only check test-build packages bench fuzz fuzz-build \
  fuzz-smoke lint install uninstall clean help $(CROSS_ARCHES) $(addprefix test-,$(CROSS_ARCHES)) \
  windows test-windows test-windows-x86 package-windows lint-windows

all: program ## the same as make program

# Like every target that builds, it first looks for what it needs: as root
# it installs what is missing, otherwise it names the packages.
program: ## the optimised program in build/release
	scripts/ensure-packages build
	$(CMAKE_RELEASE) >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Builds the program and converts the example board in example/.
demo: program ## converts the example board in example/
	cd example && ../$(RELEASE_DIR)/varnock; status=$$?; \
	  echo; echo "varnock exited with status $$status; the page is example/files.htm"; \
	  exit $$status

# Installs what the tests need and is missing, builds, runs every test.
# The tests labelled slow (the listing past 4 GiB, whose 64-bit offsets
# the unit tests also pin) run once, in the optimised tree: under the
# sanitizers they would only take twice as long to find nothing new.
test: packages test-only ## unit and end-to-end tests, plain and under ASan+UBSan, and a short fuzz run

packages: ## installs what make test needs and is missing (as root)
	scripts/ensure-packages test

test-only: test-build ## make test without the look for missing packages
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)
	$(CMAKE_ASAN) >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) --label-exclude '^(slow|tooling)$$'
	$(MAKE) --no-print-directory fuzz-smoke

# The loop to run after each change: everything of build/tests but the
# tests labelled slow and those of the tools around the program (tooling:
# the benchmark's harness, the packages), which make test runs.
check: packages test-build ## the fast loop: the tests of build/tests but the slow and tooling ones
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --label-exclude '^(slow|tooling)$$'

test-build: ## builds build/tests, the tree of make check
	scripts/ensure-packages test-build
	$(CMAKE_TESTS) >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)

# The program against a floor in C and awk, Perl and Python scripts on
# seeded listings; the last line of its output holds the ratios.
bench: ## the benchmark of bench/ on an optimised build (BENCH_ARGS=--quick: 1 minute)
	scripts/ensure-packages bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF \
	  -DVARNOCK_STATIC=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS)
	python3 bench/run.py $(BENCH_DIR)/varnock --build-dir $(BENCH_DIR) $(BENCH_ARGS)

fuzz-build: ## builds the fuzz targets in build/fuzz
	scripts/ensure-packages fuzz
	$(CMAKE_FUZZ) >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

# Each target for FUZZ_SECONDS; the corpus grows in build/fuzz/corpus and
# a failing input is kept as build/fuzz/<target>-crash-*.
fuzz: fuzz-build ## each fuzz target for FUZZ_SECONDS (default 300)
	python3 fuzz/make_seeds.py $(FUZZ_DIR)/corpus . $(SAMPLES)
	for t in $(FUZZ_TARGETS); do \
	  max_len=$(MAX_LEN_line_reader); [ $$t = conversion ] && max_len=$(MAX_LEN_conversion); \
	  $(FUZZ_DIR)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=$$max_len \
	    -artifact_prefix=$(FUZZ_DIR)/$$t- -print_final_stats=1 $(FUZZ_DIR)/corpus/$$t || exit 1; \
	done

# A short run of each target from fresh seeds, as part of the tests.
fuzz-smoke: fuzz-build ## a short run of each fuzz target from fresh seeds (part of make test)
	rm -rf $(FUZZ_DIR)/smoke
	python3 fuzz/make_seeds.py $(FUZZ_DIR)/smoke . $(SAMPLES)
	for t in $(FUZZ_TARGETS); do \
	  max_len=$(MAX_LEN_line_reader); [ $$t = conversion ] && max_len=$(MAX_LEN_conversion); \
	  $(FUZZ_DIR)/fuzz/$${t}_fuzz -runs=$(SMOKE_RUNS) -max_total_time=30 -seed=1 -max_len=$$max_len \
	    -artifact_prefix=$(FUZZ_DIR)/$$t- $(FUZZ_DIR)/smoke/$$t 2>$(FUZZ_DIR)/smoke/$$t.log \
	  || { tail -40 $(FUZZ_DIR)/smoke/$$t.log; exit 1; }; \
	  tail -1 $(FUZZ_DIR)/smoke/$$t.log; \
	done

# Formatting as .clang-format says, and clang-tidy's checks of .clang-tidy
# over every translation unit of a full configuration (tests included);
# flake8 as .flake8 says over the Python, and shellcheck over the shell
# scripts, of the tests, the benchmark, the fuzz seeds, the packaging, the
# scripts and CI.
lint: ## clang-format and clang-tidy over the sources, flake8 and shellcheck over the scripts
	scripts/ensure-packages lint
	clang-format --dry-run -Werror $(LINT_SOURCES)
	flake8 $(SCRIPT_FOLDERS)
	shellcheck $(SHELL_SCRIPTS)
	cmake -S . -B $(LINT_DIR) -DCMAKE_CXX_COMPILER=clang++ -DVARNOCK_FUZZ=ON >/dev/null
	run-clang-tidy -quiet -p $(LINT_DIR) -j $(JOBS) '$(CURDIR)/(console|conversion|errors|fuzz|platform|testing|textfiles)/' >$(LINT_DIR)/tidy.log 2>&1 \
	  || { grep -E 'warning:|error:' $(LINT_DIR)/tidy.log | sort -u; exit 1; }

# Installs what `make program` built and builds nothing, so that a
# `sudo make install` leaves no file of root's among the user's build but
# the list of what it installed, build/release/install_manifest.txt.
install: ## installs build/release under DESTDIR PREFIX (default /usr/local)
	@test -x $(RELEASE_DIR)/varnock \
	  || { echo "make install: nothing built yet; run make program first" >&2; exit 1; }
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# Removes the files of that list under DESTDIR (give the same DESTDIR), and
# the folders of varnock's own that are left empty.
uninstall: ## removes what the last make install put in place
	@test -f $(RELEASE_DIR)/install_manifest.txt || { echo "make uninstall: no" \
	  "$(RELEASE_DIR)/install_manifest.txt: nothing was installed from this build" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(RELEASE_DIR)/install_manifest.txt | tr '\n' '\0' | xargs -0 rm -f --
	awk -v destdir='$(DESTDIR)' '{ sub("/[^/]*$$", "") } /\/varnock(\/|$$)/ { print destdir $$0 }' \
	  $(RELEASE_DIR)/install_manifest.txt | sort -ru \
	  | while read -r dir; do rmdir -- "$$dir" 2>/dev/null || true; done

$(CROSS_ARCHES): %: ## arm64, armhf, i686, riscv64: the optimised program for that Linux in build/<arch>
	scripts/ensure-packages $*
	cmake -S . -B build/$* -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_$*) \
	  -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF >/dev/null
	cmake --build build/$* -j $(JOBS)

# The tests compare the program's outcomes with this machine's build.
$(addprefix test-,$(CROSS_ARCHES)): test-%: ## test-arm64, test-armhf, test-i686, test-riscv64: every test of that build, under qemu-user
	scripts/ensure-packages test $*
	$(MAKE) program
	cmake -S . -B build/$*-tests -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_$*) -DVARNOCK_QEMU_CPU=$(QEMU_CPU_$*) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_NATIVE_PROGRAM=$(CURDIR)/$(RELEASE_DIR)/varnock >/dev/null
	cmake --build build/$*-tests -j $(JOBS)
	cd build/$*-tests && ctest --output-on-failure -j $(JOBS)

windows: ## varnock.exe for 64-bit Windows in build/windows
	scripts/ensure-packages windows
	cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows) \
	  -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF >/dev/null
	cmake --build build/windows -j $(JOBS) --target varnock
	@ls build/windows/varnock.exe

# The tests run under wine, in a prefix (its simulated C: drive) in the
# build folder, which is made once and complete when its wine server has
# ended, before anything runs in it (the toolchain file names it); the
# end-to-end tests compare the program's outcomes with this machine's own
# build.
WINE_PREFIX := $(CURDIR)/build/windows-tests/wine
WINE_PREFIX_X86 := $(CURDIR)/build/windows-x86-tests/wine
# Every program of the prefix goes through its one wine server; with a
# core's worth of test programs at once, runs were seen to end without
# their output or to time out, so fewer of them run side by side.
WINE_JOBS ?= 4
test-windows: ## the unit tests and the end-to-end tests wine can show, of a Windows build
	scripts/ensure-packages test windows
	$(MAKE) program
	cmake -S . -B build/windows-tests -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_NATIVE_PROGRAM=$(CURDIR)/$(RELEASE_DIR)/varnock >/dev/null
	test -d $(WINE_PREFIX) || WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init
	WINEPREFIX=$(WINE_PREFIX) /usr/lib/wine/wineserver -w
	cmake --build build/windows-tests -j $(JOBS)
	cd build/windows-tests && ctest --output-on-failure -j $(WINE_JOBS)

# The same for the 32-bit build, in a 32-bit prefix (as on a 32-bit
# Windows, no 64-bit part at all) run by the 32-bit wine.
test-windows-x86: ## the same for a 32-bit Windows build, under the 32-bit wine
	scripts/ensure-packages test windows-x86
	$(MAKE) program
	cmake -S . -B build/windows-x86-tests -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows-x86) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_NATIVE_PROGRAM=$(CURDIR)/$(RELEASE_DIR)/varnock >/dev/null
	test -d $(WINE_PREFIX_X86) || WINEPREFIX=$(WINE_PREFIX_X86) WINEARCH=win32 WINEDEBUG=-all \
	  /usr/lib/wine/wine wineboot --init
	WINEPREFIX=$(WINE_PREFIX_X86) /usr/lib/wine/wineserver -w
	cmake --build build/windows-x86-tests -j $(JOBS)
	cd build/windows-x86-tests && ctest --output-on-failure -j $(WINE_JOBS)

# The Win32 sources are no part of this machine's build, so clang-tidy
# parses them for the mingw-w64 target, with the C++ headers of Debian's
# mingw-w64 compiler.
WIN32_SOURCES = $(shell git ls-files 'platform/win32_*.cc' '*/*_win32_test.cc')
MINGW_CXX := x86_64-w64-mingw32-g++-posix
MINGW_INCLUDES = $(shell $(MINGW_CXX) -xc++ -E -v /dev/null 2>&1 | grep -E '^ .*(/c\+\+|mingw32/include)')

lint-windows: ## clang-tidy over the Win32 sources, parsed for the mingw-w64 target
	scripts/ensure-packages lint windows
	clang-tidy -quiet $(WIN32_SOURCES) -- --target=x86_64-w64-mingw32 -std=c++20 -I. \
	  -isystem /usr/src/googletest/googletest/include $(addprefix -isystem ,$(MINGW_INCLUDES)) \
	  2>&1 | { ! grep -E 'warning:|error:'; }

# The release's two zips, made as `make release` makes them.
package-windows: release-windows ## varnock-<version>-windows-x86_64.zip and -x86.zip in build/package-windows
	rm -rf build/package-windows
	python3 packaging/make_release.py build/package-windows $(RELEASE_WINDOWS_ZIPS)
	@ls build/package-windows/*.zip

# The page as a visitor gets it: the example board and the real listings
# converted by the optimised program and opened in headless Chromium
# (Debian's, or the one VARNOCK_CHROMIUM names); it fails without one.
# The tests' Python shares the end-to-end tests' helpers.
BROWSER_PYTHON = PYTHONPATH=$(CURDIR)/tests/e2e:$(CURDIR)/tests/browser PYTHONDONTWRITEBYTECODE=1 \
  VARNOCK_SOURCE_DIR=$(CURDIR) VARNOCK_BIN=$(CURDIR)/$(RELEASE_DIR)/varnock python3

.PHONY: test-browser screenshot

test-browser: ## the pages of the example and the real listings, checked in headless Chromium
	scripts/ensure-packages browser
	$(MAKE) program
	cd tests/browser && $(BROWSER_PYTHON) -m unittest -v test_page_in_browser

# The README's picture of the example page, with the record of the page it
# shows, which test-browser compares with the program's page of today.
screenshot: ## docs/sample-page.png: the example page in headless Chromium, for the README
	scripts/ensure-packages browser screenshot
	$(MAKE) program
	$(BROWSER_PYTHON) tests/browser/screenshot.py $(RELEASE_DIR)/varnock

# ---- Releases: static Linux programs, packages, archives ----
#
# A static, hardened program per Linux platform, each named by the
# machine type that `uname -m` shows: x86_64 and aarch64 (static PIEs),
# armv7 (Debian armhf), armv6 (Raspberry Pi Zero and 1, and every
# later 32-bit ARM), i686 (32-bit PCs) and riscv64 (RV64GC boards). The
# packages hold the static programs: amd64, arm64, armhf with the armv6
# one, since Raspberry Pi OS's armhf runs on ARMv6 too, i386, and riscv64
# (a release architecture of Debian from Debian 13).
STATIC_ARCHES := x86_64 aarch64 armv7 armv6 i686 riscv64
STATIC_TOOLCHAIN_aarch64 := -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_arm64)
STATIC_TOOLCHAIN_armv7 := -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_armhf)
STATIC_TOOLCHAIN_armv6 := -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabi-armv6.cmake
STATIC_TOOLCHAIN_i686 := -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_i686)
STATIC_TOOLCHAIN_riscv64 := -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_riscv64)
PACKAGES_x86_64 := build
PACKAGES_aarch64 := arm64
PACKAGES_armv7 := armhf
PACKAGES_armv6 := armv6
PACKAGES_i686 := i686
PACKAGES_riscv64 := riscv64
STATIC_OF_ := x86_64
STATIC_OF_arm64 := aarch64
STATIC_OF_armhf := armv6
STATIC_OF_i686 := i686
STATIC_OF_riscv64 := riscv64
PACKAGED_ARCHES := x86_64 aarch64 armv6 i686 riscv64
# The packages' systemd units go to /usr/lib/systemd/system (packaging/
# debian-package.cmake says why), named here so that a build folder made
# when they went to /lib/systemd/system follows too.
STATIC_UNITS := -DVARNOCK_SYSTEMD_UNIT_DIR=lib/systemd/system
DIST_DIR := build/dist
RELEASE_WINDOWS_DIR := build/release-windows
RELEASE_WINDOWS_X86_DIR := build/release-windows-x86
RELEASE_WINDOWS_ZIPS := windows-x86_64=$(RELEASE_WINDOWS_DIR) windows-x86=$(RELEASE_WINDOWS_X86_DIR)
RELEASE_BUILDS := $(foreach a,$(STATIC_ARCHES),linux-$(a)=build/static-$(a)) $(RELEASE_WINDOWS_ZIPS)
# Every time stamp of a release is that of its commit, so the same commit
# gives the same archives and packages wherever it is built with the same
# Debian release's tools (g++ 12 and 14 make different programs).
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
export SOURCE_DATE_EPOCH

.PHONY: $(addprefix static-,$(STATIC_ARCHES)) package release release-windows test-release

$(addprefix static-,$(STATIC_ARCHES)): static-%: ## static-x86_64, -aarch64, -armv7, -armv6, -i686, -riscv64: a static, hardened program in build/static-<arch>
	scripts/ensure-packages $(PACKAGES_$*)
	cmake -S . -B build/static-$* $(STATIC_TOOLCHAIN_$*) -DCMAKE_BUILD_TYPE=Release $(STATIC_UNITS) \
	  -DVARNOCK_TESTS=OFF -DVARNOCK_STATIC=ON >/dev/null
	cmake --build build/static-$* -j $(JOBS)

# CPack stages the files, then packs them, with the modes of the folders
# and of the package's own members as its umask makes them: the packing
# runs under umask 022, so that a package is the same bytes whoever makes it.
PACK_UMASK := umask 022 &&

# The package of this machine, or of ARCH, from its static program.
package: static-$(STATIC_OF_$(ARCH)) ## a package of the static program in build/package (ARCH=arm64, armhf, i686, riscv64)
	scripts/ensure-packages package
	$(PACK_UMASK) cd build/static-$(STATIC_OF_$(ARCH)) && cpack -G DEB -B $(CURDIR)/$(PACKAGE_DIR) >/dev/null
	@ls $(PACKAGE_DIR)/*.deb

release-windows: ## the optimised Windows programs of a release, 64-bit and 32-bit
	scripts/ensure-packages windows windows-x86
	cmake -S . -B $(RELEASE_WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows) \
	  -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF >/dev/null
	cmake --build $(RELEASE_WINDOWS_DIR) -j $(JOBS)
	cmake -S . -B $(RELEASE_WINDOWS_X86_DIR) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows-x86) \
	  -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF >/dev/null
	cmake --build $(RELEASE_WINDOWS_X86_DIR) -j $(JOBS)

release: $(addprefix static-,$(STATIC_ARCHES)) release-windows ## every platform's archive, the packages, SHA256SUMS and the record in build/dist
	scripts/ensure-packages release
	rm -rf $(DIST_DIR) && mkdir -p $(DIST_DIR)
	for a in $(PACKAGED_ARCHES); do \
	  ($(PACK_UMASK) cd build/static-$$a && cpack -G DEB -B $(CURDIR)/build/static-$$a/deb >/dev/null) || exit 1; \
	  cp build/static-$$a/deb/*.deb $(DIST_DIR)/ || exit 1; \
	done
	python3 packaging/make_release.py $(DIST_DIR) $(RELEASE_BUILDS)
	python3 packaging/release_record.py write $(DIST_DIR) $(RELEASE_BUILDS)
	@cd $(DIST_DIR) && ls -l && sha256sum -c --quiet SHA256SUMS

test-release: release program ## static checks, CPU-floor runs, Debian 11 install and build, reproducibility
	scripts/ensure-packages test-release
	JOBS=$(JOBS) scripts/test-release

# The README's two commands, make demo and then make test, as root on a
# new Debian 13 machine: a root bootstrapped once into build/trixie-pristine
# and copied afresh for each run; scripts/test-front-door says how. (This
# machine's own release runs them in make test.)
.PHONY: test-front-door
test-front-door: ## make demo, then make test, as root on a new Debian 13 (trixie) root
	scripts/ensure-packages front-door
	scripts/test-front-door trixie

# Each static program on its oldest machine under qemu-system, booted with
# Debian's own kernel, and the amd64 package under a booted Debian 11, 12 and
# 13 with systemd (tests/system/run_guests.py says how). The guests run
# the shipped bytes: the release's Linux archives and the amd64 package,
# made here as make release makes them. What it fetches and builds is kept
# in build/system.
SYSTEM_DIST := build/system/dist
.PHONY: test-system
test-system: program $(addprefix static-,$(STATIC_ARCHES)) ## each Linux program on its oldest machine, the package under systemd, booted with Debian's kernels
	scripts/ensure-packages system package
	rm -rf $(SYSTEM_DIST) && mkdir -p $(SYSTEM_DIST)
	$(PACK_UMASK) cd build/static-x86_64 && cpack -G DEB -B $(CURDIR)/build/static-x86_64/deb >/dev/null
	cp build/static-x86_64/deb/*.deb $(SYSTEM_DIST)/
	python3 packaging/make_release.py $(SYSTEM_DIST) $(foreach a,$(STATIC_ARCHES),linux-$(a)=build/static-$(a))
	JOBS=$(JOBS) python3 tests/system/run_guests.py

clean: ## removes build/ and the example's page
	rm -rf build example/files.htm

help: ## this list
	@awk '/^[^#\t=]*:.*## / { note = $$0; sub(/^[^#]*## /, "", note); name = $$0; sub(/:.*/, "", name); \
	  if (name ~ /\$$/) { name = note; sub(/: .*/, "", name); sub(/^[^:]*: /, "", note) } \
	  printf "make %-20s %s\n", name, note }' $(firstword $(MAKEFILE_LIST))
