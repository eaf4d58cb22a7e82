// The request conventions of the layer's device operations: a control memory from the
// programmer, requests added to it, then one Write, ReadEx or Burn for the whole memory.
// Programmer errors are returned unchanged; queued requests go with the memory.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "brovik/core.h"
#include "brovik/programmer.h"
#include "com/unknown.h"

namespace rundle {

using PageBytes = std::array<std::uint8_t, 32>;

class ControlMemory {
public:
    // GetEmpty (ear, 0, "KM7031") on the programmer.
    HRESULT Open(IProgrammer2* prg, EarConstants ear);

    // One request; data may be empty (a read or a command).
    HRESULT Add(LONG address, LONG subAddress, bool absolute,
                const std::vector<std::uint8_t>& data = {});
    HRESULT AddPage(LONG address, LONG subAddress, bool absolute, const PageBytes& data);
    HRESULT Clear();

    HRESULT Write();
    HRESULT Burn(bool verify);
    // ReadEx (ear, -1); the replies are the data of the returned memory's requests, in order.
    HRESULT Read(std::vector<std::vector<std::uint8_t>>* replies);

    IMemory* Memory() const { return memory_.get(); }
    IRequests* Requests() const { return requests_.get(); }

private:
    IProgrammer2* prg_ = nullptr;
    EarConstants ear_ = fLeft;
    ComPtr<IMemory> memory_;
    ComPtr<IRequests> requests_;
};

// The data of every request of a memory, in order.
HRESULT RequestData(IMemory* memory, std::vector<std::vector<std::uint8_t>>* out);

} // namespace rundle
