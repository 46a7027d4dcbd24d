// Core Foundation's object model and collections: reference counts and live counts, equality and
// hashing across types, the retaining callbacks of arrays and dictionaries, numbers, data, UUIDs.
#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cmath>
#include <cstring>

namespace
{

// Exercises Core Foundation objects through creation, sharing and release, and checks what is left
// alive afterwards. Str makes an owned string from UTF-8 text, which its caller must release.
// Several tests take a testkit::LiveCounts first and expect its Describe() to be empty at the end,
// so the objects they create or copy need their release before that point. Constants from CFSTR
// and the constant UUID call are outside this accounting.
CFStringRef Str(const char *text)
{
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

TEST(CFObjects, RetainReleaseCountsAndFreesEachType)
{
    testkit::LiveCounts before;
    // The string count is compared with this starting value because strings may already be alive
    // in the process.
    long strings = XcodLiveGet("CFString");
    CFStringRef s = Str("counted");
    EXPECT_EQ(XcodLiveGet("CFString"), strings + 1);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRetain(s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    // The first release only undoes the CFRetain; the live count drops at the second, when the
    // last reference goes.
    CFRelease(s);
    EXPECT_EQ(XcodLiveGet("CFString"), strings + 1);
    CFRelease(s);
    EXPECT_EQ(XcodLiveGet("CFString"), strings);

    SInt32 v = 7;
    UInt8 bytes[] = {1, 2, 3};
    // The order must match names below, since the loop pairs the two by index. Each entry is owned
    // by the test and released once in the loop.
    CFTypeRef objects[] = {CFNumberCreate(nullptr, kCFNumberSInt32Type, &v),
                           CFDataCreate(nullptr, bytes, 3),
                           CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks),
                           CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks),
                           CFUUIDCreate(nullptr),
                           CFDateCreate(nullptr, 1.5),
                           CFTimeZoneCopySystem()};
    const char *names[] = {"CFNumber", "CFData", "CFArray",   "CFDictionary",
                           "CFUUID",   "CFDate", "CFTimeZone"};
    for (size_t i = 0; i < sizeof objects / sizeof objects[0]; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_NE(objects[i], nullptr);
        EXPECT_GE(XcodLiveGet(names[i]), 1);
        CFRelease(objects[i]);
    }
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFObjects, ConstantsAreNeitherCountedNorFreed)
{
    testkit::LiveCounts before;
    CFStringRef a = CFSTR("a constant");
    CFStringRef b = CFSTR("a constant");
    EXPECT_EQ(a, b);
    // A counted object with one reference would be gone after two releases; the length read below
    // shows the constant is still there.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFStringGetLength(a), 10);
    CFUUIDRef u1 = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                  13, 14, 15, 16);
    CFUUIDRef u2 = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                  13, 14, 15, 16);
    EXPECT_EQ(u1, u2);
    CFRelease(u1);
    CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFPreferencesCurrentUser), CFStringGetTypeID());
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFObjects, EqualityAndHashFollowContent)
{
    CFStringRef a = Str("same");
    CFStringRef b = Str("same");
    CFStringRef c = Str("other");
    EXPECT_NE(a, b);
    EXPECT_TRUE(CFEqual(a, b));
    // Equal values must hash alike, or a dictionary would miss a key that is equal but a different
    // object.
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, c));
    EXPECT_TRUE(CFEqual(a, CFSTR("same")));

    SInt32 i = 3;
    double d = 3.0, e = 3.5;
    CFNumberRef ni = CFNumberCreate(nullptr, kCFNumberSInt32Type, &i);
    CFNumberRef nd = CFNumberCreate(nullptr, kCFNumberDoubleType, &d);
    CFNumberRef ne = CFNumberCreate(nullptr, kCFNumberDoubleType, &e);
    // Numbers compare by value and not by stored type, so integer 3 equals 3.0. Against 3.5 they
    // must differ, which a comparison cut down to integers would miss.
    EXPECT_TRUE(CFEqual(ni, nd));
    EXPECT_EQ(CFHash(ni), CFHash(nd));
    EXPECT_FALSE(CFEqual(ni, ne));
    // Different types are never equal, nor is null.
    EXPECT_FALSE(CFEqual(a, ni));
    EXPECT_FALSE(CFEqual(a, nullptr));

    CFUUIDRef u1 = CFUUIDCreateFromString(nullptr, CFSTR("5CD9484B-4A86-4CA2-A79A-1525A3B5F6E8"));
    CFUUIDRef u2 =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5C, 0xD9, 0x48, 0x4B, 0x4A, 0x86, 0x4C, 0xA2,
                                       0xA7, 0x9A, 0x15, 0x25, 0xA3, 0xB5, 0xF6, 0xE8);
    ASSERT_NE(u1, nullptr);
    EXPECT_TRUE(CFEqual(u1, u2));
    // u2 is left out because the caller does not own a constant UUID.
    for (CFTypeRef o : {(CFTypeRef)a, (CFTypeRef)b, (CFTypeRef)c, (CFTypeRef)ni, (CFTypeRef)nd,
                        (CFTypeRef)ne, (CFTypeRef)u1})
        CFRelease(o);
}

