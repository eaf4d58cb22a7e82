// The calibration store: the device-wide module that holds the instrument's calibration as
// numbered blocks. Its PSL fills it on AcquireData and writes it back on SubmitData.
#include <vector>

#include "core/model/base_module.h"
#include "core/model/model_classes.h"

namespace marlix {
namespace {

// Holds calibration blocks in two parallel sequences, the ids in an integer list and the blocks in
// a vector, where position i of one belongs to position i of the other. Each change has to touch
// both, or ids pair with the wrong blocks. Find and Remove look an id up through FindIndex, which
// moves the id list's cursor, and that same cursor drives BOL, EOL and NextItem. Assigning and
// comparing work on a snapshot from Pairs instead. FinalConstruct creates the id list, so it must
// run before other calls.
class TCalibration : public TBaseModule<TCalibration, ICalibration> {
    using Base = TBaseModule<TCalibration, ICalibration>;

public:
    static constexpr const char* kProgId = PROGID_Calibration;

    HRESULT FinalConstruct() {
        return Guard(ICalibration::iid, [&] { fIDs = CreateList<IIntegerList>(); });
    }

    // Ids are not checked for duplicates; Find then sees the first.
    HRESULT Add(LONG id, IIntegerList* data) override {
        return Guard(ICalibration::iid, [&] {
            // Room is made first because this allocation can throw. Once the id is in,
            // emplace_back needs no new memory, so both sequences keep the same length on failure.
            fBlocks.reserve(fBlocks.size() + 1);
            CheckHr(fIDs->Add(id));
            fBlocks.emplace_back(data);
        });
    }
    HRESULT Remove(LONG id, IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(ICalibration::iid, [&] {
            const LONG index = FindIndex(id);
            // An unknown id leaves the result null and both sequences unchanged.
            if (index < 0)
                return;
            LONG removed = 0;
            CheckHr(fIDs->Remove(index, &removed));
            // The reference is moved out before erase so the block outlives its slot and passes to
            // the caller. With ids 5, 7, 9, removing 7 takes position 1 from both, and the block
            // of 9 moves to position 1.
            ComPtr<IIntegerList> block = std::move(fBlocks[static_cast<size_t>(index)]);
            fBlocks.erase(fBlocks.begin() + index);
            *out = block.Detach();
        });
    }
    HRESULT Clear() override {
        return Guard(ICalibration::iid, [&] {
            CheckHr(fIDs->Clear());
            fBlocks.clear();
            fFoundIndex = -1;
        });
    }
    // An absent id gives null, not an error.
    HRESULT Find(LONG id, IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(ICalibration::iid, [&] {
            const LONG index = FindIndex(id);
            if (index >= 0)
                fBlocks[static_cast<size_t>(index)].CopyTo(out);
        });
    }
    HRESULT get_BOL(VARIANT_BOOL* out) override { return fIDs->get_BOL(out); }
    HRESULT get_EOL(VARIANT_BOOL* out) override { return fIDs->get_EOL(out); }
    HRESULT NextItem(LONG* id, IIntegerList** item) override {
        if (!id || !item)
            return E_POINTER;
        *item = nullptr;
        return Guard(ICalibration::iid, [&] {
            LONG next = 0;
            CheckHr(fIDs->get_NextItem(&next));
            LONG index = 0;
            // The index is read after the advance, so it names the entry just returned; read
            // earlier, it would pair the id with the block before it.
            CheckHr(fIDs->get_ItemIndex(&index));
            *id = next;
            fBlocks[static_cast<size_t>(index)].CopyTo(item);
        });
    }
    HRESULT GoBOL() override { return fIDs->GoBOL(); }

protected:
    GUID DoGetGuid() override { return CLSID_Calibration; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == ICalibration::iid;
    }
    // The blocks are shared with Dest, not copied.
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<ICalibration> d = QueryAs<ICalibration>(dest);
        if (!d)
            RaiseCOMError(CC_CALIBRATION, OC_INCOMPATIBLE_PARAM);
        // Without this stop a store assigned to itself would be emptied and refilled with its own
        // blocks.
        if (SameObject(d.get(), GetControllingUnknown()))
            return;
        // The snapshot holds its own references and is complete before Dest is emptied. If an Add
        // fails midway, Dest keeps just the blocks added so far.
        const std::vector<std::pair<LONG, ComPtr<IIntegerList>>> pairs = Pairs();
        CheckHr(d->Clear());
        for (const auto& [id, block] : pairs)
            CheckHr(d->Add(id, block.get()));
    }
    // Every block of this store must be found equal in Source; Source may hold more.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<ICalibration> s = QueryAs<ICalibration>(source);
        if (!s)
            RaiseCOMError(CC_CALIBRATION, OC_INCOMPATIBLE_PARAM);
        // Tested after the interface check, so an incompatible Source is an error even when the
        // base already found a difference.
        if (!result)
            return false;
        for (const auto& [id, block] : Pairs()) {
            ComPtr<IIntegerList> theirs;
            CheckHr(s->Find(id, theirs.put()));
            // A null on one side only is a difference. Find also gives null for an absent id, so a
            // null block here matches an id that Source lacks.
            if (!theirs || !block) {
                if (theirs.get() != block.get())
                    return false;
                continue;
            }
            VARIANT_BOOL eq = VARIANT_FALSE;
            CheckHr(theirs->EqualTo(block.get(), &eq));
            if (!IsTrue(eq))
                return false;
        }
        return true;
    }

private:
    // The index of the first entry of id, or -1; the cursor ends on the hit or the last entry.
    LONG FindIndex(LONG id) {
        LONG count = 0;
        CheckHr(fIDs->get_Count(&count));
        LONG hit = -1;
        for (LONG i = 0; i < count && hit < 0; ++i) {
            LONG value = 0;
            CheckHr(fIDs->get_Items(i, &value));
            if (value == id)
                hit = i;
        }
        // With ids 4, 8, 8, looking for 8 gives 1, and looking for 9 gives -1 with the cursor on
        // 2. On an empty list the cursor is set to -1.
        CheckHr(fIDs->put_ItemIndex(hit >= 0 ? hit : count - 1));
        fFoundIndex = hit;
        return hit;
    }

    // Reads by index and sets no cursor; the copied pointers keep the blocks alive while the
    // caller works.
    std::vector<std::pair<LONG, ComPtr<IIntegerList>>> Pairs() {
        std::vector<std::pair<LONG, ComPtr<IIntegerList>>> out;
        LONG count = 0;
        CheckHr(fIDs->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            LONG id = 0;
            CheckHr(fIDs->get_Items(i, &id));
            out.emplace_back(id, fBlocks[static_cast<size_t>(i)]);
        }
        return out;
    }

    ComPtr<IIntegerList> fIDs;
    // Entry i belongs to id i of fIDs. An entry may be null, since Add does not check its list.
    std::vector<ComPtr<IIntegerList>> fBlocks;
    LONG fFoundIndex = -1;
};

const com::module::ClassTable classes{{
    MarlixClass(CLSID_Calibration, &TCalibration::CreateInstance, PROGID_Calibration),
}};

} // namespace
} // namespace marlix
