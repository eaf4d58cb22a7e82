// Products of the three libraries without a device: a fitting through an image into a second
// product and back, the requests of one change, the graphs and their lifetime, the control
// image's guard and the members that need nothing of a device.
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "fixture.h"

namespace {

using namespace orsena_test;

// A plain copy of one request, so that tests can look at its bytes after the COM objects behind it
// are released.
struct Request {
    LONG address, sub;
    bool absolute;
    std::vector<std::uint8_t> data;
    bool operator==(const Request&) const = default;
};

// Copies an image's requests out in collection order. An image without requests gives an empty
// vector, which the tests use to show that nothing would be written.
std::vector<Request> RequestsOf(IMemory* memory) {
    ComPtr<IRequests> requests;
    EXPECT_EQ(ComPtr<IMemory>(memory).As<IMemory2>()->get_Requests(requests.put()), S_OK);
    LONG n = 0;
    requests->get_Count(&n);
    std::vector<Request> out;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IRequest> r;
        requests->get_Item(i, r.put());
        Request q{};
        VARIANT_BOOL abs = VARIANT_FALSE;
        r->get_Address(&q.address);
        r->get_SubAddress(&q.sub);
        r->get_AbsoluteAddress(&abs);
        q.absolute = abs != VARIANT_FALSE;
        // 64 bytes leave room for a whole 32-byte page. The vector is cut to the count GetData
        // reports, so that comparing two vectors also compares their lengths.
        q.data.resize(64);
        LONG actual = 0;
        r->GetData(64, q.data.data(), &actual);
        q.data.resize(static_cast<std::size_t>(actual));
        out.push_back(q);
    }
    return out;
}

