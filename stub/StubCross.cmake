# Cross builds of our stub with Debian's packaged compilers: the LX106
# (ESP8266) core with gcc-xtensa-lx106 and RV32IMC (ESP32-C3) with
# gcc-riscv64-unknown-elf. Flags are fixed and path-free, so the same sources
# give the same bytes on every machine (a test checks the checked-in images
# against a fresh build).
find_program(XTENSA_LX106_GCC xtensa-lx106-elf-gcc)
find_program(RISCV_ELF_GCC riscv64-unknown-elf-gcc)
find_program(QEMU_SYSTEM_XTENSA qemu-system-xtensa)
find_program(QEMU_SYSTEM_RISCV32 qemu-system-riscv32)
set(QEMU_SYSTEM_XTENSA ${QEMU_SYSTEM_XTENSA} PARENT_SCOPE)
set(QEMU_SYSTEM_RISCV32 ${QEMU_SYSTEM_RISCV32} PARENT_SCOPE)

set(common_flags -std=c11 -Os -ffreestanding -nostdlib -fno-common -ffunction-sections -fdata-sections -Wall
    -Wextra -Werror -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -I${CMAKE_SOURCE_DIR} -Wl,--gc-sections)
set(lx106_flags ${common_flags} -mlongcalls -mtext-section-literals)
set(lx106_flags_LIBS -lgcc)
# The ESP8266's DRAM below the ROM's download buffer is tight: 1 KiB staging.
set(esp8266_flags ${lx106_flags} -DSTUB_IO_BYTES=1024)
set(esp8266_flags_LIBS -lgcc)
# No libgcc: its packaged multilib has no RV32 build with Zicsr, and the core needs none.
set(rv32_flags ${common_flags} -march=rv32imc_zicsr -mabi=ilp32 -Wl,--no-warn-rwx-segments)
file(GLOB STUB_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/*/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*/*/*.h)

# stub_elf(TARGET COMPILER FLAGS-VARIABLE OUTPUT LINKER_SCRIPT SOURCE...): one
# ELF, built by a target of the normal build. Paths are relative to stub/.
function(stub_elf target compiler flags_var output script)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  add_custom_command(OUTPUT ${output}
    COMMAND ${compiler} ${${flags_var}} -T ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${sources} ${${flags_var}_LIBS}
            -o ${output}
    DEPENDS ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${STUB_HEADERS}
    COMMENT "Cross-building ${target}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# stub_image(CHIP ELF-TARGET ELF INC): packs a chip image the way the link
# carries it. The build keeps using the checked-in copy in romlink/stubs, so
# builds without the cross compiler carry the same bytes; stub_image_update
# copies fresh images over the copies.
function(stub_image chip elf_target elf inc)
  add_custom_command(OUTPUT ${inc}
    COMMAND stub-pack ${elf} ${inc}
    DEPENDS stub-pack ${elf_target} ${elf}
    COMMENT "Packing the ${chip} stub image" VERBATIM)
  add_custom_target(${elf_target}_packed ALL DEPENDS ${inc})
  get_filename_component(name ${inc} NAME)
  add_custom_command(TARGET stub_image_update POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${inc} ${CMAKE_SOURCE_DIR}/romlink/stubs/${name} VERBATIM)
  add_dependencies(stub_image_update ${elf_target}_packed)
endfunction()
add_custom_target(stub_image_update)

set(core core/stub.c core/inflate.c core/md5.c common/minilibc.c)

if(XTENSA_LX106_GCC)
  set(STUB_HAVE_LX106 ON PARENT_SCOPE)
  # QEMU test build: the core over the RAM flash layer, semihosting as the wire.
  set(STUB_QEMU_LX106_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-qemu-lx106.elf PARENT_SCOPE)
  stub_elf(stub_qemu_lx106 ${XTENSA_LX106_GCC} lx106_flags ${CMAKE_CURRENT_BINARY_DIR}/stub-qemu-lx106.elf
           qemu/lx106/qemu.ld qemu/lx106/entry.S qemu/lx106/main.c test/ramflash.c ${core})
  # QEMU benchmark build: instruction counts of the inflater and MD5.
  set(STUB_BENCH_LX106_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-bench-lx106.elf PARENT_SCOPE)
  stub_elf(stub_bench_lx106 ${XTENSA_LX106_GCC} lx106_flags ${CMAKE_CURRENT_BINARY_DIR}/stub-bench-lx106.elf
           qemu/lx106/qemu.ld qemu/lx106/entry.S qemu/lx106/bench.c core/inflate.c core/md5.c common/minilibc.c)
  # The ESP8266 image.
  set(esp8266_elf ${CMAKE_CURRENT_BINARY_DIR}/stub-esp8266.elf)
  stub_elf(stub_esp8266 ${XTENSA_LX106_GCC} esp8266_flags ${esp8266_elf} esp8266/esp8266.ld
           esp8266/entry.S esp8266/main.c common/minilibc.c core/stub.c core/inflate.c core/md5.c)
  set(STUB_ESP8266_INC ${CMAKE_CURRENT_BINARY_DIR}/esp8266_stub.inc PARENT_SCOPE)
  stub_image(ESP8266 stub_esp8266 ${esp8266_elf} ${CMAKE_CURRENT_BINARY_DIR}/esp8266_stub.inc)
else()
  message(STATUS "No xtensa-lx106-elf-gcc: the ESP8266 stub image comes from the checked-in copy")
endif()

if(RISCV_ELF_GCC)
  set(STUB_HAVE_RV32 ON PARENT_SCOPE)
  set(STUB_QEMU_RV32_ELF ${CMAKE_CURRENT_BINARY_DIR}/stub-qemu-rv32.elf PARENT_SCOPE)
  stub_elf(stub_qemu_rv32 ${RISCV_ELF_GCC} rv32_flags ${CMAKE_CURRENT_BINARY_DIR}/stub-qemu-rv32.elf
           qemu/rv32/qemu.ld qemu/rv32/entry.S qemu/rv32/main.c test/ramflash.c ${core})
  set(esp32c3_elf ${CMAKE_CURRENT_BINARY_DIR}/stub-esp32c3.elf)
  stub_elf(stub_esp32c3 ${RISCV_ELF_GCC} rv32_flags ${esp32c3_elf} esp32c3/esp32c3.ld
           esp32c3/entry.S esp32c3/main.c common/minilibc.c core/stub.c core/inflate.c core/md5.c)
  set(STUB_ESP32C3_INC ${CMAKE_CURRENT_BINARY_DIR}/esp32c3_stub.inc PARENT_SCOPE)
  stub_image(ESP32-C3 stub_esp32c3 ${esp32c3_elf} ${CMAKE_CURRENT_BINARY_DIR}/esp32c3_stub.inc)
else()
  message(STATUS "No riscv64-unknown-elf-gcc: the ESP32-C3 stub image comes from the checked-in copy")
endif()
