/*
 * Answers the serial bootloader protocol for both the ROM and the stub; the core's mode decides
 * which commands, limits, status lengths and error codes apply. A packet passes the checks in
 * onPacket, goes through dispatch to one handler, and the handler answers by reply or refuse,
 * which both end in sendResponse. RAM downloads run as a begin, data and end sequence whose state
 * lives in ram_; finished segments collect in loaded_, and the final command can start the program
 * there.
 */
#include "Loader.h"

#include <algorithm>
#include <cstdio>

#include "ChipCore.h"
#include "LoaderState.h"

namespace vchip {

using namespace loader;

Loader::Loader(ChipCore& core) : core_(core) {}
Loader::~Loader() = default;

// Forgets the session as a chip reset would: the host has to sync again, and earlier uploads no
// longer count as loaded or resident.
void Loader::reset() {
    synced_ = false;
    loaded_.clear();
    resident_.clear();
    ram_.reset();
    write_.reset();
    lastChangeBaud_.reset();
    declaredFlashSize_.reset();
}

int Loader::statusBytes() const {
    return core_.mode() == Mode::Rom ? core_.profile().romStatusBytes : 2;
}

uint32_t Loader::flashBlockMax() const {
    return core_.mode() == Mode::Rom ? core_.profile().romFlashBlockMax : core_.stubFlashBlockMax();
}

// The basic commands exist in both modes. The extended ones are present in the stub and only in
// some ROMs, while slow flash reading and security info belong to the ROM alone.
bool Loader::offered(uint8_t opcode) const {
    const ChipProfile& p = core_.profile();
    switch (opcode) {
    case op::FlashBegin:
    case op::FlashData:
    case op::FlashEnd:
    case op::MemBegin:
    case op::MemEnd:
    case op::MemData:
    case op::Sync:
    case op::WriteReg:
    case op::ReadReg:
        return true;
    case op::SpiSetParams:
    case op::SpiAttach:
    case op::ChangeBaudrate:
    case op::FlashDeflBegin:
    case op::FlashDeflData:
    case op::FlashDeflEnd:
    case op::SpiFlashMd5:
        return core_.mode() == Mode::Stub || p.romOffersExtended;
    case op::ReadFlashSlow:
        return core_.mode() == Mode::Rom && p.romOffersExtended;
    case op::FlashEncryptData:
        return core_.mode() == Mode::Rom ? p.romEncryptedWrite : p.stubEncryptedWrite;
    case op::GetSecurityInfo:
        return core_.mode() == Mode::Rom && p.romSecurityInfo;
    default:
        return false;
    }
}

// Consulted only in ROM mode. Register access, RAM download, flash reading and MD5 are absent from
// the list, so secure download mode refuses them.
bool Loader::allowedInSecureMode(uint8_t opcode) const {
    switch (opcode) {
    case op::Sync:
    case op::FlashBegin:
    case op::FlashData:
    case op::FlashEnd:
    case op::FlashDeflBegin:
    case op::FlashDeflData:
    case op::FlashDeflEnd:
    case op::SpiAttach:
    case op::SpiSetParams:
    case op::ChangeBaudrate:
    case op::FlashEncryptData:
    case op::GetSecurityInfo:
        return true;
    default:
        return false;
    }
}

void Loader::onPacket(const Bytes& packet) {
    if (packet.size() < kHeaderSize || packet[0] != 0x00)
        return; // not a request: the loaders ignore it
    const Faults& faults = core_.config().faults;
    if (faults.echoRequests)
        core_.sendPacket(packet);
    Request req{static_cast<uint8_t>(packet[1]), le32(packet, 4), packet.substr(kHeaderSize)};
    const uint32_t declared = static_cast<uint8_t>(packet[2]) | (static_cast<uint8_t>(packet[3]) << 8);
    // Recorded ahead of the checks, so a test also sees requests that are later ignored or
    // refused.
    core_.recordCommand(req.opcode, req.data);

    const bool rom = core_.mode() == Mode::Rom;
    // Silence, not a refusal: before the sync the host gets no answer at all.
    if (rom && core_.config().romRequiresSync && !synced_ && req.opcode != op::Sync)
        return; // still hunting for the sync pattern
    // A command barred by secure mode gets the same answer as one the loader does not know.
    if (!offered(req.opcode) ||
        (rom && core_.config().secureDownloadMode && !allowedInSecureMode(req.opcode))) {
        refuse(req.opcode, Refusal::UnknownCommand);
        return;
    }
    // Compares the length field in bytes 2 and 3 with the payload that actually arrived, so
    // handlers can rely on req.data being the declared size.
    if (declared != req.data.size()) {
        refuse(req.opcode, Refusal::BadLength);
        return;
    }
    dispatch(req);
}

// Every opcode that offered() can accept needs a case here, or it ends in the default refusal.
// Encrypted and plain flash data share one handler.
void Loader::dispatch(const Request& req) {
    switch (req.opcode) {
    case op::Sync:
        return handleSync(req);
    case op::ReadReg:
        return handleReadReg(req);
    case op::WriteReg:
        return handleWriteReg(req);
    case op::MemBegin:
        return handleMemBegin(req);
    case op::MemData:
        return handleMemData(req);
    case op::MemEnd:
        return handleMemEnd(req);
    case op::FlashBegin:
        return handleFlashBegin(req, false);
    case op::FlashDeflBegin:
        return handleFlashBegin(req, true);
    case op::FlashData:
    case op::FlashEncryptData:
        return handleFlashData(req);
    case op::FlashDeflData:
        return handleDeflData(req);
    case op::FlashEnd:
    case op::FlashDeflEnd:
        return handleFlashEnd(req);
    case op::SpiAttach:
        return handleSpiAttach(req);
    case op::SpiSetParams:
        return handleSpiSetParams(req);
    case op::ChangeBaudrate:
        return handleChangeBaud(req);
    case op::SpiFlashMd5:
        return handleMd5(req);
    case op::ReadFlashSlow:
        return handleReadFlashSlow(req);
    case op::GetSecurityInfo:
        return handleSecurityInfo(req);
    default:
        refuse(req.opcode, Refusal::UnknownCommand);
    }
}

// ---------------------------------------------------------------- answers

void Loader::sendResponse(uint8_t opcode, uint32_t value, const Bytes& body, uint8_t error) {
    const Faults& faults = core_.config().faults;
    // An injected failure replaces only a success; a genuine refusal keeps its own code. The
    // command's work may already be done by then, since handlers reply last.
    if (faults.failOpcode && *faults.failOpcode == opcode && error == 0)
        error = faults.failError ? faults.failError : romErrorCode(Refusal::Injected);
    Bytes data = body;
    // Zeros mean success. On failure the first two bytes carry the flag and the code, and any
    // further status bytes stay zero.
    Bytes status(static_cast<std::size_t>(statusBytes()), '\0');
    if (error) {
        status[0] = 0x01;
        status[1] = static_cast<char>(error);
    }
    data += status;

    Bytes packet;
    packet.push_back('\x01');
    packet.push_back(static_cast<char>(opcode));
    // The length covers body and status together: a 4-byte body with 2 status bytes gives 6, sent
    // low byte first.
    packet.push_back(static_cast<char>(data.size() & 0xFF));
    packet.push_back(static_cast<char>((data.size() >> 8) & 0xFF));
    appendLe32(packet, value);
    packet += data;

    for (int i = 0; i < faults.extraResponses; ++i) {
        // Builds a leftover answer with opcode 0x08 and value 0 ahead of the real one. The size
        // field starts as zero and is patched on the next line. It carries the real answer's
        // status, so it shows failure when that does.
        Bytes stale = Bytes("\x01\x08", 2) + Bytes("\x00\x00\x00\x00\x00\x00", 6) + status;
        stale[2] = static_cast<char>(status.size());
        core_.sendPacket(stale);
    }
    if (!faults.garbageBeforeResponse.empty())
        core_.sendRaw(faults.garbageBeforeResponse, core_.uartBaud());
    core_.sendPacket(packet);
}

void Loader::reply(uint8_t opcode, uint32_t value, const Bytes& body) {
    sendResponse(opcode, value, body, 0);
}

void Loader::refuse(uint8_t opcode, Refusal why) {
    if (why == Refusal::UnknownCommand) {
        // A command the loader does not know is not echoed in the answer: the
        // opcode field stays 0, which is how a host tells "unknown" from "failed".
        sendResponse(kUnknownCommandAnswerOpcode, 0, {}, kInvalidMessage);
        return;
    }
    const bool rom = core_.mode() == Mode::Rom;
    sendResponse(opcode, 0, {}, rom ? romErrorCode(why) : stubErrorCode(why));
}

// Sends the refusal itself, so a caller that gets false must simply return; a second answer would
// put the host out of step.
bool Loader::checkLength(const Request& req, std::size_t expected) {
    if (req.data.size() == expected)
        return true;
    refuse(req.opcode, Refusal::BadLength);
    return false;
}

// Validates one data packet and returns its payload, or refuses it and returns nothing. The first
// failed check decides the error: length, then sequence, block size and checksum. It does not
// advance the sequence; the caller does that after storing the block, so a refused block can be
// sent again under the same number.
std::optional<Bytes> Loader::takeBlock(const Request& req, uint32_t expectedSeq, uint32_t blockSize,
                                       bool mustBeFull, uint32_t declaredBlocks) {
    if (req.data.size() < kBlockHeaderSize) {
        refuse(req.opcode, Refusal::BadLength);
        return std::nullopt;
    }
    const uint32_t length = le32(req.data, 0);
    const uint32_t seq = le32(req.data, 4);
    Bytes block = req.data.substr(kBlockHeaderSize);
    if (length != block.size()) {
        refuse(req.opcode, Refusal::BadLength);
        return std::nullopt;
    }
    // The second test stops a host that sends more blocks than it declared, even with the right
    // next number.
    if (seq != expectedSeq || seq >= declaredBlocks) {
        refuse(req.opcode, Refusal::BadSequence);
        return std::nullopt;
    }
    if (block.empty() || block.size() > blockSize || (mustBeFull && block.size() != blockSize)) {
        refuse(req.opcode, Refusal::BadBlockSize);
        return std::nullopt;
    }
    // The checksum is one byte in a 32-bit field, so 0x000001EF is refused even where 0xEF would
    // match.
    if ((req.checksum & 0xFF) != blockChecksum(block) || (req.checksum >> 8) != 0) {
        refuse(req.opcode, Refusal::BadChecksum);
        return std::nullopt;
    }
    // Comes after the genuine checks, so the injected refusal hits only a block that would
    // otherwise be accepted.
    const auto& refusal = core_.config().faults.refuseBlock;
    if (refusal && refusal->opcode == req.opcode && refusal->seq == seq) {
        refuse(req.opcode, Refusal::Injected);
        return std::nullopt;
    }
    return block;
}

// ---------------------------------------------------------- sync, registers

void Loader::handleSync(const Request& req) {
    if (req.data != kSyncPattern || core_.config().faults.neverSyncs)
        return; // not the pattern: nothing to lock on to
    core_.countSync();
    synced_ = true;
    // The ROM answers one sync several times, so a host has to drain the surplus before its next
    // command.
    const int answers = core_.mode() == Mode::Rom ? kRomSyncResponses : 1;
    for (int i = 0; i < answers; ++i)
        reply(op::Sync);
}

// The ROM reads and writes registers as the processor does: an address the
// bus does not answer faults, and the loader dies with it.
bool Loader::busAnswers(uint32_t addr) {
    // An address a test configured as a register counts as present even if the profile does not
    // map it. On failure the chip is halted and no answer goes out.
    if (core_.profile().maps(addr) || core_.config().registers.count(addr))
        return true;
    core_.halt("bus fault: the loader touched " + hex32(addr) + ", which nothing on this chip answers");
    return false;
}

void Loader::handleReadReg(const Request& req) {
    if (!checkLength(req, 4))
        return;
    if (!busAnswers(le32(req.data, 0)))
        return;
    reply(req.opcode, core_.registers().read(le32(req.data, 0)));
}

void Loader::handleWriteReg(const Request& req) {
    // Each group is 16 bytes: address, value, mask and a delay in microseconds. The ROM takes at
    // most two groups.
    const std::size_t groups = req.data.size() / 16;
    const bool rom = core_.mode() == Mode::Rom;
    if (req.data.size() % 16 != 0 || groups == 0 || (rom && groups > 2)) {
        refuse(req.opcode, Refusal::BadLength);
        return;
    }
    for (std::size_t g = 0; g < groups; ++g) {
        const uint32_t addr = le32(req.data, 16 * g);
        // Groups take effect one by one. If a later address faults, the earlier writes stay in
        // place and the host gets no reply.
        if (!busAnswers(addr))
            return;
        core_.registers().logWrite(addr, le32(req.data, 16 * g + 4), le32(req.data, 16 * g + 8));
        core_.registers().write(addr, le32(req.data, 16 * g + 4), le32(req.data, 16 * g + 8));
        core_.spend(le32(req.data, 16 * g + 12) / 1e6);
    }
    reply(req.opcode);
}

// ------------------------------------------------------------ RAM download

void Loader::handleMemBegin(const Request& req) {
    if (!checkLength(req, 16))
        return;
    const BeginWords begin = beginWords(req.data);
    const uint32_t size = begin.size, blocks = begin.blocks, blockSize = begin.blockSize,
                   addr = begin.address;
    const ChipProfile& p = core_.profile();
    // The block count must match the size exactly: 0x1900 bytes in blocks of 0x1800 need 2.
    // handleMemData relies on this to work out the length of the last block.
    if (blockSize == 0 || blockSize > core_.ramBlockMax() || blocks != ceilDiv(size, blockSize)) {
        refuse(req.opcode, Refusal::BadBlockSize);
        return;
    }
    const bool inRam = std::any_of(p.ram.begin(), p.ram.end(),
                                   [&](const AddressRange& r) { return r.contains(addr, size); });
    // Half-open ranges: a segment that ends exactly where the running stub starts is allowed. The
    // 64-bit sum keeps a large size from wrapping round and slipping past the test.
    const bool overStub = std::any_of(resident_.begin(), resident_.end(), [&](const AddressRange& r) {
        return addr < r.end && uint64_t(addr) + size > r.start;
    });
    if (!inRam || overStub) {
        refuse(req.opcode, Refusal::OutOfRange);
        return;
    }
    // The loader copies a segment a word at a time into memory that takes
    // nothing smaller: a length that is no whole number of words cannot go there.
    const bool wordOnly = std::any_of(p.wordOnly.begin(), p.wordOnly.end(), [&](const AddressRange& r) {
        return addr < r.end && uint64_t(addr) + size > r.start;
    });
    if (wordOnly && (addr % 4 || size % 4)) {
        refuse(req.opcode, Refusal::BadLength);
        return;
    }
    // A new begin replaces an unfinished download; bytes already stored stay in RAM, but that
    // segment does not join loaded_.
    ram_ = std::make_unique<RamDownload>(RamDownload{addr, size, blocks, blockSize});
    // A segment without blocks gets no data packet that could complete it, so it is recorded at
    // once. Its range is empty and cannot contain an entry point.
    if (blocks == 0)
        loaded_.push_back({addr, addr});
    reply(req.opcode);
}

void Loader::handleMemData(const Request& req) {
    if (!ram_) {
        refuse(req.opcode, Refusal::NotInWriteMode);
        return;
    }
    RamDownload& d = *ram_;
    // The last block may be short but must have exactly the remaining length. For 0x1900 bytes in
    // blocks of 0x1800, block 0 must hold 0x1800 bytes and block 1 must hold 0x100.
    const uint32_t remaining = d.size - std::min(d.size, d.nextSeq * d.blockSize);
    auto block = takeBlock(req, d.nextSeq, std::min(d.blockSize, remaining), true, d.blocks);
    if (!block)
        return;
    const uint32_t at = d.addr + d.nextSeq * d.blockSize;
    for (std::size_t i = 0; i < block->size(); ++i)
        core_.ram()[at + static_cast<uint32_t>(i)] = (*block)[i];
    // The ROM received this packet into its own buffer, over anything loaded there.
    const AddressRange& buffer = core_.profile().romReceiveBuffer;
    // Runs after the segment bytes are stored, so a segment placed in the ROM's buffer is damaged
    // by the packets that follow. An empty buffer range in the profile skips the loop.
    for (std::size_t i = 0; buffer.end > buffer.start && i < req.data.size() && i < buffer.end - buffer.start;
         ++i)
        core_.ram()[buffer.start + static_cast<uint32_t>(i)] = req.data[i];
    // Only a complete segment becomes a valid target for the entry check in handleMemEnd.
    if (++d.nextSeq == d.blocks)
        loaded_.push_back({d.addr, d.addr + d.size});
    reply(req.opcode);
}

void Loader::handleMemEnd(const Request& req) {
    if (!checkLength(req, 8))
        return;
    // Refuses to finish while blocks are outstanding and keeps ram_, so the host can send the
    // rest. Without an open download the command is accepted.
    if (ram_ && ram_->nextSeq < ram_->blocks) {
        refuse(req.opcode, Refusal::NotEnoughData);
        return;
    }
    ram_.reset();
    // A non-zero first word means finish without jumping. The reply goes out before any jump, so
    // the host still gets it if the entry point turns out to be bad.
    const bool noEntry = le32(req.data, 0) != 0;
    const uint32_t entry = le32(req.data, 4);
    reply(req.opcode);
    if (noEntry)
        return;
    const bool entryLoaded = std::any_of(loaded_.begin(), loaded_.end(), [&](const AddressRange& r) {
        return entry >= r.start && entry < r.end;
    });
    // A jump is followed only from the ROM and only into a completed segment; anything else halts
    // the chip. An entry equal to a segment's end already counts as outside.
    if (core_.mode() != Mode::Rom || !entryLoaded) {
        core_.halt("the ROM jumped to " + hex32(entry) + ", where nothing was uploaded");
        return;
    }
    // The uploaded image runs: our stub's core takes over and greets.
    resident_ = loaded_;
    // An open flash write does not carry over into the stub. The ranges just copied to resident_
    // are those handleMemBegin will refuse to overwrite.
    write_.reset();
    core_.startStub(loaded_, entry);
}

// ------------------------------------------------------------ SPI, baud

void Loader::handleSpiAttach(const Request& req) {
    // The ROM's form of this command carries one more word than the stub's.
    if (!checkLength(req, core_.mode() == Mode::Rom ? 8 : 4))
        return;
    core_.registers().setFlashAttached(true);
    reply(req.opcode);
}

void Loader::handleSpiSetParams(const Request& req) {
    if (!checkLength(req, 24))
        return;
    const uint32_t total = le32(req.data, 4), block = le32(req.data, 8);
    const uint32_t sector = le32(req.data, 12), page = le32(req.data, 16);
    // Only this geometry is accepted: 64 KiB blocks, 4 KiB sectors and 256-byte pages. The total
    // may be any non-zero size and is not compared with the real flash.
    if (total == 0 || block != 0x10000 || sector != kSectorSize || page != 0x100) {
        refuse(req.opcode, Refusal::BadArgument);
        return;
    }
    declaredFlashSize_ = total;
    reply(req.opcode);
}

void Loader::handleChangeBaud(const Request& req) {
    if (!checkLength(req, 8))
        return;
    const uint32_t newBaud = le32(req.data, 0);
    const uint32_t oldBaud = le32(req.data, 4);
    if (newBaud == 0 || newBaud > uint32_t(kMaxBaud)) {
        refuse(req.opcode, Refusal::BadArgument);
        return;
    }
    // Both words are kept for inspection; the old rate the host names is not checked against the
    // current one.
    lastChangeBaud_ = {newBaud, oldBaud};
    reply(req.opcode); // still at the old rate
    // The switch must follow the reply, or the host would receive the answer at a rate it has not
    // changed to yet. The fault leaves the chip at the old rate although it reported success.
    if (!core_.config().faults.keepsBaudAfterChange)
        core_.setUartBaud(static_cast<int>(newBaud));
}

} // namespace vchip
