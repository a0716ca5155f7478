// The apply plan, and the picture of the week, checked as a reader sees it: the SVG parsed,
// every text's box (as the picture estimates it) inside the canvas, clear of every other text and
// level with its time; rendered by rsvg-convert, its PNG kept in the build folder.
#include "tool/schedule/plan.h"
#include "tool/schedule/plot.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

Resolution resolved(const std::string& text, const Aliases& aliases = {}) {
    When when{*DATE_OF("2025-06-18"), Location{52.37, 4.89}, [](std::int64_t) { return 120; }};
    const Parsed parsed = PARSE_SCHEDULE(text, aliases);
    EXPECT_TRUE(parsed.ok());
    return RESOLVE_SCHEDULE(parsed.schedule, when);
}

// The picture's elements as an XML parser reads them.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;         // the character data of a <text>
    std::vector<int> parents; // indices of the enclosing elements, outermost first
    double number(const std::string& attribute) const {
        const auto it = attributes.find(attribute);
        return it == attributes.end() ? NAN : std::stod(it->second);
    }
    std::string operator[](const std::string& attribute) const {
        const auto it = attributes.find(attribute);
        return it == attributes.end() ? "" : it->second;
    }
    bool has_class(const std::string& word) const {
        return (" " + (*this)["class"] + " ").find(" " + word + " ") != std::string::npos;
    }
};

struct Picture {
    std::vector<Element> elements;
    std::string error; // the parser's, when the SVG is no well-formed XML

    std::vector<const Element*> all(const std::string& name, const std::string& cls = "") const {
        std::vector<const Element*> out;
        for (const Element& e : elements)
            if (e.name == name && (cls.empty() || e.has_class(cls))) out.push_back(&e);
        return out;
    }
    // The enclosing element named `name`, if any.
    const Element* within(const Element& e, const std::string& name) const {
        for (auto it = e.parents.rbegin(); it != e.parents.rend(); ++it)
            if (elements[static_cast<std::size_t>(*it)].name == name)
                return &elements[static_cast<std::size_t>(*it)];
        return nullptr;
    }
    std::vector<const Element*> children(const Element& parent) const {
        std::vector<const Element*> out;
        const int index = static_cast<int>(&parent - elements.data());
        for (const Element& e : elements)
            if (!e.parents.empty() && e.parents.back() == index) out.push_back(&e);
        return out;
    }
};

Picture parsed_svg(const std::string& svg) {
    struct State {
        Picture picture;
        std::vector<int> open;
        std::vector<std::string> titles; // within a <title>: no text to lay out
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            Element e{name, {}, {}, s.open};
            for (int i = 0; attributes[i]; i += 2) e.attributes[attributes[i]] = attributes[i + 1];
            s.open.push_back(static_cast<int>(s.picture.elements.size()));
            s.picture.elements.push_back(std::move(e));
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<State*>(data);
        if (!s.open.empty())
            s.picture.elements[static_cast<std::size_t>(s.open.back())].text.append(
                text, static_cast<std::size_t>(length));
    });
    if (XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_ERROR)
        state.picture.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                              std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return state.picture;
}

