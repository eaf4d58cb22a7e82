// The Zapryx box transport of VrlZapryx: the box driven through the exports of zapdrv. Open logs
// in, checks the driver and firmware versions and teaches the box seven command sequences;
// every exchange afterwards runs one of them. The box carries this component's user ID while it
// is in use, so that a box taken over by another program is noticed before each operation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "programmer/box_transport.h"

namespace vrlzapryx {

inline constexpr const char* kUserId = "VRL321";
inline constexpr LONG kTopSpeed = 16000;

// The component's texts, by their numbers.
enum ZapryxText : int {
    kTextNotOpen = 0,
    kTextNoDevice = 1,
    kTextBoxError = 2,
    kTextOldFirmware = 3,
    kTextOldDriver = 4,
    kTextUserIdChanged = 5,
};
std::string_view ZapryxTextOf(int number);
HRESULT ZapryxTextCode(int number);

// The learned sequences by their use.
inline constexpr int kSeqMeasure = 0;
inline constexpr int kSeqMeasureMode4 = 7;
inline constexpr int kSeqExchange = 1;
inline constexpr int kSeqBurnKR6604 = 2;
inline constexpr int kSeqBurnKP2931 = 5;
inline constexpr int kSeqBurnKP2938 = 6;

// zapdrv's GetSystemID, replaceable so that a test can stand in another driver.
using SystemIdCall = std::int32_t (*)(char* text1, char* text2, char* firmware, char* text4,
                                      char* driver);

class ZapryxBoxTransport final : public programmer::BoxTransport {
public:
    explicit ZapryxBoxTransport(SystemIdCall systemId = nullptr);

    HRESULT GetTopSpeed(LONG* bitsPerSecond) override;
    HRESULT QueryBoxFlag(bool* needsPause) override;
    HRESULT Initialize(ICore* core) override;
    HRESULT Open(LONG hWnd) override;
    HRESULT Close() override;
    HRESULT SelectEar(EarConstants ear) override;
    HRESULT MeasureTiming(EarConstants ear, LONG* clock) override;
    HRESULT ReadBits(EarConstants ear, uint8_t* in, LONG nbits) override;
    HRESULT SetChipType(EarConstants ear, programmer::ControllerId chipType) override;
    HRESULT ExchangeBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG nOutBits,
                         LONG nInBits) override;
    HRESULT WriteBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG commandBits,
                      LONG nbits, bool burn, programmer::ControllerId chipType) override;
    HRESULT EndOperation() override;

    // Own operations.
    HRESULT SetPin5Voltage(SHORT voltage);
    void SetKR6604ProgrammingVoltage(BYTE v) { kr6604Voltage_ = v; }
    void SetKP2931ProgrammingVoltage(BYTE v) { kp2931Voltage_ = v; }
    void SetKP2938ProgrammingVoltage(BYTE v) { kp2938Voltage_ = v; }

    bool IsOpen() const { return open_; }
    int BitStreamMode() const { return mode_; }
    std::int32_t TimingValue(EarConstants ear) const { return timing_[Side(ear)]; }

private:
    HRESULT Text(int number) const;
    // The failure of the zapdrv call that just returned 0, with the driver's code and text.
    HRESULT DriverError() const;
    // Makes the calls in order; the first that fails ends the run with the driver's error.
    HRESULT Steps(std::initializer_list<std::function<std::int32_t()>> steps) const;
    HRESULT SetUp(LONG hWnd);
    HRESULT LearnSequences();
    HRESULT Measure(EarConstants ear, int sequence, LONG* value);
    static int Side(EarConstants ear) { return ear == fLeft ? 0 : 1; }

    SystemIdCall systemId_;
    std::array<std::int32_t, 2> timing_{0, 0};
    // Set without the component lock, read by Open under it.
    std::atomic<BYTE> kr6604Voltage_ = 225;
    std::atomic<BYTE> kp2931Voltage_ = 233;
    std::atomic<BYTE> kp2938Voltage_ = 225;
    BYTE mode_ = 6;
    bool open_ = false;
    // Set when the box was found carrying another program's user ID: that program may have
    // changed the box's settings and learned sequences, so nothing goes on until a new Open.
    bool idLost_ = false;
};

} // namespace vrlzapryx
