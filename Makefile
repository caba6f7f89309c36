# Two entry points on a fresh Debian 12 machine:
#   make run   — installs what is needed, builds and starts Zuvo
#   make test  — installs what is needed, builds and runs every test
#   make test-asan — the same suite built with AddressSanitizer, UBSan and leak checks
JOBS ?= $(shell nproc)

.PHONY: setup build run test test-asan bench clean format

setup:
	bash scripts/setup.sh

build: setup
	cmake --preset default
	cmake --build build/default -j$(JOBS)

run: build
	./build/default/src/app/zuvo

test: setup
	cmake --preset ci
	cmake --build build/ci -j$(JOBS)
	bash scripts/test-env.sh ctest --test-dir build/ci --output-on-failure -j$(JOBS)

# A leak, a memory error or undefined behaviour fails the test that made it (UBSan would
# only print its report and carry on); CI runs this after `make test`.
test-asan: setup
	cmake --preset asan
	cmake --build build/asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 bash scripts/test-env.sh \
	  ctest --test-dir build/asan --output-on-failure -j$(JOBS)

bench: build
	bash scripts/test-env.sh bash bench/run.sh build/default

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build/default build/ci build/asan