class Products : public Libraries {
protected:
    // Random values within each row's range (a few rows at their ends).
    // Three kinds of fitting: random curves; random shaping with mild sections (Q up to 2.8,
    // +-15 dB); random expansion. Each with the other two at rest: the layer reads the knees
    // of a channel that a section shapes back up to 12 dB off, and an expansion knee near
    // its floor a step higher.
    static void Randomise(IParameters* params, std::mt19937& random, int kind) {
        // The function works in passes: random values for all rows first, then tighter values for
        // the rows that would break the layer's rules, then the resets by name. The order matters,
        // because each later pass overwrites what an earlier one drew.
        const bool shaping = kind == 1, curves = kind == 0;
        LONG n = 0;
        params->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            const auto p = ParamOf(params, com::Variant(i));
            LONG max = 0;
            p->get_Max(&max);
            // Picks 0 and 1 force an end of the range, so about one row in five sits at an end on
            // purpose; the other eight draw uniformly and can still land there.
            const int pick = std::uniform_int_distribution<int>(0, 9)(random);
            const LONG v = pick == 0   ? 0
                           : pick == 1 ? max
                                       : std::uniform_int_distribution<LONG>(0, max)(random);
            p->put_Value(v);
        }
        // curves a device holds as set (upper thresholds above the lower ones, moderate
        // gains, no 1:1 ratio, whose upper knee the curve leaves open), drawn only without
        // shaping; expansion knees above the layer's floor, also behind a -12 dB microphone
        for (int k = 1; k <= 4; ++k) {
            // This n is the channel's suffix and hides the row count n inside the loop; the later
            // loop over the rows sees the count again.
            const std::string n = std::to_string(k);
            // The lower threshold also caps the expansion knee drawn at the end of the loop: lower
            // 3 allows 8..12, lower 5 and above allow 8..14.
            const LONG lower = std::uniform_int_distribution<LONG>(3, 14)(random);
            // The order must match the names in the loop below, which walks this array by j. With
            // lower at most 14 the bound lower - 14 is never positive, so the upper threshold is
            // drawn from 0..15; the max takes effect only if the range of lower is widened.
            const LONG values[] = {
                lower,
                std::uniform_int_distribution<LONG>(std::max<LONG>(0, lower - 14), 15)(random),
                std::uniform_int_distribution<LONG>(9, 15)(random),
                std::uniform_int_distribution<LONG>(1, 21)(random)};
            int j = 0;
            for (const char* curve : {"LTH", "UTH", "HLGAIN", "CR"}) {
                const auto p = ParamOf(params, com::Variant((curve + n).c_str()));
                LONG def = 0;
                p->get_DefaultValue(&def);
                // Kinds 1 and 2 put the default back here, which also undoes the random value of
                // the first pass. The four numbers are drawn in any case.
                p->put_Value(curves ? values[j] : def);
                ++j;
            }
            // (the DAI input sits lower) and below the lower threshold
            SetValue(params, ("SQUELCH" + n).c_str(),
                     std::uniform_int_distribution<LONG>(8, std::min<LONG>(14, lower + 9))(random));
        }
        // crossovers rising and at least 375 Hz apart, as the layer requires
        SetValue(params, "Crossover1", std::uniform_int_distribution<LONG>(0, 10)(random));
        // The three ranges do not overlap, so the crossovers rise whatever is drawn. The closest
        // pairs are 10 with 12 and 24 with 30.
        SetValue(params, "Crossover2", std::uniform_int_distribution<LONG>(12, 24)(random));
        SetValue(params, "Crossover3", std::uniform_int_distribution<LONG>(30, 53)(random));
        // The last pass goes by name, because the number of sections can differ between libraries.
        // It must follow the first pass, whose random ratios and depths it replaces.
        for (LONG i = 0; i < n; ++i) {
            const auto p = ParamOf(params, com::Variant(i));
            const std::string name = NameOf(p.get());
            // A ratio of 0 switches the expansion of a channel off, so the knees set above have no
            // effect unless kind is 2.
            if (kind != 2 && name.rfind("SQRATIO", 0) == 0)
                p->put_Value(0);
            // Matches names such as EQ3Q: the prefix, one digit and the letter. The range is cut
            // to 0..12 for shaping; for the other kinds the random Q stays, over a section whose
            // depth is at rest.
            if (shaping && name.size() == 4 && name.rfind("EQ", 0) == 0 && name[3] == 'Q')
                p->put_Value(std::uniform_int_distribution<LONG>(0, 12)(random));
            // Matches names such as EQ3Depth, where substr(3) drops "EQ3" and leaves "Depth".
            const bool depth =
                name.size() == 8 && name.rfind("EQ", 0) == 0 && name.substr(3) == "Depth";
            // Depth 6 is the section at rest. Shaping draws 3..9, three steps to either side of
            // it, so a section can also come out flat.
            if (depth)
                p->put_Value(shaping ? std::uniform_int_distribution<LONG>(3, 9)(random) : 6);
        }
        // The low and high cuts are put at rest through their centres, 0 for EQ1 and 14 for EQ8.
        // When shaping, both keep the random centres of the first pass.
        if (!shaping) {
            SetValue(params, "EQ1Centre", 0);
            SetValue(params, "EQ8Centre", 14);
        }
    }
    // Beta is carried only in the directional mode and an expansion threshold only while
    // the expansion is on; elsewhere they read back 0.
    // The same for the telecoil attenuation outside "mic plus telecoil".
    static std::vector<LONG> Expected(IParameters* params, bool directional, bool telecoil) {
        // Starts from the source's own values and clears the rows that an image does not carry in
        // the source's mode, so the caller can compare the whole list by index.
        std::vector<LONG> v = Values(params);
        LONG n = 0;
        params->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            const std::string name = NameOf(ParamOf(params, com::Variant(i)).get());
            if ((name == "Beta" && !directional) || (name == "MTMicAtten" && !telecoil))
                v[static_cast<std::size_t>(i)] = 0;
            // The channel number follows the seven letters of the prefix: SQUELCH3 gives "3", and
            // SQRATIO3 decides whether the threshold is expected back or as 0.
            if (name.rfind("SQUELCH", 0) == 0 &&
                ValueOf(params, ("SQRATIO" + name.substr(7)).c_str()) == 0)
                v[static_cast<std::size_t>(i)] = 0;
        }
        return v;
    }
    // The front-end modes are numbered per library. Mode 2 is directional except in
    // CorvaneKX2112demo, where it is "mic plus telecoil"; there Beta is expected as 0 and
    // MTMicAtten as set.
    static bool Directional(const char* library, LONG feMode) {
        return std::string(library) != "CorvaneKX2112demo" && feMode == 2;
    }
    static bool MicPlusTelecoil(const char* library, LONG feMode) {
        // The name is made a std::string because comparing two const char pointers would compare
        // addresses, not text.
        return feMode == (std::string(library) == "CorvaneKX2112demo" ? 2 : 4);
    }
};

