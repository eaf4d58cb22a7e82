// product_tool: drives one product of a product library from the command line, for testing a
// product by hand.
//
//   product_tool <library> <product> <step> [<step> ...]
//
// The library (its catalog name, e.g. CorvaneKX2160) and the core are registered from the
// program folder into a registry store of the run's own in a temporary folder; the product is
// taken from the core's library catalog, by name or 0-based position. Steps run in order;
// each prints its result code and text, and the first that fails ends the run (exit status 1).
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "brovik/product.h"
#include "com/activation/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"
#include "timing/clock.h"

namespace {

// The stream is chosen by the caller: stdout when help was asked for, stderr when there are too
// few arguments.
void Usage(std::FILE* to) {
    std::fputs(
        "usage: product_tool <library> <product> <step> [<step> ...]\n"
        "  <library>   catalog name of a product library in the program folder\n"
        "  <product>   product name, or its 0-based position in the library\n"
        "steps (run in order; the first failure ends the run):\n"
        "  params                      index, name, value and value text of each parameter\n"
        "  ext                         the same for the hybrid configuration parameters\n"
        "  set <name|index> <value>    sets a fitting parameter (ext:<name> for a hybrid one)\n"
        "  memory <kind> [rom|registers|both]\n"
        "                              the requests of the image of memory kind 0..3\n"
        "                              (resistor, control, storage, scratch); each kind keeps\n"
        "                              the log of its last image, so the next one holds only\n"
        "                              what changed\n"
        "  full <kind>                 the requests that read every page of the kind\n"
        "  decode <file>               requests in the same line format into the product\n"
        "  graph <name> <input level>  frequency and value of each point of a graph\n"
        "  device <programmer> [<transport>]\n"
        "                              opens the programmer component of the program folder\n"
        "                              (e.g. VrlUSB) and initialises the left ear; a transport\n"
        "                              library names a virtual box (it becomes the component's\n"
        "                              \"Transport\" setting) and the run goes on a virtual clock\n"
        "  read <kind> <memory>        reads the kind's pages of that memory into the product\n"
        "  write|burn <kind> <memory>  writes the image of the kind into the registers, or\n"
        "                              burns it (memory -1: the requests' own addresses)\n"
        "  baseconfig                  loads and burns the base configuration (Talvor)\n"
        "  trimmers                    the trimmer levels (Talvor)\n"
        "  vclevel                     the volume-control level\n"
        "  vbat on|off|state           switches or reads the low-battery tones (Talvor)\n"
        "  unlock                      unlocks the device (Talvor)\n"
        "request lines: <address> <sub-address> <absolute 0|1> <data in hex>\n"
        "exit status: 0 every step succeeded, 1 a step failed, 2 bad arguments or set-up\n",
        to);
}

// The error text is fetched only for a failure, so this must run before another call can replace
// that text. E_FAIL without a description gives "0x80004005 (no text)". The code takes 10
// characters and a terminator, which fit the 16 bytes.
std::string Result(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr))
        return std::string(code) + " (succeeded)";
    const std::string text = com::TakeErrorDescription();
    return std::string(code) + " " + (text.empty() ? "(no text)" : text);
}

// Accepts a string only if the whole of it is a number. Base 0 lets the prefix choose the base:
// "12" is 12, "0x10" is 16, "010" is 8, while "12a" stops at the 'a' and is refused. *out is
// written even when a non-empty string is refused, so callers must look at the result first.
bool Number(const std::string& s, long* out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 0);
    return *end == '\0';
}

// The same whole-string rule as Number, for floating-point text: "-12.5" and "1e3" pass, "60dB"
// does not.
bool Real(const std::string& s, double* out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return *end == '\0';
}

// Takes over the string, so callers hand in a BSTR they own, fresh from a getter, and must not
// free or use it afterwards.
std::string Text(BSTR b) {
    return com::Bstr::Attach(b).Utf8();
}

// Returns an empty pointer when m is null, when it does not answer IMemory2 or when it yields no
// requests. PrintRequests and Decode both turn that into E_NOINTERFACE.
ComPtr<IRequests> RequestsOf(IMemory* m) {
    ComPtr<IMemory2> m2;
    ComPtr<IRequests> r;
    if (m && SUCCEEDED(m->QueryInterface(IMemory2::iid, m2.put_void())))
        m2->get_Requests(r.put());
    return r;
}

