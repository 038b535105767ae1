# Builds the loader for one payload and the host side (simulated board, tools, tests).
#
#   make                  loader.bin, loader.elf, loader-linked.elf in $(O)
#   make PAYLOAD=f.lzma   the same for your own LZMA-alone payload
#   make run              boot loader.elf on the simulated board
#   make test             build everything and run every test
#   make fuzz             long fuzzing run (FUZZ_CASES, FUZZ_SEED)
#   make bench            boot cost and size on a kernel-sized payload
#
# Variables: CROSS_COMPILE, O (output folder), V=1 (show commands), PAYLOAD, VERSION, and the
# layout settings LINK_ADDRESS, LOAD_ADDRESS, KERNEL_LOAD_ADDRESS, UART_BASE, STACK_SIZE
# (defaults in include/loader/layout.h).

CROSS_COMPILE ?= mips-linux-gnu-
O ?= build
V ?= 0
VERSION ?= 1.0
PAYLOAD ?=
FUZZ_CASES ?=
FUZZ_SEED ?=
# The folder of a host build to use as it is, instead of building $(O)/host (the tests' own
# builds use the host programs already built).
HOST_TOOLS ?=

# The version is taken literally: a '$' in it is a character, not a make reference.
override VERSION := $(value VERSION)

# The layout settings; each defaults to its value in include/loader/layout.h.
SETTINGS := LINK_ADDRESS LOAD_ADDRESS KERNEL_LOAD_ADDRESS UART_BASE STACK_SIZE
layout_default = $(shell sed -n 's/^\#define $(1) //p' include/loader/layout.h)
$(foreach s,$(SETTINGS),$(eval $(s) ?= $(call layout_default,$(s))))

ifeq ($(V),1)
Q :=
else
Q := @
endif
MAKEFLAGS += --no-print-directory

# A value quoted for the shell, whatever characters it holds.
sq = '$(subst ','\'',$(1))'

# Missing packages are installed before anything else is read or run.
ifeq ($(filter clean,$(MAKECMDGOALS)),)
ifneq ($(shell scripts/setup.sh $(if $(filter bench,$(MAKECMDGOALS)),--bench) >&2 && echo ok),ok)
$(error setup failed: see the messages above)
endif
endif

OUT := $(abspath $(O))
TOP := $(abspath .)
IMAGE_OUTPUTS := $(addprefix $(OUT)/,loader-linked.elf loader.map loader.bin loader.elf)

CC := $(CROSS_COMPILE)gcc
CXX := $(CROSS_COMPILE)g++
AR := $(CROSS_COMPILE)gcc-ar
CPP := $(CROSS_COMPILE)cpp
OBJCOPY := $(CROSS_COMPILE)objcopy
LD := $(CROSS_COMPILE)ld

LZMA_SDK := /usr/include/lzma
LZMA_ALONE := lzma_alone

# The settings are checked before anything is built: a refused setting stops make with one line
# naming it, and leaves no loader files behind.
ifeq ($(filter clean,$(MAKECMDGOALS)),)
SETTINGS_ERROR := $(shell scripts/check-settings.sh $(call sq,$(CPP)) \
	$(foreach s,$(SETTINGS),$(call sq,$(s)=$($(s)))) $(call sq,VERSION=$(VERSION)) $(call sq,PAYLOAD=$(PAYLOAD)))
ifneq ($(.SHELLSTATUS),0)
$(shell rm -f $(IMAGE_OUTPUTS))
$(error $(or $(SETTINGS_ERROR),the settings check failed))
endif
endif

SETTING_FLAGS := $(foreach s,$(SETTINGS),-D$(s)=$($(s)))

# Code for every AR7XXX/AR9XXX core (24Kc and 74Kc): the 24Kc's instruction set is plain MIPS32r2
# with no extension, and tuning for it fills delay slots with branch-likely instructions.
# Big-endian, no PIC, no small data. The one division by a variable is the number rendering's
# by its base, which is never zero: no trap is compiled in behind it. Chosen with `make bench`.
TARGET_ARCH := -march=24kc -EB -mabi=32 -msoft-float -fno-pic -mno-abicalls -G0 -mno-check-zero-division
TARGET_OPT := -Os -flto
TARGET_FLAGS := $(TARGET_ARCH) $(TARGET_OPT) -ffreestanding -nostdlib -nostdinc \
	-isystem $(shell $(CC) -print-file-name=include) -Ilib/include -Iinclude -I. -I$(OUT)/generated \
	-ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables $(SETTING_FLAGS)
