// The key tracker over the fake gateway: the table and its limit, unreadable keys apart from no
// keys, the product filter and the expected count, the still-answering check, keys that came and
// went, and the retried search, with each program's table limit.
#include "common/tracker/KeyTracker.h"
#include "FakeTokenGateway.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

constexpr int kPid = 0x3000;
constexpr int kWaitMs = 10000;

struct Program
{
    const char *name;
    int tableLimit;
};

class KeyTrackerTest : public ::testing::TestWithParam<Program>
{
protected:
    KeyTrackerSettings Settings() const
    {
        KeyTrackerSettings s;
        s.tableLimit = GetParam().tableLimit;
        s.searchInterval = 20;
        s.arrivalWait = 0;
        return s;
    }
    KeyTracker &Make()
    {
        tracker_ = std::make_unique<KeyTracker>(gw_, QStringLiteral("0x3000|0x3001"), Settings());
        tracker_->SetReady(true);
        return *tracker_;
    }
    void Plug(const QString &serial)
    {
        gw_.keys.push_back(FakeTokenGateway::MakeKey(serial));
        tracker_->DeviceArrived(kPid);
    }
    void Pull(int slot)
    {
        gw_.keys.erase(gw_.keys.begin() + slot);
        tracker_->DeviceRemoved(kPid);
    }
    static QStringList Serials(const KeyTracker &t)
    {
        QStringList s;
        for (const TrackedKey &k : t.Keys())
            s << QString::fromLatin1(k.Serial());
        return s;
    }

    FakeTokenGateway gw_;
    std::unique_ptr<KeyTracker> tracker_;
};

TEST_P(KeyTrackerTest, UnreadableKeysAreCountedApartFromNoKeys)
{
    KeyTracker &t = Make();
    KeySearchResult none = t.Search();
    EXPECT_NE(none.rtn, 0);
    EXPECT_EQ(none.found, 0);
    EXPECT_EQ(none.unread, 0);

    gw_.keys = {FakeTokenGateway::MakeKey("A"), FakeTokenGateway::MakeKey("B"),
                FakeTokenGateway::MakeKey("C")};
    gw_.keys[1].failing[QStringLiteral("token_get_info_ex")] = kCkrDeviceError;
    const KeySearchResult some = t.Search();
    EXPECT_EQ(some.rtn, 0);
    EXPECT_EQ(some.found, 3);
    EXPECT_EQ(some.unread, 1);
    EXPECT_EQ(some.firstUnread, kCkrDeviceError);
    EXPECT_EQ(Serials(t), (QStringList{"A", "C"}));
    EXPECT_EQ(t.At(1).slot, 2);

    // Keys are there but none can be read: a failure of its own, not "no key".
    for (auto &k : gw_.keys)
        k.failing[QStringLiteral("token_get_info_ex")] = kCkrTokenNotPresent;
    const KeySearchResult unread = t.Search();
    EXPECT_EQ(unread.rtn, kCkrTokenNotPresent);
    EXPECT_EQ(unread.found, 3);
    EXPECT_EQ(unread.unread, 3);
    EXPECT_EQ(t.Count(), 0);
}

TEST_P(KeyTrackerTest, KeysPastTheTableAreLeftOutAndSaidOncePerNumber)
{
    KeyTracker &t = Make();
    QSignalSpy leftOut(&t, &KeyTracker::KeysLeftOut);
    const int limit = GetParam().tableLimit;
    for (int i = 0; i < limit + 3; ++i)
        gw_.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("K%1").arg(i, 2, 10, QLatin1Char('0'))));
    const KeySearchResult found = t.Search();
    EXPECT_EQ(t.Count(), limit);
    EXPECT_EQ(found.found, limit + 3);
    EXPECT_EQ(found.leftOut, 3);
    EXPECT_EQ(QString::fromLatin1(t.At(limit - 1).Serial()),
              QStringLiteral("K%1").arg(limit - 1, 2, 10, QLatin1Char('0')));
    t.Search();
    ASSERT_EQ(leftOut.count(), 1);
    EXPECT_EQ(leftOut.at(0).at(0).toInt(), 3);
    // One more key left out is said again; back within the table, and past it again, too.
    gw_.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("K99")));
    t.Search();
    gw_.keys.resize(static_cast<size_t>(limit));
    t.Search();
    gw_.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("K98")));
    t.Search();
    ASSERT_EQ(leftOut.count(), 3);
    EXPECT_EQ(leftOut.at(1).at(0).toInt(), 4);
    EXPECT_EQ(leftOut.at(2).at(0).toInt(), 1);
}

