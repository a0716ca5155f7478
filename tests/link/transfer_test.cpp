#include "link/transfer.h"

#include "events/event_table.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// Fills every slot with a recognisable stale record, so a test sees which fields were written.
void fill_stale(Context& ctx) {
    for (int n = 0; n < 128; ++n) {
        const auto b = static_cast<std::uint16_t>(n);
        ctx.EVENT_TABLE[n] = {9, b, b, b, b, b, b, b};
    }
    ctx.EVENTS_USED = 99;
}

TEST(DownloadEvent, SendsTheAddressTheEightBytesAndTheChecksum) {
    struct Case {
        int event;
        TIMER_EVENT record;
        Bytes frame; // after the sync
    };
    const Case cases[] = {
        {32,
         {8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02},
         {3,    // download one event
          0x00, // address low: 32 * 8 = 0x0100
          0x01, // address high
          0x08, // NORMAL
          0x7F, // every day
          23, 59,
          0xFF, // units 1-8
          0xFF, // units 9-16
          0x60, // housecode A
          0x02, // on
          0x39}},
        // The sum 1212 wraps; the address bytes stay out of it at both ends of the table.
        {0,
         {8, 0x7F, 23, 59, 0xFF, 0xFF, 0xF0, 0xF5},
         {3, 0x00, 0x00, 0x08, 0x7F, 23, 59, 0xFF, 0xFF, 0xF0, 0xF5, 0xBC}},
        {127,
         {8, 0x7F, 23, 59, 0xFF, 0xFF, 0xF0, 0xF5},
         {3, 0xF8, 0x03, 0x08, 0x7F, 23, 59, 0xFF, 0xFF, 0xF0, 0xF5, 0xBC}},
        {31,
         {4, 0x40, 0, 0, 0x00, 0x01, 0xC0, 0x03},
         {3, 0xF8, 0x00, 0x04, 0x40, 0, 0, 0x00, 0x01, 0xC0, 0x03, 0x08}},
    };
    for (const Case& c : cases) {
        Session s;
        fill_stale(s.ctx);
        s.ctx.EVENT_TABLE[c.event] = c.record;
        const EventTable before = s.ctx.EVENT_TABLE;
        s.device.reply(ack(0));
        LOAD_DOWNLOAD_FORM(s.ctx, c.event);
        DOWNLOAD_EVENT(s.ctx);
        EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed(c.frame)}) << "event " << c.event;
        EXPECT_EQ(s.ctx.INTERFACE_STATUS, 0) << "the status is stored, not examined";
        EXPECT_EQ(s.console.bytes, "");
        EXPECT_EQ(s.ctx.EVENTS_USED, 99) << "the callers keep the count";
        EXPECT_TRUE(s.device.readable.empty());
        for (int n = 0; n < 128; ++n)
            EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[n]), fields_of(before[n])) << "slot " << n;
    }
}

TEST(DownloadEvent, SendsWhatLinkValuesHoldEvenWhenTheChecksumDisagrees) {
    // The sender fixes the checksum; the download takes the fields as it finds them.
    Session s;
    s.ctx.LINK_VALUES = LinkValues{8, 0x10, 0x02, 0x7F, 6, 30, 0x80, 0x00, 0x60, 0x02, 0xAB};
    s.device.reply(ack());
    DOWNLOAD_EVENT(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed(
                                   {3, 0x10, 0x02, 8, 0x7F, 6, 30, 0x80, 0x00, 0x60, 0x02, 0xAB})});
}

TEST(UploadEvents, AnEmptyTableIsOneFFAPlace) {
    Session s;
    fill_stale(s.ctx);
    s.device.reply(upload_reply({}));
    EXPECT_TRUE(UPLOAD_EVENTS(s.ctx));
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({5})});
    EXPECT_EQ(s.ctx.EVENTS_USED, 0);
    EXPECT_EQ(s.device.waits.size(), 7u + 128u + 1u);
    for (int n = 0; n < 128; ++n) {
        const auto b = static_cast<std::uint8_t>(n);
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[n]), (Bytes{0xFF, b, b, b, b, b, b, b}))
            << "slot " << n << " is vacant and keeps its stale fields";
    }
    EXPECT_EQ(s.ctx.LINK_VALUES.CHECKSUM, 0x00);
    EXPECT_EQ(s.console.bytes, "");
}

