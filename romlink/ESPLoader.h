#pragma once
// The connection to an ESP chip's ROM serial bootloader or to the flasher stub
// that replaces it. ESPLoader is the base of every chip class: one ROM loader
// class and one stub loader class per chip family (romlink/chips/).
//
// Class constants are virtual accessors, so a derived class's value replaces
// its base's wherever the base reads it. Per-connection values (ESP_RAM_BLOCK,
// FLASH_WRITE_SIZE) are members: ESPLoader's constructor sets the base values,
// a derived class's constructor overwrites them.
//
// A loader and its port belong to one thread. Loaders created from one another
// (the detected chip object, the stub object) share the port and the context;
// the port is closed with the last of them. No operation closes the port.
//
// Implementation files by concern:
//   ESPLoader_link.cpp     serial link, SLIP, trace
//   ESPLoader_command.cpp  request/response, errors, guards
//   ESPLoader_memory.cpp   registers, RAM, stub, baud rate
//   ESPLoader_connect.cpp  reset, sync, connect, detection
//   ESPLoader_flash.cpp    flash write/erase/digest
//   ESPLoader_spiflash.cpp SPI flash commands, read-back, security info
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "romlink/Clock.h"
#include "romlink/InflatedSizes.h"
#include "romlink/LinkContext.h"
#include "romlink/SerialPort.h"
#include "romlink/StubImage.h"
#include "romlink/chips/ChipTables.h"
#include "romlink/errors.h"
#include "romlink/hex.h"
#include "romlink/ports.h"
#include "romlink/slip.h"
#include "romlink/stubs/BuiltinStubs.h"
#include "romlink/trace.h"

namespace romlink {

class ESPLoader;
using LoaderPtr = std::unique_ptr<ESPLoader>;

// A response packet: its value word and its data (result bytes + status).
struct Response {
    uint32_t value = 0;
    Bytes data;
};

// The result of check_command: the data without the status bytes (empty when
// the response carried none) and the value word.
struct CheckedResult {
    uint32_t value = 0;
    Bytes data;
};

// The answer of ESP_GET_SECURITY_INFO.
struct SecurityInfo {
    uint32_t flags = 0;
    uint8_t flash_crypt_cnt = 0;
    std::array<uint8_t, 7> key_purposes{};
};

// Called with the bytes done so far and the total.
using ProgressFn = std::function<void(uint32_t done, uint32_t total)>;

// The flash size name a JEDEC capacity code (third byte of flash_id) stands
// for ("4MB" for 0x16); nothing for a code outside the table. The table is
// facts::jedec_capacities() (romlink/facts/ChipFacts.h), which also gives
// the size of a family a detected code stands for (facts::detected_flash_size).
std::optional<std::string> detected_flash_size_name(uint8_t capacity_code);
// The size name for display: "unknown (0x19)" for a code outside the table.
std::string flash_size_description(uint8_t capacity_code);
// "4MB" -> 4194304, "512KB" -> 524288, "2MB-c1" -> 2097152: the whole decimal
// number before the first "MB" (or, without one, "KB"). FatalError "Unknown
// size %s" for any other text.
uint64_t flash_size_bytes(const std::string& size);

// One entry of the chip detection table.
struct ChipClass {
    std::string chip_name;
    uint32_t magic_value;
    // Builds the ROM loader object of this family on an open port
    // (constructor steps of ESPLoader: fresh reader, baud rate, write time-out).
    std::function<LoaderPtr(SerialPortPtr port, int baud, bool trace_enabled, const LinkContext& ctx)>
        construct;
};

class ESPLoader {
public:
    // ---- module constants -------------------------------------------------
    static constexpr const char* DEFAULT_PORT = "/dev/ttyUSB0";
    static constexpr int ESP_ROM_BAUD = 115200;

