// The programs' own texts that the 256-entry interface text table has no slot for: names that
// assistive technology reads (fingers and their state, pictures), the learning dialog's texts,
// the registration failure of a key's arrival, the certificate dialog and the root question. Each has its
// English and its Chinese wording; the Chinese one is the built-in text. The language is the program's
// language, set at start from the language file it loaded and again on a live switch, the same switch the
// certificate dialog follows.
#pragma once

#include <QString>
#include <optional>

enum class ProgramLanguage
{
    English,
    Chinese
};

void SetProgramLanguage(ProgramLanguage language);
ProgramLanguage CurrentProgramLanguage();
// The language for a language catalogue identifier (a decimal Windows language identifier such
// as "2052"): Chinese for every Chinese identifier, English otherwise.
ProgramLanguage ProgramLanguageForId(const QString &languageId);

enum class ProgramText : int
{
    // Fingers by tag 1..10, left hand from the little finger to the thumb, then the right hand
    // from the thumb to the little finger.
    FingerLeftLittle,
    FingerLeftRing,
    FingerLeftMiddle,
    FingerLeftIndex,
    FingerLeftThumb,
    FingerRightThumb,
    FingerRightIndex,
    FingerRightMiddle,
    FingerRightRing,
    FingerRightLittle,
    FingerEnrolled,
    FingerNotEnrolled,
    // "%1, %2": a finger and its state.
    FingerWithState,
    // The sensor dialogs' picture, by what it shows.
    PictureFingerPrompt,
    PictureMatched,
    PictureFailed,
    // The learning dialog.
    StudyCaption,
    StudyPrompt,
    StudyAdjust,
    StudyRestart,
    StudyClose,
    StudyClosing,
    StudyStepDone,
    StudyDone,
    StudyMismatch,
    StudyNotBound,
    StudyCaptureFailed,
    StudyExists,
    StudyNotEnrolled,
    // A key's arrival: registering its certificates failed, with the code (decimal).
    ArrivalRegisterFailed,
    ArrivalRegisterFailedSpaced,
    // The expiry tip's phrase for a certificate whose end date has passed.
    CertExpiredOn,
    // The notice that keys past the key table were left out: how many, and the table's size.
    KeysLeftOut,
    // A key's module that stopped answering: said once, until it answers again.
    KeyNotAnswering,
    // The expiry tip: subject, end date and the end-date word; one for a date still to come and
    // one for a date already past.
    ExpiryTip,
    ExpiryTipPast,
    // What assistive technology reads of a PIN field's character count: the field's label and
    // the number of characters in it.
    PinCharacterCount,
    // The certificate dialog and the certificate's fields: captions, tabs, labels, states, the
    // save dialog's filters and failure, the fields' names.
    CertCaption,
    CertSave,
    CertClose,
    CertPictureError,
    CertPictureRoot,
    CertPictureIntermediate,
    CertInformation,
    CertCannotShow,
    CertGeneralTab,
    CertPurposeTitle,
    CertAllPurposes,
    CertIssuedTo,
    CertIssuedBy,
    CertValidFromLabel,
    CertValidToLabel,
    CertFieldColumn,
    CertValueColumn,
    // What a screen reader calls the Details tab's list of fields.
    CertFieldList,
    CertDetailsTab,
    CertValidToday,
    CertExpired,
    CertNotYetValid,
    CertPemFilter,
    CertDerFilter,
    CertSaveCaption,
    CertSaveFailed,
    CertPublicKey,
    CertKeyBits,
    CertPublicKeyParameters,
    CertCritical,
    CertEmpty,
    CertNotX509,
    CertVersion,
    CertSerialNumber,
    CertSignatureAlgorithm,
    CertIssuer,
    CertValidFrom,
    CertValidTo,
    CertSubject,
    CertSignatureValue,
    CertSha1Fingerprint,
    CertSha256Fingerprint,
    // Key usages and extended key usages (purposes) by name.
    UsageDigitalSignature,
    UsageNonRepudiation,
    UsageKeyEncipherment,
    UsageDataEncipherment,
    UsageKeyAgreement,
    UsageCertificateSigning,
    UsageCrlSigning,
    UsageEncipherOnly,
    UsageDecipherOnly,
    PurposeServerAuthentication,
    PurposeClientAuthentication,
    PurposeCodeSigning,
    PurposeSecureEmail,
    PurposeTimeStamping,
    PurposeOcspSigning,
    PurposeSmartCardLogon,
    // The question whether to trust a key's root certificate: its parts and its caption.
    ConsentIntro,
    ConsentSubject,
    ConsentIssuer,
    ConsentValidFrom,
    ConsentValidTo,
    ConsentFingerprint,
    ConsentQuestion,
    ConsentCaption,
};

// The text in the program's language.
QString Pt(ProgramText text);
// The text in a given language (tests, and texts shown in both).
QString Pt(ProgramText text, ProgramLanguage language);
// The name of finger tag 1..10; empty for another tag.
QString FingerName(int tag);
