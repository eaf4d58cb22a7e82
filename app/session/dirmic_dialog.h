// The directional-microphone dialog: the microphone's mode and Beta with its polar plot.
#pragma once
