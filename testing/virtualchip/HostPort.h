#pragma once
// The host's end of the virtual board's serial link, on the board's clock.
#include <memory>
#include <mutex>

#include "romlink/SerialPort.h"

namespace vchip {

class ChipCore;

class HostPort : public romlink::SerialPort {
public:
    HostPort(std::shared_ptr<std::mutex> mutex, std::shared_ptr<ChipCore> core);

    std::string name() const override { return "virtualchip"; }
    std::size_t inWaiting() override;
    romlink::Bytes read(std::size_t n) override;
    void write(const romlink::Bytes& data) override;
    void flush() override {}
    void resetInputBuffer() override;
    void resetOutputBuffer() override {}
    void setDTR(bool state) override;
    void setRTS(bool state) override;
    bool dtr() const override;
    bool rts() const override;
    void setBaudRate(int baud) override;
    int baudRate() const override;
    void setReadTimeout(double seconds) override;
    double readTimeout() const override;
    void setWriteTimeout(double seconds) override;

private:
    void pull(); // brings what has arrived by now into the receive buffer

    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<ChipCore> core_;
    romlink::Bytes received_;
    int baud_ = 115200;
    bool dtr_ = false;
    bool rts_ = false;
    double readTimeout_ = -1;
    double writeTimeout_ = -1;
};

} // namespace vchip
