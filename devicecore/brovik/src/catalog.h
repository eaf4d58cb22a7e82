// The catalogs of installed programmer components and product libraries.
#pragma once

#include <memory>
#include <vector>

#include "brovik/core.h"

namespace brovik {

// One installed component as the registry describes it.
struct CatalogRecord {
    com::Bstr name;
    com::Bstr title;
    CLSID clsid{};
    SHORT manId = 0;
    SHORT libraryId = 0;
};
using CatalogRecords = std::vector<CatalogRecord>;

// Appends the components of a category (HKCR\CLSID\{id}\Brovik Catalog Info), in the
// order the category manager lists them. What was found stays in out if it throws.
void ReadCategory(const CATID& category, CatalogRecords& out);
// Appends the components of a list under HKLM\SOFTWARE\Vantrel\Brovik, in key order.
// What was found stays in out if it throws.
void ReadList(const char* list, CatalogRecords& out);

// A new catalog over records. Its entries hold a counted reference to core, so an entry
// kept after the caller let go of the core still creates its component with a live core.
HRESULT NewCatalog(ICore* core, std::shared_ptr<const CatalogRecords> records, ICatalog** out);

} // namespace brovik
