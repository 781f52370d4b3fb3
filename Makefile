# make        build everything into build/
# make run    build and start the program
# make test   build and run every test
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

# What the build needs, and what the tests need on top of it.
BUILD_PACKAGES := cmake make g++ pkg-config qt6-base-dev libgl-dev libudev-dev fonts-dejavu-core fonts-wine
TEST_PACKAGES  := umockdev libumockdev-dev xvfb xdotool

.PHONY: all build compile run test demo deps deps-test clean

all: build

deps:
	@scripts/install-deps.sh $(BUILD_PACKAGES)

deps-test:
	@scripts/install-deps.sh $(BUILD_PACKAGES) $(TEST_PACKAGES)

build: deps
	@$(MAKE) --no-print-directory compile

compile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run.sh $(BUILD)

demo: deps-test
	@$(MAKE) --no-print-directory build
	scripts/demo.sh $(BUILD)

test: deps-test
	@$(MAKE) --no-print-directory compile
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)
