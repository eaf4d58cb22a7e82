// The chart layer: series, log-frequency axes, shading, point symbols and dragging on QPainter.
#pragma once
