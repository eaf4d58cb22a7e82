/*
 * Finds the text of an error code in the language file, falling back to the default file beside
 * the library, and finishes it for display. Texts from the file are never used as printf formats:
 * a conversion is parsed and rebuilt from known characters first. Asking for kErrLanguage also
 * resets the driver's language setting, so a lookup can change state.
 */
#include "language.h"

#include "driver.h"
#include "zapdrv.h"

#include "inifile/inifile.h"

#include <cstdio>
#include <filesystem>

namespace zapdrv {

namespace {

namespace fs = std::filesystem;

// The error_code overload reports a failed lookup as false instead of throwing.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string could_not_load(const std::string& path, std::int32_t code) {
    return "Could not load Language file " + path + "\r\nError " + std::to_string(code);
}

} // namespace

std::string fill_number_field(const std::string& text, std::uint32_t value) {
    std::string out;
    bool filled = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || filled) {
            out += text[i];
            continue;
        }
        // A conversion: flags, width, length, then one of d i u x X.
        std::size_t j = i + 1;
        // Rebuilds "%08lX" from '%', '0', '8', 'l' and 'X', which turns 64 into 00000040. Length
        // letters are skipped and a single 'l' put back, because the value is passed as a long.
        std::string spec = "%";
        while (j < text.size() && (text[j] == '0' || text[j] == '-' || text[j] == '+' ||
                                   text[j] == ' ' || text[j] == '#'))
            spec += text[j++];
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && spec.size() < 6)
            spec += text[j++];
        while (j < text.size() && (text[j] == 'l' || text[j] == 'h'))
            ++j;
        if (j < text.size() && (text[j] == 'd' || text[j] == 'i' || text[j] == 'u' ||
                                text[j] == 'x' || text[j] == 'X')) {
            const char conv = text[j] == 'i' ? 'd' : text[j];
            spec += 'l';
            spec += conv;
            char buf[64];
            if (conv == 'd')
                std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long>(value));
            else
                std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned long>(value));
            out += buf;
            filled = true;
            i = j;
            continue;
        }
        // Before the field is filled "%%" becomes one '%'; afterwards both stay.
        if (j < text.size() && text[j] == '%' && j == i + 1) {
            out += '%';
            i = j;
            continue;
        }
        out += '%'; // not a numeric field: the text stands as written
    }
    return out;
}

std::string error_text(Driver& d, std::int32_t code) {
    std::string text;
    const std::string beside = d.library_folder() + "/ZAPRYXWIN.UK";
    if (code == kErrLanguage) {
        // Built before the setting is reset, so that the message names the file that failed; the
        // next call uses the default file.
        text = could_not_load(d.language_path(), code);
        d.settings.language = "ZAPRYXWIN.UK";
    } else {
        std::string path = d.language_path();
        if (!exists(path))
            path = beside;
        if (!exists(path)) {
            text = could_not_load(path, code);
        } else {
            inifile::IniFile ini{fs::path(path)};
            char key[16];
            std::snprintf(key, sizeof key, "Error%03d", static_cast<int>(code & 0xFFF));
            // The range test keeps the mask from aliasing: 4173 & 0xFFF is 77, yet 4173 must not
            // get the text of Error077.
            if (code >= 0 && code <= 999 && ini.ValueExists("ERRORS", key)) {
                text = ini.ReadString("ERRORS", key, "");
                if (text.size() > 256)
                    text.resize(256);
                if (code == 213 || code == 201)
                    text = fill_number_field(text, d.line_flags);
            } else {
                std::string unknown = ini.ReadString("ERRORS", "Error255", "");
                if (!ini.ValueExists("ERRORS", "Error255"))
                    unknown = "Unknown error";
                text = unknown + " " + std::to_string(code);
            }
        }
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A doubled quote stands for a line break; three in a row give a break and one quote.
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace zapdrv
