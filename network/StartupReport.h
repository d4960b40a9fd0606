// The machine id and the start-up page report the shell sends once per start and again when the local
// date changes.
#pragma once

#include <string>

// MachineGuid of HKLM\Software\Microsoft\Cryptography, from the 32-bit registry view, else the 64-bit
// one; the fixed placeholder when neither has it.
std::wstring getMachineId();
// Sends the report of this start for the program's file version ("major.minor.build") with the machine
// id to the statistics collector, fire and forget. When the info ini's "test_id_section" "id" is not 0,
// the machine id is shown in a message box first.
void sendStartupPageReport(const std::wstring& version);
