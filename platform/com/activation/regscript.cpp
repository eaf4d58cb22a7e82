// Registration scripts: reading the text form and applying a script to the registry.
#include "com/activation/regscript.h"

#include <cctype>
#include <charconv>

#include "com/activation/registry_error.h"
#include "com/errorinfo.h"

namespace com {
namespace {

using registry::LSTATUS;
using Mark = RegistrationScript::Mark;

// Turns the text of a registration script into a tree of root blocks, keys and values, then writes
// that tree to the registry or takes it out again. Parser splits the whole text into tokens,
// filling in variables on the way, and builds the tree by recursive descent. Register and
// Unregister walk the same tree inside one registry transaction and commit only after the last
// block has succeeded. RunRegistrationScript joins the two halves, so a script that does not parse
// never reaches the registry. Failures stop the work at once and come back as an HRESULT with an
// error object.
constexpr int kMaxDepth = 64;

// One word of the script, with variables already replaced. The quoted flag lets a key be named
// like a keyword or a brace: Is and IsWord never match a quoted token. The line is the one where
// the token starts, even if a quoted text runs over several lines.
struct Token {
    std::string text;
    bool quoted = false;
    int line = 1;
    bool Is(std::string_view s) const { return !quoted && text == s; }
    // Keywords compare by the registry's own name rule, while punctuation goes through the exact
    // comparison of Is.
    bool IsWord(std::string_view s) const { return !quoted && registry::SameName(text, s); }
};

// Holds the text as a view and the variables by reference, so both must outlive the parser. It is
// meant for one Run, since position, line and tokens are not reset.
class Parser {
public:
    Parser(std::string_view text, const RegistrationScript::Variables& vars)
        : text_(text), vars_(vars) {}

    bool Run(RegistrationScript& out) {
        // Tokens are complete before parsing starts, so references into tokens_ stay valid during
        // the descent.
        if (!Tokenize())
            return false;
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_++];
            // Only a bare root name opens a block. A path that continues below the root is
            // refused, because subkeys are written as nested blocks.
            const auto path = t.quoted ? std::nullopt : registry::ParseKeyPath(t.text);
            if (!path || !path->subkey.empty())
                return Fail(t.line,
                            "expected a root key (HKCR, HKCU, HKLM, HKU), found '" + t.text + "'");
            // A root named twice in the script gets its keys added to the same block, in script
            // order.
            RegistrationScript::Block& block = out.Root(path->root);
            // Taken before Expect consumes the brace, so that an unclosed block can be reported at
            // the line that opened it.
            const int open = Line();
            if (!Expect("{"))
                return false;
            if (!Body(nullptr, block.keys, 1, open))
                return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    // Returns false in every case, so a caller can record the message and leave in one statement.
    bool Fail(int line, std::string what) {
        error_ = "registration script, line " + std::to_string(line) + ": " + std::move(what);
        return false;
    }

    // Past the last token this falls back to line_, which tokenizing has left at the last line of
    // the text.
    int Line() const { return pos_ < tokens_.size() ? tokens_[pos_].line : line_; }

    // Consumes the token only on a match; on a mismatch the position stays where it was.
    bool Expect(std::string_view s) {
        if (pos_ >= tokens_.size())
            return Fail(line_, "expected '" + std::string(s) + "' before the end");
        if (!tokens_[pos_].Is(s))
            return Fail(tokens_[pos_].line,
                        "expected '" + std::string(s) + "', found '" + tokens_[pos_].text + "'");
        ++pos_;
        return true;
    }

    // A name: a quoted text or a bare word that is not punctuation ('=' is always a word of
    // its own, so a bare name never holds one).
    bool Name(std::string& out) {
        if (pos_ >= tokens_.size())
            return Fail(line_, "expected a name before the end");
        const Token& t = tokens_[pos_];
        if (!t.quoted && (t.text == "{" || t.text == "}" || t.text == "="))
            return Fail(t.line, "expected a name, found '" + t.text + "'");
        if (t.text.empty())
            return Fail(t.line, "a key name cannot be empty");
        out = t.text;
        ++pos_;
        return true;
    }

