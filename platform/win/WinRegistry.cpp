// Typed registry store. The file form is one value a line, fields separated by tabs, with tab, line
// breaks and backslash escaped; every change rewrites the file atomically (temp file, fsync, rename).
#include "WinRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "WinUtf.h"

namespace plat::reg {

// Keeps typed values in a sorted map in memory and mirrors them to a file when one is set. Keys
// and value names are looked up in lower case and without outer separators, while each entry keeps
// the spelling it was written with. One mutex guards the whole store: the public functions take
// it, and the helpers working on the store expect it held. A change goes into the map first, then
// the whole file is rewritten, and the map is put back if that fails. Loading a file replaces all
// values, or leaves the store empty and without a file when it cannot be used.
std::wstring lowerAscii(std::wstring s) {
    for (auto& c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

// "\Software\App\" becomes "Software\App". Separators inside the key stay as they are, and a key
// made of separators alone becomes empty.
std::wstring trimSeparators(const std::wstring& key) {
    size_t b = 0;
    size_t e = key.size();
    while (b < e && key[b] == L'\\') ++b;
    while (e > b && key[e - 1] == L'\\') --e;
    return key.substr(b, e - b);
}

namespace {

using Id = std::tuple<Root, std::wstring, std::wstring>;  // root, lower-case key, lower-case value name

struct Store {
    std::mutex mutex;
    // The Id is the folded form used for finding; the Entry holds the original spelling, which is
    // what save() writes and contents() returns.
    std::map<Id, Entry> values;
    std::vector<std::pair<Root, std::wstring>> denied;  // lower-case keys
    std::string file;                                   // empty: memory only
};

Store& store() {
    static Store* s = new Store;  // never destroyed: may be used while the process exits
    return *s;
}

Id idOf(Root root, const std::wstring& key, const std::wstring& value) {
    return {root, lowerAscii(trimSeparators(key)), lowerAscii(value)};
}

// Caller holds the store's mutex. A denied key covers everything below it.
bool deniedLocked(const Store& s, Root root, const std::wstring& key) {
    const std::wstring k = lowerAscii(trimSeparators(key));
    for (const auto& [r, d] : s.denied) {
        if (r != root) continue;
        if (k == d || (k.size() > d.size() && k.compare(0, d.size(), d) == 0 && k[d.size()] == L'\\'))
            return true;
    }
    return false;
}

// Keeps raw tabs and line breaks out of a field, as they separate fields and lines in the file.
// Working byte by byte is sound because UTF-8 builds its multi-byte characters from bytes of 0x80
// and above, so none of the four can turn up inside one.
std::string escape(const std::wstring& text) {
    std::string out;
    for (char c : plat::wideToUtf8(text)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::optional<std::wstring> unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out.push_back(field[i]);
            continue;
        }
        // A backslash at the very end has nothing to escape. Like an unknown escape, it makes the
        // field invalid, and with it the whole file.
        if (++i == field.size()) return std::nullopt;
        switch (field[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            default:
                return std::nullopt;
        }
    }
    return plat::utf8ToWide(out);
}

// Empty fields are kept, so a line always gives one field more than it has tabs. An empty string
// value thus still makes the five fields parse() asks for.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Caller holds the store's mutex.
bool save(const Store& s) {
    // A store in memory only has nothing to write, which counts as success so that changes stand.
    if (s.file.empty()) return true;
    std::string text;
    for (const auto& [id, e] : s.values) {
        text += e.root == Root::CurrentUser ? "HKCU" : "HKLM";
        text += '\t' + escape(e.key) + '\t' + escape(e.value) + '\t';
        if (const auto* str = std::get_if<std::wstring>(&e.data))
            text += "SZ\t" + escape(*str);
        else
            text += "DWORD\t" + std::to_string(std::get<uint32_t>(e.data));
        text += '\n';
    }
    // The temporary file lies beside the real one, since rename cannot cross file systems.
    const std::string tmp = s.file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wbe");
    if (!f) return false;
    // Each step below calls its function before it looks at ok, so the file is flushed and closed
    // even after an earlier failure.
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(tmp.c_str(), s.file.c_str()) == 0;
    // On failure the previous file is still in place under its own name; only the temporary one
    // goes.
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

// All or nothing: one malformed line rejects the whole file, so that a later save cannot drop the
// lines that were not understood. Empty lines are skipped.
std::optional<std::map<Id, Entry>> parse(std::istream& in) {
    std::map<Id, Entry> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto f = splitTabs(line);
        if (f.size() != 5) return std::nullopt;
        Entry e;
        if (f[0] == "HKCU")
            e.root = Root::CurrentUser;
        else if (f[0] == "HKLM")
            e.root = Root::LocalMachine;
        else
            return std::nullopt;
        const auto key = unescape(f[1]);
        const auto value = unescape(f[2]);
        if (!key || !value) return std::nullopt;
        e.key = *key;
        e.value = *value;
        if (f[3] == "SZ") {
            const auto data = unescape(f[4]);
            if (!data) return std::nullopt;
            e.data = *data;
        } else if (f[3] == "DWORD") {
            // Ten digits are enough for the largest value, 4294967295, and keep stoull from
            // overflowing. 9999999999 passes this test and is turned away by the range check
            // below.
            if (f[4].empty() || f[4].size() > 10 || f[4].find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            const unsigned long long n = std::stoull(f[4]);
            if (n > UINT32_MAX) return std::nullopt;
            e.data = static_cast<uint32_t>(n);
        } else {
            return std::nullopt;
        }
        // When two lines name the same value in different case, the later one wins. The move
        // happens in the assignment, after idOf has read the entry.
        values[idOf(e.root, e.key, e.value)] = std::move(e);
    }
    // getline stops at the end of the file and on a read error alike; bad() tells them apart, so a
    // partly read file is not taken for a complete one.
    if (in.bad()) return std::nullopt;
    return values;
}

// Denied, missing and stored with the other type all give nullopt; nothing is converted, so a
// DWORD 5 read as a string is not "5".
template <typename T>
std::optional<T> read(Root root, const std::wstring& key, const std::wstring& value) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (deniedLocked(s, root, key)) return std::nullopt;
    const auto it = s.values.find(idOf(root, key, value));
    if (it == s.values.end()) return std::nullopt;
    if (const auto* v = std::get_if<T>(&it->second.data)) return *v;
    return std::nullopt;
}

bool write(Root root, const std::wstring& key, const std::wstring& value,
           std::variant<std::wstring, uint32_t> data) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (deniedLocked(s, root, key)) return false;
    const Id id = idOf(root, key, value);
    auto previous = s.values.find(id);
    // The old entry is copied before it is overwritten, as the undo below needs its data, type and
    // spelling.
    std::optional<Entry> old;
    if (previous != s.values.end()) old = previous->second;
    s.values[id] = Entry{root, trimSeparators(key), value, std::move(data)};
    if (save(s)) return true;
    // Memory and file must not disagree: undo.
    if (old)
        s.values[id] = *old;
    else
        s.values.erase(id);
    return false;
}

}  // namespace

std::optional<std::wstring> readString(Root root, const std::wstring& key, const std::wstring& value) {
    return read<std::wstring>(root, key, value);
}

std::optional<uint32_t> readDword(Root root, const std::wstring& key, const std::wstring& value) {
    return read<uint32_t>(root, key, value);
}

bool writeString(Root root, const std::wstring& key, const std::wstring& value, const std::wstring& data) {
    return write(root, key, value, data);
}

bool writeDword(Root root, const std::wstring& key, const std::wstring& value, uint32_t data) {
    return write(root, key, value, data);
}

// False for a value that does not exist as well as for a denied key or a failed save; after a
// failed save the value is put back.
bool deleteValue(Root root, const std::wstring& key, const std::wstring& value) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (deniedLocked(s, root, key)) return false;
    const auto it = s.values.find(idOf(root, key, value));
    if (it == s.values.end()) return false;
    const Entry old = it->second;
    s.values.erase(it);
    if (save(s)) return true;
    s.values[idOf(root, key, value)] = old;
    return false;
}

bool isDenied(Root root, const std::wstring& key) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return deniedLocked(s, root, key);
}

