# The front door: `make demo`, `make test` and the rest below. Everything
# is built with CMake; this file only names the usual runs. `make help`
# prints this list, one line per target:
#
#   make program        the optimised program in build/release
#   make demo           converts the example board in example/
#   make test           unit and end-to-end tests, plain and under ASan+UBSan, and a short fuzz run
#   make check          the fast loop: unit tests and the fast end-to-end tests of build/tests
#   make bench          the benchmark of bench/ on an optimised build (BENCH_ARGS=--quick: 1 minute)
#   make fuzz           each fuzz target for FUZZ_SECONDS (default 300)
#   make lint           clang-format and clang-tidy over the sources, flake8 over the Python
#   make install        installs build/release under DESTDIR PREFIX (default /usr/local)
#   make uninstall      removes what the last make install put in place
#   make package        a package of the static program in build/package (ARCH=arm64, armhf)
#   make arm64          the optimised program for 64-bit ARM Linux in build/arm64
#   make armhf          the same for 32-bit ARM Linux (armhf) in build/armhf
#   make test-arm64     every unit and end-to-end test of an arm64 build, under qemu-user
#   make test-armhf     the same for an armhf build
#   make windows        varnock.exe for 64-bit Windows in build/windows
#   make test-windows   the unit tests and the end-to-end tests wine can show, of a Windows build
#   make package-windows varnock-<version>-windows-x86_64.zip in build/package-windows
#   make lint-windows   clang-tidy over the Win32 sources, parsed for the mingw-w64 target
#   make test-browser   the pages of the example and the real listings, checked in headless Chromium
#   make screenshot     docs/sample-page.png: the example page in headless Chromium, for the README
#   make static-x86_64  a static, hardened program in build/static-x86_64 (-aarch64, -armv7, -armv6)
#   make release        every platform's archive, the packages and SHA256SUMS in build/dist
#   make test-release   static checks, CPU-floor runs, Debian 11 install and build, reproducibility
#   make test-system    each ARM program's tests on its oldest machine, booted with Debian's kernel
#   make clean          removes build/ and the example's page
#   make help           this list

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

# Cross builds for ARM Linux with Debian's cross compilers, one toolchain
# file each; their programs and tests run under qemu-user.
CROSS_ARCHES := arm64 armhf
TOOLCHAIN_arm64 := cmake/toolchain-aarch64-linux-gnu.cmake
TOOLCHAIN_armhf := cmake/toolchain-arm-linux-gnueabihf.cmake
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

LINT_SOURCES = $(shell git ls-files '*.cc' '*.h')

.PHONY: all program demo test test-only check test-build packages bench fuzz fuzz-build \
  fuzz-smoke lint install uninstall clean help $(CROSS_ARCHES) $(addprefix test-,$(CROSS_ARCHES)) \
  windows test-windows package-windows lint-windows

all: program

program:
	$(CMAKE_RELEASE) >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Builds the program and converts the example board in example/.
demo: program
	cd example && ../$(RELEASE_DIR)/varnock; status=$$?; \
	  echo; echo "varnock exited with status $$status; the page is example/files.htm"; \
	  exit $$status

# Installs what the tests need and is missing, builds, runs every test.
# The tests labelled slow (the listing past 4 GiB, whose 64-bit offsets
# the unit tests also pin) run once, in the optimised tree: under the
# sanitizers they would only take twice as long to find nothing new.
test: packages test-only

packages:
	scripts/ensure-packages test

test-only: test-build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)
	$(CMAKE_ASAN) >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) --label-exclude slow
	$(MAKE) --no-print-directory fuzz-smoke

# The loop to run after each change: everything of build/tests but the
# tests labelled slow.
check: packages test-build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --label-exclude slow

test-build:
	$(CMAKE_TESTS) >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)

# The program against a floor in C and awk, Perl and Python scripts on
# seeded listings; the last line of its output holds the ratios.
bench:
	scripts/ensure-packages bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF \
	  -DVARNOCK_STATIC=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS)
	python3 bench/run.py $(BENCH_DIR)/varnock --build-dir $(BENCH_DIR) $(BENCH_ARGS)

fuzz-build:
	$(CMAKE_FUZZ) >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

# Each target for FUZZ_SECONDS; the corpus grows in build/fuzz/corpus and
# a failing input is kept as build/fuzz/<target>-crash-*.
fuzz: fuzz-build
	python3 fuzz/make_seeds.py $(FUZZ_DIR)/corpus . $(SAMPLES)
	for t in $(FUZZ_TARGETS); do \
	  max_len=$(MAX_LEN_line_reader); [ $$t = conversion ] && max_len=$(MAX_LEN_conversion); \
	  $(FUZZ_DIR)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=$$max_len \
	    -artifact_prefix=$(FUZZ_DIR)/$$t- -print_final_stats=1 $(FUZZ_DIR)/corpus/$$t || exit 1; \
	done

