// The fitting window's charts: each side's response and input-output curves from its
// product's graphs, the crossover lines and band hit test of the response charts, and the
// polar plot of the directional microphone.
#pragma once

#include <QColor>
#include <QPaintDevice>

namespace corvane {

class DeviceSession;

// The polar response of the side's directional microphone, drawn over the whole device.
void DrawPolarPlot(DeviceSession& session, int side, QPaintDevice& box, const QColor& background,
                   const QColor& sideColour);

} // namespace corvane
