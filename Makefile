# Two commands do all set-up on a fresh Debian 12 machine: `make run` and `make test`.
# Each installs what is missing (apt-get, npm ci), then builds into build/.

APT_PACKAGES := build-essential cmake pkg-config \
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libsecret-tools libnotify-dev \
  libsoup-3.0-dev libsqlite3-dev nlohmann-json3-dev libbrotli-dev brotli libgtest-dev \
  gnome-keyring xvfb xauth xdotool webkit2gtk-driver dbus dbus-x11 imagemagick fonts-dejavu-core sqlite3 \
  appstream desktop-file-utils dpkg-dev file x11-utils librsvg2-bin clang libclang-rt-14-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
# `make install PREFIX=/usr DESTDIR=/tmp/stage` stages a packager's tree.
PREFIX ?= /usr/local

.PHONY: deps build build-e2e run test test-host test-page test-fakes test-e2e test-faults test-fuzz test-desktop install package bench soak clean

deps:
	@missing=$$(for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi
	@command -v npm >/dev/null || { $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends nodejs npm; }
	@if [ ! -f node_modules/.ci-stamp ] || [ package-lock.json -nt node_modules/.ci-stamp ]; then \
	  npm ci --no-audit --no-fund && touch node_modules/.ci-stamp; fi

build: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/stillvane

test: build
	$(MAKE) --no-print-directory test-host test-fuzz test-page test-desktop test-fakes test-faults test-e2e

test-host:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-page:
	node node_modules/typescript/bin/tsc --noEmit -p tsconfig.json
	node node_modules/vitest/vitest.mjs run

# The fake services' own tests.
test-fakes:
	node --test e2e/fake-services/

# The whole-app tests run the production build in $(BUILD)/; those of the connectors run
# build-e2e/, whose page talks to the local fake services and polls every few seconds.
test-e2e: build-e2e
	bash e2e/run.sh

build-e2e: deps
	bash e2e/build-e2e.sh

# Kills during a large sync, two instances on one database, a hostile Slack and Graph; they
# build and run build-faults/ (e2e/faults/run.sh).
test-faults: deps
	bash e2e/faults/run.sh

# Every fuzzer over its committed corpus, built with clang into build-fuzz/ (host/fuzz/).
test-fuzz: deps
	JOBS=$(JOBS) bash host/fuzz/build.sh build-fuzz
	bash host/fuzz/replay.sh build-fuzz/fuzz

# The desktop entry and metainfo through their validators, and a staged install's layout.
test-desktop:
	bash data/validate.sh $(BUILD)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The .deb lands in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

# The app against the local fake services, with a throwaway profile, on this desktop (demo/run.sh).
.PHONY: demo
demo: deps
	STILLVANE_E2E_BUILD=build-demo bash e2e/build-e2e.sh -DBUILD_TESTING=OFF -DSTILLVANE_POLL_INTERVAL_MS=20000
	bash demo/run.sh --bin build-demo/stillvane

# Chromium is the second baseline: installed here, as deps installs the rest, only for the bench.
bench: build
	@dpkg-query -W -f='$${Status}\n' chromium 2>/dev/null | grep -q 'install ok installed' || { \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends chromium; }
	bash bench/run.sh

# The long runs, with figures (soak/run.sh).
soak: deps
	bash soak/run.sh

clean:
	rm -rf build build-* page/dist
