# The front door: `make demo` and `make test`. Everything is built with
# CMake; this file only names the usual runs.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

RELEASE_DIR := build/release
TEST_DIR := build/tests
ASAN_DIR := build/asan

CMAKE_RELEASE := cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVARNOCK_TESTS=OFF
CMAKE_TESTS := cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
CMAKE_ASAN := cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARNOCK_SANITIZE=ON

.PHONY: all program demo test test-only packages clean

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
test: packages test-only

packages:
	scripts/ensure-packages

test-only:
	$(CMAKE_TESTS) >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)
	$(CMAKE_ASAN) >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build example/files.htm
