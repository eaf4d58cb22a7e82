// The stimulus generator of the virtual Pelagon chip (firmware module 0x300): the tones the
// host switches on and off, with the times they played on the system clock, and what each
// tone's filter makes of a signal. Test and demo equipment.
//
//   simpelagon::DspProtocol dsp(config);       // config lists module 0x300
//   simpelagon::StimulusTones tones(dsp);
//   tones.Attach(chip);                        // in front of dsp's own hook
//
// The firmware's side: command 15 brings one block of sixteen 16-bit words, the first fifteen
// the coefficients (signed) of three second-order sections b0, b1, b2, a1, a2 in units of
// 2^-14, each computing y = b0 x + b1 x' + b2 x'' + a1 y' + a2 y''; the tone plays through
// them from that block on, a new block replacing the tone playing. The short command 31 stops
// it. Every command then goes on to the DspProtocol as before.
#pragma once

#include "pelagon/dsp_protocol.h"
#include "timing/clock.h"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace simpelagon {

struct StimulusTone {
    std::array<int, 15> coefficients{};
    timing::TimePoint on{};
    std::optional<timing::TimePoint> off; // none while it plays

    // The gain of the three sections at frequency (Hz, 16 kHz sampling), in dB.
    double GainDb(double frequency) const;
    // The frequency of the largest gain, to 1 Hz, and that gain.
    double PeakFrequency() const;
    double PeakGainDb() const { return GainDb(PeakFrequency()); }
};

class StimulusTones {
public:
    explicit StimulusTones(DspProtocol& dsp) : dsp_(dsp) {}

    // Installs the generator on the chip's user-command hook, passing every command on to
    // the protocol; both must outlive the chip's use.
    void Attach(VirtualChip& chip);
    // The hook itself: answers one user command; false refuses it.
    bool Handle(const UserCommand& command, Page& page);

    std::vector<StimulusTone> tones() const;
    bool playing() const;
    // With refuse set, the firmware refuses every switch-on block (a fault for tests).
    void set_refuse_switch_on(bool refuse);
    void Clear();

private:
    DspProtocol& dsp_;
    mutable std::mutex m_;
    std::vector<StimulusTone> tones_;
    bool refuse_ = false;
};

} // namespace simpelagon
