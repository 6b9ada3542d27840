#include "vantor/KeyObjects.h"

#include "vantor/vantor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace vantor {
namespace {

bool IsWanted(CK_OBJECT_CLASS c)
{
    return c == CKO_CERTIFICATE || c == CKO_PRIVATE_KEY || c == CKO_PUBLIC_KEY;
}

bool Available(const CK_ATTRIBUTE &a)
{
    return a.ulValueLen != CK_UNAVAILABLE_INFORMATION;
}

// Fetches the attributes one at a time, for modules that stop at the first attribute they cannot
// give.
void GetOneByOne(const ModuleCalls &p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                 std::vector<CK_ATTRIBUTE> &tmpl)
{
    for (CK_ATTRIBUTE &a : tmpl) {
        const CK_ULONG capacity = a.ulValueLen;
        CK_ATTRIBUTE one = a;
        if (P11(p11, C_GetAttributeValue)(session, handle, &one, 1) == CKR_OK &&
            (!a.pValue || one.ulValueLen <= capacity))
            a.ulValueLen = one.ulValueLen;
        else
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    }
}

// True for results that still leave the other attributes of the template answered.
bool PartialAnswer(CK_RV rv)
{
    return rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_BUFFER_TOO_SMALL;
}

// Lengths past this are a module's nonsense, not an attribute of a key.
constexpr CK_ULONG MaxAttributeLength = 1u << 24;

std::string Hex(CK_ULONG v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(v));
    return text;
}

// Reads one object. problem receives why a variable attribute it needs (a certificate's value)
// could not be read.
CK_RV ReadOne(const ModuleCalls &p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, KeyObject &obj,
              bool &wanted, std::string &problem)
{
    // First pass: the fixed-size attributes by value, the variable ones by length only.
    CK_OBJECT_CLASS cls = CK_UNAVAILABLE_INFORMATION;
    CK_KEY_TYPE keyType = CK_UNAVAILABLE_INFORMATION;
    CK_BBOOL decrypt = CK_FALSE, unwrap = CK_FALSE, derive = CK_FALSE, encrypt = CK_FALSE, wrap = CK_FALSE;
    std::vector<CK_ATTRIBUTE> first = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_DECRYPT, &decrypt, sizeof decrypt},
        {CKA_UNWRAP, &unwrap, sizeof unwrap},
        {CKA_DERIVE, &derive, sizeof derive},
        {CKA_ENCRYPT, &encrypt, sizeof encrypt},
        {CKA_WRAP, &wrap, sizeof wrap},
        {CKA_LABEL, nullptr, CK_UNAVAILABLE_INFORMATION},
        {CKA_ID, nullptr, CK_UNAVAILABLE_INFORMATION},
        {CKA_VALUE, nullptr, CK_UNAVAILABLE_INFORMATION},
        {CKA_MODULUS, nullptr, CK_UNAVAILABLE_INFORMATION},
        {CKA_EC_PARAMS, nullptr, CK_UNAVAILABLE_INFORMATION},
        {CKA_EC_POINT, nullptr, CK_UNAVAILABLE_INFORMATION},
    };
    CK_RV rv =
        P11(p11, C_GetAttributeValue)(session, handle, first.data(), static_cast<CK_ULONG>(first.size()));
    if (rv != CKR_OK && !PartialAnswer(rv))
        return rv;
    if (rv != CKR_OK && (!Available(first[0]) || !Available(first[7]))) {
        // Reset the sentinels and ask attribute by attribute.
        cls = CK_UNAVAILABLE_INFORMATION;
        keyType = CK_UNAVAILABLE_INFORMATION;
        for (size_t i = 0; i < 7; ++i)
            first[i].ulValueLen = i < 2 ? sizeof(CK_ULONG) : sizeof(CK_BBOOL);
        GetOneByOne(p11, session, handle, first);
    }
    // Every object has a class: one whose class does not come cannot be read at all.
    if (!Available(first[0]))
        return rv != CKR_OK ? rv : CKR_GENERAL_ERROR;
    wanted = IsWanted(cls);
    if (!wanted)
        return CKR_OK;
    obj.objectClass = cls;
    obj.keyType = Available(first[1]) ? keyType : CK_UNAVAILABLE_INFORMATION;
    auto flag = [&](size_t i, CK_BBOOL v) { return Available(first[i]) && v == CK_TRUE; };
    if (cls == CKO_PRIVATE_KEY)
        obj.exchangeUse = flag(2, decrypt) || flag(3, unwrap) || flag(4, derive);
    else if (cls == CKO_PUBLIC_KEY)
        obj.exchangeUse = flag(5, encrypt) || flag(6, wrap) || flag(4, derive);

    // Second pass: the variable attributes this class needs.
    struct Wanted
    {
        size_t index;
        Bytes *target;
    };
    std::vector<Wanted> wantedAttrs = {{7, nullptr}, {8, &obj.id}};
    if (cls == CKO_CERTIFICATE) {
        wantedAttrs.push_back({9, &obj.value});
    } else {
        wantedAttrs.push_back({10, &obj.modulus});
        wantedAttrs.push_back({11, &obj.ecParams});
        wantedAttrs.push_back({12, &obj.ecPoint});
    }
    Bytes label;
    wantedAttrs[0].target = &label;
    std::vector<CK_ATTRIBUTE> second;
    std::vector<Bytes *> targets;
    for (const Wanted &w : wantedAttrs) {
        const CK_ATTRIBUTE &a = first[w.index];
        if (Available(a) && a.ulValueLen > MaxAttributeLength && w.target == &obj.value)
            problem = "length " + std::to_string(a.ulValueLen) + " past any certificate";
        if (!Available(a) || a.ulValueLen == 0 || a.ulValueLen > MaxAttributeLength)
            continue;
        w.target->resize(a.ulValueLen);
        second.push_back({a.type, w.target->data(), a.ulValueLen});
        targets.push_back(w.target);
    }
    if (!second.empty()) {
        rv = P11(p11, C_GetAttributeValue)(session, handle, second.data(),
                                           static_cast<CK_ULONG>(second.size()));
        if (rv != CKR_OK && !PartialAnswer(rv))
            return rv;
        if (rv != CKR_OK)
            GetOneByOne(p11, session, handle, second);
        for (size_t i = 0; i < second.size(); ++i) {
            if (Available(second[i])) {
                targets[i]->resize(second[i].ulValueLen);
            } else {
                targets[i]->clear();
                if (targets[i] == &obj.value)
                    problem = "C_GetAttributeValue rtn=" + Hex(rv);
            }
        }
    }
    // A name ends at its first zero byte: container names travel zero-terminated.
    obj.label.assign(label.begin(), std::find(label.begin(), label.end(), uint8_t{0}));
    return CKR_OK;
}