TEST_P(KeyTrackerTest, OnlyListedProductsWhileReadyAreCounted)
{
    KeyTracker &t = Make();
    QSignalSpy arrivals(&t, &KeyTracker::Arrival);
    QSignalSpy removals(&t, &KeyTracker::Removal);
    t.DeviceArrived(0x1234); // unlisted product
    t.DeviceRemoved(0x1234);
    t.DeviceArrived(-1);
    EXPECT_EQ(t.ExpectedCount(), 0);
    EXPECT_FALSE(t.SearchTimer()->isActive());
    t.SetReady(false);
    t.DeviceArrived(kPid);
    EXPECT_EQ(t.ExpectedCount(), 0);
    EXPECT_EQ(arrivals.count() + removals.count(), 0);

    t.SetReady(true);
    t.DeviceRemoved(kPid);
    t.DeviceRemoved(0x3001);
    EXPECT_EQ(t.ExpectedCount(), -2);
    EXPECT_EQ(removals.count(), 2);
    // An arrival lifts a negative count to 0 before counting, and arms the search.
    t.DeviceArrived(0x3001);
    EXPECT_EQ(t.ExpectedCount(), 1);
    EXPECT_EQ(t.Attempts(), 5);
    EXPECT_TRUE(t.SearchTimer()->isActive());
    EXPECT_EQ(t.SearchTimer()->objectName(), QStringLiteral("TFindUSBKey"));
    EXPECT_EQ(arrivals.count(), 1);
}

TEST_P(KeyTrackerTest, StillAnswerTellsARemovalOfAnotherDeviceFromAKeyThatWent)
{
    KeyTracker &t = Make();
    EXPECT_FALSE(t.StillAnswer()); // no key listed
    gw_.keys = {FakeTokenGateway::MakeKey("A"), FakeTokenGateway::MakeKey("B")};
    t.Search();
    // A removal while every key still answers: nothing went.
    EXPECT_TRUE(t.StillAnswer());
    EXPECT_EQ(Serials(t), (QStringList{"A", "B"}));
    // Another key answering at a listed key's slot is no answer of that key.
    gw_.keys[1] = FakeTokenGateway::MakeKey("C");
    EXPECT_FALSE(t.StillAnswer());
    gw_.keys.pop_back();
    EXPECT_FALSE(t.StillAnswer());
    EXPECT_EQ(Serials(t), (QStringList{"A", "B"})); // the check leaves the table as it was
}

TEST_P(KeyTrackerTest, KeysThatCameAndWentAreReportedAndKeptUntilSettled)
{
    KeyTracker &t = Make();
    QSignalSpy came(&t, &KeyTracker::KeyArrived);
    QSignalSpy went(&t, &KeyTracker::KeyGone);
    gw_.keys = {FakeTokenGateway::MakeKey("A")};
    t.Search();
    ASSERT_EQ(came.count(), 1);
    // A quick swap: A out, B in at the same slot, seen by the next search.
    gw_.keys = {FakeTokenGateway::MakeKey("B")};
    t.Search();
    ASSERT_EQ(went.count(), 1);
    EXPECT_EQ(went.at(0).at(0).toByteArray(), QByteArray("A"));
    EXPECT_EQ(came.at(1).at(0).toByteArray(), QByteArray("B"));
    EXPECT_EQ(t.Gone(), QList<QByteArray>{"A"});
    // Until the removal is settled, the keys do not count as all answering.
    EXPECT_FALSE(t.StillAnswer());
    t.Search();
    EXPECT_EQ(t.Gone(), QList<QByteArray>{"A"});
    t.ForgetGone();
    EXPECT_TRUE(t.StillAnswer());
    // A key back before its removal was settled is no longer gone.
    gw_.keys = {};
    t.Search();
    gw_.keys = {FakeTokenGateway::MakeKey("B")};
    t.Search();
    EXPECT_TRUE(t.Gone().isEmpty());
}

TEST_P(KeyTrackerTest, RetriedSearchEndsWhenTheExpectedKeysAnswer)
{
    KeyTracker &t = Make();
    QSignalSpy done(&t, &KeyTracker::SearchDone);
    // Two keys plugged together; the library reports the second one from the third search on.
    int searches = 0;
    gw_.onCall = [&](const QString &name, int32_t) {
        if (name == QLatin1String("FindKeys") && ++searches == 3)
            gw_.keys.push_back(FakeTokenGateway::MakeKey("B"));
    };
    Plug(QStringLiteral("A"));
    t.DeviceArrived(0x3001);
    EXPECT_EQ(t.ExpectedCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, kWaitMs));
    EXPECT_EQ(searches, 3);
    EXPECT_EQ(t.Count(), 2);
    EXPECT_FALSE(t.SearchTimer()->isActive());
}

