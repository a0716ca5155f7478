// The apply plan, and the picture of the week: rendered by rsvg-convert to prove it a valid
// image, its marks read back from its own elements.
#include "tool/schedule/plan.h"
#include "tool/schedule/plot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace halvo::schedule {
namespace {

TEST(SchedulePlan, DownloadsWhatDiffersClearsWhatTheFileLeavesOut) {
    EventTable device = VACANT_TABLE();
    EventTable wanted = VACANT_TABLE();
    device[0] = {8, 0x1F, 7, 0, 0x20, 0, 0x60, 0x02};
    wanted[0] = device[0]; // the same: left alone
    device[1] = {8, 0x1F, 7, 0, 0x20, 0, 0x60, 0x95};
    wanted[1] = device[1]; // dim, as the upload stores it
    device[2] = {8, 0x1F, 7, 0, 0x20, 0, 0x60, 0x02};
    wanted[2] = {8, 0x1F, 7, 1, 0x20, 0, 0x60, 0x02};   // one minute later
    wanted[3] = {9, 0x7F, 22, 30, 0x80, 0, 0x60, 0x03}; // new
    device[4] = {4, 0x01, 23, 0, 0x80, 0, 0xE0, 0x03};  // not in the file
    device[5].HOUR = 9;                                 // a vacant slot's stale fields do not count
    const Plan plan = PLAN_APPLY(device, wanted, false);
    EXPECT_EQ(plan.downloads, (std::vector<int>{2, 3}));
    EXPECT_EQ(plan.clears, (std::vector<int>{4}));
    EXPECT_EQ(plan.unchanged.size(), 125u);
    EXPECT_EQ(PLAN_SUMMARY(plan), "2 to download (2, 3), 1 to clear (4), 125 left alone");

    const Plan keep = PLAN_APPLY(device, wanted, true);
    EXPECT_EQ(keep.downloads, (std::vector<int>{2, 3}));
    EXPECT_TRUE(keep.clears.empty());
    EXPECT_TRUE(PLAN_APPLY(wanted, wanted, false).nothing_to_do());

    // Runs of three or more slots are ranges; the ends of the table are in them.
    Plan many;
    many.downloads = {0, 1, 2, 4, 6, 7};
    for (int slot = 8; slot < EVENT_SLOTS; ++slot)
        if (slot != 20) many.clears.push_back(slot);
    EXPECT_EQ(PLAN_SUMMARY(many),
              "6 to download (0-2, 4, 6, 7), 119 to clear (8-19, 21-127), 0 left alone");
}

Resolution resolved(const std::string& text, const Aliases& aliases) {
    When when{*DATE_OF("2025-06-18"), Location{52.37, 4.89}, [](std::int64_t) { return 120; }};
    const Parsed parsed = PARSE_SCHEDULE(text, aliases);
    EXPECT_TRUE(parsed.ok());
    return RESOLVE_SCHEDULE(parsed.schedule, when);
}

struct Mark {
    int slot;
    std::string day;
    int minutes;
    std::string shape;
    double y;
    std::string label;
};

std::vector<Mark> marks_of(const std::string& svg) {
    static const std::regex mark(
        "<g class=\"event [a-z]+\" data-slot=\"(\\d+)\" data-day=\"([A-Z]+)\" "
        "data-minutes=\"(\\d+)\">.*?<(circle|rect|polygon) class=\"(on|off|dim)\" [^>]*?"
        "(?:cy=\"([\\d.]+)\"|y=\"([\\d.]+)\"|points=\"[\\d.]+,([\\d.]+))[^>]*/><text [^>]*>([^<]*)"
        "</text></g>");
    std::vector<Mark> out;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        const double y = m[6].matched   ? std::stod(m[6])
                         : m[7].matched ? std::stod(m[7]) + 4.5
                                        : std::stod(m[8]) + 5.5;
        out.push_back({std::stoi(m[1]), m[2], std::stoi(m[3]), m[5], y, m[9]});
    }
    return out;
}

TEST(SchedulePlot, EveryEventIsAMarkAtItsTimeOnEachOfItsDays) {
    const Aliases aliases = {{"porch<&>", {A, UnitSet::of_bytes(0x20, 0)}}};
    const Resolution r = resolved("0 normal Mon-Fri 07:00 porch<&> on\n"
                                  "1 security daily 22:30 A1,2 off\n"
                                  "2 normal Sat,Sun sunset+0:30 A5 dim 9\n"
                                  "3 today 23:00 B3 off\n"
                                  "4 normal Mon 07:00 C1 off\n",
                                  aliases);
    ASSERT_TRUE(r.ok());
    const std::string svg = PLOT_WEEK(r.events, "Week & <test>");
    const auto marks = marks_of(svg);
    ASSERT_EQ(marks.size(), 5u + 7u + 2u + 1u + 1u);
    constexpr double TOP = 64, HOUR = 32;
    auto find = [&](int slot, const std::string& day) -> const Mark* {
        for (const Mark& m : marks)
            if (m.slot == slot && m.day == day) return &m;
        return nullptr;
    };
    const Mark* porch = find(0, "MON");
    ASSERT_TRUE(porch);
    EXPECT_EQ(porch->minutes, 420);
    EXPECT_EQ(porch->shape, "on");
    EXPECT_DOUBLE_EQ(porch->y, TOP + 7 * HOUR);
    EXPECT_EQ(porch->label, "07:00 porch&lt;&amp;&gt; on");
    // Two events at 07:00 on Monday: the second stacks below the first.
    const Mark* second = find(4, "MON");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->shape, "off");
    EXPECT_GE(second->y - porch->y, 14);
    EXPECT_FALSE(find(4, "TUE"));
    EXPECT_FALSE(find(0, "SAT"));
    const Mark* sun = find(2, "SUN");
    ASSERT_TRUE(sun);
    EXPECT_EQ(sun->shape, "dim");
    EXPECT_EQ(sun->label.substr(5), " A5 dim 9 \u2600 sunset+0:30");
    // Sunset+0:30 is 22:36 local that day, six minutes after the 22:30 security event: closer
    // than a row, so its mark stacks below that one.
    EXPECT_EQ(sun->minutes, 22 * 60 + 36);
    EXPECT_DOUBLE_EQ(sun->y, TOP + 22.5 * HOUR + 14);
    const Mark* today = find(3, "WED");
    ASSERT_TRUE(today);
    EXPECT_FALSE(find(3, "THU"));
    EXPECT_NE(svg.find("class=\"varies\""), std::string::npos);
    EXPECT_NE(svg.find("<title>Week &amp; &lt;test&gt;</title>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"legend\""), std::string::npos);

    const auto dir = std::filesystem::temp_directory_path();
    const auto file = dir / ("halvo_week_" + std::to_string(getpid()) + ".svg");
    const auto png = file.string() + ".png";
    std::ofstream(file) << svg;
    const int status =
        std::system(("rsvg-convert -o " + png + " " + file.string() + " 2>/dev/null").c_str());
    EXPECT_EQ(status, 0) << "rsvg-convert (Debian librsvg2-bin) renders the picture";
    EXPECT_GT(std::filesystem::exists(png) ? std::filesystem::file_size(png) : 0u, 1000u);
    std::filesystem::remove(file);
    std::filesystem::remove(png);
}

} // namespace
} // namespace halvo::schedule
