#include "common/certreg/RecordNotices.h"

#include "common/config/OpLog.h"

#include "RegistrationRecord.h"
#include "StoreLocation.h"

#include <QString>

void CheckRegistrationRecord()
{
    certstore::ResolvedLocation loc;
    if (certstore::ResolveLocation({}, loc) == certstore::StoreOk)
        certstore::SetAsideOversizedRecord(loc.recordDir);
    LogRecordNotices();
}

void LogRecordNotices()
{
    for (const std::string &text : certstore::TakeRecordNotices())
        WriteOpLog(QString::fromLocal8Bit(text.c_str()));
}
