// The SPI flash chip itself: user commands through the chip's SPI
// controller (JEDEC ID, status registers), reading flash back through the
// stub or the ROM loader, the loader's security information, and flash size
// names.
#include <QByteArray>
#include <QCryptographicHash>
#include <cctype>

#include "romlink/ESPLoader.h"
#include "romlink/facts/ChipFacts.h"
#include "romlink/payload.h"

namespace romlink {
namespace {
// USR: which phases the user command has.
constexpr uint32_t SPI_USR_COMMAND = 0x80000000;
constexpr uint32_t SPI_USR_MISO = 0x10000000;
constexpr uint32_t SPI_USR_MOSI = 0x08000000;
// CMD: start a user command; reads 0 again when it is done.
constexpr uint32_t SPI_CMD_USR = 0x40000;
// USR2: command length field (bits 28-31), 7 = an 8-bit command.
constexpr uint32_t SPI_USR2_COMMAND_LEN_SHIFT = 28;
constexpr uint32_t SPI_USR2_COMMAND_BITS_MINUS_ONE = 7;
// ESP8266 USR1: read bit count minus one at bit 8, write bit count minus one at 17.
constexpr uint32_t SPI_USR1_MISO_SHIFT = 8;
constexpr uint32_t SPI_USR1_MOSI_SHIFT = 17;

// The answer is taken from the single 32-bit register W0.
constexpr int MAX_READ_BITS = 32;
// Sixteen 32-bit words, filled from W0 upwards.
constexpr std::size_t MAX_DATA_BYTES = 64;
// Counts register reads, not time: each poll is a full read_reg exchange over the link.
constexpr int SPI_COMMAND_POLLS = 10;

// The stub sends its read-back in frames of this size, at most this many
// unacknowledged at a time.
constexpr uint32_t READ_FLASH_FRAMES_IN_FLIGHT = 64;
constexpr uint32_t PROGRESS_STEP = 1024;
constexpr std::size_t MD5_RAW_LENGTH = 16;
constexpr std::size_t SECURITY_INFO_LENGTH = 12;

// The decimal whole number that text begins with, or nothing.
std::optional<uint64_t> leading_number(const std::string& text) {
    // Nine digits at most keep the value, and its product with the MB factor, well within 64 bits.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        // One character that is not a digit rejects the whole text, so "16" gives 16 but "16x"
        // gives nothing.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

Bytes md5(const Bytes& data) {
    // fromRawData wraps the bytes without copying them, which is fine here because the hash is
    // finished before data can go away.
    QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(data.data(), static_cast<int>(data.size())), QCryptographicHash::Md5);
    return Bytes(digest.constData(), static_cast<std::size_t>(digest.size()));
}
} // namespace

std::optional<std::string> detected_flash_size_name(uint8_t capacity_code) {
    // A code that is not in the table gives nothing rather than an error; known_flash_size and
    // flash_size_description each handle that case.
    if (const facts::JedecCapacity* capacity = facts::find_jedec_capacity(capacity_code))
        return capacity->name;
    return std::nullopt;
}

std::string flash_size_description(uint8_t capacity_code) {
    return detected_flash_size_name(capacity_code).value_or(strformat("unknown (0x%02x)", capacity_code));
}

uint64_t flash_size_bytes(const std::string& size) {
    // "4MB" gives 4194304 and "512KB" gives 524288. Only the text before the unit is parsed, so a
    // suffix after it, as in "2MB-c1", is ignored.
    for (const auto& [unit, factor] : {std::pair<const char*, uint64_t>{"MB", 1048576}, {"KB", 1024}}) {
        std::size_t at = size.find(unit);
        if (at == std::string::npos)
            continue;
        if (std::optional<uint64_t> number = leading_number(size.substr(0, at)))
            return *number * factor;
        // The unit was found but no number stands before it, so the other unit is not tried.
        break;
    }
    throw FatalError("Unknown size " + size);
}

const FlashSizeTable& ESPLoader::FLASH_SIZES() const {
    // Static, because a reference is returned. With this empty table parse_flash_size_arg refuses
    // every name.
    static const FlashSizeTable none;
    return none;
}

const MemoryMap& ESPLoader::MEMORY_MAP() const {
    static const MemoryMap none;
    return none;
}

// Runs one flash command through the SPI controller: save USR and USR2, set the phases and bit
// counts, load the data words, start, poll until done, fetch W0, then put the saved registers
// back. The result is the whole of W0, with the first byte received in the lowest bits.
uint32_t ESPLoader::run_spiflash_command(uint8_t spiflash_command, const Bytes& data, int read_bits) {
    if (read_bits > MAX_READ_BITS)
        throw FatalError("Reading more than 32 bits back from a SPI flash operation is unsupported");
    if (data.size() > MAX_DATA_BYTES)
        throw FatalError("Writing more than 64 bytes of data with one SPI command is unsupported");
    if (read_bits < 0)
        read_bits = 0;

    const uint32_t base = SPI_REG_BASE();
    const uint32_t usr_reg = base + SPI_USR_OFFS();
    const uint32_t usr1_reg = base + SPI_USR1_OFFS();
    const uint32_t usr2_reg = base + SPI_USR2_OFFS();
    const uint32_t w0_reg = base + SPI_W0_OFFS();
    const std::optional<uint32_t> mosi_dlen = SPI_MOSI_DLEN_OFFS();
    const std::optional<uint32_t> miso_dlen = SPI_MISO_DLEN_OFFS();
    const auto write = [this](uint32_t addr, uint32_t value) { write_reg(addr, value); };

    const uint32_t data_bits = static_cast<uint32_t>(data.size()) * 8;
    const uint32_t old_usr = read_reg(usr_reg);
    const uint32_t old_usr2 = read_reg(usr2_reg);

    uint32_t flags = SPI_USR_COMMAND;
    if (read_bits > 0)
        flags |= SPI_USR_MISO;
    if (data_bits > 0)
        flags |= SPI_USR_MOSI;

    // Chips with separate length registers take each count there, again as the number of bits
    // minus one. A phase that is not used keeps its old length, as its flag in USR is off.
    if (mosi_dlen && miso_dlen) {
        if (data_bits > 0)
            write(base + *mosi_dlen, data_bits - 1);
        if (read_bits > 0)
            write(base + *miso_dlen, static_cast<uint32_t>(read_bits) - 1);
    } else {
        // Both counts live in USR1; written even when both are 0.
        const uint32_t miso_field = read_bits > 0 ? static_cast<uint32_t>(read_bits) - 1 : 0;
        const uint32_t mosi_field = data_bits > 0 ? data_bits - 1 : 0;
        // A 24-bit read without data gives 23 << 8, that is 0x1700.
        write(usr1_reg, (miso_field << SPI_USR1_MISO_SHIFT) | (mosi_field << SPI_USR1_MOSI_SHIFT));
    }
    write(usr_reg, flags);
    // Command 0x9f gives 0x7000009f.
    write(usr2_reg, (SPI_USR2_COMMAND_BITS_MINUS_ONE << SPI_USR2_COMMAND_LEN_SHIFT) | spiflash_command);
    if (data.empty()) {
        // Clears what an earlier command left, so that a short read does not return old bits above
        // the ones received. read_status relies on this when it combines its bytes.
        write(w0_reg, 0);
    } else {
        Bytes padded = data;
        // Registers are written as whole words, so 5 bytes are padded to 8. The bit count set
        // above still holds the true length, and the padding is not sent to the flash.
        padded.resize((padded.size() + 3) / 4 * 4, '\0');
        for (std::size_t i = 0; i < padded.size(); i += 4) {
            const auto byte = [&](std::size_t k) {
                // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over
                // its neighbours.
                return static_cast<uint32_t>(static_cast<uint8_t>(padded[i + k]));
            };
            // The first byte goes lowest: 01 02 03 04 becomes 0x04030201.
            write(w0_reg + static_cast<uint32_t>(i), byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        }
    }
    // The command register sits at the base address itself. This write starts the transfer, so
    // everything above must be in place before it.
    write(base, SPI_CMD_USR);

    bool done = false;
    for (int poll = 0; poll < SPI_COMMAND_POLLS && !done; ++poll)
        done = (read_reg(base) & SPI_CMD_USR) == 0;
    if (!done)
        throw FatalError("SPI command did not complete in time");

    const uint32_t status = read_reg(w0_reg);
    write(usr_reg, old_usr);
    write(usr2_reg, old_usr2);
    return status;
}

uint32_t ESPLoader::flash_id() {
    // The three ID bytes arrive as manufacturer, memory type and capacity, which puts the capacity
    // code in bits 16-23.
    return run_spiflash_command(SPIFLASH_RDID, {}, 24);
}

uint32_t ESPLoader::read_status(int num_bytes) {
    if (num_bytes < 0 || num_bytes > 3)
        throw FatalError(strformat("A flash has 1 to 3 status registers; %d cannot be read.", num_bytes));
    const uint8_t commands[] = {SPIFLASH_RDSR, SPIFLASH_RDSR2, SPIFLASH_RDSR3};
    uint32_t status = 0;
    // Each register has its own command, and the first one lands in the lowest byte: 0x02 and then
    // 0x40 give 0x4002.
    for (int i = 0; i < num_bytes; ++i)
        status |= run_spiflash_command(commands[i], {}, 8) << (8 * i);
    return status;
}

void ESPLoader::write_status(uint32_t new_status, int num_bytes, bool set_non_volatile) {
    if (num_bytes < 1 || num_bytes > 3)
        throw FatalError(strformat("A flash has 1 to 3 status registers; %d cannot be written.", num_bytes));
    // Refuses a value whose upper bits would be dropped without notice: 0x1234 with one byte
    // leaves 0x12 after the shift.
    if (num_bytes < 4 && (new_status >> (8 * num_bytes)) != 0)
        throw FatalError(
            strformat("Status value 0x%x does not fit in %d status byte(s).", new_status, num_bytes));
    // WREN makes the change last through power loss; WEVSR enables a write to the volatile copy of
    // the bits only.
    const uint8_t enable = set_non_volatile ? SPIFLASH_WREN : SPIFLASH_WEVSR;
    if (num_bytes == 2) {
        // Some flash chips take the second status byte only this way, as a
        // 16-bit write of the first register.
        run_spiflash_command(enable);
        run_spiflash_command(SPIFLASH_WRSR, Bytes{static_cast<char>(new_status & 0xFF),
                                                  static_cast<char>((new_status >> 8) & 0xFF)});
    }
    const uint8_t commands[] = {SPIFLASH_WRSR, SPIFLASH_WRSR2, SPIFLASH_WRSR3};
    // Also runs for two bytes, after the 16-bit write, for chips that want a separate command per
    // register. The enable is repeated each time because a flash drops it once a write is done.
    for (int i = 0; i < num_bytes; ++i) {
        run_spiflash_command(enable);
        run_spiflash_command(commands[i], Bytes(1, static_cast<char>(new_status & 0xFF)));
        new_status >>= 8;
    }
    run_spiflash_command(SPIFLASH_WRDI);
}

std::optional<uint32_t> ESPLoader::known_flash_size() {
    // A size already known, also one set by flash_set_parameters, is returned without touching the
    // flash. So is the finding that the capacity code is unknown, which leaves the size empty.
    if (_flash_size || _flash_size_asked)
        return _flash_size;
    // An ID of 0x1640ef gives capacity code 0x16.
    const auto capacity = static_cast<uint8_t>((flash_id() >> 16) & 0xFF);
    _flash_size_asked = true; // a failed question is asked again next time
    if (std::optional<std::string> name = detected_flash_size_name(capacity))
        _flash_size = static_cast<uint32_t>(flash_size_bytes(*name));
    return _flash_size;
}

Bytes ESPLoader::read_flash(uint32_t offset, uint32_t length, const ProgressFn& progress_fn) {
    if (length == 0)
        throw FatalError("Nothing to read: the length of a flash read must be above 0.");
    if (!can_read())
        return read_flash_slow(offset, length, progress_fn); // refuses before sending
    std::optional<uint32_t> size;
    try {
        size = known_flash_size();
    } catch (const FatalError&) {
        // The flash did not say its size (a controller that does not finish,
        // say): the read goes on unchecked and reports its own failure.
    }
    if (size) {
        // Summed in 64 bits, so a large offset plus length cannot wrap and pass. A read ending
        // exactly at the flash size is allowed.
        if (uint64_t(offset) + length > *size)
            throw FatalError(
                strformat("Cannot read 0x%x bytes at 0x%08x: the flash ends at 0x%08x. Read within "
                          "the flash size.",
                          length, offset, *size));
    }
    if (!IS_STUB())
        return read_flash_slow(offset, length, progress_fn);

    const uint32_t frame_size = FLASH_SECTOR_SIZE();
    check_command("read flash", ESP_READ_FLASH,
                  u32s({offset, length, frame_size, READ_FLASH_FRAMES_IN_FLIGHT}));
    Bytes data;
    data.reserve(length);
    while (data.size() < length) {
        const Bytes frame = read();
        // Every frame is a full one, except the last, which holds the rest;
        // anything else means lost or extra bytes.
        const uint32_t due = std::min<uint32_t>(frame_size, length - static_cast<uint32_t>(data.size()));
        if (frame.size() != due)
            throw FatalError(strformat("Corrupt data, expected 0x%x bytes but received 0x%x bytes", due,
                                       static_cast<uint32_t>(frame.size())));
        data += frame;
        const auto held = static_cast<uint32_t>(data.size());
        // The acknowledgement is the total received so far, not the size of this frame. The stub
        // holds back once too many frames are unacknowledged, so leaving this out would stall a
        // long read.
        write(u32s({held}));
        if (progress_fn && (held % PROGRESS_STEP == 0 || held == length))
            progress_fn(held, length);
    }
    // The last frame has already reported the full length, so a callback must accept that count
    // twice.
    if (progress_fn)
        progress_fn(static_cast<uint32_t>(data.size()), length);

    // After the last data frame the stub sends the MD5 of what it read, as 16 raw bytes. The data
    // are returned only if the digest computed here agrees.
    const Bytes digest_frame = read();
    if (digest_frame.size() != MD5_RAW_LENGTH)
        throw FatalError("Expected digest, got: " + hexify(digest_frame));
    const std::string expected = hexify(digest_frame);
    const std::string computed = hexify(md5(data));
    if (expected != computed)
        throw FatalError(strformat("Digest mismatch: expected %s, got %s", expected, computed));
    return data;
}

Bytes ESPLoader::read_flash_slow(uint32_t /*offset*/, uint32_t /*length*/,
                                 const ProgressFn& /*progress_fn*/) {
    // Reached from read_flash when can_read() is false or the loader is not a stub; this version
    // sends nothing to the chip.
    throw NotImplementedInROMError(*this, "read_flash_slow");
}

SecurityInfo ESPLoader::get_security_info() {
    const Bytes res = check_command("get security info", ESP_GET_SECURITY_INFO).data;
    // The answer is 4 bytes of flags, 1 byte for flash_crypt_cnt and then the key purposes. Longer
    // answers are accepted and the rest is ignored.
    if (res.size() < SECURITY_INFO_LENGTH)
        throw FatalError(
            strformat("Security info answer holds %d bytes instead of 12.", static_cast<int>(res.size())));
    SecurityInfo info;
    // Goes from the last byte to the first because the flags arrive lowest byte first: 05 01 00 00
    // gives 0x105.
    for (int i = 3; i >= 0; --i)
        info.flags = (info.flags << 8) | static_cast<uint8_t>(res[static_cast<std::size_t>(i)]);
    info.flash_crypt_cnt = static_cast<uint8_t>(res[4]);
    for (std::size_t i = 0; i < info.key_purposes.size(); ++i)
        info.key_purposes[i] = static_cast<uint8_t>(res[5 + i]);
    return info;
}

uint8_t ESPLoader::parse_flash_size_arg(const std::string& arg) const {
    std::string names;
    for (const FlashSizeCode& size : FLASH_SIZES()) {
        // The name must match exactly, including case. The names passed on the way are collected
        // for the error message, which therefore lists the whole table.
        if (size.name == arg)
            return size.code;
        names += (names.empty() ? "" : ", ") + size.name;
    }
    throw FatalError(
        strformat("Flash size '%s' is not supported by this chip type. Supported sizes: %s", arg, names));
}

} // namespace romlink
