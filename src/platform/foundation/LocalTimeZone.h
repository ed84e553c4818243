#pragma once

namespace zembo {

// The local time zone read once per process.
//
// With TZ unset, the C library checks the zone file again (a stat of /etc/localtime) on
// every local-time conversion, and Qt and libarchive convert often: libarchive turns each
// zip member's DOS time into a time stamp with mktime, so listing a large zip spent most of
// its time there. TZ=":/etc/localtime" names the same zone to both the C library and Qt,
// which then read it once. A change of the system's zone while the program runs is seen at
// its next start, as with any TZ setting.
class LocalTimeZone
{
public:
    // Sets TZ to ":/etc/localtime" when it is unset; leaves any given TZ alone. To be
    // called at the start of main, before any thread exists (it changes the environment).
    static void readOnce();
};

} // namespace zembo