int32_t SpecOf(const KeyPair &pair, const ObjectCache &cache)
{
    if (pair.cert >= 0) {
        bool has = false;
        uint32_t usage = 0;
        if (CertKeyUsage(cache.object(pair.cert).value, has, usage) && has)
            return KeyUsageIsExchange(usage) ? 1 : 2;
    }
    if (pair.privateKey >= 0)
        return cache.object(pair.privateKey).exchangeUse ? 1 : 2;
    if (pair.publicKey >= 0)
        return cache.object(pair.publicKey).exchangeUse ? 1 : 2;
    return 2;
}

// The place of an object of this class (certificate, private or public key) in a pair.
int &Slot(KeyPair &pair, CK_OBJECT_CLASS objectClass)
{
    if (objectClass == CKO_CERTIFICATE)
        return pair.cert;
    if (objectClass == CKO_PRIVATE_KEY)
        return pair.privateKey;
    return pair.publicKey;
}

bool HasPublicMaterial(const KeyObject &o)
{
    return !o.modulus.empty() || !o.ecPoint.empty();
}

// The object's label for a log line, asked on its own; "?" when even that does not come.
std::string LabelForNote(const ModuleCalls &p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle)
{
    CK_ATTRIBUTE a = {CKA_LABEL, nullptr, 0};
    if (P11(p11, C_GetAttributeValue)(session, handle, &a, 1) != CKR_OK || a.ulValueLen == 0 ||
        a.ulValueLen > 1024)
        return "?";
    std::string label(a.ulValueLen, '\0');
    a.pValue = label.data();
    if (P11(p11, C_GetAttributeValue)(session, handle, &a, 1) != CKR_OK || a.ulValueLen > label.size())
        return "?";
    label.resize(std::find(label.begin(), label.begin() + static_cast<std::ptrdiff_t>(a.ulValueLen), '\0') -
                 label.begin());
    return label;
}

