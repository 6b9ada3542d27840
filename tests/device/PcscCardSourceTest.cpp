// The PC/SC card source against a private pcscd with the virtual reader and a tiny card: cards
// going in and out of either reader, cards already in at start, pcscd missing at start and
// started later, pcscd killed and started again, and the notifier's card signals on top.
#include "PcscCardSource.h"
#include "PrivatePcscd.h"
#include "TUSB.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 10000;

struct Event
{
    bool arrival;
    QString reader;
    bool operator==(const Event &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Event &e)
{
    return out << (e.arrival ? "in " : "out ") << e.reader.toStdString();
}

// Collects a source's card events and notes in order.
class Recorder : public QObject
{
public:
    explicit Recorder(TDeviceEventSource *source)
    {
        connect(source, &TDeviceEventSource::CardEvent, this, [this](bool arrival, const QString &reader) {
            events.push_back({arrival, reader});
        });
        connect(source, &TDeviceEventSource::Note, this, [this](const QString &text) { notes << text; });
    }
    bool WaitFor(size_t count)
    {
        return QTest::qWaitFor([&] { return events.size() >= count; }, kWaitMs);
    }
    bool WaitForNote(const QString &part)
    {
        return QTest::qWaitFor([&] { return NoteCount(part) > 0; }, kWaitMs);
    }
    int NoteCount(const QString &part) const
    {
        int n = 0;
        for (const QString &note : notes)
            n += note.contains(part) ? 1 : 0;
        return n;
    }
    std::vector<Event> events;
    QStringList notes;
};

const QString kAbsent = QStringLiteral("pcscd does not answer");
const QString kBack = QStringLiteral("pcscd answers");
const QString kLost = QStringLiteral("lost pcscd");

class PcscCardSourceTest : public ::testing::Test
{
protected:
    // A card put in before the source's first reading would count as already in: wait for it.
    static bool Following(const TPcscCardSource &source)
    {
        return QTest::qWaitFor([&] { return source.Following(); }, kWaitMs);
    }
    void SetUp() override
    {
        const QString why = PrivatePcscdUnavailable();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        pcscd_ = std::make_unique<PrivatePcscd>(
            qEnvironmentVariable("TOKEN_TEST_ROOT", QStringLiteral("/tmp")) + QStringLiteral("/pcscd"));
    }
    void TearDown() override
    {
        if (pcscd_)
            pcscd_->Stop();
    }
    static Event In(int reader) { return {true, PrivatePcscd::ReaderName(reader)}; }
    static Event Out(int reader) { return {false, PrivatePcscd::ReaderName(reader)}; }