struct Box {
    double x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// A text's box as the picture estimates it: from its font size, its characters and its anchor.
Box box_of(const Element& text, double root_size) {
    const double size = std::isnan(text.number("font-size")) ? root_size : text.number("font-size");
    const double width = TEXT_WIDTH(text.text, size, text["font-weight"] == "bold");
    const double x = text.number("x"), y = text.number("y");
    const double x0 = text["text-anchor"] == "middle" ? x - width / 2
                      : text["text-anchor"] == "end"  ? x - width
                                                      : x;
    return {x0, y - TEXT_ASCENT * size, x0 + width, y + TEXT_DESCENT * size};
}

// The times a text begins with: `07:00 ...` or `26 events, 00:01-00:26`.
std::vector<int> times_in(const std::string& text) {
    static const std::regex time("^(?:\\d+ events, )?(\\d\\d):(\\d\\d)(?:-(\\d\\d):(\\d\\d))?");
    std::smatch m;
    if (!std::regex_search(text, m, time)) return {};
    std::vector<int> out{std::stoi(m[1]) * 60 + std::stoi(m[2])};
    if (m[3].matched) out.push_back(std::stoi(m[3]) * 60 + std::stoi(m[4]));
    return out;
}

// What a reader of any week's picture may count on: a well-formed SVG whose texts all lie inside
// the canvas, none over another; every event label within a row (14 pixels, under half an hour)
// of its time, in its own day; every hour's label at its line. Failures name the texts.
void expect_readable(const std::string& svg, const Picture& picture) {
    ASSERT_EQ(picture.error, "");
    const Element& root = picture.elements.front();
    const double width = root.number("width"), height = root.number("height");
    const double root_size = root.number("font-size");
    // The hours' lines give the time's height: y of minute m is that of its hour plus a part of
    // the hour's height.
    std::vector<double> hour_y;
    for (const Element* l : picture.all("line", "hour-line")) hour_y.push_back(l->number("y1"));
    ASSERT_EQ(hour_y.size(), 25u);
    const auto y_of = [&](int minutes) {
        const std::size_t h = static_cast<std::size_t>(std::min(minutes / 60, 23));
        return hour_y[h] +
               (minutes - static_cast<int>(h) * 60) / 60.0 * (hour_y[h + 1] - hour_y[h]);
    };
    std::map<std::string, std::pair<double, double>> columns; // MON: x from, to
    const std::vector<const Element*> days = picture.all("rect", "day");
    ASSERT_EQ(days.size(), 7u);
    for (std::size_t d = 0; d < days.size(); ++d)
        columns[std::string(DAY_NAMES[d])] = {days[d]->number("x"),
                                              days[d]->number("x") + days[d]->number("width")};

    std::vector<std::pair<Box, const Element*>> boxes;
    for (const Element* t : picture.all("text")) {
        const Box b = box_of(*t, root_size);
        EXPECT_TRUE(b.x0 >= 0 && b.y0 >= 0 && b.x1 <= width && b.y1 <= height)
            << "outside the " << width << "x" << height << " canvas: '" << t->text << "' at "
            << b.x0 << "," << b.y0 << " to " << b.x1 << "," << b.y1;
        for (const auto& [other, o] : boxes)
            EXPECT_FALSE(b.overlaps(other)) << "'" << t->text << "' over '" << o->text << "'";
        boxes.emplace_back(b, t);

        const double size = std::isnan(t->number("font-size")) ? root_size : t->number("font-size");
        const double centre = t->number("y") - (TEXT_ASCENT - TEXT_DESCENT) / 2 * size;
        if (t->has_class("hour")) {
            const auto times = times_in(t->text);
            ASSERT_EQ(times.size(), 1u) << t->text;
            EXPECT_NEAR(centre, hour_y[static_cast<std::size_t>(times[0] / 60)], 0.5) << t->text;
        }
        if (!t->has_class("label") && !t->has_class("summary")) continue;
        const auto times = times_in(t->text);
        ASSERT_FALSE(times.empty()) << "a label without its time: " << t->text;
        for (int minutes : times)
            EXPECT_LE(std::abs(centre - y_of(minutes)), 14.0)
                << "'" << t->text << "' at " << centre << ", its time at " << y_of(minutes);
        const Element* event = picture.within(*t, "g");
        ASSERT_TRUE(event);
        if (t->has_class("label")) {
            EXPECT_EQ(times[0], std::stoi((*event)["data-minutes"])) << t->text;
            const auto [from, to] = columns[(*event)["data-day"]];
            EXPECT_TRUE(b.x0 >= from && b.x1 <= to) << "'" << t->text << "' leaves its day";
        } else {
            bool in_a_day = false;
            for (const auto& [day, span] : columns)
                in_a_day = in_a_day || (b.x0 >= span.first && b.x1 <= span.second);
            EXPECT_TRUE(in_a_day) << "'" << t->text << "' leaves its day";
        }
    }

    // rsvg-convert (Debian librsvg2-bin) renders it; the PNG stays in the build folder to look at.
    const char* build = std::getenv("HALVO_BUILD_DIR");
    const auto folder = std::filesystem::path(build ? build : testing::TempDir()) / "pictures";
    std::filesystem::create_directories(folder);
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto file = folder / (name + ".svg");
    const auto png = folder / (name + ".png");
    std::ofstream(file) << svg;
    std::filesystem::remove(png);
    const int status = std::system(
        ("rsvg-convert -o '" + png.string() + "' '" + file.string() + "' 2>&1").c_str());
    EXPECT_EQ(status, 0) << "rsvg-convert renders " << file;
    EXPECT_GT(std::filesystem::exists(png) ? std::filesystem::file_size(png) : 0u, 1000u);
}

// The mark drawn for an event (its circle, square or triangle) and its label.
struct Drawn {
    const Element* group = nullptr;
    const Element* mark = nullptr;
    const Element* label = nullptr;
};

std::vector<Drawn> events_of(const Picture& picture) {
    std::vector<Drawn> out;
    for (const Element* g : picture.all("g", "event")) {
        Drawn d{g};
        for (const Element* c : picture.children(*g)) {
            if (c->has_class("on") || c->has_class("off") || c->has_class("dim") ||
                c->has_class("other"))
                d.mark = c;
            if (c->name == "text") d.label = c;
        }
        out.push_back(d);
    }
    return out;
}

std::vector<std::string> legend_texts(const Picture& picture) {
    std::vector<std::string> out;
    for (const Element* t : picture.all("text", "legend")) out.push_back(t->text);
    return out;
}

bool any_contains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST(SchedulePlot, ATypicalWeekEveryEventLabelledAtItsTimeOnEachOfItsDays) {
    const UnitSet a6 = UnitSet::of_bytes(0x04, 0);
    const Aliases aliases = {{"porch<&>", {A, UnitSet::of_bytes(0x20, 0)}},
                             {"the_long_kitchen_ceiling_lights_left", {A, a6}}};
    const Resolution r =
        resolved("0 normal Mon-Fri 07:00 porch<&> on\n"
                 "1 security daily 22:30 A1,2 off\n"
                 "2 normal Sat,Sun sunset+0:30 A5 dim 9\n"
                 "3 today 23:00 B3 off\n"
                 "4 normal Mon 07:00 C1 off\n"
                 "5 normal Mon-Fri sunrise-0:15 the_long_kitchen_ceiling_lights_left off\n"
                 "6 tomorrow 06:30 B4 on\n"
                 "7 raw 0031 0001 0008 0014 00C0 0000 0060 0002\n"
                 "8 raw 0008 0000 0019 0000 0080 0000 0060 0003\n"
                 "9 normal daily 23:59 D1 off\n"
                 "10 normal Mon 12:00 A7 on\n"
                 "11 normal Mon 12:00 A8 on\n"
                 "12 normal Mon 12:00 A9 off\n",
                 aliases);
    ASSERT_TRUE(r.ok());
    const std::string svg = PLOT_WEEK(r.events, "Week & <test>", *DATE_OF("2025-06-18"));
    const Picture picture = parsed_svg(svg);
    expect_readable(svg, picture);

    const auto events = events_of(picture);
    EXPECT_EQ(events.size(), 5u + 7u + 2u + 1u + 1u + 5u + 1u + 1u + 7u + 3u);
    auto find = [&](int slot, const std::string& day) -> const Drawn* {
        for (const Drawn& d : events)
            if ((*d.group)["data-slot"] == std::to_string(slot) && (*d.group)["data-day"] == day)
                return &d;
        return nullptr;
    };
    const Drawn* porch = find(0, "MON");
    ASSERT_TRUE(porch && porch->label && porch->mark);
    EXPECT_EQ((*porch->group)["data-minutes"], "420");
    EXPECT_TRUE(porch->mark->has_class("on"));
    EXPECT_EQ(porch->label->text, "07:00 porch<&> on");
    // Two events at 07:00 on Monday: the second stacks below the first.
    const Drawn* second = find(4, "MON");
    ASSERT_TRUE(second && second->mark);
    EXPECT_TRUE(second->mark->has_class("off"));
    EXPECT_GE(second->mark->number("y") + 4.5 - porch->mark->number("cy"), 14);
    EXPECT_FALSE(find(4, "TUE"));
    EXPECT_FALSE(find(0, "SAT"));
    const Drawn* sun = find(2, "SUN");
    ASSERT_TRUE(sun && sun->label);
    EXPECT_TRUE(sun->mark->has_class("dim"));
    // Sunset+0:30 is 22:36 local that day.
    EXPECT_EQ(sun->label->text, "22:36 A5 dim 9 \u2600 sunset+0:30");
    // A name too long for its day loses its end, never the function or the sun time.
    const Drawn* kitchen = find(5, "TUE");
    ASSERT_TRUE(kitchen && kitchen->label);
    EXPECT_TRUE(std::regex_match(kitchen->label->text,
                                 std::regex("05:\\d\\d the_long[a-z_]*\u2026 off \u2600 "
                                            "sunrise-0:15")))
        << kitchen->label->text;
    // A raw record says what it holds: units, function, the mode the words do not know.
    const Drawn* raw = find(7, "MON");
    ASSERT_TRUE(raw && raw->label);
    EXPECT_EQ(raw->label->text, "08:20 raw A1,2 on mode 49");
    // One-shot events are hollow (the legend says so, with the date they count from); weekly
    // ones are filled.
    const Drawn* today = find(3, "WED");
    const Drawn* tomorrow = find(6, "THU");
    ASSERT_TRUE(today && tomorrow);
    EXPECT_FALSE(find(3, "THU"));
    EXPECT_EQ((*today->mark)["fill"], "#ffffff");
    EXPECT_EQ((*tomorrow->mark)["fill"], "#ffffff");
    EXPECT_NE((*porch->mark)["fill"], "#ffffff");
    EXPECT_TRUE(today->group->has_class("once"));
    EXPECT_FALSE(porch->group->has_class("once"));
    // 23:59, at the foot of the grid, stays inside the picture above the legend.
    ASSERT_TRUE(find(9, "SUN"));

    // Three at one minute: one label each for the first two, stacked, then the third cannot stay
    // level with its time and joins the second's label.
    const Drawn* noon = find(10, "MON");
    ASSERT_TRUE(noon && noon->label);
    EXPECT_EQ(noon->label->text, "12:00 A7 on");
    std::vector<std::string> summaries;
    for (const Element* s : picture.all("text", "summary")) summaries.push_back(s->text);
    EXPECT_EQ(summaries, std::vector<std::string>{"2 events, 12:00"});
    ASSERT_TRUE(find(11, "MON"));
    EXPECT_FALSE(find(11, "MON")->label);

    EXPECT_FALSE(picture.all("rect", "varies").empty());
    EXPECT_EQ(picture.all("title").front()->text, "Week & <test>");
    const auto legend = legend_texts(picture);
    EXPECT_TRUE(any_contains(legend, "resolved for Wednesday 2025-06-18")) << legend.size();
    EXPECT_TRUE(any_contains(legend, "hollow: once, today or tomorrow as of Wednesday 2025-06-18"));
    // A record with no day has no place in the week: the legend names it.
    EXPECT_FALSE(find(8, "MON"));
    EXPECT_TRUE(any_contains(legend, "not drawn: slot 8 (raw record: hour 25, no day)"));
}

TEST(SchedulePlot, TheLegendExplainsOnlyWhatThePictureShows) {
    const Resolution r = resolved("normal Mon-Fri 07:00 A1 on\n");
    ASSERT_TRUE(r.ok());
    const std::string svg = PLOT_WEEK(r.events, "Plain", *DATE_OF("2025-06-18"));
    const Picture picture = parsed_svg(svg);
    expect_readable(svg, picture);
    const auto legend = legend_texts(picture);
    EXPECT_TRUE(any_contains(legend, "dim LEVEL"));
    for (const char* absent : {"\u2600", "hollow", "security", "close together", "2025"})
        EXPECT_FALSE(any_contains(legend, absent)) << absent;
}

// 128 events one a minute from 00:00 to 02:07 on one day: too many to stack, so runs of them are
// summed up, each label level with its run, and all 128 remain as events at their times.
TEST(SchedulePlot, ADenseTableStaysReadable) {
    std::string text;
    for (int i = 0; i < 128; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "today %02d:%02d A%d %s\n", i / 60, i % 60, i % 16 + 1,
                      i % 3 == 0   ? "on"
                      : i % 3 == 1 ? "off"
                                   : "dim 4");
        text += line;
    }
    const Resolution r = resolved(text);
    ASSERT_TRUE(r.ok());
    const std::string svg = PLOT_WEEK(r.events, "Dense", *DATE_OF("2025-06-18"));
    const Picture picture = parsed_svg(svg);
    expect_readable(svg, picture);

    const auto events = events_of(picture);
    ASSERT_EQ(events.size(), 128u);
    std::size_t labelled = 0;
    for (const Drawn& d : events) {
        EXPECT_EQ((*d.group)["data-day"], "WED");
        if (d.label) ++labelled;
    }
    std::size_t summed = 0;
    int next = 0; // the runs follow one another without a gap or an overlap
    std::vector<const Element*> summaries = picture.all("text", "summary");
    ASSERT_FALSE(summaries.empty());
    for (const Element* s : picture.all("text")) {
        if (!s->has_class("summary") && !s->has_class("label")) continue;
        const auto times = times_in(s->text);
        EXPECT_EQ(times.front(), next) << s->text;
        next = times.back() + 1;
        if (s->has_class("summary")) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(s->text, m, std::regex("^(\\d+) events, ")));
            EXPECT_EQ(std::stoi(m[1]), times.back() - times.front() + 1) << s->text;
            summed += static_cast<std::size_t>(std::stoi(m[1]));
        }
    }
    EXPECT_EQ(next, 128);
    EXPECT_EQ(labelled + summed, 128u);
    EXPECT_LE(summaries.size() + labelled, 12u) << "about one label a row in 2 hours";
}

} // namespace
} // namespace halvo::schedule