TARGET_CXXFLAGS := $(TARGET_FLAGS) -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
	-Wall -Wextra -Werror -MMD -MP
TARGET_ASFLAGS := $(TARGET_FLAGS) -Wall -Werror -MMD -MP
# The LZMA SDK is built as Debian ships it, with 32-bit probability cells; the loader's code
# that calls it includes its headers with the same settings.
LZMA_DEFS := -D_LZMA_PROB32
# _LZMA_SIZE_OPT is the decoder source's own switch for a smaller decoder; without the three
# optimisations turned off, its loop takes more instructions per byte or more bytes.
LZMA_CFLAGS := $(TARGET_FLAGS) -std=gnu99 $(LZMA_DEFS) -D_LZMA_SIZE_OPT -fno-expensive-optimizations \
	-fno-tree-loop-optimize -fno-tree-dominator-opts -MMD -MP
TARGET_CXXFLAGS += -isystem $(LZMA_SDK) $(LZMA_DEFS)
# Per-file flags of the loader's own code, where speed does not count (the decoding is the SDK's):
# each set measured to make that file's code smaller. Without loop-invariant motion, constants are
# loaded where they are used instead of being kept in callee-saved registers that cost a save and
# a restore each.
FILE_FLAGS_console/lp_print.cpp := -fno-move-loop-invariants -fno-tree-sink -fno-tree-forwprop
FILE_FLAGS_console/format_number.cpp := -fno-move-loop-invariants -fno-tree-forwprop
FILE_FLAGS_console/console_write.cpp := -fno-move-loop-invariants -fno-ivopts
FILE_FLAGS_boot/decode_payload.cpp := -fno-if-conversion
FILE_FLAGS_boot/payload_reader.cpp := -fno-tree-dominator-opts

