// The lookup tables: the field map of the parameter ids, the field values and widths of an
// id, and the tables computed over several states.
#include <algorithm>
#include <array>
#include <vector>

#include "codec.h"
#include "page_codec.h"
#include "rundle/errors.h"
#include "rundle/lut.h"
#include "rundle/rundle.h"

namespace rundle {
namespace {

// One parameter id with its bit fields in the order callers receive them. The positions repeat
// those used by EncodeLayoutPage, so moving a field there means moving it here too.
struct FieldRow {
    long pid;
    std::vector<LutField> fields;
};

const std::vector<FieldRow>& FieldTable() {
    // Ids 64 to 72 name page 2 (and page 6 for the first field of 67 to 69) as the table
    // has always had them; the encoder keeps those stages in page 7, and no caller reads them.
    auto eq = [](int page) {
        // These are the five coefficient fields of a filter that PutBiquad writes at base 164: two
        // flag bits at 164 and 165, then 16-bit words from 166 up to 245.
        return std::vector<LutField>{{page, 166, 181},
                                     {page, 182, 197},
                                     {page, 198, 213},
                                     {page, 214, 229},
                                     {page, 230, 245}};
    };
    // Built once, on first use, and kept for the life of the program. LutFieldsOf hands out spans
    // into these vectors, so the rows must not change after that.
    static const std::vector<FieldRow> rows = [&] {
        std::vector<FieldRow> r{
            {1, {{3, 34, 49}, {3, 50, 65}}},
            {3, {{5, 154, 173}, {5, 60, 79}}},
            {4, {{4, 154, 173}, {4, 60, 79}}},
            {5, {{5, 134, 153}}},
            {6, {{4, 134, 153}}},
            {7, {{5, 107, 126}, {5, 127, 133}}},
            {8, {{4, 107, 126}, {4, 127, 133}}},
            {9, {{5, 80, 99}, {5, 100, 106}}},
            {10, {{4, 80, 99}, {4, 100, 106}}},
            {11, {{5, 53, 59}}},
            {12, {{4, 53, 59}}},
            {13, {{5, 1, 20}, {5, 21, 40}}},
            {14, {{4, 1, 20}, {4, 21, 40}}},
            {31, {{8, 58, 77}, {8, 78, 97}, {8, 98, 106}}},
            {38, {{8, 146, 156}}},
            {45, {{8, 138, 145}}},
            {57,
             {{2, 3, 18},
              {2, 19, 34},
              {2, 35, 50},
              {2, 51, 66},
              {2, 67, 82},
              {2, 85, 100},
              {2, 101, 116},
              {2, 117, 132},
              {2, 133, 148},
              {2, 149, 164}}},
            {59, {{6, 2, 17}, {6, 18, 33}, {6, 34, 49}, {6, 50, 65}, {6, 66, 81}}},
        };
        for (long pid : {61, 62, 63})
            r.push_back({pid, eq(6)});
        for (long pid : {64, 65, 66})
            r.push_back({pid, {{2, 2, 17}, {2, 18, 33}, {2, 34, 49}, {2, 50, 65}, {2, 66, 81}}});
        for (long pid : {67, 68, 69})
            r.push_back(
                {pid, {{6, 84, 99}, {2, 100, 115}, {2, 116, 131}, {2, 132, 147}, {2, 148, 163}}});
        for (long pid : {70, 71, 72})
            r.push_back({pid, eq(2)});
        r.push_back({73, {{8, 21, 38}, {8, 39, 56}}});
        for (long pid : {74, 75, 76})
            r.push_back(
                {pid, {{6, 84, 99}, {6, 100, 115}, {6, 116, 131}, {6, 132, 147}, {6, 148, 163}}});
        return r;
    }();
    return rows;
}

// Page -1 matches no encoder case. A definition with this source has to leave ComputeLut through
// its skip or zeroPage exit, which both come before the source is used.
constexpr LutField kNoSource{-1, 0, -1};

// The source of 128 covers bits 0 to 44 of page 12, exactly the span EncodeTone fills: 16 bits of
// frequency, 9 of period and 20 of level.
constexpr std::array<LutDefinition, 5> kDefinitions{{
    {128, {0, 0, 0, 0}, 45, false, 0, false, 0, false, false, -1, {12, 0, 44}},
    {153, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1, kNoSource},
    {154, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1, kNoSource},
    {155, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1, kNoSource},
    {156, {0, 0, 0, 0}, 256, false, 0, false, 0, true, false, -1, kNoSource},
}};

// A page as the lookup tables read it: page 12 carries the third tone generator there.
void EncodeSource(int page, const DeviceState& s, const Quantities& q, const OwnPages& own,
                  Page& out) {
    // EncodeLayoutPage has no case for page 12 and would return it cleared. EncodeTone does not
    // clear its target, so that is done here.
    if (page == 12) {
        bits::ClearBits(out);
        EncodeTone(q.tones[2], out);
        return;
    }
    EncodeLayoutPage(page, s, q, own, out);
}

} // namespace

// An unknown id gives an empty span, which the callers turn into InvalidParamId.
std::span<const LutField> LutFieldsOf(long pid) {
    for (const FieldRow& r : FieldTable())
        if (r.pid == pid)
            return r.fields;
    return {};
}

std::span<const LutDefinition> LutDefinitions() {
    return kDefinitions;
}

const LutDefinition* FindLutDefinition(int id) {
    for (const LutDefinition& d : kDefinitions)
        if (d.id == id)
            return &d;
    return nullptr;
}

HRESULT Rundle::GetLutDims(LONG pid, LONG max, LONG* data, LONG* actual) {
    // A null data pointer is accepted when max is zero or less; the call then succeeds for a known
    // id with a count of zero.
    if (!actual || (max > 0 && !data))
        return E_POINTER;
    *actual = 0;
    const auto fields = LutFieldsOf(pid);
    if (fields.empty())
        return Error(Code::InvalidParamId, E_RUNDLE, progId_);
    // A short buffer is not an error: id 57 has ten fields, so a max of 4 gives four widths and
    // *actual = 4.
    LONG n = 0;
    for (const LutField& f : fields) {
        if (n >= max)
            break;
        data[n++] = f.Width();
    }
    *actual = n;
    return S_OK;
}

HRESULT Rundle::GetLutValues(DeviceState& state, LONG pid, LONG max, LONG* data, LONG* actual) {
    if (!actual || (max > 0 && !data))
        return E_POINTER;
    *actual = 0;
    if (!initialised_)
        return Error(Code::NotInitialised, E_RUNDLE, progId_);
    Quantities q;
    // The state is computed and checked before the id is looked up, so a state that fails is
    // reported even when the id is unknown too.
    if (HRESULT hr = Quantify(state, Variant::MemoryImage, &q); FAILED(hr))
        return hr;
    if (HRESULT hr = RunChecks(state, q, progId_); FAILED(hr))
        return hr;
    const auto fields = LutFieldsOf(pid);
    if (fields.empty())
        return Error(Code::InvalidParamId, E_RUNDLE, progId_);
    // Each page is encoded at most once per call, when a field first needs it. Id 57 takes all ten
    // of its fields from a single encoding of page 2.
    std::array<Page, kPages> encoded{};
    std::bitset<kPages> done;
    LONG n = 0;
    for (const LutField& f : fields) {
        if (n >= max)
            break;
        const auto page = static_cast<std::size_t>(f.page);
        if (!done.test(page)) {
            EncodeSource(f.page, state, q, own_, encoded[page]);
            done.set(page);
        }
        // The raw word is returned without sign extension, so a 16-bit coefficient word of 0xFFFF
        // comes out as 65535. The widest field in the table has 20 bits, which fits a LONG.
        data[n++] = static_cast<LONG>(codec::Get(encoded[page], f.first, f.last));
    }
    *actual = n;
    return S_OK;
}

HRESULT Rundle::ComputeLut(int lutId, std::span<DeviceState> states, bool scaled, double divisor,
                           Page* out) {
    if (!out)
        return E_POINTER;
    // The page is cleared before any other check, so the early exits below leave it zeroed. An
    // error inside the loop leaves the entries of the states already handled.
    bits::ClearBits(*out);
    if (!initialised_)
        return Error(Code::NotInitialised, E_RUNDLE, progId_);
    const LutDefinition* def = FindLutDefinition(lutId);
    if (!def)
        return Error(Code::InvalidParamId, E_RUNDLE, progId_);
    // Both exits leave a cleared page, and the result tells them apart: S_FALSE for a skipped
    // table, S_OK for one whose content is all zeros.
    if (def->skip)
        return S_FALSE;
    if (def->zeroPage)
        return S_OK;
    // Scaled entries take 16 bits whatever the source width; unscaled ones keep the source's own
    // width, 45 bits for table 128.
    const int width = scaled ? 16 : def->source.Width();
    // Entries past the end of the page would be lost: refuse rather than truncate.
    if (width * static_cast<long>(states.size()) > kPageBits)
        return Error(Code::ScratchPageFull, E_RUNDLE, progId_);
    int bit = 0;
    for (DeviceState& state : states) {
        Quantities q;
        if (HRESULT hr = Quantify(state, Variant::MemoryImage, &q); FAILED(hr))
            return hr;
        if (HRESULT hr = RunChecks(state, q, progId_); FAILED(hr))
            return hr;
        Page source{};
        EncodeSource(def->source.page, state, q, own_, source);
        std::uint64_t value = codec::Get(source, def->source.first, def->source.last);
        if (scaled) {
            // A divisor that is zero, negative or NaN gives 1e300 instead of a division, so that
            // the limit test below reports it as LutOverflow. This relies on kRatioLimit being
            // below that value.
            const double ratio = divisor > 0 ? static_cast<double>(value) / divisor : 1e300;
            if (!(ratio < forms::kRatioLimit))
                return Error(Code::LutOverflow, E_RUNDLE_DEVICE, progId_);
            value = codec::Fixed(ratio, forms::kLutEntry);
        }
        // Entries are packed without gaps in the order of the states: at 45 bits they start at
        // bits 0, 45, 90 and so on.
        codec::Put(*out, bit, bit + width - 1, value);
        bit += width;
    }
    return S_OK;
}

} // namespace rundle
