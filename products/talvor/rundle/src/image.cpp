// Placeholder: the memory map, page codec, images, LUTs and scratch are not written yet.
#include "rundle/rundle.h"

namespace rundle {

HRESULT Rundle::SetCore(ICore* core) {
    core_ = ComPtr<ICore>(core);
    initialised_ = core != nullptr;
    return S_OK;
}
HRESULT Rundle::AddScratchPage(int page) {
    scratchPages_.push_back(page);
    return S_OK;
}
HRESULT Rundle::GetMemoryImage(LocationConstants, MemoryConstants, IMemory**, DeviceState&,
                               IMemory**) {
    return E_NOTIMPL;
}
HRESULT Rundle::DecodeMemory(IMemory*, DeviceState*) {
    return E_NOTIMPL;
}
HRESULT Rundle::GetFull(MemoryConstants, IMemory**) {
    return E_NOTIMPL;
}
void Rundle::EncodePage(int, const DeviceState&, const Quantities&, Page* out) const {
    bits::ClearBits(*out);
}
void Rundle::DecodePage(int, const Page&, DeviceState*) {}
HRESULT Rundle::EnableToneGenerator(IProgrammer2*, EarConstants, bool) {
    return E_NOTIMPL;
}
HRESULT Rundle::ReadVCLevel(IProgrammer2*, EarConstants, double*) {
    return E_NOTIMPL;
}
HRESULT Rundle::ReadLevelDetectors(IProgrammer2*, EarConstants, LONG, double*, LONG*) {
    return E_NOTIMPL;
}
HRESULT Rundle::GetLutValues(DeviceState&, LONG, LONG, LONG*, LONG*) {
    return E_NOTIMPL;
}
HRESULT Rundle::GetLutDims(LONG, LONG, LONG*, LONG*) {
    return E_NOTIMPL;
}
HRESULT Rundle::ComputeLut(int, std::span<DeviceState>, bool, double, Page*) {
    return E_NOTIMPL;
}
HRESULT Rundle::ResetDevice(IProgrammer2*, EarConstants) {
    return E_NOTIMPL;
}
HRESULT Rundle::InitScratch(LONG) {
    return E_NOTIMPL;
}
HRESULT Rundle::ScratchArrayToMemory(const unsigned char*, LONG, IMemory**) {
    return E_NOTIMPL;
}
HRESULT Rundle::MemoryToScratchArray(IMemory*, LONG, unsigned char*, LONG*) {
    return E_NOTIMPL;
}

} // namespace rundle
