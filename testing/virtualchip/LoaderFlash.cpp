// The ROM loader's flash work: writes (plain and compressed), its erase at
// begin, digests and the slow read. (The stub's is our stub's core.)
#include <algorithm>

#include "ChipCore.h"
#include "Loader.h"
#include "LoaderState.h"

namespace vchip {

using namespace loader;

// ------------------------------------------------------------ flash writes

uint32_t Loader::romEraseSectors(uint32_t offset, uint32_t eraseSize) const {
    const uint32_t sectors = ceilDiv(eraseSize, kSectorSize);
    if (!core_.profile().romEraseQuirk)
        return sectors;
    // The ESP8266 ROM erases the sectors up to the next 64 KiB boundary and
    // then the whole count again from there.
    const uint32_t startSector = offset / kSectorSize;
    const uint32_t head = std::min(16 - startSector % 16, sectors);
    return head + sectors;
}

uint32_t Loader::eraseForWrite(uint32_t offset, uint32_t size) {
    const uint32_t sectors = core_.flash().eraseCovering(offset, size);
    core_.spend(sectors * core_.config().timing.sectorErase);
    return sectors;
}

void Loader::handleFlashBegin(const Request& req, bool compressed) {
    // These ROMs take a fifth word: 1 asks for an encrypted write.
    const bool fifthWord = core_.mode() == Mode::Rom && core_.profile().romBeginHasEncryptWord;
    if (!checkLength(req, fifthWord ? 20 : 16))
        return;
    if (fifthWord && le32(req.data, 16) > 1) {
        refuse(req.opcode, Refusal::BadArgument);
        return;
    }
    const auto [size, blocks, blockSize, offset] = beginWords(req.data);
    const bool rom = core_.mode() == Mode::Rom;
    if (blockSize == 0 || blockSize > flashBlockMax() || (compressed && blocks == 0 && size != 0)) {
        refuse(req.opcode, Refusal::BadBlockSize);
        return;
    }
    if (!rom && !compressed && blocks != ceilDiv(size, blockSize)) {
        refuse(req.opcode, Refusal::BadBlockSize);
        return;
    }
    if (!core_.flash().contains(offset, size) || (blocks > 0 && offset >= core_.flash().size())) {
        refuse(req.opcode, Refusal::OutOfRange);
        return;
    }
    core_.registers().setFlashAttached(true);
    write_ = std::make_unique<FlashWrite>();
    FlashWrite& w = *write_;
    w.compressed = compressed;
    w.offset = offset;
    w.size = size;
    w.blocks = blocks;
    w.blockSize = blockSize;
    if (compressed) {
        w.zsOpen = inflateInit(&w.zs) == Z_OK;
        if (size == 0)
            w.streamEnded = blocks == 0;
    }
    // The ROM erases before it answers; the stub erases as the data arrives,
    // which costs it the same time spread over the blocks.
    if (rom) {
        const uint32_t sectors = compressed ? ceilDiv(size, kSectorSize) : romEraseSectors(offset, size);
        eraseForWrite(offset, sectors * kSectorSize);
    } else {
        core_.flash().eraseCovering(offset, size);
    }
    reply(req.opcode);
}

void Loader::handleFlashData(const Request& req) {
    if (!write_ || write_->compressed) {
        refuse(req.opcode, Refusal::NotInWriteMode);
        return;
    }
    FlashWrite& w = *write_;
    auto block = takeBlock(req, w.nextSeq, w.blockSize, true, w.blocks);
    if (!block)
        return;
    const uint64_t where = uint64_t(w.offset) + uint64_t(w.nextSeq) * w.blockSize;
    const uint32_t at = static_cast<uint32_t>(where);
    if (where > core_.flash().size() || !core_.flash().contains(at, static_cast<uint32_t>(block->size()))) {
        refuse(req.opcode, Refusal::OutOfRange);
        return;
    }
    if (core_.mode() == Mode::Stub)
        core_.spend(ceilDiv(static_cast<uint32_t>(block->size()), kSectorSize) *
                    core_.config().timing.sectorErase);
    core_.flash().program(at, *block);
    w.written += static_cast<uint32_t>(block->size());
    ++w.nextSeq;
    reply(req.opcode);
}

void Loader::handleDeflData(const Request& req) {
    if (!write_ || !write_->compressed) {
        refuse(req.opcode, Refusal::NotInWriteMode);
        return;
    }
    FlashWrite& w = *write_;
    const bool last = w.nextSeq + 1 == w.blocks;
    auto block = takeBlock(req, w.nextSeq, w.blockSize, !last, w.blocks);
    if (!block)
        return;
    if (w.streamEnded || !w.zsOpen) {
        refuse(req.opcode, Refusal::TooMuchData);
        return;
    }
    w.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block->data()));
    w.zs.avail_in = static_cast<uInt>(block->size());
    Bytes out;
    char buffer[16384];
    int rc = Z_OK;
    do {
        w.zs.next_out = reinterpret_cast<Bytef*>(buffer);
        w.zs.avail_out = sizeof buffer;
        rc = inflate(&w.zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - w.zs.avail_out);
    } while (rc == Z_OK && (w.zs.avail_in > 0 || w.zs.avail_out == 0));
    if (rc == Z_BUF_ERROR)
        rc = Z_OK; // everything taken; the stream goes on in the next block
    if (rc != Z_OK && rc != Z_STREAM_END) {
        refuse(req.opcode, Refusal::Inflate);
        return;
    }
    if (rc == Z_STREAM_END && w.zs.avail_in > 0) {
        refuse(req.opcode, Refusal::TooMuchData); // bytes after the end of the stream
        return;
    }
    if (uint64_t(w.written) + out.size() > w.size) {
        refuse(req.opcode, Refusal::TooMuchData);
        return;
    }
    if (core_.mode() == Mode::Stub)
        core_.spend(ceilDiv(static_cast<uint32_t>(out.size()), kSectorSize) *
                    core_.config().timing.sectorErase);
    core_.flash().program(w.offset + w.written, out);
    w.written += static_cast<uint32_t>(out.size());
    w.streamEnded = rc == Z_STREAM_END;
    ++w.nextSeq;
    reply(req.opcode);
}

