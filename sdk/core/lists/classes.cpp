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

const com::module::ClassTable listClasses{{
                                              {.clsid = CLSID_IntegerList,
                                               .create = &TIntegerList::CreateInstance,
                                               .progId = PROGID_IntegerList,
                                               .description = "MARLIX IntegerList",
                                               .threadingModel = "Apartment",
                                               .categories = {},
                                               .typeLib = LIBID_MARLIX},
                                              {.clsid = CLSID_GuidList,
                                               .create = &TGuidList::CreateInstance,
                                               .progId = PROGID_GuidList,
                                               .description = "MARLIX GuidList",
                                               .threadingModel = "Apartment",
                                               .categories = {},
                                               .typeLib = LIBID_MARLIX},
                                              {.clsid = CLSID_DoubleList,
                                               .create = &TDoubleList::CreateInstance,
                                               .progId = PROGID_DoubleList,
                                               .description = "MARLIX DoubleList",
                                               .threadingModel = "Apartment",
                                               .categories = {},
                                               .typeLib = LIBID_MARLIX},
                                              {.clsid = CLSID_HearingData,
                                               .create = &THearingData::CreateInstance,
                                               .progId = PROGID_HearingData,
                                               .description = "MARLIX HearingData",
                                               .threadingModel = "Apartment",
                                               .categories = {},
                                               .typeLib = LIBID_MARLIX},
                                              {.clsid = CLSID_ByteList,
                                               .create = &TByteList::CreateInstance,
                                               .progId = PROGID_ByteList,
                                               .description = "MARLIX ByteList",
                                               .threadingModel = "Apartment",
                                               .categories = {},
                                               .typeLib = LIBID_MARLIX},
                                              {.clsid = CLSID_WordList,
                                               .create = &TWordList::CreateInstance,
                                               .progId = PROGID_WordList,
                                               .description = "MARLIX WordList",
                                               .threadingModel = "Apartment",
                                               .categories = {},
                                               .typeLib = LIBID_MARLIX},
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