TEST(UploadEvents, AFullTableIsEightBytesAPlace) {
    std::map<int, Bytes> events;
    for (int n = 0; n < 128; ++n) {
        const auto b = static_cast<std::uint8_t>(n);
        events[n] = {MODE_SECURITY,
                     0x7F,
                     static_cast<std::uint8_t>(n % 24),
                     static_cast<std::uint8_t>(n % 60),
                     b,
                     static_cast<std::uint8_t>(~b),
                     0xF0,
                     0x03};
    }
    Session s;
    fill_stale(s.ctx);
    s.device.reply(upload_reply(events));
    EXPECT_TRUE(UPLOAD_EVENTS(s.ctx));
    EXPECT_EQ(s.ctx.EVENTS_USED, 128);
    EXPECT_EQ(s.device.waits.size(), 7u + 128u * 8u + 1u);
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[n]), events[n]) << "slot " << n;
    // The link fields end holding the last place as read.
    const LinkValues& v = s.ctx.LINK_VALUES;
    EXPECT_EQ((Bytes{v.MODE, v.DAYS, v.HOUR, v.MINUTE, v.UNITS_1_8, v.UNITS_9_16, v.HOUSECODE_CODE,
                     v.LEVEL_FUNCTION}),
              events[127]);
}

TEST(UploadEvents, AMixedTableStoresDimmingAsFunctionFive) {
    const std::map<int, Bytes> events = {
        {0, {MODE_NORMAL, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02}},
        {1, {0, 0x01, 6, 0, 0x80, 0x00, 0xE0, 0x74}}, // mode 0 is an event too
        {2, {MODE_TODAY, 0x04, 7, 30, 0x00, 0x01, 0xC0, 0x03}},
        {40, {MODE_TOMORROW, 0x08, 12, 1, 0x01, 0x00, 0x00, 0x05}},
        {41, {MODE_SECURITY, 0x41, 0, 0, 0x40, 0x02, 0x10, 0x04}},
        {126, {0x37, 0x00, 99, 99, 0x00, 0x00, 0x61, 0xF4}}, // stored as it came
        {127, {MODE_NORMAL, 0x3E, 18, 45, 0x10, 0x20, 0x90, 0x74}},
    };
    Session s;
    fill_stale(s.ctx);
    Bytes reply = upload_reply(events, 0); // a zero status: the upload is read in full anyway
    const std::uint8_t sum = reply.back();
    reply.push_back(0x99); // a stray byte after the reply
    s.device.reply(reply);
    EXPECT_TRUE(UPLOAD_EVENTS(s.ctx));

    EXPECT_EQ(s.ctx.INTERFACE_STATUS, 0);
    EXPECT_EQ(s.ctx.EVENTS_USED, 7);
    EXPECT_EQ(s.device.readable, std::deque<std::uint8_t>{0x99}) << "nothing read past the sum";
    EXPECT_EQ(s.ctx.LINK_VALUES.CHECKSUM, sum);
    EXPECT_EQ(s.console.bytes, "");

    std::map<int, Bytes> stored = events;
    stored[1][7] = 0x75;
    stored[41][7] = 0x05;
    stored[126][7] = 0xF5;
    stored[127][7] = 0x75;
    for (int n = 0; n < 128; ++n) {
        auto found = stored.find(n);
        if (found != stored.end()) {
            EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[n]), found->second) << "slot " << n;
        } else {
            const auto b = static_cast<std::uint8_t>(n);
            EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[n]), (Bytes{0xFF, b, b, b, b, b, b, b}))
                << "slot " << n;
        }
    }
    EXPECT_EQ(s.ctx.LINK_VALUES.LEVEL_FUNCTION, 0x74) << "the link keeps the byte as read";
}

