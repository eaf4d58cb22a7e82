// Session records come from patient files: any blob must decode, and decoding then encoding
// gives its first 9,865 bytes (zero-padded). Stored texts go through the "##" line breaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "localise.h"
#include "session_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const corvane::SessionRecord r = corvane::SessionRecord::Deserialize({data, size});
    std::vector<std::uint8_t> want(corvane::kSessionRecordSize, 0);
    for (std::size_t i = 0; i < size && i < want.size(); ++i)
        want[i] = data[i];
    if (r.Serialize() != want)
        std::abort();
    const std::string text =
        corvane::ExpandLineBreaks(std::string(reinterpret_cast<const char*>(data), size));
    if (text.find("##") != std::string::npos)
        std::abort();
    return 0;
}
