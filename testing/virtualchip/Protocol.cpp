/*
 * Turns a refusal reason into the single error byte of the ROM or of the stub. The ROM table folds
 * several reasons into 0x06, while the stub table keeps nearly all apart; both answer an unknown
 * command with kInvalidMessage.
 */
#include "Protocol.h"

namespace vchip {

uint8_t romErrorCode(Refusal r) {
    switch (r) {
    case Refusal::UnknownCommand:
    case Refusal::BadLength:
        return kInvalidMessage;
    case Refusal::BadChecksum:
        return 0x07;
    case Refusal::Inflate:
        return 0x0B;
    case Refusal::OutOfRange:
        return 0x08;
    default:
        return 0x06; // failed to act on the message
    }
}

uint8_t stubErrorCode(Refusal r) {
    switch (r) {
    case Refusal::UnknownCommand:
        return kInvalidMessage;
    case Refusal::BadLength:
        return 0xC0;
    case Refusal::BadChecksum:
        return 0xC1;
    case Refusal::BadBlockSize:
        return 0xC2;
    case Refusal::BadArgument:
    case Refusal::BadSequence:
        return 0xC3;
    case Refusal::OutOfRange:
        return 0xC4;
    case Refusal::NotInWriteMode:
        return 0xC6;
    case Refusal::Inflate:
        return 0xC7;
    case Refusal::NotEnoughData:
        return 0xC8;
    case Refusal::TooMuchData:
        return 0xC9;
    case Refusal::Injected:
        return 0xCA;
    }
    // Reached only for a value outside the enumerators, since each one has its case above.
    return 0xC3;
}

} // namespace vchip