void Loader::handleFlashEnd(const Request& req) {
    if (!checkLength(req, 4))
        return;
    if (write_) {
        // The stub's compressed write must deliver exactly the declared size;
        // the ROM's declared size is rounded up to whole blocks.
        const bool sizeShort =
            write_->compressed && core_.mode() == Mode::Stub && write_->written != write_->size;
        if (!write_->complete() || sizeShort) {
            refuse(req.opcode, Refusal::NotEnoughData);
            return;
        }
    } else if (req.opcode == op::FlashDeflEnd) {
        refuse(req.opcode, Refusal::NotInWriteMode);
        return;
    }
    write_.reset();
    const bool reboot = le32(req.data, 0) == 0;
    reply(req.opcode);
    if (reboot)
        core_.scheduleReboot(Mode::Firmware, true);
    else if (core_.mode() == Mode::Rom)
        core_.scheduleReboot(Mode::Firmware, false); // the ROM "runs user code": it leaves the loader too
}

// ------------------------------------------------------------ digest, erase, read

void Loader::handleMd5(const Request& req) {
    if (!checkLength(req, 16))
        return;
    const uint32_t addr = le32(req.data, 0), size = le32(req.data, 4);
    if (!core_.flash().contains(addr, size)) {
        refuse(req.opcode, Refusal::OutOfRange);
        return;
    }
    core_.spend(size / double(1 << 20) * core_.config().timing.md5PerMiB);
    const Bytes digest = md5(core_.flash().read(addr, size));
    reply(req.opcode, 0, core_.mode() == Mode::Rom ? lowerHex(digest) : digest);
}

void Loader::handleSecurityInfo(const Request& req) {
    if (!checkLength(req, 0))
        return;
    // Flags (bit 0: secure download mode), flash encryption counter, seven
    // key purposes: a chip without security features enabled.
    Bytes info;
    appendLe32(info, core_.config().secureDownloadMode ? 1u : 0u);
    info += Bytes(8, '\0');
    if (core_.config().securityInfoChipId) {
        appendLe32(info, *core_.config().securityInfoChipId);
        appendLe32(info, 1); // API version
    }
    reply(req.opcode, 0, info);
}

void Loader::handleReadFlashSlow(const Request& req) {
    if (!checkLength(req, 8))
        return;
    const uint32_t addr = le32(req.data, 0), length = le32(req.data, 4);
    if (length == 0 || length > kMaxSlowRead) {
        refuse(req.opcode, Refusal::BadArgument);
        return;
    }
    if (!core_.flash().contains(addr, length)) {
        refuse(req.opcode, Refusal::OutOfRange);
        return;
    }
    reply(req.opcode, 0, core_.flash().read(addr, length));
}

} // namespace vchip
