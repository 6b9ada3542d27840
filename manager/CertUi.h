// helper_show_cert_ui: shows a certificate in the manager's certificate dialog, with the begin
// and end lines of the operation log around it like every other token library operation.
#pragma once

#include <QByteArray>
#include <cstdint>

class QWidget;

namespace manager {

int32_t helper_show_cert_ui(QWidget *owner, const QByteArray &der);

} // namespace manager