// The image is the one thing handed from source to target, so a parameter that matches afterwards
// was carried by it or already had that value in the target.
TEST_F(Products, AFittingGoesThroughAnImageAndComesBack) {
    // The fixed seed makes a failure repeatable. One generator serves all libraries and rounds, so
    // an added or removed draw changes every fitting after it.
    std::mt19937 random(2112);
    for (const char* name : kLibraries) {
        for (LONG index : {0, 1}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(index));
            const auto library = Library(name);
            const auto source = ProductAt(library.get(), index);
            const auto target = ProductAt(Library(name).get(), index);
            const auto from = Int(source.get());
            const auto to = Int(target.get());
            // the high-power products' receivers take random fittings out of the layer's
            // gain range: only their defaults
            const int rounds = index == 0 ? 13 : 1;
            // Round 0 sends the defaults. Rounds 1 to 12 take kind round % 3, so 1 is shaping, 2
            // expansion and 3 curves, four rounds of each.
            for (int round = 0; round < rounds; ++round) {
                ComPtr<IMemory> image;
                // a random fitting the layer refuses (filters out of range) is drawn again
                HRESULT hr = E_FAIL;
                // The E_FAIL before the loop gets the first attempt going. Success ends the loop,
                // and after 50 refusals the last failure is left in hr for the assertion that
                // follows.
                for (int draw = 0; draw < 50 && FAILED(hr); ++draw) {
                    if (round > 0)
                        Randomise(from.get(), random, round % 3);
                    // Forces mode 2 once per library, because random rows alone might never select
                    // it. It stands inside the loop since each new draw overwrites FEMode.
                    if (round == 1)
                        SetValue(from.get(), "FEMode", 2);
                    hr = source->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put());
                    if (FAILED(hr)) {
                        // 0x800405E8 is the layer's code for settings it refuses. Another code is
                        // no reason to draw again and ends the test.
                        ASSERT_EQ(Fails(hr).hr, 0x800405E8u);
                    }
                }
                ASSERT_EQ(Fails(hr), kOk);
                // The target is not renewed between rounds, so each image also has to replace
                // whatever the previous fitting left there.
                ASSERT_EQ(Fails(target->SetControllerMemoryEx(image.get())), kOk);
                const LONG mode = ValueOf(from.get(), "FEMode");
                const auto got = Values(to.get());
                const auto want =
                    Expected(from.get(), Directional(name, mode), MicPlusTelecoil(name, mode));
                // The sizes are asserted first because the loop indexes both lists with one
                // counter.
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    const std::string param =
                        NameOf(ParamOf(to.get(), com::Variant(static_cast<LONG>(i))).get());
                    EXPECT_EQ(got[i], want[i]) << round << " " << param;
                }
                // The loop above reports all parameters that differ in this round; the test then
                // stops, so later rounds do not add to the report.
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

// Input/output curves of every channel through an image: thresholds, gains and ratios.
TEST_F(Products, CurvesComeBackExactly) {
    // The fields are parameter values as SetValue takes them, not dB.
    struct Curve {
        LONG lower, upper, gain, ratio;
    };
    // The rows include both thresholds at 0, gains of 0 and 20, and ratios from 1 to 21.
    // Neighbouring rows differ, so a target that ignored an image would show the previous curve
    // and fail.
    const Curve curves[] = {{5, 10, 9, 10},  {0, 0, 9, 0},    {14, 20, 9, 21}, {5, 10, 0, 5},
                            {5, 10, 20, 10}, {10, 12, 12, 3}, {2, 18, 6, 15},  {8, 8, 9, 1}};
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const auto source = ProductAt(Library(name).get(), 0);
        const auto target = ProductAt(Library(name).get(), 0);
        const auto from = Int(source.get());
        const auto to = Int(target.get());
        // also behind the microphone attenuated by 12 dB in "mic plus dai"
        const std::string lib = name;
        // The mode is numbered 5 in one library and 7 in another; -1 marks the library for which
        // the attenuated pass is left out.
        const LONG micPlusDai = lib == "CorvaneKX2112demo" ? 5 : lib == "CorvaneKX2160" ? 7 : -1;
        for (int pass = 0; pass < (micPlusDai < 0 ? 1 : 2); ++pass)
            for (const Curve& c : curves) {
                SCOPED_TRACE(testing::Message() << c.lower << " " << c.upper << " " << c.gain << " "
                                                << c.ratio << " pass " << pass);
                if (micPlusDai >= 0) {
                    // Both rows are written in both passes because the source is reused. Pass 0
                    // uses mode 0 without attenuation; pass 1 sets attenuation value 2, the 12 dB
                    // named above.
                    SetValue(from.get(), "FEMode", pass ? micPlusDai : 0);
                    SetValue(from.get(), "MDMicAtten", pass ? 2 : 0);
                }
                // All four channels get the same curve, so a fault in a single channel shows up by
                // its number in the message.
                for (int k = 1; k <= 4; ++k) {
                    const std::string n = std::to_string(k);
                    SetValue(from.get(), ("LTH" + n).c_str(), c.lower);
                    SetValue(from.get(), ("UTH" + n).c_str(), c.upper);
                    SetValue(from.get(), ("HLGAIN" + n).c_str(), c.gain);
                    SetValue(from.get(), ("CR" + n).c_str(), c.ratio);
                }
                ComPtr<IMemory> image;
                const HRESULT hr =
                    source->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put());
                ASSERT_EQ(Fails(hr), kOk);
                ASSERT_EQ(Fails(target->SetControllerMemoryEx(image.get())), kOk);
                for (int k = 1; k <= 4; ++k) {
                    const std::string n = std::to_string(k);
                    for (const char* curve : {"LTH", "UTH", "HLGAIN", "CR"})
                        EXPECT_EQ(ValueOf(to.get(), (curve + n).c_str()),
                                  ValueOf(from.get(), (curve + n).c_str()))
                            << curve << n;
                }
            }
    }
}

