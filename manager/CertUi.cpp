/*
 * Logs the size of the DER bytes, passes them to the certificate dialog, then logs and returns the
 * constant result 0.
 */
#include "CertUi.h"

#include "CertificateDialog.h"
#include "OpLog.h"

namespace manager {

int32_t helper_show_cert_ui(QWidget *owner, const QByteArray &der)
{
    WriteOpLog(QStringLiteral("helper_show_cert_ui begin certSize=%1").arg(der.size()));
    ShowCertificateDialog(owner, der);
    const int32_t rtn = 0;
    WriteOpLog(QStringLiteral("helper_show_cert_ui end rtn=%1").arg(rtn));
    return rtn;
}

} // namespace manager
