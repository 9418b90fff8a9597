# The two set-up commands of the README. Both install what is missing first (as root).
#   make run   builds the public edition and starts it from its program folder
#   make test  builds both editions and runs every test
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PUBLIC_DIR := build/public
STAFF_DIR := build/staff
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

.PHONY: run test deps public staff

run: deps public
	cd $(PUBLIC_DIR)/bin && ./wendral

test: deps public staff
	cd $(PUBLIC_DIR) && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j $(JOBS)
	cd $(STAFF_DIR) && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j $(JOBS)

deps:
	scripts/install-deps

public:
	cmake -S . -B $(PUBLIC_DIR) $(CMAKE_FLAGS) -DWENDRAL_STAFF=OFF
	cmake --build $(PUBLIC_DIR) -j $(JOBS)

staff:
	cmake -S . -B $(STAFF_DIR) $(CMAKE_FLAGS) -DWENDRAL_STAFF=ON
	cmake --build $(STAFF_DIR) -j $(JOBS)
