// Access to the products of the device-support core for the sides whose chip the programmer
// identified (DeviceKind 2): finding library and product, reading the memories into the
// parameter arrays, live writes, burns, serial numbers and the Talvor trimmer state.
//
// State lives in the session (DeviceSession::Side, Devices, State).
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

class DeviceSession;

class ProductAccess {
public:
    explicit ProductAccess(DeviceSession& session);
    ~ProductAccess();
    ProductAccess(const ProductAccess&) = delete;
    ProductAccess& operator=(const ProductAccess&) = delete;

    // sides 0 or 1 reads that side, any other value both.
    void ReadProductSide(int sides);
    bool FindProductLibrary(int side, std::int32_t manId, std::int32_t libraryId,
                            std::int32_t productId);
    bool CreateSideProduct(int side, std::int32_t manId, std::int32_t libraryId,
                           std::int32_t productId);
    // DeviceKind 99, message base + side (warning, OK), the product released.
    void RefuseSide(int messageBase, int side);
    void ReadProductMemory(int side, int memory);
    void TransferProductParameters(int side, int memory, bool intoProduct);
    // mode 0 live write, 1 burn; 0 on success.
    std::uint16_t WriteProductMemory(int mode, int side, int memory);
    void WriteActiveMemoryLive(int side);
    void ReadProductTrimmerState(int side, bool& notField, bool& noTrimmerUse);
    void ReadSerialScratch(int side);
    std::string ReadSerialText(int side);
    static std::string PadTwoDigits(std::string text);
    void SyncAutofitTargetLookup();

    // The controller name of the side's product ("" without one).
    std::string ControllerName(int side) const;
    void GiveProductControllerMemory(int side, int memory);
    bool SwitchToMemory(int side, int memory);

private:
    DeviceSession& session_;
};

} // namespace corvane
