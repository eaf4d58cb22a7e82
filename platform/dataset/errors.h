// Errors of the dataset layer. The layer is C++ used inside the fitting program, so it reports
// with exceptions; every one derives from dataset::Error (a std::runtime_error) and its text
// names the dataset and, for files, the file.
#pragma once

#include <stdexcept>
#include <string>

#include "platform_export.h"

namespace dataset {

class PLATFORM_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unknown field or index name, a value of the wrong type or out of range, a text over the size
// of its field, a calculated field used where only stored ones work.
class PLATFORM_API FieldError : public Error {
public:
    using Error::Error;
};

// An operation in the wrong state: Post outside Edit/Insert, a change to a read-only or closed
// dataset, navigation inside OnCalcFields, a bookmark of a deleted record.
class PLATFORM_API StateError : public Error {
public:
    using Error::Error;
};

// A post or a new unique index that would give two records the same key of a unique index.
class PLATFORM_API KeyViolation : public Error {
public:
    using Error::Error;
};

// A file that cannot be read or written: missing, in use, truncated, corrupt or not a dataset
// file. path() is the file named in the text.
class PLATFORM_API FileError : public Error {
public:
    FileError(std::string path, const std::string& what)
        : Error(path + ": " + what), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

} // namespace dataset
