# The two commands of the README, and the pieces they are made of.
#   make        install what is missing, build every preset into out/
#   make test   build, then run every test once (one CTest summary)
#   make demo   build, then show the board working
#   make bench  build what the benchmarks need, run them all (BENCH=NAME... for some), write the
#               report into out/bench/
#   make fuzz   build the fuzz harnesses (clang), run each for FUZZ_SECONDS (default 60)
#   make lint   clang-tidy over the native presets' sources, shellcheck over the scripts
#   make package  the Debian package and the Windows installer, into out/packages/
#   make install  the release build into DESTDIR/PREFIX (default /usr/local), as cmake --install

# rom first: the other presets test with the board images it builds into out/rom. release (what
# is installed and packaged) after it: it installs the board image.
PRESETS := rom native32 native64 win32 win64 release
FUZZ_PRESETS := fuzz32 fuzz64
JOBS ?= $(shell nproc)
# Tests wait on real time (Wine's servers and its clock, QEMU boots, the firmware's held lock, the
# browser): twice as many as there are cores keep the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

PREFIX ?= /usr/local

.PHONY: all deps build test demo bench fuzz lint package install clean $(addprefix build-,$(PRESETS)) $(addprefix build-,$(FUZZ_PRESETS))

all: build

deps:
	@bash scripts/install-deps.sh

build: deps $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS) $(FUZZ_PRESETS)): build-%: deps
	@cmake --preset $* -Wno-dev >/dev/null
	@cmake --build --preset $* -j $(JOBS)

test: build
	@cp cmake/CTestTestfile.cmake build/CTestTestfile.cmake
	@ctest --test-dir build -j $(TEST_JOBS) --output-on-failure --timeout 300

# The update and romtool harnesses start from the ROM images the rom preset makes.
fuzz: build-rom $(addprefix build-,$(FUZZ_PRESETS))
	@bash fuzz/run.sh

demo: build
	@bash scripts/demo.sh

# native64 leaves the ROM images and capsules in out/rom that the update and boot benchmarks read.
bench: deps build-native32 build-native64 build-rom
	@python3 bench/report.py $(BENCH)

lint: deps build-native32 build-native64
	@JOBS=$(JOBS) bash scripts/lint.sh

# The installer takes the 32-bit programs from out/win32 and the 64-bit ones from win64's build.
package: build-rom build-release build-win32 build-win64
	@cmake --build --preset release --target package
	@cmake --build --preset win64 --target installer

install: build-rom build-release
	@DESTDIR="$(DESTDIR)" cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build out
