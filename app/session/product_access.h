// Access to the products of the device-support core for the sides whose chip the programmer
// identified (DeviceKind 2): finding library and product, reading the memories into the
// parameter arrays, live writes, burns, serial numbers and the Talvor trimmer state.
//
// State lives in the session (DeviceSession::Side, Devices, State).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct IProgrammer2;

namespace dataset {
class Dataset;
}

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

    // The "autofit to" items and lookups of the fitting page, by view (0 binaural, 1 monaural)
    // and side; either may be empty while the page has none.
    std::function<dataset::Dataset*(int view, int side)> AutofitToItems;
    std::function<void(int view, int side, const std::string& name)> SetAutofitToKey;

private:
    // The open programmer; throws DeviceFailure when there is none.
    IProgrammer2* Programmer() const;
    // TransferProductParameters that throws what it refuses.
    void Transfer(int side, int memory, bool intoProduct);

    DeviceSession& session_;
    // The highest valid memory found so far while a side is read (-1: none).
    std::array<int, 2> highestValid_{-1, -1};
};

} // namespace corvane
