// Basic Windows types and handles as the client's code names them.
#pragma once

#include <cstdint>

struct WndObject;
using HWND = WndObject*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT = unsigned int;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int;
using HANDLE = void*;
using HINSTANCE = void*;
