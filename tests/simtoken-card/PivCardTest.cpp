// The PIV card application on its own (no reader): status words for malformed and refused
// commands, the objects and their chunking, the slot map of the demo key, the PINs with the
// key's own counters, and the signatures of GENERAL AUTHENTICATE checked with the public keys.
#include "piv/PivCard.h"
#include "piv/PivSlots.h"
#include "store/KeyStore.h"

#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace simtoken;
using namespace simtoken::piv;

Bytes hex(const std::string &text)
{
    // Spaces are dropped first and the digits are then read in pairs, so "7C 02" and "7C02" give
    // the same bytes. A single digit left at the end is ignored, and an empty text gives an empty
    // command.
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::uint16_t swOf(const Bytes &response)
{
    // The status word is the last two bytes, high byte first: an answer ending in 61 10 gives
    // 0x6110. An answer too short to hold one gives 0, which matches no status expected in these
    // tests.
    return response.size() < 2
               ? 0
               : static_cast<std::uint16_t>(response[response.size() - 2] << 8 | response.back());
}

Bytes dataOf(const Bytes &response)
{
    // The answer must have at least its two status bytes; with only those the result is empty.
    return Bytes(response.begin(), response.end() - 2);
}

Bytes apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes &data,
           std::optional<std::uint8_t> le = std::nullopt)
{
    // Builds the short form only: Lc is one byte, so data may have at most 255 bytes. Without data
    // no Lc is written. An Le of 0 asks for up to 256 bytes and differs from no Le at all, which
    // is why it is optional.
    Bytes out = {cla, ins, p1, p2};
    if (!data.empty()) {
        out.push_back(static_cast<std::uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    if (le)
        out.push_back(*le);
    return out;
}

Bytes pinField(const std::string &pin)
{
    // PIV pads PINs with FF to eight bytes: "123" becomes 31 32 33 FF FF FF FF FF. A longer PIN
    // would be cut to eight.
    Bytes out(pin.begin(), pin.end());
    out.resize(8, 0xFF);
    return out;
}

Bytes join(Bytes a, const Bytes &b)
{
    // The first operand is a copy, so the caller's bytes stay as they were.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    // Lets templates be written as header + value; the left side is moved along, so a chain of
    // additions does not copy it again each time.
    return join(std::move(a), b);
}

// The demo key of `simtoken demo`, read from a store made for the test program.
const KeyRecord &demoKey()
{
    // The demo store is made once, at the first call, and the record is shared by all tests. Tests
    // that need a different key change a copy.
    static KeyRecord key;
    static bool made = false;
    if (!made) {
        static QTemporaryDir dir;
        QProcess p;
        p.start(QString(TOKEN_BIN_DIR) + "/simtoken", {"--home", dir.path(), "demo"});
        p.waitForFinished(120000);
        KeyStore store(dir.path().toStdString());
        // EXPECT is used because ASSERT cannot leave a function that returns a value. The flag
        // below is set even if the read failed, so the program is not started again for every
        // test.
        EXPECT_EQ(store.read("SIM0000000000001", key), Status::Ok);
        made = true;
    }
    return key;
}

// A key whose SO PIN fits PIV's 8-byte PUK field.
KeyRecord pinKey()
{
    // A copy, so new PINs and limits do not reach the shared demo record. Tests that use this key
    // count on both counters starting at 3.
    KeyRecord k = demoKey();
    k.userPin.maxRetries = 3;
    k.soPin.maxRetries = 3;
    setPin(k.userPin, "12345678");
    setPin(k.soPin, "87654321");
    return k;
}

// Sends a command with chaining (CLA 10) in pieces of at most 255 bytes.
Bytes sendChained(PivCard &card, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes &data)
{
    std::size_t offset = 0;
    for (;;) {
        // A 266-byte RSA request goes out as 255 bytes with CLA 10 and then 11 bytes with CLA 00.
        // Empty data makes one unchained command, since the first piece is already the last.
        const std::size_t n = std::min<std::size_t>(255, data.size() - offset);
        const bool last = offset + n == data.size();
        const Bytes piece(data.begin() + static_cast<long>(offset),
                          data.begin() + static_cast<long>(offset + n));
        // Only the last piece carries an Le, as the parts before it are answered with a bare
        // status word.
        Bytes response = card.transmit(apdu(last ? 0x00 : 0x10, ins, p1, p2, piece,
                                            last ? std::optional<std::uint8_t>(0) : std::nullopt));
        offset += n;
        if (last)
            return response;
        // A part that is refused ends the sending, and the caller gets that status instead of one
        // for a command that was never completed.
        if (swOf(response) != 0x9000)
            return response;
    }
}

// Fetches the whole answer, following 61 xx with GET RESPONSE.
Bytes collect(PivCard &card, Bytes response, int *rounds = nullptr)
{
    Bytes data;
    int n = 0;
    for (;;) {
        const Bytes part = dataOf(response);
        data.insert(data.end(), part.begin(), part.end());
        // In 61 xx the second byte says how many bytes can be fetched next, with 00 standing for
        // 256 or more. It is passed on unchanged as the Le of GET RESPONSE, where 00 has the same
        // meaning.
        if ((swOf(response) >> 8) != 0x61)
            break;
        ++n;
        response =
            card.transmit(hex("00 C0 00 00") + Bytes{static_cast<std::uint8_t>(swOf(response) & 0xFF)});
    }
    if (rounds)
        *rounds = n;
    // The final status is put back behind the joined data, so the result looks like one long
    // answer and swOf and dataOf work on it.
    const std::uint16_t sw = swOf(response);
    data.push_back(static_cast<std::uint8_t>(sw >> 8));
    data.push_back(static_cast<std::uint8_t>(sw));
    return data;
}

Bytes getData(PivCard &card, const std::string &tag)
{
    // The tag is wrapped in a tag list: "5F C1 02" is sent as 5C 03 5F C1 02. The second byte is
    // the tag's length, so shorter tags such as 7E work too.
    const Bytes t = hex(tag);
    return collect(card, card.transmit(apdu(0x00, 0xCB, 0x3F, 0xFF,
                                            Bytes{0x5C, static_cast<std::uint8_t>(t.size())} + t, 0)));
}

TEST(PivCard, MalformedAndRefusedCommandsGetTheirStatusWords)
{
    // The key is shared by the whole table while each case gets its own card, so a pending answer
    // or open chain cannot leak into the next case, but a counted PIN try would show at the end.
    MemoryCardKey key(pinKey());
    struct Case
    {
        const char *what;
        std::string command;
        std::uint16_t sw;
    };
    // The rows follow the order in which a command can fail: its length, class and instruction
    // first, then parameters and data. In "Lc larger than the data", for example, Lc says 05 and
    // three bytes follow. The last row is well formed and names the right algorithm for slot 82,
    // so only the missing PIN is left to refuse it.
    const Case cases[] = {
        {"shorter than a header", "00 A4 04", 0x6700},
        {"empty", "", 0x6700},
        {"Lc larger than the data", "00 CB 3F FF 05 5C 01 7E", 0x6700},
        {"Lc smaller than the data", "00 CB 3F FF 01 5C 01 7E 00 00", 0x6700},
        {"extended Lc of zero with data", "00 CB 3F FF 00 00 00 5C", 0x6700},
        {"proprietary class", "80 CB 3F FF 03 5C 01 7E 00", 0x6E00},
        {"secure messaging class", "0C CB 3F FF 03 5C 01 7E 00", 0x6E00},
        {"unknown instruction", "00 E0 00 00", 0x6D00},
        {"PUT DATA is not offered", "00 DB 3F FF 03 5C 01 7E", 0x6D00},
        {"chained unknown instruction", "10 E0 00 00 01 00", 0x6D00},
        {"GET DATA with wrong P1 P2", "00 CB 00 00 03 5C 01 7E 00", 0x6A86},
        {"GET DATA without tag list", "00 CB 3F FF 03 5D 01 7E 00", 0x6A80},
        {"GET DATA with trailing bytes", "00 CB 3F FF 04 5C 01 7E 00 00", 0x6A80},
        {"GET DATA with a broken length", "00 CB 3F FF 03 5C 05 7E 00", 0x6A80},
        {"GET DATA of a four-byte tag", "00 CB 3F FF 06 5C 04 5F C1 02 01 00", 0x6A80},
        {"GET DATA of an absent object", "00 CB 3F FF 05 5C 03 5F C1 03 00", 0x6A82},
        {"GET DATA of an empty key slot (9A)", "00 CB 3F FF 05 5C 03 5F C1 05 00", 0x6A82},
        {"GET DATA of a retired slot past the map", "00 CB 3F FF 05 5C 03 5F C1 20 00", 0x6A82},
        {"SELECT of another application", "00 A4 04 00 07 A0 00 00 00 03 10 10 00", 0x6A82},
        {"SELECT of a file", "00 A4 00 00 02 3F 00", 0x6A82},
        {"SELECT with a four-byte AID", "00 A4 04 00 04 A0 00 00 03 00", 0x6A82},
        {"GET RESPONSE with nothing pending", "00 C0 00 00 00", 0x6985},
        {"GET RESPONSE with P1", "00 C0 01 00 00", 0x6A86},
        {"VERIFY of an unknown reference", "00 20 00 96 08 31 32 33 34 35 36 37 38", 0x6A88},
        {"VERIFY with a short field", "00 20 00 80 04 31 32 33 34", 0x6A80},
        {"VERIFY with an all-padding field", "00 20 00 80 08 FF FF FF FF FF FF FF FF", 0x6A80},
        {"VERIFY with P1 01", "00 20 01 80 08 31 32 33 34 35 36 37 38", 0x6A86},
        {"CHANGE REFERENCE DATA with one field", "00 24 00 80 08 31 32 33 34 35 36 37 38", 0x6A80},
        {"RESET RETRY COUNTER of the PUK", "00 2C 00 81 10 31 32 33 34 35 36 37 38 31 32 33 34 35 36 37 38",
         0x6A88},
        {"GENERAL AUTHENTICATE of the wrong algorithm", "00 87 11 9C 04 7C 02 82 00 00", 0x6A86},
        {"GENERAL AUTHENTICATE of an empty slot", "00 87 07 9A 04 7C 02 82 00 00", 0x6A86},
        {"management key challenge of an unknown algorithm", "00 87 07 9B 04 7C 02 81 00 00", 0x6A86},
        {"management key with a witness", "00 87 03 9B 06 7C 04 80 02 00 00 00", 0x6A80},
        {"GENERAL AUTHENTICATE without template", "00 87 07 9C 04 7D 02 82 00 00", 0x6A80},
        {"GENERAL AUTHENTICATE without response tag", "00 87 07 9C 05 7C 03 81 01 00 00", 0x6A80},
        {"GENERAL AUTHENTICATE with an unknown tag", "00 87 07 9C 06 7C 04 82 00 99 00 00", 0x6A80},
        {"GENERAL AUTHENTICATE with a broken inner length", "00 87 07 9C 06 7C 04 82 00 81 05 00", 0x6A80},
        {"GENERAL AUTHENTICATE before the PIN", "00 87 11 82 07 7C 05 82 00 81 01 AA 00", 0x6982},
    };
    for (const Case &c : cases) {
        PivCard card(key);
        EXPECT_EQ(swOf(card.transmit(hex(c.command))), c.sw) << c.what;
    }
    // Nothing above counted a PIN try.
    EXPECT_EQ(key.record().userPin.remaining, 3u);
    // The table holds PIN and PUK commands, some with a wrong value for their reference; they must
    // be refused for their form before they can cost a try.
    EXPECT_EQ(key.record().soPin.remaining, 3u);
}

TEST(PivCard, ManagementKeyGivesChallengesWithoutPin)
{
    MemoryCardKey key(pinKey());
    PivCard card(key);
    // The empty tag 81 inside the template asks for a challenge. The answer is a four-byte header,
    // the challenge and the status word; in 7C 12 81 10 the outer length 0x12 is 18, the two bytes
    // 81 10 plus 16 of challenge.
    const Bytes first = card.transmit(hex("00 87 00 9B 04 7C 02 81 00 00"));
    ASSERT_EQ(swOf(first), 0x9000);
    ASSERT_EQ(first.size(), 4u + 16u + 2u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), hex("7C 12 81 10"));
    // The same request must give a new challenge, so the whole answers are compared.
    EXPECT_NE(card.transmit(hex("00 87 00 9B 04 7C 02 81 00 00")), first);
    // With algorithm 03 in P1 the challenge has 8 bytes, where 00 above gave 16.
    EXPECT_EQ(card.transmit(hex("00 87 03 9B 04 7C 02 81 00 00")).size(), 4u + 8u + 2u);
}

TEST(PivCard, BrokenChainIsRefusedAndDropped)
{
    MemoryCardKey key(pinKey());
    PivCard card(key);
    // The two data bytes are only the start of a template. The card must accept them all the same,
    // because the content can be judged only when the chain is complete.
    ASSERT_EQ(swOf(card.transmit(hex("10 87 07 9C 02 7C 82"))), 0x9000);
    // Another command in place of the chain's next part.
    EXPECT_EQ(swOf(card.transmit(hex("00 CB 3F FF 03 5C 01 7E 00"))), 0x6883);
    // The chain is gone: the same command now stands on its own.
    EXPECT_EQ(swOf(card.transmit(hex("00 CB 3F FF 03 5C 01 7E 00"))), 0x9000);
    // A chain with other parameters than its start.
    ASSERT_EQ(swOf(card.transmit(hex("10 87 07 9C 02 7C 82"))), 0x9000);
    // Only P2 differs from the start of the chain, 9D in place of 9C. Joining the parts anyway
    // would run the command on a slot the first part did not name.
    EXPECT_EQ(swOf(card.transmit(hex("00 87 07 9D 02 01 00 00"))), 0x6883);
    // A chain longer than any command the card takes.
    Bytes status;
    // Twenty parts of 250 bytes make 5000 in all. The loop stops at the first refusal; if the card
    // took every part, the status would still be 9000 and the check below would fail.
    for (int i = 0; i < 20; ++i) {
        status = card.transmit(apdu(0x10, 0x87, 0x07, 0x9C, Bytes(250, 0)));
        if (swOf(status) != 0x9000)
            break;
    }
    EXPECT_EQ(swOf(status), 0x6700);
    // A reset ends a chain in progress.
    ASSERT_EQ(swOf(card.transmit(hex("10 87 07 9C 02 7C 82"))), 0x9000);
    // Had the chain survived the reset, the next command would get 6883, as in the first case
    // above.
    card.reset();
    EXPECT_EQ(swOf(card.transmit(hex("00 CB 3F FF 03 5C 01 7E 00"))), 0x9000);
}

TEST(PivCard, SelectAnswersTheApplicationTemplate)
{
    MemoryCardKey key(pinKey());
    PivCard card(key);
    // A host may select by a shortened name: the full one, the one without its two version bytes,
    // and the five-byte prefix must all find the application. The answer is the same full template
    // each time. Four bytes are too few, as the table of refused commands shows.
    for (const char *aid :
         {"A0 00 00 03 08 00 00 10 00 01 00", "A0 00 00 03 08 00 00 10 00", "A0 00 00 03 08"}) {
        const Bytes aidBytes = hex(aid);
        const Bytes response = card.transmit(apdu(0x00, 0xA4, 0x04, 0x00, aidBytes, 0));
        ASSERT_EQ(swOf(response), 0x9000) << aid;
        const Bytes data = dataOf(response);
        // The size is asserted first because the checks below index into the data.
        ASSERT_GE(data.size(), 10u);
        EXPECT_EQ(data[0], 0x61);
        // The PIX with its version follows 61 L 4F 06.
        EXPECT_EQ(Bytes(data.begin() + 2, data.begin() + 10), hex("4F 06 00 00 10 00 01 00"));
    }
}

TEST(PivCard, ObjectsComeWholeThroughGetResponseAndExtendedLength)
{
    const KeyRecord &demo = demoKey();
    MemoryCardKey key(demo);
    PivCard card(key);
    // The slot is looked up through the map and not fixed to a container, so the test follows the
    // demo key.
    const SlotMap map = mapSlots(demo);
    const PivSlot *signature = map.byKeyRef(0x9C);
    ASSERT_NE(signature, nullptr);
    const Bytes &certificate = demo.containers[signature->container].pairs[signature->pair].certificate;
    // More than 512 bytes means the object cannot fit in two pieces of 256. At least two GET
    // RESPONSE rounds must then follow the first answer, which the check on the rounds relies on.
    ASSERT_GT(certificate.size(), 512u);

    // Short Le: 256-byte pieces, 61 xx, GET RESPONSE.
    int rounds = 0;
    const Bytes shortRead = collect(card, card.transmit(hex("00 CB 3F FF 05 5C 03 5F C1 0A 00")), &rounds);
    ASSERT_EQ(swOf(shortRead), 0x9000);
    EXPECT_GE(rounds, 2);
    // Extended Le: the whole object at once.
    const Bytes extended = card.transmit(hex("00 CB 3F FF 00 00 05 5C 03 5F C1 0A 00 00"));
    // The zero byte after P2 marks the extended form: 00 00 05 is a length of five, and the
    // closing 00 00 asks for as much as there is.
    ASSERT_EQ(swOf(extended), 0x9000);
    EXPECT_EQ(dataOf(extended), dataOf(shortRead));
    // A small Le: that many bytes, then the rest.
    const Bytes head = card.transmit(hex("00 CB 3F FF 05 5C 03 5F C1 0A 08"));
    // Eight data bytes and the status word. The 61 in the next check is the first status byte,
    // saying that more is waiting.
    EXPECT_EQ(head.size(), 10u);
    EXPECT_EQ(head[8], 0x61);
    // The collecting starts from the short head, so this shows that the rest continues at byte 8
    // with nothing lost or repeated.
    EXPECT_EQ(dataOf(collect(card, head)), dataOf(shortRead));

    // 53 L { 70 L certificate 71 01 00 FE 00 }
    const Bytes object = dataOf(shortRead);
    // The length is written as 82 and two bytes, the form for sizes from 256 to 65535, which the
    // check on the certificate's size guarantees at the lower end. A size of 0x0312 would give 70
    // 82 03 12.
    const Bytes prefix70 = {0x70, 0x82, static_cast<std::uint8_t>(certificate.size() >> 8),
                            static_cast<std::uint8_t>(certificate.size())};
    const auto at = std::search(object.begin(), object.end(), prefix70.begin(), prefix70.end());
    ASSERT_NE(at, object.end());
    // The certificate starts four bytes after the match, behind its tag and length.
    EXPECT_TRUE(std::equal(certificate.begin(), certificate.end(), at + 4));
    EXPECT_EQ(Bytes(object.end() - 5, object.end()), hex("71 01 00 FE 00"));

    // Any other command drops the pending rest.
    card.transmit(hex("00 CB 3F FF 05 5C 03 5F C1 0A 00"));
    // This asks only for the PIN status and fetches nothing, yet it must still discard the rest,
    // so that a later GET RESPONSE cannot deliver data of an older command.
    card.transmit(hex("00 20 00 80"));
    EXPECT_EQ(swOf(card.transmit(hex("00 C0 00 00 00"))), 0x6985);
}

TEST(PivCard, DemoKeyMapsToStableSlots)
{
    const KeyRecord &demo = demoKey();
    const SlotMap map = mapSlots(demo);
    struct Expect
    {
        std::uint8_t slot;
        const char *container;
        int spec;
        PivAlg alg;
    };
    // The first pair of spec 2 takes 9C and the first of spec 1 takes 9D; the other pairs fill the
    // retired slots from 82 on in the order of their containers. Hosts remember keys by slot, so a
    // change in this table would move keys under them.
    const Expect expected[] = {
        {0x9C, "Demo Container", 2, PivAlg::Rsa2048}, {0x9D, "Demo Container", 1, PivAlg::Rsa2048},
        {0x82, "EC Container", 2, PivAlg::EcP256},    {0x83, "Expired Certificate", 2, PivAlg::Rsa2048},
        {0x84, "Expiring Soon", 2, PivAlg::EcP256},
    };
    // This has to be an assert, because the loop runs over the map and uses the same index in the
    // expected table.
    ASSERT_EQ(map.keySlots.size(), std::size(expected));
    for (std::size_t i = 0; i < map.keySlots.size(); ++i) {
        const PivSlot &s = map.keySlots[i];
        EXPECT_EQ(s.keyRef, expected[i].slot) << i;
        EXPECT_EQ(demo.containers[s.container].name, expected[i].container) << i;
        EXPECT_EQ(demo.containers[s.container].pairs[s.pair].spec, expected[i].spec) << i;
        EXPECT_EQ(s.alg, expected[i].alg) << i;
    }
    EXPECT_EQ(map.retiredCount, 3);
    // The two certificates without a key take no slot and are reported with a reason instead, so
    // that a user can be told why they are not on the card.
    ASSERT_EQ(map.leftOut.size(), 2u);
    EXPECT_EQ(map.leftOut[0].container, "Root CA");
    EXPECT_EQ(map.leftOut[1].container, "Intermediate CA");
    EXPECT_NE(map.leftOut[0].reason.find("without its key"), std::string::npos);

    // The key history tells OpenSC how many retired slots to read.
    MemoryCardKey key(demo);
    PivCard card(key);
    // C1 holds the number of retired keys on the card, here 3, and C2 is 0. The length 08 is 3 + 3
    // + 2 bytes for C1, C2 and FE, and 90 00 is the status that collect puts at the end.
    EXPECT_EQ(getData(card, "5F C1 0C"), hex("53 08 C1 01 03 C2 01 00 FE 00 90 00"));
    // The certificate of retired slot 84 is there, the one after it is not.
    EXPECT_EQ(swOf(getData(card, "5F C1 0F")), 0x9000);
    // The retired objects run in step with their slots: 5F C1 0D is slot 82, so 0F is 84 and 10 is
    // 85, which is empty in the demo key.
    EXPECT_EQ(swOf(getData(card, "5F C1 10")), 0x6A82);

    // The map does not depend on anything but the key: a pair added to a new last container
    // takes the next retired slot and moves no other.
    KeyRecord more = demo;
    // The pair is a copy of one already mapped. Since 9C and 9D are taken by the first container,
    // it can only go to a retired slot.
    Container extra{"Extra", {more.containers[0].pairs[0]}};
    more.containers.push_back(extra);
    const SlotMap grown = mapSlots(more);
    ASSERT_EQ(grown.keySlots.size(), map.keySlots.size() + 1);
    for (std::size_t i = 0; i < map.keySlots.size(); ++i)
        EXPECT_EQ(grown.keySlots[i].keyRef, map.keySlots[i].keyRef);
    // 82 to 84 are in use, so the next free one is 85.
    EXPECT_EQ(grown.keySlots.back().keyRef, 0x85);
}

TEST(PivCard, ChuidGuidFollowsTheSerialNumber)
{
    // The two keys differ in nothing but the serial number, so a difference between their CHUIDs
    // can only come from it.
    KeyRecord a = pinKey(), b = pinKey();
    b.serial = "SIM0000000000009";
    MemoryCardKey keyA(a), keyB(b);
    PivCard cardA(keyA), cardB(keyB);
    const Bytes chuidA = getData(cardA, "5F C1 02"), chuidB = getData(cardB, "5F C1 02");
    ASSERT_EQ(swOf(chuidA), 0x9000);
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    // The GUID is the first 16 bytes of the SHA-256 of the serial number, stored behind tag 34 and
    // length 10 (hexadecimal).
    SHA256(reinterpret_cast<const unsigned char *>(a.serial.data()), a.serial.size(), digest);
    const Bytes guid = hex("34 10") + Bytes(digest, digest + 16);
    EXPECT_NE(std::search(chuidA.begin(), chuidA.end(), guid.begin(), guid.end()), chuidA.end());
    EXPECT_NE(chuidA, chuidB);
    // A second read must give the same bytes. With a random part in it, a host that tells cards
    // apart by the CHUID would take the same card for a new one.
    EXPECT_EQ(getData(cardA, "5F C1 02"), chuidA);
}

TEST(PivCard, PinCountersAndLockAreTheKeys)
{
    MemoryCardKey key(pinKey());
    PivCard card(key);
    // VERIFY without data tries no PIN. It answers 9000 while the PIN is verified, 63 Cx with x
    // tries left when it is not, and 6983 when it is locked.
    const Bytes status = hex("00 20 00 80");
    EXPECT_EQ(swOf(card.transmit(status)), 0x63C3);
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("11111111")))), 0x63C2);
    EXPECT_EQ(key.record().userPin.remaining, 2u);
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("12345678")))), 0x9000);
    // A right PIN sets the counter back to its maximum, so wrong tries add up only when they
    // follow each other.
    EXPECT_EQ(key.record().userPin.remaining, 3u);
    EXPECT_EQ(swOf(card.transmit(status)), 0x9000);
    // Reset of the security status.
    EXPECT_EQ(swOf(card.transmit(hex("00 20 FF 80"))), 0x9000);
    // P1 FF gave up the verified state without touching the counter, so the answer is 63C3 again
    // and not 63C2.
    EXPECT_EQ(swOf(card.transmit(status)), 0x63C3);

    // A PIN changed through the card is the key's PIN.
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x24, 0, 0x80, pinField("12345678") + pinField("24681357")))),
              0x9000);
    // The command carries the old PIN and then the new one, eight bytes each. The check looks at
    // the key's record, since a PIN known only to the card object would not hold for other users
    // of the key.
    EXPECT_TRUE(pinMatches(key.record().userPin, "24681357"));
    // A new PIN outside the key's lengths (6..16) is refused.
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x24, 0, 0x80, pinField("24681357") + pinField("123")))), 0x6A80);
    // The refused change must leave the old PIN in force, as the following steps still use it.
    EXPECT_TRUE(pinMatches(key.record().userPin, "24681357"));

    // Three wrong PINs lock it; then even the right one is refused uncounted.
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("00000000")))), 0x63C2);
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("00000000")))), 0x63C1);
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("00000000")))), 0x63C0);
    // The card's answers and the key's own view of the lock must agree, because both rest on one
    // counter.
    EXPECT_TRUE(key.record().userPin.locked());
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("24681357")))), 0x6983);
    EXPECT_EQ(swOf(card.transmit(status)), 0x6983);
    // Changing the PIN needs the old one, so it must be closed as well while the PIN is locked;
    // otherwise it would be a way around the counter.
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x24, 0, 0x80, pinField("24681357") + pinField("11223344")))),
              0x6983);

    // RESET RETRY COUNTER: a wrong PUK counts on the SO PIN; the right one sets a new PIN.
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x2C, 0, 0x80, pinField("11111111") + pinField("13572468")))),
              0x63C2);
    // The PUK is the key's SO PIN, so the wrong value cost one of its tries, 3 to 2, and left the
    // user PIN locked.
    EXPECT_EQ(key.record().soPin.remaining, 2u);
    // A new PIN the key cannot take costs no PUK try.
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x2C, 0, 0x80, pinField("87654321") + pinField("1")))), 0x6A80);
    // The PUK in that command was right, yet the counter stays at 2 and does not go back to 3: the
    // new PIN was refused before the PUK was looked at.
    EXPECT_EQ(key.record().soPin.remaining, 2u);
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x2C, 0, 0x80, pinField("87654321") + pinField("13572468")))),
              0x9000);
    // One command did three things: it set the new PIN, lifted the lock, and put the PUK counter
    // back to 3.
    EXPECT_FALSE(key.record().userPin.locked());
    EXPECT_EQ(key.record().soPin.remaining, 3u);
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("13572468")))), 0x9000);

    // The PUK's own status and change.
    EXPECT_EQ(swOf(card.transmit(hex("00 20 00 81"))), 0x63C3);
    // Reference 81 addresses the PUK in the same commands that take 80 for the PIN.
    EXPECT_EQ(swOf(card.transmit(apdu(0, 0x24, 0, 0x81, pinField("87654321") + pinField("11112222")))),
              0x9000);
    EXPECT_TRUE(pinMatches(key.record().soPin, "11112222"));
}

