// Inside the runtime: a failed registry call as an HRESULT with an error object.
#pragma once

#include <string>
#include <string_view>

#include "com/errorinfo.h"
#include "com/types.h"
#include "registry/registry.h"

namespace com {

// REGDB_E_READREGDB when the store itself cannot be used (damaged or foreign, not
// openable, not readable), else HRESULT_FROM_WIN32 of the status. The description says
// "<what> failed: " and the registry's own explanation of the latest failure.
inline HRESULT RegistryError(registry::LSTATUS st, std::string_view what) {
    std::string text = std::string(what) + " failed: ";
    if (!registry::LastErrorText().empty()) {
        text += registry::LastErrorText();
    } else {
        switch (st) {
        case registry::ERROR_FILE_NOT_FOUND:
            text += "not found";
            break;
        case registry::ERROR_ACCESS_DENIED:
            text += "access denied";
            break;
        case registry::ERROR_INVALID_PARAMETER:
            text += "invalid name or value";
            break;
        case registry::ERROR_KEY_DELETED:
            text += "the key was deleted meanwhile";
            break;
        case registry::ERROR_BUSY:
            text += "the registry store stayed locked";
            break;
        case registry::ERROR_BADDB:
            text += "the registry store is damaged";
            break;
        default:
            text += "registry error " + std::to_string(st);
            break;
        }
    }
    const bool storeUnusable = st == registry::ERROR_BADDB || st == registry::ERROR_CANTOPEN ||
                               st == registry::ERROR_CANTREAD;
    return ReportError(
        storeUnusable ? REGDB_E_READREGDB : HresultFromWin32(static_cast<uint32_t>(st)), text);
}

} // namespace com