TEST(CFObjects, ArrayRetainsItsValuesAndReleasesThemOnEveryPath)
{
    testkit::LiveCounts before;
    CFStringRef s = Str("held");
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, s);
    CFArrayAppendValue(array, s);
    // One reference is the test's own and each of the two slots adds another, so 1 + 2 = 3.
    EXPECT_EQ(CFGetRetainCount(s), 3);
    CFArrayRemoveValueAtIndex(array, 0);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFArrayRemoveValueAtIndex(array, 5); // outside: ignored
    EXPECT_EQ(CFArrayGetCount(array), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), nullptr);

    // The copy retains the values itself, which takes the string from 2 back to 3. The capacity 0
    // sets no limit, so the insert below is allowed.
    CFMutableArrayRef copy = CFArrayCreateMutableCopy(nullptr, 0, array);
    EXPECT_EQ(CFGetRetainCount(s), 3);
    EXPECT_TRUE(CFEqual(copy, array));
    CFArrayInsertValueAtIndex(copy, 0, CFSTR("first"));
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(copy, CFRangeMake(0, 2), s), 1);
    EXPECT_FALSE(CFEqual(copy, array));
    CFRelease(copy);
    CFRelease(array);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);

    // Null callbacks store values as they are.
    static int marker;
    // The address of an int is not an object, so it must not be retained or released through
    // kCFTypeArrayCallBacks; with null callbacks the array only stores the pointer.
    const void *raw[] = {&marker};
    CFArrayRef plain = CFArrayCreate(nullptr, raw, 1, nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(plain, 0), &marker);
    CFRelease(plain);
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFObjects, DictionaryAddSetReplaceRemoveAndCopies)
{
    testkit::LiveCounts before;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = Str("Path"); // equal to, but not the same object as, CFSTR("Path")
    CFDictionarySetValue(d, key, CFSTR("/a"));
    CFDictionaryAddValue(d, CFSTR("Path"), CFSTR("/b")); // present: no change
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("Path")), CFSTR("/a")));
    CFDictionaryReplaceValue(d, CFSTR("Hide"), kCFBooleanTrue); // absent: no change
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    CFDictionarySetValue(d, CFSTR("Hide"), kCFBooleanFalse);
    CFDictionarySetValue(d, CFSTR("Path"), CFSTR("/c"));
    EXPECT_EQ(CFDictionaryGetCount(d), 2);

    const void *keys[2], *values[2];
    // Both arrays need room for every entry, here 2. Keys and values come back in matching
    // positions, and neither is retained for the caller.
    CFDictionaryGetKeysAndValues(d, keys, values);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(CFDictionaryGetValue(d, keys[i]), values[i]);

    // The copy has its own table: removing from it leaves 1 entry there and still 2 in the
    // original.
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, d);
    CFDictionaryRemoveValue(copy, CFSTR("Hide"));
    EXPECT_EQ(CFDictionaryGetCount(copy), 1);
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    EXPECT_FALSE(CFDictionaryContainsKey(copy, CFSTR("Hide")));
    EXPECT_EQ(CFDictionaryGetValue(copy, CFSTR("missing")), nullptr);

    // An immutable dictionary refuses changes.
    CFDictionaryRef frozen = CFDictionaryCreateCopy(nullptr, copy);
    // The cast only gets the call past the compiler; the object itself stays immutable, so the
    // count remains 1.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(frozen), CFSTR("x"), CFSTR("y"));
    EXPECT_EQ(CFDictionaryGetCount(frozen), 1);
    CFRelease(frozen);
    CFRelease(copy);
    CFRelease(d);
    CFRelease(key);
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFObjects, DictionaryHoldsManyKeys)
{
    testkit::LiveCounts before;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (int i = 0; i < 1000; ++i) {
        CFStringRef k = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("key%d"), i);
        CFNumberRef v = CFNumberCreate(nullptr, kCFNumberIntType, &i);
        CFDictionarySetValue(d, k, v);
        // The dictionary holds its own references, so the test gives up its own at once. The
        // removals and the final release then free the objects.
        CFRelease(k);
        CFRelease(v);
    }
    // Removing the even keys leaves 500 odd ones, and the lookups below check that a remaining key
    // is still found after so many removals.
    for (int i = 0; i < 1000; i += 2) {
        CFStringRef k = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("key%d"), i);
        CFDictionaryRemoveValue(d, k);
        CFRelease(k);
    }
    ASSERT_EQ(CFDictionaryGetCount(d), 500);
    int v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("key999"))),
                     kCFNumberIntType, &v);
    EXPECT_EQ(v, 999);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("key998")), nullptr);
    CFRelease(d);
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFObjects, NumberConversionsReportLoss)
{
    // The flags say whether a conversion keeps the value exactly. 300 is above 127, the SInt8
    // limit; 2.5 has a fraction; 4294967296 is 2^32, too large for SInt32 but exact as a float;
    // 1/3 loses digits when a double becomes a float.
    struct Case {
        const char *name;
        double value;
        bool fitsSInt8, fitsSInt32, fitsFloat;
    } cases[] = {
        {"small", 5, true, true, true},
        {"300", 300, false, true, true},
        {"fraction", 2.5, false, false, true},
        {"big", 4294967296.0, false, false, true},
        {"third", 1.0 / 3.0, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.value);
        SInt8 i8;
        SInt32 i32;
        float f;
        EXPECT_EQ(CFNumberGetValue(n, kCFNumberSInt8Type, &i8), c.fitsSInt8);
        EXPECT_EQ(CFNumberGetValue(n, kCFNumberSInt32Type, &i32), c.fitsSInt32);
        EXPECT_EQ(CFNumberGetValue(n, kCFNumberFloat32Type, &f), c.fitsFloat);
        CFRelease(n);
    }
    SInt64 big = 0x123456789LL;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
    SInt32 low;
    // 0x123456789 needs 33 bits, so the call reports false for a 32-bit result.
    EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &low));
    SInt64 back;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberLongLongType, &back));
    EXPECT_EQ(back, big);
    EXPECT_FALSE(CFNumberIsFloatType(n));
    CFRelease(n);
}

