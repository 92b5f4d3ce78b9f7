# The two commands of the README, and the pieces they are made of.
#   make        install what is missing, build every preset into out/
#   make test   build, then run every test once (one CTest summary)
#   make demo   build, then show the board working
#   make fuzz   build the fuzz harnesses (clang), run each for FUZZ_SECONDS (default 60)

PRESETS := native32 native64 win32 win64 rom
FUZZ_PRESETS := fuzz32 fuzz64
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo fuzz clean $(addprefix build-,$(PRESETS)) $(addprefix build-,$(FUZZ_PRESETS))

all: build

deps:
	@bash scripts/install-deps.sh

build: deps $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS) $(FUZZ_PRESETS)): build-%: deps
	@cmake --preset $* -Wno-dev >/dev/null
	@cmake --build --preset $* -j $(JOBS)

test: build
	@cp cmake/CTestTestfile.cmake build/CTestTestfile.cmake
	@ctest --test-dir build -j $(JOBS) --output-on-failure --timeout 300

# The update harness starts from the ROM images the native64 build makes.
fuzz: build-native64 $(addprefix build-,$(FUZZ_PRESETS))
	@bash fuzz/run.sh

demo: build
	@bash scripts/demo.sh

clean:
	rm -rf build out