    // Reads the type word and the data that follow an '='. Both tokens must exist before either is
    // touched, hence the test on pos_ + 1. The name of v is left to the caller.
    bool ValueAfterEquals(RegistrationScript::Value& v) {
        if (pos_ + 1 >= tokens_.size())
            return Fail(line_, "expected a value type and a value before the end");
        const Token& type = tokens_[pos_];
        const Token& data = tokens_[pos_ + 1];
        pos_ += 2;
        if (type.IsWord("s") || type.IsWord("e")) {
            v.type = type.IsWord("s") ? registry::Type::String : registry::Type::ExpandString;
            v.text = data.text;
            return true;
        }
        if (type.IsWord("d")) {
            std::string_view s = data.text;
            int base = 10;
            // from_chars does not accept a 0x prefix itself, so it is cut off here: "0x1F" becomes
            // "1F" in base 16, which gives 31. A lone "0x" is too short for this branch, is read
            // as decimal, stops at the 'x' and is refused below.
            if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
                s.remove_prefix(2);
                base = 16;
            }
            uint32_t n = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, base);
            // The end test refuses trailing characters such as "12ab", and ec reports a number
            // above 4294967295. A minus sign fails too, because n is unsigned.
            if (ec != std::errc() || end != s.data() + s.size() || s.empty())
                return Fail(data.line, "'" + data.text + "' is not a 32-bit number");
            v.type = registry::Type::Dword;
            v.number = n;
            return true;
        }
        if (type.IsWord("b")) {
            const std::string& s = data.text;
            if (s.size() % 2 != 0)
                return Fail(data.line, "binary value '" + s + "' has an odd number of digits");
            v.type = registry::Type::Binary;
            // Two digits make one byte, high digit first: "0aFF" gives 0 * 16 + 10 = 10 and 15 *
            // 16 + 15 = 255. The even length checked above keeps s[i + 1] in range.
            for (size_t i = 0; i < s.size(); i += 2) {
                const int hi = detail::HexDigit(s[i]);
                const int lo = detail::HexDigit(s[i + 1]);
                if (hi < 0 || lo < 0)
                    return Fail(data.line, "binary value '" + s + "' is not hexadecimal");
                v.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            }
            return true;
        }
        return Fail(type.line, "unknown value type '" + type.text + "' (s, e, d or b)");
    }

    // The items of a block up to its closing '}': keys, and values of owner (null for a
    // root block, where values have no key to go to).
    bool Body(RegistrationScript::Key* owner, std::vector<RegistrationScript::Key>& keys, int depth,
              int openLine) {
        // The root block is depth 1 and each nested block adds one, so 64 open blocks pass and the
        // 65th fails. This bounds the recursion for any input text.
        if (depth > kMaxDepth)
            return Fail(Line(), "keys nested too deeply");
        while (true) {
            if (pos_ >= tokens_.size())
                return Fail(openLine, "'{' is not closed by a '}'");
            const Token& t = tokens_[pos_];
            if (t.Is("}")) {
                ++pos_;
                return true;
            }
            // Tested before the key marks, so a key called val has to be quoted.
            if (t.IsWord("val")) {
                if (!owner)
                    return Fail(t.line, "a value needs a key to belong to");
                ++pos_;
                RegistrationScript::Value v;
                if (!Name(v.name) || !Expect("=") || !ValueAfterEquals(v))
                    return false;
                owner->values.push_back(std::move(v));
                continue;
            }
            // A mark is a bare word in front of the key name. Quoting the word makes it a name
            // instead: 'Delete' in quotes is a key called Delete.
            Mark mark = Mark::None;
            if (t.IsWord("NoRemove"))
                mark = Mark::NoRemove;
            else if (t.IsWord("ForceRemove"))
                mark = Mark::ForceRemove;
            else if (t.IsWord("Delete"))
                mark = Mark::Delete;
            if (mark != Mark::None)
                ++pos_;
            std::string name;
            if (!Name(name))
                return false;
            // A backslash would make one name span several registry levels, while marks and
            // removal work on one level at a time.
            if (name.find('\\') != std::string::npos)
                return Fail(tokens_[pos_ - 1].line,
                            "key name '" + name + "' holds a backslash: nest the keys instead");
            RegistrationScript::Key key(std::move(name), mark);
            // An '=' straight after the key name sets the key's default value, so the value keeps
            // its default-constructed name. It has to come before the block, which is optional.
            if (pos_ < tokens_.size() && tokens_[pos_].Is("=")) {
                ++pos_;
                RegistrationScript::Value v;
                if (!ValueAfterEquals(v))
                    return false;
                key.values.push_back(std::move(v));
            }
            if (pos_ < tokens_.size() && tokens_[pos_].Is("{")) {
                const int open = tokens_[pos_++].line;
                // The key is still a local here and moves into keys only when its block is
                // finished, so the owner pointer stays valid while the nested call runs.
                if (!Body(&key, key.keys, depth + 1, open))
                    return false;
            }
            keys.push_back(std::move(key));
        }
    }

