// The type library BROVIK: the interfaces the product libraries implement.
#pragma once

#include "brovik/core.h"
#include "brovik/programmer.h"

// Defines what a product library shows to its host: an ILibrary, created through the core's
// catalog, leads to products, and a product leads to its parameters, controller memory and graphs.
// Device operations such as Mute take a programmer and an ear as arguments, so the caller picks
// the target call by call. Numbered interfaces append methods to their predecessor, while the
// families around IOrsenaProduct and ITalvorProduct derive from IUnknown and cannot be reached
// from an IProduct by a cast. As in core.h, the order of methods is part of the binary contract.
struct IProducts;
struct IProduct;
struct IGraphs;
struct IGraph;

// Deriving from ISupportsCatalog puts SetCoreConnection in slot 7, right after IDispatch, and
// get_Name in slot 8. One pointer therefore serves both the core's connection call and the host.
struct ILibrary : ISupportsCatalog {
    static constexpr IID iid = MakeGuid("{1BC285B5-A10E-11D3-B796-00104B6EFA25}");
    using base_interface = ISupportsCatalog;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Version(BSTR* out) = 0;
    virtual HRESULT get_Title(BSTR* out) = 0;
    virtual HRESULT get_Products(IProducts** out) = 0;

protected:
    ~ILibrary() = default;
};

// The same two ids can be registered through CatalogInfo and read from ICatalogEntry2 before the
// library is created, so both sources should carry the same numbers.
struct ILibrary2 : ILibrary {
    static constexpr IID iid = MakeGuid("{BF584D3D-D971-4C2F-9016-6444317E1C54}");
    using base_interface = ILibrary;
    virtual HRESULT get_ManID(SHORT* out) = 0;
    virtual HRESULT get_LibraryID(SHORT* out) = 0;

protected:
    ~ILibrary2() = default;
};

