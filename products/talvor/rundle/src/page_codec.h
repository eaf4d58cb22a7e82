// The page codec's free functions, shared by the memory images and the lookup tables.
#pragma once

#include "rundle/quantities.h"
#include "rundle/state.h"

namespace rundle {

// Pages 0 to 11 and 61 to 63 have a layout; the others are raw scratch data.
bool IsLayoutPage(int page);
bool IsOwnPage(int page);
void EncodeLayoutPage(int page, const DeviceState& s, const Quantities& q, const OwnPages& own,
                      Page& out);
void DecodeLayoutPage(int page, const Page& data, DeviceState& s, OwnPages& own);
// The tone generator's fields (pages 9 and 11, and the third tone of a lookup table).
void EncodeTone(const Quantities::ToneQuantities& t, Page& out);

} // namespace rundle