TEST(PivCard, VerifiedPinEndsWhenThePinChangesElsewhereOrTheCardResets)
{
    MemoryCardKey key(pinKey());
    PivCard card(key);
    ASSERT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("12345678")))), 0x9000);
    // The reset ends the verified state only. The PIN and its counter belong to the key and stay,
    // hence 63C3 below.
    card.reset();
    EXPECT_EQ(swOf(card.transmit(hex("00 20 00 80"))), 0x63C3);
    ASSERT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("12345678")))), 0x9000);
    // The record is changed behind the card's back, as another program using the same key would do
    // it. The card has to notice at its next command, without a reset.
    key.update([](KeyRecord &k) {
        setPin(k.userPin, "99999999");
        return Status::Ok;
    });
    EXPECT_EQ(swOf(card.transmit(hex("00 20 00 80"))), 0x63C3);
    // The signature must be refused too, not just reported as unverified: a session opened with
    // the old PIN may not go on using the keys.
    EXPECT_EQ(swOf(card.transmit(hex("00 87 11 82 07 7C 05 82 00 81 01 AA 00"))), 0x6982);
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PKey publicKeyOf(const KeyPair &pair)
{
    // d2i_PUBKEY moves the pointer it is given, so it gets a local copy. On bytes that are no
    // public key the result is null.
    const unsigned char *p = pair.publicKey.data();
    return PKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(pair.publicKey.size())), EVP_PKEY_free);
}

