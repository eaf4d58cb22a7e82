// The static data that makes one Orsena product library differ from another: parameter rows,
// the keyed value and text lists they refer to, the library's identity and its two products.
// Each library folder fills one LibraryDefinition; the framework does the rest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "brovik/product.h"
#include "vexal/pages.h"

namespace orsena {

// One product parameter. Values are list indexes; the list gives their meaning.
struct ParameterDefinition {
    std::u16string name;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t initial = 0;
    ParameterConstants type = fList;
    std::int32_t valueList = -1;
    std::int32_t textList = -1;
    std::u16string units;
    std::int32_t channel = 0;
    std::int32_t group = 0;
    std::int32_t subgroup = 0;
    std::int32_t paramId = 0;
    std::int16_t trimmerCompatible = 0;
    std::int32_t assignedToTrimmer = -1;
};

// Lists by key (the position in the vector). The core's fast lists refer to these arrays, so
// they live as long as the library.
struct ListTables {
    std::vector<std::vector<double>> values;
    std::vector<std::vector<std::u16string>> texts;
};

// Which conversion tables a library uses.
enum class Variant { KX2112, KX2160, KX2109 };

struct ProductDefinition {
    std::string name;
    std::string title;
    double maxOutput = 0;
    double maxGain = 0;
    std::span<const double> tableA, tableB, tableC;
};

struct LibraryDefinition {
    Variant variant = Variant::KX2112;
    CLSID clsid{};
    GUID libid{};
    GUID appid{};
    const char* progId = "";
    const char* versionIndependentProgId = "";
    std::string name, title, version;
    std::int16_t manId = 0;
    std::int16_t libraryId = 0;
    std::int32_t hybridVal = 0;
    std::string parameterMap;
    std::string hybrid = "KX2105_S01_PAL";
    vexal::GainSteps steps = vexal::GainSteps::HalfDb;
    std::vector<std::string> frontEndSubgroups;
    ListTables intLists, extLists;
    std::vector<ParameterDefinition> intRows, extRows;
    std::array<ProductDefinition, 2> products;

    // The texts of the lists as BSTRs, made once for the fast text lists.
    std::vector<std::vector<BSTR>>& TextData(bool ext) const;

private:
    struct TextCache {
        std::once_flag once;
        std::vector<std::vector<BSTR>> intTexts, extTexts;
        TextCache() = default;
        TextCache(const TextCache&) = delete;
        TextCache& operator=(const TextCache&) = delete;
        ~TextCache() {
            for (auto* lists : {&intTexts, &extTexts})
                for (auto& list : *lists)
                    for (BSTR b : list)
                        SysFreeString(b);
        }
    };
    std::shared_ptr<TextCache> texts_ = std::make_shared<TextCache>();
};

// --- helpers for the libraries' tables

// a, a + step, ... up to b (inclusive, within half a step).
std::vector<double> Range(double a, double b, double step);
// first x 2^k for k = 0..last.
std::vector<double> Powers(double first, int last);

// Appends rows `prefix`1..`prefix`n on channels 0..n-1 with the given ParamIDs.
void Family(std::vector<ParameterDefinition>& rows, const std::u16string& prefix, int n,
            const ParameterDefinition& like, std::initializer_list<std::int32_t> ids);

// The value and text lists and the 15 rows of ExtParameters. powerOnDelayList: the text list
// the PowerOnDelay row uses (8, or 6 in the eight-band library).
ListTables ExtLists();
std::vector<ParameterDefinition> ExtRows(std::int32_t powerOnDelayList);

// The KX2112 demo rows and lists, the base of the other two.
ListTables Kx2112IntLists();
std::vector<ParameterDefinition> Kx2112IntRows();

// The catalog and AppID registration of a library (the class table's steps call these).
HRESULT RegisterLibrary(const LibraryDefinition& def, bool registering) noexcept;
// A new Library object of the definition (the class table's creator).
HRESULT CreateLibrary(const LibraryDefinition& def, IUnknown* outer, const IID& iid, void** ppv);

} // namespace orsena