    static constexpr double DEFAULT_TIMEOUT = 3.0;
    static constexpr double CHIP_ERASE_TIMEOUT = 120.0;
    // A whole-chip erase on a large flash takes longer: the slowest chip
    // erase of common NOR datasheets is about 12.5 s a MiB (200 s for 16 MiB).
    static constexpr double CHIP_ERASE_TIMEOUT_PER_MIB = 15.0;
    static constexpr double MAX_TIMEOUT = 2 * CHIP_ERASE_TIMEOUT;
    static constexpr double SYNC_TIMEOUT = 0.1;
    static constexpr double ERASE_REGION_TIMEOUT_PER_MB = 30.0;
    static constexpr double MD5_TIMEOUT_PER_MB = 8.0;
    static constexpr double MEM_END_ROM_TIMEOUT = 0.05;
    static constexpr double DEFAULT_SERIAL_WRITE_TIMEOUT = 10.0;
    static constexpr int DEFAULT_CONNECT_ATTEMPTS = 7;
    // The port's read time-out outside commands is the one it was opened with
    // (ports.h: BASE_READ_TIMEOUT, 3 s). A port handed in without a bound gets
    // that bound, so a silent chip cannot stall a read outside a command.

    // ---- opcodes ----------------------------------------------------------
    static constexpr uint8_t ESP_FLASH_BEGIN = 0x02;
    static constexpr uint8_t ESP_FLASH_DATA = 0x03;
    static constexpr uint8_t ESP_FLASH_END = 0x04;
    static constexpr uint8_t ESP_MEM_BEGIN = 0x05;
    static constexpr uint8_t ESP_MEM_END = 0x06;
    static constexpr uint8_t ESP_MEM_DATA = 0x07;
    static constexpr uint8_t ESP_SYNC = 0x08;
    static constexpr uint8_t ESP_WRITE_REG = 0x09;
    static constexpr uint8_t ESP_READ_REG = 0x0A;
    static constexpr uint8_t ESP_SPI_SET_PARAMS = 0x0B;
    static constexpr uint8_t ESP_SPI_ATTACH = 0x0D;
    static constexpr uint8_t ESP_READ_FLASH_SLOW = 0x0E;
    static constexpr uint8_t ESP_CHANGE_BAUDRATE = 0x0F;
    static constexpr uint8_t ESP_FLASH_DEFL_BEGIN = 0x10;
    static constexpr uint8_t ESP_FLASH_DEFL_DATA = 0x11;
    static constexpr uint8_t ESP_FLASH_DEFL_END = 0x12;
    static constexpr uint8_t ESP_SPI_FLASH_MD5 = 0x13;
    static constexpr uint8_t ESP_GET_SECURITY_INFO = 0x14;
    // Stub only.
    static constexpr uint8_t ESP_ERASE_FLASH = 0xD0;
    static constexpr uint8_t ESP_ERASE_REGION = 0xD1;
    static constexpr uint8_t ESP_READ_FLASH = 0xD2;
    static constexpr uint8_t ESP_RUN_USER_CODE = 0xD3;
    static constexpr uint8_t ESP_FLASH_ENCRYPT_DATA = 0xD4;

    // Second status byte: the loader did not know the command.
    static constexpr uint8_t ROM_INVALID_RECV_MSG = 0x05;
    static constexpr uint8_t ESP_CHECKSUM_MAGIC = 0xEF;

    static constexpr uint32_t DEFAULT_ESP_RAM_BLOCK = 0x1800;
    static constexpr uint32_t DEFAULT_FLASH_WRITE_SIZE = 0x400;

