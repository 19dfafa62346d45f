#pragma once
// A decoder added by its address, for networks where mDNS does not pass
// (guest Wi-Fi, some routers): the address is checked to be a single host's
// IPv4 or IPv6 address, and the decoder must answer HTTP there before it is
// listed.
#include <QString>
#include <optional>

#include "kestrovFlasher/net/http.h"
#include "kestrovFlasher/net/mdns/ServiceInfo.h"

namespace decoderaddress {

// The address in its usual text form ("192.168.4.1", "fe80::1%wlan0");
// brackets and blanks around it are dropped. None for anything that is not
// one host's address (a name, a network, multicast, broadcast, 0.0.0.0).
std::optional<QString> parseAddress(const QString& typed);

// "http://192.168.4.1/", "http://[fd00::1]/", with the port when not 80.
QString startPageUrl(const QString& address, quint16 port = 80);

// Asks the start page; throws net::NetworkError when no HTTP server answers
// within the time-outs (any HTTP status is an answer). Short time-outs: the
// window waits for it.
void checkAnswers(const QString& address, quint16 port, net::HttpSettings settings);
constexpr int CHECK_TIMEOUT_MS = 5000;

// The record a row of a decoder added by address keeps (no mDNS name).
ServiceInfo recordFor(const QString& address, quint16 port);

} // namespace decoderaddress