// Prints the line format that ReadRequestFile reads, so the saved output of a memory step can be
// given to decode. Three bytes at address 16 appear as "  16 0 1 0AFF03" when the address is
// absolute. Changing the format here means changing the reader too.
HRESULT PrintRequests(IMemory* m) {
    ComPtr<IRequests> requests = RequestsOf(m);
    if (!requests)
        return E_NOINTERFACE;
    LONG n = 0;
    if (HRESULT hr = requests->get_Count(&n); FAILED(hr))
        return hr;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IRequest> r;
        if (HRESULT hr = requests->get_Item(i, r.put()); FAILED(hr))
            return hr;
        LONG address = 0, sub = 0, actual = 0;
        VARIANT_BOOL absolute = VARIANT_FALSE;
        // Room for 256 bytes in one request, the same limit ReadRequestFile sets with its 512 hex
        // digits. GetData is told the size and reports in actual how many bytes to print.
        unsigned char data[256];
        r->get_Address(&address);
        r->get_SubAddress(&sub);
        r->get_AbsoluteAddress(&absolute);
        if (HRESULT hr = r->GetData(sizeof data, data, &actual); FAILED(hr))
            return hr;
        std::printf("  %ld %ld %d ", static_cast<long>(address), static_cast<long>(sub),
                    absolute ? 1 : 0);
        for (LONG k = 0; k < actual; ++k)
            std::printf("%02X", data[k]);
        std::printf("\n");
    }
    return S_OK;
}

HRESULT PrintParameters(IParameters* params) {
    if (!params)
        return com::ReportError(E_FAIL, "The product has no such parameters.");
    LONG n = 0;
    if (HRESULT hr = params->get_Count(&n); FAILED(hr))
        return hr;
    for (LONG i = 0; i < n; ++i) {
        com::Variant key(i);
        ComPtr<IParameter> p;
        if (HRESULT hr = params->get_Item(&key, p.put()); FAILED(hr))
            return hr;
        com::Bstr name, units;
        p->get_Name(name.put());
        p->get_Units(units.put());
        LONG value = 0;
        p->get_Value(&value);
        ParameterConstants type = fList;
        p->get_Type(&type);
        // The raw number is the fallback text. It stays when the type has no special form below,
        // when a list cannot be fetched or when the value lies outside its list.
        std::string shown = std::to_string(value);
        ComPtr<IValueList> list;
        ComPtr<ITextList> texts;
        ComPtr<IParameter2> p2 = p.As<IParameter2>();
        LONG count = 0;
        // For list types the value is a 0-based position in the list, not the quantity itself.
        // With 4 entries, value 3 shows the last one and value 4 fails the test and is shown as
        // "4". The count is fetched inside the condition, so it must come before the comparison
        // that uses it.
        if (type == fList && SUCCEEDED(p->get_List(list.put())) && list &&
            SUCCEEDED(list->get_Count(&count)) && value >= 0 && value < count) {
            double v = 0;
            list->get_Item(value, &v);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v);
            shown = buf;
            // The unit is added only here, to a number from the list; texts and on/off stand by
            // themselves.
            if (units.Length() > 0)
                shown += " " + units.Utf8();
        } else if ((type == fTextList || type == fDiscrete) && p2 &&
                   SUCCEEDED(p2->get_TextList(texts.put())) && texts &&
                   SUCCEEDED(texts->get_Count(&count)) && value >= 0 && value < count) {
            BSTR t = nullptr;
            texts->get_Item(value, &t);
            shown = Text(t);
        } else if (type == fSingleBit) {
            shown = value ? "on" : "off";
        }
        std::printf("  %ld\t%s\t%ld\t%s\n", static_cast<long>(i), name.Utf8().c_str(),
                    static_cast<long>(value), shown.c_str());
    }
    return S_OK;
}

// Numbers are tried before names, so "1" and "control" give the same kind. The cast relies on the
// four constants having the values 0 to 3. A number such as "7" falls through to the name lookup
// and fails there, leaving *kind as it was.
bool Kind(const std::string& s, MemoryConstants* kind) {
    static const std::map<std::string, MemoryConstants> names{{"resistor", fResistor},
                                                              {"control", fControl},
                                                              {"storage", fStorage},
                                                              {"scratch", fScratch}};
    long n = 0;
    if (Number(s, &n) && n >= 0 && n <= 3) {
        *kind = static_cast<MemoryConstants>(n);
        return true;
    }
    const auto it = names.find(s);
    if (it == names.end())
        return false;
    *kind = it->second;
    return true;
}

// Requests in the tool's line format; the memory kind the pages belong to.
struct Parsed {
    struct Line {
        long address, sub;
        bool absolute;
        std::vector<unsigned char> data;
    };
    // The requests in file order, which is also the order in which Decode adds them.
    std::vector<Line> lines;
    // Empty when the file was read to its end; otherwise a finished message for the user. Lines
    // parsed before an error stay in the list, so callers must test this first.
    std::string error;
};

