# Thin wrapper around CMake: `make run` and `make test` are all a newcomer needs.
BUILD      ?= build
TEST_BUILD ?= build-test
ARGS       ?= examples/logs -i
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Extra CMake options for the test build, e.g. -DORVANTIL_ZLIB_ONLY=ON.
TEST_FLAGS ?=

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DORVANTIL_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orvantil $(ARGS)

test:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVANTIL_SANITIZE=ON -DORVANTIL_WERROR=ON $(TEST_FLAGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
