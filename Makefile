# Two entry points on a fresh Debian 12 machine:
#   make run   — installs what is needed, builds and starts Zuvo
#   make test  — installs what is needed, builds and runs every test
JOBS ?= $(shell nproc)

.PHONY: setup build run test bench clean format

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
	bash scripts/test-env.sh ctest --test-dir build/ci --output-on-failure --repeat until-pass:2 -j$(JOBS)

bench: build
	bash scripts/test-env.sh bash bench/run.sh build/default

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build/default build/ci build/asan
