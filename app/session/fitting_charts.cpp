#include "fitting_charts.h"

#include "device_session.h"

namespace corvane {

void DrawPolarPlot(DeviceSession&, int, QPaintDevice&, const QColor&, const QColor&) {}

} // namespace corvane
