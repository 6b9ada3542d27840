// The card process of `simtoken card insert` against a stand-in for vsmartcard-vpcd's reader
// (a TCP listener of the test): the reader protocol, one place per key (USB bus or reader),
// removal, a reader that goes away, and `card remove` of a key in no reader.
#include "CardTestSupport.h"
#include "piv/PivCard.h"
#include "store/KeyStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace simtoken;
using namespace simtoken::cardtest;
using piv::Bytes;

const QString kSerial = "CARDPROC01";

// A listening socket on a free loopback port, standing in for the reader.
class StandInReader
{
public:
    StandInReader()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~StandInReader()
    {
        dropCard();
        close(listener_);
    }
    int port() const { return port_; }

    bool acceptCard()
    {
        pollfd fd{listener_, POLLIN, 0};
        if (poll(&fd, 1, 10000) != 1)
            return false;
        card_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return card_ >= 0;
    }
    void dropCard()
    {
        if (card_ >= 0)
            close(card_);
        card_ = -1;
    }
    bool send(const Bytes &payload)
    {
        Bytes message = {static_cast<std::uint8_t>(payload.size() >> 8),
                         static_cast<std::uint8_t>(payload.size())};
        message.insert(message.end(), payload.begin(), payload.end());
        return ::send(card_, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size());
    }
    // One message from the card; nullopt when the card closed the connection or said nothing.
    std::optional<Bytes> receive()
    {
        Bytes header(2);
        if (!readExactly(header))
            return std::nullopt;
        Bytes payload((std::size_t(header[0]) << 8) | header[1]);
        if (!readExactly(payload))
            return std::nullopt;
        return payload;
    }
    Bytes exchange(const Bytes &apdu)
    {
        send(apdu);
        return receive().value_or(Bytes{});
    }
    // True when the card closed its connection within the time limit.
    bool cardClosed()
    {
        pollfd fd{card_, POLLIN, 0};
        std::uint8_t byte;
        return poll(&fd, 1, 10000) == 1 && recv(card_, &byte, 1, 0) == 0;
    }

private:
    bool readExactly(Bytes &buffer)
    {
        std::size_t got = 0;
        while (got < buffer.size()) {
            pollfd fd{card_, POLLIN, 0};
            if (poll(&fd, 1, 10000) != 1)
                return false;
            const ssize_t n = recv(card_, buffer.data() + got, buffer.size() - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int listener_ = -1;
    int card_ = -1;
    int port_ = 0;
};

class CardProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        home_ = dir_.path();
        ASSERT_EQ(
            runSimtoken(home_, {"create", "--serial", kSerial, "--so-pin", "87654321", "--max-retries", "5"})
                .code,
            0);
        ASSERT_EQ(runSimtoken(home_, {"add-cert", "--serial", kSerial, "--container", "Signing", "--spec",
                                      "2", "--alg", "ec256"})
                      .code,
                  0);
    }
    void TearDown() override { runSimtoken(home_, {"card", "remove", kSerial}); }

    QString listLine()
    {
        const ToolRun r = runSimtoken(home_, {"list"});
        for (const QString &line : r.out.split('\n')) {
            if (line.startsWith(kSerial))
                return line;
        }
        return {};
    }
    ToolRun insertCard(int port)
    {
        return runSimtoken(home_, {"card", "insert", kSerial, "--port", QString::number(port)});
    }
    KeyRecord record()
    {
        KeyRecord k;
        KeyStore(home_.toStdString()).read(kSerial.toStdString(), k);
        return k;
    }

    QTemporaryDir dir_;
    QString home_;
};

TEST_F(CardProcessTest, CardAnswersTheReaderAndLeavesOnRemove)
{
    StandInReader reader;
    // A key plugged into the simulated USB bus moves to the reader.
    ASSERT_EQ(runSimtoken(home_, {"insert", kSerial}).code, 0);
    const ToolRun inserted = insertCard(reader.port());
    ASSERT_EQ(inserted.code, 0) << inserted.err.toStdString();
    EXPECT_TRUE(inserted.out.contains("pulled out of the simulated USB bus")) << inserted.out.toStdString();
    EXPECT_TRUE(inserted.out.contains("slot 9C  \"Signing\" signature pair, EC P-256"))
        << inserted.out.toStdString();
    EXPECT_TRUE(listLine().contains("\tcard reader 0\t")) << listLine().toStdString();
    ASSERT_TRUE(reader.acceptCard());

    // Power on, the ATR, an APDU.
    ASSERT_TRUE(reader.send({0x01}));
    EXPECT_EQ(reader.exchange({0x04}), piv::PivCard::atr());
    const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x09, 0xA0, 0x00, 0x00,
                          0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00};
    const Bytes selected = reader.exchange(select);
    ASSERT_GE(selected.size(), 2u);
    EXPECT_EQ(Bytes(selected.end() - 2, selected.end()), (Bytes{0x90, 0x00}));
    // A PIN entered through the card counts on the key in the store.
    const Bytes wrongPin = {0x00, 0x20, 0x00, 0x80, 0x08, '0', '0', '0', '0', '0', '0', 0xFF, 0xFF};
    EXPECT_EQ(reader.exchange(wrongPin), (Bytes{0x63, 0xC4}));
    EXPECT_EQ(record().userPin.remaining, 4u);
    // A malformed message payload gets a status word, not a dropped connection.
    EXPECT_EQ(reader.exchange({0x00, 0xCB, 0x3F}), (Bytes{0x67, 0x00}));

