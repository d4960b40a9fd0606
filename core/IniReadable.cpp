// Reading an ini file's bytes line by line: the lines that are whole are kept as they stand, the others
// are left out, and a damaged section line of one of the client's files is mended to the section of the
// file that it must have been.
#include "IniReadable.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

namespace {

// Valid UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates, at most U+10FFFF.
bool validUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t more;
        uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) <= more) return false;
        for (size_t i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        p += more + 1;
    }
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Section and key names are compared as the parser does: without regard to letter case.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// A byte that no section name of the client holds, so damage put it there: it may stand for any letter.
bool wild(unsigned char c) { return c == 0 || c >= 0x80 || (c < 0x20 && c != '\t'); }

// Edits (a byte inserted, left out or replaced) that turn the line into the target, letter case aside; a
// damaged byte stands for any letter, so replacing it costs nothing.
size_t editsTo(std::string_view line, std::string_view target) {
    std::vector<size_t> row(target.size() + 1);
    for (size_t j = 0; j <= target.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= line.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        const auto c = static_cast<unsigned char>(line[i - 1]);
        for (size_t j = 1; j <= target.size(); ++j) {
            const size_t replace =
                diagonal + (wild(c) || lower(static_cast<char>(c)) == lower(target[j - 1]) ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({replace, row[j] + 1, row[j - 1] + 1});
        }
    }
    return row[target.size()];
}

// A line longer than this is no section line of the client's files, whatever damage it has (their
// longest is 32 bytes, and a mended line is a few edits from its section).
constexpr size_t kLongestSectionLine = 64;
// A file with more lines that may be damaged section lines than this is no settings file any more (a
// picture written over it): the rest is not mended, so that reading it stays quick.
constexpr size_t kMostSectionGuesses = 256;

enum class Kind { Blank, Section, Key, Damaged };

struct Line {
    size_t number = 0;
    std::string_view raw;  // without its line end (and the first without a byte-order mark)
    std::string text;      // what the parser is given when the line is kept
    Kind kind = Kind::Blank;
    std::string name;              // of the section or the key
    const char* fault = nullptr;   // why it cannot be read as it stands
    bool mayBeSection = false;     // damaged, without "=": it may have been a section line
    bool opensSection = false;     // damaged, but plainly a section line ("[" first)
    bool endsLikeSection = false;  // damaged, with "]" last
    bool orphans = false;          // a section line left out: the keys under it go with it
    bool leftOut = false;          // a key that cannot be told which section it belongs to
    std::string sectionBefore;     // a section line read before this one, in place of one lost
};

Line classify(std::string_view raw, size_t number) {
    Line line;
    line.number = number;
    line.raw = raw;
    const bool hasNul = raw.find('\0') != std::string_view::npos;
    std::string stripped(raw);
    std::erase(stripped, '\0');
    const std::string_view body = trimBlanks(stripped);
    if (!body.empty() && body.front() == '[') {
        // A name holds no NUL: a section line whose only fault is NUL bytes is kept without them.
        if (hasNul) line.fault = "a NUL byte";
        const size_t close = body.find(']');
        if (close != std::string_view::npos && validUtf8(stripped)) {
            line.kind = Kind::Section;
            line.name = std::string(trimBlanks(body.substr(1, close - 1)));
            line.text = std::move(stripped);
        } else {
            line.kind = Kind::Damaged;
            line.fault =
                validUtf8(stripped) ? "a section line that does not close" : "bytes that are not UTF-8";
            line.mayBeSection = true;
            line.opensSection = true;
        }
        return line;
    }
    const std::string_view trimmed = trimBlanks(raw);
    if (hasNul) {
        line.fault = "a NUL byte";
    } else if (!validUtf8(raw)) {
        line.fault = "bytes that are not UTF-8";
    } else if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
        line.kind = Kind::Blank;
        line.text = std::string(raw);
        return line;
    } else if (trimmed.find('=') == std::string_view::npos || trimmed.front() == '=') {
        line.fault = "a line that is neither a section nor a key";
    } else {
        line.kind = Kind::Key;
        line.name = std::string(trimBlanks(trimmed.substr(0, trimmed.find('='))));
        line.text = std::string(raw);
        return line;
    }
    line.kind = Kind::Damaged;
    line.mayBeSection = body.find('=') == std::string_view::npos && raw.size() <= kLongestSectionLine;
    line.endsLikeSection = !body.empty() && body.back() == ']';
    return line;
}

