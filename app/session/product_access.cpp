#include "product_access.h"

#include "device_session.h"

namespace corvane {

// Not built yet: every side of kind 2 reads nothing and writes nothing.

ProductAccess::ProductAccess(DeviceSession& session) : session_(session) {}
ProductAccess::~ProductAccess() = default;

void ProductAccess::ReadProductSide(int) {}
bool ProductAccess::FindProductLibrary(int, std::int32_t, std::int32_t, std::int32_t) {
    return false;
}
bool ProductAccess::CreateSideProduct(int, std::int32_t, std::int32_t, std::int32_t) {
    return false;
}
void ProductAccess::RefuseSide(int, int side) {
    session_.State().DeviceKind.at(side) = dkRefused;
    session_.Side(side).Product = nullptr;
}
void ProductAccess::ReadProductMemory(int, int) {}
void ProductAccess::TransferProductParameters(int, int, bool) {}
std::uint16_t ProductAccess::WriteProductMemory(int, int, int) {
    return 1;
}
void ProductAccess::WriteActiveMemoryLive(int) {}
void ProductAccess::ReadProductTrimmerState(int, bool& notField, bool& noTrimmerUse) {
    notField = false;
    noTrimmerUse = false;
}
void ProductAccess::ReadSerialScratch(int) {}
std::string ProductAccess::ReadSerialText(int) {
    return {};
}
std::string ProductAccess::PadTwoDigits(std::string text) {
    while (text.size() <= 1)
        text.insert(text.begin(), '0');
    return text;
}
void ProductAccess::SyncAutofitTargetLookup() {}
std::string ProductAccess::ControllerName(int) const {
    return {};
}
void ProductAccess::GiveProductControllerMemory(int, int) {}
bool ProductAccess::SwitchToMemory(int, int) {
    return false;
}

} // namespace corvane
