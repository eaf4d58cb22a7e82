// The list classes of the core library and the interfaces they declare.
#include "com/module.h"
#include "core/lists/list_classes.h"

namespace {

using marlix::TByteList;
using marlix::TDoubleList;
using marlix::TGuidList;
using marlix::THearingData;
using marlix::TIntegerList;
using marlix::TWordList;

// A class of the type library MARLIX whose description is its own, not its ProgID.
com::module::ClassEntry ListClass(const CLSID& clsid, com::module::Creator create,
                                  const char* progId, const char* description) {
    // ApartmentClass fills the whole entry, so the description has to be set after it; set before,
    // it would be overwritten by this assignment.
    com::module::ClassEntry e = com::module::ApartmentClass(clsid, create, progId, LIBID_MARLIX);
    e.description = description;
    return e;
}

// Built during static initialisation, with one ListClass call for each creatable class. The last
// group pairs interface ids with their names and has one row more than the classes, because
// IBaseList is the shared base interface and has no class of its own. A new list class takes a row
// in both groups: its class id, creator, ProgID and description above, its interface below.
const com::module::ClassTable listClasses{
    {
        ListClass(CLSID_IntegerList, &TIntegerList::CreateInstance, PROGID_IntegerList,
                  "MARLIX IntegerList"),
        ListClass(CLSID_GuidList, &TGuidList::CreateInstance, PROGID_GuidList, "MARLIX GuidList"),
        ListClass(CLSID_DoubleList, &TDoubleList::CreateInstance, PROGID_DoubleList,
                  "MARLIX DoubleList"),
        ListClass(CLSID_HearingData, &THearingData::CreateInstance, PROGID_HearingData,
                  "MARLIX HearingData"),
        ListClass(CLSID_ByteList, &TByteList::CreateInstance, PROGID_ByteList, "MARLIX ByteList"),
        ListClass(CLSID_WordList, &TWordList::CreateInstance, PROGID_WordList, "MARLIX WordList"),
    },
    {},
    nullptr,
    {
        {IBaseList::iid, "IBaseList"},
        {IIntegerList::iid, "IIntegerList"},
        {IGuidList::iid, "IGuidList"},
        {IDoubleList::iid, "IDoubleList"},
        {IHearingData::iid, "IHearingData"},
        {IByteList::iid, "IByteList"},
        {IWordList::iid, "IWordList"},
    }};

} // namespace
