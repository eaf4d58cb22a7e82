/*
 * Records the tones switched on and off in front of a DspProtocol and computes their filters'
 * response. Handle passes a command to the protocol first and changes the tone list only if it was
 * accepted. The mutex guards the list and the refuse flag, and is not held during the protocol's
 * call.
 */
#include "pelagon/stimulus_tones.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace simpelagon {

namespace {

constexpr int kSwitchOn = 15;
constexpr int kSwitchOff = 31;
constexpr double kSampleRate = 16000;
constexpr double kUnit = 16384; // 2^14

} // namespace

double StimulusTone::GainDb(double frequency) const {
    const std::complex<double> z =
        std::polar(1.0, -2 * std::numbers::pi * frequency / kSampleRate); // z^-1
    std::complex<double> h = 1;
    for (int s = 0; s < 3; ++s) {
        const auto c = [&](int k) { return coefficients[static_cast<size_t>(5 * s + k)] / kUnit; };
        // The difference equation adds its feedback terms, so they are subtracted here. At 4000 Hz
        // z is -i.
        h *= (c(0) + c(1) * z + c(2) * z * z) / (1.0 - c(3) * z - c(4) * z * z);
    }
    return 20 * std::log10(std::abs(h));
}

double StimulusTone::PeakFrequency() const {
    double best = 1;
    for (double f = 1; f < kSampleRate / 2; f += 1)
        if (GainDb(f) > GainDb(best))
            best = f;
    return best;
}

void StimulusTones::Attach(VirtualChip& chip) {
    chip.SetUserCommandHandler(
        [this](const UserCommand& c, Page& page) { return Handle(c, page); });
}

bool StimulusTones::Handle(const UserCommand& command, Page& page) {
    const bool on = command.is_long && command.number == kSwitchOn;
    const bool off = !command.is_long && command.number == kSwitchOff;
    {
        std::lock_guard lk(m_);
        // Refused before the protocol is called, so its log shows no trace of the block.
        if (on && refuse_)
            return false;
    }
    const bool accepted = dsp_.Handle(command, page);
    if (!accepted || (!on && !off))
        return accepted;
    std::lock_guard lk(m_);
    // One reading ends the old tone and starts the new one, leaving no gap between them.
    const timing::TimePoint now = timing::now();
    if (!tones_.empty() && !tones_.back().off)
        tones_.back().off = now;
    if (on) {
        StimulusTone tone;
        // The cast restores the sign: bytes 0xC5 0xFE are 50686, stored as -14850. The sixteenth
        // word is not read.
        for (size_t k = 0; k < tone.coefficients.size(); ++k)
            tone.coefficients[k] =
                static_cast<std::int16_t>(command.data[2 * k] << 8 | command.data[2 * k + 1]);
        tone.on = now;
        tones_.push_back(tone);
    }
    return true;
}

std::vector<StimulusTone> StimulusTones::tones() const {
    std::lock_guard lk(m_);
    return tones_;
}
bool StimulusTones::playing() const {
    std::lock_guard lk(m_);
    // Looking at the last tone is enough, as Handle ends it before adding another.
    return !tones_.empty() && !tones_.back().off;
}
void StimulusTones::set_refuse_switch_on(bool refuse) {
    std::lock_guard lk(m_);
    refuse_ = refuse;
}
void StimulusTones::Clear() {
    std::lock_guard lk(m_);
    tones_.clear();
}

} // namespace simpelagon