# A short run of each target from fresh seeds, as part of the tests.
fuzz-smoke: fuzz-build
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
# flake8 as .flake8 says over the Python of the tests, the benchmark and
# the fuzz seeds.
lint:
	scripts/ensure-packages lint
	clang-format --dry-run -Werror $(LINT_SOURCES)
	flake8 tests bench fuzz
	cmake -S . -B $(LINT_DIR) -DCMAKE_CXX_COMPILER=clang++ -DVARNOCK_FUZZ=ON >/dev/null
	run-clang-tidy -quiet -p $(LINT_DIR) -j $(JOBS) '$(CURDIR)/(console|conversion|errors|fuzz|platform|testing|textfiles)/' >$(LINT_DIR)/tidy.log 2>&1 \
	  || { grep -E 'warning:|error:' $(LINT_DIR)/tidy.log | sort -u; exit 1; }

# Installs what `make program` built and builds nothing, so that a
# `sudo make install` leaves no file of root's among the user's build but
# the list of what it installed, build/release/install_manifest.txt.
install:
	@test -x $(RELEASE_DIR)/varnock \
	  || { echo "make install: nothing built yet; run make program first" >&2; exit 1; }
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# Removes the files of that list under DESTDIR (give the same DESTDIR), and
# the folders of varnock's own that are left empty.
uninstall:
	@test -f $(RELEASE_DIR)/install_manifest.txt || { echo "make uninstall: no" \
	  "$(RELEASE_DIR)/install_manifest.txt: nothing was installed from this build" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(RELEASE_DIR)/install_manifest.txt | tr '\n' '\0' | xargs -0 rm -f --
	awk -v destdir='$(DESTDIR)' '{ sub("/[^/]*$$", "") } /\/varnock(\/|$$)/ { print destdir $$0 }' \
	  $(RELEASE_DIR)/install_manifest.txt | sort -ru \
	  | while read -r dir; do rmdir -- "$$dir" 2>/dev/null || true; done

$(CROSS_ARCHES): %:
	scripts/ensure-packages $*
	cmake -S . -B build/$* -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_$*) \
	  -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF >/dev/null
	cmake --build build/$* -j $(JOBS)

# The tests compare the program's outcomes with this machine's build.
$(addprefix test-,$(CROSS_ARCHES)): test-%:
	scripts/ensure-packages test $*
	$(MAKE) program
	cmake -S . -B build/$*-tests -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_$*) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_NATIVE_PROGRAM=$(CURDIR)/$(RELEASE_DIR)/varnock >/dev/null
	cmake --build build/$*-tests -j $(JOBS)
	cd build/$*-tests && ctest --output-on-failure -j $(JOBS)

windows:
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
# Every program of the prefix goes through its one wine server; with a
# core's worth of test programs at once, runs were seen to end without
# their output or to time out, so fewer of them run side by side.
WINE_JOBS ?= 4
test-windows:
	scripts/ensure-packages test windows
	$(MAKE) program
	cmake -S . -B build/windows-tests -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_NATIVE_PROGRAM=$(CURDIR)/$(RELEASE_DIR)/varnock >/dev/null
	test -d $(WINE_PREFIX) || WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init
	WINEPREFIX=$(WINE_PREFIX) /usr/lib/wine/wineserver -w
	cmake --build build/windows-tests -j $(JOBS)
	cd build/windows-tests && ctest --output-on-failure -j $(WINE_JOBS)

# The Win32 sources are no part of this machine's build, so clang-tidy
# parses them for the mingw-w64 target, with the C++ headers of Debian's
# mingw-w64 compiler.
WIN32_SOURCES = $(shell git ls-files 'platform/win32_*.cc' '*/*_win32_test.cc')
MINGW_CXX := x86_64-w64-mingw32-g++-posix
MINGW_INCLUDES = $(shell $(MINGW_CXX) -xc++ -E -v /dev/null 2>&1 | grep -E '^ .*(/c\+\+|mingw32/include)')

lint-windows:
	scripts/ensure-packages lint windows
	clang-tidy -quiet $(WIN32_SOURCES) -- --target=x86_64-w64-mingw32 -std=c++20 -I. \
	  -isystem /usr/src/googletest/googletest/include $(addprefix -isystem ,$(MINGW_INCLUDES)) \
	  2>&1 | { ! grep -E 'warning:|error:'; }

