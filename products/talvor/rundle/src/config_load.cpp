// The configuration load: DSP program pages, LUT pages, patch words, vector page, burn.
#include "rundle/config_load.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "com/errorinfo.h"
#include "rundle/errors.h"
#include "rundle/numerics.h"
#include "rundle/quantities.h"
#include "rundle/rundle.h"

namespace rundle {
namespace {

// Builds the page writes of a product configuration as a queue, fits them to the device and burns
// them together. LoadConfiguration sets the order the other steps rely on: program pages, LUT
// pages, patched words, vector page, burn. What the steps share is the request list in
// ControlMemory: PatchWord edits the newest queued copy of a page, so patches must follow the
// pages they change. To compute LUTs and level ratios the code moves the product's parameters and
// reads the resulting states, and Restore puts the values back afterwards. BurnMemoryLuts runs the
// LUT step alone for one memory.
constexpr int kWordsPerPage = kPageBytes / 2;
constexpr int kVectorEntries = 16;

// The LUT ids the shipped configurations place: the third tone generator, and four pages the
// DSP program expects cleared.
constexpr std::array<LutDescription, 5> kLutDescriptions{{
    {128, {0, 0, 0, 0}, 45, false, 0, false, 0, false, false, -1},
    {153, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1},
    {154, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1},
    {155, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1},
    {156, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1},
}};

HRESULT ConfigurationError(const char* progId) {
    return Error(Code::Configuration, E_RUNDLE_DEVICE, progId);
}

// The search ends at the first negative page number, which marks the end of the list. If a page is
// listed twice the first row is used, and callers turn a null result into a configuration error.
const ProductConfiguration::ConfigurationPage* ConfigurationRow(const ProductConfiguration& cfg,
                                                                int page) {
    for (const auto& row : cfg.pages) {
        if (row.page < 0)
            break;
        if (row.page == page)
            return &row;
    }
    return nullptr;
}

// The id list up to its end (id 0).
std::vector<ProductConfiguration::IdValue> Ids(const ProductConfiguration& cfg) {
    std::vector<ProductConfiguration::IdValue> out;
    for (const auto& e : cfg.ids) {
        if (e.id == 0)
            break;
        out.push_back(e);
    }
    return out;
}

// The first entry wins when an id is listed twice. An absent id gives no value at all, which
// callers can tell from a listed value of 0.
std::optional<int> ValueOf(const ProductConfiguration& cfg, int id) {
    for (const auto& e : Ids(cfg))
        if (e.id == id)
            return e.value;
    return std::nullopt;
}

// High byte first: word 0x5407 at index 3 puts 0x54 in byte 6 and 0x07 in byte 7. The index is not
// checked here; PatchWord does that before it calls.
void SetWord(PageBytes& page, int index, std::uint16_t word) {
    page[static_cast<std::size_t>(2 * index)] = static_cast<std::uint8_t>(word >> 8);
    page[static_cast<std::size_t>(2 * index + 1)] = static_cast<std::uint8_t>(word & 0xFF);
}

// Restores every remembered parameter however the load ends.
class Restore {
public:
    explicit Restore(ConfigurationParameters& params) : params_(params) {}
    // Runs on error returns too, and writes back value, the setting before the load, not rest. A
    // SetValue that fails here is ignored, since a destructor has no way to report it.
    ~Restore() {
        for (auto it = remembered.rbegin(); it != remembered.rend(); ++it)
            params_.SetValue(it->paramId, it->value);
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    // Fill this before the first SetValue on a parameter, as a parameter that is not in the list
    // stays where the load left it.
    std::vector<RememberedParameter> remembered;

private:
    ConfigurationParameters& params_;
};

// The pointer goes into the vector itself, so it is valid only until the list grows.
RememberedParameter* Find(std::vector<RememberedParameter>& list, LONG paramId) {
    for (auto& r : list)
        if (r.paramId == paramId)
            return &r;
    return nullptr;
}

// The end of r's range whose state gives the smaller (or larger) value of pick.
HRESULT ChooseEnd(ConfigurationParameters& params, RememberedParameter& r, bool lower,
                  const std::function<double(const ParameterState&)>& pick) {
    // Tries both ends in turn and reads the full state after each, because pick may depend on the
    // other parameters as they stand now.
    double at[2] = {};
    const LONG ends[2] = {r.min, r.max};
    for (int i = 0; i < 2; ++i) {
        if (HRESULT hr = params.SetValue(r.paramId, ends[i]); FAILED(hr))
            return hr;
        ParameterState s;
        if (HRESULT hr = params.CurrentState(&s); FAILED(hr))
            return hr;
        at[i] = pick(s);
    }
    // A tie keeps the minimum. With lower set, readings of 2.0 at min and 1.5 at max choose max.
    // The choice is stored in rest, so ProgramLuts comes back to it after driving the parameter,
    // and the parameter is left standing there.
    r.rest = (lower ? at[1] < at[0] : at[1] > at[0]) ? r.max : r.min;
    return params.SetValue(r.paramId, r.rest);
}

HRESULT EncodeLevels(Rundle& layer, const DeviceState& state, Page* page4, Page* page5) {
    // Quantities must be derived and pass the checks before a page is encoded, so a state outside
    // the limits stops the patching instead of giving a ratio.
    Quantities q;
    if (HRESULT hr = layer.Quantify(state, Variant::MemoryImage, &q); FAILED(hr))
        return hr;
    if (HRESULT hr = RunChecks(state, q, layer.ProgId()); FAILED(hr))
        return hr;
    layer.EncodePage(4, state, q, page4);
    layer.EncodePage(5, state, q, page5);
    return S_OK;
}

std::uint64_t FieldOf(Page& page, int first, int last) {
    return bits::ReadField(bits::BitField(page, first, last));
}

// The word of a ratio opcode: the first of a pair carries the high six bits of the 16-bit Q10
// ratio, the second the low ten.
HRESULT RatioWord(double ratio, bool first, std::uint16_t* word, const char* progId) {
    // Written as a negated comparison so that NaN fails as well. A zero level in the first state
    // gives infinity or, for 0/0, NaN, and both end here.
    if (!(ratio < forms::kRatioLimit))
        return Error(Code::LutOverflow, E_RUNDLE_DEVICE, progId);
    // A ratio of 1.5 is 1536 in Q10, or 0x600: the first word is 0x7001 and the second 0x5200.
    // Both words of a pair must come from the same ratio.
    const std::uint32_t f = ToFixed(ratio, forms::kPatchRatio);
    *word = static_cast<std::uint16_t>(first ? 0x7000 | ((f >> 10) & 0x3F) : 0x5000 | (f & 0x3FF));
    return S_OK;
}

// The word of a trimmer-location opcode (41 to 43): the first slot with a trimmer whose
// ParamID is one of ids.
std::uint16_t TrimmerLocationWord(const TrimmerSlots& slots, std::initializer_list<int> ids) {
    // The number placed from bit 5 up is the trimmer's vector entry, 6 + trimmer, as
    // ProgramVectorPage lays them out. Trimmer 0 gives 0x88CD. Without a match the result is 0,
    // and the caller still writes that word.
    for (const auto& s : slots)
        if (s.trimmer >= 0 && std::find(ids.begin(), ids.end(), s.paramId) != ids.end())
            return static_cast<std::uint16_t>(0x880D | ((s.trimmer + 6) << 5));
    return 0;
}

// Parameters 1 and 79 are in both lists, so a trimmer on either of them counts for both channels.
constexpr std::initializer_list<int> kFirstChannelIds = {1, 79, 3, 5, 7, 9, 11, 78};
constexpr std::initializer_list<int> kSecondChannelIds = {1, 79, 4, 6, 8, 10, 12};

bool AnyIn(const TrimmerSlots& slots, std::initializer_list<int> ids) {
    for (const auto& s : slots)
        if (s.paramId > 0 && std::find(ids.begin(), ids.end(), s.paramId) != ids.end())
            return true;
    return false;
}

} // namespace

// The high byte takes the value's bits from 8 up, merged with 0x1C: 291 (0x123) becomes 0x1D,
// 0x23. Values up to 1023 keep all their bits; bits 10 to 12 would fall on bits that 0x1C already
// sets.
VectorEntry SetVectorEntryOf(int value) {
    return {static_cast<std::uint8_t>(0x1C | ((value >> 8) & 0xFF)),
            static_cast<std::uint8_t>(value & 0xFF)};
}

void SetVectorEntry(PageBytes& page, int entry, VectorEntry value) {
    page[static_cast<std::size_t>(2 * entry)] = value[0];
    page[static_cast<std::size_t>(2 * entry + 1)] = value[1];
}

VectorEntry VectorEntryAt(const PageBytes& page, int entry) {
    return {page[static_cast<std::size_t>(2 * entry)],
            page[static_cast<std::size_t>(2 * entry + 1)]};
}

// Gives a value only when the id list holds nothing but low-battery ids; a single other id ends
// the search with no value, even after a tone id was found. The first tone id wins.
std::optional<int> LowBatteryToneValue(const ProductConfiguration& cfg) {
    if (cfg.header[2] != 2)
        return std::nullopt;
    std::optional<int> value;
    for (const auto& e : Ids(cfg)) {
        if (e.id != kLowBatteryTrimmerId && e.id != kLowBatteryPlainId && e.id != kLowBatteryToneId)
            return std::nullopt;
        if (e.id == kLowBatteryToneId && !value)
            value = e.value;
    }
    return value;
}

// The coefficient a solves (1 - a)^n = 0.37 with n = seconds * rate + 1, so a smoother updated at
// that rate has about 37% of a step left after n updates. The + 1 keeps zero seconds defined: n is
// 1 and a is 0.63.
std::uint32_t LowBatterySmoothingWord(double secondValue, bool fastRate) {
    const double r = fastRate ? 10.416666666666666 : 6.25;
    return ToFixed(1.0 - std::pow(0.37, 1.0 / (secondValue * r + 1.0)), forms::kLevel20);
}

const LutDescription* FindLutDescription(int lutId) {
    for (const auto& d : kLutDescriptions)
        if (d.lutId == lutId)
            return &d;
    return nullptr;
}

HRESULT PatchWord(ControlMemory& m, const ProductConfiguration& cfg, std::uint16_t word, int page,
                  int index, const char* progId) {
    // A page has 16 words, so 0 to 15 are accepted. The check comes first so that a bad index
    // leaves the queue untouched.
    if (index < 0 || index >= kWordsPerPage)
        return ConfigurationError(progId);
    IRequests* requests = m.Requests();
    if (!requests)
        return E_UNEXPECTED;
    LONG count = 0;
    if (HRESULT hr = requests->get_Count(&count); FAILED(hr))
        return hr;
    // Backwards, because a page may be queued more than once, such as a program page followed by a
    // LUT page, and the last copy is the one to change. Patches to one page add up, since each
    // call reads back what the previous one stored.
    for (LONG i = count - 1; i >= 0; --i) {
        ComPtr<IRequest> r;
        if (HRESULT hr = requests->get_Item(i, r.put()); FAILED(hr))
            return hr;
        LONG address = 0, sub = 0;
        if (FAILED(r->get_Address(&address)) || FAILED(r->get_SubAddress(&sub)))
            return E_FAIL;
        // Pages are queued with a sub-address of twice the page number, so halving it gives the
        // page back.
        if (address != kWritePageAddress || sub / 2 != page)
            continue;
        PageBytes data{};
        LONG actual = 0;
        if (HRESULT hr = r->GetData(static_cast<LONG>(data.size()), data.data(), &actual);
            FAILED(hr))
            return hr;
        if (actual < static_cast<LONG>(data.size()))
            continue; // not a whole page: not a copy of one
        SetWord(data, index, word);
        return r->SetData(static_cast<LONG>(data.size()), data.data());
    }
    // With no whole copy queued, the configuration's own page is patched and queued, and later
    // patches to this page will find that copy.
    const auto* row = ConfigurationRow(cfg, page);
    if (!row)
        return ConfigurationError(progId);
    PageBytes data = row->bytes;
    SetWord(data, index, word);
    return m.AddPage(kWritePageAddress, page * 2, true, data);
}

HRESULT ProgramLuts(Rundle& layer, const ProductConfiguration& cfg, ControlMemory& m,
                    ConfigurationParameters& params, int firstMode, int secondMode, int memory,
                    int* produced) {
    if (produced)
        *produced = 0;
    // Declared before any parameter moves, so that the early returns below also put the values
    // back.
    Restore restore(params);
    std::vector<RememberedParameter> trimmers;
    if (HRESULT hr = params.TrimmerCompatible(&trimmers); FAILED(hr))
        return hr;
    std::vector<RememberedParameter>& remembered = restore.remembered;
    remembered = trimmers;
    // A memory of -1 has this bit set, so LoadConfiguration takes in the front-end mode too. Find
    // prevents a second entry when that mode is already among the trimmer parameters.
    if (memory & 0x8000) {
        RememberedParameter fe;
        bool found = false;
        if (HRESULT hr = params.FrontEndMode(&fe, &found); FAILED(hr))
            return hr;
        if (found && !Find(remembered, fe.paramId))
            remembered.push_back(fe);
    }
    // All remembered parameters go to rest before a state is read, so the tables do not depend on
    // where the product's settings happened to stand.
    for (const auto& r : remembered)
        if (HRESULT hr = params.SetValue(r.paramId, r.rest); FAILED(hr))
            return hr;

    // Here some rest values are replaced by an end of the range: the smaller compression ratio for
    // 11, 12 and 84, the larger lower threshold for 3, 4 and 85. Parameters 12 and 4 read the
    // second channel, the others the first. The choices are made in list order, each with the
    // earlier ones already at their chosen end.
    if (cfg.header[2] == 2 && !remembered.empty()) {
        ParameterState s;
        if (HRESULT hr = params.CurrentState(&s); FAILED(hr))
            return hr;
        if (s.channel1IoMode == 2) {
            for (auto& r : remembered) {
                HRESULT hr = S_OK;
                if (r.paramId == 11 || r.paramId == 12 || r.paramId == 84) {
                    const int ch = r.paramId == 12 ? 1 : 0;
                    hr = ChooseEnd(params, r, true, [ch](const ParameterState& st) {
                        return st.compressionRatio[static_cast<std::size_t>(ch)];
                    });
                } else if (r.paramId == 3 || r.paramId == 4 || r.paramId == 85) {
                    const int ch = r.paramId == 4 ? 1 : 0;
                    hr = ChooseEnd(params, r, false, [ch](const ParameterState& st) {
                        return st.lowerThreshold[static_cast<std::size_t>(ch)];
                    });
                }
                if (FAILED(hr))
                    return hr;
            }
        }
    }

    // This pointer and driver below point into remembered, so nothing may be added to the list
    // from here on.
    RememberedParameter* frontEnd = Find(remembered, kFrontEndModeParamId);
    for (const auto& placement : cfg.luts) {
        if (placement.lutId == 0)
            break;
        const LutDescription* d = FindLutDescription(placement.lutId);
        if (!d)
            return ConfigurationError(layer.ProgId());
        // An exact match, so a call for one memory passes over tables that belong to another, and
        // -1 selects those marked -1.
        if (d->memory != memory)
            continue;
        // The first listed driver that is among the remembered parameters is used. Without one,
        // the page is computed from the single state at rest.
        RememberedParameter* driver = nullptr;
        for (int pid : d->drivers)
            if (pid != 0 && (driver = Find(remembered, pid)) != nullptr)
                break;
        // Stays 1 when the table is not scaled, the selector is out of range or no value comes
        // back. It is read before the front-end mode is switched for this table, with the driver
        // still at rest.
        double divisor = 1.0;
        if (d->scaled) {
            static constexpr int kDivisorIds[4] = {5, 6, 13, 14};
            if (d->divisorSelector >= 0 && d->divisorSelector < 4) {
                ParameterState s;
                if (HRESULT hr = params.CurrentState(&s); FAILED(hr))
                    return hr;
                LONG v = 0, n = 0;
                if (HRESULT hr =
                        layer.GetLutValues(s.device, kDivisorIds[d->divisorSelector], 1, &v, &n);
                    FAILED(hr))
                    return hr;
                if (n > 0)
                    divisor = static_cast<double>(v);
            }
        }
        if (frontEnd && (d->frontEndSelector == 0 || d->frontEndSelector == 1))
            if (HRESULT hr = params.SetValue(frontEnd->paramId,
                                             d->frontEndSelector == 0 ? firstMode : secondMode);
                FAILED(hr))
                return hr;

        std::vector<LONG> values; // driving values, one per state
        bool oneState = !driver;
        if (driver) {
            // One state for each field of width bits that fits in the 256-bit page; a width of 0
            // counts as 1 to avoid dividing by zero. With width 16 and a range of 0 to 31, the
            // values are 0 to 15, or 16 to 31 with startOffset, so two pages cover the range. A
            // shorter range gives fewer states.
            const LONG n = 256 / std::max(d->width, 1);
            const LONG start = d->startOffset ? driver->min + n : driver->min;
            const LONG available =
                d->startOffset ? driver->max - n - driver->min + 1 : driver->max - driver->min + 1;
            for (LONG k = 0; k < std::min(n, available); ++k)
                values.push_back(start + k);
        }
        // An offset start beyond the range leaves a driven table with no values, and then no page
        // is queued for it.
        if (!d->skip && (oneState || !values.empty())) {
            std::vector<DeviceState> states;
            const std::size_t count = oneState ? 1 : values.size();
            for (std::size_t k = 0; k < count; ++k) {
                if (!oneState)
                    if (HRESULT hr = params.SetValue(driver->paramId, values[k]); FAILED(hr))
                        return hr;
                ParameterState s;
                if (HRESULT hr = params.CurrentState(&s); FAILED(hr))
                    return hr;
                states.push_back(std::move(s.device));
            }
            Page out{};
            if (HRESULT hr = layer.ComputeLut(placement.lutId, states, d->scaled, divisor, &out);
                FAILED(hr))
                return hr;
            PageBytes bytes{};
            // The LUT is computed as bits, while the queue and PatchWord work on bytes, so it is
            // packed first.
            bits::PackBits(out, bytes.data(), kPageBytes);
            if (HRESULT hr = m.AddPage(kWritePageAddress, placement.page * 2, true, bytes);
                FAILED(hr))
                return hr;
            if (produced)
                ++*produced;
        }
        // Back to rest so that the next table starts from the same state as this one did.
        if (driver)
            if (HRESULT hr = params.SetValue(driver->paramId, driver->rest); FAILED(hr))
                return hr;
        // The mode returns to firstMode, not to its rest value, so later tables without a selector
        // of their own see firstMode.
        if (frontEnd && d->frontEndSelector == 1)
            if (HRESULT hr = params.SetValue(frontEnd->paramId, firstMode); FAILED(hr))
                return hr;
    }
    return S_OK;
}

HRESULT PatchConfiguration(Rundle& layer, const ProductConfiguration& cfg, ControlMemory& m,
                           const DeviceState* s0, const DeviceState* s1) {
    const char* progId = layer.ProgId();
    // Both states are needed for a ratio. If either is null, all ratios are 1 and the patch words
    // carry no level change.
    const bool states = s0 && s1;
    Page p4[2]{}, p5[2]{};
    if (states) {
        if (HRESULT hr = EncodeLevels(layer, *s0, &p4[0], &p5[0]); FAILED(hr))
            return hr;
        if (HRESULT hr = EncodeLevels(layer, *s1, &p4[1], &p5[1]); FAILED(hr))
            return hr;
    }
    // Level of s1 over that of s0.
    auto ratio = [&](Page* pages, int first, int last) {
        // The division is done in double, so a zero level in s0 does not stop the load here;
        // RatioWord rejects the result if a patch uses it.
        if (!states)
            return 1.0;
        return static_cast<double>(FieldOf(pages[1], first, last)) /
               static_cast<double>(FieldOf(pages[0], first, last));
    };
    // Page 4 is channel 2 and page 5 channel 1, which gives the 2 and 1 in these names.
    const double upper2 = ratio(p4, 134, 153), upper1 = ratio(p5, 134, 153);
    const double squelch2 = ratio(p4, 1, 20), squelch1 = ratio(p5, 1, 20);

    const OwnPages& own = layer.GetDeviceState();
    const double code = static_cast<double>(own.Unsigned(fields::kBatteryCalibrationCode));
    const double offset = static_cast<double>(own.Unsigned(fields::kBatteryCalibrationOffset));
    const bool calibrated = own.Flag(62, fields::kBatteryCalibrated);
    const double threshold = layer.LowBatteryThreshold();

    for (const auto& p : cfg.patches) {
        if (p.opcode == 0)
            break;
        std::uint16_t word = 0;
        HRESULT hr = S_OK;
        const int op = p.opcode;
        // Ratio opcodes come in pairs, high word first: 33 and 34 are the two words of upper2. The
        // order of channels turns round for the reciprocals, with 60 and 61 for channel 1 and 62
        // and 63 for channel 2. The remaining pairs get a ratio of 1.
        if ((op >= 33 && op <= 40) || (op >= 52 && op <= 67)) {
            double r = 1.0;
            bool first = false;
            if (op <= 40) {
                first = (op - 33) % 2 == 0;
                r = op <= 34 ? upper2 : op <= 36 ? upper1 : 1.0;
            } else {
                first = (op - 52) % 2 == 0;
                r = op <= 53   ? squelch2
                    : op <= 55 ? squelch1
                    : op <= 59 ? 1.0
                    : op <= 61 ? 1.0 / squelch1
                    : op <= 63 ? 1.0 / squelch2
                               : 1.0;
            }
            hr = RatioWord(r, first, &word, progId);
        } else if (op == 44) {
            // The offset is an unsigned 8-bit field, so the divisor lies between 0.8 and 1.055 and
            // is never zero. An offset of 100 makes it 0.9, and 0.6 / 0.9 is the 2/3 of the
            // uncalibrated case.
            const double v = calibrated ? code * threshold * 0.6 / ((offset + 800) * 0.001)
                                        : code * threshold * 2.0 / 3.0;
            // For v = 120, (120 + 257) / 2 is 188.5, cut to 188 (0xBC), and the word is 0x54BC.
            // The mask keeps a larger result from reaching the opcode bits.
            word = static_cast<std::uint16_t>(
                0x5400 | (static_cast<std::int64_t>(std::trunc((v + 257) / 2)) & 0xFF));
        } else if (op == 45) {
            word = own.Flag(62, fields::kSelectedRate) ? 0x5407 : 0x540A;
        } else if (op == 46) {
            word = 0x7409;
        } else if (op == 47) {
            word = 0x7403;
        } else if (op == 48) {
            word = 0x6002;
        } else if (op == 50) {
            word = static_cast<std::uint16_t>(0x4C00 | cfg.header[18]);
        } else if (op == 51) {
            // The same scheme as opcode 44: an offset of 100 turns 0.57 into the uncalibrated
            // 0.6333. An uncalibrated code of 100 gives 63.3, cut to 63, so the word is 0x5C3F.
            const double v =
                calibrated ? code * 0.57 / ((offset + 800) * 0.001) : code * 0.6333333333333333;
            word = static_cast<std::uint16_t>(0x5C00 |
                                              (static_cast<std::int64_t>(std::trunc(v)) & 0xFF));
        } else {
            // Not an error: opcodes 1 to 32, 41 to 43 and 49 depend on the trimmer slots and are
            // handled in ProgramVectorPage.
            continue;
        }
        if (FAILED(hr))
            return hr;
        if (HRESULT r = PatchWord(m, cfg, word, p.page, p.word, progId); FAILED(r))
            return r;
    }
    return S_OK;
}

HRESULT ProgramVectorPage(Rundle& layer, const ProductConfiguration& cfg, ControlMemory& m,
                          const TrimmerSlots& slots) {
    const char* progId = layer.ProgId();
    const auto* row = ConfigurationRow(cfg, kVectorPage);
    if (!row)
        return ConfigurationError(progId);
    PageBytes page = row->bytes;
    const bool modeOne = cfg.header[2] == 1 && cfg.header[0] <= 4;
    // Entries 6 to 13 belong to trimmers 0 to 7. They are emptied first so that an unused trimmer
    // does not keep the entry from the configuration's page.
    for (int e = 6; e <= 13; ++e)
        SetVectorEntry(page, e, kEmptyVectorEntry);
    if (modeOne) {
        SetVectorEntry(page, 2, kEmptyVectorEntry);
        SetVectorEntry(page, 3, kEmptyVectorEntry);
    }
    for (const auto& s : slots) {
        if (s.paramId <= 0 || s.trimmer < 0)
            continue;
        const std::optional<int> v = ValueOf(cfg, s.paramId);
        // A slot whose parameter has no value in the id list is a configuration error, as is a
        // trimmer above 9, whose entry would lie past the end of the page.
        if (!v || 6 + s.trimmer >= kVectorEntries)
            return ConfigurationError(progId);
        SetVectorEntry(page, 6 + s.trimmer, SetVectorEntryOf(*v));
    }
    if (modeOne) {
        const bool trimmer57 = std::any_of(slots.begin(), slots.end(),
                                           [](const TrimmerSlot& s) { return s.paramId == 57; });
        // If the chosen id is not listed, entry 2 stays empty, as set above.
        if (const auto v = ValueOf(cfg, trimmer57 ? kLowBatteryTrimmerId : kLowBatteryPlainId))
            SetVectorEntry(page, 2, SetVectorEntryOf(*v));
    }
    // Queued before the patches below, so that a patch aimed at the vector page changes this copy.
    if (HRESULT hr = m.AddPage(kWritePageAddress, kVectorPage * 2, true, page); FAILED(hr))
        return hr;

    // The opcode groups of three count ids by their place in this list, so the low-battery ids
    // must be left out or the later groups would shift.
    std::vector<ProductConfiguration::IdValue> counted;
    for (const auto& e : Ids(cfg))
        if (e.id != kLowBatteryTrimmerId && e.id != kLowBatteryPlainId && e.id != kLowBatteryToneId)
            counted.push_back(e);
    // Triples and pairs together cover opcodes 1 to 32 without overlap: 1 to 3 is triple 0, 4 and
    // 5 pair 0, 6 to 8 triple 1, and so on. Opcode 12 is therefore the middle word of triple 2.
    static constexpr std::array<int, 8> kTripleStart = {1, 6, 11, 16, 21, 24, 27, 30};
    static constexpr std::array<int, 4> kPairStart = {4, 9, 14, 19};
    const OwnPages& own = layer.GetDeviceState();

    for (const auto& p : cfg.patches) {
        if (p.opcode == 0)
            break;
        const int op = p.opcode;
        std::optional<std::uint16_t> word;
        for (std::size_t e = 0; e < kTripleStart.size() && !word; ++e) {
            const int pos = op - kTripleStart[e];
            if (pos < 0 || pos > 2)
                continue;
            if (counted.size() <= e)
                return ConfigurationError(progId);
            // Stays 1 when no slot carries the id, the same as for trimmer 0. For trimmer 3 it is
            // 4, and the three words are 0x3295, 0x5C04 and 0x3284.
            int mValue = 1;
            for (const auto& s : slots)
                if (s.paramId == counted[e].id) {
                    mValue = 1 + s.trimmer;
                    break;
                }
            word = static_cast<std::uint16_t>(pos == 0   ? 0x3280 | (mValue + 17)
                                              : pos == 1 ? 0x5C00 | mValue
                                                         : 0x3280 | mValue);
        }
        for (std::size_t a = 0; a < kPairStart.size() && !word; ++a) {
            const int pos = op - kPairStart[a];
            if (pos < 0 || pos > 1)
                continue;
            int width = 16;
            for (const auto& s : slots)
                if (s.trimmer == static_cast<int>(a)) {
                    width = s.width;
                    break;
                }
            if (width <= 0)
                return ConfigurationError(progId);
            // The four trimmer values lie one after another, 8 bits each, so trimmer 1 is read
            // from bits 133 to 140 of page 62.
            const int first = fields::kTrimmerValues.first + 8 * static_cast<int>(a);
            const auto value = static_cast<double>(own.Unsigned({62, first, first + 7}));
            // With width 16 the first word is 0x7410. A stored value of 200 gives 12.5, which
            // lround takes away from zero to 13, so the second word is 0x540D.
            word = static_cast<std::uint16_t>(
                pos == 0 ? 0x7400 | width
                         : 0x5400 | (static_cast<int>(std::lround(value / width)) & 0xFF));
        }
        // A location opcode without a matching trimmer writes 0. Opcode 49 writes 0 only when a
        // trimmer controls one of the channel parameters; otherwise the word on the page is left
        // as it is.
        if (!word) {
            if (op == 41)
                word = TrimmerLocationWord(slots, {57});
            else if (op == 42)
                word = TrimmerLocationWord(slots, kFirstChannelIds);
            else if (op == 43)
                word = TrimmerLocationWord(slots, kSecondChannelIds);
            else if (op == 49 &&
                     (AnyIn(slots, kFirstChannelIds) || AnyIn(slots, kSecondChannelIds)))
                word = 0;
            else
                continue;
        }
        if (HRESULT hr = PatchWord(m, cfg, *word, p.page, p.word, progId); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT LoadConfiguration(Rundle& layer, IProgrammer2* prg, EarConstants ear,
                          const ProductConfiguration& cfg, ConfigurationParameters& params,
                          bool verify) {
    // Checked before the programmer is opened, so a locked layer is refused without touching the
    // device.
    if (layer.IsLocked())
        return com::ReportError(E_ACCESSDENIED, kLockedText, GUID_NULL, layer.ProgId());
    ControlMemory m;
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    for (const auto& row : cfg.pages) {
        if (row.page < 0)
            break;
        if (HRESULT hr = m.AddPage(kWritePageAddress, row.page * 2, true, row.bytes); FAILED(hr))
            return hr;
    }
    // After the program pages, so that a LUT placed on one of them is the newer copy.
    if (HRESULT hr = ProgramLuts(layer, cfg, m, params, 0, 1, -1); FAILED(hr))
        return hr;

    // The states of both front-end modes, the product's own value kept.
    DeviceState states[2];
    {
        RememberedParameter fe;
        bool found = false;
        if (HRESULT hr = params.FrontEndMode(&fe, &found); FAILED(hr))
            return hr;
        // Its scope ends before the patching, so the front-end mode is back at the product's value
        // by then, also after a failure in the loop.
        Restore restore(params);
        if (found)
            restore.remembered.push_back(fe);
        // Without a front-end mode parameter nothing moves between the two passes, and non-zero
        // levels then give ratios of 1.
        for (int mode = 0; mode < 2; ++mode) {
            if (found)
                if (HRESULT hr = params.SetValue(fe.paramId, mode); FAILED(hr))
                    return hr;
            ParameterState s;
            if (HRESULT hr = params.CurrentState(&s); FAILED(hr))
                return hr;
            states[mode] = std::move(s.device);
        }
    }
    if (HRESULT hr = PatchConfiguration(layer, cfg, m, &states[0], &states[1]); FAILED(hr))
        return hr;

    if (cfg.header[2] == 2) {
        TrimmerSlots slots{};
        const auto ids = Ids(cfg);
        // Trimmer k takes the k-th id of the list. The tone id keeps its place, so the ids after
        // it do not move up, but its slot gets no parameter here.
        for (int k = 0; k < 8; ++k) {
            TrimmerSlot& s = slots[static_cast<std::size_t>(k)];
            s.trimmer = k;
            if (static_cast<std::size_t>(k) < ids.size() &&
                ids[static_cast<std::size_t>(k)].id != kLowBatteryToneId) {
                s.paramId = ids[static_cast<std::size_t>(k)].id;
                s.width = 16;
            }
        }
        if (HRESULT hr = ProgramVectorPage(layer, cfg, m, slots); FAILED(hr))
            return hr;
    }
    if (HRESULT hr = m.Burn(verify); FAILED(hr))
        return hr;

    // Locked unless header[2] is 2 and no trimmer-compatible parameter exists. The layer takes
    // over the configuration only after the burn has succeeded.
    bool locked = true;
    if (cfg.header[2] == 2) {
        std::vector<RememberedParameter> trimmers;
        if (HRESULT hr = params.TrimmerCompatible(&trimmers); FAILED(hr))
            return hr;
        locked = !trimmers.empty();
    }
    return layer.ApplyConfiguration(cfg, locked);
}

HRESULT BurnMemoryLuts(Rundle& layer, IProgrammer2* prg, EarConstants ear,
                       const ProductConfiguration& cfg, ConfigurationParameters& params, int memory,
                       bool verify) {
    ControlMemory m;
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    int produced = 0;
    if (HRESULT hr = ProgramLuts(layer, cfg, m, params, 0, 1, memory, &produced); FAILED(hr))
        return hr;
    // With no table for this memory there is nothing to write, so the burn is skipped and the call
    // succeeds.
    return produced > 0 ? m.Burn(verify) : S_OK;
}

} // namespace rundle
