# Thin wrapper around CMake: `make run` and `make test` are all a newcomer needs.
BUILD       ?= build
TEST_BUILD  ?= build-test
CLANG_BUILD ?= build-clang
TIDY_BUILD  ?= build-tidy
TSAN_BUILD  ?= build-tsan
ARGS        ?= examples/logs -i
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
# Extra CMake options for the test build, e.g. -DORVANTIL_ZLIB_ONLY=ON.
TEST_FLAGS  ?=
PREFIX      ?= /usr/local
# `make run` and `make test` first install the Debian packages they use that
# are missing (scripts/deps.sh); DEPS=no leaves the machine as it is.
DEPS        ?= yes
deps         = $(if $(filter yes,$(DEPS)),@scripts/deps.sh install $(1))

.PHONY: all build run test test-tsan test-clang tidy install uninstall package clean

all: build

# Every build ends with the line that names what the binary has.
build:
	$(call deps,build)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DORVANTIL_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)
	@$(BUILD)/orvantil --version

run: build
	./$(BUILD)/orvantil $(ARGS)

test:
	$(call deps,test)
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVANTIL_SANITIZE=ON -DORVANTIL_WERROR=ON $(TEST_FLAGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	@$(TEST_BUILD)/orvantil --version
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# The suite with ThreadSanitizer: the loader, the annotation pass and the
# export run on several threads, in the tests' own process and in the binary.
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTIL_TSAN=ON -DORVANTIL_WERROR=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The optimiser's view: a Release build with clang, whose faults the sanitizer build can hide.
test-clang:
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
	  -DORVANTIL_WERROR=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

# Compiles everything through clang-tidy; any finding fails.
tidy:
	cmake -S . -B $(TIDY_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVANTIL_CLANG_TIDY=ON -DORVANTIL_WERROR=ON
	cmake --build $(TIDY_BUILD) -j $(JOBS)

# DESTDIR stages the files elsewhere, as packagers do: make install DESTDIR=/tmp/stage
install: build
	DESTDIR="$(DESTDIR)" scripts/install.sh install $(BUILD) "$(PREFIX)"

# Removes what the last install from $(BUILD) wrote, and the directories it
# created that are empty then (give the same DESTDIR).
uninstall:
	DESTDIR="$(DESTDIR)" scripts/install.sh uninstall $(BUILD)

# A Debian package in $(BUILD)/, its dependencies taken from the binary.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(CLANG_BUILD) $(TIDY_BUILD) $(TSAN_BUILD)
