# Cross builds for the LX106 (ESP8266) core with Debian's gcc-xtensa-lx106.
# Flags are fixed and path-free, so the same sources give the same bytes on
# every machine (a test checks the checked-in image against a fresh build).
find_program(XTENSA_LX106_GCC xtensa-lx106-elf-gcc)
find_program(XTENSA_LX106_OBJCOPY xtensa-lx106-elf-objcopy)
find_program(QEMU_SYSTEM_XTENSA qemu-system-xtensa)

set(STUB_LX106_FLAGS -std=c11 -Os -ffreestanding -nostdlib -mlongcalls -mtext-section-literals
    -fno-common -ffunction-sections -fdata-sections -Wall -Wextra -Werror
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -I${CMAKE_SOURCE_DIR})

if(XTENSA_LX106_GCC AND XTENSA_LX106_OBJCOPY)
  set(STUB_HAVE_LX106 ON PARENT_SCOPE)
  set(STUB_HAVE_LX106 ON)

  # QEMU test build: the core over the RAM flash layer, semihosting as the wire.
  set(qemu_sources ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/entry.S ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/main.c
                   ${CMAKE_CURRENT_SOURCE_DIR}/test/ramflash.c ${CMAKE_CURRENT_SOURCE_DIR}/common/minilibc.c
                   ${STUB_CORE_SOURCES})
  set(STUB_QEMU_LX106_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-qemu-lx106.elf)
  add_custom_command(OUTPUT ${STUB_QEMU_LX106_ELF}
    COMMAND ${XTENSA_LX106_GCC} ${STUB_LX106_FLAGS} -Wl,--gc-sections
            -T ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/qemu.ld ${qemu_sources} -lgcc -o ${STUB_QEMU_LX106_ELF}
    DEPENDS ${qemu_sources} ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/qemu.ld
            ${CMAKE_CURRENT_SOURCE_DIR}/core/stub.h ${CMAKE_CURRENT_SOURCE_DIR}/core/inflate.h
            ${CMAKE_CURRENT_SOURCE_DIR}/core/md5.h ${CMAKE_CURRENT_SOURCE_DIR}/test/ramflash.h
    COMMENT "Cross-building the stub core for QEMU (LX106)" VERBATIM)
  add_custom_target(stub_qemu_lx106 ALL DEPENDS ${STUB_QEMU_LX106_ELF})
  set(STUB_QEMU_LX106_ELF ${STUB_QEMU_LX106_ELF} PARENT_SCOPE)

  # QEMU benchmark build: instruction counts of the inflater and MD5.
  set(bench_sources ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/entry.S ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/bench.c
                    ${CMAKE_CURRENT_SOURCE_DIR}/common/minilibc.c ${CMAKE_CURRENT_SOURCE_DIR}/core/inflate.c
                    ${CMAKE_CURRENT_SOURCE_DIR}/core/md5.c)
  set(STUB_BENCH_LX106_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-bench-lx106.elf)
  add_custom_command(OUTPUT ${STUB_BENCH_LX106_ELF}
    COMMAND ${XTENSA_LX106_GCC} ${STUB_LX106_FLAGS} -Wl,--gc-sections
            -T ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/qemu.ld ${bench_sources} -lgcc -o ${STUB_BENCH_LX106_ELF}
    DEPENDS ${bench_sources} ${CMAKE_CURRENT_SOURCE_DIR}/qemu/lx106/qemu.ld
            ${CMAKE_CURRENT_SOURCE_DIR}/core/inflate.h ${CMAKE_CURRENT_SOURCE_DIR}/core/md5.h
    COMMENT "Cross-building the stub benchmark for QEMU (LX106)" VERBATIM)
  add_custom_target(stub_bench_lx106 ALL DEPENDS ${STUB_BENCH_LX106_ELF})
  set(STUB_BENCH_LX106_ELF ${STUB_BENCH_LX106_ELF} PARENT_SCOPE)

  # The ESP8266 image, packed the way the link carries it. The build keeps
  # using the checked-in copy (romlink/stubs/esp8266_stub.inc), so builds
  # without the cross compiler carry the same bytes; a test compares the two,
  # and the target stub_image_update copies a fresh build over the copy.
  set(esp8266_sources ${CMAKE_CURRENT_SOURCE_DIR}/esp8266/entry.S ${CMAKE_CURRENT_SOURCE_DIR}/esp8266/main.c
                      ${CMAKE_CURRENT_SOURCE_DIR}/common/minilibc.c ${STUB_CORE_SOURCES})
  set(STUB_ESP8266_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-esp8266.elf)
  set(STUB_ESP8266_INC ${CMAKE_CURRENT_BINARY_DIR}/esp8266_stub.inc)
  add_custom_command(OUTPUT ${STUB_ESP8266_ELF}
    COMMAND ${XTENSA_LX106_GCC} ${STUB_LX106_FLAGS} -Wl,--gc-sections
            -T ${CMAKE_CURRENT_SOURCE_DIR}/esp8266/esp8266.ld ${esp8266_sources} -lgcc -o ${STUB_ESP8266_ELF}
    DEPENDS ${esp8266_sources} ${CMAKE_CURRENT_SOURCE_DIR}/esp8266/esp8266.ld
            ${CMAKE_CURRENT_SOURCE_DIR}/esp8266/chipfacts.h ${CMAKE_CURRENT_SOURCE_DIR}/core/stub.h
            ${CMAKE_CURRENT_SOURCE_DIR}/core/inflate.h ${CMAKE_CURRENT_SOURCE_DIR}/core/md5.h
    COMMENT "Cross-building the ESP8266 stub" VERBATIM)
  add_custom_command(OUTPUT ${STUB_ESP8266_INC}
    COMMAND stub-pack ${STUB_ESP8266_ELF} ${STUB_ESP8266_INC}
    DEPENDS stub-pack ${STUB_ESP8266_ELF}
    COMMENT "Packing the ESP8266 stub image" VERBATIM)
  add_custom_target(stub_esp8266 ALL DEPENDS ${STUB_ESP8266_INC})
  add_custom_target(stub_image_update
    COMMAND ${CMAKE_COMMAND} -E copy ${STUB_ESP8266_INC} ${CMAKE_SOURCE_DIR}/romlink/stubs/esp8266_stub.inc
    DEPENDS ${STUB_ESP8266_INC})
  set(STUB_ESP8266_INC ${STUB_ESP8266_INC} PARENT_SCOPE)
else()
  message(STATUS "No xtensa-lx106-elf-gcc: the ESP8266 stub image comes from the checked-in copy")
endif()
set(QEMU_SYSTEM_XTENSA ${QEMU_SYSTEM_XTENSA} PARENT_SCOPE)
