// Feeds arbitrary bytes to the library as the instrument's replies to detection, a full read,
// an update load and the model: whatever an instrument answers, the records stay inside what
// the library and its model can index, and nothing reads or writes past a buffer.
#include "Sonnik/engine.h"
#include "Sonnik/sonnik.h"
#include "Sonnik/state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Each exchange takes the reply bytes it needs from the input; an exhausted input is a
// missing instrument.
class ReplySource final : public sonnik::Backend {
public:
    ReplySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int16_t open(int16_t) override { return 0; }
    int16_t close(int16_t) override { return 0; }
    int16_t last_error(int16_t) override { return 0; }
    int16_t select_side(int16_t, int16_t, bool& sets) override {
        sets = false;
        return 0;
    }
    int16_t timing_check(int16_t) override { return 0; }
    int16_t exchange(int16_t, int16_t, const sonnik::Frame&, std::span<uint8_t> reply) override {
        if (size_ - at_ < reply.size()) {
            return 2;
        }
        for (uint8_t& b : reply) {
            b = data_[at_++];
        }
        return 0;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const int16_t kTypes[] = {typeZapryx, typeMicrocard, typeNoahlink, typeCF2, typeYandor};
    sonnik::reset_library();
    ReplySource source(data + 1, size - 1);
    sonnik::set_backend(&source);
    Sonnik_Set_interface_type(kTypes[data[0] % 5]);
    Sonnik_Set_RL_channel(static_cast<int16_t>(data[0] >> 7));
    Sonnik_Initialize();

    Sonnik_Detect_data detect{};
    Sonnik_Detect(&detect);
    Sonnik_Read(readAll);
    const sonnik::EarState& ear = sonnik::current_ear();
    if (ear.active_program < 0 || ear.active_program >= SONNIK_PROGRAMS) {
        std::abort();
    }
    Sonnik_Load(loadUpdates);
    Sonnik_Response response{};
    Sonnik_Get_FR_array(65, &response);
    Sonnik_Response_Int tenths{};
    Sonnik_Get_IntFR_array(90, &tenths);
    sonnik::set_backend(nullptr);
    return 0;
}