// The log passed by address records what has been sent. Each call compares the fitting with it,
// emits requests for the pages that differ and brings it up to date, so the order of the calls is
// part of the test.
TEST_F(Products, OneChangeWritesOnlyThePagesItChanges) {
    const auto product = ProductAt(Library("CorvaneKX2160").get(), 0);
    const auto params = Int(product.get());
    ComPtr<IMemory> since;
    ComPtr<IMemory> first;
    ASSERT_EQ(product->GetFull(fResistor, since.put()), S_OK);
    // The argument is the address of a raw pointer, so the reference is taken out of the ComPtr.
    // From here the test owns it, up to the Release at the end.
    IMemory* log = since.Detach();
    // Against the memory from GetFull the first image carries all pages. It also brings the log to
    // the current fitting, without which the first change below would send more than its own
    // pages.
    ASSERT_EQ(Fails(product->GetControllerMemoryEx(fROM, fResistor, &log, first.put())), kOk);
    EXPECT_EQ(RequestsOf(first.get()).size(), 8u); // pages 0..6 and the PAL's page 14
    // the pages whose bytes differ between two whole images
    auto whole = [&] {
        // A null log asks for the whole image and leaves the running log alone. If these calls
        // advanced it, the incremental image taken later would come out empty.
        ComPtr<IMemory> m;
        EXPECT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, m.put()), S_OK);
        std::map<LONG, std::vector<std::uint8_t>> pages;
        // The subaddress counts bytes and a page has 32, so subaddress 448 is page 14.
        for (const Request& r : RequestsOf(m.get()))
            pages[r.sub / 32] = r.data;
        return pages;
    };
    // The changes add up: each case starts from the fitting the previous one left, which is why
    // the image before the change is taken anew every time.
    for (const auto& [name, value] : std::vector<std::pair<const char*, LONG>>{{"LTH2", 12},
                                                                               {"2 kHz", 7},
                                                                               {"FEMode", 3},
                                                                               {"EQ3Depth", 9},
                                                                               {"SQRATIO1", 2},
                                                                               {"VC", 3}}) {
        SCOPED_TRACE(name);
        const auto before = whole();
        SetValue(params.get(), name, value);
        const auto after = whole();
        std::set<LONG> differ;
        // Both whole images must hold the same pages; at() throws if a page of the second is
        // absent from the first.
        for (const auto& [page, bytes] : after)
            if (before.at(page) != bytes)
                differ.insert(page);
        ComPtr<IMemory> next;
        ASSERT_EQ(Fails(product->GetControllerMemoryEx(fROM, fResistor, &log, next.put())), kOk);
        std::set<LONG> pages;
        for (const Request& r : RequestsOf(next.get())) {
            pages.insert(r.sub / 32);
            // A request carries the full page as the whole image has it, not just the bytes that
            // changed.
            EXPECT_EQ(r.data, after.at(r.sub / 32));
        }
        // Without this check a change that reached no page would pass, since two empty sets are
        // equal.
        EXPECT_FALSE(pages.empty());
        // Equality works both ways: a changed page must not be left out and an unchanged one must
        // not be sent.
        EXPECT_EQ(pages, differ);
        ComPtr<IMemory> same;
        // Nothing has changed since the last call, so an empty image proves that the call before
        // brought the log up to date.
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, &log, same.put()), S_OK);
        EXPECT_TRUE(RequestsOf(same.get()).empty());
    }
    log->Release();
}

