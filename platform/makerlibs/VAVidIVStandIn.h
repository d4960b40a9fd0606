// Controls of our stand-in for the maker's usage-tracking library (libVAVidIV.so), for tests only. Reach
// them with dlsym on a handle the test holds open.
//
// What the stand-in does: it exports the library's 49 entry points with the C calling convention; each
// call is recorded in memory, in order, and nothing leaves the machine. Only the latest calls are kept:
// at most VAVIDIV_KEPT_CALLS of them and VAVIDIV_KEPT_BYTES of their texts (the newest call always
// stays), the oldest going first. finiTKPC calls the callback it is
// given. Built with VAVIDIV_STANDIN_OMIT_SOME, it lacks "setULog", "pageDisAppear" and "customEvent".
//
// A recorded call is one text: the export's name, then each argument, every field followed by nothing
// but the separator VAVIDIV_FIELD_SEPARATOR between them. Texts are copied as given (a null one is
// "(null)"), numbers are decimal and pointers are the decimal value of their address.
#pragma once

#include <cstdint>

#define VAVIDIV_FIELD_SEPARATOR '\x1f'
#define VAVIDIV_KEPT_CALLS 4096
#define VAVIDIV_KEPT_BYTES (1u << 20)

extern "C" {
// Forgets every recorded call.
void VAVidIVStandIn_Reset(void);
uint32_t VAVidIVStandIn_CallCount(void);
// Index 0 is the oldest call kept.
// Copies the call at index (terminated, cut to fit) into the buffer; answers its full length, or 0 when
// there is no such call.
uint32_t VAVidIVStandIn_Call(uint32_t index, char* buffer, uint32_t size);
}
