/*
 * Builds each library's page list into a function-local static on the first call and returns that
 * one by reference.
 */
#include "base_configuration.h"

namespace talvor {

const ConfigurationPages& Kx2104CfgPages() {
    static const ConfigurationPages pages{
#include "talvor/CorvaneKX2104Cfg.pages.inc"
    };
    return pages;
}

const ConfigurationPages& Kx2117Pages() {
    static const ConfigurationPages pages{
#include "talvor/CorvaneKX2117.pages.inc"
    };
    return pages;
}

} // namespace talvor
