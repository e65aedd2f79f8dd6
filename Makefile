# Kestrali build entry points. `make test` prepares a fresh Debian 12 machine,
# builds everything and runs every test; `make check` does the same under
# AddressSanitizer and UndefinedBehaviorSanitizer.
BUILD      ?= build
CHECKBUILD ?= build-check
JOBS       ?= $(shell nproc)
# WERROR=ON stops the build on any warning (CI builds so).
WERROR     ?= OFF
PACKAGES   := cmake ninja-build g++ libgtest-dev libgmock-dev python3 qt6-base-dev fonts-dejavu-core libxcb1-dev

.PHONY: all deps build test check run clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; fi; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=$(WERROR)

build: deps $(BUILD)/build.ninja
	@grep -qx 'ORV_WERROR:BOOL=$(WERROR)' $(BUILD)/CMakeCache.txt || cmake $(BUILD) -DORV_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The sanitizer build looks for faults at run time; warnings are the plain
# build's concern, so WERROR does not apply here.
$(CHECKBUILD)/build.ninja: | deps
	cmake -S . -B $(CHECKBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON

check: deps $(CHECKBUILD)/build.ninja
	cmake --build $(CHECKBUILD) -j $(JOBS)
	cd $(CHECKBUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# A default installation in $(BUILD)/run and a full backup job through it.
run: build
	tools/run/make-run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(CHECKBUILD)

# Timer programs: the record engine against SQLite (needs libsqlite3-dev,
# installed here only; `make test` does not need it), the data mover
# against tar (ORV_BENCH_LARGE_MB scales its large-file tree, 2048 by default)
# and whole jobs through orvqueue against tar (bench/job_bench.sh, the same
# knobs).
.PHONY: bench
bench: deps
	@dpkg-query -W -f='$${Status}\n' libsqlite3-dev 2>/dev/null | grep -q "install ok installed" || { \
	  echo "installing: libsqlite3-dev"; \
	  if [ "$$(id -u)" = 0 ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libsqlite3-dev; \
	  else sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libsqlite3-dev; fi; }
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target record_bench mover_bench \
	  jobctl mover orvaldrv orvqueue orvinst message_resources
	$(BUILD)/bench/record_bench
	$(BUILD)/bench/mover_bench
	bench/job_bench.sh $(BUILD)