// An image that cannot be decoded whole leaves the parameters as they were.
TEST_F(Products, AnIncompleteImageChangesNoParameter) {
    const auto source = ProductAt(Library("CorvaneKX2160").get(), 0);
    const auto target = ProductAt(Library("CorvaneKX2160").get(), 0);
    // Set in the source alone, so that a value taken over from the rejected image could be seen in
    // the target.
    SetValue(Int(source.get()).get(), "LTH1", 17);
    ComPtr<IMemory> image;
    ASSERT_EQ(source->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put()), S_OK);
    ComPtr<IRequests> requests;
    ASSERT_EQ(image.As<IMemory2>()->get_Requests(requests.put()), S_OK);
    // Emptying the collection empties the image itself; the object stays valid but has nothing to
    // decode.
    ASSERT_EQ(requests->Clear(), S_OK); // no page at all
    const auto before = Values(Int(target.get()).get());
    // The code is E_VEXAL, not the E_VEXAL_SETTINGS that refused fittings give.
    EXPECT_EQ(Fails(target->SetControllerMemoryEx(image.get())).hr, 0x800405E9u);
    EXPECT_EQ(Values(Int(target.get()).get()), before);
    EXPECT_EQ(target->SetControllerMemoryEx(nullptr), E_POINTER);
}

TEST_F(Products, ControlImagesNeedTheDevicesIdentityFirst) {
    const auto product = ProductAt(Library("CorvaneKX2109demo3").get(), 0);
    ComPtr<IMemory> image;
    EXPECT_EQ(Fails(product->GetControllerMemoryEx(fROM, fControl, nullptr, image.put())),
              Failure(0x800405E9u,
                      "The control memory of the device must be read before it is written. [PAL]"));
    // A failed call leaves the out pointer null, so a caller can test the pointer as well as the
    // result.
    EXPECT_FALSE(image);
    // an image in RAM carries no requests and needs none
    ASSERT_EQ(Fails(product->GetControllerMemoryEx(fRAM, fControl, nullptr, image.put())), kOk);
    EXPECT_TRUE(RequestsOf(image.get()).empty());
    ComPtr<IMemory> storage;
    // A storage image in ROM is built without reading the device first; the guard covers the
    // control image.
    EXPECT_EQ(Fails(product->GetControllerMemoryEx(fROM, fStorage, nullptr, storage.put())), kOk);
    EXPECT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, nullptr), E_POINTER);
}

