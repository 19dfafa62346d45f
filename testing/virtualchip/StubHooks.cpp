/*
 * Passes packets to a running stub and its output back to the host, applying the configured faults
 * on the way. inbound() handles one decoded packet at a time, while outbound() collects bytes in
 * txFrame_ until a frame closes and gives it to emitFrame(). The first frame out is treated as the
 * greeting.
 */
#include "StubHooks.h"

#include "ChipCore.h"
#include "Protocol.h"

namespace vchip {

Bytes StubHooks::inbound(const Bytes& packet, bool reading) {
    Bytes toStub = packet;
    const bool request = packet.size() >= kHeaderSize && packet[0] == 0x00 && !reading;
    if (!request)
        return toStub;
    const Faults& faults = core_.config().faults;
    core_.recordCommand(static_cast<uint8_t>(packet[1]), packet.substr(kHeaderSize));
    if (faults.echoRequests)
        core_.sendPacket(packet);
    const auto& refusal = faults.refuseBlock;
    // The sequence number is the second word after the header, hence the length test. Flipping the
    // low checksum byte, say 12 to ED, spoils the copy for the stub; the record and the echo keep
    // the original.
    if (refusal && refusal->opcode == static_cast<uint8_t>(packet[1]) && packet.size() >= kHeaderSize + 8 &&
        le32(packet, kHeaderSize + 4) == refusal->seq)
        toStub[4] = static_cast<char>(toStub[4] ^ 0xFF); // the block arrives damaged: checksum refusal
    return toStub;
}

void StubHooks::outbound(const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(bytes[i]);
        txFrame_.push_back(c);
        // C0 both opens and closes a frame. In C0 01 C0 the first finds the buffer empty and stays
        // as the opening mark; the last closes the frame.
        if (c == '\xC0' && txFrame_.size() > 1) {
            Bytes frame;
            frame.swap(txFrame_);
            emitFrame(frame);
        } else if (c == '\xC0') {
            txFrame_.assign(1, c);
        }
    }
}

// Each frame goes out as soon as the stub closes it, so an answer leaves
// before the flash work that follows it.
void StubHooks::emitFrame(const Bytes& frame) {
    const Faults& faults = core_.config().faults;
    const bool greeting = !greeted_;
    greeted_ = true;
    const bool touched = (greeting && faults.greeting) || faults.failOpcode || faults.extraResponses > 0 ||
                         !faults.garbageBeforeResponse.empty();
    if (!touched) {
        // With no fault to apply, the stub's exact bytes go out without being decoded and encoded
        // again.
        core_.sendRaw(frame, core_.uartBaud());
        return;
    }
    std::vector<Bytes> packets;
    SlipDecoder decoder;
    decoder.feed(frame, packets);
    for (Bytes& packet : packets) {
        if (greeting) {
            core_.sendPacket(faults.greeting.value_or(packet));
            continue;
        }
        const bool response = packet.size() >= kHeaderSize + 2 && packet[0] == 0x01;
        if (!response) {
            core_.sendPacket(packet);
            continue;
        }
        // The last two bytes are status and error. Only a success is turned into a failure: 00 00
        // becomes 01 06 unless failError is set, and a real error stays.
        if (faults.failOpcode && static_cast<uint8_t>(packet[1]) == *faults.failOpcode &&
            packet[packet.size() - 2] == 0) {
            packet[packet.size() - 2] = 1;
            packet[packet.size() - 1] = static_cast<char>(faults.failError ? faults.failError : 0x06);
        }
        // The length is given because the packet contains zero bytes, where a plain C string would
        // end.
        for (int i = 0; i < faults.extraResponses; ++i)
            core_.sendPacket(Bytes("\x01\x08\x02\x00\x00\x00\x00\x00\x00\x00", 10));
        if (!faults.garbageBeforeResponse.empty())
            core_.sendRaw(faults.garbageBeforeResponse, core_.uartBaud());
        core_.sendPacket(packet);
    }
}

} // namespace vchip
