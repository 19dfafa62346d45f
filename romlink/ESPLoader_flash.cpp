// Writing and erasing the chip's SPI flash: plain, compressed and encrypted
// writes in blocks of FLASH_WRITE_SIZE, the end of a write, the MD5 digest of
// a region, the stub's chip and region erase, and the SPI flash set-up.
#include <algorithm>

#include "romlink/ESPLoader.h"
#include "romlink/payload.h"

namespace romlink {
namespace {
// Word of the end commands: 0 leaves the loader and runs the application.
uint32_t end_word(bool reboot) {
    return reboot ? 0u : 1u;
}

// Header of a data block: length, sequence number, two zero words.
Bytes block_payload(const Bytes& data, uint32_t seq) {
    return u32s({static_cast<uint32_t>(data.size()), seq, 0, 0}) + data;
}

constexpr std::size_t MD5_HEX_LENGTH = 32;
constexpr std::size_t MD5_RAW_LENGTH = 16;
} // namespace

uint32_t ESPLoader::flash_begin(uint32_t size, uint32_t offset, bool begin_rom_encrypted,
                                std::optional<uint32_t> erase_size_word) {
    uint32_t num_blocks = blocks_of(size, FLASH_WRITE_SIZE);
    uint32_t erase_size = erase_size_word ? *erase_size_word : get_erase_size(offset, size);
    double t0 = context().clock->now();
    // A ROM loader erases the region before it answers.
    double timeout = IS_STUB() ? DEFAULT_TIMEOUT : timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB, size);
    Bytes params = u32s({erase_size, num_blocks, FLASH_WRITE_SIZE, offset});
    if (!IS_STUB() && ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD())
        params += u32s({begin_rom_encrypted ? 1u : 0u});
    check_command("enter Flash download mode", ESP_FLASH_BEGIN, params, 0, timeout);
    if (size != 0 && !IS_STUB())
        consolef("Took %.2fs to erase flash block\n", context().clock->now() - t0);
    return num_blocks;
}

void ESPLoader::flash_block(const Bytes& data, uint32_t seq, double timeout) {
    check_command(strformat("write to target Flash after seq %u", seq), ESP_FLASH_DATA,
                  block_payload(data, seq), checksum(data), timeout);
}

void ESPLoader::flash_encrypt_block(const Bytes& data, uint32_t seq, double timeout) {
    // These ROM loaders chose encryption with the begin command's fifth word.
    if (!IS_STUB() && ROM_ENCRYPTS_PLAIN_FLASH_DATA()) {
        flash_block(data, seq, timeout);
        return;
    }
    check_command(strformat("Write encrypted to target Flash after seq %u", seq), ESP_FLASH_ENCRYPT_DATA,
                  block_payload(data, seq), checksum(data), timeout);
}

// Erasing and writing flash: about what a region erase takes, so a block's
// time-out grows with the flash it covers; 3 s stays the floor.
double ESPLoader::flash_work_timeout(uint64_t bytes) const {
    return timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB, bytes);
}

// The end of a compressed write waits for its last block's flash work.
double ESPLoader::finish_timeout() {
    const double timeout = _defl_sizes ? flash_work_timeout(_defl_last_covered) : DEFAULT_TIMEOUT;
    _defl_sizes.reset();
    _defl_last_covered = 0;
    return timeout;
}

void ESPLoader::flash_finish(bool reboot) {
    check_command("leave Flash mode", ESP_FLASH_END, u32s({end_word(reboot)}), 0, finish_timeout());
}

int ESPLoader::flash_defl_begin(uint32_t size, uint32_t compsize, uint32_t offset) {
    stub_and_esp32_function_only("flash_defl_begin");
    uint32_t num_blocks = blocks_of(compsize, FLASH_WRITE_SIZE);
    uint64_t erase_blocks = blocks_of(size, FLASH_WRITE_SIZE);
    double t0 = context().clock->now();
    uint64_t write_size = size;
    double timeout = DEFAULT_TIMEOUT;
    if (!IS_STUB()) {
        // The ROM loader erases whole blocks before it answers.
        write_size = erase_blocks * FLASH_WRITE_SIZE;
        timeout = timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB, write_size);
    }
    consolef("Compressed %u bytes to %u...\n", size, compsize);
    Bytes params = u32s({static_cast<uint32_t>(write_size), num_blocks, FLASH_WRITE_SIZE, offset});
    if (!IS_STUB() && ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD())
        params += u32s({0});
    check_command("enter compressed flash mode", ESP_FLASH_DEFL_BEGIN, params, 0, timeout);
    _defl_sizes = std::make_shared<InflatedSizes>();
    _defl_last_covered = 0;
    if (size != 0 && !IS_STUB())
        consolef("Took %.2fs to erase flash block\n", context().clock->now() - t0);
    return static_cast<int>(num_blocks);
}

