# The two commands every newcomer needs: `make run` and `make test`.
# Both install the missing Debian packages first (tools/debian-packages.txt), then build with Ninja.

BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
DEMO_BUILD_DIR ?= build-demo
FUZZ_BUILD_DIR ?= build-fuzz
CORE_BUILD_DIR ?= build-core
PACKAGE_BUILD_DIR ?= build-package
JOBS           ?= $(shell nproc)
FUZZ_SECONDS   ?= 600
# Unity builds: the sources of a target compiled a few to a file, each header parsed once per batch
# (a cold sanitized build in 12 minutes instead of about 20 on two cores). UNITY=OFF for one file at a
# time, e.g. while changing a header often.
UNITY          ?= ON

CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev -DCMAKE_UNITY_BUILD=$(UNITY)

.PHONY: all deps build run test package demo fuzz bench format clean

all: build

deps:
	@tools/install-deps

build: deps
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENLOW_BUILD_TESTS=OFF >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@tools/run-brenlow $(BUILD_DIR)

# The CI build: formatting and the layers checked first, then AddressSanitizer, UBSan, warnings as
# errors and every test through CTest; then proof that the core and the command line stand with the
# GUI off (configured without it, and the CLI the tests built loads no GUI library), so that nothing
# below the screens can lean on a widget; last, the two Debian packages, installed with apt into a
# fresh minimal Debian 12 root and run there (tools/check-packages).
test: deps
	@tools/check-format
	@tools/check-layers
	@$(CMAKE_CONFIGURE) -B $(TEST_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DBRENLOW_SANITIZE=ON -DBRENLOW_WERROR=ON >/dev/null
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@tools/check-gui-free $(TEST_BUILD_DIR) $(CORE_BUILD_DIR)
	@tools/check-packages $(PACKAGE_BUILD_DIR) $(TEST_BUILD_DIR)/bin/brenlow-sandbox \
	    "$(MAKE) --no-print-directory package"

# The Debian packages brenlow and brenlow-cli for this machine, with Debian's hardening flags, built
# without debug information and stripped: left as $(PACKAGE_BUILD_DIR)/*.deb. Only the two programs
# are compiled (the install step does not build everything else first).
PACKAGE_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
# Each function in a section of its own, and the linker drops what nothing calls (a unity object holds
# code of several sources, some of which a program may not use): brenlow-cli is 9 % smaller.
PACKAGE_SECTIONS = -ffunction-sections -fdata-sections
package: deps
	@CXXFLAGS="$$($(PACKAGE_FLAGS) dpkg-buildflags --get CXXFLAGS) $$($(PACKAGE_FLAGS) dpkg-buildflags --get CPPFLAGS) $(PACKAGE_SECTIONS)" \
	    LDFLAGS="$$($(PACKAGE_FLAGS) dpkg-buildflags --get LDFLAGS) -Wl,--gc-sections -Wl,--as-needed" \
	    $(CMAKE_CONFIGURE) -B $(PACKAGE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
	    -DBRENLOW_BUILD_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
	cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS) --target brenlow brenlow-cli cli_docs brenlow_man brenlow_changelog
	@rm -f $(PACKAGE_BUILD_DIR)/*.deb
	cd $(PACKAGE_BUILD_DIR) && cpack -G DEB

demo: deps
	@$(CMAKE_CONFIGURE) -B $(DEMO_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENLOW_BUILD_TESTS=OFF -DBRENLOW_SANDBOX_SERVICES=ON >/dev/null
	cmake --build $(DEMO_BUILD_DIR) -j $(JOBS)
	@tools/demo $(DEMO_BUILD_DIR)

fuzz: deps
	@CXX=clang++ $(CMAKE_CONFIGURE) -B $(FUZZ_BUILD_DIR) -DCMAKE_UNITY_BUILD=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENLOW_BUILD_TESTS=OFF -DBRENLOW_BUILD_GUI=OFF -DBRENLOW_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_binary_plist fuzz_macho fuzz_signed_data fuzz_sealed_resources
	@tools/run-fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) binary_plist
	@tools/run-fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) macho
	@tools/run-fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) signed_data
	@tools/run-fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) sealed_resources

bench: deps
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENLOW_BUILD_TESTS=OFF >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@bench/run-all $(BUILD_DIR)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(DEMO_BUILD_DIR) $(FUZZ_BUILD_DIR) $(CORE_BUILD_DIR) $(PACKAGE_BUILD_DIR)