TEST(UploadEvents, AnOccupiedPlaceAlwaysCostsSevenMoreBytes) {
    // A reply shaped for an empty table but whose first place is not 0xFF runs short: the first
    // place swallows seven of the vacant marks and the read waits for bytes that never come.
    Session s;
    Bytes reply = upload_reply({});
    reply[7] = MODE_NORMAL;
    s.device.reply(reply);
    fill_stale(s.ctx);
    const EventTable before = s.ctx.EVENT_TABLE;
    EXPECT_THROW((void)UPLOAD_EVENTS(s.ctx), LINK_ERROR);
    EXPECT_EQ(s.device.waits.size(), reply.size() + 1) << "every byte read, then one more";
    // The upload cut short takes nothing: the table and its count are as they were.
    EXPECT_EQ(s.ctx.EVENTS_USED, 99);
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[n]), fields_of(before[n])) << "slot " << n;
}

TEST(UploadEvents, ADamagedUploadIsSentOnceMore) {
    // Noise on the line: one event byte, or the checksum itself, arrives changed.
    const std::map<int, Bytes> events = {{3, {MODE_NORMAL, 0x7F, 7, 5, 0xA0, 0x40, 0x60, 0x02}},
                                         {64, {MODE_TODAY, 0x04, 20, 0, 0x01, 0x00, 0xC0, 0x05}}};
    const Bytes clean = upload_reply(events);
    Bytes hour_changed = clean;
    hour_changed[7 + 3 + 2] = 8; // the first event's hour
    Bytes sum_changed = clean;
    sum_changed.back() ^= 0x10;
    struct Case {
        const char* name;
        Bytes first;
        Bytes second;
        bool intact;
        std::uint16_t hour_held; // the first event's hour in the table
    };
    const Case cases[] = {
        {"clean", clean, {}, true, 7},
        {"event byte, then clean", hour_changed, clean, true, 7},
        {"checksum, then clean", sum_changed, clean, true, 7},
        {"damaged twice", sum_changed, hour_changed, false, 8},
    };
    for (const Case& c : cases) {
        Session s;
        fill_stale(s.ctx);
        s.device.reply(c.first);
        if (!c.second.empty()) s.device.reply(c.second);
        EXPECT_EQ(UPLOAD_EVENTS(s.ctx), c.intact) << c.name;
        const std::size_t uploads = c.second.empty() ? 1 : 2;
        EXPECT_EQ(s.device.frames, std::vector<Bytes>(uploads, framed({5}))) << c.name;
        EXPECT_EQ(s.ctx.EVENTS_USED, 2) << c.name;
        EXPECT_EQ(s.ctx.EVENT_TABLE[3].HOUR, c.hour_held) << c.name << ": the last one is kept";
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[64]),
                  (Bytes{MODE_TODAY, 0x04, 20, 0, 0x01, 0x00, 0xC0, 0x05}))
            << c.name;
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[5]), (Bytes{0xFF, 5, 5, 5, 5, 5, 5, 5}))
            << c.name << ": vacant places keep their stale fields";
        EXPECT_EQ(s.console.bytes, "") << c.name << ": the caller reports";
    }
}

TEST(UploadEvents, ASilentDeviceAtTheSecondUploadLeavesTheTable) {
    Session s;
    fill_stale(s.ctx);
    const EventTable before = s.ctx.EVENT_TABLE;
    Bytes damaged = upload_reply({{0, {MODE_NORMAL, 0x7F, 7, 5, 0xA0, 0x40, 0x60, 0x02}}});
    damaged.back() ^= 0x01;
    s.device.reply(damaged);
    EXPECT_THROW((void)UPLOAD_EVENTS(s.ctx), LINK_ERROR);
    EXPECT_EQ(s.device.frames.size(), 2u);
    EXPECT_EQ(s.ctx.EVENTS_USED, 99);
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[n]), fields_of(before[n])) << "slot " << n;
}

} // namespace
} // namespace halvo::test
