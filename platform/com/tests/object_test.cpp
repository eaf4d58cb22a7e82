/*
 * Tests com::ComObject, com::ClassFactory and com::module by making small objects and comparing
 * the pointers, HRESULTs and counts they give back. Query releases what it obtains, so a count
 * read afterwards shows just the references a test still holds. Tracked reports its construction,
 * final release and destruction to a log that the ComObjectLife fixture installs before an object
 * is made. AggregatingObject creates an AggregatedObject in FinalConstruct and forwards interface
 * requests to it, which gives the aggregation tests an outer and inner pair. The module counters
 * outlive a single test, so they are compared with a value read at its start.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "com/object.h"
#include "test_objects.h"

namespace {

// Listed with its base and a custom interface, opting in to error info.
class Widget : public com::ComObject<Widget, IProbe, IProbe2, ICustom, ISupportErrorInfo> {
public:
    // Each method writes its own number (1, 2, 3), and Derived2Only writes 10 and 20, so a value
    // read back tells which class and which method a call reached.
    HRESULT Ping(LONG* out) override {
        *out = 1;
        return S_OK;
    }
    HRESULT Pong(LONG* out) override {
        *out = 2;
        return S_OK;
    }
    HRESULT Value(LONG* out) override {
        *out = 3;
        return S_OK;
    }
};

// Only the most derived interface is listed; its declared bases answer too.
class Derived2Only : public com::ComObject<Derived2Only, IProbe2> {
public:
    HRESULT Ping(LONG* out) override {
        *out = 10;
        return S_OK;
    }
    HRESULT Pong(LONG* out) override {
        *out = 20;
        return S_OK;
    }
};

// Asks p for iid, checks the HRESULT and gives the reference straight back. The result is good for
// comparing addresses, and may be used only while another reference keeps the object alive.
void* Query(IUnknown* p, const IID& iid, HRESULT expected = S_OK) {
    // Starting from a non-null marker means a failed query has to write null itself. If it left
    // the 1 in place, the Release below would go through a bogus pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(p->QueryInterface(iid, &out), expected);
    if (out)
        static_cast<IUnknown*>(out)->Release();
    return out;
}

// Compares each answer with the address the compiler computes for the same cast, so a wrong
// pointer adjustment between the bases is caught as well as a wrong HRESULT.
TEST(ComObject, QueryInterfaceAnswersListedBasesAndDispatch) {
    ComPtr<Widget> w = Widget::Make();
    // Widget reaches IUnknown along several bases, so a cast has to name the interface to go
    // through. IProbe and ICustom are separate bases, which gives two different starting points
    // for the same queries.
    IUnknown* asProbe = static_cast<IProbe*>(w.get());
    IUnknown* asCustom = static_cast<ICustom*>(w.get());
    struct Case {
        const char* name;
        IID iid;
        IUnknown* expected;
    };
    // IProbe2 derives from IProbe, which derives from IDispatch. The casts to all three compile
    // only because Widget holds that chain once.
    const Case cases[] = {
        {"IProbe", IProbe::iid, static_cast<IProbe*>(w.get())},
        {"IProbe2", IProbe2::iid, static_cast<IProbe2*>(w.get())},
        {"ICustom", ICustom::iid, static_cast<ICustom*>(w.get())},
        {"IDispatch", IDispatch::iid, static_cast<IDispatch*>(w.get())},
        {"ISupportErrorInfo", ISupportErrorInfo::iid, static_cast<ISupportErrorInfo*>(w.get())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Query(asProbe, c.iid), c.expected);
        EXPECT_EQ(Query(asCustom, c.iid), c.expected);
    }
    // One interface that nothing here implements and one well-known interface that Widget lacks
    // must both fail with a null result.
    EXPECT_EQ(Query(asProbe, IID_Unrelated, E_NOINTERFACE), nullptr);
    EXPECT_EQ(Query(asProbe, IClassFactory::iid, E_NOINTERFACE), nullptr);
    EXPECT_EQ(asProbe->QueryInterface(IProbe::iid, nullptr), E_POINTER);
    // Back at the single reference held by w: the successful queries were released by Query, and
    // the refused ones must not have added any.
    EXPECT_EQ(RefCount(asProbe), 1u);

    ComPtr<Derived2Only> d = Derived2Only::Make();
    ComPtr<IProbe> base;
    // IProbe is not listed by Derived2Only and is found through the base_interface of IProbe2. The
    // 10 read below shows that the pointer really leads to this class.
    ASSERT_EQ(d->QueryInterface(IProbe::iid, base.put_void()), S_OK);
    LONG v = 0;
    base->Ping(&v);
    EXPECT_EQ(v, 10);
    // IDispatch lies two steps up the chain, from IProbe2 to IProbe to IDispatch.
    // ISupportErrorInfo is on no step of it and is not listed, so it is refused.
    EXPECT_NE(Query(static_cast<IProbe2*>(d.get()), IDispatch::iid), nullptr);
    EXPECT_EQ(Query(static_cast<IProbe2*>(d.get()), ISupportErrorInfo::iid, E_NOINTERFACE),
              nullptr);
    // Without IDispatch in its chain a class does not answer it.
    ComPtr<PlainObject> plain = PlainObject::Make();
    EXPECT_EQ(Query(static_cast<ICustom*>(plain.get()), IDispatch::iid, E_NOINTERFACE), nullptr);
}

// COM compares objects by their IUnknown pointer, so a query for IUnknown must give one address
// whichever interface it starts from.
TEST(ComObject, IdentityIsTheSameFromEveryInterface) {
    ComPtr<Widget> w = Widget::Make();
    void* fromProbe = Query(static_cast<IProbe*>(w.get()), IUnknown::iid);
    void* fromCustom = Query(static_cast<ICustom*>(w.get()), IUnknown::iid);
    void* fromSupport = Query(static_cast<ISupportErrorInfo*>(w.get()), IUnknown::iid);
    EXPECT_EQ(fromProbe, fromCustom);
    EXPECT_EQ(fromProbe, fromSupport);
    // For an object that is not aggregated, the controlling unknown is that same identity pointer.
    EXPECT_EQ(fromProbe, w->GetControllingUnknown());
}

// The answer follows the list given to ComObject, not what QueryInterface can reach: IDispatch is
// answered by Widget, yet yields S_FALSE here because it is only a base. ISupportErrorInfo is
// listed but does not count itself.
TEST(ComObject, SupportsErrorInfoForExactlyTheListedInterfaces) {
    ComPtr<Widget> w = Widget::Make();
    ComPtr<ISupportErrorInfo> s = ComPtr<IProbe>(w.get()).As<ISupportErrorInfo>();
    ASSERT_TRUE(s);
    for (const IID& iid : {IProbe::iid, IProbe2::iid, ICustom::iid})
        EXPECT_EQ(s->InterfaceSupportsErrorInfo(iid), S_OK);
    for (const IID& iid : {IUnknown::iid, IDispatch::iid, ISupportErrorInfo::iid, IID_Unrelated})
        EXPECT_EQ(s->InterfaceSupportsErrorInfo(iid), S_FALSE);
}

// IDispatch is present without type information or late binding. The out values start at 5, 1 and
// 99, so the checks prove that each call wrote its result, even where it fails.
TEST(ComObject, DispatchIsThin) {
    ComPtr<Widget> w = Widget::Make();
    IDispatch* d = w.get();
    UINT count = 5;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    // With a type info count of 0, even index 0 is out of range.
    EXPECT_EQ(d->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Ping")};
    DISPID id = 99;
    // Ping is a real method of Widget, but names are not looked up, so it is reported as unknown.
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    DISPPARAMS none;
    EXPECT_EQ(
        d->Invoke(DISPID_VALUE, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
        DISP_E_MEMBERNOTFOUND);
}

// Watches its own life and the hooks around it.
class Tracked : public com::ComObject<Tracked, IProbe> {
public:
    struct Log {
        int constructed = 0;
        int finalReleased = 0;
        int destroyed = 0;
    };
    // CreateInstance offers no way to pass constructor arguments, so the tests steer the class
    // through statics. log must point to a live Log whenever an object is built or destroyed.
    static inline Log* log = nullptr;
    static inline HRESULT constructResult = S_OK;
    static inline bool throwInConstructor = false;

    Tracked() {
        // Throws before the count goes up. C++ runs no ~Tracked for an object whose constructor
        // threw, so constructed and destroyed stay in step.
        if (throwInConstructor)
            throw std::runtime_error("cannot build");
        ++log->constructed;
    }
    ~Tracked() override { ++log->destroyed; }
    // Runs after the constructor during creation, and its HRESULT becomes the result of
    // CreateInstance. A failure destroys the object without calling FinalRelease.
    HRESULT FinalConstruct() {
        // References taken and dropped here must not destroy the object.
        AddRef();
        Release();
        return constructResult;
    }
    // Runs before the destructor once the last reference is gone. The pair below must not count as
    // another last release, or finalReleased would pass 1 and the object would be destroyed again.
    void FinalRelease() {
        ++log->finalReleased;
        AddRef(); // a reference taken and dropped while going away
        Release();
    }
    HRESULT Ping(LONG* out) override {
        *out = 0;
        return S_OK;
    }
};

// Resets the statics of Tracked, which would otherwise carry over from the previous test. The log
// is a member of the fixture, so each test starts at zero and no Tracked object may outlive its
// test.
class ComObjectLife : public ::testing::Test {
protected:
    void SetUp() override {
        Tracked::log = &log;
        Tracked::constructResult = S_OK;
        Tracked::throwInConstructor = false;
        before = com::module::ObjectCount();
    }
    Tracked::Log log;
    long before = 0;
};

// Follows one object from 1 reference to 2, 1 and 0. Nothing is destroyed at 1, and the step to 0
// runs FinalRelease and the destructor once each.
TEST_F(ComObjectLife, LastReleaseDestroysOnceAndModuleCounts) {
    IProbe* p = nullptr;
    ASSERT_EQ(Tracked::CreateInstance(nullptr, IProbe::iid, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(com::module::ObjectCount(), before + 1);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(log.destroyed, 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(log.finalReleased, 1);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(com::module::ObjectCount(), before);
}

// Goes through the ways creation can fail: FinalConstruct, a missing interface, a throwing
// constructor and a null out pointer. In each case the caller gets no object and the module count
// ends where it began.
TEST_F(ComObjectLife, FailedConstructionLeavesNothing) {
    Tracked::constructResult = E_ACCESSDENIED;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(Tracked::CreateInstance(nullptr, IProbe::iid, &p), E_ACCESSDENIED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(log.constructed, 1);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(log.finalReleased, 0);
    // Make has no HRESULT to return, so the same failure arrives as an exception. This builds and
    // destroys a second object.
    EXPECT_THROW(Tracked::Make(), com::Error);

    // An interface the class lacks: built, then released again.
    Tracked::constructResult = S_OK;
    EXPECT_EQ(Tracked::CreateInstance(nullptr, ICustom::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(log.destroyed, log.constructed);

    Tracked::throwInConstructor = true;
    // Empties the error info first, so the description read below can only come from the
    // constructor's exception, which CreateInstance turns into E_FAIL.
    com::ClearErrorInfo();
    EXPECT_EQ(Tracked::CreateInstance(nullptr, IProbe::iid, &p), E_FAIL);
    EXPECT_EQ(com::TakeErrorDescription(), "cannot build");
    // The constructor is still set to throw, so E_POINTER instead of E_FAIL shows that the null
    // out pointer is refused before anything is built.
    EXPECT_EQ(Tracked::CreateInstance(nullptr, IProbe::iid, nullptr), E_POINTER);
    EXPECT_EQ(com::module::ObjectCount(), before);
}

// Four threads each do 20000 balanced AddRef and Release pairs. A lost update would leave a count
// other than 1 or destroy the object early. t keeps the object alive, and the count is read only
// after the joins.
TEST_F(ComObjectLife, CountIsAtomicAcrossThreads) {
    ComPtr<Tracked> t = Tracked::Make();
    IProbe* p = t.get();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([p] {
            for (int k = 0; k < 20000; ++k) {
                p->AddRef();
                p->Release();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(RefCount(p), 1u);
    EXPECT_EQ(log.destroyed, 0);
}

// An aggregatable object whose life the tests watch.
class AggregatedObject : public com::ComObject<AggregatedObject, ICustom, ISupportErrorInfo> {
public:
    // Opts in to being created with an outer object; without it CreateInstance answers
    // CLASS_E_NOAGGREGATION, as ProbeObject shows below.
    static constexpr bool kAggregatable = true;
    static inline int alive = 0;
    AggregatedObject() { ++alive; }
    ~AggregatedObject() override { --alive; }
    HRESULT Value(LONG* out) override {
        *out = 55;
        return S_OK;
    }
};

// The outer object: implements IProbe itself and exposes the inner object's interfaces.
class AggregatingObject : public com::ComObject<AggregatingObject, IProbe> {
public:
    // Passes its own identity as the outer object and asks for IUnknown, the one interface allowed
    // at this point. A failure here is returned and so fails the outer object too.
    HRESULT FinalConstruct() {
        return AggregatedObject::CreateInstance(GetControllingUnknown(), IUnknown::iid,
                                                inner_.put_void());
    }
    // Reached for interfaces the outer object does not implement itself. A pointer handed out here
    // counts its references in the outer object, so the caller keeps both alive.
    HRESULT QueryOtherInterface(const IID& iid, void** ppv) {
        return inner_->QueryInterface(iid, ppv);
    }
    HRESULT Ping(LONG* out) override {
        *out = 5;
        return S_OK;
    }
    IUnknown* Inner() const { return inner_.get(); }

private:
    // Holds the inner object's own IUnknown, whose count is separate from the outer one. The pair
    // therefore forms no cycle, and the inner object goes when the outer one is destroyed.
    ComPtr<IUnknown> inner_;
};

TEST(ComAggregation, OuterExposesInnerAndOwnsTheCount) {
    ComPtr<IProbe> outer;
    ASSERT_EQ(AggregatingObject::CreateInstance(nullptr, IProbe::iid, outer.put_void()), S_OK);
    EXPECT_EQ(AggregatedObject::alive, 1);

    ComPtr<ICustom> custom = outer.As<ICustom>();
    ASSERT_TRUE(custom);
    LONG v = 0;
    custom->Value(&v);
    EXPECT_EQ(v, 55);
    // References through the inner object's interfaces count in the outer object.
    EXPECT_EQ(RefCount(outer.get()), 2u);
    // The inner object's interfaces lead back to the outer identity and interfaces.
    EXPECT_EQ(Query(custom.get(), IUnknown::iid), Query(outer.get(), IUnknown::iid));
    // A query on an inner interface is passed to the outer object, so it also reaches IProbe,
    // which the inner object lacks.
    EXPECT_EQ(Query(custom.get(), IProbe::iid), outer.get());
    // The inner object answers ISupportErrorInfo for its own interfaces.
    ComPtr<ISupportErrorInfo> support = custom.As<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ICustom::iid), S_OK);
    // Drops this extra reference so that outer and custom are the last two.
    support = nullptr;

    // Releasing everything through the inner interfaces and the outer frees both.
    outer = nullptr;
    // custom still holds a count on the outer object, so both objects live on until it is released
    // too.
    EXPECT_EQ(AggregatedObject::alive, 1);
    custom = nullptr;
    EXPECT_EQ(AggregatedObject::alive, 0);
}

// inner_ must answer for the inner object alone. If it passed calls on to the outer object, the
// outer could neither query nor release its inner object properly.
TEST(ComAggregation, InnerUnknownDoesNotDelegate) {
    ComPtr<AggregatingObject> outer = AggregatingObject::Make();
    IUnknown* inner = outer->Inner();
    // The inner IUnknown keeps the inner object's own count and answers itself.
    EXPECT_EQ(RefCount(inner), 1u);
    void* self = nullptr;
    ASSERT_EQ(inner->QueryInterface(IUnknown::iid, &self), S_OK);
    EXPECT_EQ(self, inner);
    // One reference is held by inner_ and one by self; neither shows in the outer count.
    EXPECT_EQ(RefCount(inner), 2u);
    inner->Release();
    // It does not answer the outer object's interfaces.
    EXPECT_EQ(Query(inner, IProbe::iid, E_NOINTERFACE), nullptr);
}

TEST(ComAggregation, CreationRules) {
    ComPtr<AggregatingObject> outer = AggregatingObject::Make();
    IUnknown* controlling = outer->GetControllingUnknown();
    void* p = reinterpret_cast<void*>(1);
    // A class that does not opt in refuses an outer object.
    EXPECT_EQ(ProbeObject::CreateInstance(controlling, IUnknown::iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // An aggregated object is created only for IUnknown.
    EXPECT_EQ(AggregatedObject::CreateInstance(controlling, ICustom::iid, &p),
              CLASS_E_NOAGGREGATION);
    // Just the inner object made by outer itself: the refused creation left no second one behind.
    EXPECT_EQ(AggregatedObject::alive, 1);

    IUnknown* inner = nullptr;
    ASSERT_EQ(AggregatedObject::CreateAggregated(controlling, &inner), S_OK);
    EXPECT_EQ(AggregatedObject::alive, 2);
    // This goes to the inner object's own count, so it frees the second object at once and leaves
    // the outer one untouched.
    inner->Release();
    EXPECT_EQ(AggregatedObject::alive, 1);
    // CreateAggregated makes sense only with an outer object, so null is an error here, while
    // CreateInstance takes null as a plain creation.
    EXPECT_EQ(AggregatedObject::CreateAggregated(nullptr, &inner), E_INVALIDARG);
}

// Objects and locks are counted separately. The factory is an object like any other, so it adds
// one, and the probe it creates adds another.
TEST(ComClassFactory, CreatesAndCountsInTheModule) {
    const long objects = com::module::ObjectCount();
    const long locks = com::module::LockCount();
    ComPtr<IClassFactory> factory = com::ClassFactory<ProbeObject>::Make();
    ASSERT_TRUE(factory);
    EXPECT_EQ(com::module::ObjectCount(), objects + 1); // the factory itself

    ComPtr<IProbe> probe;
    ASSERT_EQ(factory->CreateInstance(nullptr, IProbe::iid, probe.put_void()), S_OK);
    LONG v = 0;
    probe->Ping(&v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(com::module::ObjectCount(), objects + 2);

    void* p = reinterpret_cast<void*>(1);
    // The factory hands the outer object on to the class, so ProbeObject's refusal comes back
    // unchanged and p is set to null.
    EXPECT_EQ(factory->CreateInstance(probe.get(), IUnknown::iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_Unrelated, &p), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, IProbe::iid, nullptr), E_POINTER);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(com::module::LockCount(), locks + 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(com::module::LockCount(), locks);

    EXPECT_EQ(Query(factory.get(), IUnknown::iid), factory.get());
    EXPECT_EQ(Query(factory.get(), IDispatch::iid, E_NOINTERFACE), nullptr);
    probe = nullptr;
    factory = nullptr;
    EXPECT_EQ(com::module::ObjectCount(), objects);

    // A factory without a creator function is refused, and one asked for an interface it lacks is
    // not kept, so the object count does not move.
    EXPECT_EQ(com::CreatorClassFactory::Create(nullptr, IClassFactory::iid, &p), E_INVALIDARG);
    EXPECT_EQ(com::ClassFactory<ProbeObject>::Create(IID_Unrelated, &p), E_NOINTERFACE);
    EXPECT_EQ(com::module::ObjectCount(), objects);
}

// This inner object is a second one beside the outer's own. inner adds nothing to the outer count,
// while custom adds one. Locals go in reverse order, so custom gives its count back before inner
// and outer are released.
TEST(ComClassFactory, AggregatesThroughTheFactory) {
    ComPtr<AggregatingObject> outer = AggregatingObject::Make();
    ComPtr<IClassFactory> factory = com::ClassFactory<AggregatedObject>::Make();
    ComPtr<IUnknown> inner;
    ASSERT_EQ(
        factory->CreateInstance(outer->GetControllingUnknown(), IUnknown::iid, inner.put_void()),
        S_OK);
    ComPtr<ICustom> custom;
    ASSERT_EQ(inner->QueryInterface(ICustom::iid, custom.put_void()), S_OK);
    EXPECT_EQ(RefCount(outer.get()), 2u); // counted in the outer object
}

} // namespace

// ApartmentClass fills in the fields that the caller does not give: the description repeats the
// ProgID, the version-independent ProgID is null, and the type library is GUID_NULL when left out.
TEST(ComModule, ApartmentClassIsTheUsualEntry) {
    const CLSID clsid = MakeGuid("{6E1B2C3D-0000-4000-8000-00000000A001}");
    const GUID libid = MakeGuid("{6E1B2C3D-0000-4000-8000-00000000A002}");
    const com::module::ClassEntry e =
        com::module::ApartmentClass(clsid, &Widget::CreateInstance, "Acme.Widget", libid);
    EXPECT_EQ(e.clsid, clsid);
    EXPECT_EQ(e.create, &Widget::CreateInstance);
    EXPECT_STREQ(e.progId, "Acme.Widget");
    EXPECT_STREQ(e.description, "Acme.Widget");
    EXPECT_STREQ(e.threadingModel, "Apartment");
    EXPECT_EQ(e.typeLib, libid);
    EXPECT_EQ(e.versionIndependentProgId, nullptr);
    EXPECT_EQ(com::module::ApartmentClass(clsid, &Widget::CreateInstance, "Acme.Widget").typeLib,
              GUID_NULL);
}
