// Placeholder: the graph settings are kept, no spectra are built.
#include "rundle/rundle.h"

namespace rundle {

HRESULT Rundle::SetTransducers(TransducerTable microphone, TransducerTable telecoil,
                               TransducerTable output1, TransducerTable output2) {
    env_.microphone = microphone;
    env_.telecoil = telecoil;
    env_.output1 = output1;
    env_.output2 = output2;
    return S_OK;
}
HRESULT Rundle::SetSourceType(InputTypeConstants type) {
    env_.sourceType = type;
    return S_OK;
}
HRESULT Rundle::SetUseCalibration(bool use) {
    env_.useCalibration = use;
    return S_OK;
}
HRESULT Rundle::SetGraphFrequencies(LONG, const double*) {
    return E_NOTIMPL;
}
HRESULT Rundle::CreateGraph(int number, std::unique_ptr<GraphCalculator>* out) {
    return CreateGraphCalculator(number, own_, env_, progId_, out);
}
HRESULT Rundle::Quantify(const DeviceState& state, Variant variant, Quantities* out) const {
    return ComputeQuantities(state, own_, env_, variant, out, progId_);
}

} // namespace rundle