// A graph works on a snapshot: Prepare takes in the current parameters, and CalcPoint keeps
// answering from them until the next Prepare.
TEST_F(Products, GraphsOfTheCurrentParameters) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const auto product = ProductAt(Library(name).get(), 1);
        ComPtr<IGraphs> graphs;
        ASSERT_EQ(product->get_Graphs(graphs.put()), S_OK);
        com::Variant system("System");
        ComPtr<IGraph> graph;
        ASSERT_EQ(graphs->get_Item(&system, graph.put()), S_OK);
        EXPECT_EQ(Text([&](BSTR* b) { return graph->get_Title(b); }), "System Graph");
        SHORT channels = 0;
        graph->get_ChannelCount(&channels);
        EXPECT_EQ(channels, 1);
        ComPtr<IValueList> levels, frequencies;
        graph->get_KeyInputLevels(levels.put());
        graph->get_KeyFrequencies(frequencies.put());
        std::vector<double> l, f;
        for (LONG i = 0; i < 4; ++i) {
            double v = 0;
            levels->get_Item(i, &v);
            l.push_back(v);
            frequencies->get_Item(i, &v);
            f.push_back(v);
        }
        // The key values are whole numbers, which a double holds exactly, so they are compared
        // without a tolerance.
        EXPECT_EQ(l, (std::vector<double>{40, 60, 80, 100}));
        EXPECT_EQ(f, (std::vector<double>{200, 500, 2000, 6000}));
        EXPECT_EQ(graph->get_KeyFrequencies(nullptr), E_POINTER);

        ASSERT_EQ(Fails(graph->Prepare()), kOk);
        double quiet = 0, loud = 0;
        ASSERT_EQ(Fails(graph->CalcPoint(50, 1000, 0, &quiet)), kOk);
        ASSERT_EQ(graph->CalcPoint(90, 1000, 0, &loud), S_OK);
        // An infinite loud value would pass the comparison below, so both are checked to be
        // finite.
        EXPECT_TRUE(std::isfinite(quiet) && std::isfinite(loud));
        EXPECT_GT(loud, quiet);
        // a wideband gain 10 dB lower shows 10 dB lower where nothing limits it
        const auto params = Int(product.get());
        const LONG wb = ValueOf(params.get(), "WidebandGain");
        // The row moves 2 dB a step, so five steps make the 10 dB.
        SetValue(params.get(), "WidebandGain", wb - 5);
        double before = quiet;
        ASSERT_EQ(graph->CalcPoint(50, 1000, 0, &quiet), S_OK);
        EXPECT_EQ(quiet, before); // until the graph is prepared again
        ASSERT_EQ(graph->Prepare(), S_OK);
        ASSERT_EQ(graph->CalcPoint(50, 1000, 0, &quiet), S_OK);
        EXPECT_NEAR(quiet, before - 10, 0.2);

        LONG count = 0;
        graphs->get_Count(&count);
        // A second graph is there only when the library has polar plots; with one graph this part
        // is skipped.
        if (count > 1) {
            com::Variant polar("PolarPlot");
            ComPtr<IGraph> plot;
            ASSERT_EQ(graphs->get_Item(&polar, plot.put()), S_OK);
            ComPtr<IValueList> none;
            plot->get_KeyInputLevels(none.put());
            // Starting at -1 tells a count that was really written as 0 from one that was never
            // written.
            LONG n = -1;
            none->get_Count(&n);
            EXPECT_EQ(n, 0);
            plot->get_KeyFrequencies(none.put());
            double key = 0;
            none->get_Item(0, &key);
            EXPECT_EQ(key, 2000);
            EXPECT_EQ(Text([&](BSTR* b) { return plot->get_Title(b); }), "Polar Plot");
            ASSERT_EQ(Fails(plot->Prepare()), kOk);
            double front = 0;
            ASSERT_EQ(Fails(plot->CalcPoint(0, 2000, 0, &front)), kOk);
            EXPECT_TRUE(std::isfinite(front));
        }
    }
}

