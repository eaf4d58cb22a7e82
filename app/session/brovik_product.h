// What the product access does with one device-support product, its memories and the open
// programmer, as functions over the core's interfaces and plain slot arrays: the parameter
// transfer both ways, the identity and validity parameters of a memory, the trimmer state of a
// Talvor product and the serial number of its scratch area.
//
// Errors: a failing core, product or programmer call throws DeviceFailure with the text of
// its error object (the code when there is none); an index outside its bounds throws
// AccessError (access_values.h). Nothing is changed when a check fails.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "access_values.h"
#include "brovik/product.h"
#include "brovik/programmer.h"
#include "com/unknown.h"
#include "session_record.h"

namespace corvane {

// A failing call of a device stack; what() is the error object's text.
class DeviceFailure : public std::runtime_error {
public:
    DeviceFailure(HRESULT hr, const std::string& text) : std::runtime_error(text), hr_(hr) {}
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

// Throws DeviceFailure for a failure, with the calling thread's error object's text (taken).
void CheckHr(HRESULT hr);

using ExtendedMap = std::array<std::uint8_t, kExtendedSlots>;

namespace brovik {

EarConstants Ear(int side);

// The product's controller name ("KM7031", "KM7049", ...).
std::string ControllerName(IProduct* product);
// The Value of a memory's parameter by name.
LONG MemoryParameter(IMemory* memory, const char* name);
void SetMemoryParameter(IMemory* memory, const char* name, LONG value);
// The memory's "Valid" parameter is not 0; false also when it cannot be read.
bool MemoryValid(IMemory* memory);

// Copies between the product's parameters and a memory's slots: internal parameter i is slot
// i of `memory`; with `extended`, the extended parameter map[j] (j = 0..20, not 255) is slot
// 120 + j of `memoryA`. Refuses, before anything changes, more internal parameters than the
// slots hold (more than 120 while the extended map maps any parameter, `extended` or not) and
// a map entry outside the product's extended parameters.
void TransferParameters(IProduct* product, MemoryParameters& memory, MemoryParameters& memoryA,
                        const ExtendedMap& map, bool extended, bool intoProduct);

// (not a field product, no trimmer use) of a "KM7031" product; both false for any other.
std::pair<bool, bool> TrimmerState(IProduct* product);

// Reads the product's 32-byte scratch area through the programmer (memory -1) into
// `scratch` and returns the serial text it holds.
std::string ReadSerialText(IProduct2* product, IProgrammer2* programmer, int side,
                           std::array<std::uint8_t, 33>& scratch);

} // namespace brovik
} // namespace corvane