TEST(CFObjects, UUIDTextAndBytes)
{
    CFUUIDRef u = CFUUIDCreateFromString(nullptr, CFSTR("00d5fbfe-3d3d-40e2-9dcb-92ed695834f8"));
    ASSERT_NE(u, nullptr);
    CFUUIDBytes b = CFUUIDGetUUIDBytes(u);
    // Bytes follow the text from left to right, so byte0 is "00", byte1 is "d5" and byte15 is the
    // last pair, "f8".
    EXPECT_EQ(b.byte0, 0x00);
    EXPECT_EQ(b.byte1, 0xD5);
    EXPECT_EQ(b.byte15, 0xF8);
    CFUUIDRef again = CFUUIDCreateFromUUIDBytes(nullptr, b);
    EXPECT_TRUE(CFEqual(u, again));
    CFStringRef text = CFUUIDCreateString(nullptr, again);
    EXPECT_TRUE(CFEqual(text, CFSTR("00D5FBFE-3D3D-40E2-9DCB-92ED695834F8")));
    // In order: empty, one digit short, a plus sign where the last hyphen belongs, and a letter
    // that is not a hexadecimal digit.
    for (const char *bad :
         {"", "00D5FBFE-3D3D-40E2-9DCB-92ED695834F", "00D5FBFE-3D3D-40E2-9DCB+92ED695834F8",
          "G0D5FBFE-3D3D-40E2-9DCB-92ED695834F8"}) {
        SCOPED_TRACE(bad);
        CFStringRef s = Str(bad);
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, s), nullptr);
        CFRelease(s);
    }
    CFUUIDRef r1 = CFUUIDCreate(nullptr), r2 = CFUUIDCreate(nullptr);
    EXPECT_FALSE(CFEqual(r1, r2));
    for (CFTypeRef o :
         {(CFTypeRef)u, (CFTypeRef)again, (CFTypeRef)text, (CFTypeRef)r1, (CFTypeRef)r2})
        CFRelease(o);
}

TEST(CFObjects, DataCopiesAndChanges)
{
    testkit::LiveCounts before;
    UInt8 bytes[] = {1, 2, 3, 4};
    CFDataRef d = CFDataCreate(nullptr, bytes, 4);
    bytes[0] = 9; // the data keeps its own copy
    EXPECT_EQ(CFDataGetBytePtr(d)[0], 1);
    CFMutableDataRef m = CFDataCreateMutableCopy(nullptr, 0, d);
    UInt8 more[] = {5, 6};
    CFDataAppendBytes(m, more, 2);
    // Appending gives 1 to 6, and deleting one byte at offset 0 leaves 2 to 6, five bytes. The
    // source data stays as it was.
    CFDataDeleteBytes(m, CFRangeMake(0, 1));
    ASSERT_EQ(CFDataGetLength(m), 5);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(m), "\x02\x03\x04\x05\x06", 5), 0);
    EXPECT_FALSE(CFEqual(d, m));
    CFRelease(m);
    CFRelease(d);
    EXPECT_EQ(before.Describe(), "");
}

} // namespace