    // ---- class constants (replaced by chip classes) -----------------------
    virtual std::string CHIP_NAME() const { return "Espressif device"; }
    virtual bool IS_STUB() const { return false; }
    // ESP32ROM and its subclasses (also their stubs) answer true; used by
    // stub_and_esp32_function_only.
    virtual bool IS_ESP32_FAMILY() const { return false; }
    // What this connection can do. Callers ask these instead of testing
    // "stub or ESP32-family ROM?" themselves.
    bool has_stub() const { return IS_STUB(); }
    // Compressed writes and the flash digest: every stub and the ESP32-family
    // ROM loaders; not the ESP8266 ROM loader.
    bool can_compress() const { return IS_STUB() || IS_ESP32_FAMILY(); }
    bool can_digest() const { return IS_STUB() || IS_ESP32_FAMILY(); }
    bool can_change_baud() const { return IS_STUB() || IS_ESP32_FAMILY(); }
    // Chip and region erase commands: the stub only (a ROM loader erases at a
    // flash begin).
    bool can_erase() const { return IS_STUB(); }
    // Reading flash back: fast through the stub, in small blocks through an
    // ESP32-family ROM loader, not at all through the ESP8266 ROM loader.
    bool can_read_fast() const { return IS_STUB(); }
    bool can_read() const { return IS_STUB() || IS_ESP32_FAMILY(); }
    // The ESP8266 ROM loader erases at a flash begin by a rule of its own
    // that cannot always match the range asked for: callers plan around it.
    bool erase_at_begin_is_inexact() const { return !IS_STUB() && !IS_ESP32_FAMILY(); }
    virtual int STATUS_BYTES_LENGTH() const { return 2; }
    virtual uint32_t CHIP_DETECT_MAGIC_REG_ADDR() const { return 0x40001000; }
    // None for the plain loader used to detect the family.
    virtual std::optional<uint32_t> CHIP_DETECT_MAGIC_VALUE() const { return std::nullopt; }
    virtual uint32_t UART_DATE_REG_ADDR() const { return 0x60000078; }
    // None: the class cannot estimate its crystal (get_crystal_freq refuses).
    virtual std::optional<uint32_t> UART_CLKDIV_REG() const { return std::nullopt; }
    virtual uint32_t UART_CLKDIV_MASK() const { return 0xFFFFF; }
    virtual int XTAL_CLK_DIVIDER() const { return 1; }
    virtual uint32_t FLASH_SECTOR_SIZE() const { return 0x1000; }
    // ROM loaders of ESP32-S2, ESP32-S3 beta 2 and ESP32-C3: flash begin and
    // compressed flash begin carry a fifth word.
    virtual bool ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD() const { return false; }
    // ROM loaders of ESP32-S2 and ESP32-C3: an encrypted block is sent as a
    // plain flash block (the begin word chose encryption).
    virtual bool ROM_ENCRYPTS_PLAIN_FLASH_DATA() const { return false; }

    // The stub image of this family: ctx.stubs(CHIP_NAME()), nullptr if none.
    virtual StubImagePtr STUB_CODE() const;
    // Builds this class's stub loader object from a ROM loader object (which
    // it takes over). Empty for classes without a stub loader class.
    using StubFactory = std::function<LoaderPtr(const ESPLoader& rom_loader)>;
    virtual StubFactory STUB_CLASS() const { return {}; }

    // ---- per-connection state ---------------------------------------------
    bool secure_download_mode = false;
    uint32_t ESP_RAM_BLOCK = DEFAULT_ESP_RAM_BLOCK;
    uint32_t FLASH_WRITE_SIZE = DEFAULT_FLASH_WRITE_SIZE;

    // ---- construction -----------------------------------------------------
    // Opens the port by path or "socket://host:port" (ports.h).
    explicit ESPLoader(const std::string& port = DEFAULT_PORT, int baud = ESP_ROM_BAUD,
                       bool trace_enabled = false, LinkContext ctx = {});
    // Uses an open port unchanged (apart from baud rate and write time-out).
    explicit ESPLoader(SerialPortPtr port, int baud = ESP_ROM_BAUD, bool trace_enabled = false,
                       LinkContext ctx = {});
    virtual ~ESPLoader();
    ESPLoader(const ESPLoader&) = delete;
    ESPLoader& operator=(const ESPLoader&) = delete;

    const LinkContext& context() const { return ctx_; }
    SerialPort& port() const { return *_port; }
    const SerialPortPtr& shared_port() const { return _port; }
    bool trace_enabled() const { return _tracer.enabled(); }

    // ---- link -------------------------------------------------------------
    // FatalError "Failed to set baud rate %d. The driver may not support this rate."
    void _set_port_baudrate(int baud);
    // Frames the packet and sends it in one port write.
    void write(const Bytes& packet);
    // The next packet (unescaped, possibly empty); FatalError on time-out or
    // invalid data, after which the next read waits for a fresh packet.
    Bytes read();
    // Discards the port's input and starts a fresh packet reader.
    void flush_input();
    void _setDTR(bool state);
    // Sets RTS, then writes DTR again unchanged (some adapters only latch RTS
    // with the next line update).
    void _setRTS(bool state);
    // printf-style; arguments may be std::string or HexFormatter. Nothing is
    // formatted when tracing is off.
    template <class... A> void trace(const char* fmt, const A&... args) { _tracer(fmt, args...); }

