// simtoken: creates simulated USB keys, plugs and pulls them, plays the fingerprint sensor and
// the help desk of the remote unblock. Exit status: 0 done, 1 the operation failed, 2 bad usage.
#include "CardCommand.h"
#include "Certificates.h"
#include "store/KeyFile.h"
#include "store/KeyStore.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace simtoken;

namespace {

// Turns one command line into one operation on the key store. main calls run, which takes the
// options in front of the command name, builds the KeyStore and hands the remaining arguments to
// one cmd function. Each of those parses its arguments with parseOptions, checks them, and then
// changes or reads a KeyRecord through the store. Nothing returns error codes upwards: usage and
// fail throw UsageError and Failure, check turns a store Status into a Failure, and main maps them
// to the exit status. Argument checks mostly come before the first store call, so a mistyped
// command usually leaves the store as it was.
constexpr const char *kHelp = R"(Usage: simtoken [--home DIR] COMMAND [ARGS]

The simulated USB PKI key: a test and demo device, not a secure token.
The store folder is DIR, else $SIMTOKEN_HOME, else $XDG_DATA_HOME/simtoken
(else ~/.local/share/simtoken). A plugged key is a file DIR/bus/USB\VID_1EA8&PID_xxxx\SERIAL.

Commands:
  create --serial S [--label L] [--model plain|fingerprint|vein] [--pid 0x3000]
         [--user-pin P] [--so-pin P] [--default-pin] [--max-retries N]
         [--min-pin N] [--max-pin N] [--uninitialised]
      Creates a key (not plugged). Defaults: model plain, user PIN 12345678,
      SO PIN admin1234, 10 retries, PIN length 6..16. --default-pin marks the
      user PIN as still having its initial value. --uninitialised leaves the
      key without user PIN and marks it not initialised.
  add-cert --serial S --container NAME --spec 1|2 [--alg rsa2048|rsa4096|ec256]
           [--days N | --not-after YYYY-MM-DD] [--kind end|root|intermediate] [--cn NAME]
      Adds a key pair with a certificate issued by the store's authority
      (end, the default; 365 days), an intermediate CA certificate, or the
      authority's self-signed root certificate (--alg, --days and --cn do not
      apply to it). Root and intermediate certificates are kept without their
      private key. Spec 1 exchange, 2 signature; an existing entry of that
      spec in the container is replaced.
  insert S           Plugs the key in.
  remove S           Pulls the key out.
  card insert S [--reader 0|1] [--port P] [--foreground]
      Puts the key into vsmartcard-vpcd's virtual card reader N (default 0;
      TCP port 35963 + N, or P) as a PIV card, which pcscd and OpenSC's PIV
      driver read, instead of plugging it into the simulated USB bus (a
      plugged key is pulled out). Prints which pair is in which PIV slot: the
      first signature pair in 9C, the first exchange pair in 9D, every other
      pair in the retired slots 82..95, in container order (exchange first).
      Left out, and named: certificates without their key (CA certificates),
      keys without certificate, SM2 and other keys PIV has no algorithm for
      (the card carries RSA 2048, EC P-256 and P-384). PIN (80) and PUK (81)
      are the key's user and SO PINs with their retry counters, so a PIN
      locked through the card is locked here; through the card a PIN has at
      most 8 characters. The card runs in the background and logs to
      DIR/cards/S.log; it ends when its reader goes away (pcscd stopped).
      --foreground serves the card in this process until SIGTERM or Ctrl+C.
  card remove S      Takes the key's card out of its reader.
  card slots S       Shows which pair the card would carry in which slot.
  list               Lists the keys: serial, plugged, unplugged or in card
                     reader N, model, label.
  show S             Shows a key's state (PIN retries, fingers, containers).
  delete S           Deletes a key.
  finger S present N [--after MS]   The sensor reads finger N (1..10).
  finger S unknown [--after MS]     The sensor reads a finger that is not enrolled.
  finger S fail [--after MS]        The sensor's capture fails.
  finger S already-enrolled [--after MS]
                                    The sensor answers "finger already enrolled".
  finger S not-enrolled [--after MS]
                                    The sensor answers "finger not enrolled".
  finger S not-bound [--after MS]   The sensor answers "finger not bound to a
                                    certificate".
      Each of these is read once, by the next sensor call after MS milliseconds;
      until then the sensor answers "in progress" (SKF 0x0B000039). Over SKF:
      present N gives 0 with N (or, enrolling, counts a capture), unknown 0x0B000040
      (enrolling: a capture), fail 0x0B000040, already-enrolled 0x0C000001,
      not-enrolled 0x0C000002, not-bound 0x0B000035. A wrong or unknown finger
      uses a fingerprint retry; the others do not.
  finger S enroll N                 Enrols finger N directly.
  finger S delete N                 Deletes finger N.
  finger S clear                    Forgets presentations not yet read.
  set-retries S [--user N] [--so N] [--finger N]
      Sets the remaining retries (0 locks); for tests.
  unblock-response S REQUEST
      Prints the response (32 hexadecimal digits) to a remote unblock request
      (16 hexadecimal digits), as the key owner's help desk would.
  demo
      Creates and plugs in the demo keys (replacing earlier demo keys):
        SIM0000000000001 "Demo Key", plain, user PIN 12345678, SO PIN admin1234
        SIM0000000000002 "Finger Key", fingerprint, fingers 1 and 2 enrolled,
                         user PIN 12345678 (still the default), SO PIN admin1234
  --help             Shows this text.
)";

