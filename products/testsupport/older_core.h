// Test double shared by the product libraries' tests.
#pragma once

#include "brovik/core.h"
#include "com/object.h"
#include "com/unknown.h"

namespace products_test {

// A core of an older version: it answers ICore, or ICore and ICore2, by asking the real one.
template <class I>
class OlderCore : public com::ComObject<OlderCore<I>, I> {
public:
    // The core passed in must answer ICore2, even for an OlderCore<ICore>, because each forwarding
    // member goes through real_ with no check for null. The older version lies in what this class
    // answers to, not in the core behind it.
    explicit OlderCore(ICore* real) { real->QueryInterface(ICore2::iid, real_.put_void()); }
    HRESULT get_Programmers(ICatalog** out) override { return real_->get_Programmers(out); }
    HRESULT get_Libraries(ICatalog** out) override { return real_->get_Libraries(out); }
    HRESULT get_Version(BSTR* out) override { return real_->get_Version(out); }
    HRESULT CreateMemory(IControllerInfo* c, IParameters* p, MemoryConstants t,
                         IMemory** out) override {
        return real_->CreateMemory(c, p, t, out);
    }
    HRESULT CreateControllerInfo(BSTR n, INT m, IControllerInfo** out) override {
        return real_->CreateControllerInfo(n, m, out);
    }
    HRESULT CreateParameter(BSTR n, LONG a, LONG b, LONG i, ParameterConstants t, BSTR u,
                            ICreateParameter** out) override {
        return real_->CreateParameter(n, a, b, i, t, u, out);
    }
    HRESULT CreateParameterList(ICreateParameters** out) override {
        return real_->CreateParameterList(out);
    }
    HRESULT CreateValueList(IValueList** out) override { return real_->CreateValueList(out); }
    HRESULT CreateParameter2(BSTR n, LONG a, LONG b, LONG i, ParameterConstants t, BSTR u, LONG c,
                             LONG g, LONG s, IParameter2** out) {
        return real_->CreateParameter2(n, a, b, i, t, u, c, g, s, out);
    }
    HRESULT CreateParamGroupList(IParamGroups** out) { return real_->CreateParamGroupList(out); }
    HRESULT CreateTextList(ITextList** out) { return real_->CreateTextList(out); }
    HRESULT CreateFastValueList(LONG n, double* d, IValueList** out) {
        return real_->CreateFastValueList(n, d, out);
    }
    HRESULT CreateFastTextList(LONG n, BSTR* d, ITextList** out) {
        return real_->CreateFastTextList(n, d, out);
    }

private:
    ComPtr<ICore2> real_;
};

} // namespace products_test
