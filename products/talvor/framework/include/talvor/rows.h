// A row of a Talvor parameter table, written out as the libraries' tables list it.
#pragma once

#include "orsena/definitions.h"

namespace talvor {

inline orsena::ParameterDefinition
Row(std::u16string name, std::int32_t min, std::int32_t max, std::int32_t initial,
    std::int32_t type, std::int32_t valueList, std::int32_t textList, std::u16string units,
    std::int32_t channel, std::int32_t group, std::int32_t subgroup, std::int32_t paramId) {
    orsena::ParameterDefinition r;
    r.name = std::move(name);
    r.minimum = min;
    r.maximum = max;
    r.initial = initial;
    r.type = static_cast<ParameterConstants>(type);
    r.valueList = valueList;
    r.textList = textList;
    r.units = std::move(units);
    r.channel = channel;
    r.group = group;
    r.subgroup = subgroup;
    r.paramId = paramId;
    return r;
}

} // namespace talvor
