/*
 * Carries what the certificate store layer found out into the operation log: its collected notices
 * about the record, and the cause when the user's database cannot be changed.
 */
#include "common/certreg/RecordNotices.h"

#include "common/config/OpLog.h"

#include "RegistrationRecord.h"
#include "StoreLocation.h"

#include <QString>
#include <cstdio>

void CheckRegistrationRecord()
{
    certstore::ResolvedLocation loc;
    // The record's folder is known only when the location resolves; otherwise just the notices
    // already collected are written.
    if (certstore::ResolveLocation({}, loc) == certstore::StoreOk)
        certstore::SetAsideOversizedRecord(loc.recordDir);
    LogRecordNotices();
}

void LogRecordNotices()
{
    for (const std::string &text : certstore::TakeRecordNotices())
        WriteOpLog(QString::fromLocal8Bit(text.c_str()));
}

certstore::StoreDiagnosis ReportStoreFailure()
{
    const certstore::StoreDiagnosis d = certstore::DiagnoseStore({});
    // Without a fault nothing is printed or logged; the caller still gets the diagnosis.
    if (d.fault == certstore::StoreFault::None)
        return d;
    const QString text = QStringLiteral("certificate store %1: %2")
                             .arg(QString::fromStdString(d.path), QString::fromStdString(d.reason));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    WriteOpLog(text);
    return d;
}
