// Names shared by both programs: the single-instance guards, the window classes that commands
// are addressed to, and the commands themselves.
#pragma once

#include <QString>

inline const QString kManagerGuardName = QStringLiteral("{TK8800Mgr-94AD-4211-B821-1CD5AC3F08E1}");
inline const QString kMonitorGuardName = QStringLiteral("{TK8800Mon-8066-443E-9998-5713F4427EDF}");
inline const QString kManagerClassName = QStringLiteral("TTK8800_Mgr");
inline const QString kMonitorClassName = QStringLiteral("tk8800_TrayIcon");

inline const QString kCommandClose = QStringLiteral("CLOSE");
inline const QString kCommandLoadCert = QStringLiteral("LoadCert");
inline const QString kCommandUpdate = QStringLiteral("Update");
inline const QString kCommandRegCert = QStringLiteral("RegCert");
