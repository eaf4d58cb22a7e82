/*
 * Moves parameter values between a product's COM objects and plain slot arrays, and reads its
 * controller name, trimmer flags and serial text. Failing calls become exceptions in CheckHr,
 * while Item and Required also refuse a null result, since a COM call can succeed and still return
 * nothing. No state is kept between calls: the caller passes the interfaces in, and those obtained
 * here go with their ComPtr variables. TransferParameters does its checks before it copies
 * anything, and TrimmerState builds on ControllerName.
 */
#include "brovik_product.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/safearray.h"
#include "com/variant.h"

namespace corvane {

void CheckHr(HRESULT hr) {
    // S_FALSE and other success codes pass too, so a caller that cares about them has to look at
    // the result itself.
    if (SUCCEEDED(hr))
        return;
    std::string text = com::TakeErrorDescription();
    // Without a text the message carries the code, for E_FAIL "The device call failed
    // (0x80004005).".
    if (text.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        text = std::string("The device call failed (") + code + ").";
    }
    throw DeviceFailure(hr, text);
}

namespace brovik {
namespace {

// The key's variant type decides the lookup: a string finds a parameter by name, a number by its
// index. It is copied because get_Item takes a pointer to a variant that is not const.
ComPtr<IParameter> Item(IParameters* params, const com::Variant& key) {
    com::Variant k(key);
    ComPtr<IParameter> p;
    CheckHr(params->get_Item(&k, p.put()));
    if (!p)
        throw DeviceFailure(E_POINTER, "The product returned no parameter.");
    return p;
}

LONG Count(IParameters* params) {
    LONG n = 0;
    CheckHr(params->get_Count(&n));
    return n;
}

// Hands the pointer back, so it can wrap an argument, as in MemoryParameter, or stand alone as a
// check, as in TransferParameters. `what` completes the message.
template <class T>
ComPtr<T> Required(ComPtr<T> p, const char* what) {
    if (!p)
        throw DeviceFailure(E_POINTER, std::string("The product returned no ") + what + ".");
    return p;
}

} // namespace

EarConstants Ear(int side) {
    // Side 0 is the left ear; any other number counts as the right one.
    return side == 0 ? fLeft : fRight;
}

std::string ControllerName(IProduct* product) {
    ComPtr<IControllerInfo> info;
    CheckHr(product->get_ControllerInfo(info.put()));
    // A product without controller information gets an empty name instead of an error, which
    // TrimmerState then treats like any other controller.
    if (!info)
        return {};
    com::Bstr name;
    CheckHr(info->get_Name(name.put()));
    return name.Utf8();
}

LONG MemoryParameter(IMemory* memory, const char* name) {
    ComPtr<IParameters> params;
    CheckHr(memory->get_Parameters(params.put()));
    LONG value = 0;
    // The temporary pointers live until the end of the whole expression, so the raw pointer passed
    // to Item stays valid during the call.
    CheckHr(Item(Required(params, "parameters").get(), com::Variant(name))->get_Value(&value));
    return value;
}

void SetMemoryParameter(IMemory* memory, const char* name, LONG value) {
    ComPtr<IParameters> params;
    CheckHr(memory->get_Parameters(params.put()));
    CheckHr(Item(Required(params, "parameters").get(), com::Variant(name))->put_Value(value));
}

bool MemoryValid(IMemory* memory) {
    // Only DeviceFailure turns into false; an exception of another type still reaches the caller.
    try {
        return MemoryParameter(memory, "Valid") != 0;
    } catch (const DeviceFailure&) {
        return false;
    }
}

void TransferParameters(IProduct* product, MemoryParameters& memory, MemoryParameters& memoryA,
                        const ExtendedMap& map, bool extended, bool intoProduct) {
    ComPtr<IParameters> internal;
    CheckHr(product->get_IntParameters(internal.put()));
    Required(internal, "parameters");
    const LONG count = Count(internal.get());
    // A map that holds nothing but 255 entries counts as empty.
    const bool mapFilled = std::any_of(map.begin(), map.end(),
                                       [](std::uint8_t e) { return e != kNoExtendedParameter; });
    // Checked even when the extended slots are left alone, so a product whose parameters
    // would overlap them is refused at its first read.
    CheckInternalParameterCount(count, mapFilled);
    // When this is false the product is not even asked for its extended parameters.
    const bool mapUsed = extended && mapFilled;
    ComPtr<IParameters> external;
    if (mapUsed) {
        CheckHr(product->get_ExtParameters(external.put()));
        Required(external, "extended parameters");
        const LONG extCount = Count(external.get());
        // The whole map is checked before the first value is copied, so a bad index cannot stop a
        // transfer half way.
        for (const std::uint8_t index : map)
            if (index != kNoExtendedParameter)
                CheckParameterIndex(index, extCount, "The extended parameter map");
    }

    // Values are gathered first, so that a failing read changes no slot.
    if (!intoProduct) {
        std::vector<LONG> values(static_cast<std::size_t>(count));
        for (LONG i = 0; i < count; ++i)
            CheckHr(Item(internal.get(), com::Variant(i))
                        ->get_Value(&values[static_cast<std::size_t>(i)]));
        std::array<LONG, kExtendedSlots> ext{};
        if (mapUsed)
            for (int j = 0; j < kExtendedSlots; ++j)
                if (map[static_cast<std::size_t>(j)] != kNoExtendedParameter)
                    CheckHr(
                        Item(external.get(), com::Variant(LONG{map[static_cast<std::size_t>(j)]}))
                            ->get_Value(&ext[static_cast<std::size_t>(j)]));
        std::copy(values.begin(), values.end(), memory.begin());
        // With map[2] = 7, extended parameter 7 lands in slot 122. An entry of 255 leaves its slot
        // in memoryA as it was.
        if (mapUsed)
            for (int j = 0; j < kExtendedSlots; ++j)
                if (map[static_cast<std::size_t>(j)] != kNoExtendedParameter)
                    memoryA[static_cast<std::size_t>(kExtendedFirstSlot + j)] =
                        ext[static_cast<std::size_t>(j)];
        return;
    }
    // In this direction the values go out one by one, so a failing put ends the transfer with the
    // earlier parameters already set.
    for (LONG i = 0; i < count; ++i)
        CheckHr(
            Item(internal.get(), com::Variant(i))->put_Value(memory[static_cast<std::size_t>(i)]));
    if (mapUsed)
        for (int j = 0; j < kExtendedSlots; ++j)
            if (map[static_cast<std::size_t>(j)] != kNoExtendedParameter)
                CheckHr(Item(external.get(), com::Variant(LONG{map[static_cast<std::size_t>(j)]}))
                            ->put_Value(memoryA[static_cast<std::size_t>(kExtendedFirstSlot + j)]));
}

// Each test that settles the answer returns at once. Another controller or a field product gives
// (false, false), and a product in trimmer mode gives (true, false). Otherwise the internal
// parameters decide: (true, false) if one of them is trimmer compatible, (true, true) if none is.
std::pair<bool, bool> TrimmerState(IProduct* product) {
    bool notField = false;
    bool noTrimmerUse = false;
    if (ControllerName(product) != "KM7031")
        return {notField, noTrimmerUse};
    ComPtr<ITalvorProduct> talvor = ComPtr<IProduct>(product).As<ITalvorProduct>();
    Required(talvor, "Talvor product interface");
    VARIANT_BOOL field = VARIANT_FALSE;
    CheckHr(talvor->IsFieldProduct(&field));
    if (field)
        return {notField, noTrimmerUse};
    notField = true;
    VARIANT_BOOL trimmerMode = VARIANT_FALSE;
    CheckHr(talvor->InTrimmerMode(&trimmerMode));
    if (trimmerMode)
        return {notField, noTrimmerUse};
    noTrimmerUse = true;
    ComPtr<IParameters> internal;
    CheckHr(product->get_IntParameters(internal.put()));
    Required(internal, "parameters");
    const LONG count = Count(internal.get());
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IParameter3> p = Item(internal.get(), com::Variant(i)).As<IParameter3>();
        VARIANT_BOOL compatible = VARIANT_FALSE;
        // A parameter without IParameter3, or one whose query fails, counts as not compatible; a
        // single compatible one ends the search.
        if (p && SUCCEEDED(p->get_TrimmerCompatible(&compatible)) && compatible) {
            noTrimmerUse = false;
            break;
        }
    }
    // The loop passes over failed queries, so an error text they left is cleared before a later
    // failure could report it as its own.
    com::ClearErrorInfo();
    return {notField, noTrimmerUse};
}

std::string ReadSerialText(IProduct2* product, IProgrammer2* programmer, int side,
                           std::array<std::uint8_t, 33>& scratch) {
    ComPtr<IProductWithUtilities> utilities =
        ComPtr<IProduct2>(product).As<IProductWithUtilities>();
    Required(utilities, "utility interface");
    constexpr LONG kScratchBytes = 32;
    // The calls build on one another: the scratch area gets its size, its memory object is
    // fetched, the programmer reads into that object, and the utility interface turns it into
    // bytes.
    CheckHr(utilities->InitScratch(kScratchBytes));
    ComPtr<IMemory> memory;
    CheckHr(product->GetFull(fScratch, memory.put()));
    Required(memory, "scratch memory");
    // ReadEx takes the memory as an in/out pointer and may replace it. The reference is therefore
    // given up here, and whatever comes back is taken over before the result is checked; otherwise
    // a throw would leak it.
    IMemory* inout = memory.Detach();
    const HRESULT read = programmer->ReadEx(Ear(side), -1, &inout);
    memory = ComPtr<IMemory>::Attach(inout);
    CheckHr(read);
    Required(memory, "scratch memory");
    com::SafeArray array;
    CheckHr(utilities->MemoryToScratchArraySafe(memory.get(), kScratchBytes, array.put()));
    std::vector<std::uint8_t> bytes;
    CheckHr(com::ReadArrayIn(array.get(), -1, bytes));
    // More than the area asked for is a bad reply: only its 32 bytes are kept.
    if (bytes.size() > static_cast<std::size_t>(kScratchBytes))
        bytes.resize(kScratchBytes);
    const std::string text = SerialFromScratch(bytes);
    // The caller's buffer is touched only once the text has been worked out, so a failing read
    // leaves its old bytes. At most 32 of the 33 bytes are filled, which keeps a zero at the end.
    scratch.fill(0);
    std::copy(bytes.begin(), bytes.end(), scratch.begin());
    return text;
}

} // namespace brovik
} // namespace corvane