// The value of 7C { 82 value } from a GENERAL AUTHENTICATE answer.
Bytes authenticationResult(const Bytes &data)
{
    std::size_t i = 0;
    // Reads a BER length and leaves the index on the value. Below 80 the byte is the length
    // itself; otherwise its low bits count the bytes that follow, so 82 01 00 gives 256. Access
    // through at() throws on data that ends too early.
    auto length = [&](std::size_t &at) {
        std::size_t n = data.at(at++);
        if (n & 0x80) {
            const std::size_t bytes = n & 0x7F;
            n = 0;
            for (std::size_t k = 0; k < bytes; ++k)
                n = (n << 8) | data.at(at++);
        }
        return n;
    };
    if (data.at(i++) != 0x7C)
        return {};
    // The outer length is read only to step over it. An RSA answer starts with 7C 82 01 04 82 82
    // 01 00, where 0x104 is 260: four bytes of inner header and 256 of signature.
    length(i);
    if (data.at(i++) != 0x82)
        return {};
    const std::size_t n = length(i);
    return Bytes(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
}

TEST(PivCard, GeneralAuthenticateSignsWithTheSlotsKeys)
{
    const KeyRecord &demo = demoKey();
    MemoryCardKey key(demo);
    PivCard card(key);
    // The private keys need the PIN first. The signatures below all run in this one verified
    // session.
    ASSERT_EQ(swOf(card.transmit(apdu(0, 0x20, 0, 0x80, pinField("12345678")))), 0x9000);
    const SlotMap map = mapSlots(demo);
    std::uint8_t digest[32];
    const std::string message = "signed through the card";
    SHA256(reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest);

    // RSA 2048 in 9C: a PKCS#1 v1.5 block built here, sent in a chain.
    {
        const PivSlot *slot = map.byKeyRef(0x9C);
        ASSERT_NE(slot, nullptr);
        // The 19 bytes in front of the digest name SHA-256 in the form PKCS#1 v1.5 prescribes. The
        // card does a bare RSA operation, so the host has to build this and the padding.
        const Bytes info =
            hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20") + Bytes(digest, digest + 32);
        Bytes block = {0x00, 0x01};
        // The info has 19 + 32 = 51 bytes, so the block grows to 204 with FF, one 00 separates the
        // parts, and 204 + 1 + 51 fills the 256 bytes of the modulus.
        block.resize(256 - info.size() - 1, 0xFF);
        block.push_back(0x00);
        block = block + info;
        // The empty tag 82 asks for the result and 81 carries the input. The outer length 0x106 is
        // 262: 2 for 82 00, 4 for the header of 81, and 256 for the block.
        const Bytes request = hex("7C 82 01 06 82 00 81 82 01 00") + block;
        const Bytes answer = collect(card, sendChained(card, 0x87, 0x07, 0x9C, request));
        ASSERT_EQ(swOf(answer), 0x9000);
        const Bytes signature = authenticationResult(dataOf(answer));
        ASSERT_EQ(signature.size(), 256u);
        PKey pub = publicKeyOf(demo.containers[slot->container].pairs[slot->pair]);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pub.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
        // With the hash named, OpenSSL expects the SHA-256 prefix inside the signature. Without
        // it, the bare digest would be compared with the whole info and fail.
        ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
        EXPECT_EQ(EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest, 32), 1);
        // A block the size of the modulus but above it is refused.
        const Bytes tooBig = hex("7C 82 01 06 82 00 81 82 01 00") + Bytes(256, 0xFF);
        EXPECT_EQ(swOf(sendChained(card, 0x87, 0x07, 0x9C, tooBig)), 0x6A80);
        const Bytes shortBlock = hex("7C 06 82 00 81 02 00 01");
        // Two bytes where 256 are needed: the card does not pad a short block on its own.
        EXPECT_EQ(swOf(card.transmit(apdu(0, 0x87, 0x07, 0x9C, shortBlock, 0))), 0x6A80);
    }
    // EC P-256 in retired slot 82: ECDSA over the digest.
    {
        const PivSlot *slot = map.byKeyRef(0x82);
        ASSERT_NE(slot, nullptr);
        // Here the input is the bare digest, without prefix or padding. The length 0x24 is 36: 2 +
        // 2 + 32. The request fits one command, so no chain is needed.
        const Bytes request = hex("7C 24 82 00 81 20") + Bytes(digest, digest + 32);
        const Bytes answer = card.transmit(apdu(0, 0x87, 0x11, 0x82, request, 0));
        ASSERT_EQ(swOf(answer), 0x9000);
        const Bytes signature = authenticationResult(dataOf(answer));
        PKey pub = publicKeyOf(demo.containers[slot->container].pairs[slot->pair]);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pub.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
        // For EC keys OpenSSL takes the signature as a DER sequence of r and s, so this also
        // checks the form of the card's answer.
        EXPECT_EQ(EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest, 32), 1);
        // More than the field's size is refused.
        const Bytes tooLong = hex("7C 25 82 00 81 21") + Bytes(33, 0x11);
        // 33 bytes are one more than a P-256 field element; the card refuses them and does not cut
        // them down.
        EXPECT_EQ(swOf(card.transmit(apdu(0, 0x87, 0x11, 0x82, tooLong, 0))), 0x6A80);

        // ECDH with a peer key: the card's secret is the peer's.
        PKey peer(EVP_EC_gen("P-256"), EVP_PKEY_free);
        ASSERT_TRUE(peer);
        unsigned char *point = nullptr;
        // The point comes uncompressed, 04 and then X and Y of 32 bytes each, 65 in all. OpenSSL
        // allocates the buffer, so it is copied and then freed.
        const std::size_t pointSize = EVP_PKEY_get1_encoded_public_key(peer.get(), &point);
        const Bytes peerPoint(point, point + pointSize);
        OPENSSL_free(point);
        // Tag 85 in place of 81 turns the same command on the same slot into a key agreement. 0x41
        // is the 65 bytes of the point, and 0x45 adds the two headers of two bytes.
        const Bytes ecdh = hex("7C 45 82 00 85 41") + peerPoint;
        const Bytes answerEcdh = card.transmit(apdu(0, 0x87, 0x11, 0x82, ecdh, 0));
        ASSERT_EQ(swOf(answerEcdh), 0x9000);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(
            EVP_PKEY_CTX_new(peer.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
        // The roles are swapped here: the peer's private key with the card's public key. Both
        // sides must reach the same 32-byte X coordinate.
        ASSERT_EQ(EVP_PKEY_derive_set_peer(derive.get(), pub.get()), 1);
        Bytes secret(32);
        std::size_t secretSize = secret.size();
        ASSERT_EQ(EVP_PKEY_derive(derive.get(), secret.data(), &secretSize), 1);
        EXPECT_EQ(authenticationResult(dataOf(answerEcdh)), secret);
        // A point not on the curve is refused.
        Bytes offCurve = peerPoint;
        // Byte 40 lies in Y, which takes bytes 33 to 64. X stays the same and has only two
        // matching Y values, so a flipped bit leaves the curve. Computing with such a point could
        // reveal parts of the private key, which is why it has to be refused.
        offCurve[40] ^= 0x01;
        EXPECT_EQ(swOf(card.transmit(apdu(0, 0x87, 0x11, 0x82, hex("7C 45 82 00 85 41") + offCurve, 0))),
                  0x6A80);
    }
}

} // namespace