const IniSectionLayout* knownSection(const std::vector<IniSectionLayout>& layout, std::string_view name) {
    for (const IniSectionLayout& section : layout)
        if (sameName(section.name, name)) return &section;
    return nullptr;
}

bool namesKey(const IniSectionLayout& section, std::string_view key) {
    return std::any_of(section.keys.begin(), section.keys.end(),
                       [&](std::string_view k) { return sameName(k, key); });
}

bool holdsKey(const IniSectionLayout& section, std::string_view key) {
    return section.otherKeys || namesKey(section, key);
}

bool namesAll(const IniSectionLayout& section, const std::vector<std::string_view>& keys) {
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return namesKey(section, k); });
}

bool holdsAll(const IniSectionLayout& section, const std::vector<std::string_view>& keys) {
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return holdsKey(section, k); });
}

// The edits a damaged line may be away from a section's line and still be read as it: a quarter of it.
size_t nearEnough(const IniSectionLayout& section) {
    return std::max<size_t>(1, (section.name.size() + 2) / 4);
}

// Where the lines read so far stand: before any section line, in a section of the file's layout, or in
// one it does not know (the user's own, or a line too long to be one of the file's).
struct InForce {
    bool top = true;
    const IniSectionLayout* section = nullptr;
    std::set<std::string> keys;  // lowered, the keys read under it so far
    void enter(const IniSectionLayout* known) {
        top = false;
        section = known;
        keys.clear();
    }
};

// A key line that cannot belong where it stands, so that a section line above it must have been lost
// (the client writes every key under a section, each once, and a section of fixed keys holds only
// those); the reason, or null when it may belong there.
const char* misplaced(const InForce& inForce, std::string_view key) {
    if (inForce.top) return "a key before any section line";
    if (inForce.section == nullptr) return nullptr;
    if (inForce.keys.count(lowered(key)) != 0) return "a key its section already holds";
    if (!holdsKey(*inForce.section, key)) return "a key its section does not hold";
    return nullptr;
}

// The keys from line `from` on that stand under one section line: up to the next line that is or may
// have been a section line, or a key already among them (its section line was lost too). `end` is the
// line after the last of them.
std::vector<std::string_view> keysFrom(const std::vector<Line>& lines, size_t from, size_t& end) {
    std::vector<std::string_view> keys;
    std::set<std::string> seen;
    for (end = from; end < lines.size(); ++end) {
        const Line& next = lines[end];
        if (next.kind == Kind::Section || (next.kind == Kind::Damaged && next.mayBeSection)) break;
        if (next.kind != Kind::Key) continue;
        if (!seen.insert(lowered(next.name)).second) break;
        keys.push_back(next.name);
    }
    return keys;
}

// The section of the layout that keys under a lost section line belong to, among those the file lacks:
// the one section that names them all, else the one section that can hold them (one that also takes
// keys of other names). Where several are left (the hot keys' sections share their keys' names), or no
// key tells, the line's own text decides, when it is still near one of them: the one nearest (damaged
// bytes standing for any letter), when exactly one is nearest and near enough. `seen`: the line's text,
// or null when the line is gone (only keys tell). `byNamesOnly`: a section picked only because it takes
// keys of any name does not count.
const IniSectionLayout* sectionOfKeys(const std::vector<IniSectionLayout>& layout,
                                      const std::set<std::string>& present,
                                      const std::vector<std::string_view>& keys, const std::string_view* seen,
                                      bool byNamesOnly) {
    std::vector<const IniSectionLayout*> holding, naming;
    for (const IniSectionLayout& section : layout) {
        if (present.count(lowered(section.name)) != 0 || !holdsAll(section, keys)) continue;
        holding.push_back(&section);
        if (!keys.empty() && namesAll(section, keys)) naming.push_back(&section);
    }
    if (naming.size() == 1) return naming.front();
    if (naming.empty() && holding.size() == 1 && !keys.empty() && !byNamesOnly) return holding.front();
    if (seen == nullptr) return nullptr;
    const IniSectionLayout* best = nullptr;
    size_t bestEdits = SIZE_MAX;
    bool tied = false;
    for (const IniSectionLayout* section : naming.empty() ? holding : naming) {
        // Lengths alone that differ by more than the edits allowed rule a section out.
        const size_t length = section->name.size() + 2;
        if (std::max(seen->size(), length) - std::min(seen->size(), length) > nearEnough(*section)) continue;
        const size_t edits = editsTo(*seen, "[" + std::string(section->name) + "]");
        if (edits < bestEdits) {
            best = section;
            bestEdits = edits;
            tied = false;
        } else if (edits == bestEdits) {
            tied = true;
        }
    }
    return best != nullptr && !tied && bestEdits <= nearEnough(*best) ? best : nullptr;
}

