# Orvex patch installer: one Makefile over two CMake trees.
#   build/win32  the installer and its tests (MinGW-w64 i686, run under Wine)
#   build/host   the packer and the tests that need no Win32 (native g++)
# Set BUILD=... to work in another build root.

BUILD      ?= build
BUILD_ABS  := $(abspath $(BUILD))
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# PAYLOAD_KEY=... overrides the payload key and PAYLOAD_CAPACITY=... the
# payload area's size in bytes; INSTALLER_LTO=OFF links the installer
# without link-time optimisation; their defaults are CMakeLists.txt's.
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=Release -DORVEX_BIN_DIR=$(BUILD_ABS)/bin \
               $(if $(PAYLOAD_KEY),"-DORVEX_PAYLOAD_KEY=$(PAYLOAD_KEY)") \
               $(if $(PAYLOAD_CAPACITY),-DORVEX_PAYLOAD_CAPACITY=$(PAYLOAD_CAPACITY)) \
               $(if $(INSTALLER_LTO),-DORVEX_INSTALLER_LTO=$(INSTALLER_LTO))

.PHONY: all deps configure build test demo bench size dist fuzz screenshot clean

all: build

deps:
	@BUILD=$(BUILD_ABS) scripts/deps.sh build zstd

$(BUILD)/win32/CMakeCache.txt: | deps
	@mkdir -p $(BUILD) && touch $(BUILD)/orvex-build-root
	cmake -S . -B $(BUILD)/win32 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake $(CMAKE_COMMON) >/dev/null

$(BUILD)/host/CMakeCache.txt: | deps
	@mkdir -p $(BUILD) && touch $(BUILD)/orvex-build-root
	cmake -S . -B $(BUILD)/host $(CMAKE_COMMON) >/dev/null

configure: $(BUILD)/win32/CMakeCache.txt $(BUILD)/host/CMakeCache.txt
	@printf 'subdirs("win32" "host")\n' > $(BUILD)/CTestTestfile.cmake

build: configure
	cmake --build $(BUILD)/win32 -j $(JOBS)
	cmake --build $(BUILD)/host -j $(JOBS)

test: deps
	@scripts/deps.sh x11 || echo "xvfb is not installed: the pixel tests will be skipped"
	@$(MAKE) --no-print-directory build
	@BUILD=$(BUILD_ABS) JOBS=$(JOBS) scripts/run-tests $(CTEST_ARGS)

demo: deps
	@$(MAKE) --no-print-directory build
	@BUILD=$(BUILD_ABS) scripts/demo

bench: deps
	@scripts/deps.sh bench
	@$(MAKE) --no-print-directory build
	@BUILD=$(BUILD_ABS) scripts/bench

# One zip for patch makers on Windows: the tools, the stub, a short guide.
dist: deps
	@$(MAKE) --no-print-directory build
	@scripts/dist $(BUILD)/bin README.md $(BUILD)/dist

size: deps
	@$(MAKE) --no-print-directory build
	@BUILD=$(BUILD_ABS) scripts/size

fuzz:
	@BUILD=$(BUILD_ABS) scripts/deps.sh fuzz zstd
	@BUILD=$(BUILD_ABS) scripts/fuzz

screenshot: deps
	@scripts/deps.sh x11
	@$(MAKE) --no-print-directory build
	@BUILD=$(BUILD_ABS) scripts/screenshot

clean:
	rm -rf $(BUILD)