    // Console text as printed (include "\n" where a line ends).
    void console(const std::string& text) const;
    template <class... A> void consolef(const char* fmt, const A&... args) const {
        console(strformat(fmt, args...));
    }
    // Sleeps on the context's clock.
    void sleep(double seconds) const;

    // ---- command ----------------------------------------------------------
    static uint8_t checksum(const Bytes& data, uint8_t state = ESP_CHECKSUM_MAGIC);
    // Sends a request (when op is given) and returns the first response that
    // answers it, skipping echoes, fragments and answers to other commands (at
    // most 100 packets). With no op nothing is sent and the next response of
    // any opcode is returned. The port's read time-out is min(timeout,
    // MAX_TIMEOUT) for the call and restored afterwards.
    std::optional<Response> command(std::optional<uint8_t> op = std::nullopt, const Bytes& data = {},
                                    uint32_t chk = 0, bool wait_response = true,
                                    double timeout = DEFAULT_TIMEOUT);
    // command() plus the status bytes: FatalError "Failed to <description>..."
    // on a failure status or a short status.
    CheckedResult check_command(const std::string& op_description, uint8_t op, const Bytes& data = {},
                                uint32_t chk = 0, double timeout = DEFAULT_TIMEOUT);
    // seconds_per_mb * size / 1e6, at least DEFAULT_TIMEOUT.
    static double timeout_per_mb(double seconds_per_mb, uint64_t size_bytes);

    // Guards, called first thing in a guarded operation: they throw
    // NotImplementedInROMError naming this loader and the operation.
    void check_supported_function(const std::string& function,
                                  const std::function<bool(const ESPLoader&)>& supported) const;
    void stub_function_only(const std::string& function) const;
    void stub_and_esp32_function_only(const std::string& function) const;

    // ---- memory, stub, baud rate ------------------------------------------
    uint32_t read_reg(uint32_t addr, double timeout = DEFAULT_TIMEOUT);
    // With delay_after_us > 0 a second, delay-only group (UART_DATE_REG_ADDR,
    // mask 0) follows. Returns the response's value word.
    uint32_t write_reg(uint32_t addr, uint32_t value, uint32_t mask = 0xFFFFFFFF, uint32_t delay_us = 0,
                       uint32_t delay_after_us = 0);
    // Replaces the bits of mask by new_value (shifted to the mask's lowest
    // bit); returns the word written. A zero mask is refused (FatalError).
    uint32_t update_reg(uint32_t addr, uint32_t mask, uint32_t new_value);
    // Index of the lowest set bit; the mask must not be zero.
    static int _mask_to_shift(uint32_t mask);
    CheckedResult mem_begin(uint32_t size, uint32_t blocks, uint32_t blocksize, uint32_t offset);
    CheckedResult mem_block(const Bytes& data, uint32_t seq);
    // Nothing when a ROM loader's answer fails (it often starts the code
    // before answering).
    std::optional<CheckedResult> mem_finish(uint32_t entrypoint = 0);
    // Uploads and starts the flasher stub (default: STUB_CODE()) and returns
    // the stub loader object on the same port; this object is not to be used
    // afterwards.
    LoaderPtr run_stub(StubImagePtr stub = nullptr);
    // Stub or ESP32-family ROM only.
    void change_baud(int baud);
    // 26 or 40 (MHz), from the UART clock divider.
    virtual int get_crystal_freq();