package-windows:
	scripts/ensure-packages windows
	cmake -S . -B build/package-windows -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows) \
	  -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF >/dev/null
	cmake --build build/package-windows -j $(JOBS)
	cd build/package-windows && cpack -G ZIP
	@ls build/package-windows/*.zip

# The page as a visitor gets it: the example board and the real listings
# converted by the optimised program and opened in headless Chromium
# (Debian's, or the one VARNOCK_CHROMIUM names); it fails without one.
# The tests' Python shares the end-to-end tests' helpers.
BROWSER_PYTHON = PYTHONPATH=$(CURDIR)/tests/e2e:$(CURDIR)/tests/browser PYTHONDONTWRITEBYTECODE=1 \
  VARNOCK_SOURCE_DIR=$(CURDIR) VARNOCK_BIN=$(CURDIR)/$(RELEASE_DIR)/varnock python3

.PHONY: test-browser screenshot

test-browser:
	scripts/ensure-packages browser
	$(MAKE) program
	cd tests/browser && $(BROWSER_PYTHON) -m unittest -v test_page_in_browser

# The README's picture of the example page, with the record of the page it
# shows, which test-browser compares with the program's page of today.
screenshot:
	scripts/ensure-packages browser screenshot
	$(MAKE) program
	$(BROWSER_PYTHON) tests/browser/screenshot.py $(RELEASE_DIR)/varnock

# ---- Releases: static Linux programs, packages, archives ----
#
# A static, hardened program per Linux platform, each named by the
# machine type that `uname -m` shows: x86_64 and aarch64 (static PIEs),
# armv7 (Debian armhf) and armv6 (Raspberry Pi Zero and 1, and every
# later 32-bit ARM). The packages hold the static programs: amd64,
# arm64, and armhf with the armv6 one, since Raspberry Pi OS's armhf
# runs on ARMv6 too.
STATIC_ARCHES := x86_64 aarch64 armv7 armv6
STATIC_TOOLCHAIN_aarch64 := -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_arm64)
STATIC_TOOLCHAIN_armv7 := -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_armhf)
STATIC_TOOLCHAIN_armv6 := -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabi-armv6.cmake
PACKAGES_x86_64 := static
PACKAGES_aarch64 := arm64
PACKAGES_armv7 := armhf
PACKAGES_armv6 := armv6
STATIC_OF_ := x86_64
STATIC_OF_arm64 := aarch64
STATIC_OF_armhf := armv6
PACKAGED_ARCHES := x86_64 aarch64 armv6
DIST_DIR := build/dist
RELEASE_WINDOWS_DIR := build/release-windows
# Every time stamp of a release is that of its commit, so the same commit
# gives the same archives and packages wherever it is built.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
export SOURCE_DATE_EPOCH

.PHONY: $(addprefix static-,$(STATIC_ARCHES)) package release release-windows test-release

$(addprefix static-,$(STATIC_ARCHES)): static-%:
	scripts/ensure-packages $(PACKAGES_$*)
	cmake -S . -B build/static-$* $(STATIC_TOOLCHAIN_$*) -DCMAKE_BUILD_TYPE=Release \
	  -DVARNOCK_TESTS=OFF -DVARNOCK_STATIC=ON >/dev/null
	cmake --build build/static-$* -j $(JOBS)

# The package of this machine, or of ARCH, from its static program.
package: static-$(STATIC_OF_$(ARCH))
	scripts/ensure-packages package
	cd build/static-$(STATIC_OF_$(ARCH)) && cpack -G DEB -B $(CURDIR)/$(PACKAGE_DIR) >/dev/null
	@ls $(PACKAGE_DIR)/*.deb

release-windows:
	scripts/ensure-packages windows
	cmake -S . -B $(RELEASE_WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN_windows) \
	  -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF >/dev/null
	cmake --build $(RELEASE_WINDOWS_DIR) -j $(JOBS)

release: $(addprefix static-,$(STATIC_ARCHES)) release-windows
	scripts/ensure-packages release
	rm -rf $(DIST_DIR) && mkdir -p $(DIST_DIR)
	for a in $(PACKAGED_ARCHES); do \
	  (cd build/static-$$a && cpack -G DEB -B $(CURDIR)/build/static-$$a/deb >/dev/null) || exit 1; \
	  cp build/static-$$a/deb/*.deb $(DIST_DIR)/ || exit 1; \
	done
	python3 packaging/make_release.py $(DIST_DIR) \
	  $(foreach a,$(STATIC_ARCHES),linux-$(a)=build/static-$(a)) windows-x86_64=$(RELEASE_WINDOWS_DIR)
	@cd $(DIST_DIR) && ls -l && sha256sum -c --quiet SHA256SUMS

test-release: release program
	scripts/ensure-packages test-release
	JOBS=$(JOBS) scripts/test-release

# Each static ARM program on its oldest machine under qemu-system, booted
# with Debian's own kernel (tests/system/run_guests.py says how); what it
# fetches and builds is kept in build/system.
.PHONY: test-system
test-system: program static-aarch64 static-armv7 static-armv6
	scripts/ensure-packages system
	JOBS=$(JOBS) python3 tests/system/run_guests.py

clean:
	rm -rf build example/files.htm

help:
	@sed -n 's/^#   make /make /p' $(firstword $(MAKEFILE_LIST))
