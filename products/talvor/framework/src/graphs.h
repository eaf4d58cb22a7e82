// A graph of a Talvor product. It holds its product without a count; the product detaches
// its graphs before it goes, so a graph a client keeps fails cleanly afterwards.
#pragma once

#include <memory>
#include <mutex>

#include "brovik/product.h"
#include "com/bstr.h"
#include "com/object.h"
#include "talvor/algorithm.h"

namespace talvor {

class TalvorProduct;

class Graph : public com::ComObject<Graph, IGraph, IGraph2, ISupportErrorInfo> {
public:
    explicit Graph(int number) : number_(number) {}

    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    HRESULT get_Title(BSTR* out) override { return title_.CopyTo(out); }
    HRESULT get_ChannelCount(SHORT* out) override;
    HRESULT get_KeyFrequencies(IValueList** out) override;
    HRESULT get_KeyInputLevels(IValueList** out) override;
    HRESULT Prepare() override;
    HRESULT CalcPoint(double inputlevel, double freq, INT chan, double* out) override;
    HRESULT CalcPointByFreqIndex(double inputlevel, LONG freqindex, INT chan, double* out) override;

    HRESULT Attach(ICore* core, TalvorProduct* product, bool acoustic,
                   std::unique_ptr<GraphCalculator> calculator);
    void Detach();
    const com::Bstr& Name() const { return name_; }

private:
    HRESULT Unavailable() const;

    std::recursive_mutex mutex_;
    const int number_;
    com::Bstr name_, title_;
    ComPtr<IValueList> keyFrequencies_, keyInputLevels_;
    std::unique_ptr<GraphCalculator> calculator_;
    TalvorProduct* product_ = nullptr;
};

} // namespace talvor