// A graph may be kept longer than its product. It must then answer with an error of its own and
// not reach for the product that is gone.
TEST_F(Products, AGraphKeptAfterItsProductFailsCleanly) {
    ComPtr<IGraph2> graph;
    {
        // The library, the product and the collection are held by this block alone and released at
        // its end, while the IGraph2 reference declared outside lives on.
        const auto library = Library("CorvaneKX2160");
        const auto product = ProductAt(library.get(), 0);
        ComPtr<IGraphs> graphs;
        product->get_Graphs(graphs.put());
        com::Variant live("LivePolarPlot");
        ComPtr<IGraph> g;
        ASSERT_EQ(graphs->get_Item(&live, g.put()), S_OK);
        EXPECT_EQ(Text([&](BSTR* b) { return g->get_Title(b); }), "Live Polar Plot");
        graph = g.As<IGraph2>();
        // The graph is prepared while the product is alive, so the failures below come from the
        // lost product and not from a missing Prepare.
        ASSERT_EQ(Fails(graph->Prepare()), kOk);
    }
    // library, collection and product are gone; the graph is not
    const Failure gone(E_FAIL, "The product of this graph has been released.");
    EXPECT_EQ(Fails(graph->Prepare()), gone);
    double v = 0;
    // Even the points of a graph that was already prepared are refused.
    EXPECT_EQ(Fails(graph->CalcPoint(0, 2000, 0, &v)), gone);
    EXPECT_EQ(Fails(graph->CalcPointByFreqIndex(0, 0, 0, &v)), gone);
    // The name still reads back after the release, so it does not depend on the product.
    EXPECT_EQ(Text([&](BSTR* b) { return graph->get_Name(b); }), "LivePolarPlot");
}

TEST_F(Products, MembersThatNeedNoDevice) {
    const auto product = ProductAt(Library("CorvaneKX2112demo").get(), 0);
    const auto utilities = product.As<IProductWithUtilities5>();
    // The getter succeeds without touching its argument, so the 77 must survive. The setter
    // accepts even -5.
    INT compatibility = 77;
    EXPECT_EQ(utilities->get_MemoryMapCompatibility(&compatibility), S_OK);
    EXPECT_EQ(compatibility, 77);
    EXPECT_EQ(utilities->put_MemoryMapCompatibility(-5), S_OK);
    // Starts with a value other than the expected default, so a getter that wrote nothing would
    // fail the test.
    InputTypeConstants type = fINPUT_SINE;
    ASSERT_EQ(utilities->get_SourceInputType(&type), S_OK);
    EXPECT_EQ(type, fINPUT_SPEECHWEIGHTED);
    ASSERT_EQ(utilities->put_SourceInputType(fINPUT_FLAT), S_OK);
    utilities->get_SourceInputType(&type);
    EXPECT_EQ(type, fINPUT_FLAT);
    double frequencies[] = {250, 500, 1000, 2000, 4000};
    EXPECT_EQ(Fails(utilities->SetGraphFrequencies(5, frequencies)), kOk);

    // scratch bytes through an image and back
    ASSERT_EQ(Fails(utilities->InitScratch(64)), kOk);
    std::vector<unsigned char> bytes(64);
    // Gives 1, 4, 7 up to 190, all different and none 0, so shifted, repeated or unwritten bytes
    // show in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(3 * i + 1);
    ComPtr<IMemory> scratch;
    ASSERT_EQ(Fails(utilities->ScratchArrayToMemory(64, bytes.data(), scratch.put())), kOk);
    std::vector<unsigned char> back(64);
    LONG actual = 0;
    ASSERT_EQ(Fails(utilities->MemoryToScratchArray(scratch.get(), 64, back.data(), &actual)), kOk);
    // Cut to the reported count, so a short read fails on length even if its bytes are right.
    back.resize(static_cast<std::size_t>(actual));
    EXPECT_EQ(back, bytes);
    // The null array is reported as E_POINTER even though the length of -1 is out of range too.
    EXPECT_EQ(utilities->ScratchArrayToMemorySafe(nullptr, -1, scratch.put()), E_POINTER);

    // the properties of the first interface: the fitting image in ROM, and its decoding
    ComPtr<IMemory> image;
    ASSERT_EQ(Fails(product->get_ControllerMemory(image.put())), kOk);
    // The same eight pages that the explicit call for a ROM fitting image gives.
    EXPECT_EQ(RequestsOf(image.get()).size(), 8u);
    EXPECT_EQ(Fails(product->put_ControllerMemory(image.get())), kOk);

    // COM clients ask this before they read the error object. S_FALSE for IDispatch means that
    // failures of that interface promise no description.
    const auto sei = product.As<ISupportErrorInfo>();
    for (const IID& iid : {IProduct::iid, IProduct2::iid, IProductWithUtilities3::iid,
                           IOrsenaProduct::iid, IOrsenaProduct4::iid})
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(iid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IDispatch::iid), S_FALSE);
}