// The container name of each object: its label. A card driver may label the objects of a key pair
// on their own, tied together only by their CKA_ID (OpenSC's PIV driver: "SIGN key", "SIGN pubkey"
// and "Certificate for Digital Signature"; a retired slot's keys share one label, its certificate
// has another). Labels whose objects belong to one pair (one CKA_ID, at most one object of each
// class) and that together make one pair with the other such labels of that CKA_ID are one
// container, named by the certificate's label, else by the private key's.
std::vector<std::string> ContainerNames(const std::vector<KeyObject> &objects)
{
    std::vector<std::string> names;
    std::map<std::string, std::vector<size_t>> byLabel;
    for (size_t i = 0; i < objects.size(); ++i) {
        names.push_back(objects[i].label);
        byLabel[objects[i].label].push_back(i);
    }
    std::map<Bytes, std::vector<size_t>> pairParts;
    for (const auto &[label, members] : byLabel) {
        const Bytes &id = objects[members.front()].id;
        std::set<CK_OBJECT_CLASS> classes;
        bool part = !id.empty();
        for (size_t i : members)
            part = part && objects[i].id == id && classes.insert(objects[i].objectClass).second;
        if (part)
            pairParts[id].insert(pairParts[id].end(), members.begin(), members.end());
    }
    for (const auto &[id, members] : pairParts) {
        std::map<CK_OBJECT_CLASS, size_t> byClass;
        for (size_t i : members)
            byClass.emplace(objects[i].objectClass, i);
        if (byClass.size() != members.size())
            continue; // two of a class: more than one pair
        size_t named = members.front();
        for (CK_OBJECT_CLASS c : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_CERTIFICATE}) {
            if (auto it = byClass.find(c); it != byClass.end())
                named = it->second;
        }
        for (size_t i : members)
            names[i] = objects[named].label;
    }
    return names;
}

} // namespace

CK_RV ReadObjects(const ModuleCalls &p11, CK_SESSION_HANDLE session, ObjectCache &out,
                  std::vector<std::string> &notes)
{
    // More objects than any key holds: a module that keeps answering the same search.
    constexpr size_t MaxObjects = 65536;
    out = ObjectCache{};
    CK_RV rv = P11(p11, C_FindObjectsInit)(session, nullptr, 0);
    if (rv != CKR_OK)
        return rv;
    std::vector<CK_OBJECT_HANDLE> handles;
    for (;;) {
        CK_OBJECT_HANDLE batch[128];
        CK_ULONG n = 0;
        rv = P11(p11, C_FindObjects)(session, batch, 128, &n);
        if (rv != CKR_OK || n == 0)
            break;
        handles.insert(handles.end(), batch, batch + std::min<CK_ULONG>(n, 128));
        if (handles.size() >= MaxObjects) {
            notes.push_back("C_FindObjects: more than " + std::to_string(MaxObjects) +
                            " objects, the rest left out");
            break;
        }
    }
    const CK_RV finalRv = P11(p11, C_FindObjectsFinal)(session);
    if (rv != CKR_OK)
        return rv;
    if (finalRv != CKR_OK && SessionLost(finalRv))
        return finalRv;

    for (CK_OBJECT_HANDLE h : handles) {
        KeyObject obj;
        bool wanted = false;
        std::string problem;
        rv = ReadOne(p11, session, h, obj, wanted, problem);
        if (rv == CKR_OBJECT_HANDLE_INVALID)
            continue; // deleted by someone else meanwhile
        if (SessionLost(rv))
            return rv;
        if (rv != CKR_OK) {
            notes.push_back("object \"" + LabelForNote(p11, session, h) +
                            "\" left out: C_GetAttributeValue rtn=" + Hex(rv));
            continue;
        }
        if (!wanted || obj.label.empty())
            continue;
        if (obj.objectClass == CKO_CERTIFICATE && obj.value.empty()) {
            notes.push_back("certificate \"" + obj.label + "\" left out: its value could not be read (" +
                            (problem.empty() ? std::string("empty") : problem) + ")");
            continue;
        }
        out.objects.push_back(std::move(obj));
    }

    // Group by label, then within a container by CKA_ID. Objects without an ID stand alone.
    const std::vector<std::string> names = ContainerNames(out.objects);
    std::map<std::string, size_t> containerIndex;
    for (size_t i = 0; i < out.objects.size(); ++i) {
        const KeyObject &o = out.objects[i];
        auto [it, inserted] = containerIndex.emplace(names[i], out.containers.size());
        if (inserted)
            out.containers.push_back(Container{names[i], {}});
        Container &c = out.containers[it->second];
        KeyPair *pair = nullptr;
        if (!o.id.empty()) {
            for (KeyPair &p : c.pairs) {
                const int any = p.cert >= 0 ? p.cert : (p.privateKey >= 0 ? p.privateKey : p.publicKey);
                if (Slot(p, o.objectClass) < 0 && out.object(any).id == o.id) {
                    pair = &p;
                    break;
                }
            }
        }
        if (!pair) {
            c.pairs.push_back(KeyPair{});
            pair = &c.pairs.back();
        }
        Slot(*pair, o.objectClass) = static_cast<int>(i);
    }
    for (Container &c : out.containers)
        for (KeyPair &p : c.pairs)
            p.keySpec = SpecOf(p, out);
    return CKR_OK;
}

