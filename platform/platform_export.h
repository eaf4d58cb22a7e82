// Visibility of the platform layers' own API. Every library is built with hidden
// visibility, so a platform layer names what it offers explicitly.
#pragma once

#define PLATFORM_API __attribute__((visibility("default")))
