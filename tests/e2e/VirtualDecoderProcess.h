#pragma once
// The virtual decoder as its own program: announced by mDNS, serving its web
// interface on port 80 of the announced addresses, driven through its
// control lines.
#include "PeerProcess.h"

namespace testsupport {

class VirtualDecoderProcess : public PeerProcess {
public:
    explicit VirtualDecoderProcess(const QStringList& args) {
        start(QStringLiteral("virtual-decoder"), args, QStringLiteral("announced "));
    }
};

} // namespace testsupport
