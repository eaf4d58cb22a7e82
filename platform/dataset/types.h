// Field and index definitions, key values and the schema builder of the dataset layer.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform_export.h"

namespace dataset {

using Bytes = std::vector<std::uint8_t>;

// Stored types. Date and DateTime hold the day count of datetime.h (a Date has no fraction);
// String has a size in characters (UTF-8 code points); Memo is text without a size; Blob is
// bytes.
enum class FieldType { Int16, Int32, Float64, Boolean, String, Memo, Blob, Date, DateTime };

PLATFORM_API std::string_view FieldTypeName(FieldType type);

// A key or field value: null, integer, floating (also dates), boolean or text. Built implicitly
// from the usual literals, so keys read as {0, 1, "Smith"}.
class Value {
public:
    using Variant = std::variant<std::monostate, std::int64_t, double, bool, std::string>;

    Value() = default;
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T v) : v_(static_cast<std::int64_t>(v)) {}
    Value(bool v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}

    static Value Null() { return Value(); }

    bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
    const Variant& Raw() const { return v_; }
    bool operator==(const Value&) const = default;

private:
    Variant v_;
};

struct FieldDef {
    FieldDef() = default;
    FieldDef(std::string n, FieldType t, int sz = 0, bool calc = false)
        : name(std::move(n)), type(t), size(sz), calculated(calc) {}

    std::string name;
    FieldType type = FieldType::Int32;
    int size = 0;            // characters, String only
    bool calculated = false; // not stored; filled by OnCalcFields
};

enum IndexOptions : unsigned {
    ixNone = 0,
    ixDescending = 1,      // every field descending
    ixCaseInsensitive = 2, // every text field compared without case
    ixUnique = 4,          // no two records with the same key (KeyViolation)
};

// A named index: fields "a;b;c", with descFields and caseInsFields naming the fields that sort
// descending or without case (on top of the whole-index options).
struct IndexDef {
    IndexDef() = default;
    IndexDef(std::string n, std::string f, unsigned opts = ixNone, std::string desc = {},
             std::string caseIns = {})
        : name(std::move(n)), fields(std::move(f)), options(opts), descFields(std::move(desc)),
          caseInsFields(std::move(caseIns)) {}

    std::string name;
    std::string fields;
    unsigned options = ixNone;
    std::string descFields;
    std::string caseInsFields;
};

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false; // a text value matches every text that starts with it
};

// Builds the definitions of a dataset: Schema().Int32("clientidno").String("lastname", 20)...
class Schema {
public:
    Schema& Add(FieldDef def) {
        fields_.push_back(std::move(def));
        return *this;
    }
    Schema& Int16(std::string name) { return Add({std::move(name), FieldType::Int16}); }
    Schema& Int32(std::string name) { return Add({std::move(name), FieldType::Int32}); }
    Schema& Float64(std::string name) { return Add({std::move(name), FieldType::Float64}); }
    Schema& Boolean(std::string name) { return Add({std::move(name), FieldType::Boolean}); }
    Schema& String(std::string name, int size) {
        return Add({std::move(name), FieldType::String, size});
    }
    Schema& Memo(std::string name) { return Add({std::move(name), FieldType::Memo}); }
    Schema& Blob(std::string name) { return Add({std::move(name), FieldType::Blob}); }
    Schema& Date(std::string name) { return Add({std::move(name), FieldType::Date}); }
    Schema& DateTime(std::string name) { return Add({std::move(name), FieldType::DateTime}); }
    Schema& Calculated(std::string name, FieldType type, int size = 0) {
        return Add({std::move(name), type, size, true});
    }
    Schema& Index(IndexDef def) {
        indexes_.push_back(std::move(def));
        return *this;
    }

    const std::vector<FieldDef>& Fields() const { return fields_; }
    const std::vector<IndexDef>& Indexes() const { return indexes_; }

private:
    std::vector<FieldDef> fields_;
    std::vector<IndexDef> indexes_;
};

} // namespace dataset