// PINs of created keys unless given, and of the demo keys.
constexpr const char *kDefaultUserPin = "12345678";
// Both default PINs are also written out as plain text in kHelp and in the summary cmdDemo prints,
// so a change here has to be made there too. Their lengths matter to buildKey: 8 characters for
// the user PIN, 9 for this one.
constexpr const char *kDefaultSoPin = "admin1234";

// Thrown by usage for a mistake in the command line; main prints the text and exits with 2. It
// does not derive from std::exception, so it needs its own catch clause there.
struct UsageError
{
    std::string text;
};
// Thrown by fail when a well-formed command could not be carried out; main prints the text and
// exits with 1. Like UsageError it stands outside the std::exception hierarchy.
struct Failure
{
    std::string text;
};

// Being noreturn, it lets callers go on without an else: after `if (!v) usage(...)` the value is
// known to be present.
[[noreturn]] void usage(const std::string &text)
{
    throw UsageError{text};
}
[[noreturn]] void fail(const std::string &text)
{
    throw Failure{text};
}

// Passes silently on Status::Ok and otherwise throws a Failure reading "what: status text".
// Callers put the serial into `what`, since the status text is made from the status alone.
void check(Status s, const std::string &what)
{
    if (s != Status::Ok)
        fail(what + ": " + statusText(s));
}

