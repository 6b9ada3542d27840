// Plain rules of the fingerprint and remote unlock pages, kept apart from the widgets so they can
// be tested alone: reading the finger list, the status texts and the two remote unlock codes.
#pragma once

#include "SkfBinding.h"

#include <QList>
#include <QString>

#include <array>

namespace manager {

// Fingerprint user type of every call of the pages and dialogs: the user.
inline constexpr ULONG kFingerUser = 1;
inline constexpr int kFingerCount = 10;

// The list is in flag form when every entry among its length is 0 or 1: entry k (0-based) is
// the flag of finger k + 1. Otherwise it is in number form: each entry 1..10 names an enrolled
// finger.
bool IsFlagForm(const TSkfFingerInfo &info);
// The fingers marked as enrolled (index 0 = finger 1). In flag form only entries 0..9 count,
// so a flag beyond position 9 marks nothing; in number form every entry 1..10 among the list's
// length marks its finger and other values are ignored.
std::array<bool, kFingerCount> EnrolledFingers(const TSkfFingerInfo &info);
// Whether finger f (1..10) is enrolled by the click rule: in flag form entry f-1 is 1, in number
// form one of the first ten entries equals f.
bool FingerIsEnrolled(const TSkfFingerInfo &info, int finger);
// The fingers the delete-all loop deletes, in order: flag form, k + 1 for each non-zero entry k
// of the first ten; number form, the finger each non-zero entry of the first ten names.
QList<ULONG> FingersToDelete(const TSkfFingerInfo &info);

// An SKF status put into a text in place of its first hexadecimal conversion ("%.8x", "%08X",
// "%x"): at least as many digits as the conversion's width or precision, in the conversion's
// letter case. The text is never used as a format string.
QString FormatHexStatus(const QString &text, ULONG status);
// Tx(P_FormatError) with the status.
QString FormatError(ULONG status);
// An SKF status put in decimal (as an unsigned number) in place of the text's first "%d".
QString FormatDecimalStatus(const QString &text, ULONG status);

// The remote unlock request: 8 bytes as 16 upper-case hexadecimal digits, in byte order.
inline constexpr int kUnlockRequestBytes = 8;
inline constexpr int kUnlockResponseBytes = 64;
QString RequestCodeText(const BYTE *request);

// A typed response decoded for SKF_RemoteUnblockPIN.
struct UnlockResponse
{
    bool tooLong = false; // more than 128 characters (as 8-bit text): refused, never cut
    std::array<BYTE, kUnlockResponseBytes> bytes{};
    ULONG length = 0; // length of the text as 8-bit text, halved, rounded down
};
// The text taken as typed (nothing trimmed): pair i of characters is byte i, read as two
// hexadecimal digits of either case; a pair that is not hexadecimal gives 0, a last single
// character is ignored.
UnlockResponse DecodeUnlockResponse(const QString &text);
// What the page shows for a response that does not fit.
QString ResponseTooLongText();

} // namespace manager
