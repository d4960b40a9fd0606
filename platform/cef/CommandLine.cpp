// Command lines: switches and arguments.
#include <algorithm>
#include <cctype>

#include "CefApp.h"

namespace {

// The common key of a switch: "--Name", "-name" and "NAME" all become "name". A text of dashes
// alone becomes empty, which AppendSwitchWithValue ignores.
std::string switchName(std::string name) {
    const size_t start = name.find_first_not_of('-');
    name.erase(0, start == std::string::npos ? name.size() : start);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine; }

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    switches_.clear();
    arguments_.clear();
    program_ = argc > 0 && argv[0] ? CefString(argv[0]) : CefString();
    bool switchesEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg == "--") {
            // The marker itself is not stored; from here on even "-x" is an argument.
            switchesEnded = true;
            continue;
        }
        // A lone "-" is an argument, hence the size check.
        if (!switchesEnded && arg.size() > 1 && arg[0] == '-') {
            // Split at the first "=", so "--a=b=c" gives the switch "a" the value "b=c".
            const size_t equals = arg.find('=');
            if (equals == std::string::npos)
                AppendSwitch(arg);
            else
                AppendSwitchWithValue(arg.substr(0, equals), arg.substr(equals + 1));
        } else {
            arguments_.push_back(arg);
        }
    }
}

// The pointer leads into switches_ and holds only until that list is next changed.
const CefCommandLine::Switch* CefCommandLine::find(const std::string& name) const {
    const std::string key = switchName(name);
    for (const Switch& s : switches_)
        if (s.name == key) return &s;
    return nullptr;
}

bool CefCommandLine::HasSwitch(const CefString& name) const { return find(name.ToString()) != nullptr; }

// A missing switch and one without a value both give the empty text; HasSwitch tells them apart.
CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
    const Switch* s = find(name.ToString());
    return s ? CefString(s->value) : CefString();
}

void CefCommandLine::AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    const std::string key = switchName(name.ToString());
    if (key.empty()) return;
    // A repeated switch keeps its first place in the list and takes the latest value.
    for (Switch& s : switches_)
        if (s.name == key) {
            s.value = value.ToString();
            return;
        }
    switches_.push_back({key, value.ToString()});
}

// Prints the stored form rather than the original spelling: "-X=1" comes out as "--x=1", with the
// switches ahead of the arguments.
CefString CefCommandLine::GetCommandLineString() const {
    std::string line = program_.ToString();
    for (const Switch& s : switches_) line += " --" + s.name + (s.value.empty() ? "" : "=" + s.value);
    for (const CefString& a : arguments_) line += " " + a.ToString();
    return line;
}
