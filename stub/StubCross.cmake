# Cross builds for the LX106 (ESP8266) core with Debian's gcc-xtensa-lx106.
# Flags are fixed and path-free, so the same sources give the same bytes on
# every machine (a test checks the checked-in image against a fresh build).
find_program(XTENSA_LX106_GCC xtensa-lx106-elf-gcc)
find_program(QEMU_SYSTEM_XTENSA qemu-system-xtensa)
set(QEMU_SYSTEM_XTENSA ${QEMU_SYSTEM_XTENSA} PARENT_SCOPE)

if(NOT XTENSA_LX106_GCC)
  message(STATUS "No xtensa-lx106-elf-gcc: the ESP8266 stub image comes from the checked-in copy")
  return()
endif()
set(STUB_HAVE_LX106 ON PARENT_SCOPE)

set(STUB_LX106_FLAGS -std=c11 -Os -ffreestanding -nostdlib -mlongcalls -mtext-section-literals
    -fno-common -ffunction-sections -fdata-sections -Wall -Wextra -Werror
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -I${CMAKE_SOURCE_DIR})
file(GLOB STUB_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/*/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*/*/*.h)

# stub_lx106_elf(TARGET OUTPUT LINKER_SCRIPT SOURCE...): one ELF, built by a
# target that is part of the normal build. Sources are relative to stub/.
function(stub_lx106_elf target output script)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  add_custom_command(OUTPUT ${output}
    COMMAND ${XTENSA_LX106_GCC} ${STUB_LX106_FLAGS} -Wl,--gc-sections -T ${CMAKE_CURRENT_SOURCE_DIR}/${script}
            ${sources} -lgcc -o ${output}
    DEPENDS ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${STUB_HEADERS}
    COMMENT "Cross-building ${target} (LX106)" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

set(core core/stub.c core/inflate.c core/md5.c common/minilibc.c)

# QEMU test build: the core over the RAM flash layer, semihosting as the wire.
set(STUB_QEMU_LX106_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-qemu-lx106.elf)
stub_lx106_elf(stub_qemu_lx106 ${STUB_QEMU_LX106_ELF} qemu/lx106/qemu.ld
               qemu/lx106/entry.S qemu/lx106/main.c test/ramflash.c ${core})
set(STUB_QEMU_LX106_ELF ${STUB_QEMU_LX106_ELF} PARENT_SCOPE)

# QEMU benchmark build: instruction counts of the inflater and MD5.
set(STUB_BENCH_LX106_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-bench-lx106.elf)
stub_lx106_elf(stub_bench_lx106 ${STUB_BENCH_LX106_ELF} qemu/lx106/qemu.ld
               qemu/lx106/entry.S qemu/lx106/bench.c core/inflate.c core/md5.c common/minilibc.c)
set(STUB_BENCH_LX106_ELF ${STUB_BENCH_LX106_ELF} PARENT_SCOPE)

# The ESP8266 image, packed the way the link carries it. The build keeps
# using the checked-in copy (romlink/stubs/esp8266_stub.inc), so builds
# without the cross compiler carry the same bytes; a test compares the two,
# and the target stub_image_update copies a fresh build over the copy.
set(STUB_ESP8266_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-esp8266.elf)
stub_lx106_elf(stub_esp8266_elf ${STUB_ESP8266_ELF} esp8266/esp8266.ld
               esp8266/entry.S esp8266/main.c common/minilibc.c core/stub.c core/inflate.c core/md5.c)
set(STUB_ESP8266_INC ${CMAKE_CURRENT_BINARY_DIR}/esp8266_stub.inc)
add_custom_command(OUTPUT ${STUB_ESP8266_INC}
  COMMAND stub-pack ${STUB_ESP8266_ELF} ${STUB_ESP8266_INC}
  DEPENDS stub-pack stub_esp8266_elf ${STUB_ESP8266_ELF}
  COMMENT "Packing the ESP8266 stub image" VERBATIM)
add_custom_target(stub_esp8266 ALL DEPENDS ${STUB_ESP8266_INC})
add_custom_target(stub_image_update
  COMMAND ${CMAKE_COMMAND} -E copy ${STUB_ESP8266_INC} ${CMAKE_SOURCE_DIR}/romlink/stubs/esp8266_stub.inc
  DEPENDS ${STUB_ESP8266_INC})
set(STUB_ESP8266_INC ${STUB_ESP8266_INC} PARENT_SCOPE)
