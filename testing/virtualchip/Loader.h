#pragma once
// The chip's mask-ROM serial loader (ESP8266 and ESP32 flavours: status
// bytes, block limits, the commands offered, the ROM's erase at flash begin).
// Once it starts an uploaded stub (MEM_END with an entry), the stub phase is
// our stub's own core (StubPhase) and no packet reaches this class until the
// next reset.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ChipProfile.h"
#include "Protocol.h"
#include "Wire.h"

namespace vchip {

class ChipCore;

class Loader {
public:
    explicit Loader(ChipCore& core);
    ~Loader();

    // A whole SLIP packet received while the ROM or the stub runs.
    void onPacket(const Bytes& packet);
    // Forget everything (chip reset).
    void reset();

    bool synced() const { return synced_; }
    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud() const { return lastChangeBaud_; }
    std::optional<uint32_t> declaredFlashSize() const { return declaredFlashSize_; }
    const std::vector<AddressRange>& loadedSegments() const { return loaded_; }

private:
    struct Request {
        uint8_t opcode;
        uint32_t checksum;
        Bytes data;
    };
    struct RamDownload;
    struct FlashWrite;

    bool offered(uint8_t opcode) const;
    bool allowedInSecureMode(uint8_t opcode) const;
    void dispatch(const Request& req);
    int statusBytes() const;
    uint32_t flashBlockMax() const;

    void reply(uint8_t opcode, uint32_t value = 0, const Bytes& body = {});
    void refuse(uint8_t opcode, Refusal why);
    void sendResponse(uint8_t opcode, uint32_t value, const Bytes& body, uint8_t error);
    bool checkLength(const Request& req, std::size_t expected);
    // Checks the 16-byte block header and checksum of a data command; on
    // success returns the block.
    std::optional<Bytes> takeBlock(const Request& req, uint32_t expectedSeq, uint32_t blockSize,
                                   bool mustBeFull, uint32_t declaredBlocks);

    void handleSync(const Request& req);
    bool busAnswers(uint32_t addr);
    void handleReadReg(const Request& req);
    void handleWriteReg(const Request& req);
    void handleMemBegin(const Request& req);
    void handleMemData(const Request& req);
    void handleMemEnd(const Request& req);
    void handleFlashBegin(const Request& req, bool compressed);
    void handleFlashData(const Request& req);
    void handleDeflData(const Request& req);
    void handleFlashEnd(const Request& req);
    void handleSpiAttach(const Request& req);
    void handleSpiSetParams(const Request& req);
    void handleChangeBaud(const Request& req);
    void handleMd5(const Request& req);
    void handleReadFlashSlow(const Request& req);
    void handleSecurityInfo(const Request& req);

    // ROM erase at flash begin: the ESP8266 ROM's over-erase.
    uint32_t romEraseSectors(uint32_t offset, uint32_t eraseSize) const;
    uint32_t eraseForWrite(uint32_t offset, uint32_t size);

    ChipCore& core_;
    bool synced_ = false;
    std::vector<AddressRange> loaded_;   // completed RAM segments since boot
    std::vector<AddressRange> resident_; // the running stub's own segments
    std::unique_ptr<RamDownload> ram_;
    std::unique_ptr<FlashWrite> write_;
    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud_;
    std::optional<uint32_t> declaredFlashSize_;
};

} // namespace vchip