    // Replaces %NAME% by its variable and %% by %.
    bool Substitute(std::string& s, int line) {
        if (s.find('%') == std::string::npos)
            return true;
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                out.push_back(s[i]);
                continue;
            }
            const size_t end = s.find('%', i + 1);
            if (end == std::string::npos)
                return Fail(line, "unclosed '%' in '" + s + "'");
            // For "a%X%b", i is 1 and end is 3, so the name is the one character "X". For "%%" end
            // is i + 1, the name is empty and a single '%' is written.
            const std::string_view name = std::string_view(s).substr(i + 1, end - i - 1);
            if (name.empty()) {
                out.push_back('%');
            } else {
                const auto it = vars_.find(name);
                if (it == vars_.end())
                    return Fail(line, "unknown variable %" + std::string(name) + "%");
                // The inserted text goes to out and is not scanned again, so a '%' inside a
                // variable's value stays as it is.
                out += it->second;
            }
            // Moves to the closing '%'; the loop's own increment then steps past it.
            i = end;
        }
        s = std::move(out);
        return true;
    }

    // Splits the text into tokens_. Braces are not split off by themselves, so they need white
    // space around them: "Key{" is read as one bare word.
    bool Tokenize() {
        size_t i = 0;
        const size_t n = text_.size();
        while (i < n) {
            const char c = text_[i];
            if (c == '\n') {
                ++line_;
                ++i;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            // Comments are recognised only where a token could start. Inside a bare word '#' and
            // '//' are ordinary characters.
            if (c == '#' || (c == '/' && i + 1 < n && text_[i + 1] == '/')) {
                while (i < n && text_[i] != '\n')
                    ++i;
                continue;
            }
            Token t;
            t.line = line_;
            if (c == '\'') {
                t.quoted = true;
                ++i;
                while (true) {
                    if (i >= n)
                        return Fail(t.line, "unclosed quote");
                    if (text_[i] == '\'') {
                        // A doubled quote stands for one quote character: 'it''s' reads as it's.
                        if (i + 1 < n && text_[i + 1] == '\'') {
                            t.text.push_back('\'');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // Line breaks are allowed in a quoted text and kept in it, but must still be
                    // counted or later messages would name the wrong line.
                    if (text_[i] == '\n')
                        ++line_;
                    t.text.push_back(text_[i++]);
                }
            } else if (c == '=') {
                // "name=s" and "name= s" read as "name = s".
                t.text = "=";
                ++i;
            } else {
                while (i < n && !std::isspace(static_cast<unsigned char>(text_[i])) &&
                       text_[i] != '\'' && text_[i] != '=')
                    t.text.push_back(text_[i++]);
            }
            // Variables are replaced after the split, so a value holding spaces or quotes stays
            // within its one token.
            if (!Substitute(t.text, t.line))
                return false;
            tokens_.push_back(std::move(t));
        }
        return true;
    }

    std::string_view text_;
    const RegistrationScript::Variables& vars_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int line_ = 1;
    std::string error_;
};

std::string PathOf(const registry::Key& parent, const std::string& name) {
    return parent.Path() + "\\" + name;
}

HRESULT SetValue(const registry::Key& key, const RegistrationScript::Value& v) {
    LSTATUS st = registry::ERROR_SUCCESS;
    switch (v.type) {
    case registry::Type::Dword:
        st = key.SetDword(v.name, v.number);
        break;
    case registry::Type::Binary:
        st = key.SetBinary(v.name, v.bytes);
        break;
    // Plain and expandable strings share this call; v.type tells the registry which of the two to
    // store.
    default:
        st = key.SetString(v.name, v.text, v.type);
        break;
    }
    if (st != registry::ERROR_SUCCESS)
        return RegistryError(st, "writing value '" + v.name + "' of " + key.Path());
    return S_OK;
}

// A tree that is not there counts as deleted, so a first registration and a repeated removal both
// succeed.
HRESULT DeleteTree(const registry::Key& parent, const std::string& name) {
    const LSTATUS st = parent.DeleteTree(name);
    if (st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND)
        return RegistryError(st, "deleting " + PathOf(parent, name));
    return S_OK;
}

// Applies one key and then its subtree, parent first, because the subkeys are created through the
// open handle k. A Delete key is only removed; values and subkeys listed under it are ignored.
HRESULT RegisterKey(const registry::Key& parent, const RegistrationScript::Key& key) {
    if (key.mark == Mark::Delete)
        return DeleteTree(parent, key.name);
    // Clearing the old tree first means that nothing from an earlier registration survives beside
    // the new content.
    if (key.mark == Mark::ForceRemove) {
        if (HRESULT hr = DeleteTree(parent, key.name); FAILED(hr))
            return hr;
    }
    registry::Key k;
    if (LSTATUS st = parent.Create(key.name, k); st != registry::ERROR_SUCCESS)
        return RegistryError(st, "creating " + PathOf(parent, key.name));
    for (const RegistrationScript::Value& v : key.values)
        if (HRESULT hr = SetValue(k, v); FAILED(hr))
            return hr;
    for (const RegistrationScript::Key& sub : key.keys)
        if (HRESULT hr = RegisterKey(k, sub); FAILED(hr))
            return hr;
    return S_OK;
}

// Undoes RegisterKey for one key, working from the subkeys upwards so that the emptiness test at
// the end sees what is really left.
HRESULT UnregisterKey(const registry::Key& parent, const RegistrationScript::Key& key) {
    // Registering left no such key behind, so there is nothing to take back.
    if (key.mark == Mark::Delete)
        return S_OK;
    // Removes the whole tree, including entries the script does not list.
    if (key.mark == Mark::ForceRemove)
        return DeleteTree(parent, key.name);
    registry::Key k;
    // A missing key has no subtree either, so the whole branch counts as already unregistered.
    if (LSTATUS st = parent.Open(key.name, k); st != registry::ERROR_SUCCESS)
        return st == registry::ERROR_FILE_NOT_FOUND
                   ? S_OK
                   : RegistryError(st, "opening " + PathOf(parent, key.name));
    for (const RegistrationScript::Key& sub : key.keys)
        if (HRESULT hr = UnregisterKey(k, sub); FAILED(hr))
            return hr;
    // Comes after the subkeys on purpose: they are still cleaned up, while this key and its own
    // values stay.
    if (key.mark == Mark::NoRemove)
        return S_OK;
    for (const RegistrationScript::Value& v : key.values) {
        // Values are matched by name only, so one whose data was changed after registering is
        // deleted as well.
        const LSTATUS st = k.DeleteValue(v.name);
        if (st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND)
            return RegistryError(st, "deleting value '" + v.name + "' of " + k.Path());
    }
    registry::KeyInfo info;
    if (LSTATUS st = k.QueryInfo(info); st != registry::ERROR_SUCCESS)
        return RegistryError(st, "reading " + k.Path());
    // Entries that the script does not list keep the key alive. If the script names subkey A and
    // somebody else added B, one subkey is left after A is gone and the key stays.
    if (info.subkeys == 0 && info.values == 0) {
        const LSTATUS st = parent.DeleteKey(key.name);
        if (st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND)
            return RegistryError(st, "deleting " + k.Path());
    }
    return S_OK;
}

} // namespace

// Leaves the type at the default of Value; only Number sets one.
RegistrationScript::Value RegistrationScript::Value::Text(std::string name, std::string text) {
    Value v;
    v.name = std::move(name);
    v.text = std::move(text);
    return v;
}

RegistrationScript::Value RegistrationScript::Value::Number(std::string name, uint32_t number) {
    Value v;
    v.name = std::move(name);
    v.type = registry::Type::Dword;
    v.number = number;
    return v;
}

RegistrationScript::Key& RegistrationScript::Key::Default(std::string text) {
    values.push_back(Value::Text({}, std::move(text)));
    return *this;
}

RegistrationScript::Key& RegistrationScript::Key::Set(std::string name, std::string text) {
    values.push_back(Value::Text(std::move(name), std::move(text)));
    return *this;
}

RegistrationScript::Key& RegistrationScript::Key::Set(std::string name, uint32_t number) {
    values.push_back(Value::Number(std::move(name), number));
    return *this;
}

// Returns this key, not the added one, so that calls can be chained to add siblings.
RegistrationScript::Key& RegistrationScript::Key::Sub(Key key) {
    keys.push_back(std::move(key));
    return *this;
}

// Returns the stored child so that it can be filled in place. Adding another subkey to the same
// parent may move the vector's elements, so the reference must not be kept across that.
RegistrationScript::Key& RegistrationScript::Key::Child(Key key) {
    keys.push_back(std::move(key));
    return keys.back();
}

// Finds the block of a root or appends an empty one, which keeps at most one block per root when
// blocks are added through here.
RegistrationScript::Block& RegistrationScript::Root(registry::Root root) {
    for (Block& b : blocks)
        if (b.root == root)
            return b;
    blocks.push_back(Block{root, {}});
    return blocks.back();
}

HRESULT RegistrationScript::Parse(std::string_view text, const Variables& variables,
                                  RegistrationScript& out) {
    // Cleared first and filled only at the end, so after a failure out holds no blocks rather than
    // old or half-read ones.
    out.blocks.clear();
    Parser parser(text, variables);
    RegistrationScript script;
    if (!parser.Run(script))
        return ReportError(E_INVALIDARG, parser.error());
    out = std::move(script);
    return S_OK;
}

HRESULT RegistrationScript::Register() const {
    // Opened before the first key is touched, so the changes of all blocks fall within it. Any
    // failure below returns without reaching Commit.
    registry::Transaction txn;
    if (txn.status() != registry::ERROR_SUCCESS)
        return RegistryError(txn.status(), "beginning the registration");
    for (const Block& b : blocks) {
        registry::Key root;
        if (LSTATUS st = registry::Key::Create(b.root, "", root); st != registry::ERROR_SUCCESS)
            return RegistryError(st, "opening " + std::string(registry::RootName(b.root)));
        for (const Key& k : b.keys)
            if (HRESULT hr = RegisterKey(root, k); FAILED(hr))
                return hr;
    }
    if (LSTATUS st = txn.Commit(); st != registry::ERROR_SUCCESS)
        return RegistryError(st, "committing the registration");
    return S_OK;
}

HRESULT RegistrationScript::Unregister() const {
    registry::Transaction txn;
    if (txn.status() != registry::ERROR_SUCCESS)
        return RegistryError(txn.status(), "beginning the unregistration");
    for (const Block& b : blocks) {
        registry::Key root;
        const LSTATUS st = registry::Key::Open(b.root, "", root);
        // Unlike Register, this opens the root without creating it; a root that does not exist has
        // nothing to remove, and the remaining blocks still get their turn.
        if (st == registry::ERROR_FILE_NOT_FOUND)
            continue;
        if (st != registry::ERROR_SUCCESS)
            return RegistryError(st, "opening " + std::string(registry::RootName(b.root)));
        for (const Key& k : b.keys)
            if (HRESULT hr = UnregisterKey(root, k); FAILED(hr))
                return hr;
    }
    if (LSTATUS st = txn.Commit(); st != registry::ERROR_SUCCESS)
        return RegistryError(st, "committing the unregistration");
    return S_OK;
}

HRESULT RunRegistrationScript(std::string_view text, bool registering,
                              const RegistrationScript::Variables& variables) {
    RegistrationScript script;
    if (HRESULT hr = RegistrationScript::Parse(text, variables, script); FAILED(hr))
        return hr;
    return registering ? script.Register() : script.Unregister();
}

} // namespace com
