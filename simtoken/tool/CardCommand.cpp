/*
 * Runs the card insert, remove and slots commands. runCardCommand checks options, usage and serial
 * first, so the actions may index positional[1]. insert claims the key, connects to the reader and
 * serves the card, in this process or in a forked child that outlives the command. remove runs in
 * another process and finds the serving one through the recorded placement: its SIGTERM makes the
 * handler write to stopPipe, whose read end serve gives to serveCard.
 */
#include "CardCommand.h"
#include "piv/CardClaim.h"
#include "piv/PivCard.h"
#include "piv/PivSlots.h"
#include "piv/VpcdLink.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace simtoken {
namespace {

using namespace piv;

constexpr int kReaders = 2; // vsmartcard-vpcd's readers 0 and 1

struct CardOptions
{
    std::vector<std::string> positional;
    int reader = 0;
    int port = 0; // 0: the reader's port
    bool foreground = false;
};

bool parseNumber(const std::string &text, long lo, long hi, long &out)
{
    char *end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old value must
    // be reset. The end pointer has to reach the terminator: "12x" stops at the x and is refused.
    // out is written even when the result is false.
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && errno == 0 && *end == '\0' && out >= lo && out <= hi;
}

bool parseCardOptions(const std::vector<std::string> &args, CardOptions &o, std::string &error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        long value = 0;
        if (a == "--foreground") {
            o.foreground = true;
        } else if (a == "--reader" || a == "--port") {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            const bool reader = a == "--reader";
            // The increment consumes the value, so the loop does not see it as an argument of its
            // own.
            if (!parseNumber(args[++i], reader ? 0 : 1, reader ? kReaders - 1 : 65535, value)) {
                error = reader ? "--reader must be 0 or 1" : "--port must be a number from 1 to 65535";
                return false;
            }
            (reader ? o.reader : o.port) = static_cast<int>(value);
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option " + a;
            return false;
        } else {
            o.positional.push_back(a);
        }
    }
    return true;
}

std::string specName(int spec)
{
    return spec == 1 ? "exchange" : "signature";
}

// The slots hold indexes into key.containers and its pairs, so map must have been made from this
// same record.
void printSlots(const KeyRecord &key, const SlotMap &map)
{
    for (const PivSlot &slot : map.keySlots) {
        const Container &c = key.containers[slot.container];
        std::cout << "  slot " << slotName(slot.keyRef) << "  \"" << c.name << "\" "
                  << specName(c.pairs[slot.pair].spec) << " pair, " << pivAlgName(slot.alg) << "\n";
    }
    for (const LeftOutPair &left : map.leftOut)
        std::cout << "  left out: \"" << left.container << "\" " << specName(left.spec)
                  << " pair: " << left.reason << "\n";
    if (map.keySlots.empty())
        std::cout << "  (no key pair PIV can carry: the card shows no key)\n";
}

// A line of the card process' log.
void logLine(const std::string &serial, const std::string &text)
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::fprintf(stderr, "%s simtoken card %s: %s\n", stamp, serial.c_str(), text.c_str());
    std::fflush(stderr);
}

// Carries a stop request out of the signal handler: the handler writes to [1], and serveCard gets
// [0]. The handler does no more than that because few calls are allowed inside one, and write is
// among them.
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
}