// A channel's knees are read back through its transducer gain, which the channel's shaping
// sections (peaks, cuts, shelves) take part in: curves and expansion knees come back exactly
// while the shaped knees stay within the device's range.
TEST_F(Products, ShapedChannelsKeepTheirCurves) {
    struct Case {
        const char* what;
        bool sections; // peaking sections, which CorvaneKX2109demo3 lacks
        std::vector<std::pair<const char*, LONG>> values;
    };
    // Depth 12 is the +15 dB end, 6 is flat and 0 makes the notch. Rows a case does not name keep
    // the product's defaults.
    const Case cases[] = {
        {"a +15 dB peak under a 90 dB knee",
         true,
         {{"EQ2Depth", 12}, {"EQ2Centre", 8}, {"UTH2", 10}, {"HLGAIN2", 12}, {"CR2", 10}}},
        {"a peak and a notch",
         true,
         {{"EQ3Depth", 12},
          {"EQ3Centre", 4},
          {"EQ4Depth", 0},
          {"EQ4Centre", 12},
          {"EQ4Q", 5},
          {"LTH1", 14},
          {"UTH1", 20},
          {"UTH3", 15}}},
        {"a +15 dB peak at the lowest centre",
         true,
         {{"EQ2Depth", 12}, {"EQ2Centre", 0}, {"UTH2", 18}}},
        {"a low cut under expansion",
         false,
         {{"EQ1Centre", 10}, {"SQRATIO1", 1}, {"SQUELCH1", 10}, {"SQRATIO2", 2}, {"SQUELCH2", 12}}},
        {"a high cut under expansion",
         false,
         {{"EQ8Centre", 3}, {"SQRATIO4", 1}, {"SQUELCH4", 10}, {"UTH4", 14}}},
    };
    for (const char* name : kLibraries) {
        for (const Case& c : cases) {
            // Only the cases with peaking sections are left out for this library; the low and high
            // cuts run on all of them.
            if (c.sections && std::string(name) == "CorvaneKX2109demo3")
                continue;
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            // New products for each case; on a reused source the sections of the case before would
            // still shape the channels.
            const auto source = ProductAt(Library(name).get(), 0);
            const auto target = ProductAt(Library(name).get(), 0);
            const auto from = Int(source.get());
            const auto to = Int(target.get());
            for (const auto& [param, value] : c.values)
                SetValue(from.get(), param, value);
            ComPtr<IMemory> image;
            ASSERT_EQ(Fails(source->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put())),
                      kOk);
            ASSERT_EQ(Fails(target->SetControllerMemoryEx(image.get())), kOk);
            for (int k = 1; k <= 4; ++k) {
                const std::string n = std::to_string(k);
                // All four channels are compared, also those the case leaves alone. Where SQRATIO
                // is 0 the threshold comes back as 0, so the comparison then needs 0 in the
                // source's row as well.
                for (const char* curve : {"LTH", "UTH", "HLGAIN", "CR", "SQUELCH", "SQRATIO"})
                    EXPECT_EQ(ValueOf(to.get(), (curve + n).c_str()),
                              ValueOf(from.get(), (curve + n).c_str()))
                        << curve << n;
            }
        }
    }
}

} // namespace