struct IProducts : IDispatch {
    static constexpr IID iid = MakeGuid("{E3A98CA5-C38C-11D3-B7A1-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;
    // A VARIANT index as in ICatalog, so the implementation has to look at its vt first.
    virtual HRESULT get_Item(VARIANT* index, IProduct** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~IProducts() = default;
};

struct IProduct : IDispatch {
    static constexpr IID iid = MakeGuid("{E3A98CA2-C38C-11D3-B7A1-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Title(BSTR* out) = 0;
    virtual HRESULT get_IntParameters(IParameters** out) = 0;
    virtual HRESULT get_ExtParameters(IParameters** out) = 0;
    virtual HRESULT get_ControllerMemory(IMemory** out) = 0;
    // The single write in this interface. The caller keeps its own reference to value, and a
    // product that stores the pointer has to AddRef it.
    virtual HRESULT put_ControllerMemory(IMemory* value) = 0;
    virtual HRESULT get_ControllerInfo(IControllerInfo** out) = 0;
    virtual HRESULT get_Graphs(IGraphs** out) = 0;
    // A text here, whereas IOrsenaProduct and ITalvorProduct7 offer get_HybridVal as an INT; the
    // two are not interchangeable.
    virtual HRESULT get_Hybrid(BSTR* out) = 0;
    // VARIANT_TRUE is -1, not 1, so test the result against VARIANT_FALSE; a comparison with C++
    // true (1) fails even when the answer is yes.
    virtual HRESULT get_IsAcoustic(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_HasWDRC(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_MaxOutput(double* out) = 0;

protected:
    ~IProduct() = default;
};

// Adds memory access by location and type, which the plain ControllerMemory property cannot
// express. In GetControllerMemoryEx, since and out are both IMemory**, so the compiler does not
// notice when they are swapped.
struct IProduct2 : IProduct {
    static constexpr IID iid = MakeGuid("{DD42659B-3ADC-4E35-A1C3-CBE04E85094A}");
    using base_interface = IProduct;
    // Default: Type fResistor.
    virtual HRESULT GetFull(MemoryConstants Type, IMemory** out) = 0;
    // Default: Type fResistor.
    virtual HRESULT GetControllerMemoryEx(LocationConstants location, MemoryConstants Type,
                                          IMemory** since, IMemory** out) = 0;
    virtual HRESULT SetControllerMemoryEx(IMemory* mem) = 0;
    virtual HRESULT get_MaxGain(double* out) = 0;
    virtual HRESULT get_ParamGroups(IParamGroups** out) = 0;
    virtual HRESULT get_ChannelHeadings(ITextList** out) = 0;
    // A LONG, while IGraph::get_ChannelCount reports a SHORT and CalcPoint takes an INT; each call
    // needs a variable of the exact type, since the results are written through pointers.
    virtual HRESULT get_NumChannels(LONG* out) = 0;
    virtual HRESULT get_ParameterMap(BSTR* out) = 0;

protected:
    ~IProduct2() = default;
};

// Inherits the whole IProduct2 table, so its own methods start at slot 27: 7 for IDispatch, 12 for
// IProduct and 8 for IProduct2 come first. An object that offers it also has to answer
// QueryInterface for the iids of those bases.
struct IProductWithUtilities : IProduct2 {
    static constexpr IID iid = MakeGuid("{CED60097-1CFB-4717-A39B-985D8B34FB02}");
    using base_interface = IProduct2;
    virtual HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear,
                                        VARIANT_BOOL enabled) = 0;
    // The caller supplies room for Max doubles and may use just the first actual of them. The Safe
    // form drops actual because a SAFEARRAY carries its bounds.
    virtual HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG Max, double* data,
                                       LONG* actual) = 0;
    virtual HRESULT ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG Max,
                                           SAFEARRAY** data) = 0;
    virtual HRESULT InitScratch(LONG length) = 0;
    // Turns n raw bytes into an IMemory; MemoryToScratchArray goes the other way into a buffer of
    // Max bytes. The created memory comes with a reference the caller must Release.
    virtual HRESULT ScratchArrayToMemory(LONG n, unsigned char* data, IMemory** out) = 0;
    virtual HRESULT MemoryToScratchArray(IMemory* mem, LONG Max, unsigned char* data,
                                         LONG* actual) = 0;
    // Default: n -1.
    virtual HRESULT ScratchArrayToMemorySafe(SAFEARRAY** data, LONG n, IMemory** out) = 0;
    virtual HRESULT MemoryToScratchArraySafe(IMemory* mem, LONG Max, SAFEARRAY** data) = 0;

protected:
    ~IProductWithUtilities() = default;
};

// ReadVCLevel takes slot 35, directly behind the eight methods of IProductWithUtilities, which is
// why that interface cannot grow and a single method gets an iid of its own.
struct IProductWithUtilities2 : IProductWithUtilities {
    static constexpr IID iid = MakeGuid("{522F7252-B375-488A-8FA3-172BAE65CBFE}");
    using base_interface = IProductWithUtilities;
    virtual HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* out) = 0;

protected:
    ~IProductWithUtilities2() = default;
};

struct IProductWithUtilities3 : IProductWithUtilities2 {
    static constexpr IID iid = MakeGuid("{E0050FDB-F032-4A44-8EDB-D94486483A43}");
    using base_interface = IProductWithUtilities2;
    // n counts doubles, not bytes: for 3 frequencies pass 3, although the array takes 24 bytes.
    virtual HRESULT SetGraphFrequencies(LONG n, double* data) = 0;
    // Default: n -1.
    virtual HRESULT SetGraphFrequenciesSafe(SAFEARRAY** data, LONG n) = 0;

protected:
    ~IProductWithUtilities3() = default;
};

// A host that needs this property queries for this iid and treats E_NOINTERFACE as an older
// product, even if the same object answered for IProductWithUtilities3.
struct IProductWithUtilities4 : IProductWithUtilities3 {
    static constexpr IID iid = MakeGuid("{42F4AF95-F505-493B-9B35-7656C2556E88}");
    using base_interface = IProductWithUtilities3;
    virtual HRESULT get_MemoryMapCompatibility(INT* out) = 0;
    virtual HRESULT put_MemoryMapCompatibility(INT value) = 0;

protected:
    ~IProductWithUtilities4() = default;
};

// The last link of the chain, so one pointer of this type gives every member from IProduct up to
// here without further queries. SourceInputType travels as an InputTypeConstants, whose 0 is
// fINPUT_SINE.
struct IProductWithUtilities5 : IProductWithUtilities4 {
    static constexpr IID iid = MakeGuid("{FB594767-95B1-4A53-9889-CF4C6B1FFAE1}");
    using base_interface = IProductWithUtilities4;
    virtual HRESULT get_SourceInputType(InputTypeConstants* out) = 0;
    virtual HRESULT put_SourceInputType(InputTypeConstants value) = 0;

protected:
    ~IProductWithUtilities5() = default;
};

struct IGraphs : IDispatch {
    static constexpr IID iid = MakeGuid("{E3A98CA4-C38C-11D3-B7A1-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_Item(VARIANT* index, IGraph** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~IGraphs() = default;
};

struct IGraph : IDispatch {
    static constexpr IID iid = MakeGuid("{E3A98CA3-C38C-11D3-B7A1-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Title(BSTR* out) = 0;
    virtual HRESULT get_ChannelCount(SHORT* out) = 0;
    virtual HRESULT get_KeyFrequencies(IValueList** out) = 0;
    virtual HRESULT get_KeyInputLevels(IValueList** out) = 0;
    // Takes no level, frequency or channel, so what it does cannot depend on the point asked for;
    // the point is given to CalcPoint.
    virtual HRESULT Prepare() = 0;
    // Default: chan 0.
    virtual HRESULT CalcPoint(double inputlevel, double freq, INT chan, double* out) = 0;

protected:
    ~IGraph() = default;
};

// The second argument is a LONG index in place of a frequency. A double passed by mistake is
// converted silently: 1000.0 becomes index 1000, not 1000 as a frequency.
struct IGraph2 : IGraph {
    static constexpr IID iid = MakeGuid("{40070146-99DB-49CB-BD33-F243F3743016}");
    using base_interface = IGraph;
    // Default: chan 0.
    virtual HRESULT CalcPointByFreqIndex(double inputlevel, LONG freqindex, INT chan,
                                         double* out) = 0;

protected:
    ~IGraph2() = default;
};

// Derives from IUnknown, so scripts bound to IDispatch cannot call it and Mute sits in slot 3. A
// class that implements it beside an IProduct interface has two IUnknown bases, and QueryInterface
// for IUnknown must still return the same pointer from either side.
struct IOrsenaProduct : IUnknown {
    static constexpr IID iid = MakeGuid("{5F7BC410-7747-43DA-BA23-A15950870795}");
    using base_interface = IUnknown;
    virtual HRESULT Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) = 0;
    virtual HRESULT ReadAlgVersion(IProgrammer2* prg, EarConstants ear, INT* major, INT* minor) = 0;
    virtual HRESULT get_HybridVal(INT* out) = 0;
    virtual HRESULT get_SampFreqIndex(INT* out) = 0;
    // Spelled like a property read but takes a programmer and an ear, so it cannot be used as a
    // plain property without arguments.
    virtual HRESULT get_ReadMemNo(IProgrammer2* prg, EarConstants ear, INT* out) = 0;

protected:
    ~IOrsenaProduct() = default;
};

struct IOrsenaProduct2 : IOrsenaProduct {
    static constexpr IID iid = MakeGuid("{1F41359F-96E3-4F7E-92A0-AEB1BA4A137D}");
    using base_interface = IOrsenaProduct;
    virtual HRESULT IsFeatureCompatible(INT feature, IProgrammer2* prg, EarConstants ear,
                                        VARIANT_BOOL* out) = 0;

protected:
    ~IOrsenaProduct2() = default;
};

struct IOrsenaProduct3 : IOrsenaProduct2 {
    static constexpr IID iid = MakeGuid("{B6DFF3A6-B6DB-4142-81B4-C69F6F5D1752}");
    using base_interface = IOrsenaProduct2;
    // Has no out parameter: the caller gets just the HRESULT from this call.
    virtual HRESULT ReadPrivacyCode(IProgrammer2* prg, EarConstants ear) = 0;
    virtual HRESULT BurnPrivacyCode(IProgrammer2* prg, EarConstants ear) = 0;

protected:
    ~IOrsenaProduct3() = default;
};

struct IOrsenaProduct4 : IOrsenaProduct3 {
    static constexpr IID iid = MakeGuid("{D98DD1A9-FC7E-4E63-88AC-617C3B1C80BC}");
    using base_interface = IOrsenaProduct3;
    virtual HRESULT EnableADMFreeze(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enabled) = 0;
    virtual HRESULT SetLivePolarPlotParams(IProgrammer2* prg, EarConstants ear) = 0;

protected:
    ~IOrsenaProduct4() = default;
};

// Yes-or-no members such as IsLocked lack the get_ prefix, so they are methods and not properties.
// Like IOrsenaProduct it stands outside the IProduct chain and is obtained with QueryInterface.
struct ITalvorProduct : IUnknown {
    static constexpr IID iid = MakeGuid("{22A12EF0-E7E7-4E7A-8259-9058DF7F3D61}");
    using base_interface = IUnknown;
    virtual HRESULT InTrimmerMode(VARIANT_BOOL* out) = 0;
    // The values come as a flat LONG array; the dimensions needed to arrange them are a separate
    // call, GetLUTDims with the same pid.
    virtual HRESULT GetLUTValues(LONG pid, LONG Max, LONG* data, LONG* actual) = 0;
    virtual HRESULT GetLUTValuesSafe(LONG pid, LONG Max, SAFEARRAY** data) = 0;
    virtual HRESULT GetLUTDims(LONG pid, LONG Max, LONG* data, LONG* actual) = 0;
    virtual HRESULT GetLUTDimsSafe(LONG pid, LONG Max, SAFEARRAY** data) = 0;
    // Default: verify VARIANT_FALSE.
    virtual HRESULT ProgramBaseConfig(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL verify) = 0;
    // Default: verify VARIANT_FALSE.
    virtual HRESULT ProgramTrimmerAssignments(IProgrammer2* prg, EarConstants ear,
                                              VARIANT_BOOL verify) = 0;
    virtual HRESULT IsFieldProduct(VARIANT_BOOL* out) = 0;
    virtual HRESULT OtherLibraryID(SHORT* out) = 0;
    virtual HRESULT OtherProductID(SHORT* out) = 0;
    virtual HRESULT IsLocked(VARIANT_BOOL* out) = 0;
    // The key goes in as a BSTR and no member hands it back; HasKey answers just whether there is
    // one.
    virtual HRESULT SetKey(IProgrammer2* prg, EarConstants ear, BSTR Key) = 0;
    virtual HRESULT UnlockDevice(IProgrammer2* prg, EarConstants ear, BSTR Key) = 0;
    virtual HRESULT ResetDevice(IProgrammer2* prg, EarConstants ear) = 0;
    virtual HRESULT HasKey(VARIANT_BOOL* out) = 0;

protected:
    ~ITalvorProduct() = default;
};

struct ITalvorProduct2 : ITalvorProduct {
    static constexpr IID iid = MakeGuid("{1D2333D0-DAFB-421F-A2A2-918D1C6A6958}");
    using base_interface = ITalvorProduct;
    // The buffer is INT here but LONG in GetLUTValues. Both are 32 bits wide on Windows, yet they
    // are distinct types, so the buffers cannot be shared without a cast.
    virtual HRESULT ReadTrimmerLevels(IProgrammer2* prg, EarConstants ear, LONG Max, INT* data,
                                      LONG* actual) = 0;
    virtual HRESULT ReadTrimmerLevelsSafe(IProgrammer2* prg, EarConstants ear, LONG Max,
                                          SAFEARRAY** data) = 0;

protected:
    ~ITalvorProduct2() = default;
};

struct ITalvorProduct3 : ITalvorProduct2 {
    static constexpr IID iid = MakeGuid("{A1FA48B3-47F7-4C7E-874B-540FF2740D94}");
    using base_interface = ITalvorProduct2;
    virtual HRESULT ReadTrimmerAssignments(IProgrammer2* prg, EarConstants ear,
                                           VARIANT_BOOL readvalues) = 0;
    virtual HRESULT NumberOfMemories(SHORT* out) = 0;

protected:
    ~ITalvorProduct3() = default;
};

// Mute has the signature of IOrsenaProduct::Mute but lies in slot 22 and not 3, so a pointer of
// one family must never be cast to the other.
struct ITalvorProduct4 : ITalvorProduct3 {
    static constexpr IID iid = MakeGuid("{A2DA1E40-47CF-498F-9494-4612E1D0E4A4}");
    using base_interface = ITalvorProduct3;
    virtual HRESULT Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) = 0;

protected:
    ~ITalvorProduct4() = default;
};

struct ITalvorProduct5 : ITalvorProduct4 {
    static constexpr IID iid = MakeGuid("{403CCEB9-58C0-429F-971E-42EDC49723DA}");
    using base_interface = ITalvorProduct4;
    // Default: verify VARIANT_FALSE.
    virtual HRESULT BurnMemSpecificLUT(IProgrammer2* prg, EarConstants ear, SHORT memno,
                                       VARIANT_BOOL verify) = 0;

protected:
    ~ITalvorProduct5() = default;
};

struct ITalvorProduct6 : ITalvorProduct5 {
    static constexpr IID iid = MakeGuid("{B04A0098-6EA6-4510-BD1F-46E3801C30E4}");
    using base_interface = ITalvorProduct5;
    virtual HRESULT VBatEnable(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablevbat) = 0;
    virtual HRESULT IsVBatEnabled(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL* out) = 0;
    virtual HRESULT VBatIDExists(VARIANT_BOOL* out) = 0;
    virtual HRESULT ConfiguredWithLibID(LONG* out) = 0;
    virtual HRESULT ConfiguredWithProdID(LONG* out) = 0;
    virtual HRESULT ConfiguredWithManID(LONG* out) = 0;
    // Three LONGs in the order library, product, maker. The compiler accepts them in any order,
    // and the maker comes last here while ILibrary2 lists it first.
    virtual HRESULT SetConfiguredWithParams(LONG libid, LONG prodid, LONG mid) = 0;

protected:
    ~ITalvorProduct6() = default;
};

// Repeats a member of IOrsenaProduct under this family's own iid, so a host has to query the
// interface that belongs to the product at hand.
struct ITalvorProduct7 : ITalvorProduct6 {
    static constexpr IID iid = MakeGuid("{ED451B14-FFD1-4479-9DCF-8A15A87CA5A3}");
    using base_interface = ITalvorProduct6;
    virtual HRESULT get_HybridVal(INT* out) = 0;

protected:
    ~ITalvorProduct7() = default;
};

// Declared for a third device platform; nothing implements it.
struct IBimraProduct : IUnknown {
    static constexpr IID iid = MakeGuid("{1BEDB5D1-803C-418D-9524-F8ACCC159220}");
    using base_interface = IUnknown;
    // First method after IUnknown, the same slot 3 and signature as in IOrsenaProduct; the iid is
    // still what tells the two contracts apart.
    virtual HRESULT Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) = 0;

protected:
    ~IBimraProduct() = default;
};
