// BSTR strings and class ids as an in-process server and its client exchange them.
#include <gtest/gtest.h>

#include <string>

#include "WinCom.h"

// Two independent tests cover the COM basics: strings that carry their own length and must be
// freed by whoever allocated them, and class ids compared byte by byte. Neither needs COM to be
// initialised first or shares state with the other.
TEST(WinCom, BstrKeepsItsLengthAndEveryCharacter) {
    BSTR plain = SysAllocString(L"2.0.0.1");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(SysStringLen(plain), 7u);
    EXPECT_EQ(std::wstring(plain), L"2.0.0.1");
    SysFreeString(plain);

    // The zero in the middle would end a plain C string after one character; the explicit count of
    // 3 keeps all of them, and a terminator still follows at index 3.
    const wchar_t withNul[] = {L'a', L'\0', L'\u8BBE'};
    BSTR counted = SysAllocStringLen(withNul, 3);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(SysStringLen(counted), 3u);
    EXPECT_EQ(std::wstring(counted, 3), std::wstring(withNul, 3));
    EXPECT_EQ(counted[3], L'\0');
    SysFreeString(counted);

    // An empty string gives a real BSTR of length 0, while a null source gives null.
    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(WinCom, ClassIdsHaveTheirInMemoryLayout) {
    // {00000001-0000-0000-C000-000000000046}: the leading fields little-endian, the rest as written.
    const GUID expected{0x01, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(IID_IClassFactory, expected);
    const GUID mixed = makeGuid(0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00});
    const GUID bytes{0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    EXPECT_EQ(mixed, bytes);
    EXPECT_NE(IID_IUnknown, IID_IClassFactory);
}