// Options of the form --name VALUE or --name=VALUE; flags listed in `flags` take no value.
struct Options
{
    // Arguments that are not options, in the order given. Commands index into this, so
    // expectPositional or a size check has to come first.
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    // True for a flag and for an option with a value alike, whereas get looks at values alone. A
    // flag such as default-pin must therefore be tested with has.
    bool has(const std::string &name) const { return values.count(name) || flags.count(name); }
    // Empty when the option was not given. An option given as --name= yields an empty string
    // instead, which callers see as present.
    std::optional<std::string> get(const std::string &name) const
    {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // For options a command cannot do without: absence ends the command as a usage error, so the
    // caller gets a plain string and needs no check.
    std::string require(const std::string &name) const
    {
        auto v = get(name);
        if (!v)
            usage("missing --" + name);
        return *v;
    }
};

// Splits the arguments by two name lists: `valued` options need a value, `flags` must not have
// one, and a name in neither list is a usage error. Options and positional arguments may be mixed
// in any order. Example: {"S1", "--user", "3", "--so=0"} with user and so in `valued` gives
// positional {"S1"} and values user=3, so=0.
Options parseOptions(const std::vector<std::string> &args, const std::set<std::string> &valued,
                     const std::set<std::string> &flags)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // The size test makes a bare "--" a positional argument. A single dash does not start an
        // option either, so "-x" is positional too.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            std::string name = a.substr(2), value;
            bool inlineValue = false;
            // Splits at the first '=', so the value may itself contain one: --label=a=b gives the
            // name label and the value a=b.
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
            // A flag written with a value, such as --default-pin=1, does not match here and falls
            // through to the unknown option error, unless the name is also in `valued`.
            if (flags.count(name) && !inlineValue) {
                o.flags.insert(name);
            } else if (valued.count(name)) {
                if (!inlineValue) {
                    if (i + 1 >= args.size())
                        usage("--" + name + " needs a value");
                    // Takes the next argument whatever it looks like, even one starting with "--",
                    // and moves i past it so that the loop does not read it a second time.
                    value = args[++i];
                }
                // Repeating an option with a value is refused rather than letting the last one
                // win. Repeating a flag is harmless because the set holds it once.
                if (o.values.count(name))
                    usage("--" + name + " given twice");
                o.values[name] = value;
            } else {
                usage("unknown option --" + name);
            }
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

// Accepts a number only if the whole text is one and it lies in lo..hi, both ends included;
// anything else is a usage error naming `what`. Since hi never exceeds 3600000 in the calls here,
// callers can narrow the result to int or a 32-bit type without loss.
long parseInt(const std::string &text, long lo, long hi, const std::string &what)
{
    // Needed before strtol: for an empty text it returns 0 with `end` at the terminator, which
    // would pass as a valid 0 wherever lo is 0.
    if (text.empty())
        usage(what + " is empty");
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would be
    // taken for an error.
    errno = 0;
    // Base 0 lets the prefix choose the base: 0x3000 is read as hexadecimal, as --pid needs, and
    // 12288 means the same. A leading 0 means octal, so 010 is 8.
    long v = std::strtol(text.c_str(), &end, 0);
    // `end` stops at the first character that is not part of the number. "12x" leaves it at 'x',
    // and "abc" leaves it at the start, so both are refused.
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        usage(what + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

// Every serial number a command takes from its arguments passes through here before it reaches the
// store. It returns its argument so that the check can wrap the expression that fetches it.
std::string checkedSerial(const std::string &serial)
{
    if (!validSerial(serial))
        usage("invalid serial number '" + serial + "' (1..32 of A-Z a-z 0-9 . _ -)");
    return serial;
}

// Demands exactly n positional arguments, so that indexes 0..n-1 may be used afterwards. `form` is
// the text after "usage: simtoken " in the message.
void expectPositional(const Options &o, std::size_t n, const char *form)
{
    if (o.positional.size() != n)
        usage(std::string("usage: simtoken ") + form);
}

// Builds the whole record in memory and touches no store. The order counts: the PIN length limits
// are settled first, because both PINs, default ones included, are then measured against them.
KeyRecord buildKey(const Options &o)
{
    std::string serial = checkedSerial(o.require("serial"));
    Model model = Model::Plain;
    if (auto m = o.get("model")) {
        auto parsed = modelFromName(*m);
        if (!parsed)
            usage("--model must be plain, fingerprint or vein");
        model = *parsed;
    }
    KeyRecord k = makeKeyRecord(serial, model);
    if (auto pid = o.get("pid"))
        k.productId = static_cast<std::uint16_t>(parseInt(*pid, 1, 0xFFFF, "--pid"));
    if (auto label = o.get("label")) {
        if (!validLabel(*label))
            usage("--label must be 1..32 bytes of UTF-8 text");
        k.label = *label;
    }
    // One number serves both PINs, and the remaining count is set with the maximum so that the key
    // starts with its full number of tries. The fingerprint retries are not affected.
    if (auto n = o.get("max-retries")) {
        auto v = static_cast<std::uint32_t>(parseInt(*n, 1, 255, "--max-retries"));
        k.userPin.maxRetries = k.userPin.remaining = v;
        k.soPin.maxRetries = k.soPin.remaining = v;
    }
    // The two length options set the limits of the user PIN and the SO PIN together, so one range
    // check covers both.
    if (auto n = o.get("min-pin"))
        k.minPinLength = k.minSoPinLength = static_cast<std::uint32_t>(parseInt(*n, 1, 64, "--min-pin"));
    if (auto n = o.get("max-pin"))
        k.maxPinLength = k.maxSoPinLength = static_cast<std::uint32_t>(parseInt(*n, 1, 64, "--max-pin"));
    // Compared after both options are applied, so giving only one of them is checked against the
    // default of the other: with the default upper limit of 16, --min-pin 20 alone is refused.
    if (k.minPinLength > k.maxPinLength)
        usage("--min-pin is larger than --max-pin");
    std::string userPin = o.get("user-pin").value_or(kDefaultUserPin);
    std::string soPin = o.get("so-pin").value_or(kDefaultSoPin);
    // Counts bytes, not characters. The default PINs are measured as well: --min-pin 9 without
    // --user-pin fails, since 12345678 has 8 characters, although the 9 of admin1234 still fit.
    auto inRange = [&](const std::string &pin) {
        return pin.size() >= k.minPinLength && pin.size() <= k.maxPinLength;
    };
    if (!inRange(soPin))
        usage("the SO PIN length must be " + std::to_string(k.minPinLength) + ".." +
              std::to_string(k.maxPinLength));
    setPin(k.soPin, soPin);
    // An uninitialised key still gets its SO PIN, set above, but no user PIN. Options that only
    // make sense with a user PIN are refused instead of being ignored.
    if (o.has("uninitialised")) {
        if (o.has("user-pin") || o.has("default-pin"))
            usage("--uninitialised takes no user PIN");
        k.initialised = false;
    } else {
        if (!inRange(userPin))
            usage("the user PIN length must be " + std::to_string(k.minPinLength) + ".." +
                  std::to_string(k.maxPinLength));
        setPin(k.userPin, userPin);
        k.defaultPin = o.has("default-pin");
    }
    return k;
}

// The record is complete before store.create is called, so a bad option cannot leave a half-made
// key behind.
int cmdCreate(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(
        args, {"serial", "label", "model", "pid", "user-pin", "so-pin", "max-retries", "min-pin", "max-pin"},
        {"default-pin", "uninitialised"});
    expectPositional(o, 0, "create --serial S [options]");
    KeyRecord k = buildKey(o);
    check(store.create(k), "cannot create key " + k.serial);
    std::cout << "created " << k.serial << "\n";
    return 0;
}

// Converts a calendar date to noon UTC of that day, independent of the local time zone. Years run
// from 1970 to 9999.
std::time_t parseDate(const std::string &text)
{
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The trailing %c must find nothing: "2030-01-15" converts three fields, while "2030-01-15x"
    // converts four and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || y < 1970 || y > 9999 || m < 1 ||
        m > 12 || d < 1 || d > 31)
        usage("--not-after must be YYYY-MM-DD");
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    std::time_t t = timegm(&tm);
    // timegm carries impossible days over into the next month instead of failing: 2027-02-30
    // becomes 2 March. Converting back then gives day 2 instead of 30, which exposes it.
    std::tm back{};
    gmtime_r(&t, &back);
    if (back.tm_mday != d)
        usage("--not-after is not a calendar date");
    return t;
}

// Shared by add-cert and demo. It makes the pair first and puts it into the record afterwards, so
// the update callback has nothing slow or failing to do besides the container limit.
void addCertificate(const KeyStore &store, const std::string &serial, const std::string &container,
                    const CertRequest &request)
{
    if (!validContainerName(container))
        usage("invalid container name (1..64 bytes of UTF-8 text)");
    // This copy of the record is not used further. Reading it makes an absent or unreadable key
    // fail before makeEntry generates a key pair and possibly creates the authority.
    KeyRecord k;
    check(store.read(serial, k), "cannot read key " + serial);
    KeyPair pair;
    std::string error;
    if (!makeEntry(store.caDir(), request, pair, error))
        fail(error);
    check(store.update(serial,
                       [&](KeyRecord &rec) {
                           // Works on the record the store passes in, not on the copy read above,
                           // so the change is applied to what the store holds at the time of the
                           // update.
                           Container *c = rec.container(container);
                           if (!c) {
                               // The limit of 64 counts containers and applies only when a new one
                               // is needed; a full key still takes another pair in a container it
                               // already has.
                               if (rec.containers.size() >= 64)
                                   return Status::BadArgument;
                               rec.containers.push_back(Container{container, {}});
                               // The pointer is taken after push_back, because growing the vector
                               // may move its elements.
                               c = &rec.containers.back();
                           }
                           if (KeyPair *old = c->pair(request.spec))
                               *old = pair; // replaces the earlier pair of this spec
                           else
                               c->pairs.push_back(pair);
                           return Status::Ok;
                       }),
          "cannot add the certificate to " + serial);
}

// Fills a CertRequest from the options and leaves the work to addCertificate. The defaults are an
// RSA 2048 end-entity certificate valid for 365 days, named after its container.
int cmdAddCert(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o =
        parseOptions(args, {"serial", "container", "spec", "alg", "days", "not-after", "kind", "cn"}, {});
    expectPositional(o, 0, "add-cert --serial S --container NAME --spec 1|2 [options]");
    std::string serial = checkedSerial(o.require("serial"));
    std::string container = o.require("container");
    CertRequest r;
    r.spec = static_cast<int>(parseInt(o.require("spec"), 1, 2, "--spec"));
    std::string alg = o.get("alg").value_or("rsa2048");
    if (alg == "rsa2048" || alg == "rsa4096") {
        r.alg = KeyAlg::Rsa;
        r.rsaBits = alg == "rsa4096" ? 4096 : 2048;
    } else if (alg == "ec256") {
        // The curve is not set here, so the P-256 default of CertRequest applies, which is what
        // ec256 stands for.
        r.alg = KeyAlg::Ec;
    } else {
        usage("--alg must be rsa2048, rsa4096 or ec256");
    }
    std::string kind = o.get("kind").value_or("end");
    if (kind == "end")
        r.kind = CertKind::End;
    else if (kind == "root")
        r.kind = CertKind::Root;
    else if (kind == "intermediate")
        r.kind = CertKind::Intermediate;
    else
        usage("--kind must be end, root or intermediate");
    if (o.has("days") && o.has("not-after"))
        usage("give --days or --not-after, not both");
    std::time_t now = std::time(nullptr);
    if (auto na = o.get("not-after")) {
        r.notAfter = parseDate(*na);
        // Keeps the start before the end even for an end date in the past, so expired certificates
        // can be made. An end 30 days ahead puts the start 335 days back; with an end 400 days
        // ahead the second value lies in the future and one hour ago is used.
        r.notBefore = std::min(now - 3600, r.notAfter - 365L * 86400);
    } else {
        long days = o.has("days") ? parseInt(*o.get("days"), 1, 36500, "--days") : 365;
        // Starting an hour back keeps the certificate valid for a reader whose clock runs a little
        // behind.
        r.notBefore = now - 3600;
        r.notAfter = now + days * 86400;
    }
    r.commonName = o.get("cn").value_or(container);
    // 64 is the X.509 upper bound for a common name. A container name, used when --cn is absent,
    // may have the same length.
    if (r.commonName.empty() || r.commonName.size() > 64)
        usage("--cn must be 1..64 bytes");
    addCertificate(store, serial, container, r);
    std::cout << "added " << kind << " certificate to " << serial << " container \"" << container << "\"\n";
    return 0;
}

// Serves insert and remove, which differ only in `in`. A key sitting in a card reader cannot be
// inserted, so that it is not offered in two places at once; remove goes straight to the store and
// fails if unplug does.
int cmdPlug(const KeyStore &store, const std::vector<std::string> &args, bool in)
{
    Options o = parseOptions(args, {}, {});
    expectPositional(o, 1, in ? "insert SERIAL" : "remove SERIAL");
    std::string serial = checkedSerial(o.positional[0]);
    // A negative reader number means that the key is in no card reader, so reader 0 counts as
    // occupied.
    if (const int reader = cardReaderOf(store, serial); in && reader >= 0)
        fail(serial + " is in card reader " + std::to_string(reader) + ": simtoken card remove " + serial +
             " first");
    if (in)
        check(store.plug(serial), "cannot insert " + serial);
    else
        check(store.unplug(serial), "cannot remove " + serial + " (not plugged in?)");
    return 0;
}

// Prints one tab-separated line for each key. A key whose record cannot be read is listed as
// unusable with the reason, and the loop goes on, so one damaged key does not hide the others; the
// exit status is still 0.
int cmdList(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(args, {}, {});
    expectPositional(o, 0, "list");
    for (const std::string &serial : store.serials()) {
        KeyRecord k;
        Status s = store.read(serial, k);
        const int reader = cardReaderOf(store, serial);
        // The card reader is asked about first and wins over the plugged state.
        std::string plugged = reader >= 0               ? "card reader " + std::to_string(reader)
                              : store.isPlugged(serial) ? "plugged"
                                                        : "unplugged";
        if (s != Status::Ok)
            std::cout << serial << "\t" << plugged << "\tunusable: " << statusText(s) << "\n";
        else
            std::cout << serial << "\t" << plugged << "\t" << modelName(k.model) << "\t" << k.label << "\n";
    }
    return 0;
}

// Reads the record once and prints from that copy, except for the plugged state, which the store
// is asked for. It changes nothing.
int cmdShow(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(args, {}, {});
    expectPositional(o, 1, "show SERIAL");
    std::string serial = checkedSerial(o.positional[0]);
    KeyRecord k;
    check(store.read(serial, k), "cannot read key " + serial);
    std::cout << "serial: " << k.serial << "\nlabel: " << k.label << "\nmodel: " << modelName(k.model)
              << "\ndevice: " << devicePath(k.vendorId, k.productId, k.serial)
              << "\nplugged: " << (store.isPlugged(serial) ? "yes" : "no")
              << "\ninitialised: " << (k.initialised ? "yes" : "no")
              << "\nuser PIN retries: " << k.userPin.remaining << "/" << k.userPin.maxRetries
              << (k.userPin.locked() ? " (locked)" : "") << "\nSO PIN retries: " << k.soPin.remaining << "/"
              << k.soPin.maxRetries << (k.soPin.locked() ? " (locked)" : "")
              << "\ndefault PIN: " << (k.defaultPin ? "yes" : "no") << "\n";
    // Finger lines appear only for models with a sensor, so a plain key's output is shorter; a
    // program reading it should go by the labels, not by line positions.
    if (hasSensor(k.model)) {
        std::cout << "fingers:";
        for (int f = 1; f <= kFingerCount; ++f) {
            if (k.fingers.isEnrolled(f))
                std::cout << " " << f;
        }
        std::cout << "\nfinger retries: " << k.fingers.remaining << "/" << k.fingers.maxRetries << "\n";
    }
    for (const auto &c : k.containers) {
        std::cout << "container \"" << c.name << "\":";
        // An empty private key marks an entry that holds just a certificate, as add-cert leaves
        // root and intermediate ones.
        for (const auto &p : c.pairs)
            std::cout << " spec " << p.spec << (p.alg == KeyAlg::Ec ? " ec" : " rsa")
                      << (p.privateKey.empty() ? " (certificate only)" : "");
        std::cout << "\n";
    }
    return 0;
}

// A serial number the store does not know is an error here, whereas cmdDemo accepts NotFound when
// it clears old demo keys.
int cmdDelete(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(args, {}, {});
    expectPositional(o, 1, "delete SERIAL");
    std::string serial = checkedSerial(o.positional[0]);
    check(store.erase(serial), "cannot delete " + serial);
    return 0;
}

// Covers two kinds of action. Presentations and verdicts are handed to presentSensor for a later
// sensor call to read; enroll, delete and clear edit the key's record directly through
// store.update.
int cmdFinger(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(args, {"after"}, {});
    // The number of arguments depends on the action, so only the two that are read next are
    // demanded here; each branch then checks its exact count.
    if (o.positional.size() < 2)
        usage("usage: simtoken finger SERIAL present N|unknown|fail|already-enrolled|not-enrolled|not-bound|"
              "enroll N|delete N|clear");
    std::string serial = checkedSerial(o.positional[0]);
    const std::string &action = o.positional[1];
    // Sensor answers that carry no finger number.
    static const std::map<std::string, SensorKind> verdicts = {
        {"unknown", SensorKind::Unknown},
        {"fail", SensorKind::Fail},
        {"already-enrolled", SensorKind::AlreadyEnrolled},
        {"not-enrolled", SensorKind::NotEnrolled},
        {"not-bound", SensorKind::NotBound}};
    // In milliseconds, from 0, the default, to 3600000, which is one hour.
    long after = o.has("after") ? parseInt(*o.get("after"), 0, 3600000, "--after") : 0;
    // Called only by the actions that need a finger number. It checks the count before reading
    // positional[2], which does not exist for the other forms.
    auto fingerArg = [&]() {
        expectPositional(o, 3, ("finger SERIAL " + action + " N").c_str());
        return static_cast<int>(parseInt(o.positional[2], 1, kFingerCount, "the finger number"));
    };
    if (action == "present") {
        int n = fingerArg();
        check(store.presentSensor(serial, SensorKind::Finger, n, after),
              "cannot present a finger to " + serial);
    } else if (const auto verdict = verdicts.find(action); verdict != verdicts.end()) {
        expectPositional(o, 2, ("finger SERIAL " + action).c_str());
        // These answers name no finger, so 0 is passed, which lies outside the valid range
        // 1..kFingerCount.
        check(store.presentSensor(serial, verdict->second, 0, after), "cannot present a finger to " + serial);
    } else if (action == "enroll" || action == "delete") {
        int n = fingerArg();
        bool enrol = action == "enroll";
        check(store.update(serial,
                           [&](KeyRecord &k) {
                               if (!hasSensor(k.model))
                                   return Status::BadArgument;
                               // Fingers are numbered from 1 for the user but stored from index 0:
                               // finger 1 is enrolled[0]. fingerArg has already kept n within
                               // range.
                               k.fingers.enrolled[n - 1] = enrol;
                               return Status::Ok;
                           }),
              "cannot change the fingers of " + serial + " (a key with a sensor?)");
    } else if (action == "clear") {
        expectPositional(o, 2, "finger SERIAL clear");
        check(store.update(serial,
                           [&](KeyRecord &k) {
                               k.fingers.pending.clear();
                               return Status::Ok;
                           }),
              "cannot clear the sensor of " + serial);
    } else {
        usage("unknown finger action '" + action + "'");
    }
    return 0;
}

// Changes only the counters that were given; with none given the record stays as it is. The
// maximum values are never altered, only what remains.
int cmdSetRetries(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(args, {"user", "so", "finger"}, {});
    expectPositional(o, 1, "set-retries SERIAL [--user N] [--so N] [--finger N]");
    std::string serial = checkedSerial(o.positional[0]);
    // Keeps "not given" apart from 0, which is a real value that locks. The bound of 255 is a
    // first check; the key's own maximum is compared later, once the record is at hand.
    auto value = [&](const char *name) -> std::optional<std::uint32_t> {
        if (auto v = o.get(name))
            return static_cast<std::uint32_t>(parseInt(*v, 0, 255, std::string("--") + name));
        return std::nullopt;
    };
    auto user = value("user"), so = value("so"), finger = value("finger");
    check(store.update(serial,
                       [&](KeyRecord &k) {
                           // All three values are checked before the first is written, so a bad
                           // one does not leave the record partly changed. Example: with a maximum
                           // of 10, --user 3 --so 11 returns BadArgument and user is not set to 3.
                           if ((user && *user > k.userPin.maxRetries) || (so && *so > k.soPin.maxRetries) ||
                               (finger && *finger > k.fingers.maxRetries))
                               return Status::BadArgument;
                           if (user)
                               k.userPin.remaining = *user;
                           if (so)
                               k.soPin.remaining = *so;
                           if (finger)
                               k.fingers.remaining = *finger;
                           return Status::Ok;
                       }),
          "cannot set the retries of " + serial + " (above the maximum?)");
    return 0;
}

// Computes the answer from the key's stored unblock key and the request. It only reads the record:
// no PIN or retry counter changes here.
int cmdUnblockResponse(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(args, {}, {});
    expectPositional(o, 2, "unblock-response SERIAL REQUEST");
    std::string serial = checkedSerial(o.positional[0]);
    Bytes request;
    // The size is tested as well as the digits, because fromHex on its own does not tie the text
    // to a length. 16 digits make 8 bytes.
    if (!fromHex(o.positional[1], request) || request.size() != kUnblockRequestSize)
        usage("the request must be 16 hexadecimal digits");
    KeyRecord k;
    check(store.read(serial, k), "cannot read key " + serial);
    std::string hex = toHex(unblockResponse(k.unblock.key, request));
    // Makes the output upper case whatever case toHex uses. The cast to unsigned char is required
    // because toupper is undefined for negative char values.
    for (char &c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::cout << hex << "\n";
    return 0;
}

// Rebuilds both demo keys from nothing: old ones are erased, new records created, certificates
// added one by one, and both keys plugged in last. A failure partway ends the command and leaves
// what was made so far; running it again starts over.
int cmdDemo(const KeyStore &store, const std::vector<std::string> &args)
{
    Options o = parseOptions(args, {}, {});
    expectPositional(o, 0, "demo");
    const std::string plain = "SIM0000000000001", finger = "SIM0000000000002";
    for (const auto &serial : {plain, finger}) {
        Status s = store.erase(serial);
        // NotFound is the normal case on a first run and is passed over; any other failure stops
        // before new keys are made.
        if (s != Status::Ok && s != Status::NotFound)
            check(s, "cannot replace demo key " + serial);
    }
    // Sets what the two keys have in common. The finger key's extras are added to the returned
    // record before it is stored.
    auto demoKey = [](const std::string &serial, Model model, const char *label) {
        KeyRecord k = makeKeyRecord(serial, model);
        k.label = label;
        setPin(k.userPin, kDefaultUserPin);
        setPin(k.soPin, kDefaultSoPin);
        return k;
    };
    check(store.create(demoKey(plain, Model::Plain, "Demo Key")), "cannot create " + plain);
    KeyRecord b = demoKey(finger, Model::Fingerprint, "Finger Key");
    b.defaultPin = true;
    // Indexes 0 and 1 are fingers 1 and 2, as kHelp and the printed summary say.
    b.fingers.enrolled[0] = b.fingers.enrolled[1] = true;
    check(store.create(b), "cannot create " + finger);

    std::time_t now = std::time(nullptr);
    // Leaves the last two members of CertRequest at their defaults, so the demo pairs are RSA 2048
    // or EC P-256. The initialiser goes by position, so reordering the members of CertRequest
    // would break it.
    auto entry = [&](const std::string &serial, const std::string &container, int spec, KeyAlg alg,
                     CertKind kind, const std::string &cn, std::time_t notBefore, std::time_t notAfter) {
        addCertificate(store, serial, container, CertRequest{cn, alg, spec, kind, notBefore, notAfter});
    };
    const std::time_t day = 86400, year = 365 * day;
    entry(plain, "Demo Container", 1, KeyAlg::Rsa, CertKind::End, "Demo User", now - day, now + 2 * year);
    entry(plain, "Demo Container", 2, KeyAlg::Rsa, CertKind::End, "Demo User", now - day, now + 2 * year);
    entry(plain, "EC Container", 2, KeyAlg::Ec, CertKind::End, "Demo User EC", now - day, now + 2 * year);
    // Name and dates are left empty because a root entry carries the authority's own self-signed
    // certificate, to which they do not apply.
    entry(plain, "Root CA", 2, KeyAlg::Rsa, CertKind::Root, "", 0, 0);
    entry(plain, "Intermediate CA", 2, KeyAlg::Rsa, CertKind::Intermediate, "Simtoken Demo Intermediate CA",
          now - day, now + 5 * year);
    // Valid from 730 to 365 days ago, so it has been expired for a year whenever the demo is made.
    // The next entry has 10 days left, for showing a warning about a coming expiry.
    entry(plain, "Expired Certificate", 2, KeyAlg::Rsa, CertKind::End, "Demo User Expired", now - 2 * year,
          now - year);
    entry(plain, "Expiring Soon", 2, KeyAlg::Ec, CertKind::End, "Demo User Expiring", now - day,
          now + 10 * day);
    entry(finger, "Finger Container", 2, KeyAlg::Ec, CertKind::End, "Finger User", now - day, now + 2 * year);
    // Plugging comes after the last certificate, so that a program watching for keys finds them
    // complete.
    check(store.plug(plain), "cannot insert " + plain);
    check(store.plug(finger), "cannot insert " + finger);
    std::cout << "store: " << store.home().string() << "\n"
              << plain << "  \"Demo Key\"    plain        user PIN 12345678  SO PIN admin1234\n"
              << finger << "  \"Finger Key\"  fingerprint  user PIN 12345678 (default)  SO PIN admin1234"
              << "  fingers 1 2\n"
              << "both plugged in\n";
    return 0;
}

// Options before the command name belong to the program, those after it to the command. The
// function returns the exit status or throws; it prints no error itself.
int run(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path home = KeyStore::defaultHome();
    std::size_t i = 0;
    // Stops at the first argument without "--", which is the command. If --home is given more than
    // once, the last one counts.
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kHelp;
            return 0;
        }
        if (args[i] == "--home" && i + 1 < args.size()) {
            home = args[i + 1];
            i += 2;
        } else if (args[i].rfind("--home=", 0) == 0) {
            home = args[i].substr(7);
            ++i;
        } else {
            usage("unknown option " + args[i]);
        }
    }
    if (home.empty())
        usage("--home is empty");
    if (i >= args.size())
        usage("no command given (see simtoken --help)");
    const std::string command = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    // --help after the command wins over everything else, even where it stands as an option's
    // value, and is answered before the store is opened.
    for (const auto &a : rest) {
        if (a == "--help") {
            std::cout << kHelp;
            return 0;
        }
    }
    KeyStore store(home);
    if (command == "help")
        return std::cout << kHelp, 0;
    if (command == "create")
        return cmdCreate(store, rest);
    if (command == "add-cert")
        return cmdAddCert(store, rest);
    if (command == "insert" || command == "remove")
        return cmdPlug(store, rest, command == "insert");
    if (command == "card") {
        std::string error;
        // Card commands report through a status and a text instead of throwing. They are
        // translated here: 2 becomes a usage error, another non-zero status with a text a Failure
        // and so exit status 1, and one without a text is returned unchanged.
        const int status = runCardCommand(store, rest, error);
        if (status == 2)
            usage(error);
        if (status != 0 && !error.empty())
            fail(error);
        return status;
    }
    if (command == "list")
        return cmdList(store, rest);
    if (command == "show")
        return cmdShow(store, rest);
    if (command == "delete")
        return cmdDelete(store, rest);
    if (command == "finger")
        return cmdFinger(store, rest);
    if (command == "set-retries")
        return cmdSetRetries(store, rest);
    if (command == "unblock-response")
        return cmdUnblockResponse(store, rest);
    if (command == "demo")
        return cmdDemo(store, rest);
    usage("unknown command '" + command + "' (see simtoken --help)");
}

} // namespace

// The one place where errors are printed and turned into an exit status. The last handler catches
// what the standard library throws, such as file system errors, and counts it as a failed
// operation.
int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "simtoken: " << e.text << "\n";
        return 2;
    } catch (const Failure &e) {
        std::cerr << "simtoken: " << e.text << "\n";
        return 1;
    } catch (const std::exception &e) {
        std::cerr << "simtoken: " << e.what() << "\n";
        return 1;
    }
}