Parsed ReadRequestFile(const std::string& path) {
    Parsed out;
    std::ifstream in(path);
    if (!in) {
        out.error = "cannot read " + path;
        return out;
    }
    std::string line;
    // The number counts each line of the file, skipped ones included, so an error message points
    // to the line an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        Parsed::Line r{};
        int absolute = 0;
        std::string hex;
        if (!(words >> r.address))
            continue; // blank lines and the step's own result lines
        // All four words must be present. The data needs two digits a byte, so an odd length is
        // refused, and 512 digits are the 256 bytes PrintRequests can show. Words after the data
        // are ignored.
        if (!(words >> r.sub >> absolute >> hex) || hex.size() % 2 != 0 || hex.size() > 512) {
            out.error = path + ":" + std::to_string(number) + ": not a request line";
            return out;
        }
        for (std::size_t k = 0; k < hex.size(); k += 2) {
            const std::string byte = hex.substr(k, 2);
            // Both characters are checked before the conversion because std::stoul alone is too
            // lenient: it would take "+5" as 5 and throw on "zz", which nothing here catches.
            if (!std::isxdigit(static_cast<unsigned char>(byte[0])) ||
                !std::isxdigit(static_cast<unsigned char>(byte[1]))) {
                out.error = path + ":" + std::to_string(number) + ": bad data";
                return out;
            }
            r.data.push_back(static_cast<unsigned char>(std::stoul(byte, nullptr, 16)));
        }
        r.absolute = absolute != 0;
        out.lines.push_back(std::move(r));
    }
    return out;
}

// Runs the steps against one product and keeps what they share between them: the product's
// settings, the last image of each memory kind and the open programmer. The steps that talk to a
// device need an earlier device step; the others work on the product alone.
class Session {
public:
    Session(ComPtr<IProduct2> product, std::string bin)
        : product_(std::move(product)), bin_(std::move(bin)) {}
    // The programmer is closed and both pointers to it are dropped here, while keep_ still holds
    // its library and scoped_ is still in place. Members go only after this body has run, scoped_
    // before the programmer pointers, so leaving the release to them would move it past the end of
    // the virtual clock.
    ~Session() {
        if (programmer_)
            programmer_->Close();
        prg_.reset();
        programmer_.reset();
    }

