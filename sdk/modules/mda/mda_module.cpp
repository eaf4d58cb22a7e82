// TMDAModule: one byte buffer and its three big-endian views.
#include "modules/mda/mda_module.h"

#include <vector>

#include "com/module.h"
#include "core/model/base_module.h"

namespace marlix {
namespace {

// Keeps one byte list and derives the word and integer views from it on demand. A get builds a new
// list from the current bytes; a put flattens the given values to bytes and replaces the buffer.
// The private Out and Put wrap these property methods, check for null and turn raised errors into
// HRESULTs. FinalConstruct has to run first, since it creates the buffer the other methods use.
// Copy and compare also work on the bytes, whichever view wrote them.
template <class T, class List>
std::vector<T> ItemsOf(List* list) {
    LONG n = 0;
    CheckHr(list->get_Count(&n));
    std::vector<T> out(static_cast<size_t>(n));
    for (LONG i = 0; i < n; ++i)
        CheckHr(list->get_Items(i, &out[static_cast<size_t>(i)]));
    return out;
}

class TMDAModule final : public TBaseModule<TMDAModule, IMDAModule> {
    using Base = TBaseModule<TMDAModule, IMDAModule>;

public:
    static constexpr const char* kProgId = PROGID_MDAModule;

    HRESULT FinalConstruct() {
        // Creating the list can fail. Done here under Guard, the failure can be returned as an
        // HRESULT, which a constructor could not do.
        return Guard(IMDAModule::iid, [&] { fBuffer = CreateList<IByteList>(); });
    }

    HRESULT get_IntegerData(IIntegerList** out) override {
        return Out(out, [&] {
            const std::vector<BYTE> b = Bytes();
            ComPtr<IIntegerList> list = CreateList<IIntegerList>();
            // A last group of fewer than four bytes still gives an integer: six bytes make two.
            for (size_t i = 0; i < b.size(); i += 4) {
                uint32_t v = 0;
                // Bytes past the end count as zero at the low end, so 1, 2, 3 becomes 0x01020300,
                // which is 16909056.
                for (size_t k = 0; k < 4; ++k)
                    v = v << 8 | (i + k < b.size() ? b[i + k] : 0u);
                CheckHr(list->Add(static_cast<LONG>(v)));
            }
            return list;
        });
    }
    HRESULT put_IntegerData(IIntegerList* value) override {
        return Put(value, [&] {
            std::vector<BYTE> b;
            // The cast to unsigned keeps the bit pattern of negative values: -2 is stored as FF FF
            // FF FE. The buffer length becomes a multiple of four, so three bytes read as integers
            // and put back become four.
            for (LONG v : ItemsOf<LONG>(value))
                for (int shift : {24, 16, 8, 0})
                    b.push_back(static_cast<BYTE>((static_cast<uint32_t>(v) >> shift) & 0xFF));
            // The caller's list has been read in full by now, so an error while reading it leaves
            // the old bytes in place.
            SetBytes(b);
        });
    }
    HRESULT get_WordData(IWordList** out) override {
        return Out(out, [&] {
            const std::vector<BYTE> b = Bytes();
            ComPtr<IWordList> list = CreateList<IWordList>();
            for (size_t i = 0; i < b.size(); i += 2) {
                // Only the low byte can be missing, as the loop condition guarantees b[i]. The
                // bytes 1, 2, 3 give 0x0102 and 0x0300, or 258 and 768.
                const unsigned low = i + 1 < b.size() ? b[i + 1] : 0u;
                CheckHr(list->Add(static_cast<USHORT>(b[i] << 8 | low)));
            }
            return list;
        });
    }
    HRESULT put_WordData(IWordList* value) override {
        return Put(value, [&] {
            std::vector<BYTE> b;
            for (USHORT w : ItemsOf<USHORT>(value)) {
                b.push_back(static_cast<BYTE>(w >> 8));
                b.push_back(static_cast<BYTE>(w & 0xFF));
            }
            SetBytes(b);
        });
    }
    HRESULT get_ByteData(IByteList** out) override {
        return Out(out, [&] {
            ComPtr<IByteList> copy = CreateList<IByteList>();
            CheckHr(fBuffer->AssignTo(copy.get()));
            return copy;
        });
    }
    HRESULT put_ByteData(IByteList* value) override {
        // The contents are copied into the existing buffer; the caller's list itself is not kept.
        return Put(value, [&] { CheckHr(value->AssignTo(fBuffer.get())); });
    }

protected:
    GUID DoGetGuid() override { return CLSID_MDAModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IMDAModule::iid;
    }