const KeyPair *SelectPair(const Container &container, int32_t keySpec, PairNeed need,
                          const ObjectCache &cache)
{
    const KeyPair *best = nullptr;
    int bestScore = -1;
    for (const KeyPair &p : container.pairs) {
        if (p.keySpec != keySpec)
            continue;
        bool has = false;
        switch (need) {
        case PairNeed::Certificate:
            has = p.cert >= 0;
            break;
        case PairNeed::PrivateKey:
            has = p.privateKey >= 0;
            break;
        case PairNeed::PublicKey:
            has = p.publicKey >= 0 || p.cert >= 0 ||
                  (p.privateKey >= 0 && HasPublicMaterial(cache.object(p.privateKey)));
            break;
        }
        if (!has)
            continue;
        const int score = (p.privateKey >= 0 ? 2 : 0) + (p.cert >= 0 ? 1 : 0);
        if (score > bestScore) {
            best = &p;
            bestScore = score;
        }
    }
    return best;
}

namespace {

int32_t FromKeyObject(const KeyObject &o, PublicKeyFacts &out)
{
    if (o.keyType == CKK_RSA && !o.modulus.empty()) {
        out.algorithm = 0;
        out.bits = BitLength(o.modulus);
        auto first = std::find_if(o.modulus.begin(), o.modulus.end(), [](uint8_t b) { return b != 0; });
        out.blob.assign(first, o.modulus.end());
        return 0;
    }
    if (o.keyType == CKK_EC && !o.ecPoint.empty()) {
        out.algorithm = 3;
        out.blob = EcPointFromAttribute(o.ecPoint);
        out.bits = CurveBits(o.ecParams);
        if (out.bits == 0 && out.blob.size() > 1 && out.blob[0] == 0x04)
            out.bits = static_cast<int32_t>((out.blob.size() - 1) / 2 * 8);
        return 0;
    }
    if (o.keyType != CKK_RSA && o.keyType != CKK_EC)
        return VANTOR_E_UNSUPPORTED_KEY;
    return VANTOR_E_NOT_FOUND;
}

} // namespace

int32_t PairPublicKey(const KeyPair &pair, const ObjectCache &cache, PublicKeyFacts &out)
{
    int32_t rtn = VANTOR_E_NOT_FOUND;
    for (int index : {pair.publicKey, pair.privateKey}) {
        if (index < 0)
            continue;
        PublicKeyFacts facts;
        rtn = FromKeyObject(cache.object(index), facts);
        if (rtn == 0) {
            out = std::move(facts);
            return 0;
        }
    }
    if (pair.cert >= 0)
        return CertPublicKey(cache.object(pair.cert).value, out);
    return rtn;
}

} // namespace vantor