bool keyExists(Root root, const std::wstring& key) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (deniedLocked(s, root, key)) return false;
    const std::wstring k = lowerAscii(trimSeparators(key));
    for (const auto& [id, e] : s.values) {
        if (std::get<0>(id) != root) continue;
        const std::wstring& at = std::get<1>(id);
        if (at == k || k.empty() ||
            (at.size() > k.size() && at.compare(0, k.size(), k) == 0 && at[k.size()] == L'\\'))
            return true;
    }
    return false;
}

bool useFile(const std::wstring& path) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // Emptied before the file is looked at, so every false return leaves a store in memory only,
    // and later writes cannot overwrite a file that was not understood. Denied keys stay in force.
    s.values.clear();
    s.file.clear();
    const std::string file = plat::wideToUtf8(path);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Only a file that is not there is a store still to be made: one that cannot be reached (a loop
        // of links) is as unreadable as one that cannot be opened.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Nothing is created yet; the first successful change makes the file.
        s.file = file;
        return true;
    }
    // A folder (or a pipe) in its place holds no values and takes none.
    if (!S_ISREG(st.st_mode)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;  // there, but unreadable
    auto values = parse(in);
    if (!values) return false;
    s.values = std::move(*values);
    // Set only after the values were parsed and taken over, so a save always starts from the
    // file's full contents.
    s.file = file;
    return true;
}

// Forgets values, denied keys and the file's name; the file on disk is left as it is.
void reset() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.values.clear();
    s.denied.clear();
    s.file.clear();
}

// Hides the key from reads, writes and keyExists without removing its values: they remain in the
// map and are still saved. Denials add up until reset().
void denyOpen(Root root, const std::wstring& key) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.denied.emplace_back(root, lowerAscii(trimSeparators(key)));
}

// Returns copies, ordered by root, key and value name in lower case, with values under denied keys
// included.
std::vector<Entry> contents() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::vector<Entry> out;
    for (const auto& [id, e] : s.values) out.push_back(e);
    return out;
}

}  // namespace plat::reg