TARGET_SRCS := $(filter-out %.ld.S,$(wildcard boot/*.S boot/*.cpp console/*.cpp lib/*.cpp))
FILE_FLAGS := $(foreach f,$(TARGET_SRCS),$(if $(FILE_FLAGS_$(f)),$(f): $(FILE_FLAGS_$(f))))
TARGET_OBJS := $(patsubst %,$(OUT)/target/%.o,$(TARGET_SRCS)) $(OUT)/target/lzma/LzmaDec.o
LOADER_LIB := $(OUT)/target/libloader.a
# Flags of the link, which generates the code of the link-time optimised objects; the image
# step reads them from beside the archive.
LINK_FLAGS := $(TARGET_ARCH) $(TARGET_OPT) -ffreestanding -nostdlib -static -no-pie -Wl,--build-id=none \
	-ffunction-sections -fdata-sections
LINK_FLAGS_FILE := $(OUT)/target/link-flags
# The image step's tools: the cross toolchain's prefix, then the folder of imagecheck and wrap-elf.
IMAGE_TOOLS_FILE := $(OUT)/target/image-tools
LOADER_LDS := $(OUT)/target/loader.ld
VERSION_H := $(OUT)/generated/loader/version.h

# Stamps: each holds what its rule's outputs are made with, and is rewritten only when that
# changes, so that a changed setting remakes exactly what depends on it.
FLAGS_STAMP := $(OUT)/target/flags
LAYOUT_STAMP := $(OUT)/target/layout
PAYLOAD_STAMP := $(OUT)/target/payload
OBJ_LIST := $(OUT)/target/objects

DEMO_ELF := $(OUT)/demo/kernel.elf
DEMO_BIN := $(OUT)/demo/kernel.bin
DEMO_PAYLOAD := $(OUT)/demo/kernel.lzma
IMAGE_PAYLOAD := $(if $(PAYLOAD),$(abspath $(PAYLOAD)),$(DEMO_PAYLOAD))

HOST := $(OUT)/host
TOOLS := $(or $(HOST_TOOLS),$(HOST))
IMAGECHECK := $(TOOLS)/image/imagecheck
WRAP_ELF := $(TOOLS)/image/wrap-elf
BOARDSIM := $(TOOLS)/sim/boardsim

# The tests' own loader: default settings and the demo kernel, whatever this build is set to.
TEST_OUT := $(OUT)/test-image
DEFAULT_SETTINGS := $(foreach s,$(SETTINGS),$(s)=$(call layout_default,$(s))) VERSION=1.0 PAYLOAD=

.PHONY: all host image run test test-image fuzz bench clean FORCE
.DEFAULT_GOAL := all

all: image host

# $(call update_stamp,TEXT): the recipe of a stamp that holds TEXT.
define update_stamp
$(shell mkdir -p $(dir $@))$(file >$@.new,$(1))
@cmp -s $@.new $@ && rm -f $@.new || mv -f $@.new $@
endef

# --- target code ---------------------------------------------------------------------------

$(OUT)/target/%.cpp.o: %.cpp $(FLAGS_STAMP) | $(VERSION_H)
	@mkdir -p $(dir $@)
	@$(if $(Q),echo "  CXX     $<")
	$(Q)$(CXX) $(TARGET_CXXFLAGS) $(FILE_FLAGS_$<) -c $< -o $@

$(OUT)/target/%.S.o: %.S $(FLAGS_STAMP)
	@mkdir -p $(dir $@)
	@$(if $(Q),echo "  AS      $<")
	$(Q)$(CC) $(TARGET_ASFLAGS) -c $< -o $@

$(OUT)/target/lzma/LzmaDec.o: $(LZMA_SDK)/LzmaDec.c $(FLAGS_STAMP)
	@mkdir -p $(dir $@)
	@$(if $(Q),echo "  CC      $<")
	$(Q)$(CC) $(LZMA_CFLAGS) -c $< -o $@

# The version string is written without a shell, so no character of it is interpreted; a quote,
# a backslash and a '?' (which could start a trigraph) are escaped for the C++ string.
c_string = $(subst ?,\?,$(subst ",\",$(subst \,\\,$(1))))
$(VERSION_H): FORCE
	$(call update_stamp,#define LOADER_VERSION "$(call c_string,$(VERSION))")

$(FLAGS_STAMP): FORCE
	$(call update_stamp,$(CC) $(CXX) $(TARGET_CXXFLAGS) $(TARGET_ASFLAGS) $(LZMA_CFLAGS) $(FILE_FLAGS))

$(LAYOUT_STAMP): FORCE
	$(call update_stamp,$(CPP) $(SETTING_FLAGS))

$(LINK_FLAGS_FILE): FORCE
	$(call update_stamp,$(LINK_FLAGS))

# The archive is remade when its member list changes, not only when a member does.
$(OBJ_LIST): FORCE
	$(call update_stamp,$(TARGET_OBJS))

$(LOADER_LIB): $(TARGET_OBJS) $(OBJ_LIST)
	@$(if $(Q),echo "  AR      $(notdir $@)")
	$(Q)rm -f $@ && $(AR) rcs $@ $(TARGET_OBJS)

$(LOADER_LDS): image/loader.ld.S include/loader/layout.h $(LAYOUT_STAMP)
	@mkdir -p $(dir $@)
	@$(if $(Q),echo "  LDS     $<")
	$(Q)$(CPP) -P -undef -nostdinc -Iinclude $(SETTING_FLAGS) -x assembler-with-cpp $< -o $@

# --- demo kernel ---------------------------------------------------------------------------

$(DEMO_ELF): demo/kernel.S demo/kernel.ld.S include/loader/layout.h $(FLAGS_STAMP) $(LAYOUT_STAMP)
	@mkdir -p $(dir $@)
	@$(if $(Q),echo "  DEMO    $@")
	$(Q)$(CPP) -P -undef -nostdinc -Iinclude $(SETTING_FLAGS) -x assembler-with-cpp demo/kernel.ld.S -o $(OUT)/demo/kernel.ld
	$(Q)$(CC) $(TARGET_ASFLAGS) -c demo/kernel.S -o $(OUT)/demo/kernel.o
	$(Q)$(LD) -EB -nostdlib -T $(OUT)/demo/kernel.ld -o $@ $(OUT)/demo/kernel.o

$(DEMO_BIN): $(DEMO_ELF)
	$(Q)$(OBJCOPY) -O binary $< $@

# lzma_alone's banner is shown only when it fails.
$(DEMO_PAYLOAD): $(DEMO_BIN)
	@$(if $(Q),echo "  LZMA    $@")
	$(Q)rm -f $@ && $(LZMA_ALONE) e $< $@ -lc1 -lp2 -pb2 >$@.log 2>&1 || { cat $@.log >&2; rm -f $@; exit 1; }

# --- host side: simulated board, image tools, tests ------------------------------------------

# CMake is configured once, and again when what it is configured with changes. Its build joins
# make's jobserver under -j; without -j it builds on every core.
HOST_CONFIG := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOADER_OUT=$(OUT) -DTEST_OUT=$(TEST_OUT) \
	-DCROSS_COMPILE=$(CROSS_COMPILE)
CMAKE_BUILD = cmake --build $(HOST) $(if $(filter -j%,$(MAKEFLAGS)),,--parallel $(shell nproc)) \
	$(if $(Q),>/dev/null)

ifeq ($(HOST_TOOLS),)
$(HOST)/configured: FORCE
	$(call update_stamp,$(HOST_CONFIG))

# (Once configured, the build itself configures again when a CMakeLists.txt changes.)
$(HOST)/CMakeCache.txt: $(HOST)/configured
	@$(if $(Q),echo "  CMAKE   $(HOST)")
	$(Q)cmake -S $(TOP) -B $(HOST) $(HOST_CONFIG) >/dev/null && touch $@

# The programs the image step and `make run` need; then everything (tests included).
$(IMAGECHECK) $(WRAP_ELF) $(BOARDSIM) &: $(HOST)/CMakeCache.txt FORCE
	+$(Q)$(CMAKE_BUILD) --target wrap-elf imagecheck boardsim

host: $(IMAGECHECK)
	+$(Q)$(CMAKE_BUILD)
else
host:
endif

# --- the image -----------------------------------------------------------------------------

$(PAYLOAD_STAMP): FORCE
	$(call update_stamp,$(IMAGE_PAYLOAD))

define IMAGE_TOOLS
$(CROSS_COMPILE)
$(TOOLS)/image
endef
$(IMAGE_TOOLS_FILE): FORCE
	$(call update_stamp,$(IMAGE_TOOLS))

# The image step reads what it links with from the target build's folder.
LOADER_BUILD := $(LOADER_LIB) $(LINK_FLAGS_FILE) $(LOADER_LDS) $(IMAGE_TOOLS_FILE)

$(IMAGE_OUTPUTS) &: $(LOADER_BUILD) $(IMAGE_PAYLOAD) $(PAYLOAD_STAMP) $(IMAGECHECK) $(WRAP_ELF) image/mkimage.sh
	@$(if $(Q),echo "  IMAGE   $(OUT)/loader.elf")
	$(Q)V=$(V) $(TOP)/image/mkimage.sh $(OUT) $(OUT) $(IMAGE_PAYLOAD)

image: $(IMAGE_OUTPUTS)

run: image $(BOARDSIM)
	$(Q)$(BOARDSIM) $(OUT)/loader.elf

# The tests judge their own loader, built into $(TEST_OUT) with the default settings.
test-image: $(IMAGECHECK)
	+$(Q)$(MAKE) O=$(TEST_OUT) HOST_TOOLS=$(TOOLS) CROSS_COMPILE=$(CROSS_COMPILE) $(DEFAULT_SETTINGS) image \
		$(if $(Q),>/dev/null)

test: all test-image
	$(Q)cd $(HOST) && ctest --output-on-failure -j $(shell nproc)

# FORMAT_FUZZ_CASES and BOOT_FUZZ_CASES set each fuzzer's number of cases (FUZZ_CASES both; the
# fuzzers' own defaults otherwise), FUZZ_SEED the seed. A failing case is saved under
# $(O)/test-image/fuzz-failures with its replay command.
fuzz_cases = $(if $(or $($(1)),$(FUZZ_CASES)),--cases $(or $($(1)),$(FUZZ_CASES))) $(if $(FUZZ_SEED),--seed $(FUZZ_SEED))
fuzz: host test-image
	$(Q)$(HOST)/tests/fuzz_format $(call fuzz_cases,FORMAT_FUZZ_CASES)
	$(Q)$(HOST)/tests/fuzz_boot $(call fuzz_cases,BOOT_FUZZ_CASES)

bench: all
	$(Q)$(TOP)/scripts/bench.sh $(OUT)

clean:
	rm -rf $(OUT)

-include $(TARGET_OBJS:.o=.d) $(OUT)/demo/kernel.d
