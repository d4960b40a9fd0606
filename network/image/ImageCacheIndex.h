// The image-cache index: section "corvo" of corvo.ini, one key per picture address (the address
// urlEncoded) whose value is the picture's local file (UTF-8). Any thread may call; the ini store
// serialises each file's reads and writes.
#pragma once

#include <string>

// The local file of the address, or an empty path. An entry whose file is gone is removed.
std::wstring getImageCachePath(const std::string& address);
// Records the pair (a download of the address is about to write the file).
void setImageCachePath(const std::string& address, const std::wstring& localPath);

// True for an http or https address: a picture on the network, never a local file. Most addresses asked
// for are such, and telling them costs no look at the disk.
bool isWebAddress(const std::string& address);

// True when the address is the path of an existing file inside the data folder, the music folder or
// the resource folder: such a picture needs no fetch. A path elsewhere is not taken as a picture, so an
// address cannot choose an arbitrary local file to be loaded. An http or https address never is one.
bool isLocalPictureFile(const std::string& address);