    // One place at a time: no USB plug, no second reader while the card is in.
    const ToolRun plug = runSimtoken(home_, {"insert", kSerial});
    EXPECT_EQ(plug.code, 1);
    EXPECT_TRUE(plug.err.contains("is in card reader 0")) << plug.err.toStdString();
    const ToolRun again = insertCard(reader.port());
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("already in card reader 0")) << again.err.toStdString();

    const ToolRun removed = runSimtoken(home_, {"card", "remove", kSerial});
    EXPECT_EQ(removed.code, 0) << removed.err.toStdString();
    EXPECT_TRUE(reader.cardClosed());
    EXPECT_TRUE(listLine().contains("\tunplugged\t")) << listLine().toStdString();
    EXPECT_EQ(runSimtoken(home_, {"insert", kSerial}).code, 0);
}

TEST_F(CardProcessTest, RemoveOfAKeyInNoReaderSaysSoAndChangesNothing)
{
    ASSERT_EQ(runSimtoken(home_, {"insert", kSerial}).code, 0);
    const KeyRecord before = record();
    const QString listBefore = listLine();
    const ToolRun r = runSimtoken(home_, {"card", "remove", kSerial});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(kSerial + " is not in a card reader")) << r.err.toStdString();
    EXPECT_EQ(listLine(), listBefore);
    EXPECT_EQ(record().generation, before.generation);
    EXPECT_FALSE(QFile::exists(home_ + "/cards/" + kSerial + ".card"));
    // Nor does a key that does not exist, or a bad serial.
    EXPECT_EQ(runSimtoken(home_, {"card", "remove", "NOSUCHKEY"}).code, 1);
    EXPECT_EQ(runSimtoken(home_, {"card", "remove", "bad/serial"}).code, 2);
}

TEST_F(CardProcessTest, NoReaderMeansNoInsertAndNothingChanged)
{
    int port = 0;
    {
        StandInReader closed;
        port = closed.port();
    }
    ASSERT_EQ(runSimtoken(home_, {"insert", kSerial}).code, 0);
    const ToolRun r = insertCard(port);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("no card reader 0")) << r.err.toStdString();
    EXPECT_TRUE(listLine().contains("\tplugged\t")) << listLine().toStdString();
    EXPECT_EQ(runSimtoken(home_, {"card", "insert", kSerial, "--reader", "2"}).code, 2);
}

TEST_F(CardProcessTest, CardEndsCleanlyWhenItsReaderGoesAway)
{
    StandInReader reader;
    ASSERT_EQ(insertCard(reader.port()).code, 0);
    ASSERT_TRUE(reader.acceptCard());
    EXPECT_EQ(reader.exchange({0x04}), piv::PivCard::atr());
    reader.dropCard();
    EXPECT_TRUE(waitFor([&] { return listLine().contains("\tunplugged\t"); })) << listLine().toStdString();
    const auto log = [&] {
        QFile file(home_ + "/cards/" + kSerial + ".log");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitFor([&] { return log().contains("went away"); })) << log().toStdString();
    EXPECT_FALSE(QFile::exists(home_ + "/cards/" + kSerial + ".card"));
    // The key can go back in.
    EXPECT_EQ(runSimtoken(home_, {"insert", kSerial}).code, 0);
}

} // namespace