    // Runs one step from args[i...]; advances i. false ends the run.
    bool Step(const std::vector<std::string>& args, std::size_t& i, int* status) {
        const std::string step = args[i++];
        // Checks that n words remain after the step name, which i has already passed. With 5 words
        // in args and i at 4, a set step needs 2, and 4 + 2 > 5 ends the run with status 2.
        auto need = [&](std::size_t n) {
            if (i + n > args.size()) {
                std::fprintf(stderr, "product_tool: %s needs %zu argument(s)\n", step.c_str(), n);
                *status = 2;
                return false;
            }
            return true;
        };
        // Each branch below fills hr and extends title, and the end of the function prints both.
        // Mistakes in the arguments return early instead, with status 2 and no result line, so a
        // failed step and a wrong command line stay apart.
        HRESULT hr = S_OK;
        std::string title = step;
        if (step == "params" || step == "ext") {
            ComPtr<IParameters> params;
            hr = step == "ext" ? product_->get_ExtParameters(params.put())
                               : product_->get_IntParameters(params.put());
            if (SUCCEEDED(hr))
                hr = PrintParameters(params.get());
        } else if (step == "set") {
            if (!need(2))
                return false;
            const std::string target = args[i++];
            long value = 0;
            if (!Number(args[i++], &value)) {
                std::fprintf(stderr, "product_tool: set needs a whole number\n");
                *status = 2;
                return false;
            }
            title += " " + target + " " + std::to_string(value);
            hr = Set(target, value);
        } else if (step == "memory" || step == "full") {
            if (!need(1))
                return false;
            MemoryConstants kind = fResistor;
            if (!Kind(args[i++], &kind)) {
                std::fprintf(stderr, "product_tool: memory kind 0..3 or its name\n");
                *status = 2;
                return false;
            }
            // The kind is shown as a number whichever way it was given: "memory control" is
            // reported as "memory 1".
            title += " " + std::to_string(kind);
            LocationConstants location = fROM;
            // The location word is optional, so it is consumed only if it is one of the three
            // known words. In "memory 0 params" the word params stays in place as the next step.
            // Without a location the image is for ROM.
            if (step == "memory" && i < args.size() &&
                (args[i] == "rom" || args[i] == "registers" || args[i] == "both")) {
                location = args[i] == "rom"         ? fROM
                           : args[i] == "registers" ? fRegisters
                                                    : fROMandRegisters;
                title += " " + args[i++];
            }
            ComPtr<IMemory> memory;
            if (step == "full") {
                hr = product_->GetFull(kind, memory.put());
            } else {
                // The log of the kind from the previous memory step, held by reference so that the
                // new log lands back in the map. On first use there is none, and the full memory
                // of the kind serves as the starting point.
                ComPtr<IMemory>& log = logs_[kind];
                if (!log)
                    hr = product_->GetFull(kind, log.put());
                if (SUCCEEDED(hr)) {
                    // The call takes the log as an in/out pointer and may put another object
                    // there. Detach hands over the reference and Attach takes back whatever the
                    // pointer holds afterwards, also on failure, so the reference has one owner
                    // throughout. Passing log.get() would lose track of a replaced object.
                    IMemory* since = log.Detach();
                    hr = product_->GetControllerMemoryEx(location, kind, &since, memory.put());
                    log = ComPtr<IMemory>::Attach(since);
                }
            }
            if (SUCCEEDED(hr))
                hr = PrintRequests(memory.get());
        } else if (step == "decode") {
            if (!need(1))
                return false;
            const std::string path = args[i++];
            title += " " + path;
            // The whole file is parsed before the product is touched, so a bad line in the middle
            // leaves the product's settings unchanged.
            const Parsed parsed = ReadRequestFile(path);
            if (!parsed.error.empty()) {
                std::fprintf(stderr, "product_tool: %s\n", parsed.error.c_str());
                *status = 2;
                return false;
            }
            hr = Decode(parsed);
        } else if (step == "graph") {
            if (!need(2))
                return false;
            const std::string name = args[i++];
            double level = 0;
            if (!Real(args[i++], &level)) {
                std::fprintf(stderr, "product_tool: graph needs an input level\n");
                *status = 2;
                return false;
            }
            // args[i - 1] is the level as it was typed, since i has already moved past it.
            title += " " + name + " " + args[i - 1];
            hr = Graph(name, level);
        } else if (step == "device") {
            if (!need(1))
                return false;
            const std::string name = args[i++];
            std::string transport;
            // A slash is what marks a transport library, because the word is optional. "device
            // VrlUSB ./box.so" takes two words, while in "device VrlUSB unlock" the second word is
            // the next step. A library in the current folder therefore has to be written with
            // "./".
            if (i < args.size() && args[i].find('/') != std::string::npos)
                transport = args[i++];
            title += " " + name;
            hr = OpenDevice(name, transport);
        } else if (step == "read" || step == "write" || step == "burn") {
            if (!need(2))
                return false;
            MemoryConstants kind = fResistor;
            long memory = 0;
            // The order of the tests matters: || works from left to right, so the kind is taken
            // from args before the memory. The range -1..7 also makes the later cast to SHORT
            // exact.
            if (!Kind(args[i++], &kind) || !Number(args[i++], &memory) || memory < -1 ||
                memory > 7) {
                std::fprintf(stderr, "product_tool: %s needs a memory kind and a memory -1..7\n",
                             step.c_str());
                *status = 2;
                return false;
            }
            title += " " + std::to_string(kind) + " " + std::to_string(memory);
            hr = Transfer(step, kind, static_cast<SHORT>(memory));
        } else if (step == "baseconfig" || step == "trimmers" || step == "unlock") {
            hr = Talvor(step);
        } else if (step == "vbat") {
            if (!need(1))
                return false;
            const std::string what = args[i++];
            if (what != "on" && what != "off" && what != "state") {
                std::fprintf(stderr, "product_tool: vbat on, off or state\n");
                *status = 2;
                return false;
            }
            title += " " + what;
            // The two words are joined into one step name, "vbat on", "vbat off" or "vbat state",
            // and Talvor compares against exactly these.
            hr = Talvor("vbat " + what);
        } else if (step == "vclevel") {
            // The device is checked first and its error is kept, so without a device the user is
            // told about that even if the product has no utility members either.
            hr = NeedDevice();
            ComPtr<IProductWithUtilities2> utilities = product_.As<IProductWithUtilities2>();
            if (SUCCEEDED(hr) && !utilities)
                hr = com::ReportError(E_NOINTERFACE, "The product has no utility members.");
            double level = 0;
            if (SUCCEEDED(hr))
                hr = utilities->ReadVCLevel(prg_.get(), fLeft, &level);
            if (SUCCEEDED(hr))
                std::printf("  %.4f\n", level);
        } else {
            std::fprintf(stderr, "product_tool: unknown step %s\n", step.c_str());
            *status = 2;
            return false;
        }
        std::printf("%s: %s\n", title.c_str(), Result(hr).c_str());
        // A failure stops the run because later steps usually build on earlier ones, such as a
        // write after a set.
        if (FAILED(hr)) {
            *status = 1;
            return false;
        }
        return true;
    }

private:
    // Tests prg_, the interface the transfers and Talvor calls use. OpenDevice is the only place
    // that sets it.
    HRESULT NeedDevice() const {
        return prg_ ? S_OK : com::ReportError(E_FAIL, "No device: the device step comes first.");
    }

