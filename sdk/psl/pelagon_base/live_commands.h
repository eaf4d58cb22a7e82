// What the live commands of the Pelagon PSLs share: the device's HAL, the keylock held while a
// command talks to the instrument (given back as found, also when the command fails), and a
// read of a command's reply through the session.
#pragma once

#include <utility>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/comm_session.h"
#include "core/model/hal.h"

namespace marlix {

// The device's HAL; none (or no device) raises under the PSL's code.
inline ComPtr<IBaseHAL> HalOf(IDevice* device, LONG code) {
    if (!device)
        RaiseCOMError(code, OC_MISSING_DEVICE);
    ComPtr<IBaseHAL> hal;
    CheckHr(device->get_HAL(hal.put()));
    if (!hal)
        RaiseCOMError(code, OC_MISSING_HAL);
    return hal;
}

// Runs body(session, ear) with the HAL's keylock on.
template <class F>
void WithKeylock(IDevice* device, LONG code, F&& body) {
    ComPtr<IBaseHAL> hal = HalOf(device, code);
    VARIANT_BOOL keylock = VARIANT_FALSE;
    CheckHr(hal->get_Keylock(&keylock));
    CheckHr(hal->put_Keylock(VARIANT_TRUE));
    try {
        ComPtr<IBaseCommSession> session;
        CheckHr(hal->get_CommSession(session.put()));
        if (!session)
            RaiseCOMError(CC_BASE_HAL, OC_INVALID_SESSION);
        LONG ear = 0;
        CheckHr(device->get_Ear(&ear));
        std::forward<F>(body)(*session, ear);
    } catch (...) {
        if (FAILED(hal->put_Keylock(keylock)))
            com::ClearErrorInfo();
        throw;
    }
    CheckHr(hal->put_Keylock(keylock));
}

// The words of pages pages of command's reply.
inline std::vector<LONG> ReadReply(IBaseCommSession& session, LONG ear, LONG command, LONG pages) {
    ComPtr<IIntegerList> request = CreateList<IIntegerList>();
    CheckHr(request->Add(command));
    CheckHr(request->Add(pages));
    ComPtr<IIntegerList> reply;
    CheckHr(session.ReceiveData(ear, request.get(), reply.put()));
    std::vector<LONG> out;
    LONG n = 0;
    if (reply)
        CheckHr(reply->get_Count(&n));
    for (LONG i = 0; i < n; ++i) {
        LONG v = 0;
        CheckHr(reply->get_Items(i, &v));
        out.push_back(v);
    }
    return out;
}

} // namespace marlix