// Mends what can be mended of the lines of one of the client's files, where a section line was lost:
// - a section line that cannot be read, or that names no section of the file, was one of the file's
//   sections that the file does not have yet: the one the keys under it belong to (above). A damaged
//   line that does not look like a section line at all is taken as one only where the keys under it
//   cannot be of the section before, or are named by a section where the one before only takes them;
// - a key that cannot stand where it is (before any section line, repeated in its section, or not one
//   of its section's fixed keys) starts the keys of a section line that is gone (wholly overwritten,
//   with text that reads as a comment, a blank or a key): they are read under the section they belong
//   to. A first one that no section of the file names is the overwritten line itself, and is left out.
//   Keys that repeat their section's and belong to no one section are left out, rather than read over
//   that section's own.
// What is mended, and what is left out, is said in `told`.
void mendSections(std::vector<Line>& lines, const std::vector<IniSectionLayout>& layout, std::string& told) {
    std::set<std::string> present;
    for (const Line& line : lines)
        if (line.kind == Kind::Section && knownSection(layout, line.name)) present.insert(lowered(line.name));
    const auto namedByAny = [&](std::string_view key) {
        return std::any_of(layout.begin(), layout.end(),
                           [&](const IniSectionLayout& section) { return namesKey(section, key); });
    };
    InForce inForce;
    size_t guesses = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        // A name the file never holds is damage too (a flipped bit leaves a readable but wrong name).
        const bool unknownSection = line.kind == Kind::Section && line.raw.size() <= kLongestSectionLine &&
                                    !knownSection(layout, line.name);
        if (line.kind == Kind::Section && !unknownSection) {
            // A known one, or a line too long to be one of the file's.
            inForce.enter(knownSection(layout, line.name));
            continue;
        }
        if (line.kind == Kind::Key) {
            const char* why = misplaced(inForce, line.name);
            if (why == nullptr) {
                inForce.keys.insert(lowered(line.name));
                continue;
            }
            if (++guesses > kMostSectionGuesses) continue;
            size_t end = 0;
            std::vector<std::string_view> keys = keysFrom(lines, i, end);
            size_t first = i;
            const IniSectionLayout* section = sectionOfKeys(layout, present, keys, nullptr, false);
            if (section == nullptr && keys.size() > 1 && !namedByAny(keys.front())) {
                keys.erase(keys.begin());
                section = sectionOfKeys(layout, present, keys, nullptr, false);
                if (section != nullptr) {
                    line.kind = Kind::Damaged;
                    line.fault = "a line that is neither a section nor a key of the file";
                    told += "; line " + std::to_string(line.number) + " is left out: it stands where a " +
                            "section line must have been";
                    first = i + 1;
                    while (lines[first].kind != Kind::Key) ++first;
                }
            }
            if (section != nullptr) {
                Line& opening = lines[first];
                if (line.fault == nullptr) line.fault = why;
                opening.sectionBefore = "[" + std::string(section->name) + "]";
                present.insert(lowered(section->name));
                inForce.enter(section);
                told += "; the keys from line " + std::to_string(opening.number) + " on read under " +
                        opening.sectionBefore + ", the section they belong to";
                inForce.keys.insert(lowered(opening.name));
                i = first;
                continue;
            }
            if (inForce.keys.count(lowered(line.name)) != 0) {
                // Another section's keys, over this one's: which section cannot be told.
                line.fault = why;
                for (size_t j = i; j < end; ++j)
                    if (lines[j].kind == Kind::Key) lines[j].leftOut = true;
                told += "; the keys of lines " + std::to_string(line.number) + " to " +
                        std::to_string(lines[end - 1].number) + " are left out: they repeat keys of their " +
                        "section and fit no one section the file lacks";
            } else {
                // Keys the section was given by hand, or that stand before any section: read where they are.
                for (const std::string_view key : keys) inForce.keys.insert(lowered(key));
            }
            i = end - 1;
            continue;
        }
        if (!unknownSection && !(line.kind == Kind::Damaged && line.mayBeSection)) continue;
        if (++guesses > kMostSectionGuesses) {
            if (line.opensSection) line.orphans = true;
            continue;
        }
        size_t end = 0;
        const std::vector<std::string_view> keys = keysFrom(lines, i + 1, end);
        const std::string_view seen = trimBlanks(line.raw);
        const IniSectionLayout* best = sectionOfKeys(layout, present, keys, &seen, unknownSection);
        bool fits = best != nullptr;
        if (fits && !unknownSection && !line.opensSection && !line.endsLikeSection) {
            // Nothing says it was a section line but the keys under it: they must not be of the section
            // before, or be named by the one found where the one before only takes them.
            const IniSectionLayout* before = inForce.section;
            const bool beforeHolds = !inForce.top && before != nullptr && holdsAll(*before, keys);
            fits = !keys.empty() && (!beforeHolds || (!namesAll(*before, keys) && namesAll(*best, keys)));
        }
        if (fits) {
            if (line.fault == nullptr) line.fault = "a section name that is not one of the file's";
            line.kind = Kind::Section;
            line.name = std::string(best->name);
            line.text = "[" + line.name + "]";
            present.insert(lowered(line.name));
            inForce.enter(best);
            told += "; line " + std::to_string(line.number) + " read as " + line.text +
                    ", the section of the keys under it";
            continue;
        }
        if (unknownSection) {
            // A section of the user's own: kept as it stands.
            inForce.enter(nullptr);
        } else if (line.opensSection) {
            line.orphans = true;
            inForce.enter(nullptr);
            told += "; the keys under line " + std::to_string(line.number) +
                    " are left out: it fits no section the file lacks";
        }
    }
}

}  // namespace