    HRESULT OpenDevice(const std::string& name, const std::string& transport) {
        // The name becomes part of a registry key and of a file path, so only letters, digits and
        // underscores pass. A name such as "../x" could otherwise reach outside the program
        // folder.
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                return com::ReportError(E_INVALIDARG, "Not a programmer name: " + name);
        if (!transport.empty()) {
            // The setting goes into the run's own registry store, which main has set up by now,
            // and is in place before the component is loaded.
            registry::Key key;
            if (registry::Key::Create(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\" + name,
                                      key) != registry::ERROR_SUCCESS ||
                key.SetString("Transport", transport) != registry::ERROR_SUCCESS)
                return com::ReportError(E_FAIL, "The transport setting cannot be written.");
            // Virtual equipment only: its waits need not take real time.
            scoped_.emplace(clock_);
        }
        auto lib = std::make_unique<dynlib::Library>();
        const std::string path = bin_ + "/lib" + name + ".so";
        if (lib->Load(path) != dynlib::Status::Ok)
            return com::ReportError(E_FAIL, lib->error());
        auto reg = lib->Function<HRESULT()>("DllRegisterServer");
        // Registration is what puts the component where a core can find it, so it must come before
        // the core below is created.
        if (!reg)
            return com::ReportError(E_FAIL, path + " has no DllRegisterServer");
        if (HRESULT hr = reg(); FAILED(hr))
            return hr;
        // From here the session owns the library. Were it left to the local pointer, it would be
        // unloaded on return while programmer_ still pointed to an object whose code lies in it.
        // On the failures above, the local pointer does unload it.
        keep_.push_back(std::move(lib));
        // A core reads its catalogs when it is made: a new one sees the component.
        CLSID clsid{};
        ComPtr<ICore> core;
        if (HRESULT hr = CLSIDFromProgID("Brovik.Core2", &clsid); FAILED(hr))
            return hr;
        if (HRESULT hr =
                CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ICore::iid, core.put_void());
            FAILED(hr))
            return hr;
        ComPtr<ICatalog> catalog;
        com::Variant key(name.c_str());
        ComPtr<ICatalogEntry> entry;
        ComPtr<IDispatch> object;
        // The chain keeps the first failure: each call runs only if the one before it succeeded,
        // since it uses the pointer that call filled.
        HRESULT hr = core->get_Programmers(catalog.put());
        if (SUCCEEDED(hr))
            hr = catalog->get_Item(&key, entry.put());
        if (SUCCEEDED(hr))
            hr = entry->CreateObject(object.put());
        if (FAILED(hr))
            return hr;
        // Two interfaces of the same object. Open, WhichChip, Init and Close go through
        // programmer_; reads, writes, burns and the product's own device calls get prg_.
        programmer_ = object.As<IProgrammer>();
        prg_ = object.As<IProgrammer2>();
        if (!programmer_ || !prg_)
            return com::ReportError(E_NOINTERFACE, "The programmer has no IProgrammer2.");
        // The port is opened before the chip is asked for and the ear initialised. If a later call
        // fails, programmer_ is already set, so the destructor still closes it.
        if (hr = programmer_->Open(0); FAILED(hr))
            return hr;
        ComPtr<IControllerInfo> info;
        com::Bstr none;
        if (hr = programmer_->WhichChip(fLeft, none.get(), info.put()); FAILED(hr))
            return hr;
        BSTR chip = nullptr;
        if (info)
            info->get_Name(&chip);
        std::printf("  %s\n", Text(chip).c_str());
        ComPtr<IMemory> control;
        LONG result = 0;
        return programmer_->Init(fLeft, control.put(), &result);
    }

    // Moves pages between device and product for the left ear. A read goes from the device into
    // the product's settings; write and burn build an image from those settings and send it.
    HRESULT Transfer(const std::string& step, MemoryConstants kind, SHORT memory) {
        if (HRESULT hr = NeedDevice(); FAILED(hr))
            return hr;
        ComPtr<IMemory> m;
        if (step == "read") {
            // The full memory serves as the list of pages to fetch. ReadEx works on it in place,
            // and SetControllerMemoryEx then turns the pages into product settings.
            if (HRESULT hr = product_->GetFull(kind, m.put()); FAILED(hr))
                return hr;
            // The same hand-over as for the log in the memory step: ReadEx may exchange the
            // object, so the pointer is taken back before the result is tested.
            IMemory* inout = m.Detach();
            const HRESULT hr = prg_->ReadEx(fLeft, memory, &inout);
            m = ComPtr<IMemory>::Attach(inout);
            if (FAILED(hr))
                return hr;
            return product_->SetControllerMemoryEx(m.get());
        }
        const bool burn = step == "burn";
        // No log is passed, so the logs of the memory step are neither used nor changed by a
        // transfer. The location has to match the call below: a ROM image for Burn, a register
        // image for Write.
        if (HRESULT hr =
                product_->GetControllerMemoryEx(burn ? fROM : fRegisters, kind, nullptr, m.put());
            FAILED(hr))
            return hr;
        return burn ? prg_->Burn(fLeft, memory, m.get(), VARIANT_TRUE)
                    : prg_->Write(fLeft, memory, m.get());
    }

    // Handles the steps that need ITalvorProduct7. The device is checked before the product, so
    // each of them first asks for a device step, whatever the product is.
    HRESULT Talvor(const std::string& step) {
        if (HRESULT hr = NeedDevice(); FAILED(hr))
            return hr;
        ComPtr<ITalvorProduct7> t = product_.As<ITalvorProduct7>();
        if (!t)
            return com::ReportError(E_NOINTERFACE, "The product is not a Talvor product.");
        if (step == "baseconfig")
            return t->ProgramBaseConfig(prg_.get(), fLeft, VARIANT_TRUE);
        if (step == "unlock")
            return t->UnlockDevice(prg_.get(), fLeft, nullptr);
        if (step == "trimmers") {
            // The array size and the 6 passed to ReadTrimmerLevels belong together; the call
            // reports in n how many levels to print. After a failure the loop prints none.
            INT levels[6] = {};
            LONG n = 0;
            HRESULT hr = t->ReadTrimmerLevels(prg_.get(), fLeft, 6, levels, &n);
            for (LONG k = 0; SUCCEEDED(hr) && k < n; ++k)
                std::printf("  %ld\t%d\n", static_cast<long>(k), levels[k]);
            return hr;
        }
        if (step == "vbat state") {
            VARIANT_BOOL on = VARIANT_FALSE;
            const HRESULT hr = t->IsVBatEnabled(prg_.get(), fLeft, &on);
            if (SUCCEEDED(hr))
                std::printf("  %s\n", on ? "on" : "off");
            return hr;
        }
        // Only "vbat on" and "vbat off" are expected to get this far, and anything but "vbat on"
        // switches off. A new step sent to Talvor needs its own branch above, or it would end up
        // here.
        return t->VBatEnable(prg_.get(), fLeft, step == "vbat on" ? VARIANT_TRUE : VARIANT_FALSE);
    }

    // A target starting with "ext:" selects the hybrid configuration parameters and the rest is
    // the name or index: "ext:2" is the third of them, "2" the third fitting parameter.
    HRESULT Set(const std::string& target, long value) {
        const bool ext = target.rfind("ext:", 0) == 0;
        ComPtr<IParameters> params;
        HRESULT hr = ext ? product_->get_ExtParameters(params.put())
                         : product_->get_IntParameters(params.put());
        if (FAILED(hr))
            return hr;
        if (!params)
            return com::ReportError(E_FAIL, "The product has no such parameters.");
        const std::string name = ext ? target.substr(4) : target;
        long index = 0;
        // A target that reads as a number is used as a position, so a parameter whose name is
        // itself a number can be reached only by its index.
        com::Variant key = Number(name, &index) ? com::Variant(static_cast<LONG>(index))
                                                : com::Variant(name.c_str());
        ComPtr<IParameter> p;
        if (hr = params->get_Item(&key, p.put()); FAILED(hr))
            return hr;
        LONG min = 0, max = 0;
        p->get_Min(&min);
        p->get_Max(&max);
        // The comparison is made in long, before the value is cast to LONG. Where LONG has 32
        // bits, 4294967296 would otherwise be cut to 0 and could pass as a valid setting.
        if (value < min || value > max)
            return com::ReportError(E_INVALIDARG, "The value is outside " + std::to_string(min) +
                                                      ".." + std::to_string(max) + ".");
        return p->put_Value(static_cast<LONG>(value));
    }

    HRESULT Decode(const Parsed& parsed) {
        // Control pages travel with absolute addresses; fitting and scratch pages without.
        bool control = false;
        // One absolute request is enough to treat the whole file as control pages, so a file
        // should hold pages of one sort only.
        for (const auto& r : parsed.lines)
            control = control || r.absolute;
        ComPtr<IMemory> memory;
        // GetFull is used to get a memory object of the fitting sort from the product itself. Its
        // own requests are of no interest and are replaced by those of the file.
        HRESULT hr = product_->GetFull(control ? fControl : fResistor, memory.put());
        if (FAILED(hr))
            return hr;
        ComPtr<IRequests> requests = RequestsOf(memory.get());
        if (!requests)
            return E_NOINTERFACE;
        // Without this the requests from the file would be added behind those that GetFull put
        // there.
        if (hr = requests->Clear(); FAILED(hr))
            return hr;
        for (const auto& r : parsed.lines) {
            // AddRequest takes a pointer to bytes it may modify, while r is const, so it gets a
            // copy.
            std::vector<unsigned char> data = r.data;
            if (hr = requests->AddRequest(r.address, r.sub,
                                          r.absolute ? VARIANT_TRUE : VARIANT_FALSE,
                                          static_cast<LONG>(data.size()), data.data());
                FAILED(hr))
                return hr;
        }
        return product_->SetControllerMemoryEx(memory.get());
    }

    // Finds the graph by name or position, prepares it and prints its points. The level matters
    // only for the "System" graph, though the step asks for it in each case.
    HRESULT Graph(const std::string& name, double level) {
        ComPtr<IGraphs> graphs;
        HRESULT hr = product_->get_Graphs(graphs.put());
        if (FAILED(hr))
            return hr;
        if (!graphs)
            return com::ReportError(E_FAIL, "The product has no graphs.");
        long index = 0;
        com::Variant key = Number(name, &index) ? com::Variant(static_cast<LONG>(index))
                                                : com::Variant(name.c_str());
        ComPtr<IGraph> graph;
        if (hr = graphs->get_Item(&key, graph.put()); FAILED(hr))
            return hr;
        if (hr = graph->Prepare(); FAILED(hr))
            return hr;
        // A third of an octave from 125 Hz to 8 kHz (polar plots: the angle in degrees
        // every 15 degrees at 2 kHz).
        BSTR graphName = nullptr;
        graph->get_Name(&graphName);
        // The name decides what CalcPoint is given as its first argument: the input level for
        // "System", an angle in radians for any other graph.
        const bool polar = Text(graphName) != "System";
        if (polar) {
            // Gives 25 points, with both 0 and 360 degrees so that the plot closes. The table
            // shows degrees but the call gets radians: 90 degrees is passed as about 1.5708.
            for (int degrees = 0; degrees <= 360; degrees += 15) {
                double v = 0;
                if (hr = graph->CalcPoint(degrees * 3.14159265358979 / 180, 2000, 0, &v);
                    FAILED(hr))
                    return hr;
                std::printf("  %d\t%.4f\n", degrees, v);
            }
            return S_OK;
        }
        for (int k = 0; k <= 18; ++k) {
            // Three steps double the frequency: k = 0 gives 125 Hz, k = 3 gives 250 Hz and k = 18
            // gives 125 * 2^6 = 8000 Hz, 19 points in all. Computing each from k, not from the
            // point before, keeps rounding from adding up.
            const double f = 125.0 * std::pow(2.0, k / 3.0);
            double v = 0;
            if (hr = graph->CalcPoint(level, f, 0, &v); FAILED(hr))
                return hr;
            std::printf("  %.0f\t%.2f\n", f, v);
        }
        return S_OK;
    }

    ComPtr<IProduct2> product_;
    // The log of the last image by memory kind, filled by the memory step alone. A kind has no
    // entry until its first image is asked for.
    std::map<int, ComPtr<IMemory>> logs_;
    std::string bin_;
    // The device: the component's library stays loaded while it lives.
    std::vector<std::unique_ptr<dynlib::Library>> keep_;
    ComPtr<IProgrammer> programmer_;
    ComPtr<IProgrammer2> prg_;
    // Declared before scoped_, which refers to it and so must be destroyed first.
    timing::VirtualClock clock_;
    // Filled only when a transport is named. Without one the run stays on the real clock, as real
    // equipment needs its waits.
    std::optional<timing::ScopedClock> scoped_;
};

