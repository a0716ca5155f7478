// Zones worked out without TZ (time_zones.h) hold against the C library's own reckoning with TZ
// set, over zone files and POSIX rules, both hemispheres, the instants around their changes and
// years past a file's last transition; names that leave the zone folder or name something else
// than a zone file are never read; a zone file that changes is read again; the cache stays
// bounded however many zones come.
#include "platform/posix/process/time_zones.h"
#include "platform/posix/process/tool_process.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace halvo::posix {
namespace {

namespace fs = std::filesystem;

// The C library's answer with TZ set to `tz` in this process (the test's own environment).
ZonedTime by_the_c_library(const char* tz, long long t) {
    const char* before = std::getenv("TZ");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("TZ", tz, 1);
    ::tzset();
    const std::time_t at = static_cast<std::time_t>(t);
    std::tm local{};
    ::localtime_r(&at, &local);
    if (before != nullptr)
        ::setenv("TZ", kept.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    return {{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, (local.tm_wday + 6) % 7,
             local.tm_hour, local.tm_min, local.tm_sec},
            static_cast<int>(local.tm_gmtoff / 60)};
}

std::string text(const ZonedTime& z) {
    const LocalClock& c = z.clock;
    return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
           std::to_string(c.day_of_month) + " d" + std::to_string(c.weekday) + " " +
           std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
           std::to_string(c.second) + " " + std::to_string(z.utc_offset_minutes);
}

TEST(TimeZones, EveryZoneAndInstantAsTheCLibraryReckonsIt) {
    const std::vector<const char*> zones = {
        "IST-5:30",                    // rules, no daylight time, ahead of UTC
        "XST+3",                       // behind
        "CET-1CEST,M3.5.0,M10.5.0/3",  // rules with daylight time
        "NZST-12NZDT,M9.5.0,M4.1.0/3", // the southern hemisphere's, across the new year
        "AAA3BBB,J60/1,300/-1",        // Julian days, a negative time of day
        "<+0330>-3:30<+0430>,J79/24,J263/24",
        "EST5EDT",       // a rule only, without dates: the default ones
        "Europe/Berlin", // zone files
        ":America/New_York",
        "Australia/Sydney",
        "America/St_Johns",
        "Asia/Kathmandu",
        "UTC",
        "",             // empty: UTC
        "Nowhere/Such", // neither a file nor rules: UTC
    };
    // From 1970 on: before it the C library reckons POSIX rules by 1970's dates.
    std::vector<long long> instants = {0, 946'684'799, 1'500'000'000, 2'145'916'800 /* 2038 */,
                                       4'102'444'800 /* 2100 */};
    // Around Europe's, North America's and New Zealand's changes of 2025 (UTC).
    for (const long long change : {1'743'296'400LL, 1'761'440'400LL, 1'741'503'600LL,
                                   1'762'063'200LL, 1'743'861'600LL, 1'758'981'600LL})
        for (const long long d : {-3601LL, -1LL, 0LL, 1LL, 3600LL}) instants.push_back(change + d);
    for (const char* zone : zones)
        for (const long long t : instants) {
            SCOPED_TRACE(std::string(zone) + " at " + std::to_string(t));
            EXPECT_EQ(text(LOCAL_TIME_AT(t, TimeZone{true, zone})),
                      text(by_the_c_library(zone, t)));
        }
}

TEST(TimeZones, NamesOutsideTheZoneFolderAreNotReadAndAChangedFileIsReadAgain) {
    const fs::path dir = test::SCRATCH_FOLDER("halvo-zones");
    fs::create_directories(dir / "Test");
    const char* before = std::getenv("TZDIR");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("TZDIR", dir.c_str(), 1);
    const long long summer = 1'750'000'000; // June 2025
    fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", dir / "Test/Here");
    EXPECT_EQ(ZONE_TIME("Test/Here", summer).utc_offset_seconds, 7200);
    // Replaced (as /etc/localtime is when the host's zone is set): noticed at the next use.
    fs::copy_file("/usr/share/zoneinfo/Asia/Tokyo", dir / "Test/There");
    fs::rename(dir / "Test/There", dir / "Test/Here");
    EXPECT_EQ(ZONE_TIME("Test/Here", summer).utc_offset_seconds, 9 * 3600);

    // A FIFO would hold the daemon in its open: taken as UTC, at once. So is a name that climbs
    // out of the folder to a zone file, and an absolute path outside it.
    ASSERT_EQ(::mkfifo((dir / "Test/Fifo").c_str(), 0600), 0);
    fs::copy_file("/usr/share/zoneinfo/Asia/Tokyo", dir.parent_path() / "halvo-zone-outside");
    for (const std::string& tz :
         {std::string("Test/Fifo"), "../" + std::string("halvo-zone-outside"),
          (dir.parent_path() / "halvo-zone-outside").string(), std::string("/etc/hostname")}) {
        SCOPED_TRACE(tz);
        EXPECT_EQ(ZONE_TIME(tz, summer).utc_offset_seconds, 0);
    }
    fs::remove(dir.parent_path() / "halvo-zone-outside");
    if (before != nullptr)
        ::setenv("TZDIR", kept.c_str(), 1);
    else
        ::unsetenv("TZDIR");
    fs::remove_all(dir);
}

TEST(TimeZones, TheCacheHoldsAtMostItsBoundAndTheEnvironmentIsLeftAlone) {
    ::setenv("TZ", "XST+3", 1);
    const char* own = std::getenv("TZ");
    for (int i = 0; i < 2000; ++i) {
        const int minutes = i % (14 * 60);
        const std::string tz = "<ZN" + std::to_string(i) + ">-" + std::to_string(minutes / 60) +
                               ":" + std::to_string(minutes % 60);
        ASSERT_EQ(LOCAL_TIME_AT(0, TimeZone{true, tz}).utc_offset_minutes, minutes) << tz;
        ASSERT_LE(CACHED_ZONES(), MOST_CACHED_ZONES);
    }
    EXPECT_EQ(CACHED_ZONES(), MOST_CACHED_ZONES);
    EXPECT_EQ(std::getenv("TZ"), own); // the same string: never set again
    EXPECT_EQ(LOCAL_TIME_AT(0, PROCESS_TIME_ZONE()).utc_offset_minutes, -180);
    ::unsetenv("TZ");
}

} // namespace
} // namespace halvo::posix