    std::unique_ptr<PrivatePcscd> pcscd_;
};

TEST_F(PcscCardSourceTest, CardsGoingInAndOutOfEitherReaderAreArrivalsAndRemovals)
{
    ASSERT_TRUE(pcscd_->Start());
    TPcscCardSource source;
    Recorder rec(&source);
    ASSERT_TRUE(Following(source));
    VpcdCard a(0), b(1);

    ASSERT_TRUE(a.Insert());
    ASSERT_TRUE(rec.WaitFor(1));
    ASSERT_TRUE(b.Insert());
    ASSERT_TRUE(rec.WaitFor(2));
    a.Remove();
    ASSERT_TRUE(rec.WaitFor(3));
    b.Remove();
    ASSERT_TRUE(rec.WaitFor(4));
    // A quick swap: both out and back in again.
    ASSERT_TRUE(a.Insert());
    ASSERT_TRUE(b.Insert());
    ASSERT_TRUE(rec.WaitFor(6));
    EXPECT_EQ(rec.events, (std::vector<Event>{In(0), In(1), Out(0), Out(1), In(0), In(1)}));
    EXPECT_TRUE(rec.notes.isEmpty()) << rec.notes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PcscCardSourceTest, ACardAlreadyInAtStartIsNoArrivalButItsRemovalIsSeen)
{
    ASSERT_TRUE(pcscd_->Start());
    VpcdCard a(0);
    {
        // pcscd has the card once a source that was there before it has seen it go in.
        TPcscCardSource first;
        Recorder seen(&first);
        ASSERT_TRUE(Following(first));
        ASSERT_TRUE(a.Insert());
        ASSERT_TRUE(seen.WaitFor(1));
        ASSERT_EQ(seen.events[0], In(0));
    }
    TPcscCardSource source;
    Recorder rec(&source);
    ASSERT_TRUE(Following(source));
    EXPECT_TRUE(rec.events.empty()) << "a card already in is no arrival";
    a.Remove();
    ASSERT_TRUE(rec.WaitFor(1));
    ASSERT_TRUE(a.Insert());
    ASSERT_TRUE(rec.WaitFor(2));
    EXPECT_EQ(rec.events, (std::vector<Event>{Out(0), In(0)}));
}

TEST_F(PcscCardSourceTest, WithoutPcscdItSaysSoOnceAndFollowsPcscdOnceItStarts)
{
    TPcscCardSource source;
    Recorder rec(&source);
    ASSERT_TRUE(rec.WaitForNote(kAbsent));

    ASSERT_TRUE(pcscd_->Start());
    ASSERT_TRUE(rec.WaitForNote(kBack));
    ASSERT_TRUE(Following(source));
    VpcdCard b(1);
    ASSERT_TRUE(b.Insert());
    ASSERT_TRUE(rec.WaitFor(1));
    b.Remove();
    ASSERT_TRUE(rec.WaitFor(2));
    EXPECT_EQ(rec.events, (std::vector<Event>{In(1), Out(1)}));
    EXPECT_EQ(rec.NoteCount(kAbsent), 1) << rec.notes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PcscCardSourceTest, PcscdKilledTakesTheCardsAndARestartedOneIsFollowedAgain)
{
    ASSERT_TRUE(pcscd_->Start());
    TPcscCardSource source;
    Recorder rec(&source);
    ASSERT_TRUE(Following(source));
    VpcdCard a(0);
    ASSERT_TRUE(a.Insert());
    ASSERT_TRUE(rec.WaitFor(1));

    pcscd_->Stop(true); // the socket file stays behind
    ASSERT_TRUE(rec.WaitFor(2));
    ASSERT_TRUE(rec.WaitForNote(kLost));
    a.Remove();

    ASSERT_TRUE(pcscd_->Start());
    ASSERT_TRUE(rec.WaitForNote(kBack));
    ASSERT_TRUE(Following(source));
    ASSERT_TRUE(a.Insert());
    ASSERT_TRUE(rec.WaitFor(3));

    // A clean stop and a start with the card still in: the card comes back as an arrival.
    pcscd_->Stop();
    ASSERT_TRUE(rec.WaitFor(4));
    ASSERT_TRUE(pcscd_->Start());
    ASSERT_TRUE(a.Insert());
    ASSERT_TRUE(rec.WaitFor(5));
    EXPECT_EQ(rec.events, (std::vector<Event>{In(0), Out(0), In(0), Out(0), In(0)}));
}

TEST_F(PcscCardSourceTest, TheNotifierRaisesCardSignalsAndPassesNotesOn)
{
    auto *source = new TPcscCardSource;
    TUSB notifier({source}, nullptr);
    QSignalSpy in(&notifier, &TUSB::CardArrival);
    QSignalSpy out(&notifier, &TUSB::CardRemoval);
    QSignalSpy notes(&notifier, &TUSB::SourceNote);
    QSignalSpy usb(&notifier, &TUSB::DeviceArrival);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes.count() == 1; }, kWaitMs));

    ASSERT_TRUE(pcscd_->Start());
    VpcdCard a(0);
    ASSERT_TRUE(a.Insert());
    ASSERT_TRUE(QTest::qWaitFor([&] { return in.count() == 1; }, kWaitMs));
    a.Remove();
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.count() == 1; }, kWaitMs));
    EXPECT_EQ(in.at(0).at(0).toString(), PrivatePcscd::ReaderName(0));
    EXPECT_EQ(usb.count(), 0);
}

} // namespace