    // ---- connect (reset, sync, detection) ---------------------------------
    // The chip classes in detection order.
    static const std::vector<ChipClass>& detection_table();
    static LoaderPtr detect_chip(const std::string& port = DEFAULT_PORT, int baud = ESP_ROM_BAUD,
                                 const std::string& connect_mode = "default_reset",
                                 bool trace_enabled = false, int connect_attempts = DEFAULT_CONNECT_ATTEMPTS,
                                 LinkContext ctx = {});
    static LoaderPtr detect_chip(SerialPortPtr port, int baud = ESP_ROM_BAUD,
                                 const std::string& connect_mode = "default_reset",
                                 bool trace_enabled = false, int connect_attempts = DEFAULT_CONNECT_ATTEMPTS,
                                 LinkContext ctx = {});
    void connect(const std::string& mode = "default_reset", int attempts = DEFAULT_CONNECT_ATTEMPTS,
                 bool detecting = false);
    // The last error of the attempt, or nothing on success.
    std::optional<FatalError> _connect_attempt(const std::string& mode = "default_reset",
                                               bool esp32r0_delay = false);
    void sync();
    virtual void _post_connect() {}
    virtual void hard_reset();
    // The RTS pulse that restarts the board from its flash (GPIO0 released);
    // false, saying nothing, where the port has no RTS line.
    bool reset_to_firmware();
    // How long a whole-chip erase may take on this board's flash.
    double chip_erase_timeout();
    void soft_reset(bool stay_in_bootloader);
    void run(bool reboot = false);

    // ---- chip information (chip classes) ----------------------------------
    virtual std::string get_chip_description() { return CHIP_NAME(); }
    virtual std::vector<std::string> get_chip_features() { return {}; }
    // Station MAC address, six bytes in written order.
    virtual Bytes read_mac() { throw NotSupportedError(*this, "read_mac"); }
    // Erase size sent with flash_begin.
    virtual uint32_t get_erase_size(uint32_t /*offset*/, uint32_t size) { return size; }
    virtual uint32_t chip_id() { throw NotSupportedError(*this, "chip_id"); }
    // Flash supply voltage override ("1.8V", "1.9V", "OFF").
    virtual void override_vddsdio(const std::string& /*new_voltage*/) {
        throw NotSupportedError(*this, "override_vddsdio");
    }

    // ---- flash layout (chip classes) --------------------------------------
    // Size names and their image header codes, in the family's listing order.
    virtual const FlashSizeTable& FLASH_SIZES() const;
    // Where the family's boot image sits in flash.
    virtual uint32_t BOOTLOADER_FLASH_OFFSET() const { return 0x0; }
    // Named address ranges (may overlap), for naming image segments.
    virtual const MemoryMap& MEMORY_MAP() const;

    // ---- SPI flash controller (chip classes) ------------------------------
    // The plain loader knows no controller: NotSupportedError.
    virtual uint32_t SPI_REG_BASE() const { throw NotSupportedError(*this, "run_spiflash_command"); }
    virtual uint32_t SPI_USR_OFFS() const { return 0x1C; }
    virtual uint32_t SPI_USR1_OFFS() const { return 0x20; }
    virtual uint32_t SPI_USR2_OFFS() const { return 0x24; }
    // Separate data-length registers; none where both bit counts live in USR1.
    virtual std::optional<uint32_t> SPI_MOSI_DLEN_OFFS() const { return std::nullopt; }
    virtual std::optional<uint32_t> SPI_MISO_DLEN_OFFS() const { return std::nullopt; }
    virtual uint32_t SPI_W0_OFFS() const { return 0x40; }

    // SPI flash command bytes.
    static constexpr uint8_t SPIFLASH_RDID = 0x9F;
    static constexpr uint8_t SPIFLASH_RDSR = 0x05;
    static constexpr uint8_t SPIFLASH_RDSR2 = 0x35;
    static constexpr uint8_t SPIFLASH_RDSR3 = 0x15;
    static constexpr uint8_t SPIFLASH_WRSR = 0x01;
    static constexpr uint8_t SPIFLASH_WRSR2 = 0x31;
    static constexpr uint8_t SPIFLASH_WRSR3 = 0x11;
    static constexpr uint8_t SPIFLASH_WEVSR = 0x50;
    static constexpr uint8_t SPIFLASH_WREN = 0x06;
    static constexpr uint8_t SPIFLASH_WRDI = 0x04;

    // ---- SPI flash set-up (the ESP8266 ROM loader replaces both) ---------
    // hspi_arg: 0 default pins, 1 HSPI, otherwise five packed GPIO numbers.
    virtual void flash_spi_attach(uint32_t hspi_arg);
    // Also records size as the flash size that read_flash checks against.
    virtual void flash_set_parameters(uint32_t size);

