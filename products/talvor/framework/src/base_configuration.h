// The base configuration pages of the two libraries (the DSP program), from data/talvor/.
#pragma once

#include <vector>

#include "rundle/product_configuration.h"

namespace talvor {

using ConfigurationPages = std::vector<rundle::ProductConfiguration::ConfigurationPage>;

const ConfigurationPages& Kx2104CfgPages();
const ConfigurationPages& Kx2117Pages();

} // namespace talvor
