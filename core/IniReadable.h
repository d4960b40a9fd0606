// What of an ini file's bytes can be read: the parser stops at the first NUL and takes any bytes as a
// value, so a damaged file would read as less, or other, than it holds, and a save would then write that
// over it. Lines that cannot be read are left out; in a file whose sections the client knows, a section
// line that cannot be read is read as the section of the file its keys belong to, so that its keys are
// not lost with it.
#pragma once

#include <string>
#include <vector>

#include "IniLayout.h"

struct IniReadable {
    std::string text;    // what the parser is given, when not `whole` (else the file as it is)
    bool whole = true;   // nothing was left out or changed
    std::string damage;  // the first fault found and what was mended or left out, for the log
};

// `layout`: the sections of the file (null: not one of the client's files, nothing is mended).
IniReadable readableIni(const std::string& data, const std::vector<IniSectionLayout>* layout);