    // ---- SPI flash commands and read-back ---------------------------------
    // Runs one command through the SPI controller's user-command registers
    // and returns the data word W0 afterwards. At most 32 read bits and 64
    // data bytes (FatalError before any register access).
    uint32_t run_spiflash_command(uint8_t spiflash_command, const Bytes& data = {}, int read_bits = 0);
    // JEDEC ID: manufacturer in bits 0-7, memory type 8-15, capacity 16-23.
    uint32_t flash_id();
    // Status registers 1..num_bytes (at most 3), SR1 in bits 0-7.
    uint32_t read_status(int num_bytes = 2);
    // num_bytes 1..3; new_status must fit in them.
    void write_status(uint32_t new_status, int num_bytes = 2, bool set_non_volatile = false);
    // Through the stub: its fast read with acknowledged frames and a closing
    // digest. Through a ROM loader: read_flash_slow. A length of 0, or a
    // range past the end of the flash size known to this connection, is
    // refused before anything is sent.
    Bytes read_flash(uint32_t offset, uint32_t length, const ProgressFn& progress_fn = {});
    // The ROM loader's small-block read (ESP32 family); NotImplementedInROMError
    // elsewhere.
    virtual Bytes read_flash_slow(uint32_t offset, uint32_t length, const ProgressFn& progress_fn = {});
    SecurityInfo get_security_info();
    // The header code of a size name in FLASH_SIZES; FatalError listing the
    // supported names otherwise.
    uint8_t parse_flash_size_arg(const std::string& arg) const;
    // The flash size in bytes this connection knows: from flash_set_parameters,
    // else from the JEDEC capacity code (asked once). Nothing when unknown.
    std::optional<uint32_t> known_flash_size();

    // ---- flash ------------------------------------------------------------
    // erase_size, when given, is sent instead of get_erase_size(offset, size):
    // for a caller that plans what an ESP8266 ROM loader erases itself.
    uint32_t flash_begin(uint32_t size, uint32_t offset, bool begin_rom_encrypted = false,
                         std::optional<uint32_t> erase_size = std::nullopt);
    void flash_block(const Bytes& data, uint32_t seq, double timeout = DEFAULT_TIMEOUT);
    void flash_encrypt_block(const Bytes& data, uint32_t seq, double timeout = DEFAULT_TIMEOUT);
    void flash_finish(bool reboot = false);
    int flash_defl_begin(uint32_t size, uint32_t compsize, uint32_t offset);
    void flash_defl_block(const Bytes& data, uint32_t seq, double timeout = DEFAULT_TIMEOUT);
    void flash_defl_finish(bool reboot = false);
    // Lower-case hex digest text (or the loader's own hex text unchanged).
    std::string flash_md5sum(uint32_t addr, uint32_t size);
    void erase_flash();
    void erase_region(uint32_t offset, uint32_t size);

protected:
    // Holds EN low through RTS for `held` seconds, then waits `after`
    // seconds. A port without line control gets one warning line instead.
    void reset_pulse(double held, double after);

    // For stub loader constructors: takes over secure_download_mode, the port,
    // the trace flag and the context of rom_loader, then flushes the input.
    // Baud rate and write time-out are left as they are.
    struct TakeOver {};
    ESPLoader(const ESPLoader& rom_loader, TakeOver);

    SerialPortPtr _port;
    // The image a stub loader object was started from (set by run_stub);
    // its ranges are off limits for RAM downloads.
    StubImagePtr _resident_stub;

private:
    void init_port(int baud);

    LinkContext ctx_;
    Tracer _tracer;
    std::unique_ptr<SlipReader> _slip_reader;
    // Set by flash_set_parameters or the first known_flash_size().
    std::optional<uint32_t> _flash_size;
    bool _flash_size_asked = false;
    // connect() warns only once about a port without DTR/RTS.
    bool _line_control_warned = false;
    // Whether the "Connecting..." line still waits for its line break.
    bool _progress_line_open = false;
    // The compressed write in progress, followed to know how much flash each
    // block covers (its answer may wait for that much flash work).
    std::shared_ptr<InflatedSizes> _defl_sizes;
    uint64_t _defl_last_covered = 0;
    double flash_work_timeout(uint64_t bytes) const;
    double finish_timeout();
};

} // namespace romlink
