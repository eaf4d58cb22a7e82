// Registration scripts: the keys and values a component writes when it is registered and
// removes when it is unregistered, as a tree of keys or as text.
//
// Text form (one root block per root key; names and texts in single quotes when they hold
// spaces or quotes, '' for a quote inside; %NAME% is replaced by a variable, %% is a %):
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {0E75C81D-9E96-11D3-B796-00104B6EFA25} = s 'BROVIK Core Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//               'Implemented Categories' { {1BC285B1-A10E-11D3-B796-00104B6EFA25} }
//           }
//       }
//   }
//
// Value forms: s 'text' (string), e 'text' (expandable string), d 123 or d 0x7B (32-bit
// number), b 'ff00' (binary, hexadecimal). `{` and `}` stand alone between spaces, so a
// braced class id is a plain name; `=` is a word of its own wherever it stands (`a=s 'x'`
// is `a = s 'x'`), so a bare name never holds one. Comments run from # or // to the end of
// the line.
//
// What registration and unregistration do with a key, by its mark:
//   (none)       registration creates the key (keeping what is there) and sets its values;
//                unregistration handles its subkeys, deletes the values the script names,
//                and deletes the key if nothing else is left in it.
//   ForceRemove  registration deletes the key with everything below it first (the key is
//                replaced whole); unregistration deletes it with everything below it.
//   NoRemove     registration as a plain key; unregistration handles its subkeys and
//                leaves the key and its values.
//   Delete       registration deletes the key with everything below it; unregistration
//                leaves it alone (for removing entries of older versions).
// Registering or unregistering a script is one transaction of the registry store
// (registry::Transaction): it stops at its first failure, which is returned with an error
// object naming the key, and then nothing of it is kept, so a failed registration leaves
// the one before it in place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/types.h"
#include "platform_export.h"
#include "registry/registry.h"

namespace com {

class PLATFORM_API RegistrationScript {
public:
    enum class Mark { None, ForceRemove, NoRemove, Delete };

    struct Value {
        std::string name; // empty for the default value
        registry::Type type = registry::Type::String;
        std::string text;           // String and ExpandString
        uint32_t number = 0;        // Dword
        std::vector<uint8_t> bytes; // Binary

        static Value Text(std::string name, std::string text);
        static Value Number(std::string name, uint32_t number);
    };

    struct Key {
        std::string name;
        Mark mark = Mark::None;
        std::vector<Value> values; // a value with an empty name is the default value
        std::vector<Key> keys;

        explicit Key(std::string name, Mark mark = Mark::None)
            : name(std::move(name)), mark(mark) {}
        // Builders, for scripts made in code.
        Key& Default(std::string text);
        Key& Set(std::string name, std::string text);
        Key& Set(std::string name, uint32_t number);
        Key& Sub(Key key);   // adds a subkey and returns this key
        Key& Child(Key key); // adds a subkey and returns the subkey
    };

    struct Block {
        registry::Root root;
        std::vector<Key> keys;
    };

    using Variables = std::map<std::string, std::string, std::less<>>;

    std::vector<Block> blocks;

    Block& Root(registry::Root root);

    // Reads the text form. On failure returns E_INVALIDARG with an error object whose
    // description gives the line and the problem; the script is left empty.
    static HRESULT Parse(std::string_view text, const Variables& variables,
                         RegistrationScript& out);

    HRESULT Register() const;
    HRESULT Unregister() const;
};

// Parses and runs a script in one step.
PLATFORM_API HRESULT RunRegistrationScript(std::string_view text, bool registering,
                                           const RegistrationScript::Variables& variables = {});

} // namespace com
