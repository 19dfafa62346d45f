// Target memory and registers, RAM download, the flasher stub and the baud
// rate of the link.
#include <cmath>

#include "romlink/ESPLoader.h"
#include "romlink/payload.h"

namespace romlink {
namespace {
constexpr std::string_view STUB_GREETING = "OHAI";

// A RAM download must not overwrite the running stub.
void check_outside_part(const std::optional<Bytes>& part, uint32_t part_start, uint32_t load_start,
                        uint32_t size) {
    // A stub image may lack this part, and then there is nothing to protect.
    if (!part)
        return;
    // Both ends are computed in 64 bits, so a range reaching the top of the address space does not
    // wrap round to a small number.
    uint64_t part_end = uint64_t(part_start) + part->size();
    uint64_t load_end = uint64_t(load_start) + size;
    // The end of each range is exclusive. With a part at 0x1000-0x1100, a load starting at 0x1100
    // passes, while a one-byte load at 0x10ff is refused.
    if (load_start < part_end && load_end > part_start)
        throw FatalError(strformat(
            "Software loader is resident at 0x%08x-0x%08x. Can't load binary at overlapping address range "
            "0x%08x-0x%08x. Either change binary loading address, or use the --no-stub option to disable "
            "the software loader.",
            part_start, static_cast<uint32_t>(part_end), load_start, static_cast<uint32_t>(load_end)));
}

} // namespace

// Callers must allow for a null image, as mem_begin and run_stub do.
StubImagePtr ESPLoader::STUB_CODE() const {
    return ctx_.stubs(CHIP_NAME());
}

uint32_t ESPLoader::read_reg(uint32_t addr, double timeout) {
    Response r = *command(ESP_READ_REG, u32s({addr}), 0, true, timeout);
    // The register content comes in the response's value; the data carry the status. Missing
    // status bytes count as failure, just like a nonzero first byte.
    if (r.data.empty() || r.data[0] != 0)
        throw FatalError::WithResult(strformat("Failed to read register address %08x", addr), r.data);
    return r.value;
}

uint32_t ESPLoader::write_reg(uint32_t addr, uint32_t value, uint32_t mask, uint32_t delay_us,
                              uint32_t delay_after_us) {
    // One write takes four words. A delay after the write needs a second group of four in the same
    // packet, so both are covered by one answer.
    Bytes data = u32s({addr, value, mask, delay_us});
    if (delay_after_us > 0) {
        // A write with mask 0 changes nothing; the loader only waits.
        data += u32s({UART_DATE_REG_ADDR(), 0, 0, delay_after_us});
    }
    return check_command("write target memory", ESP_WRITE_REG, data).value;
}

int ESPLoader::_mask_to_shift(uint32_t mask) {
    // With a mask of 0 the loop below would never find a set bit and would not end.
    if (mask == 0)
        throw FatalError("Register mask is 0: there is no field to update.");
    int shift = 0;
    // Counts the zero bits below the field: 0x0f00 gives 8.
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Read, change, write back. With mask 0x0f00 and new_value 5, a register holding 0x1234 becomes
// 0x1534. Bits of new_value that do not fit the field are cut off by the mask. The result is the
// word that was sent, not one read back.
uint32_t ESPLoader::update_reg(uint32_t addr, uint32_t mask, uint32_t new_value) {
    int shift = _mask_to_shift(mask);
    uint32_t word = read_reg(addr);
    word = (word & ~mask) | ((new_value << shift) & mask);
    write_reg(addr, word);
    return word;
}

CheckedResult ESPLoader::mem_begin(uint32_t size, uint32_t blocks, uint32_t blocksize, uint32_t offset) {
    if (IS_STUB()) {
        // The image remembered by run_stub comes first, since a caller may have uploaded its own
        // instead of the built-in one. With neither at hand, the overlap check is skipped.
        StubImagePtr stub = _resident_stub ? _resident_stub : STUB_CODE();
        if (stub) {
            check_outside_part(stub->data, stub->data_start, offset, size);
            check_outside_part(stub->text, stub->text_start, offset, size);
        }
    }
    return check_command("enter RAM download mode", ESP_MEM_BEGIN, u32s({size, blocks, blocksize, offset}));
}

CheckedResult ESPLoader::mem_block(const Bytes& data, uint32_t seq) {
    // The header goes in front of the data, but the checksum below covers the data alone.
    Bytes payload = u32s({static_cast<uint32_t>(data.size()), seq, 0, 0}) + data;
    return check_command("write to target RAM", ESP_MEM_DATA, payload, checksum(data));
}

std::optional<CheckedResult> ESPLoader::mem_finish(uint32_t entrypoint) {
    double timeout = IS_STUB() ? DEFAULT_TIMEOUT : MEM_END_ROM_TIMEOUT;
    // The first word is 1 only when there is no entry point to jump to.
    Bytes data = u32s({entrypoint == 0 ? 1u : 0u, entrypoint});
    try {
        return check_command("leave RAM download mode", ESP_MEM_END, data, 0, timeout);
    } catch (const FatalError&) {
        // A ROM loader may jump to the entry before its answer is out.
        if (IS_STUB())
            throw;
        // An empty result means the ROM loader gave no usable answer, not that the jump failed.
        // run_stub ignores it and relies on the greeting instead.
        return std::nullopt;
    }
}

LoaderPtr ESPLoader::run_stub(StubImagePtr stub) {
    if (IS_STUB())
        throw FatalError("Not possible for a stub to load another stub (memory likely to overlap.)");
    if (!stub)
        stub = STUB_CODE();
    if (!stub)
        throw FatalError(strformat(
            "No flasher stub is available for %s. This build cannot write to this chip.", CHIP_NAME()));
    StubFactory make_stub = STUB_CLASS();
    if (!make_stub)
        throw FatalError(strformat("%s has no flasher stub loader.", CHIP_NAME()));

    console("Uploading stub...\n");
    const std::pair<const std::optional<Bytes>&, uint32_t> parts[] = {{stub->text, stub->text_start},
                                                                      {stub->data, stub->data_start}};
    // Each part gets its own mem_begin and its own sequence numbers from 0; the entry point is
    // sent only after both are in RAM.
    for (const auto& [part, start] : parts) {
        if (!part)
            continue;
        const Bytes& bytes = *part;
        uint32_t blocks = blocks_of(bytes.size(), ESP_RAM_BLOCK);
        mem_begin(static_cast<uint32_t>(bytes.size()), blocks, ESP_RAM_BLOCK, start);
        // substr stops at the end of the bytes, so the last block may be shorter than the others.
        for (uint32_t seq = 0; seq < blocks; ++seq)
            mem_block(bytes.substr(std::size_t(seq) * ESP_RAM_BLOCK, ESP_RAM_BLOCK), seq);
    }
    console("Running stub...\n");
    mem_finish(stub->entry);

    Bytes greeting = read();
    if (greeting != STUB_GREETING)
        throw FatalError("Failed to start stub. Unexpected response: " + printable_bytes(greeting));
    console("Stub running...\n");
    LoaderPtr stub_loader = make_stub(*this);
    // Lets the new loader's mem_begin guard the memory this very image occupies.
    stub_loader->_resident_stub = stub;
    return stub_loader;
}

void ESPLoader::change_baud(int baud) {
    stub_and_esp32_function_only("change_baud");
    consolef("Changing baud rate to %d\n", baud);
    // A stub is also told the rate in use now; a ROM loader gets 0 here.
    uint32_t second = IS_STUB() ? static_cast<uint32_t>(_port->baudRate()) : 0;
    // The command must go out at the old rate, so the port is switched only afterwards. The flush
    // at the end drops bytes garbled during the change.
    command(ESP_CHANGE_BAUDRATE, u32s({static_cast<uint32_t>(baud), second}));
    console("Changed.\n");
    _set_port_baudrate(baud);
    sleep(0.05); // let the loader's UART settle on the new rate
    flush_input();
}

int ESPLoader::get_crystal_freq() {
    std::optional<uint32_t> clkdiv_reg = UART_CLKDIV_REG();
    if (!clkdiv_reg)
        throw NotSupportedError(*this, "get_crystal_freq");
    uint32_t divider = read_reg(*clkdiv_reg) & UART_CLKDIV_MASK();
    // Works back from the UART divider, so the port must be running at the rate the chip is using.
    // At 115200 baud, a divider of 347 and XTAL_CLK_DIVIDER 1, this gives 39.97 MHz, which becomes
    // 40.
    double est_xtal = double(_port->baudRate()) * divider / 1e6 / XTAL_CLK_DIVIDER();
    int norm_xtal = est_xtal > 33 ? 40 : 26;
    // A poor match only warns; the nearer of the two standard values is still returned.
    if (std::fabs(norm_xtal - est_xtal) > 1)
        consolef("WARNING: Detected crystal freq %.2fMHz is quite different to normalized freq %dMHz. "
                 "Unsupported crystal in use?\n",
                 est_xtal, norm_xtal);
    return norm_xtal;
}

} // namespace romlink
