// The permission check: which listen file a purpose may use, and when a record counts as expired.
#include <gtest/gtest.h>

#include <string>

#include "CVMusic.h"
#include "TimeMillis.h"

namespace {

// The clock the check reads, fixed for these tests.
constexpr int64_t kNow = 1718000000000;

// Replaces the time source with one that returns kNow for each test, so that expiries one
// millisecond apart give fixed results. TearDown undoes it, because the source is shared with the
// other tests in the process.
class CVMusicPurview : public ::testing::Test {
protected:
    void SetUp() override {
        timemillis::setSourceForTests([] { return kNow; });
    }
    void TearDown() override { timemillis::resetForTests(); }
};

// Where a listen file's expiry lies relative to the fixed clock. The enum is scoped, so its kNow
// does not hide the time constant of the same name.
enum class Expire { kNone, kPast, kNow, kFuture };

// One row of the table: the fields up to expire set up the record and the call, and the last three
// are the expected results.
struct PurviewCase {
    const char* name;
    int purpose;
    const char* quality;
    bool orLower;
    bool local;
    bool expired;
    int status;
    Expire expire;
    bool allowed;
    const char* outQuality;  // nullptr: outFile null; "-": left untouched
    bool expiredAfter;
};

// "h": listening free, downloading needs role 1; "l": no operations at all (free for both).
CVMusic makeRecord(const PurviewCase& c) {
    CVMusic music("42");
    // Stays 0 for Expire::kNone, which the check treats as expired when listening, not as
    // unlimited.
    int64_t expire = 0;
    if (c.expire == Expire::kPast) expire = kNow - 1;
    if (c.expire == Expire::kNow) expire = kNow;
    if (c.expire == Expire::kFuture) expire = kNow + 1;
    CVListenFile high;
    high.quality = "h";
    high.expire = expire;
    high.purviewRole.quality = "h";
    high.purviewRole.operations = {{false, false, 1, 0}, {false, true, 2, 1}};
    CVListenFile low;
    low.quality = "l";
    low.expire = expire;
    music.listenFiles = {high, low};
    // Only h and l are offered, so a request for s has no exact match and succeeds only by falling
    // to a lower quality.
    music.setQualities({"h", "l"});
    // A local record gets both an id and a path here. The path is never opened, so the file need
    // not exist.
    if (c.local) {
        music.autoId = 3;
        music.localPath = "/m/a.mp3";
    }
    music.expired = c.expired;
    music.songStatus = c.status;
    return music;
}

TEST_F(CVMusicPurview, DecidesByPurposeQualityAndState) {
    // Several rows set more than one condition to pin down which one wins. The first is expired,
    // has status 7 and asks for a quality it lacks, yet local listening is allowed. The expiry
    // rows fix the boundary: kNow - 1 is refused and kNow still passes.
    const PurviewCase cases[] = {
        // name, purpose, quality, orLower, local, expired, status, expire, allowed, out, expiredAfter
        {"local listens even when unusable", 1, "s", false, true, true, 7, Expire::kPast, true, "-", true},
        {"local download gets no exemption", 2, "h", false, true, false, 0, Expire::kFuture, false, "h",
         false},
        {"expired record", 1, "h", false, false, true, 0, Expire::kFuture, false, "-", true},
        {"status 7", 1, "h", true, false, false, 7, Expire::kFuture, false, "-", false},
        {"status 7 also for downloads", 2, "l", true, false, false, 7, Expire::kFuture, false, "-", false},
        {"no expiry counts as expired", 1, "h", false, false, false, 0, Expire::kNone, false, "-", true},
        {"expiry in the past", 1, "h", true, false, false, 0, Expire::kPast, false, "-", true},
        {"expiring this very millisecond", 1, "h", false, false, false, 0, Expire::kNow, true, "h", false},
        {"downloads ignore the expiry", 2, "h", true, false, false, 0, Expire::kPast, true, "l", false},
        {"listen at the exact quality", 1, "h", false, false, false, 0, Expire::kFuture, true, "h", false},
        {"download needs an upgrade at h", 2, "h", false, false, false, 0, Expire::kFuture, false, "h",
         false},
        {"download falls to l with orLower", 2, "h", true, false, false, 0, Expire::kFuture, true, "l",
         false},
        {"missing exact quality", 1, "s", false, false, false, 0, Expire::kFuture, false, nullptr, false},
        {"orLower from s finds h", 1, "s", true, false, false, 0, Expire::kFuture, true, "h", false},
        {"orLower below every file", 2, "f", true, false, false, 0, Expire::kFuture, false, "-", false},
        {"unknown quality", 1, "x", true, false, false, 0, Expire::kFuture, false, "-", false},
    };
    for (const PurviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVMusic music = makeRecord(c);
        CVListenFile untouched;
        // Starts at a dummy file so that three outcomes can be told apart: the pointer unchanged,
        // set to null, or set to a listen file. A refusal can still name a file: a download at h
        // without orLower returns false with out at h.
        CVListenFile* out = &untouched;
        EXPECT_EQ(music.checkPurview(c.purpose, c.quality, c.orLower, &out), c.allowed);
        if (c.outQuality == nullptr)
            EXPECT_EQ(out, nullptr);
        else if (std::string(c.outQuality) == "-")
            EXPECT_EQ(out, &untouched);
        else
            EXPECT_EQ(out ? out->quality : "null", c.outQuality);
        // The check can set this flag itself: with no expiry, a listen starts with expired false
        // and ends with it true.
        EXPECT_EQ(music.expired, c.expiredAfter);
        // Without an out parameter the answer is the same.
        CVMusic again = makeRecord(c);
        // Uses a newly built record, since the first call may have left the expired flag set and
        // so influenced a second call on the same one.
        EXPECT_EQ(again.checkPurview(c.purpose, c.quality, c.orLower), c.allowed);
    }
}

TEST_F(CVMusicPurview, AnExpiredAnswerStaysWithoutLookingAgain) {
    CVMusic music("1");
    CVListenFile file;
    file.quality = "l";  // no expiry: expired at the first listen check
    music.listenFiles = {file};
    EXPECT_FALSE(music.checkPurview(1, "l", true));
    EXPECT_TRUE(music.expired);
    // One hour ahead of the fixed clock, which would pass if the expiry were looked at again.
    music.listenFiles[0].expire = kNow + 3600 * 1000LL;
    EXPECT_FALSE(music.checkPurview(1, "l", true));  // stopped at the flag, whatever the file says now
    // Copied while the flag is still set, so the last check passes only if copyRemoteInfo clears
    // the flag instead of carrying it over.
    CVMusic fresh = music;
    music.copyRemoteInfo(fresh);
    EXPECT_TRUE(music.checkPurview(1, "l", true));
}

}  // namespace
