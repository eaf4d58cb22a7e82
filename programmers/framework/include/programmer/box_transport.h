// The box-specific side of a programmer component: the twelve operations the programmer logic
// and the chip controllers need of a programming box. Each returns an HRESULT; a failure
// carries a component error object (Fail reports it with the component's ProgID as source).
// A component adds its own operations in its derived class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "brovik/core.h"
#include "programmer/descriptors.h"
#include "programmer/errors.h"

namespace programmer {

class BoxTransport {
public:
    virtual ~BoxTransport() = default;

    // The box clock limit in bits per second.
    virtual HRESULT GetTopSpeed(LONG* bitsPerSecond) = 0;
    // Whether the box needs a pause after a command write.
    virtual HRESULT QueryBoxFlag(bool* needsPause) = 0;
    // Called by SetCoreConnection with the core that was just stored.
    virtual HRESULT Initialize(ICore* core) = 0;
    virtual HRESULT Open(LONG hWnd) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT SelectEar(EarConstants ear) = 0;
    // Measures the chip clock of the ear's part; *clock receives the box's timing result.
    virtual HRESULT MeasureTiming(EarConstants ear, LONG* clock) = 0;
    // Clocks nbits in (bytes filled most significant bit first).
    virtual HRESULT ReadBits(EarConstants ear, uint8_t* in, LONG nbits) = 0;
    virtual HRESULT SetChipType(EarConstants ear, ControllerId chipType) = 0;
    // Sends nOutBits of out and receives nInBits into in.
    virtual HRESULT ExchangeBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG nOutBits,
                                 LONG nInBits) = 0;
    // Writes nbits of out (commandBits: how many of them are the command word), receiving as
    // many into in; burn asks for a permanent write, chipType says for which chip.
    virtual HRESULT WriteBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG commandBits,
                              LONG nbits, bool burn, ControllerId chipType) = 0;
    // Ends every device operation, whether it succeeded or not.
    virtual HRESULT EndOperation() = 0;

    // The source of the error objects this transport reports (the component's versioned
    // ProgID); set by the component before any call.
    void SetErrorSource(std::string_view source) { source_ = source; }
    const std::string& ErrorSource() const { return source_; }

protected:
    HRESULT Fail(HRESULT hr, std::string_view text) const noexcept {
        return ReportComponentError(hr, text, source_);
    }

private:
    std::string source_;
};

} // namespace programmer
