#pragma once
// Opcodes, error codes and packet layout of the serial loader protocol, as
// the chip sees them.
#include <cstdint>

namespace vchip {

namespace op {
constexpr uint8_t FlashBegin = 0x02;
constexpr uint8_t FlashData = 0x03;
constexpr uint8_t FlashEnd = 0x04;
constexpr uint8_t MemBegin = 0x05;
constexpr uint8_t MemEnd = 0x06;
constexpr uint8_t MemData = 0x07;
constexpr uint8_t Sync = 0x08;
constexpr uint8_t WriteReg = 0x09;
constexpr uint8_t ReadReg = 0x0A;
constexpr uint8_t SpiSetParams = 0x0B;
constexpr uint8_t SpiAttach = 0x0D;
constexpr uint8_t ReadFlashSlow = 0x0E;
constexpr uint8_t ChangeBaudrate = 0x0F;
constexpr uint8_t FlashDeflBegin = 0x10;
constexpr uint8_t FlashDeflData = 0x11;
constexpr uint8_t FlashDeflEnd = 0x12;
constexpr uint8_t SpiFlashMd5 = 0x13;
constexpr uint8_t GetSecurityInfo = 0x14;
constexpr uint8_t EraseFlash = 0xD0;
constexpr uint8_t EraseRegion = 0xD1;
constexpr uint8_t ReadFlash = 0xD2;
constexpr uint8_t RunUserCode = 0xD3;
constexpr uint8_t FlashEncryptData = 0xD4;
} // namespace op

// Why a request is refused. Each loader reports these with its own codes.
enum class Refusal {
    UnknownCommand, // always error 5: the host relies on it
    BadLength,      // data length field or argument count wrong
    BadChecksum,
    BadBlockSize,
    BadSequence,
    NotInWriteMode, // data or end without a begin
    OutOfRange,     // address range outside RAM or flash
    NotEnoughData,  // end before every declared block arrived
    TooMuchData,    // more data than the begin declared
    Inflate,        // the compressed stream is broken
    BadArgument,    // alignment, zero sizes and the like
    Injected,       // fault injection
};

uint8_t romErrorCode(Refusal r);
uint8_t stubErrorCode(Refusal r);

constexpr uint8_t kInvalidMessage = 0x05; // ROM_INVALID_RECV_MSG
constexpr uint8_t kUnknownCommandAnswerOpcode = 0x00;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kBlockHeaderSize = 16;

} // namespace vchip
