# make        build everything into build/
# make run    build what the program needs and start it (and the reference server)
# make test   build and run every test, then again built with ASan and UBSan,
#             and again built with clang
# make fuzz   build the fuzz targets with clang and run each FUZZ_SECONDS (60)
# make package  build in Release into build-package/ and write the portable
#               build/tagmark-<version>-linux-<arch>.tar.gz
# make bench  build in Release into build-bench/ and print the benchmark table
# make deb    build the Debian package (debian/) in build-deb/ and copy
#             build/tagmark_<version>-1_<arch>.deb
# make pictures  build the program and take the pictures of README.md and
#                docs/ anew, on Xvfb with openbox at scale 1 and 2
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# What make run and make demo start; they build only these.
RUN_TARGETS := tagmark tagmark-server

# What the build needs, what make demo needs on top of it (the simulated
# chips), and what the tests need on top of the build.
BUILD_PACKAGES := cmake make g++ lld pkg-config qt6-base-dev libgl-dev libudev-dev nlohmann-json3-dev fonts-dejavu-core fonts-wine
DEMO_PACKAGES  := umockdev
# What make pictures needs on top of the demo: a display, a window manager,
# the tool that drives them and the one that takes the pictures.
PICTURE_PACKAGES := xvfb openbox xdotool imagemagick
TEST_PACKAGES  := iproute2 bsdextrautils umockdev libumockdev-dev xvfb xdotool openbox x11-utils desktop-file-utils libglib2.0-bin clang-14 strace prometheus \
	dpkg-dev debhelper scdoc lintian appstream man-db bash-completion locales
FUZZ_PACKAGES  := clang-14 libclang-rt-14-dev
BENCH_PACKAGES := libbenchmark-dev
# What building a Debian package needs before debian/control can be read;
# the build dependencies themselves come from there.
DEB_PACKAGES   := dpkg-dev debhelper
DEB_BUILD      ?= build-deb
BENCH_BUILD    ?= build-bench
PACKAGE_BUILD  ?= build-package
ASAN_BUILD     ?= build-asan
CLANG_BUILD    ?= build-clang
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 60
# make test asks for every test: a test folder whose packages are missing
# fails the configuration instead of being left out.
REQUIRE_TESTS  ?= OFF

# Sanitizer settings for the tests. Qt is built without frame pointers: the
# slow unwinder gives whole stacks, which the suppressions of Qt's own leaks
# match on.
SANITIZER_ENV := ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build compile run test demo pictures deps deps-test bench fuzz package deb clean

all: build

deps:
	@scripts/install-deps.sh $(BUILD_PACKAGES)

deps-test:
	@scripts/install-deps.sh $(BUILD_PACKAGES) $(TEST_PACKAGES)

build: deps
	@$(MAKE) --no-print-directory compile

compile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGMARK_REQUIRE_TESTS=$(REQUIRE_TESTS) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS) $(if $(TARGETS),--target $(TARGETS))

run: deps
	@$(MAKE) --no-print-directory compile TARGETS="$(RUN_TARGETS)"
	@TAGMARK_RUN="make run" scripts/run.sh $(BUILD)

demo: deps
	@scripts/install-deps.sh $(DEMO_PACKAGES)
	@$(MAKE) --no-print-directory compile TARGETS="$(RUN_TARGETS)"
	@TAGMARK_RUN="make demo" scripts/demo.sh $(BUILD)

pictures: deps
	@scripts/install-deps.sh $(DEMO_PACKAGES) $(PICTURE_PACKAGES)
	@$(MAKE) --no-print-directory compile TARGETS="$(RUN_TARGETS)"
	scripts/pictures.sh $(BUILD) docs

test: deps-test
	@$(MAKE) --no-print-directory compile REQUIRE_TESTS=ON CMAKE_ARGS="$(CMAKE_ARGS) -DTAGMARK_TEST_JOBS=$(JOBS)"
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGMARK_SANITIZE=ON \
		-DTAGMARK_REQUIRE_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS)
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTAGMARK_REQUIRE_TESTS=ON \
		-DTAGMARK_TEST_JOBS=$(JOBS) $(CMAKE_ARGS)
	cmake --build $(CLANG_BUILD) -j$(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j$(JOBS)

fuzz: deps
	@scripts/install-deps.sh $(FUZZ_PACKAGES)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGMARK_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz-targets
	fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The tests are left out: the package holds none of them. Warnings do not
# stop it: a newer compiler must not fail a release.
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAGMARK_TESTS=OFF \
		-DTAGMARK_WERROR=OFF -DTAGMARK_INSTALL_LAYOUT=portable $(CMAKE_ARGS)
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack --config CPackConfig.cmake
	mkdir -p $(BUILD)
	cp $(PACKAGE_BUILD)/package/tagmark-*.tar.gz $(BUILD)/

deb:
	@scripts/install-deps.sh git $(DEB_PACKAGES)
	DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" scripts/build-deb.sh $(DEB_BUILD) $(BUILD)

bench: deps-test
	@scripts/install-deps.sh $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAGMARK_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench-programs
	bench/run-bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(PACKAGE_BUILD) $(DEB_BUILD)