void ESPLoader::flash_defl_block(const Bytes& data, uint32_t seq, double timeout) {
    stub_and_esp32_function_only("flash_defl_block");
    if (_defl_sizes) {
        // A stub answers a block once the previous block's flash work is
        // done; a ROM loader once its own is. Cover both.
        const uint64_t covered = _defl_sizes->feed(data);
        timeout = std::max(timeout, flash_work_timeout(_defl_last_covered + covered));
        _defl_last_covered = covered;
    }
    check_command(strformat("write compressed data to flash after seq %u", seq), ESP_FLASH_DEFL_DATA,
                  block_payload(data, seq), checksum(data), timeout);
}

void ESPLoader::flash_defl_finish(bool reboot) {
    stub_and_esp32_function_only("flash_defl_finish");
    // A ROM loader that is to stay needs no end command at all.
    if (!reboot && !IS_STUB())
        return;
    check_command("leave compressed flash mode", ESP_FLASH_DEFL_END, u32s({end_word(reboot)}), 0,
                  finish_timeout());
}

std::string ESPLoader::flash_md5sum(uint32_t addr, uint32_t size) {
    stub_and_esp32_function_only("flash_md5sum");
    Bytes digest = check_command("calculate md5sum", ESP_SPI_FLASH_MD5, u32s({addr, size, 0, 0}), 0,
                                 timeout_per_mb(MD5_TIMEOUT_PER_MB, size))
                       .data;
    if (digest.size() == MD5_HEX_LENGTH)
        return digest;
    if (digest.size() == MD5_RAW_LENGTH)
        return hexify(digest, false);
    throw FatalError("MD5Sum command returned unexpected result: " + printable_bytes(digest));
}

double ESPLoader::chip_erase_timeout() {
    std::optional<uint32_t> size;
    try {
        size = known_flash_size();
    } catch (const FatalError&) {
        // the flash did not say its size: the time of a common 4 MiB part
    }
    const double mib = size ? *size / double(1u << 20) : 0.0;
    return std::min(MAX_TIMEOUT, std::max(CHIP_ERASE_TIMEOUT, CHIP_ERASE_TIMEOUT_PER_MIB * mib));
}

void ESPLoader::erase_flash() {
    stub_function_only("erase_flash");
    check_command("erase flash", ESP_ERASE_FLASH, {}, 0, chip_erase_timeout());
}

void ESPLoader::erase_region(uint32_t offset, uint32_t size) {
    stub_function_only("erase_region");
    if (offset % FLASH_SECTOR_SIZE() != 0)
        throw FatalError("Offset to erase from must be a multiple of 4096");
    if (size % FLASH_SECTOR_SIZE() != 0)
        throw FatalError("Size of data to erase must be a multiple of 4096");
    check_command("erase region", ESP_ERASE_REGION, u32s({offset, size}), 0,
                  timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB, size));
}

void ESPLoader::flash_spi_attach(uint32_t hspi_arg) {
    Bytes arg = u32s({hspi_arg});
    // A ROM loader takes a legacy-mode flag (always off) and three pad bytes.
    if (!IS_STUB())
        arg += Bytes(4, '\0');
    check_command("configure SPI flash pins", ESP_SPI_ATTACH, arg);
}

void ESPLoader::flash_set_parameters(uint32_t size) {
    constexpr uint32_t FLASH_ID = 0, BLOCK_SIZE = 0x10000, SECTOR_SIZE = 0x1000, PAGE_SIZE = 0x100,
                       STATUS_MASK = 0xFFFF;
    check_command("set SPI params", ESP_SPI_SET_PARAMS,
                  u32s({FLASH_ID, size, BLOCK_SIZE, SECTOR_SIZE, PAGE_SIZE, STATUS_MASK}));
    _flash_size = size;
}

} // namespace romlink