TEST_P(KeyTrackerTest, CardEventsNeedNoListedProductAndCountApartFromUsbDevices)
{
    KeyTracker &t = Make();
    QSignalSpy arrivals(&t, &KeyTracker::Arrival);
    QSignalSpy removals(&t, &KeyTracker::Removal);
    t.SetReady(false);
    t.CardArrived(QStringLiteral("R0"));
    EXPECT_EQ(arrivals.count(), 0);
    t.SetReady(true);
    // A card pulled that was in before the program started never counts below 0.
    t.CardRemoved(QStringLiteral("R0"));
    EXPECT_EQ(t.ExpectedCards(), 0);
    EXPECT_EQ(removals.count(), 1);
    // Two USB tokens, each bringing its reader with a card: two keys, not four.
    t.DeviceArrived(kPid);
    t.DeviceArrived(kPid);
    t.CardArrived(QStringLiteral("R0"));
    t.CardArrived(QStringLiteral("R1"));
    EXPECT_EQ(t.ExpectedCount(), 2);
    // A third card in a reader of its own is a third key.
    t.CardArrived(QStringLiteral("R2"));
    EXPECT_EQ(t.ExpectedCount(), 3);
    EXPECT_EQ(arrivals.count(), 5);
    EXPECT_EQ(t.Attempts(), 5);
    EXPECT_TRUE(t.SearchTimer()->isActive());
}

// One key, however many sources report it: one SearchDone (the arrival notice).
TEST_P(KeyTrackerTest, OneKeyReportedByItsUsbDeviceAndItsCardIsOneArrival)
{
    struct Case
    {
        const char *name;
        bool cardBeforeFirstSearch; // else after the USB arrival's search is done
        bool pulledBetween;         // the key went (removal event) before the card event
        int searchDone;
    };
    const Case cases[] = {
        {"card event before the first search", true, false, 1},
        {"card event after the arrival notice", false, false, 1},
        {"the key pulled and its card back", false, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gw_.keys.clear();
        KeyTracker &t = Make();
        QSignalSpy done(&t, &KeyTracker::SearchDone);
        Plug(QStringLiteral("TOKEN"));
        if (c.cardBeforeFirstSearch)
            t.CardArrived(QStringLiteral("R0"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, kWaitMs));
        if (c.pulledBetween) {
            Pull(0);
            t.CardRemoved(QStringLiteral("R0"));
            t.Search();
            gw_.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("TOKEN")));
        }
        if (!c.cardBeforeFirstSearch)
            t.CardArrived(QStringLiteral("R0"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !t.SearchTimer()->isActive(); }, kWaitMs));
        EXPECT_EQ(done.count(), c.searchDone);
        EXPECT_EQ(Serials(t), QStringList{"TOKEN"});
    }
}

TEST_P(KeyTrackerTest, ACardThatIsANewKeyIsAnArrivalWhateverWasAnnouncedBefore)
{
    KeyTracker &t = Make();
    QSignalSpy done(&t, &KeyTracker::SearchDone);
    Plug(QStringLiteral("USBKEY"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, kWaitMs));
    gw_.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("CARD")));
    t.CardArrived(QStringLiteral("R1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 2; }, kWaitMs));
    EXPECT_EQ(Serials(t), (QStringList{"USBKEY", "CARD"}));
}

TEST_P(KeyTrackerTest, RetriedSearchGivesUpAfterFourSearches)
{
    KeyTracker &t = Make();
    QSignalSpy done(&t, &KeyTracker::SearchDone);
    t.DeviceArrived(kPid); // a device the library never reports
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.SearchTimer()->isActive(); }, kWaitMs));
    EXPECT_EQ(gw_.CallCount(QStringLiteral("FindKeys")), 4);
    EXPECT_EQ(done.count(), 0);
}

TEST_P(KeyTrackerTest, AnUnreadableKeyIsWaitedForUntilTheLastSearch)
{
    KeyTracker &t = Make();
    QSignalSpy done(&t, &KeyTracker::SearchDone);
    gw_.keys = {FakeTokenGateway::MakeKey("GOOD")};
    FakeTokenGateway::Key bad = FakeTokenGateway::MakeKey("BAD");
    bad.failing[QStringLiteral("token_get_info_ex")] = kCkrTokenNotPresent;
    gw_.keys.push_back(bad);
    t.DeviceArrived(kPid);
    t.DeviceArrived(kPid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, kWaitMs));
    EXPECT_EQ(gw_.CallCount(QStringLiteral("FindKeys")), 4);
    EXPECT_EQ(Serials(t), QStringList{"GOOD"});
    EXPECT_EQ(t.LastSearch().unread, 1);
}

TEST_P(KeyTrackerTest, ASearchInsideASearchChangesNothing)
{
    KeyTracker &t = Make();
    gw_.keys = {FakeTokenGateway::MakeKey("A")};
    KeySearchResult inner;
    QObject::connect(&t, &KeyTracker::KeysChanged, &t, [&] {
        if (inner.rtn == 0)
            inner = t.Search();
    });
    EXPECT_EQ(t.Search().rtn, 0);
    EXPECT_EQ(inner.rtn, kSearchRunning);
    EXPECT_EQ(gw_.CallCount(QStringLiteral("FindKeys")), 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, KeyTrackerTest,
                         ::testing::Values(Program{"Manager", 32}, Program{"Monitor", 17}),
                         [](const ::testing::TestParamInfo<Program> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
