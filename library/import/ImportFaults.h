// What the user reads when an import finds no writable place: the Imported folder that cannot take the
// copies, or the library that cannot keep the imported songs' records.
#pragma once

#include <string>

#include "WritablePlace.h"

namespace importfaults {

// The Imported folder (empty when the music folder is unknown) cannot take a copy, naming the folder
// (and the file name when the name is at fault).
std::wstring folderText(PlaceFault fault, const std::wstring& folder, const std::wstring& fileName);

// Imported songs whose records the library could not store: the database file cannot be used, or the
// folder it lies in is full or cannot be written (folderFault, kNone when the folder is fine).
std::wstring recordText(bool databaseUsable, PlaceFault folderFault, const std::wstring& databasePath);

// More files were chosen than the file dialog could hand over at once.
std::wstring tooManyFilesText();

}  // namespace importfaults
