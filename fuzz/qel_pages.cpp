// Arbitrary words as the EEPROM pages of a Qel instrument and as its manufacturer pages:
// every page decodes into records the library and its model can use, the image packed from
// them decodes to the same records again, and nothing reads or writes past a buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Sonnik/image.h"
#include "Sonnik/state.h"
#include "model/model.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint16_t Word() {
        uint16_t w = 0;
        for (int i = 0; i < 2; ++i)
            w = static_cast<uint16_t>(w << 8 | (at_ < size_ ? data_[at_++] : 0));
        return w;
    }
    sonnik::Words Page() {
        sonnik::Words w{};
        for (uint16_t& x : w)
            x = Word();
        return w;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    sonnik::EarState ear;
    sonnik_model::load_defaults(ear.model);
    for (int page = 0; page < sonnik::kImageWords / 4; ++page) {
        const int16_t rc = sonnik::unpack_page(ear, page, in.Page());
        Check(rc == 0 || rc == jvBadArgument);
        Check(ear.active_program >= 0 && ear.active_program < SONNIK_PROGRAMS);
    }
    for (int page : sonnik::changed_pages(ear))
        Check(page >= 0 && page <= 12);

    // Packed once, the records are what the image says: decoding it again changes nothing.
    sonnik::pack_eeprom_image(ear);
    sonnik::EarState again = ear;
    for (int page = 0; page < sonnik::kImageWords / 4; ++page)
        sonnik::unpack_page(again, page, sonnik::page_words(ear.image, page));
    sonnik::pack_eeprom_image(again);
    Check(again.image == ear.image);
    sonnik::Image copy = ear.image;
    sonnik::image_checksum(copy);

    Sonnik_Response response{};
    sonnik_model::calc_response(ear.params, ear.config, ear.active_program, ear.model, 65,
                                response);

    // Manufacturer pages in the current and the older layouts.
    Sonnik_Detect_data detect{};
    for (int page = 0; page < 4; ++page)
        sonnik::decode_manufacturer_page(detect, page, in.Page());
    sonnik::manufacturer_checksum(detect);
    for (int platform : {1, 5, 6})
        for (int page = 0; page < 4; ++page)
            sonnik::decode_older_page(detect, platform, page, in.Page());
    return 0;
}