bool installStopSignals()
{
    // The pipe exists before the handlers are installed, so they have a valid descriptor from the
    // start. O_NONBLOCK keeps a handler from hanging if many signals fill the pipe.
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Without this, writing to a socket whose other end has closed would kill the process; now the
    // write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Serves the card until it is removed or its reader goes away; the exit status of the process.
int serve(const KeyStore &store, const std::string &serial, int socket, int reader)
{
    StoreCardKey key(store, serial);
    PivCard card(key);
    std::string detail;
    const LinkEnd end = serveCard(socket, card, stopPipe[0], detail);
    // serve owns the socket once called and closes it however the link ended. A stop or a vanished
    // reader is a normal end with status 0; a broken link gives 1.
    close(socket);
    switch (end) {
    case LinkEnd::Stopped:
        logLine(serial, "removed from card reader " + std::to_string(reader));
        return 0;
    case LinkEnd::ReaderGone:
        logLine(serial, "card reader " + std::to_string(reader) + " went away (" + detail +
                            ": pcscd stopped or restarted); the card ended");
        return 0;
    case LinkEnd::Broken:
        break;
    }
    logLine(serial, "card reader " + std::to_string(reader) + ": " + detail + "; the card ended");
    return 1;
}

int insert(const KeyStore &store, const CardOptions &o, std::string &error)
{
    const std::string &serial = o.positional[1];
    KeyRecord key;
    if (Status s = store.read(serial, key); s != Status::Ok) {
        error = "cannot read key " + serial + ": " + statusText(s);
        return 1;
    }
    CardClaim claim;
    CardPlacement current;
    if (Status s = claim.take(store, serial, &current); s != Status::Ok) {
        error = s == Status::Busy ? serial + " is already in card reader " + std::to_string(current.reader)
                                  : "cannot claim " + serial + " for a card reader: " + statusText(s);
        return 1;
    }
    // Without --port, reader 1 uses kFirstReaderPort + 1; a given port replaces the sum and the
    // reader number then serves for the record and messages.
    const int port = o.port ? o.port : kFirstReaderPort + o.reader;
    std::string why;
    const int socket = connectReader(static_cast<std::uint16_t>(port), why);
    if (socket < 0) {
        error = "no card reader " + std::to_string(o.reader) + " (nothing listens on port " +
                std::to_string(port) + ": " + why +
                "); is pcscd running with vsmartcard-vpcd? (scripts/pcscd-session.sh runs one)";
        return 1;
    }
    // Done after the connection stands, so an insert that finds no reader leaves the key plugged
    // in.
    if (store.isPlugged(serial)) {
        store.unplug(serial);
        std::cout << serial << " pulled out of the simulated USB bus: a key is in one place at a time\n";
    }
    std::cout << serial << " is in card reader " << o.reader << " as a PIV card:\n";
    printSlots(key, mapSlots(key));
    // Set up before the fork, so the child inherits pipe and handlers and a SIGTERM sent right
    // after its start is not lost.
    if (!installStopSignals()) {
        error = "cannot set up the card process";
        close(socket);
        return 1;
    }
    if (o.foreground) {
        claim.record({o.reader, port, static_cast<long>(getpid())});
        std::cout.flush();
        logLine(serial, "in card reader " + std::to_string(o.reader));
        return serve(store, serial, socket, o.reader);
    }
    const std::filesystem::path log = store.home() / "cards" / (serial + ".log");
    std::cout << "  (the card's messages: " << log.string() << ")\n";
    // Empties the buffer before the fork, so the child does not start with a copy of unwritten
    // text.
    std::cout.flush();
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot start the card process";
        close(socket);
        return 1;
    }
    if (child == 0) {
        // A session of its own takes the child off the terminal, so that Ctrl-C there or closing
        // it does not end the card.
        setsid();
        std::signal(SIGHUP, SIG_IGN);
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
        }
        // When the log cannot be opened, messages keep going to the stderr inherited from the
        // command.
        if (logFd >= 0)
            dup2(logFd, STDERR_FILENO);
        logLine(serial, "in card reader " + std::to_string(o.reader));
        const int status = serve(store, serial, socket, o.reader);
        // _exit runs no destructors, so the claim is released and the buffers are flushed by hand
        // before it.
        claim.release();
        std::fflush(nullptr);
        _exit(status);
    }
    // The parent records the child's process id, which remove needs to reach it. The close below
    // drops the parent's copy of the socket; the child's keeps the connection open.
    claim.record({o.reader, port, static_cast<long>(child)});
    claim.handOver();
    close(socket);
    return 0;
}

int remove(const KeyStore &store, const CardOptions &o, std::string &error)
{
    const std::string &serial = o.positional[1];
    std::optional<CardPlacement> place = cardPlacement(store, serial);
    // A card process that has just started may not have written its process id yet.
    for (int i = 0; place && place->pid <= 0 && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        place = cardPlacement(store, serial);
    }
    if (!place) {
        error = serial + " is not in a card reader";
        return 1;
    }
    // The test for pid <= 0 must come before kill, which takes zero and negative numbers as
    // process groups and would signal other processes.
    if (place->pid <= 0 || kill(static_cast<pid_t>(place->pid), SIGTERM) != 0) {
        error = "cannot reach the card process of " + serial;
        return 1;
    }
    // SIGTERM merely asks, so the command waits until the placement is gone, for up to five
    // seconds. The steady clock keeps that limit true when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cardPlacement(store, serial)) {
        if (std::chrono::steady_clock::now() > deadline) {
            error = "the card process of " + serial + " (" + std::to_string(place->pid) + ") does not end";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::cout << serial << " removed from card reader " << place->reader << "\n";
    return 0;
}

int slots(const KeyStore &store, const CardOptions &o, std::string &error)
{
    const std::string &serial = o.positional[1];
    KeyRecord key;
    if (Status s = store.read(serial, key); s != Status::Ok) {
        error = "cannot read key " + serial + ": " + statusText(s);
        return 1;
    }
    std::cout << serial << " as a PIV card:\n";
    printSlots(key, mapSlots(key));
    return 0;
}

} // namespace

int cardReaderOf(const KeyStore &store, const std::string &serial)
{
    const auto place = cardPlacement(store, serial);
    return place ? place->reader : -1;
}

int runCardCommand(const KeyStore &store, const std::vector<std::string> &args, std::string &error)
{
    CardOptions o;
    if (!parseCardOptions(args, o, error))
        return 2;
    const std::string action = o.positional.empty() ? "" : o.positional[0];
    if ((action != "insert" && action != "remove" && action != "slots") || o.positional.size() != 2) {
        error = "usage: simtoken card insert SERIAL [--reader 0|1] [--foreground] | card remove SERIAL | "
                "card slots SERIAL";
        return 2;
    }
    if (action != "insert" && (o.foreground || o.port || o.reader)) {
        error = "--reader, --port and --foreground belong to card insert";
        return 2;
    }
    // The serial becomes part of file names, such as the card's log, so its form is checked before
    // an action runs.
    if (!validSerial(o.positional[1])) {
        error = "invalid serial number '" + o.positional[1] + "' (1..32 of A-Z a-z 0-9 . _ -)";
        return 2;
    }
    if (action == "insert")
        return insert(store, o, error);
    if (action == "remove")
        return remove(store, o, error);
    return slots(store, o, error);
}

} // namespace simtoken