IniReadable readableIni(const std::string& data, const std::vector<IniSectionLayout>* layout) {
    std::vector<Line> lines;
    bool cutOff = false;
    std::string_view rest(data);
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("\r\n");
        std::string_view raw = rest.substr(0, end);
        const bool crlf = end != std::string_view::npos && rest.substr(end, 2) == "\r\n";
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + (crlf ? 2 : 1));
        if (lines.empty() && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
        lines.push_back(classify(raw, lines.size() + 1));
        // A file that does not end with a line end was cut off; its last line is kept when whole, since
        // its key reads as the same text either way.
        cutOff = end == std::string_view::npos;
    }
    std::string told;
    if (layout != nullptr) {
        mendSections(lines, *layout, told);
    } else {
        for (Line& line : lines) line.orphans = line.kind == Kind::Damaged && line.opensSection;
    }

    IniReadable out;
    const auto faulty =
        std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.fault != nullptr; });
    if (faulty == lines.end() && !cutOff) return out;
    out.whole = false;
    // Only the first fault is told, with its line's number.
    const bool cutFirst = cutOff && (faulty == lines.end() || faulty->number == lines.size());
    out.damage = cutFirst ? "no line end: the file is cut off in line " + std::to_string(lines.size())
                          : std::string(faulty->fault) + " in line " + std::to_string(faulty->number);
    out.damage += told;
    bool orphaned = false;  // under a section line that was left out
    for (const Line& line : lines) {
        if (line.kind == Kind::Section) orphaned = false;
        if (line.orphans) orphaned = true;
        if (!line.sectionBefore.empty()) {
            out.text.append(line.sectionBefore);
            out.text.push_back('\n');
            orphaned = false;
        }
        if (line.kind == Kind::Damaged || (line.kind == Kind::Key && (orphaned || line.leftOut))) continue;
        out.text.append(line.text);
        out.text.push_back('\n');
    }
    return out;
}
