# One-step commands for a fresh Debian 12 machine (as root, or with sudo available).
#   make run   installs what is missing, builds the release program and starts it
#   make test  installs what is missing, builds with the sanitizers and runs every test
#   make package  builds the release program's Debian package (build/release/zarnik_*.deb)
#   make tidy  runs clang-tidy (naming rule, bug-finding checks) over the debug build
#   make windows  cross-builds the Windows program and runs its tests under Wine (make test does
#                 too)
.PHONY: run test deps build-release build-debug tidy fuzz tsan bench clean package windows

# The last line: the Windows cross-build, Wine to run its tests, Node for its whole-program test.
PACKAGES := g++ clang cmake ninja-build make pkg-config libboost1.81-dev libboost-json1.81-dev \
	libboost-url1.81-dev libssl-dev zlib1g-dev libbrotli-dev libgtest-dev libgmock-dev libbenchmark-dev \
	libclang-rt-14-dev clang-tidy-16 ca-certificates libtomlplusplus-dev libcli11-dev \
	libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev librsvg2-bin dpkg-dev \
	xvfb xauth openbox x11-utils dbus \
	g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 nodejs
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FUZZ_SECONDS ?= 20

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "installing:" $$missing; \
		$(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target zarnik zarnik-devserver zarnik-sample-site

build-debug: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug

run: build-release
	./tools/demo.sh build/release

test: build-debug tidy fuzz
	ctest --preset debug
	./tests/e2e/run-page-tests.sh build/debug
	./tests/desktop-x11/run.sh build/debug
	./packaging/test-package.sh build/debug
	$(MAKE) windows

# The naming rule and the bug-finding checks of .clang-tidy, over the debug build's sources.
tidy: build-debug
	./tools/clang-tidy.sh build/debug

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run-all.sh build/fuzz/fuzz

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	./bench/run-all.sh build/release/bench

package: build-release
	cd build/release && cpack

clean:
	rm -rf build

# The Windows tests talk to the devserver and the sample site of the Linux debug build; those
# that make windows bring a display of their own.
windows: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug --target zarnik-devserver zarnik-sample-site
	cmake --preset windows >/dev/null
	cmake --build --preset windows
	./tools/clang-tidy.sh build/windows
	ctest --preset windows