// The registry store of the run, in a temporary folder removed at the end.
class TemporaryStore {
public:
    TemporaryStore() {
        // mkdtemp replaces the X characters in the string it is given, so this has to be a
        // writable string and not a literal. If it fails, folder_ stays empty, which is what ok()
        // reports.
        std::string pattern = (std::filesystem::temp_directory_path() / "product_tool.XXXXXX");
        if (char* made = mkdtemp(pattern.data())) {
            folder_ = made;
            registry::SetStorePath(folder_ + "/registry.db");
        }
    }
    ~TemporaryStore() {
        if (folder_.empty())
            return;
        // The store is turned away from the folder before its file is deleted. The error code
        // overload keeps a failed removal from throwing out of the destructor.
        registry::SetStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    bool ok() const { return !folder_.empty(); }

private:
    std::string folder_;
};

// Registers a component library of the program folder in process.
std::string Register(const std::string& path, std::vector<std::unique_ptr<dynlib::Library>>& keep) {
    // Returns an empty string on success and otherwise a message for main to print. The library
    // joins keep only once it has registered; on the earlier returns it is unloaded again.
    auto lib = std::make_unique<dynlib::Library>();
    if (lib->Load(path) != dynlib::Status::Ok)
        return lib->error();
    auto reg = lib->Function<HRESULT()>("DllRegisterServer");
    if (!reg)
        return path + " has no DllRegisterServer";
    if (HRESULT hr = reg(); FAILED(hr))
        return path + ": " + Result(hr);
    keep.push_back(std::move(lib));
    return {};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        Usage(stdout);
        return 0;
    }
    // The least that makes a run is a library, a product and one step.
    if (args.size() < 3) {
        Usage(stderr);
        return 2;
    }
    const std::string library = args[0];
    // The name is built into a file path below, so it follows the same rule as the programmer name
    // in OpenDevice.
    for (char c : library)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            std::fprintf(stderr, "product_tool: not a library name: %s\n", library.c_str());
            return 2;
        }
    const std::string bin = DYNLIB_THIS_MODULE_FOLDER();
    int status = 0;
    {
        // The store comes first in this block so that it goes last. On leaving, the session closes
        // its device, the component pointers are released, the libraries are unloaded and only
        // then is the registry folder removed. A pointer declared before loaded would outlive the
        // code it calls.
        TemporaryStore store;
        if (!store.ok()) {
            std::fprintf(stderr, "product_tool: no temporary folder\n");
            return 2;
        }
        std::vector<std::unique_ptr<dynlib::Library>> loaded;
        // Both libraries must be registered before the core is created, because a core reads its
        // catalogs when it is made.
        for (const std::string& file : {bin + "/libBrovik.so", bin + "/lib" + library + ".so"})
            if (const std::string error = Register(file, loaded); !error.empty()) {
                std::fprintf(stderr, "product_tool: %s\n", error.c_str());
                return 2;
            }
        CLSID clsid{};
        ComPtr<ICore> core;
        if (FAILED(CLSIDFromProgID("Brovik.Core2", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ICore::iid,
                                    core.put_void()))) {
            std::fprintf(stderr, "product_tool: no core: %s\n",
                         com::TakeErrorDescription().c_str());
            return 2;
        }
        ComPtr<ICatalog> catalog;
        com::Variant name(library.c_str());
        ComPtr<ICatalogEntry> entry;
        ComPtr<IDispatch> object;
        ComPtr<IProducts> products;
        HRESULT hr = core->get_Libraries(catalog.put());
        if (SUCCEEDED(hr))
            hr = catalog->get_Item(&name, entry.put());
        if (SUCCEEDED(hr))
            hr = entry->CreateObject(object.put());
        ComPtr<ILibrary> lib = object ? object.As<ILibrary>() : nullptr;
        // An object that does not answer ILibrary leaves lib empty and is reported as
        // E_NOINTERFACE; an earlier failure keeps its own code.
        if (SUCCEEDED(hr))
            hr = lib ? lib->get_Products(products.put()) : E_NOINTERFACE;
        if (SUCCEEDED(hr) && !products)
            hr = com::ReportError(E_FAIL, "The library has no products.");
        ComPtr<IProduct> product;
        if (SUCCEEDED(hr)) {
            long index = 0;
            // A number is a 0-based position, so "0" is the first product; anything else is looked
            // up as a name.
            com::Variant key = Number(args[1], &index) ? com::Variant(static_cast<LONG>(index))
                                                       : com::Variant(args[1].c_str());
            hr = products->get_Item(&key, product.put());
        }
        std::printf("%s %s: %s\n", library.c_str(), args[1].c_str(), Result(hr).c_str());
        // The set-up worked but the product could not be had, which counts as a failed step:
        // status 1, not 2.
        if (FAILED(hr))
            return 1;
        Session session(product.As<IProduct2>(), bin);
        // The loop has no increment because Step moves i past the words it uses. For "params set
        // Gain 3" starting at 2, i becomes 3 and then 6.
        for (std::size_t i = 2; i < args.size();)
            if (!session.Step(args, i, &status))
                break;
    }
    return status;
}