    // Paired with a PSL that knows its device's block length: the buffer grows to it.
    void Set_PSL(IBasePSL* value) override {
        // The base call comes first because fPSL is read right after it. Without a PSL the buffer
        // stays as it is.
        Base::Set_PSL(value);
        if (!fPSL)
            return;
        ComPtr<IDevice> device;
        CheckHr(fPSL->get_Device(device.put()));
        ComPtr<IMDAHelper> helper = QueryAs<IMDAHelper>(fPSL.get());
        if (!device || !helper)
            return;
        LONG length = 0;
        CheckHr(helper->GetMDAByteLength(&length));
        LONG count = 0;
        CheckHr(fBuffer->get_Count(&count));
        // The buffer only grows: with 5 bytes and a length of 192, 187 zeros are added, while a
        // buffer already long enough is left alone.
        for (; count < length; ++count)
            CheckHr(fBuffer->Add(0));
    }

    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<IMDAModule> d = QueryAs<IMDAModule>(dest);
        if (!d)
            RaiseCOMError(CC_MDA_MODULE, OC_INCOMPATIBLE_PARAM);
        // Assigning a module to itself ends here, after the type check, without rewriting the
        // buffer.
        if (SameObject(d.get(), GetControllingUnknown()))
            return;
        ComPtr<IByteList> copy;
        CheckHr(get_ByteData(copy.put()));
        CheckHr(d->put_ByteData(copy.get()));
    }
    // The bytes alone decide.
    bool DoEqualTo(IBaseModule* source) override {
        // The answer of the base comparison is dropped, but an error it raises still ends the
        // call.
        Base::DoEqualTo(source);
        ComPtr<IMDAModule> s = QueryAs<IMDAModule>(source);
        if (!s)
            RaiseCOMError(CC_MDA_MODULE, OC_INCOMPATIBLE_PARAM);
        ComPtr<IByteList> theirs;
        CheckHr(s->get_ByteData(theirs.put()));
        VARIANT_BOOL eq = VARIANT_FALSE;
        CheckHr(fBuffer->EqualTo(theirs.get(), &eq));
        return IsTrue(eq);
    }

private:
    // The caller's pointer is cleared before the list is built, so a failed get leaves null there
    // and not an old value. Detach then passes the reference on, and the caller has to release it.
    template <class I, class F>
    HRESULT Out(I** out, F&& make) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(IMDAModule::iid, [&] { *out = make().Detach(); });
    }
    // A null list leaves the buffer as it is.
    template <class L, class F>
    HRESULT Put(L* value, F&& store) {
        // The null check sits inside Guard so that its error, too, comes back as an HRESULT. The
        // store functions rely on it and use the list without checking again.
        return Guard(IMDAModule::iid, [&] {
            if (!value)
                RaiseCOMError(CC_MDA_MODULE, OC_UNASSIGNED_PARAM);
            store();
        });
    }
    std::vector<BYTE> Bytes() { return ItemsOf<BYTE>(fBuffer.get()); }
    void SetBytes(const std::vector<BYTE>& b) {
        // Clearing first makes the new bytes replace the old ones entirely, so the buffer can also
        // become shorter.
        CheckHr(fBuffer->Clear());
        for (BYTE v : b)
            CheckHr(fBuffer->Add(v));
    }

    ComPtr<IByteList> fBuffer;
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_MDAModule, &TMDAModule::CreateInstance, PROGID_MDAModule,
                                    LIBID_MarlixMDAModule),
    },
    {},
    nullptr,
    {
        {IMDAModule::iid, "IMDAModule"},
    },
    {LIBID_MarlixMDAModule, "1.0", "MarlixMDAModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
